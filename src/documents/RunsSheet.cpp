/*
 * Adds a worksheet to a month workbook with one row per recorded run. The lines from read_record
 * are first folded so that a run's start and end become a single entry, then written in reverse
 * order under a title that carries the text from month_state. The caller owns the workbook and
 * closes it; only the sheet and its formats are added here.
 */
#include "documents/RunsSheet.h"

#include "documents/MonthState.h"
#include "documents/RunRecord.h"

#include <map>
#include <vector>

namespace velarix::documents {

namespace {

void text(lxw_worksheet* ws, int r, int c, const QString& t, lxw_format* f)
{
    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), t.toUtf8().constData(), f);
}

} // namespace

void write_runs_sheet(lxw_workbook* wb, const QString& folder, const QString& title)
{
    const MonthRecord record = read_record(folder);
    // Also returns when the file exists but none of its lines parsed, so the workbook gets no
    // empty sheet.
    if (record.lines.empty())
        return;
    const MonthState state = month_state(folder);

    // One entry per run: its end, or its start alone when it never ended.
    std::vector<const RecordLine*> runs;
    // Maps a run's id to its index in runs. The entries of runs point into record.lines, so record
    // must stay unchanged while they are used.
    std::map<QString, std::size_t> by_id;
    for (const RecordLine& l : record.lines) {
        // A line without an id is never merged with another.
        const auto it = l.run.isEmpty() ? by_id.end() : by_id.find(l.run);
        // An end line takes its start's place and a repeated start is ignored. Start A, start B,
        // end A leaves A's end followed by B's start, so the sheet lists B above A.
        if (it != by_id.end()) {
            if (l.fin)
                runs[it->second] = &l;
            continue;
        }
        if (!l.run.isEmpty())
            by_id.emplace(l.run, runs.size());
        runs.push_back(&l);
    }

    lxw_worksheet* ws = workbook_add_worksheet(wb, "Descargas");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_font_size(bold, 13);
    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_THIN);
    format_set_indent(header, 1);
    lxw_format* plain = workbook_add_format(wb);
    format_set_indent(plain, 1);
    lxw_format* when = workbook_add_format(wb);
    format_set_num_format(when, "dd/mm/yyyy hh:mm");
    format_set_align(when, LXW_ALIGN_LEFT);
    format_set_indent(when, 1);

    text(ws, 0, 0, QStringLiteral("%1 · %2").arg(title, state.text), bold);
    const char* heads[] = {"Fecha", "Filtros", "Anunciados", "Archivados", "Rechazados", "Faltan", "Final", "Motivo"};
    for (int c = 0; c < 8; ++c)
        worksheet_write_string(ws, 2, lxw_col_t(c), heads[c], header);
    int r = 3;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it, ++r) {
        const RecordLine& l = **it;
        // The recorded offset is not converted: 14:30:00-05:00 shows as 14:30.
        const QDate d = l.when.date();
        const QTime t = l.when.time();
        lxw_datetime dt{d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
        worksheet_write_datetime(ws, lxw_row_t(r), 0, &dt, when);
        text(ws, r, 1, filters_text(l.filters), plain);
        if (l.announced)
            worksheet_write_number(ws, lxw_row_t(r), 2, *l.announced, nullptr);
        else
            text(ws, r, 2, QStringLiteral("no leído"), plain);
        // Columns 3 to 5 stay blank rather than 0, since a start line has no counts; continue
        // still moves on to the next row.
        if (!l.fin) {
            text(ws, r, 6, QStringLiteral("Sin terminar"), plain);
            text(ws, r, 7, QStringLiteral("la descarga no terminó"), plain);
            continue;
        }
        worksheet_write_number(ws, lxw_row_t(r), 3, l.filed, nullptr);
        worksheet_write_number(ws, lxw_row_t(r), 4, l.refused, nullptr);
        worksheet_write_number(ws, lxw_row_t(r), 5, l.missing, nullptr);
        text(ws, r, 6, ending_text(l.ending), plain);
        if (!l.reason.isEmpty())
            text(ws, r, 7, l.reason, plain);
    }
    worksheet_set_column(ws, 0, 0, 18, nullptr);
    worksheet_set_column(ws, 1, 1, 22, nullptr);
    worksheet_set_column(ws, 2, 5, 12, nullptr);
    worksheet_set_column(ws, 6, 6, 26, nullptr);
    worksheet_set_column(ws, 7, 7, 50, nullptr);
    worksheet_freeze_panes(ws, 3, 0);
}

} // namespace velarix::documents

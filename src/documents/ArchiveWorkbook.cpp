/*
 * Writes the scanned archive as one workbook in its root: a grid of months for each direction, a
 * flat list of the months and, when there are any, the other folders. write_archive_workbook
 * flattens the state into rows, takes a fingerprint over the content, and passes both path and
 * fingerprint to replace_sealed_workbook with a callback that builds the book at a temporary path.
 * The cell wording and colours come from archive_cell and cell_colour, so the sheets agree with
 * other users of those functions. The formats are made once per book, before the sheets that use
 * them.
 */
#include "documents/ArchiveWorkbook.h"

#include "core/StderrCapture.h"
#include "documents/SealedWorkbook.h"
#include "documents/WorkbookFile.h"

#include <QCryptographicHash>
#include <QDir>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velarix::documents {

namespace {

using MonthKey = std::pair<int, int>;

// Every month from the archive's oldest to its newest, so no month between two is left out.
std::vector<MonthKey> months_of(const ArchiveState& a)
{
    // Both directions feed one ordered set, so the two grids have the same month columns and its
    // ends are the oldest and newest month.
    std::set<MonthKey> held;
    for (const auto* list : {&a.recibidos, &a.emitidos})
        for (const ArchiveTaxpayer& t : *list)
            for (const auto& [ym, m] : t.months)
                held.insert(ym);
    std::vector<MonthKey> out;
    if (held.empty())
        return out;
    // With November 2023 and February 2024 held, this gives 2023-11, 2023-12, 2024-1 and 2024-2:
    // December rolls over to month 1 of the next year.
    for (MonthKey ym = *held.begin(); ym <= *held.rbegin();) {
        out.push_back(ym);
        ym = ym.second == 12 ? MonthKey{ym.first + 1, 1} : MonthKey{ym.first, ym.second + 1};
    }
    return out;
}

QString month_folder_path(const QString& ruc, Direction d, int year, int month)
{
    // The month is padded to two digits, so March 2024 ends in "2024/03". The path has no root in
    // front, as the links in "Meses" need.
    return QStringLiteral("%1/%2/%3/%4").arg(ruc, direction_folder(d)).arg(year).arg(month, 2, 10, QLatin1Char('0'));
}

// One row of "Meses", as texts: also what the fingerprint is taken over.
struct MonthRow {
    QString ruc, name, direction;
    int year = 0, month = 0;
    std::optional<int> announced;
    int xml = 0, pdf = 0, refused = 0, missing = 0;
    QDateTime latest;
    QString ending, state;
    // Kept beside the text because months_sheet picks the colour of the state cell by it.
    ArchiveCellKind kind = ArchiveCellKind::Vacia;
    QString folder, workbook; // relative to the root, with '/'; workbook empty when none
};

// Lists the received months first, then the issued ones, each by taxpayer and month. Months
// without a folder get no row here, while the grids show them as a blank cell.
std::vector<MonthRow> month_rows(const ArchiveState& a)
{
    std::vector<MonthRow> out;
    for (const Direction d : {Direction::Recibidos, Direction::Emitidos})
        for (const ArchiveTaxpayer& t : d == Direction::Recibidos ? a.recibidos : a.emitidos)
            for (const auto& [ym, m] : t.months) {
                MonthRow r;
                r.ruc = t.ruc;
                r.name = t.name;
                r.direction = d == Direction::Recibidos ? QStringLiteral("Recibidos") : QStringLiteral("Emitidos");
                r.year = ym.first;
                r.month = ym.second;
                r.xml = m.xml;
                r.pdf = m.pdf;
                r.refused = m.refused;
                r.missing = m.state.missing;
                const ArchiveCell cell = archive_cell(m);
                r.kind = cell.kind;
                // An unreadable month has a default state, so its text is taken from the cell
                // instead.
                r.state = m.sin_acceso ? cell.text : m.state.text;
                // Without a latest run, announced stays unset, latest invalid and ending empty;
                // months_sheet tests latest to leave those columns blank.
                if (const auto& l = m.state.latest) {
                    r.announced = l->announced;
                    r.latest = l->when;
                    r.ending = l->fin ? ending_text(l->ending) : QStringLiteral("Sin terminar");
                }
                r.folder = month_folder_path(t.ruc, d, ym.first, ym.second);
                // The stored path starts at the archive's root folder, so just the file name is
                // taken from it and joined to the relative folder.
                if (m.has_workbook)
                    r.workbook = r.folder + QLatin1Char('/') + QFileInfo(m.workbook).fileName();
                out.push_back(std::move(r));
            }
    return out;
}

// Covers the data the sheets show, not their layout: a change to column widths or colours alone
// leaves the fingerprint as it was. A new column needs its value added here, or a change in that
// value would go unnoticed.
QString fingerprint_of(const ArchiveState& a, const std::vector<MonthRow>& rows)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    const auto add = [&](const QString& s) {
        h.addData(s.toUtf8());
        // The separator keeps neighbouring fields apart: without it "12" and "3" would hash like
        // "1" and "23".
        h.addData(QByteArrayView("\x1f", 1));
    };
    for (const auto* list : {&a.recibidos, &a.emitidos})
        for (const ArchiveTaxpayer& t : *list) {
            // Number and name are added for each taxpayer, so one without any months, who has no
            // row below, still counts.
            add(t.ruc);
            add(t.name);
            for (const auto& [ym, m] : t.months)
                add(archive_cell(m).detail);
        }
    for (const MonthRow& r : rows)
        for (const QString& s : {r.ruc, r.direction, QString::number(r.year), QString::number(r.month), r.state, r.ending,
                                 r.latest.toString(Qt::ISODate), r.announced ? QString::number(*r.announced) : QString(),
                                 QString::number(r.xml), QString::number(r.pdf), QString::number(r.refused),
                                 QString::number(r.missing), r.workbook})
            add(s);
    for (const ArchiveOther& o : a.otros) {
        add(o.path);
        add(QString::number(o.files));
    }
    return QString::fromLatin1(h.result().toHex());
}

// The pointers belong to the libxlsxwriter workbook that made them and must not be used once it is
// closed.
struct Formats {
    lxw_format* title;
    lxw_format* header;
    lxw_format* plain;
    lxw_format* when;
    lxw_format* link;
    // Neither map has an entry for Vacia, and at() throws for a missing key, so callers check for
    // that kind first.
    std::map<ArchiveCellKind, lxw_format*> cells; // centred, the state's colour
    std::map<ArchiveCellKind, lxw_format*> states; // left, the state's colour
};

lxw_color_t colour_of(const QString& hex)
{
    // Skips the '#' and reads the rest in base 16: "#1e6b3a" becomes 0x1e6b3a.
    return lxw_color_t(hex.mid(1).toUInt(nullptr, 16));
}

Formats make_formats(lxw_workbook* wb)
{
    Formats f{};
    f.title = workbook_add_format(wb);
    format_set_bold(f.title);
    format_set_font_size(f.title, 13);
    f.header = workbook_add_format(wb);
    format_set_bold(f.header);
    format_set_bottom(f.header, LXW_BORDER_THIN);
    f.plain = workbook_add_format(wb);
    f.when = workbook_add_format(wb);
    format_set_num_format(f.when, "dd/mm/yyyy hh:mm");
    format_set_align(f.when, LXW_ALIGN_LEFT);
    f.link = workbook_add_format(wb);
    format_set_font_color(f.link, LXW_COLOR_BLUE);
    format_set_underline(f.link, LXW_UNDERLINE_SINGLE);
    for (const ArchiveCellKind k : {ArchiveCellKind::Completo, ArchiveCellKind::Incompleto, ArchiveCellKind::Parcial,
                                    ArchiveCellKind::SinRegistro, ArchiveCellKind::SinAcceso}) {
        // A format is shared by the cells written with it, so centred and left-aligned cells of
        // one colour need a format each.
        for (auto* target : {&f.cells, &f.states}) {
            lxw_format* c = workbook_add_format(wb);
            format_set_bg_color(c, colour_of(cell_colour(k)));
            format_set_font_color(c, LXW_COLOR_WHITE);
            format_set_border(c, LXW_BORDER_THIN);
            format_set_border_color(c, LXW_COLOR_WHITE);
            if (target == &f.cells)
                format_set_align(c, LXW_ALIGN_CENTER);
            (*target)[k] = c;
        }
    }
    return f;
}

// Takes zero-based row and column numbers. The UTF-8 buffer lives until the call below ends, long
// enough for its pointer.
void text(lxw_worksheet* ws, int r, int c, const QString& t, lxw_format* f)
{
    // Names come from files: written as strings, never as formulas.
    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), t.toUtf8().constData(), f);
}

// Row 0 holds the title, row 2 the headings, and taxpayers start at row 3. Month columns start at
// 2, after name and number, so months[c] is always written to column 2 + c.
void grid_sheet(lxw_workbook* wb, const Formats& f, const char* name, const std::vector<ArchiveTaxpayer>& taxpayers,
                const std::vector<MonthKey>& months)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, name);
    text(ws, 0, 0, QStringLiteral("Estado del archivo · %1").arg(QString::fromUtf8(name)), f.title);
    text(ws, 2, 0, QStringLiteral("Contribuyente"), f.header);
    text(ws, 2, 1, QStringLiteral("RUC"), f.header);
    for (int c = 0; c < int(months.size()); ++c)
        text(ws, 2, 2 + c, month_heading(months[std::size_t(c)].first, months[std::size_t(c)].second), f.header);
    int r = 3;
    for (const ArchiveTaxpayer& t : taxpayers) {
        text(ws, r, 0, t.name, f.plain);
        text(ws, r, 1, t.ruc, f.plain);
        for (int c = 0; c < int(months.size()); ++c) {
            // A month between two others may have no folder for this taxpayer; its cell stays
            // blank, as does that of an empty month.
            const auto it = t.months.find(months[std::size_t(c)]);
            if (it == t.months.end())
                continue;
            const ArchiveCell cell = archive_cell(it->second);
            if (cell.kind != ArchiveCellKind::Vacia)
                text(ws, r, 2 + c, cell.text, f.cells.at(cell.kind));
        }
        // Advances even for a taxpayer without months, who then shows as a row with just name and
        // number.
        ++r;
    }
    worksheet_set_column(ws, 0, 0, 36, nullptr);
    worksheet_set_column(ws, 1, 1, 15, nullptr);
    // Five months take columns 2 to 6, and 1 + 5 is that last column. With no months the range
    // would end before it starts, hence the test.
    if (!months.empty())
        worksheet_set_column(ws, 2, lxw_col_t(1 + months.size()), 11, nullptr);
    // Keeps the three top rows and the name and number columns in view while scrolling.
    worksheet_freeze_panes(ws, 3, 2);
}

void months_sheet(lxw_workbook* wb, const Formats& f, const std::vector<MonthRow>& rows)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Meses");
    text(ws, 0, 0, QStringLiteral("Estado del archivo · Meses"), f.title);
    // The order of the headings must match the column numbers written below and the widths further
    // down, fifteen of each.
    const QStringList heads{"RUC", "Contribuyente", "Dirección", "Año", "Mes", "Anunciados", "XML", "PDF",
                            "Rechazados", "Faltan", "Última descarga", "Final", "Estado", "Carpeta", "Resumen"};
    for (int c = 0; c < heads.size(); ++c)
        text(ws, 2, c, heads[c], f.header);
    int r = 3;
    for (const MonthRow& m : rows) {
        const auto row = lxw_row_t(r);
        text(ws, r, 0, m.ruc, f.plain);
        text(ws, r, 1, m.name, f.plain);
        text(ws, r, 2, m.direction, f.plain);
        worksheet_write_number(ws, row, 3, m.year, nullptr);
        worksheet_write_number(ws, row, 4, m.month, nullptr);
        // Three cases: a number when the count was read, "no leído" when there was a run without
        // one, and a blank cell when no run is recorded.
        if (m.announced)
            worksheet_write_number(ws, row, 5, *m.announced, nullptr);
        else if (m.latest.isValid())
            text(ws, r, 5, QStringLiteral("no leído"), f.plain);
        worksheet_write_number(ws, row, 6, m.xml, nullptr);
        worksheet_write_number(ws, row, 7, m.pdf, nullptr);
        worksheet_write_number(ws, row, 8, m.refused, nullptr);
        worksheet_write_number(ws, row, 9, m.missing, nullptr);
        // Excel stores dates as numbers, so the time is written as a real date that can be sorted
        // and filtered. The ending belongs to the same run and is left blank with it.
        if (m.latest.isValid()) {
            const QDate d = m.latest.date();
            const QTime t = m.latest.time();
            lxw_datetime dt{d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
            worksheet_write_datetime(ws, row, 10, &dt, f.when);
            text(ws, r, 11, m.ending, f.plain);
        }
        // Months of kind Vacia take the plain format, because states has none for them and at()
        // would throw.
        text(ws, r, 12, m.state, m.kind == ArchiveCellKind::Vacia ? f.plain : f.states.at(m.kind));
        // Relative to the archive's root, so the whole archive can be moved or copied.
        worksheet_write_url_opt(ws, row, 13, (QStringLiteral("external:") + m.folder).toUtf8().constData(), f.link,
                                QDir::toNativeSeparators(m.folder).toUtf8().constData(), nullptr);
        // The link text is the bare file name, while its target is the path relative to the root.
        if (!m.workbook.isEmpty())
            worksheet_write_url_opt(ws, row, 14, (QStringLiteral("external:") + m.workbook).toUtf8().constData(), f.link,
                                    QFileInfo(m.workbook).fileName().toUtf8().constData(), nullptr);
        ++r;
    }
    const double widths[] = {15, 36, 11, 6, 5, 11, 7, 7, 11, 7, 16, 24, 40, 30, 36};
    // Sets each column by itself, as the widths differ; the array's length decides how many are
    // set.
    for (int c = 0; c < int(std::size(widths)); ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    worksheet_freeze_panes(ws, 3, 0);
    // With no rows r is still 3 and there is nothing to filter. With two rows r is 5, and the
    // filter spans the heading row 2 to row 4.
    if (r > 3)
        worksheet_autofilter(ws, 2, 0, lxw_row_t(r - 1), lxw_col_t(heads.size() - 1));
}

void others_sheet(lxw_workbook* wb, const Formats& f, const std::vector<ArchiveOther>& others)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Otras carpetas");
    text(ws, 0, 0, QStringLiteral("Carpetas que no son de un contribuyente"), f.title);
    text(ws, 2, 0, QStringLiteral("Carpeta"), f.header);
    text(ws, 2, 1, QStringLiteral("Archivos"), f.header);
    int r = 3;
    for (const ArchiveOther& o : others) {
        // The scan joins these paths with '/', so they are turned into the platform's form for
        // reading; they are plain text here, not links.
        text(ws, r, 0, QDir::toNativeSeparators(o.path), f.plain);
        worksheet_write_number(ws, lxw_row_t(r), 1, o.files, nullptr);
        ++r;
    }
    worksheet_set_column(ws, 0, 0, 50, nullptr);
    worksheet_set_column(ws, 1, 1, 10, nullptr);
}

} // namespace

SummaryResult write_archive_workbook(const QString& root, const ArchiveState& state)
{
    const QString path = QDir(root).filePath(ARCHIVE_WORKBOOK_NAME);
    // Without a single taxpayer nothing is written, even when other folders were found, and the
    // result still names the path the book would have.
    if (state.recibidos.empty() && state.emitidos.empty()) {
        SummaryResult r;
        r.path = path;
        r.status = SummaryResult::Status::NoDocuments;
        return r;
    }
    const std::vector<MonthKey> months = months_of(state);
    // Built once and used for both the fingerprint and the "Meses" sheet, so the two describe the
    // same data.
    const std::vector<MonthRow> rows = month_rows(state);
    const QString fingerprint = fingerprint_of(state, rows);
    // The callback answers with text, which carries the reason when the book could not be made. It
    // refers to the locals above, which outlive this call.
    return replace_sealed_workbook(path, fingerprint, QStringLiteral("estado del archivo"), [&](const QString& temp) {
        // The library tells its failures in English on standard error: they go to the support log.
        const core::StderrCapture library_errors(QStringLiteral("libxlsxwriter"));
        // The capture above is declared first and lasts until the callback returns, so messages
        // from closing the book are caught as well.
        lxw_workbook* wb = new_sealable_workbook(temp, QStringLiteral("Estado del archivo"), fingerprint);
        if (!wb)
            return QStringLiteral("no hay memoria suficiente para el libro");
        const Formats f = make_formats(wb);
        // Sheets appear in the book in the order they are added, so these calls also set the order
        // of the tabs.
        grid_sheet(wb, f, "Recibidos", state.recibidos, months);
        grid_sheet(wb, f, "Emitidos", state.emitidos, months);
        months_sheet(wb, f, rows);
        if (!state.otros.empty())
            others_sheet(wb, f, state.otros);
        // libxlsxwriter writes the file when the book is closed, so failures to write surface
        // here, and their text is passed on as the callback's answer.
        return close_sealable_workbook(wb, temp);
    });
}

} // namespace velarix::documents

/*
 * Judges whether a month's folder is complete, from its record of download runs and the files now
 * in it. runs_of pairs the record's start and end lines, month_state picks the runs that decide
 * the month, and shortfall gives each one's reason for being incomplete, if any. A single reason
 * is enough to make the month Incompleto. The overload taking a folder gathers the record and file
 * list and passes them on.
 */
#include "documents/MonthState.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <vector>

namespace velarix::documents {

namespace {

// A run: its start line and its end line, either of which may be missing.
struct Run {
    // Both point into the record's lines, so the record must outlive the runs and stay unchanged.
    // runs_of sets at least one of them, which line() relies on.
    const RecordLine* inicio = nullptr;
    const RecordLine* fin = nullptr;
    const RecordLine& line() const { return fin ? *fin : *inicio; }
};

// Runs keep the order in which their first line appears: start A, start B, end A gives A with both
// lines, then B with its start only.
std::vector<Run> runs_of(const MonthRecord& record)
{
    std::vector<Run> runs;
    std::map<QString, std::size_t> by_id;
    for (const RecordLine& l : record.lines) {
        // A line without a run id is never paired and becomes a run of its own.
        const auto it = l.run.isEmpty() ? by_id.end() : by_id.find(l.run);
        if (it != by_id.end()) {
            (l.fin ? runs[it->second].fin : runs[it->second].inicio) = &l;
            continue;
        }
        Run r;
        (l.fin ? r.fin : r.inicio) = &l;
        if (!l.run.isEmpty())
            by_id.emplace(l.run, runs.size());
        runs.push_back(r);
    }
    return runs;
}

QString faltan_text(int n)
{
    return n == 1 ? QStringLiteral("falta 1") : QStringLiteral("faltan %1").arg(n);
}

// Why the run leaves the month short; empty when it does not.
QString shortfall(const Run& r, const QSet<QString>& files, QStringList& gone, int& missing)
{
    // A start line alone means the run was cut off before it could write its end.
    if (!r.fin)
        return QStringLiteral("la descarga no terminó");
    const RecordLine& f = *r.fin;
    // Missing documents count against the run even if it ended as Completa.
    if (f.ending != RunEnding::Completa || f.missing > 0) {
        missing += f.missing;
        if (f.missing > 0)
            return faltan_text(f.missing);
        return f.reason.isEmpty() ? QStringLiteral("la descarga no terminó completa") : f.reason;
    }
    // No announced count is not the same as a count of 0: the first leaves the month unproven, the
    // second can prove it empty.
    if (!f.announced)
        return QStringLiteral("no se leyó cuántos documentos hay");
    // gone is shared by all deciding runs, so this mark limits the text to the names this run
    // added.
    const int before = int(gone.size());
    for (const RecordedRow& row : f.rows)
        for (const RecordedFile& x : row.files)
            if (x.went == FileWent::Aqui && !files.contains(own_file_name(x.path)))
                gone << own_file_name(x.path);
    if (int(gone.size()) > before)
        return QStringLiteral("ya no están: %1").arg(gone.mid(before).join(QStringLiteral(", ")));
    return {};
}

} // namespace

// Strips a copy's number but keeps the extension: "factura_(2).xml" becomes "factura.xml".
QString own_file_name(const QString& name)
{
    static const QRegularExpression copy(QStringLiteral("_\\(\\d+\\)(\\.[^.]*)?$"));
    QString out = name;
    return out.replace(copy, QStringLiteral("\\1"));
}

MonthState month_state(const MonthRecord& record, const QStringList& file_list, bool has_documents)
{
    MonthState s;
    if (!record.lines.empty())
        s.latest = record.lines.back();
    const std::vector<Run> runs = runs_of(record);
    if (runs.empty()) {
        if (has_documents) {
            s.kind = MonthStateKind::SinRegistro;
            s.text = QStringLiteral("Sin registro");
        }
        return s;
    }

    // The latest query of the whole month, then the latest whole-month query of each single type after it.
    std::optional<std::size_t> whole;
    // No break, so the last whole-month query wins.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].line().filters.whole())
            whole = i;
    if (!whole) {
        QStringList which;
        for (const Run& r : runs)
            if (const QString t = filters_text(r.line().filters); !which.contains(t))
                which << t;
        s.kind = MonthStateKind::Parcial;
        s.text = QStringLiteral("Parcial (%1)").arg(which.join(QStringLiteral("; ")));
        return s;
    }
    std::vector<const Run*> deciding{&runs[*whole]};
    std::map<QString, const Run*> by_type;
    for (std::size_t i = *whole + 1; i < runs.size(); ++i) {
        const RunFilters& f = runs[i].line().filters;
        // A later query of the same type replaces the earlier one; queries of a single day decide
        // nothing.
        if (!f.day && f.type)
            by_type[*f.type] = &runs[i];
    }
    for (const auto& [type, run] : by_type)
        deciding.push_back(run);

    const QSet<QString> files(file_list.begin(), file_list.end());
    QStringList reasons;
    for (const Run* r : deciding)
        if (const QString why = shortfall(*r, files, s.gone, s.missing); !why.isEmpty())
            reasons << why;
    if (!reasons.isEmpty()) {
        s.kind = MonthStateKind::Incompleto;
        s.text = QStringLiteral("Incompleto (%1)").arg(reasons.join(QStringLiteral("; ")));
        return s;
    }
    // fin is set here: the whole-month run was among those checked, and one without an end line
    // would have given a reason.
    const RecordLine& w = *runs[*whole].fin;
    // A later single-type query rules out the empty verdict, since documents may have appeared
    // after the whole query found none.
    if (w.announced == 0 && by_type.empty()) {
        s.kind = MonthStateKind::CompletoVacio;
        s.text = QStringLiteral("Completo (0 documentos)");
        return s;
    }
    // Every type was seen complete on the whole month's day; later single-type queries vouch for theirs only.
    s.kind = MonthStateKind::Completo;
    s.text = QStringLiteral("Completo al %1").arg(w.when.toString(QStringLiteral("dd/MM/yyyy")));
    return s;
}

MonthState month_state(const QString& month_folder)
{
    const QDir dir(month_folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    bool has_documents = false;
    for (const QString& f : files)
        if (f.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || f.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
            has_documents = true;
            break;
        }
    return month_state(read_record(month_folder), files, has_documents);
}

} // namespace velarix::documents

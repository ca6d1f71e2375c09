/*
 * Walks the archive as taxpayer, direction, year and month folders, reduces each month folder to
 * counts, a state and its workbook, and words such a month for display. scan_archive lets a few
 * threads read the top folders, each result going to its own slot, and merges the slots on the
 * calling thread once the threads have ended. A folder that cannot be read is noted in sin_acceso
 * and the scan goes on with the others.
 */
#include "documents/ArchiveScan.h"

#include "documents/MonthSummary.h"
#include "documents/RunRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <thread>

namespace velarix::documents {

namespace {

// On Unix a folder needs the execute permission as well: with read alone its names can be listed
// but the files in it cannot be opened.
bool readable(const QString& folder)
{
    const QFileInfo fi(folder);
    return fi.isDir() && fi.isReadable() && fi.isExecutable();
}

// Counts files at all depths, hidden ones included.
int files_under(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Sorted by name, which fixes the order in which the scan's results are merged later.
QStringList subfolders(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// One month folder; the taxpayer's name is taken from the newest record line that gives one.
ArchiveMonth read_month(const QString& folder, int year, int month, const QString& ruc, QString& name,
                        QDateTime& named_at)
{
    // name and named_at are carried from one month to the next by the caller, so after the last
    // month they hold the name from the newest record line seen.
    ArchiveMonth m;
    m.year = year;
    m.month = month;
    m.folder = folder;
    // An unreadable month returns early with zero counts and a default state; sin_acceso is what
    // tells it from an empty one.
    if (!readable(folder)) {
        m.sin_acceso = true;
        return m;
    }
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& f : files) {
        // A name that own_file_name changes is a copy of another file, and counting it would count
        // its document twice.
        if (own_file_name(f) != f)
            continue;
        if (f.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            ++m.xml;
        else if (f.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            ++m.pdf;
    }
    const QString review = dir.filePath(review_folder_name());
    if (QFileInfo(review).isDir())
        m.refused = int(QDir(review).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    const MonthRecord record = read_record(folder);
    m.state = month_state(record, files, m.xml + m.pdf > 0);
    // Goes back from the last line and stops at the first finished one that gives a name, so each
    // month offers at most one candidate. Between months the later time wins, and on equal times
    // the name already held stays.
    for (auto it = record.lines.rbegin(); it != record.lines.rend(); ++it)
        if (it->fin && !it->taxpayer.isEmpty()) {
            if (!named_at.isValid() || it->when > named_at) {
                name = it->taxpayer;
                named_at = it->when;
            }
            break;
        }
    // The workbook is recognised by the exact name MonthSummary gives it for this taxpayer and
    // month, looked up in the listing already read.
    const QString book = MonthSummary::file_name({ruc, year, month});
    m.has_workbook = files.contains(book);
    if (m.has_workbook)
        m.workbook = dir.filePath(book);
    return m;
}

} // namespace

// Lack of access is decided before the state, because the state of an unreadable month was never
// filled in. An empty month keeps the kind Vacia and no text, yet still gets a detail with its
// counts.
ArchiveCell archive_cell(const ArchiveMonth& m)
{
    ArchiveCell c;
    if (m.sin_acceso) {
        c.kind = ArchiveCellKind::SinAcceso;
        c.text = QStringLiteral("sin acceso");
        c.detail = QStringLiteral("No se pudo leer la carpeta %1.").arg(QDir::toNativeSeparators(m.folder));
        return c;
    }
    switch (m.state.kind) {
    case MonthStateKind::Vacio: break;
    case MonthStateKind::Completo:
    case MonthStateKind::CompletoVacio:
        c.kind = ArchiveCellKind::Completo;
        c.text = QStringLiteral("✓");
        break;
    case MonthStateKind::Incompleto:
        c.kind = ArchiveCellKind::Incompleto;
        // The number is shown when it is known to be above zero: 3 missing gives "⚠ faltan 3",
        // otherwise the sign stands alone.
        c.text = m.state.missing > 0 ? QStringLiteral("⚠ faltan %1").arg(m.state.missing) : QStringLiteral("⚠");
        break;
    case MonthStateKind::Parcial:
        c.kind = ArchiveCellKind::Parcial;
        c.text = QStringLiteral("◐");
        break;
    case MonthStateKind::SinRegistro:
        c.kind = ArchiveCellKind::SinRegistro;
        c.text = QStringLiteral("?");
        break;
    }
    QStringList lines;
    if (!m.state.text.isEmpty())
        lines << m.state.text;
    if (m.state.latest)
        lines << run_line(*m.state.latest);
    lines << QStringLiteral("XML: %1 · PDF: %2").arg(m.xml).arg(m.pdf);
    c.detail = lines.join(QLatin1Char('\n'));
    return c;
}

// The "#rrggbb" form matters: the workbook drops the first character and reads the rest as
// hexadecimal.
QString cell_colour(ArchiveCellKind k)
{
    switch (k) {
    case ArchiveCellKind::Completo: return QStringLiteral("#1e6b3a");
    case ArchiveCellKind::Incompleto: return QStringLiteral("#8a5a00");
    case ArchiveCellKind::Parcial: return QStringLiteral("#1f4f7a");
    case ArchiveCellKind::SinRegistro: return QStringLiteral("#4a4a4a");
    case ArchiveCellKind::SinAcceso: return QStringLiteral("#7a1f1f");
    case ArchiveCellKind::Vacia: break;
    }
    return {};
}

QString run_line(const RecordLine& l)
{
    QStringList parts{l.when.toString(QStringLiteral("dd/MM/yyyy HH:mm")), filters_text(l.filters)};
    parts << (l.announced ? QStringLiteral("%1 anunciados").arg(*l.announced) : QStringLiteral("conteo no leído"));
    // A run that never finished ends its line here, without the filed and missing counts or an
    // ending.
    if (!l.fin) {
        parts << QStringLiteral("sin terminar");
        return parts.join(QStringLiteral(" · "));
    }
    parts << QStringLiteral("%1 archivados").arg(l.filed);
    if (l.missing > 0)
        parts << QStringLiteral("faltan %1").arg(l.missing);
    parts << ending_text(l.ending);
    return parts.join(QStringLiteral(" · "));
}

QString month_heading(int year, int month)
{
    static const char* const SHORT[12] = {"Ene", "Feb", "Mar", "Abr", "May", "Jun", "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};
    // The shift by 12 keeps the index inside the table for month 0 too, which gives index 11; the
    // year is printed as passed.
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(SHORT[(month - 1 + 12) % 12])).arg(year);
}

bool is_taxpayer_folder(const QString& name)
{
    // Ten digits, or ten and three more: a name of 11 or 12 digits does not match.
    static const QRegularExpression taxpayer(QStringLiteral("^\\d{10}(\\d{3})?$"));
    return taxpayer.match(name).hasMatch();
}

namespace {

// What one folder at the archive's root holds: a taxpayer's months, or a folder apart.
struct TopFolder {
    // When false, the merge in scan_archive leaves rec and emi out and takes just the other two
    // lists.
    bool taxpayer = false;
    ArchiveTaxpayer rec, emi;
    std::vector<ArchiveOther> otros;
    QStringList sin_acceso;
};

// Runs on several threads at once, so it works on its arguments and its own result and touches no
// shared state.
TopFolder scan_top(const QString& root, const QString& top)
{
    TopFolder out;
    const QString tp = root + QLatin1Char('/') + top;
    if (!is_taxpayer_folder(top)) {
        out.otros.push_back({top, readable(tp) ? files_under(tp) : 0});
        if (!readable(tp))
            out.sin_acceso << tp;
        return out;
    }
    out.taxpayer = true;
    // Both directions get the number up front, so a taxpayer with folders in one direction still
    // has an entry in the other, with no months.
    out.rec.ruc = out.emi.ruc = top;
    if (!readable(tp)) {
        out.sin_acceso << tp;
        return out;
    }
    QDateTime named_at;
    QString name;
    for (const Direction d : {Direction::Recibidos, Direction::Emitidos}) {
        const QString dp = tp + QLatin1Char('/') + direction_folder(d);
        // A direction that does not exist is normal and goes unreported, unlike one that exists
        // but cannot be read.
        if (!QFileInfo(dp).isDir())
            continue;
        if (!readable(dp)) {
            out.sin_acceso << dp;
            continue;
        }
        ArchiveTaxpayer& t = d == Direction::Recibidos ? out.rec : out.emi;
        for (const QString& y : subfolders(dp)) {
            const QString yp = dp + QLatin1Char('/') + y;
            bool year_ok = false;
            const int year = y.toInt(&year_ok);
            // toInt alone would take "24" or "02024" as a year; the length check sends such
            // folders to otros with their file count.
            if (!year_ok || y.size() != 4) {
                out.otros.push_back({top + QLatin1Char('/') + direction_folder(d) + QLatin1Char('/') + y,
                                     readable(yp) ? files_under(yp) : 0});
                continue;
            }
            if (!readable(yp)) {
                out.sin_acceso << yp;
                continue;
            }
            for (const QString& mo : subfolders(yp)) {
                bool month_ok = false;
                const int month = mo.toInt(&month_ok);
                if (!month_ok || month < 1 || month > 12)
                    continue;
                ArchiveMonth m = read_month(yp + QLatin1Char('/') + mo, year, month, top, name, named_at);
                // Read before the move below empties m. The unreadable month is still stored, so
                // that the grid can show it as "sin acceso".
                if (m.sin_acceso)
                    out.sin_acceso << m.folder;
                t.months.emplace(std::pair{year, month}, std::move(m));
            }
        }
    }
    // Set after both directions were read, since the newest line that gives a name may lie in
    // either one.
    out.rec.name = out.emi.name = name;
    return out;
}

} // namespace

ArchiveState scan_archive(const QString& root_in)
{
    ArchiveState out;
    const QString root = QDir::cleanPath(root_in);
    // A root that does not exist gives an empty state with nothing in sin_acceso; one that exists
    // but cannot be read is listed there.
    if (!QFileInfo(root).isDir())
        return out;
    if (!readable(root)) {
        out.sin_acceso << root;
        return out;
    }
    // Taxpayers' folders are independent of each other: a few threads each take the next one, so
    // an office's archive reads in a fraction of the time (the disk answers several at once).
    const QStringList tops = subfolders(root);
    // Sized before the threads start, so the vector never reallocates under them and each thread
    // writes to different elements without a lock.
    std::vector<TopFolder> read(std::size_t(tops.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // The atomic increment hands each index to exactly one thread, and a thread stops once its
        // index is past the end.
        for (qsizetype i; (i = next++) < tops.size();) {
            try {
                read[std::size_t(i)] = scan_top(root, tops[i]);
            } catch (const std::exception&) {
                // An exception leaving a std::thread's function would end the program; here it
                // costs one folder, which is reported as not readable.
                read[std::size_t(i)] = TopFolder{};
                read[std::size_t(i)].sin_acceso << root + QLatin1Char('/') + tops[i];
            }
        }
    };
    // hardware_concurrency may answer 0, which the clamp raises to 1.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread works too: two folders on a machine with four cores
    // start one helper.
    for (int t = 1; t < threads && t < tops.size(); ++t)
        helpers.emplace_back(work);
    work();
    // The helpers use this function's locals by reference, so they must end before the slots are
    // read and before it returns.
    for (std::thread& t : helpers)
        t.join();
    // Slots are merged in the order of the folder names, so the result does not depend on which
    // thread finished first.
    for (TopFolder& f : read) {
        out.sin_acceso += f.sin_acceso;
        for (ArchiveOther& o : f.otros)
            out.otros.push_back(std::move(o));
        if (f.taxpayer) {
            out.recibidos.push_back(std::move(f.rec));
            out.emitidos.push_back(std::move(f.emi));
        }
    }
    return out;
}

} // namespace velarix::documents

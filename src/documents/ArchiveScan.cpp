#include "documents/ArchiveScan.h"

#include "documents/MonthSummary.h"
#include "documents/RunRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace velarix::documents {

namespace {

bool readable(const QString& folder)
{
    const QFileInfo fi(folder);
    return fi.isDir() && fi.isReadable() && fi.isExecutable();
}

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

QStringList subfolders(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// One month folder; the taxpayer's name is taken from the newest record line that gives one.
ArchiveMonth read_month(const QString& folder, int year, int month, const QString& ruc, QString& name,
                        QDateTime& named_at)
{
    ArchiveMonth m;
    m.year = year;
    m.month = month;
    m.folder = folder;
    if (!readable(folder)) {
        m.sin_acceso = true;
        return m;
    }
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& f : files) {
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
    for (auto it = record.lines.rbegin(); it != record.lines.rend(); ++it)
        if (it->fin && !it->taxpayer.isEmpty()) {
            if (!named_at.isValid() || it->when > named_at) {
                name = it->taxpayer;
                named_at = it->when;
            }
            break;
        }
    const QString book = MonthSummary::file_name({ruc, year, month});
    m.has_workbook = files.contains(book);
    if (m.has_workbook)
        m.workbook = dir.filePath(book);
    return m;
}

} // namespace

bool is_taxpayer_folder(const QString& name)
{
    static const QRegularExpression taxpayer(QStringLiteral("^\\d{10}(\\d{3})?$"));
    return taxpayer.match(name).hasMatch();
}

ArchiveState scan_archive(const QString& root_in)
{
    ArchiveState out;
    const QString root = QDir::cleanPath(root_in);
    if (!QFileInfo(root).isDir())
        return out;
    if (!readable(root)) {
        out.sin_acceso << root;
        return out;
    }
    for (const QString& top : subfolders(root)) {
        const QString tp = root + QLatin1Char('/') + top;
        if (!is_taxpayer_folder(top)) {
            out.otros.push_back({top, readable(tp) ? files_under(tp) : 0});
            if (!readable(tp))
                out.sin_acceso << tp;
            continue;
        }
        ArchiveTaxpayer rec{top, {}, {}}, emi{top, {}, {}};
        QDateTime named_at;
        QString name;
        if (!readable(tp)) {
            out.sin_acceso << tp;
        } else {
            for (const Direction d : {Direction::Recibidos, Direction::Emitidos}) {
                const QString dp = tp + QLatin1Char('/') + direction_folder(d);
                if (!QFileInfo(dp).isDir())
                    continue;
                if (!readable(dp)) {
                    out.sin_acceso << dp;
                    continue;
                }
                ArchiveTaxpayer& t = d == Direction::Recibidos ? rec : emi;
                for (const QString& y : subfolders(dp)) {
                    const QString yp = dp + QLatin1Char('/') + y;
                    bool year_ok = false;
                    const int year = y.toInt(&year_ok);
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
                        if (m.sin_acceso)
                            out.sin_acceso << m.folder;
                        t.months.emplace(std::pair{year, month}, std::move(m));
                    }
                }
            }
        }
        rec.name = emi.name = name;
        out.recibidos.push_back(std::move(rec));
        out.emitidos.push_back(std::move(emi));
    }
    return out;
}

} // namespace velarix::documents

// The archive's view over a large office archive: 50 taxpayers x 24 months x 100 received
// documents (about 240,000 files, each month with its record), read the way the archive window
// reads it. Prints the time of the read, of the grid's view and of the archive workbook, with the
// file cache warm and, when this process may empty it (root on Linux), cold; and the memory used.
#include "documents/ArchiveScan.h"
#include "documents/ArchiveWorkbook.h"
#include "documents/RunRecord.h"
#include "session/ArchiveView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include <unistd.h>

using namespace velarix;

namespace {

long status_kb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

void touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

// The kernel's file cache emptied, so the next read comes from the disk; false when refused.
bool drop_file_cache()
{
    ::sync();
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    return f.open(QIODevice::WriteOnly) && f.write("3\n") == 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int taxpayers = argc > 1 ? std::atoi(argv[1]) : 50;
    const int months = argc > 2 ? std::atoi(argv[2]) : 24;
    const int docs = argc > 3 ? std::atoi(argv[3]) : 100;
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/Velarix");

    QElapsedTimer t;
    t.start();
    long files = 0;
    for (int p = 0; p < taxpayers; ++p) {
        const QString ruc = QStringLiteral("17%1").arg(p, 8, 10, QLatin1Char('0')) + QStringLiteral("001");
        for (int m = 0; m < months; ++m) {
            const int year = 2023 + m / 12, month = m % 12 + 1;
            const QString dir = QStringLiteral("%1/%2/recibidos/%3/%4").arg(root, ruc).arg(year).arg(month, 2, 10, QLatin1Char('0'));
            QDir().mkpath(dir);
            documents::RecordLine l;
            l.run = QStringLiteral("r%1-%2").arg(p).arg(m);
            l.when = QDateTime(QDate(2025, 1, 1), QTime(9, 0));
            l.filters = {year, month, std::nullopt, std::nullopt};
            l.announced = docs;
            documents::append_record(dir, l);
            l.fin = true;
            l.ending = documents::RunEnding::Completa;
            l.filed = docs;
            l.taxpayer = QStringLiteral("CONTRIBUYENTE %1").arg(ruc);
            l.has_rows = true;
            for (int d = 0; d < docs; ++d) {
                const QString clave = QStringLiteral("%1%2").arg(ruc).arg(d, 36, 10, QLatin1Char('0'));
                touch(dir + QLatin1Char('/') + clave + QStringLiteral(".xml"));
                touch(dir + QLatin1Char('/') + clave + QStringLiteral(".pdf"));
                files += 2;
                l.rows.push_back({clave, {{"xml", documents::FileWent::Aqui, clave + QStringLiteral(".xml")},
                                          {"pdf", documents::FileWent::Aqui, clave + QStringLiteral(".pdf")}}});
            }
            documents::append_record(dir, l);
        }
    }
    std::printf("archive built: %d taxpayers x %d months x %d documents = %ld files (%.1f s)\n", taxpayers, months,
                docs, files, t.elapsed() / 1000.0);

    for (int pass = 1; pass <= 4; ++pass) {
        // The last pass starts from an empty file cache, as after a restart.
        const bool cold = pass == 4 && drop_file_cache();
        if (pass == 4 && !cold) {
            std::printf("cold pass: not measured (the file cache cannot be emptied by this process)\n");
            break;
        }
        t.restart();
        const documents::ArchiveState a = documents::scan_archive(root);
        const qint64 scan_ms = t.elapsed();
        t.restart();
        const session::VistaDelArchivo v = session::vista_del_archivo(a, 2024, {2024, 12});
        const qint64 view_ms = t.elapsed();
        // A new line in one month, so the workbook is written, not found up to date.
        documents::RecordLine l;
        l.run = QStringLiteral("pass-%1").arg(pass);
        l.when = QDateTime::currentDateTime();
        l.filters = {2024, 1, std::nullopt, std::nullopt};
        const QString month = root + QStringLiteral("/1700000000001/recibidos/2024/01");
        documents::append_record(month, l);
        documents::ArchiveState changed = a;
        changed.recibidos.front().months[{2024, 1}].state = documents::month_state(month);
        t.restart();
        const documents::SummaryResult w = documents::write_archive_workbook(root, changed);
        const qint64 book_ms = t.elapsed();
        int complete = 0;
        for (const auto& f : v.recibidos)
            for (const auto& c : f.celdas)
                complete += c.clase == session::ClaseDeCelda::Completo ? 1 : 0;
        std::printf("pass %d (file cache %s): read %lld ms, grid %lld ms (window opening %lld ms), archive workbook %lld ms "
                    "(%s, %lld bytes), %d complete cells, memory now %ld kB, peak %ld kB\n",
                    pass, cold ? "cold" : "warm", scan_ms, view_ms, scan_ms + view_ms, book_ms,
                    w.status == documents::SummaryResult::Status::Written ? "written" : w.status == documents::SummaryResult::Status::Unchanged ? "up to date" : qPrintable(w.warning),
                    qlonglong(QFileInfo(w.path).size()), complete, status_kb("VmRSS:"), status_kb("VmHWM:"));
    }
    return 0;
}

// Filing into a destination folder that already holds many documents: the cost of finding a free
// name and moving a finished download there, for a new name and for a name with many copies.
//
// velarix-bench-filing [FILES] [COPIES]   (defaults 5000, 200)
#include "core/UserFolders.h"
#include "download/Destination.h"
#include "download/Filing.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>

using namespace velarix;
using Clock = std::chrono::steady_clock;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

double us_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int copies = argc > 2 ? std::atoi(argv[2]) : 200;
    test::TestEnv env;
    const QString ruc = QStringLiteral("1790012345001");
    const QString dir = core::DEST_BASE() + QStringLiteral("/") + ruc + QStringLiteral("/recibidos/2024/03");
    QDir().mkpath(dir);
    for (int i = 0; i < files; ++i)
        touch(dir + QStringLiteral("/%1.xml").arg(i, 49, 10, QLatin1Char('0')));
    touch(dir + QStringLiteral("/K.pdf"));
    for (int c = 1; c < copies; ++c)
        touch(dir + QStringLiteral("/K_(%1).pdf").arg(c));

    const QString temp = core::TEMP_DOWNLOADS_DIR();
    QDir().mkpath(temp);
    constexpr int rounds = 200;
    auto time_name = [&](const QString& base) {
        const auto t = Clock::now();
        for (int i = 0; i < rounds; ++i)
            download::get_unique_filename(dir, base, QStringLiteral("pdf"));
        return us_since(t) / rounds;
    };
    auto time_move = [&](const QString& base_of) {
        double total = 0;
        for (int i = 0; i < rounds; ++i) {
            const QString src = temp + QStringLiteral("/d.pdf");
            touch(src);
            const QString base = base_of.isEmpty() ? QStringLiteral("N%1").arg(i) : base_of;
            const auto t = Clock::now();
            download::Destino(core::DEST_BASE()).move_to_ruc_year_month(src, ruc, QStringLiteral("2024"), QStringLiteral("03"), base,
                                             QStringLiteral("pdf"));
            total += us_since(t);
        }
        return total / rounds;
    };
    std::printf("destination folder with %d documents, %d copies of one name\n", files + copies, copies);
    std::printf("free name, new document:              %8.1f us\n", time_name(QStringLiteral("NEW")));
    std::printf("free name, name with %4d copies:      %8.1f us\n", copies, time_name(QStringLiteral("K")));
    std::printf("filing (name and move), new document:  %8.1f us\n", time_move(QString()));
    std::printf("filing (name and move), %d more copies of a name with %d: %8.1f us each\n", rounds, copies,
                time_move(QStringLiteral("K")));
    return 0;
}

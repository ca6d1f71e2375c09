// A whole received-documents run in which one row's supplier is named with a word of the PDF link
// expression ("DOCUMENTOS Y ARCHIVOS CIA. LTDA."), at the program's pace. Prints the run's wall
// time, what it filed and failed, and whether the filed files match the simulator's documents.
//
// velarix-bench-link-word [ROWS] [ROW] [SCALE]   (defaults 5, 1, 1.0)
#include "support/DownloadHarness.h"

#include "core/Pacing.h"
#include "download/Filing.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

using namespace velarix;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5;
    const int row = argc > 2 ? std::atoi(argv[2]) : 1;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    if (qEnvironmentVariableIsEmpty("VELARIX_PORTAL_SIM")) {
        std::fprintf(stderr, "VELARIX_PORTAL_SIM must name the simulator binary\n");
        return 2;
    }

    test::TestEnv env;
    core::Pacing::set_scale(scale);
    try {
        const QString name = QStringLiteral("DOCUMENTOS Y ARCHIVOS CIA. LTDA.");
        test::PortalSim sim({{"kind", "recibidos"}, {"documents", rows}, {"skip_login", true},
                             {"counterpart_name", QJsonObject{{QString::number(row), name}}}});
        test::DownloadHarness h;
        h.open(sim);

        const auto t0 = std::chrono::steady_clock::now();
        const test::RunLog log = h.run(2 * rows, {}, {}, {}, std::chrono::seconds(3600));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        const auto stats = log.stats();
        std::printf("rows: %d, row %d named \"%s\", pace scale: %.3f\n", rows, row, qPrintable(name), scale);
        std::printf("run %s; wall time: %.1f s\n", log.finished ? "ended with 'done'" : "DID NOT END", wall);
        if (stats)
            std::printf("filed XML %d, PDF %d; failed XML %d, PDF %d\n", stats->xml, stats->pdf, stats->fallidos_xml,
                        stats->fallidos_pdf);
        std::printf("download requests answered by the simulator: %d\n", int(sim.downloads().size()));
        const QString problems =
            test::check_filed(sim, test::dest_dir(QStringLiteral("1790012345001"), QStringLiteral("recibidos"), 2024, 3),
                              test::expected_all(sim, false));
        std::printf("filed files against the simulator: %s\n", problems.isEmpty() ? "all present, byte for byte"
                                                                                  : qPrintable(problems));
        return log.finished && problems.isEmpty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}

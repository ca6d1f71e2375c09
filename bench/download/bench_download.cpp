// A received-documents run against the portal simulator at the program's real pace, with
// downloads that the simulator answers at once. Prints the run's wall time, the waits the
// program's pacing imposes on that run (its fixed pauses and the polling of the download wait,
// all of which go through the pacing object), their ratio, and the process's peak memory.
//
// velarix-bench-download [ROWS] [PAGE_SIZE] [SCALE]   (defaults 100, 50, 1.0)
#include "DownloadHarness.h"

#include "core/Pacing.h"
#include "download/Filing.h"
#include "download/RowFile.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>

using namespace velarix;

namespace {

// Peak resident memory of this process in kB (Chrome and ChromeDriver are other processes).
long peak_rss_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString status = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)\\s*kB")).match(status);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100;
    const int page_size = argc > 2 ? std::atoi(argv[2]) : 50;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    if (qEnvironmentVariableIsEmpty("VELARIX_PORTAL_SIM")) {
        std::fprintf(stderr, "VELARIX_PORTAL_SIM must name the simulator binary\n");
        return 2;
    }

    test::TestEnv env;
    core::Pacing::set_scale(scale);
    try {
        test::PortalSim sim({{"kind", "recibidos"}, {"documents", rows}, {"page_size", page_size},
                             {"skip_login", true}, {"start_page", 1}});
        test::DownloadHarness h;
        h.open(sim);
        const long rss_before = peak_rss_kb();

        core::Pacing::reset_slept();
        const auto t0 = std::chrono::steady_clock::now();
        // VELARIX_BENCH_TRACE=1 prints every message with its time, to see where a run spends it.
        const bool trace = qEnvironmentVariableIntValue("VELARIX_BENCH_TRACE") == 1;
        const test::RunLog log = h.run(2 * rows, {}, {}, [&](const core::LogMessage* m) {
            if (!trace || !m)
                return;
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%8.3f  slept %8.3f  %s: %s\n", t, core::Pacing::slept_seconds(), qPrintable(m->kind),
                        qPrintable(m->text().left(90)));
        }, std::chrono::seconds(3600));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double waits = core::Pacing::slept_seconds();

        const auto stats = log.stats();
        const int filed = stats ? stats->xml + stats->pdf : -1;
        std::printf("rows: %d, page size: %d, pace scale: %.3f\n", rows, page_size, scale);
        std::printf("files filed: %d of %d (run %s)\n", filed, 2 * rows, log.finished ? "ended with 'done'" : "DID NOT END");
        std::printf("wall time of the run: %.2f s\n", wall);
        std::printf("mandated waits (pauses + download-wait polling): %.2f s\n", waits);
        std::printf("waits / wall: %.4f\n", wall > 0 ? waits / wall : 0.0);
        std::printf("overhead beyond the waits: %.2f s (%.2f %% of the run), %.1f ms per file\n", wall - waits,
                    wall > 0 ? 100.0 * (wall - waits) / wall : 0.0, filed > 0 ? 1000.0 * (wall - waits) / filed : 0.0);
        std::printf("peak memory (VmHWM) of this process: %.1f MB (%.1f MB before the run)\n", peak_rss_kb() / 1024.0,
                    rss_before / 1024.0);

        // Where the overhead goes: the browser round trips of one file step, timed on the rows
        // of the page the run ended on (each figure an average over up to 10 rows).
        using Clock = std::chrono::steady_clock;
        auto& d = *h.driver();
        const auto loc = portal::find_table_anywhere(d);
        if (loc.found()) {
            const auto rows_el = loc.body->find_elements(webdriver::By::xpath(portal::vocab::XPATH_DATA_ROWS));
            const int n = std::min<int>(10, int(rows_el.size()));
            double t_lookup = 0, t_click = 0, t_wait = 0, t_check = 0;
            for (int i = 0; i < n; ++i) {
                auto t = Clock::now();
                const auto links = rows_el[size_t(i)].find_elements(webdriver::By::xpath(download::x_xml));
                t_lookup += std::chrono::duration<double>(Clock::now() - t).count();
                if (links.empty())
                    continue;
                t = Clock::now();
                portal::click_js(d, links.front());
                t_click += std::chrono::duration<double>(Clock::now() - t).count();
                t = Clock::now();
                download::wait_latest_finished_file(download::TEMP_DOWNLOADS_DIR(), 30);
                t_wait += std::chrono::duration<double>(Clock::now() - t).count();
                t = Clock::now();
                portal::verificar_error_servidor(d);
                t_check += std::chrono::duration<double>(Clock::now() - t).count();
                d.switch_to_default_content();
            }
            if (n > 0)
                std::printf("per file step, averages over %d rows: link lookup %.1f ms, click %.1f ms, "
                            "download wait %.1f ms, server-error check %.1f ms\n",
                            n, 1000 * t_lookup / n, 1000 * t_click / n, 1000 * t_wait / n, 1000 * t_check / n);
        }
        return log.finished && filed == 2 * rows ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}

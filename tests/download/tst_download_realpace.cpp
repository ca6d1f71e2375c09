#include "support/DownloadHarness.h"
#include "support/DownloadTestAccess.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "download/Filing.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

using namespace velarix;
using Clock = std::chrono::steady_clock;

namespace {
std::mutex g_mutex;
std::vector<Clock::time_point> g_clicks, g_filings;

void on_command(const webdriver::CommandTrace& c)
{
    // The ordinary click starts with the script that finds its point, then sends the mouse events.
    const QString script = c.body.toObject().value(QLatin1String("script")).toString();
    // Either way: through the driver, or on the browser's own socket.
    const bool click = c.path.endsWith(QLatin1String("/click")) || c.path == QLatin1String("/goog/cdp/execute") ||
                       c.path == QLatin1String("/devtools") ||
                       ((c.path == QLatin1String("/execute/sync") || c.path == QLatin1String("/devtools/execute")) &&
                        (script.contains(QLatin1String(".click()")) || script.startsWith(QLatin1String("/* clic ordinario */"))));
    if (click) {
        std::lock_guard lock(g_mutex);
        g_clicks.push_back(c.start);
    }
}

void on_filing(const QString&)
{
    std::lock_guard lock(g_mutex);
    g_filings.push_back(Clock::now());
}
} // namespace

// One whole run at the program's own pace (no scaling of its waits), end to end.
class TestDownloadRealPace : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase() { suite.start(1.0); }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void received_query_at_real_pace()
    {
        test::PortalSim sim({{"documents", 3}, {"page_size", 2}, {"start_page", -1}, {"skip_login", true}});
        suite.h->open(sim);
        core::Pacing::reset_slept();
        webdriver::Session::set_command_observer(&on_command);
        download::DownloadTestAccess::set_before_move(&on_filing);
        const test::RunLog log = suite.h->run(6);
        webdriver::Session::set_command_observer(nullptr);
        download::DownloadTestAccess::set_before_move(nullptr);
        VERIFY_SUMMARY_END(log, false, 3, 3, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString missing = missing_in_order(
            log, {"info: No estamos en página 1, navegando...", "info: Navegación a página 1 completada",
                  "info: Página 1: 2 filas | XML: 0 | PDF: 0", "info: Paginando a página 2...",
                  "info: Página 2: 1 filas | XML: 2 | PDF: 2",
                  "info: No hay más páginas (botón siguiente deshabilitado)."});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString problems = test::check_filed(sim, test::dest_dir("1790012345001", "recibidos", 2024, 3),
                                                   test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // The fixed waits of this run, each once and whole: 2 s after the first-page click, 1 s in
        // the period reader, 0.8 s after each of 6 files, 0.5 s between the XML and the PDF of 3
        // rows, 2.5 s after the page turn. Reads made inside a pause do not shorten it.
        const qint64 fixed_us = 2'000'000 + 1'000'000 + 6 * 800'000 + 3 * 500'000 + 2'500'000;
        QCOMPARE(std::llround(core::Pacing::slept_seconds() * 1e6), fixed_us);

        // The portal never sees the next click sooner than the pause after a filed file, whatever
        // was done inside that pause.
        std::lock_guard lock(g_mutex);
        QCOMPARE(int(g_filings.size()), 6);
        QVERIFY(g_clicks.size() >= 6);
        for (size_t f = 0; f < g_filings.size(); ++f) {
            const auto next = std::find_if(g_clicks.begin(), g_clicks.end(), [&](auto c) { return c > g_filings[f]; });
            if (next == g_clicks.end())
                continue; // the last file: the run ends without another click
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(*next - g_filings[f]);
            QVERIFY2(gap >= std::chrono::milliseconds(800),
                     qPrintable(QStringLiteral("file %1: next click after %2 ms").arg(f + 1).arg(gap.count())));
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloadRealPace)
#include "tst_download_realpace.moc"

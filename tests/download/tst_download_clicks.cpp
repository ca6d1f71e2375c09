#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "download/Filing.h"
#include "support/Browser.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QtTest>

using namespace velarix;

// Clicks that do not go the ordinary way, on the browser exactly as the program builds it: a
// script click (no user gesture) among ordinary ones, and a click whose answer outlasts its limit.
class TestDownloadClicks : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

    int rows_requested(const test::PortalSim& sim, int row) const
    {
        int n = 0;
        for (const auto& v : sim.downloads())
            n += v.toObject().value("row").toInt() == row ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        suite.start(0, [] {
            test::use_test_chrome_switches();
            return std::make_unique<test::DownloadHarness>(
                browser::build_driver(download::TEMP_DOWNLOADS_DIR(), {}, {}));
        });
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    // Row 1's link lies under a layer, so its click falls back to a script click, which carries no
    // user gesture. Chrome would then hold that download and every later one behind its
    // "Download multiple files" question; the program's preferences allow them.
    void script_click_between_ordinary_clicks()
    {
        core::Pacing::set_scale(0.1);
        test::PortalSim sim({{"documents", 3}, {"kind", "emitidos"}, {"skip_login", true}, {"paginator", false},
                             {"covered_links", QJsonArray{1}}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(3);
        VERIFY_SUMMARY_END(log, true, 0, 3, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "emitidos", 2024, 3), test::expected_all(sim, true));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // One request per row, in row order: nothing was asked twice.
        const QJsonArray asked = sim.downloads();
        QCOMPARE(asked.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(asked[i].toObject().value("row").toInt(), i);
    }

    // The portal answers the first download after 8 s; the click's limit is 4 s here (60 s in the
    // program). The click was delivered all the same: no second request for the document.
    void click_answered_after_its_limit()
    {
        core::Pacing::set_scale(0.1); // the download wait is 18 s
        test::PortalSim sim({{"documents", 2}, {"skip_login", true}, {"paginator", false},
                             {"slow_downloads", QJsonObject{{"1", QJsonObject{{"before_ms", 8000}}}}}});
        suite.h->open(sim);
        suite.h->driver()->set_command_timeout(std::chrono::seconds(4));
        auto restore = qScopeGuard([&] { suite.h->driver()->set_command_timeout(std::chrono::seconds(60)); });
        const test::RunLog log = suite.h->run(4);
        VERIFY_SUMMARY_END(log, false, 2, 2, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString problems = test::check_filed(sim, dir_recibidos(), test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(sim.downloads().size(), 4);
        QCOMPARE(rows_requested(sim, 0), 2);
        QCOMPARE(sim.downloads()[0].toObject().value("kind").toString(), QStringLiteral("xml"));
        QCOMPARE(sim.downloads()[1].toObject().value("kind").toString(), QStringLiteral("pdf"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadClicks)
#include "tst_download_clicks.moc"

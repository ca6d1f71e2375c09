#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/DownloadWait.h"
#include "download/Filing.h"
#include "download/RowFile.h"
#include "portal/TableLocator.h"
#include "support/Browser.h"
#include "support/PortalTestAccess.h"
#include "support/TestEnv.h"
#include "support/WebDriverTestAccess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

using namespace velarix;

// How clicks reach the portal's links, on the browser exactly as the program builds it: the
// ordinary click goes as the browser's own mouse input; one that cannot land is made once as a
// script click (no user gesture) among ordinary ones; a click whose answer outlasts its limit, or
// whose release failed, is never made twice.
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

    // The rows whose download the browser's own input asked for, and those a script click asked for.
    static std::pair<QList<int>, QList<int>> by_trust(const test::PortalSim& sim)
    {
        std::pair<QList<int>, QList<int>> out;
        for (const auto& v : sim.downloads()) {
            const QJsonObject o = v.toObject();
            if (!o.contains("trusted"))
                qFatal("the simulator did not say how the click came");
            (o.value("trusted").toBool() ? out.first : out.second).append(o.value("row").toInt());
        }
        return out;
    }

    // How many mouse events went on the browser's own socket, and how many through the driver; and
    // how many of the clicks' scripts went on the socket.
    static inline std::atomic<int> s_on_socket{0}, s_through_driver{0}, s_scripts_on_socket{0};
    static void count_mouse_events(const webdriver::CommandTrace& c)
    {
        if (c.path == QLatin1String("/devtools"))
            ++s_on_socket;
        else if (c.path == QLatin1String("/goog/cdp/execute"))
            ++s_through_driver;
        else if (c.path == QLatin1String("/devtools/execute"))
            ++s_scripts_on_socket;
    }

    static void empty_temp_folder()
    {
        const QDir dir(core::TEMP_DOWNLOADS_DIR());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
    }

private slots:
    void initTestCase()
    {
        suite.start(0, [] {
            test::use_test_chrome_switches();
            // Chrome's start is no portal pause to speed up: it gets the program's own limits
            // whatever pace the test before left behind.
            const double pace = core::Pacing::scale();
            core::Pacing::set_scale(1.0);
            auto restore = qScopeGuard([pace] { core::Pacing::set_scale(pace); });
            return std::make_unique<test::DownloadHarness>(
                browser::build_driver(core::TEMP_DOWNLOADS_DIR(), {}, {}));
        });
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    // Row 1's link cannot take an ordinary click: it lies under a layer (the script's hit test sees
    // it), or a layer comes over it as the button goes down (the element's listener sees nothing).
    // It falls back to one script click, which carries no user gesture. Chrome would then hold that
    // download and every later one behind its "Download multiple files" question; the program's
    // preferences allow them.
    void script_click_between_ordinary_clicks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("covered") << "covered_links";
        QTest::newRow("covered on press") << "cover_on_press";
    }
    void script_click_between_ordinary_clicks()
    {
        QFETCH(QString, key);
        core::Pacing::set_scale(0.1);
        test::PortalSim sim({{"documents", 3}, {"kind", "emitidos"}, {"skip_login", true}, {"paginator", false},
                             {"report_trusted", true}, {key, QJsonArray{1}}});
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
        QCOMPARE(by_trust(sim), std::make_pair(QList<int>{0, 2}, QList<int>{1}));
    }

    // Links below the fold of the page, and inside a frame whose own view must scroll to show them:
    // every one downloads from the browser's own input, sent on the browser's DevTools socket, or
    // through the driver when that socket refuses us.
    void trusted_clicks_out_of_view_data()
    {
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("socket");
        QTest::newRow("page") << false << true;
        QTest::newRow("frame") << true << true;
        QTest::newRow("page, socket refused") << false << false;
        QTest::newRow("frame, socket refused") << true << false;
    }
    void trusted_clicks_out_of_view()
    {
        QFETCH(bool, framed);
        QFETCH(bool, socket);
        if (!socket) {
            // A new session, whose first click opens the socket and meets the refusal; the next
            // test gets a browser of its own again.
            webdriver::WebDriverTestAccess::set_devtools_path_prefix("/devtools/nothing/");
            suite.h.reset();
            suite.h = suite.make();
        }
        core::Pacing::set_scale(0.05);
        auto restore = qScopeGuard([&] {
            webdriver::WebDriverTestAccess::set_devtools_path_prefix("/devtools/page/");
            if (!socket)
                suite.take_browser();
        });
        s_on_socket = 0;
        s_through_driver = 0;
        s_scripts_on_socket = 0;
        webdriver::Session::set_command_observer(&count_mouse_events);
        auto unobserve = qScopeGuard([] { webdriver::Session::set_command_observer(nullptr); });
        // The received table is the wide one: the page also scrolls sideways.
        QJsonObject scenario{{"documents", 40}, {"skip_login", true}, {"paginator", false}, {"report_trusted", true}};
        if (framed)
            scenario.insert("frame_index", 0);
        test::PortalSim sim(scenario);
        suite.h->open(sim);
        auto& d = *suite.h->driver();
        const QString view = QStringLiteral(
            "var a = document.getElementById(arguments[0]); return [a.getBoundingClientRect().top, innerHeight, scrollY];");
        const QString last_link = QStringLiteral("frmPrincipal:tablaCompRecibidos:39:lnkPdf");
        QJsonArray before;
        // The frame's page may still be loading.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     try {
                                         d.switch_to_default_content();
                                         if (framed)
                                             d.switch_to_frame(0);
                                         before = d.execute_script(view, QJsonArray{last_link}).toArray();
                                     } catch (const webdriver::WebDriverError&) {
                                     }
                                     d.switch_to_default_content();
                                     return before.size() == 3;
                                 }()),
                                 10000);
        QVERIFY2(before[0].toDouble() > before[1].toDouble(), "the last link must start out of view");

        const test::RunLog log = suite.h->run(80);
        VERIFY_SUMMARY_END(log, false, 40, 40, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString problems = test::check_filed(sim, dir_recibidos(), test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QList<int> all;
        for (int i = 0; i < 40; ++i)
            all << i << i;
        QCOMPARE(by_trust(sim), std::make_pair(all, QList<int>{}));
        // A press and a release per file, every one the chosen way (a refused handshake costs no event).
        QCOMPARE(socket ? s_on_socket.load() : s_through_driver.load(), 160);
        QCOMPARE(socket ? s_through_driver.load() : s_on_socket.load(), 0);
        // And the script that finds each click's point, in the frame too.
        QCOMPARE(s_scripts_on_socket.load(), socket ? 80 : 0);
        if (framed) {
            d.switch_to_default_content(); // the run leaves the browser in the table's frame
            d.switch_to_frame(0);
            const double scrolled = d.execute_script(view, QJsonArray{last_link}).toArray()[2].toDouble();
            d.switch_to_default_content();
            QVERIFY2(scrolled > 0, "the frame's own view scrolled");
        }
    }

    // The press went out and the driver then refused the release: the click may have been taken,
    // so no script click follows it. The attempt waits its time out and the next one files the
    // document from the browser's own input.
    void failed_release_is_not_repeated()
    {
        core::Pacing::set_scale(0.02); // the download wait is 3.6 s
        test::PortalSim sim({{"documents", 1}, {"kind", "emitidos"}, {"skip_login", true}, {"paginator", false},
                             {"report_trusted", true}});
        suite.h->open(sim);
        portal::PortalTestAccess::set_releases_failing(1);
        auto restore = qScopeGuard([] { portal::PortalTestAccess::set_releases_failing(0); });
        const test::RunLog log = suite.h->run(1);
        VERIFY_SUMMARY_END(log, true, 0, 1, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "emitidos", 2024, 3), test::expected_all(sim, true));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(by_trust(sim), std::make_pair(QList<int>{0}, QList<int>{}));
    }

    // The link was read, then the page changed it before the click. Hidden, it has no box: the
    // script click still reaches it. Replaced by a copy, the element read is gone: the script
    // click fails too and the failure reaches the file step, which looks the link up again.
    void link_gone_between_read_and_click_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("hidden") << "arguments[0].style.display = 'none';" << true;
        QTest::newRow("replaced") << "var a = arguments[0]; a.parentNode.replaceChild(a.cloneNode(true), a);" << false;
    }
    void link_gone_between_read_and_click()
    {
        QFETCH(QString, change);
        QFETCH(bool, downloads);
        core::Pacing::set_scale(0.05);
        test::PortalSim sim({{"documents", 1}, {"kind", "emitidos"}, {"skip_login", true}, {"paginator", false},
                             {"report_trusted", true}});
        suite.h->open(sim);
        empty_temp_folder();
        auto& d = *suite.h->driver();
        const auto row = d.find_element(webdriver::By::xpath("//tbody[@id='frmPrincipal:tablaCompEmitidos_data']/tr"));
        const auto link = download::detail::enlace_de_fila(row, download::FileKind::PDF);
        QVERIFY(link);
        d.execute_script(change, QJsonArray{link->to_json()});
        if (!downloads) {
            QVERIFY_THROWS_EXCEPTION(webdriver::StaleElementReferenceError,
                                     download::detail::clic_y_descarga(d, *link, core::TEMP_DOWNLOADS_DIR()));
            QTest::qWait(500);
            QCOMPARE(sim.downloads().size(), 0);
            return;
        }
        const auto got = download::detail::clic_y_descarga(d, *link, core::TEMP_DOWNLOADS_DIR());
        QVERIFY(got);
        QFile f(*got);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), sim.document(0, "pdf"));
        QCOMPARE(by_trust(sim), std::make_pair(QList<int>{}, QList<int>{0}));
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

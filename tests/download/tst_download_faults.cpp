#include "support/DownloadHarness.h"
#include "support/DownloadTestAccess.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "download/RowFile.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QtTest>

#include <map>

using namespace velarix;
using velarix::test::ExpectedFile;


// The portal misbehaving under a run: server errors, slow or wrong downloads, odd rows, and the
// browser going away. Documents filed before a fault must stay filed and correct.
class TestDownloadFaults : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase()
    {
        suite.start();
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void download_faults_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("requests"); // download requests the simulator answered
        QTest::addColumn<int>("slack");    // more requests that timing may bring
        QTest::addColumn<int>("ok_xml");
        QTest::addColumn<int>("fail_xml");
        // Chromium now and then holds a finished download back for 5-7 s before its final name shows
        // (its download check, with no network here): a row that expects no timeout runs at a scale
        // whose download wait outlasts that.
        QTest::addColumn<double>("scale");

        // Scale 0.02 makes the 180 s limit 3.6 s; a body spread over 4.5 s outlasts the first wait and ends
        // well inside the second, even on a loaded machine.
        QTest::newRow("slower than the limit")
            << QJsonObject{{"documents", 2}, {"slow_downloads", QJsonObject{{"1", QJsonObject{{"during_ms", 4500}}}}}}
            << QStringList{"success: XML OK -> *", "success: PDF OK -> *", "success: XML OK -> *", "success: PDF OK -> *"}
            // When the slow file ends before the second click's download starts, that second XML arrives
            // during the PDF step, which then clicks once more, as designed for a file of the other kind.
            // On a loaded machine the click itself can take long enough for the slow file to end inside
            // the first wait: then there is no second click at all.
            << 4 << 2 << 2 << 0 << 0.02;
        // An HTML page saved as a file is judged by its content: see tst_download_documents.
        // An error page shown instead of the file takes the table away: see tst_download_interrupted.
    }
    void download_faults()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QStringList, lines);
        QFETCH(int, requests);
        QFETCH(int, slack);
        QFETCH(int, ok_xml);
        QFETCH(int, fail_xml);
        QFETCH(double, scale);
        scenario.insert("skip_login", true);
        scenario.insert("paginator", false);
        core::Pacing::set_scale(scale);
        test::PortalSim sim(scenario);
        lines.replaceInStrings("KEY20", clave_of(sim, 0).left(20));
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        VERIFY_SUMMARY_END(log, false, ok_xml, ok_xml, fail_xml, 0);
        const QString missing = missing_in_order(log, lines);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const auto answered = sim.downloads().size();
        QVERIFY2(answered >= requests && answered <= requests + slack, qPrintable(QString::number(answered)));
        std::vector<std::pair<int, QString>> files;
        for (int r = 0; r < ok_xml; ++r)
            files.insert(files.end(), {{r, "xml"}, {r, "pdf"}});
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        if (ok_xml == 2)
            QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        else
            QVERIFY(!log.lines().join('\n').contains("reintento 1/3"));
    }

    // A download Chrome ends without its file (the connection cut mid-body) or one that stops
    // receiving bytes (half the body, then nothing) is noticed long before the download wait runs
    // out: Chrome's list of downloads says why, the attempt is retried at once with a line of its
    // own, and after the third the row's failure line names the same cause. The other files of
    // the run are filed as usual.
    void download_ended_by_chrome_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QJsonValue>("serials");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("requests");
        QTest::addColumn<double>("scale");
        const QString cut = QStringLiteral("La descarga del XML falló en Chrome (red); reintento %1/3");
        const QString stall = QStringLiteral("La descarga del XML se detuvo (sin datos durante 30 s); reintento %1/3");
        QTest::newRow("cut once") << "cut_downloads" << QJsonValue(QJsonArray{1}) << QStringList{"warning: " + cut.arg(1), "success: XML OK -> *"} << 5 << 0.05;
        QTest::newRow("stalls once") << "hang_downloads" << QJsonValue(QJsonArray{1})
                                     << QStringList{"warning: " + stall.arg(1), "success: XML OK -> *"} << 5 << 0.05;
        QTest::newRow("cut every time")
            << "cut_downloads" << QJsonValue(QJsonArray{1, 2, 3})
            << QStringList{"warning: " + cut.arg(1), "warning: " + cut.arg(2),
                           "error: XML falló después de 3 intentos (clave KEY20...): la descarga falló en Chrome (red)",
                           "success: PDF OK -> *"}
            << 6 << 0.05;
        QTest::newRow("stalls every time")
            << "hang_downloads" << QJsonValue(QJsonArray{1, 2, 3})
            << QStringList{"warning: " + stall.arg(1), "warning: " + stall.arg(2),
                           "error: XML falló después de 3 intentos (clave KEY20...): la descarga se detuvo (sin datos "
                           "durante 30 s)",
                           "success: PDF OK -> *"}
            << 6 << 0.05;
        // A name Chrome cannot write: it keeps the whole file under a hidden temporary name and
        // never names it. Given up once it has stayed whole and unnamed past Chrome's own check (10 s).
        const QString long_name = QString(296, 'n') + ".xml";
        QTest::newRow("a 300-character name every time")
            << "download_names" << QJsonValue(QJsonObject{{"1", long_name}, {"2", long_name}, {"3", long_name}})
            << QStringList{"warning: " + stall.arg(1), "warning: " + stall.arg(2),
                           "error: XML falló después de 3 intentos (clave KEY20...): la descarga se detuvo (sin datos "
                           "durante 30 s)",
                           "success: PDF OK -> *"}
            << 6 << 0.25;
    }
    void download_ended_by_chrome()
    {
        QFETCH(QString, fault);
        QFETCH(QJsonValue, serials);
        QFETCH(QStringList, lines);
        QFETCH(int, requests);
        QFETCH(double, scale);
        core::Pacing::set_scale(scale); // at 0.05 the download wait is 9 s, no data for 1.5 s a stall
        test::PortalSim sim({{"documents", 2}, {"skip_login", true}, {"paginator", false}, {fault, serials}});
        lines.replaceInStrings("KEY20", clave_of(sim, 0).left(20));
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        const bool failed = serials.isObject() || serials.toArray().size() == 3;
        VERIFY_SUMMARY_END(log, false, failed ? 1 : 2, 2, failed ? 1 : 0, 0);
        const QString missing = missing_in_order(log, lines);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The wait never ran out: no silent retry, no "no detectado".
        QCOMPARE(int(sim.downloads().size()), requests);
        QVERIFY2(!log.lines().join('\n').contains("no detectado"), qPrintable(log.dump()));
        std::vector<std::pair<int, QString>> files{{0, "pdf"}, {1, "xml"}, {1, "pdf"}};
        if (!failed)
            files.insert(files.begin(), {0, "xml"});
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A download that never finishes leaves its ".crdownload" behind. A marker left from before
    // that the emptying could not remove (as on Windows, where the browser keeps it open) is not
    // this click's download and must not hold later waits back. (A download that hangs is
    // given up and retried: download_ended_by_chrome.)
    void unfinished_download_does_not_hold_back_data()
    {
        QTest::addColumn<bool>("hang_first");
        QTest::addColumn<bool>("stale_marker");
        QTest::addColumn<int>("requests");
        QTest::newRow("stale marker the emptying cannot remove") << false << true << 4;
    }
    void unfinished_download_does_not_hold_back()
    {
        QFETCH(bool, hang_first);
        QFETCH(bool, stale_marker);
        QFETCH(int, requests);
        core::Pacing::set_scale(0.05); // the download wait is 9 s
        QJsonObject scenario{{"documents", 2}, {"skip_login", true}, {"paginator", false}};
        if (hang_first)
            scenario.insert("hang_downloads", QJsonArray{1});
        test::PortalSim sim(scenario);
        const QString temp = core::TEMP_DOWNLOADS_DIR();
        QDir(temp).removeRecursively();
        QVERIFY(QDir().mkpath(temp));
        const QString stale = temp + "/Unconfirmed 4711.crdownload";
        if (stale_marker) {
            QFile f(stale);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'h'));
            download::DownloadTestAccess::set_remove_fails(
                [](const QString& path) { return path.endsWith(QStringLiteral(".crdownload")); });
        }
        auto unhook = qScopeGuard([] { download::DownloadTestAccess::set_remove_fails(nullptr); });
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        VERIFY_SUMMARY_END(log, false, 2, 2, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString problems = test::check_filed(sim, dir_recibidos(), test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // Each file asked once (the hanging one twice): no wait ran out behind the marker.
        QCOMPARE(int(sim.downloads().size()), requests);
        if (stale_marker)
            QVERIFY(QFileInfo::exists(stale));
    }

    void odd_rows()
    {
        core::Pacing::set_scale(0.1);
        test::PortalSim sim({{"documents", 6}, {"skip_login", true}, {"paginator", false},
                             {"rows_without_xml", QJsonArray{1}}, {"rows_without_pdf", QJsonArray{2}},
                             {"rows_empty_key", QJsonArray{3}}, {"duplicate_keys", QJsonArray{QJsonArray{0, 4}}},
                             {"xml_upper_ext", true}});
        QCOMPARE(clave_of(sim, 4), clave_of(sim, 0));
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(12);
        // Row 3's key cell is empty: both its files fail, and a line names the row.
        VERIFY_SUMMARY_END(log, false, 4, 4, 2, 2);
        QCOMPARE(log.texts("warning"),
                 (QStringList{"Fila 4: sin clave de acceso legible; se cuenta como fallida.", "XML fallidos: 2",
                              "PDF fallidos: 2", "Faltan 4 archivos de los 12 anunciados."}));
        QCOMPARE(log.stats()->total_esperado, 12);
        QCOMPARE(log.stats()->fin, core::RunEnd::Completed);
        QCOMPARE(log.count_kind("error"), 0);
        const QString problems = test::check_filed(
            sim, dir_recibidos(),
            expected_rows(sim, {{0, "xml"}, {0, "pdf"}, {1, "pdf"}, {2, "xml"}, {4, "xml"}, {4, "pdf"}, {5, "xml"}, {5, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // The upper-case download is filed with a lower-case extension.
        QVERIFY(log.has("success", "XML OK -> " + clave_of(sim, 0) + ".xml"));
        QVERIFY(log.has("success", "XML OK -> " + clave_of(sim, 0) + "_(1).xml"));
        // The row without a key was not even clicked.
        for (const auto& v : sim.downloads())
            QVERIFY(v.toObject().value("row").toInt() != 3);
        const core::ProgressRecord last = log.progress().back();
        QCOMPARE(last.actual, 8);
        QCOMPARE(last.total, std::optional<int>(12));
        QCOMPARE(last.porcentaje, 8 * 100.0 / 12);
    }

    void early_ends_data()
    {
        QTest::addColumn<bool>("browser_gone");
        QTest::addColumn<QString>("error");
        // Said in Spanish; the driver's own words go to the diagnostic output.
        QTest::newRow("browser gone before the run")
            << true << "El navegador se cerró inesperadamente: Se perdió la conexión con Chrome al leer la página.";
        QTest::newRow("no table on the page")
            << false << "No se encontró la tabla de comprobantes. Asegúrate de estar en la página correcta.";
    }
    void early_ends()
    {
        QFETCH(bool, browser_gone);
        QFETCH(QString, error);
        core::Pacing::set_scale(0.1);
        // The portal's start page, before any login: no result table anywhere.
        test::PortalSim sim;
        suite.h->open(sim);
        if (browser_gone) {
            suite.h->driver()->quit();
        }
        const test::RunLog log = suite.h->run(10);
        if (browser_gone)
            suite.h.reset(); // the next test gets a new browser
        QVERIFY2(log.finished, qPrintable(log.dump()));
        // One error, then 'done': no summary, no record, no progress.
        const QStringList lines = log.lines();
        QCOMPARE(log.count_kind("done"), 1);
        QCOMPARE(velarix::core::kind_name(log.msgs.back()), QStringLiteral("done"));
        QCOMPARE(log.count_kind("error"), 1);
        QVERIFY(!log.stats().has_value());
        QVERIFY(log.progress().empty());
        const QString last = lines.last();
        QVERIFY2(error.endsWith('*') ? last.startsWith("error: " + error.chopped(1)) : last == "error: " + error,
                 qPrintable(log.dump()));
        QVERIFY(test::files_under(core::DEST_BASE()).isEmpty());
    }

    void browser_closed_mid_run()
    {
        core::Pacing::set_scale(0.1);
        test::PortalSim sim({{"documents", 6}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 30}});
        // This browser is closed under the run; the next test gets a new one.
        std::unique_ptr<test::DownloadHarness> own = suite.take_browser();
        own->open(sim);
        int filed = 0;
        bool closed = false;
        const auto drv = own->driver();
        const test::RunLog log = own->run(12, {}, {}, [&](const core::QueueEvent* m) {
            if (!m || closed || !velarix::core::text_of(*m).contains(" OK -> "))
                return;
            if (++filed == 3) {
                closed = true;
                // What the user's click on the window's close box does.
                drv->command("DELETE", "/window");
            }
        });
        QVERIFY(closed);
        // The lost browser is told once, at the next step: row 1 loses its PDF, rows 2 to 5 were
        // never reached, and every file not filed is counted.
        VERIFY_SUMMARY_END(log, false, 2, 1, 0, 1);
        QCOMPARE(log.texts("warning").filter(download::TEXTO_CHROME_PERDIDO).size(), 1);
        QCOMPARE(log.count_kind("error"), 0);
        QVERIFY(!log.lines().join('\n').contains("reintento"));
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{2, 1, 0, 1, false, 12, 0, 4, core::RunEnd::BrowserLost}));
        QCOMPARE(log.lines().last(), "warning: Faltan 9 archivos de los 12 anunciados.");
        // What was filed before the browser went away stays filed, whole.
        const QString problems =
            test::check_filed(sim, test::dest_dir(RUC, "recibidos", 2024, 3), expected_rows(sim, {{0, "xml"}, {0, "pdf"}, {1, "xml"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_GUILESS_MAIN(TestDownloadFaults)
#include "tst_download_faults.moc"

#include "support/DownloadHarness.h"
#include "support/DownloadTestAccess.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "download/DownloadLoop.h"
#include "portal/QueryContext.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QtTest>

using namespace velarix;

// Page turns that the fixed waits do not cover: a loaded portal that turns slowly, a page that
// never comes, and a "next" control that never shows as disabled. Every page is worked once, and
// a run cut short never looks complete.
class TestDownloadPaging : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase()
    {
        // Fixed waits of 0.2 s (first page) and 0.25 s (next page), a turn limit of 3 s.
        suite.start(0.1);
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void paging_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("counted");  // what the count before the run finds, or -1: no count, 24 expected
        QTest::addColumn<int>("worked");   // rows filed, from row 0
        QTest::addColumn<int>("unreached"); // rows of the count the run never reached
        QTest::addColumn<QString>("warning");

        // The count starts on the last page, as after an earlier count; every turn takes 1.5 s.
        QTest::newRow("pages slower than the fixed waits")
            << QJsonObject{{"documents", 12}, {"start_page", -1},
                           {"page_delay_ms", QJsonObject{{"1", 1500}, {"2", 1500}, {"3", 1500}}}}
            << 12 << 12 << 0 << QString();
        QTest::newRow("a page that never comes")
            << QJsonObject{{"documents", 12}, {"page_delay_ms", QJsonObject{{"3", 6000}}}} << -1 << 8 << 4
            << "La tabla no pasó a la página 3 en 30 s (sigue en la página 2); paginación detenida. "
               "Sin procesar: 4 documentos.";
        QTest::newRow("next never disabled")
            << QJsonObject{{"documents", 8}, {"next_never_disabled", true}} << 8 << 8 << 0
            << "La página 3 repite una página ya procesada; paginación detenida.";
    }
    void paging()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, counted);
        QFETCH(int, worked);
        QFETCH(int, unreached);
        QFETCH(QString, warning);
        scenario.insert("skip_login", true);
        scenario.insert("page_size", 4);
        test::PortalSim sim(scenario);
        suite.h->open(sim);
        int total = 24;
        if (counted >= 0) {
            QCOMPARE(portal::contar_total_documentos(*suite.h->driver()), counted);
            total = counted * 2;
        }
        const test::RunLog log = suite.h->run(total);
        // The rows after the page that never came were not tried: not failed, but unprocessed.
        VERIFY_SUMMARY_END(log, false, worked, worked, 0, 0);
        QCOMPARE(log.stats()->sin_procesar, unreached);

        // Each page worked once, in order, and only the rows of the pages shown.
        std::vector<std::pair<int, QString>> files;
        for (int r = 0; r < worked; ++r)
            files.insert(files.end(), {{r, "xml"}, {r, "pdf"}});
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const QJsonArray asked = sim.downloads();
        QCOMPARE(int(asked.size()), 2 * worked);
        for (int i = 0; i < int(asked.size()); ++i)
            QCOMPARE(asked[i].toObject().value("row").toInt(), i / 2);
        QCOMPARE(log.count_kind("error"), 0);
        const QStringList warnings = log.texts("warning");
        QStringList want = warning.isEmpty() ? QStringList{} : QStringList{warning};
        // The summary's own lines follow the paging warning: the documents never reached and the
        // files missing from the count, with no failure count and no "no coinciden".
        if (unreached > 0)
            want << QString("Sin procesar: %1 documentos").arg(unreached)
                 << QString("Faltan %1 archivos de los %2 anunciados.").arg(2 * unreached).arg(total);
        QCOMPARE(warnings, want);
    }

    // Chrome's own list of downloads is emptied in the pause of a page turn (here at every one):
    // the files stay as filed, no tab is left behind, and the list holds the last page's only.
    void download_list_emptied_at_page_turns()
    {
        download::DownloadTestAccess::set_download_list_every(1);
        const int before = download::DownloadTestAccess::download_list_clears();
        test::PortalSim sim(QJsonObject{{"documents", 12}, {"page_size", 4}, {"skip_login", true}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(24);
        download::DownloadTestAccess::set_download_list_every(0);
        VERIFY_SUMMARY_END(log, false, 12, 12, 0, 0);
        QCOMPARE(download::DownloadTestAccess::download_list_clears() - before, 2);
        std::vector<std::pair<int, QString>> files;
        for (int r = 0; r < 12; ++r)
            files.insert(files.end(), {{r, "xml"}, {r, "pdf"}});
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);

        auto& d = *suite.h->driver();
        QCOMPARE(d.command("GET", "/window/handles").toArray().size(), 1);
        d.navigate("chrome://downloads");
        const QString count = QStringLiteral(
            "var m = document.querySelector('downloads-manager'); return m && m.items_ ? m.items_.length : -1;");
        QTRY_VERIFY_WITH_TIMEOUT(d.execute_script(count).toInt() > 0, 10000);
        QTest::qWait(300);
        QCOMPARE(d.execute_script(count).toInt(), 8);
    }
};

QTEST_GUILESS_MAIN(TestDownloadPaging)
#include "tst_download_paging.moc"

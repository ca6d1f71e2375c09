#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QtTest>

#include <map>

using namespace velarix;
using velarix::test::ExpectedFile;


// The portal's server-error page and panel around a run: before a page, after a page turn, after a
// download. The run waits and goes on, or ends with its summary when the table is gone.
class TestDownloadServerErrors : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase()
    {
        suite.start();
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void server_errors_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("rows_filed"); // the first rows of the query, both files each
        QTest::addColumn<bool>("page_gone"); // the error page took the table away: the run says so once

        // At the real pace. The panel of page 1 shows from the page's first rendering, so the check
        // must come within its time, which a busy machine can stretch to seconds; it must be gone
        // at the check after the first file, which comes 5 s after the one that saw it and later
        // still: a panel of exactly 5 s is both.
        QTest::newRow("before page 1 and after paging to page 2")
            << QJsonObject{{"documents", 2}, {"page_size", 1}, {"server_error_before_page", QJsonArray{1, 2}},
                           {"server_error_ms", 5000}}
            << 1.0
            << QStringList{"info: Página 1: 1 filas | XML: 0 | PDF: 0",
                           "error: Error del servidor detectado antes de procesar la página. Esperando antes de continuar...",
                           "success: XML OK -> *", "info: Paginando a página 2...",
                           "error: Error del servidor detectado después de paginar. Esperando antes de continuar...",
                           "info: Paginación exitosa. Procesando página 2...", "info: Página 2: 1 filas | XML: 1 | PDF: 1"}
            << 2 << false;
        QTest::newRow("error page after paging ends the run")
            << QJsonObject{{"documents", 4}, {"page_size", 2}, {"server_error_before_page", QJsonArray{2}},
                           {"server_error_mode", "page"}}
            << 0.2
            << QStringList{"info: Paginando a página 2...",
                           "error: Error del servidor detectado después de paginar. Esperando antes de continuar...",
                           "error: No se pudo encontrar la tabla después del error del servidor. Deteniendo descarga.",
                           "warning: " + download::TEXTO_PAGINA_CAMBIO}
            << 2 << true;
        QTest::newRow("after the first download")
            << QJsonObject{{"documents", 2}, {"server_error_after_download", QJsonArray{1}}, {"server_error_ms", 2500}}
            << 1.0
            << QStringList{"success: XML OK -> *",
                           "error: Error del servidor detectado después de descargar XML. Esperando antes de continuar...",
                           "success: PDF OK -> *"}
            << 2 << false;
    }
    void server_errors()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(double, scale);
        QFETCH(QStringList, lines);
        QFETCH(int, rows_filed);
        QFETCH(bool, page_gone);
        scenario.insert("skip_login", true);
        scenario.insert("ajax_delay_ms", 30);
        core::Pacing::set_scale(scale);
        test::PortalSim sim(scenario);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(0);
        VERIFY_SUMMARY_END(log, false, rows_filed, rows_filed, 0, 0);
        const QString missing = missing_in_order(log, lines);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // Each error is reported once: the pause lets it pass.
        QCOMPARE(log.count_kind("error"), int(lines.filter("error: ").size()));
        QCOMPARE(log.count_kind("warning"), page_gone ? 1 : 0);
        QCOMPARE(log.stats()->fin, page_gone ? core::RunEnd::PageChanged : core::RunEnd::Completed);
        std::vector<std::pair<int, QString>> files;
        for (int r = 0; r < rows_filed; ++r)
            files.insert(files.end(), {{r, "xml"}, {r, "pdf"}});
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

};

QTEST_GUILESS_MAIN(TestDownloadServerErrors)
#include "tst_download_server.moc"

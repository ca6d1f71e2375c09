/*
 * Runs whole downloads in a real browser against a simulated portal and compares the log, the
 * progress records and the files on disk with what the simulator listed. A shared suite is started
 * once and holds the harness; a test builds a simulator from a JSON scenario, opens it in the
 * browser, runs the download and then checks the returned log. The simulator has to stay alive
 * past the run, because its document list and its download count are the reference for the checks.
 * One test follows a three-page query line by line with a known file count, the other repeats a
 * common set of checks over many page shapes with no count given.
 */
#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QtTest>

using namespace velarix;
using velarix::test::ExpectedFile;

// Whole runs against the simulator in a real browser, checked on disk byte for byte.
class TestDownloadRun : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase()
    {
        // Scaled waits stay well above the simulator's partial-update delay.
        suite.start(0.15);
    }
    void cleanupTestCase() { suite.finish(); }
    // Qt Test calls init() before each data row as well as before each test function, so
    // next_test() also runs between the rows of query_shapes.
    void init() { suite.next_test(); }

    // Eleven documents in pages of 4 give pages of 4, 4 and 3 rows, and an XML plus a PDF per row
    // make 22 files. The listing opens on its last page, so the run has to go back to page 1
    // before it files anything; starting where it stands would miss rows.
    void received_three_pages_from_the_last()
    {
        // July 2023 is not the 2024/03 that query_shapes expects from scenarios naming no period,
        // so the destination folder below also proves that the period was read from the page.
        test::PortalSim sim({{"kind", "recibidos"}, {"documents", 11}, {"page_size", 4}, {"start_page", -1},
                             {"skip_login", true}, {"ajax_delay_ms", 0}, {"year", 2023}, {"month", 7}});
        suite.h->open(sim);
        // The argument is the number of files expected, 11 * 2, and it comes back as the total of
        // the progress records.
        const test::RunLog log = suite.h->run(22);
        // After the log come the direction (false for received) and then the XML and PDF counts.
        VERIFY_SUMMARY_END(log, false, 11, 11, 0, 0);
        QVERIFY2(log.count_kind("warning") == 0 && log.count_kind("error") == 0, qPrintable(log.dump()));

        const QString dir = test::dest_dir(RUC, "recibidos", 2023, 7);
        // The false asks for the files of received documents, XML and PDF; the result is a text of
        // the differences, empty when there are none.
        const QString problems = test::check_filed(sim, dir, test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // Preparation, in order.
        const QStringList want_prep{
            "info: Buscando tabla de comprobantes...",
            "info: Tabla detectada: CompRecibidos",
            "info: Tabla de documentos RECIBIDOS detectada: se descargarán XMLs y PDFs",
            "info: Navegando a la primera página de la tabla...",
            "info: No estamos en página 1, navegando...",
            "info: Navegación a página 1 completada",
            "info: RUC detectado: " + RUC,
            "info: Año de consulta detectado: 2023",
            "info: Mes de consulta detectado: 07",
            "info: Página 1: 4 filas | XML: 0 | PDF: 0",
        };
        // The start of the log is compared as one block, so an extra, lost or swapped line among
        // these ten fails. The page lines further down are checked more loosely and may have
        // others between them.
        QCOMPARE(log.lines().mid(0, want_prep.size()), want_prep);

        // Pages and their paging lines, in order.
        int at = 0;
        // A page line shows the totals before that page is worked: page 2 starts at XML 4 and PDF
        // 4, page 3 at 8 and 8. The paging line adds both kinds after the page: 8, then 16, then
        // 22 with the 3 rows of the last page.
        for (const QString& line :
             {"Página 1: 4 filas | XML: 0 | PDF: 0", "Verificando paginación (Total descargado: 8)...",
              "Paginando a página 2...", "Paginación exitosa. Procesando página 2...",
              "Página 2: 4 filas | XML: 4 | PDF: 4", "Verificando paginación (Total descargado: 16)...",
              "Paginando a página 3...", "Paginación exitosa. Procesando página 3...",
              "Página 3: 3 filas | XML: 8 | PDF: 8", "Verificando paginación (Total descargado: 22)...",
              "No hay más páginas (botón siguiente deshabilitado)."}) {
            // Each search starts from the previous hit, so a line that exists only earlier in the
            // log counts as missing.
            const int next = log.index_of(line, at);
            QVERIFY2(next >= at, qPrintable(QStringLiteral("missing or out of order: ") + line + "\n" + log.dump()));
            at = next;
        }

        // One success line per file, XML before PDF, rows in document order.
        QStringList want_ok;
        for (const auto& v : sim.documents()) {
            const QString clave = v.toObject().value("clave").toString();
            want_ok << "XML OK -> " + clave + ".xml" << "PDF OK -> " + clave + ".pdf";
        }
        // Only the first 22 successes are compared, in exact order.
        QCOMPARE(log.texts("success").mid(0, want_ok.size()), want_ok);

        // Progress: a first record of zeros with the expected total, then one per filed file up to 100.
        const auto prog = log.progress();
        // One opening record plus one for each of the 22 files.
        QCOMPARE(int(prog.size()), 23);
        QCOMPARE(prog[0], (core::ProgressRecord{0, 22, 0.0}));
        for (int i = 1; i <= 22; ++i) {
            QCOMPARE(prog[size_t(i)].actual, i);
            QCOMPARE(prog[size_t(i)].total, std::optional<int>(22));
            // With 22 expected, the 11th file gives 50 % and the 22nd gives 2200 / 22 = 100 %.
            QCOMPARE(prog[size_t(i)].porcentaje, std::min(100.0, i * 100.0 / 22));
        }
        QCOMPARE(prog.back().porcentaje, 100.0);
        // Every document was fetched once: no retries.
        QCOMPARE(sim.downloads().size(), 22);
    }

    void query_shapes_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        // Follows "Tabla detectada: " in the log and tells how or where the table was found.
        QTest::addColumn<QString>("label");
        // Whole log lines with their kind in front, each listed once: the search restarts on the
        // last hit, so a repeated line would match the same entry again.
        QTest::addColumn<QStringList>("lines"); // expected among the texts, in this order
        QTest::addColumn<QString>("ruc");        // folder the files land in
        QTest::addColumn<bool>("period_found");  // else the current year and month

        // Issued documents bring a PDF alone, so after the 3 rows of page 1 the second page starts
        // at XML 0 and PDF 3. The empty type text and the one with slashes and a colon must not
        // change which files are filed.
        QTest::newRow("issued documents")
            << QJsonObject{{"kind", "emitidos"}, {"documents", 5}, {"page_size", 3}, {"start_page", 1},
                           {"tipo_serie", QJsonObject{{"1", ""}, {"3", "Nota de crédito 001/002:000000045"}}}}
            << "CompEmitidos"
            << QStringList{"info: Tabla de documentos EMITIDOS detectada: solo se descargarán PDFs",
                           "info: Ya estamos en página 1", "info: Página 1: 3 filas | XML: 0 | PDF: 0",
                           "info: Paginación exitosa. Procesando página 2...",
                           "info: Página 2: 2 filas | XML: 0 | PDF: 3"}
            << RUC << true;
        // The label carries the index of the frame. Opening on the last of two pages makes both
        // the return to page 1 and the page turn happen inside that frame.
        QTest::newRow("table inside a frame")
            << QJsonObject{{"documents", 6}, {"page_size", 4}, {"start_page", -1}, {"frame_index", 1}, {"frame_top", "ruc_period"}}
            << "CompRecibidos_iframe[1]"
            << QStringList{"info: Tabla detectada: CompRecibidos_iframe[1]", "info: No estamos en página 1, navegando...",
                           "info: Navegación a página 1 completada", "info: Página 1: 4 filas | XML: 0 | PDF: 0",
                           "info: Página 2: 2 filas | XML: 4 | PDF: 4",
                           "info: No hay más páginas (botón siguiente deshabilitado)."}
            << RUC << true;
        // Taxpayer and period come from the table's frame when the top document shows neither.
        QTest::newRow("frame with nothing but the table")
            << QJsonObject{{"documents", 2}, {"frame_index", 0}, {"frame_top", "none"}}
            << "CompRecibidos_iframe[0]"
            << QStringList{"info: Ya estamos en página 1", "info: RUC detectado: " + RUC,
                           "info: Año de consulta detectado: 2024", "info: Mes de consulta detectado: 03",
                           "info: Página 1: 2 filas | XML: 0 | PDF: 0"}
            << RUC << true;
        // The folder column repeats the scenario's own number, so the files must land under the
        // taxpayer read from the header.
        QTest::newRow("taxpayer only in the header")
            << QJsonObject{{"documents", 3}, {"ruc_display", "header"}, {"ruc", "1712345678001"}} << "CompRecibidos"
            << QStringList{"info: RUC detectado: 1712345678001", "info: Página 1: 3 filas | XML: 0 | PDF: 0"}
            << "1712345678001" << true;
        QTest::newRow("issued, taxpayer only in the header")
            << QJsonObject{{"kind", "emitidos"}, {"documents", 3}, {"ruc_display", "header"}, {"ruc", "1712345678001"}}
            << "CompEmitidos" << QStringList{"info: RUC detectado: 1712345678001"} << "1712345678001" << true;
        // The top document shows neither taxpayer nor period here, so both have to be read inside
        // the frame.
        QTest::newRow("header inside the table's frame")
            << QJsonObject{{"documents", 3}, {"frame_index", 1}, {"frame_top", "none"}, {"ruc_display", "header"},
                           {"ruc", "1712345678001"}}
            << "CompRecibidos_iframe[1]"
            << QStringList{"info: RUC detectado: 1712345678001", "info: Mes de consulta detectado: 03"}
            << "1712345678001" << true;
        // Plain cells hold words such as XML, PDF and RIDE, yet the 4 rows must still give exactly
        // 8 downloads and no warning.
        QTest::newRow("suppliers and types named with link words")
            << QJsonObject{{"documents", 4},
                           {"counterpart_name", QJsonObject{{"0", "DOCUMENTOS Y ARCHIVOS CIA. LTDA."},
                                                            {"1", "XML & RIDE SERVICIOS S.A."},
                                                            {"3", "IMPRESIONES PDF CIA. LTDA."}}},
                           {"tipo_serie", QJsonObject{{"2", "Factura RIDE documentos xml pdf"}}}}
            << "CompRecibidos" << QStringList{"info: Página 1: 4 filas | XML: 0 | PDF: 0"} << RUC << true;
        QTest::newRow("issued, receivers named with link words")
            << QJsonObject{{"kind", "emitidos"}, {"documents", 2},
                           {"counterpart_name", QJsonObject{{"0", "DOCUMENTOS Y ARCHIVOS CIA. LTDA."},
                                                            {"1", "PDF Y XML DEL PACIFICO S.A."}}}}
            << "CompEmitidos" << QStringList{"info: Página 1: 2 filas | XML: 0 | PDF: 0"} << RUC << true;
        // A missing paginator is met twice, on looking for page 1 and again on looking for the
        // next page, and neither may raise a warning.
        QTest::newRow("no paginator")
            << QJsonObject{{"documents", 3}, {"paginator", false}} << "CompRecibidos"
            << QStringList{"info: No se encontró paginador o tabla tiene una sola página",
                           "info: Página 1: 3 filas | XML: 0 | PDF: 0",
                           "info: No se encontró botón de siguiente página."}
            << RUC << true;
        // With no rows the run still goes through its page and paging steps to a normal summary,
        // and the progress holds its opening record alone.
        QTest::newRow("empty result")
            << QJsonObject{{"documents", 0}} << "CompRecibidos"
            << QStringList{"info: Página 1: 0 filas | XML: 0 | PDF: 0",
                           "info: Verificando paginación (Total descargado: 0)...",
                           "info: No hay más páginas (botón siguiente deshabilitado)."}
            << RUC << true;
        // Without ids the table is known by its column headers, and its direction must still come
        // out as received.
        QTest::newRow("table found by its headers")
            << QJsonObject{{"documents", 2}, {"no_ids", true}, {"paginator", false}} << "DetectadaPorEncabezado"
            << QStringList{"info: Tabla de documentos RECIBIDOS detectada: se descargarán XMLs y PDFs",
                           "info: Página 1: 2 filas | XML: 0 | PDF: 0"}
            << RUC << true;
    }
    void query_shapes()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, label);
        QFETCH(QStringList, lines);
        QFETCH(QString, ruc);
        QFETCH(bool, period_found);
        // Set here for every row, so the scenarios in the table leave them out.
        scenario.insert("skip_login", true);
        scenario.insert("ajax_delay_ms", 0);
        test::PortalSim sim(scenario);
        // A scenario without "kind" yields an empty string and so counts as received.
        const bool emitidos = scenario.value("kind").toString() == "emitidos";
        const int docs = scenario.value("documents").toInt();
        suite.h->open(sim);
        // Zero means that no file count is expected, which the progress checks at the end rely on.
        const test::RunLog log = suite.h->run(0);
        const int per_kind = docs;
        VERIFY_SUMMARY_END(log, emitidos, emitidos ? 0 : per_kind, per_kind, 0, 0);
        QCOMPARE(log.count_kind("warning"), 0);
        QVERIFY2(log.count_kind("error") == 0, qPrintable(log.dump()));
        QVERIFY(log.has("info", "Tabla detectada: " + label));

        const QDate today = QDate::currentDate();
        const int year = period_found ? 2024 : today.year();
        const int month = period_found ? 3 : today.month();
        const QString dir = test::dest_dir(ruc, emitidos ? "emitidos" : "recibidos", year, month);
        const QString problems = test::check_filed(sim, dir, test::expected_all(sim, emitidos));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // Nothing lands under the other direction or another taxpayer.
        QCOMPARE(test::files_under(core::DEST_BASE()).size(), test::files_under(dir).size());
        // Each file took one click: no attempt went to anything but its link.
        QCOMPARE(int(sim.downloads().size()), emitidos ? docs : 2 * docs);

        int at = 0;
        const QStringList all = log.lines();
        for (const QString& line : lines) {
            // indexOf gives -1 for an absent line, and as "at" is never negative the one
            // comparison catches both a missing line and one out of order.
            const int next = all.indexOf(line, at);
            QVERIFY2(next >= at, qPrintable("missing or out of order: " + line + "\n" + log.dump()));
            at = next;
        }
        if (emitidos) {
            for (const QString& t : log.texts("success"))
                QVERIFY2(t.startsWith("PDF OK -> "), qPrintable(t));
        }
        // Without an expected count: total 0 first, then null and 0 %.
        const auto prog = log.progress();
        // Five issued documents give 6 records, four received ones 9.
        QCOMPARE(int(prog.size()), 1 + (emitidos ? docs : 2 * docs));
        QCOMPARE(prog[0], (core::ProgressRecord{0, 0, 0.0}));
        // Starts at 1 because record 0 is the opening one, checked above, and each later record is
        // compared with the one before it.
        for (size_t i = 1; i < prog.size(); ++i) {
            QCOMPARE(prog[i].actual, int(i));
            QCOMPARE(prog[i].total, std::optional<int>());
            QCOMPARE(prog[i].porcentaje, 0.0);
            // The pages left behind, for the time left: never fewer than before.
            QVERIFY(prog[i].paginas_hechas >= prog[i - 1].paginas_hechas);
        }
    }
    // The same query run twice: see tst_download_interrupted (nothing is fetched or filed twice).
};

// Builds a main() with a QCoreApplication, as the test has no windows of its own. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDownloadRun)
#include "tst_download_run.moc"

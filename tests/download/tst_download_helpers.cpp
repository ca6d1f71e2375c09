/*
 * Checks message wording, progress arithmetic and header matching by calling the download and
 * portal functions directly, then runs one whole download with a null driver. The first three
 * checks are table-driven: Qt Test calls a test once per row of its matching _data slot, and
 * QFETCH reads the row's columns by name and type, so both must agree between the two. Expected
 * values are written out in the rows, so a change in wording, rounding or matching order shows as
 * a failing row name. The last check has no table and reads its result from the message queue that
 * the run fills.
 */
#include "download/DownloadLoop.h"
#include "download/Interruption.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"
#include "support/TestEnv.h"
#include "webdriver/Errors.h"

#include <QtTest>

#include <functional>

using namespace velarix;
using namespace velarix::download;
namespace vocab = velarix::portal::vocab;

// The parts of the run that need no browser: progress figures, column choice and the end of a
// run that has no browser at all.
class TestDownloadHelpers : public QObject {
    Q_OBJECT

private slots:
    // A failed step is told in Spanish by what became of Chrome; the driver's words never reach
    // the user, a failure of our own keeps its text.
    void failed_steps_are_told_in_spanish_data()
    {
        using namespace velarix::webdriver;
        // Each row carries a callable that throws, not a stored exception, so the handler sees the
        // real derived type.
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<QString>("paso");
        QTest::addColumn<QString>("said");
        const QString row = QStringLiteral("al leer la fila 4");
        // TransportError appears in two rows with different outcomes: "timeout" reads as Chrome
        // not answering, "connection refused" as a lost connection. The type alone therefore
        // doesn't decide the sentence.
        QTest::newRow("no answer in time")
            << std::function<void()>([] { throw TransportError("timeout", "no whole answer from the driver in time (POST /session/x/execute/sync)"); })
            << row << QStringLiteral("Chrome no respondió al leer la fila 4.");
        // With an empty step the sentence must close straight after the verb, with no stray space
        // before the full stop.
        QTest::newRow("driver's own time-out")
            << std::function<void()>([] { throw TimeoutError("script timeout", "script timeout"); }) << QString()
            << QStringLiteral("Chrome no respondió.");
        QTest::newRow("frozen") << std::function<void()>([] { throw BrowserFrozenError(BROWSER_FROZEN, "x"); })
                                << QStringLiteral("al pasar de página") << QStringLiteral("Chrome no respondió al pasar de página.");
        QTest::newRow("driver gone")
            << std::function<void()>([] { throw TransportError("connection refused", "connect() refused"); })
            << QStringLiteral("al pasar de página") << QStringLiteral("Se perdió la conexión con Chrome al pasar de página.");
        QTest::newRow("session gone")
            << std::function<void()>([] { throw InvalidSessionIdError("invalid session id", "invalid session id"); }) << row
            << QStringLiteral("Se perdió la conexión con Chrome al leer la fila 4.");
        QTest::newRow("refused") << std::function<void()>([] { throw JavascriptError("javascript error", "Cannot read properties of null"); })
                                 << row << QStringLiteral("Chrome no pudo completar el paso al leer la fila 4.");
        // The step is passed here too, but must not be appended: the text comes back exactly as
        // thrown.
        QTest::newRow("our own") << std::function<void()>([] { throw std::runtime_error("El archivo descargado está vacío."); })
                                 << row << QStringLiteral("El archivo descargado está vacío.");
    }
    void failed_steps_are_told_in_spanish()
    {
        QFETCH(std::function<void()>, fail);
        QFETCH(QString, paso);
        QFETCH(QString, said);
        try {
            fail();
            QFAIL("nothing thrown");
        } catch (const std::exception& e) {
            // Catching by const reference keeps the dynamic type, which a copy into std::exception
            // would slice away.
            QCOMPARE(velarix::download::texto_de_fallo(e, paso), said);
        }
    }

    // The done figure is XML plus PDF successes, and the percentage is that sum over the expected
    // total: 1 + 1 of 4 gives 50.
    void progress_record_data()
    {
        QTest::addColumn<int>("ok_xml");
        QTest::addColumn<int>("ok_pdf");
        QTest::addColumn<int>("total_esperado");
        QTest::addColumn<int>("actual");
        QTest::addColumn<int>("total"); // -1: null
        QTest::addColumn<double>("porcentaje");
        // An expected total of 0 means unknown: the record has no total and stays at 0 %, so
        // nothing is divided by zero.
        QTest::newRow("no count") << 3 << 2 << 0 << 5 << -1 << 0.0;
        QTest::newRow("half") << 1 << 1 << 4 << 2 << 4 << 50.0;
        QTest::newRow("fraction") << 25 << 0 << 200 << 25 << 200 << 12.5;
        QTest::newRow("third") << 0 << 1 << 3 << 1 << 3 << 100.0 / 3.0;
        QTest::newRow("all") << 11 << 11 << 22 << 22 << 22 << 100.0;
        // 4 + 3 = 7 files against 4 expected would be 175 %; the percentage is capped at 100 while
        // the count still reports 7.
        QTest::newRow("more than expected") << 4 << 3 << 4 << 7 << 4 << 100.0;
        QTest::newRow("negative count counts as none") << 1 << 0 << -5 << 1 << -1 << 0.0;
    }
    void progress_record()
    {
        QFETCH(int, ok_xml);
        QFETCH(int, ok_pdf);
        QFETCH(int, total_esperado);
        QFETCH(int, actual);
        QFETCH(int, total);
        QFETCH(double, porcentaje);
        RunTally t;
        t.total_ok_xml = ok_xml;
        t.total_ok_pdf = ok_pdf;
        t.total_fallidos_xml = 7; // failures never count as progress
        // The 7 failures are set for every row, so adding them in would turn the "half" row's 2
        // into 9.
        const core::ProgressRecord rec = detail::registro_progreso(t, total_esperado);
        QCOMPARE(rec.actual, actual);
        QCOMPARE(rec.total.has_value(), total >= 0);
        // Reading an empty optional is undefined, so the value is compared just for rows that
        // expect one.
        if (total >= 0)
            QCOMPARE(*rec.total, total);
        QCOMPARE(rec.porcentaje, porcentaje);
    }

    void column_choice_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("idx_clave");
        QTest::addColumn<int>("idx_tipo_serie");
        QTest::newRow("received portal table")
            << QStringList{"Nro", "RUC y Razón social emisor", "Tipo y serie de comprobante",
                           "Clave de acceso / Nro. de autorización", "Fecha y hora de autorización", "XML", "PDF"}
            << 3 << 2;
        QTest::newRow("no headers") << QStringList{} << vocab::IDX_CLAVE_DEFECTO << vocab::IDX_TIPO_SERIE_DEFECTO;
        // With no match the fallbacks apply, and they are not checked against the table width: key
        // index 3 lies past the last of these three columns, 0 to 2.
        QTest::newRow("unknown headers") << QStringList{"A", "B", "C"} << 3 << 0;
        // Columns 0 and 1 both resemble a key header, and column 0 is the expected pick. This row
        // pins which match wins.
        QTest::newRow("authorisation before the key")
            << QStringList{"Fecha autorización", "Clave de acceso", "Serie"} << 0 << 2;
        // The blank first header still takes up index 0, so "Tipo" is 1 and the key 2. Both differ
        // from the fallbacks 0 and 3, which shows they came from matching.
        QTest::newRow("short key header") << QStringList{"", "Tipo", "Nro. de autorización"} << 2 << 1;
    }
    void column_choice()
    {
        QFETCH(QStringList, headers);
        QFETCH(int, idx_clave);
        QFETCH(int, idx_tipo_serie);
        const auto map = portal::header_map_from_texts(headers);
        // The third argument is the index returned when no candidate matches; the result is an
        // optional, hence the wrapped expected value.
        QCOMPARE(portal::find_idx(map, vocab::CANDIDATOS_CLAVE, vocab::IDX_CLAVE_DEFECTO), std::optional<int>(idx_clave));
        QCOMPARE(portal::find_idx(map, vocab::CANDIDATOS_TIPO_SERIE, vocab::IDX_TIPO_SERIE_DEFECTO),
                 std::optional<int>(idx_tipo_serie));
    }

    void run_without_browser_ends_with_done()
    {
        test::TestEnv env;
        core::LogQueue q;
        // A null driver must not crash or throw out of the call: the failure is reported through
        // the queue, which already holds both messages on return.
        ejecutar_descarga(nullptr, q, 10);
        const auto msgs = q.drain();
        // QCOMPARE leaves the test on a mismatch, so the size check also guards the indexing
        // below.
        QCOMPARE(msgs.size(), std::size_t(2));
        QCOMPARE(velarix::core::kind_name(msgs[0]), QStringLiteral("error"));
        // Just the prefix is compared, leaving the cause after the colon free to vary.
        QVERIFY(velarix::core::text_of(msgs[0]).startsWith(QStringLiteral("El navegador se cerró inesperadamente: ")));
        QCOMPARE(velarix::core::kind_name(msgs[1]), QStringLiteral("done"));
        // The end message must come last and hold the RunDone alternative, beyond merely having
        // the matching kind name.
        QVERIFY(std::holds_alternative<core::RunDone>(msgs[1]));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestDownloadHelpers)
#include "tst_download_helpers.moc"

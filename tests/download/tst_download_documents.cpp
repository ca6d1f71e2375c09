// Whole runs whose documents are looked into: a broken answer is retried and kept for inspection,
// a document is filed where it says it belongs, and the month's workbook lists what was served.
#include "DownloadSuite.h"
#include "support/DownloadHarness.h"
#include "support/RunChecks.h"

#include "../documents/ExpectedCells.h"
#include "../documents/XlsxReader.h"

#include "core/UserFolders.h"
#include "download/Destination.h"
#include "download/Filing.h"
#include "support/TestEnv.h"

#include "Documents.h"
#include "Pages.h"
#include "Scenario.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <map>

using namespace velarix;
using velarix::test::cell_ref;
using velarix::test::ExpectedFile;

namespace {

// Reads the same JSON the test gives to PortalSim, so that make_document yields here the documents
// the simulator serves. A test that changes one must hand the changed JSON to both, or the
// expected values drift from the served ones.
sim::Scenario scenario_of(const QJsonObject& json)
{
    return sim::parse_scenario(QJsonDocument(json).toJson());
}

// A file that cannot be opened reads as empty, so a missing file shows up as a content mismatch
// where the caller compares it, not as an error of its own.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDownloadDocuments : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    // The pace is set once for the whole suite, since no test here sets its own.
    void initTestCase() { suite.start(0.15); }
    void cleanupTestCase() { suite.finish(); }
    // The destination tree must be empty before each test, because the folder listings are
    // compared whole and a file left by an earlier test would count as an extra one.
    void init() { suite.next_test(); }

    // An answer that is no whole document of its row counts as a failed attempt: the retry fetches
    // the real one, and the refused bytes are kept under _revisar/, never under the document's name.
    void refused_answers_are_retried_and_kept_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QJsonArray>("serials");
        QTest::addColumn<QString>("kind");   // of the refused file
        QTest::addColumn<QString>("reason"); // the log line, or its start when it ends in '*'
        const QString xml = QStringLiteral("El XML descargado no es un comprobante autorizado: ");
        QTest::newRow("html page as xml") << "html_as_xml_downloads" << QJsonArray{1} << "xml"
                                          << xml + "es una página HTML, no un XML*";
        QTest::newRow("truncated xml") << "truncated_downloads" << QJsonArray{1} << "xml"
                                       << xml + "el archivo está incompleto*";
        QTest::newRow("another key") << "wrong_key_downloads" << QJsonArray{1} << "xml" << xml + "su clave de acceso (*";
        QTest::newRow("another document's pdf") << "wrong_key_downloads" << QJsonArray{2} << "pdf"
                                                << "El PDF descargado es de otro comprobante (*";
        QTest::newRow("html page as xml attachment") << "html_error_downloads" << QJsonArray{1} << "xml"
                                                     << xml + "es una página HTML, no un XML*";
        QTest::newRow("html page as pdf attachment") << "html_error_downloads" << QJsonArray{2} << "pdf"
                                                     << "El PDF descargado no es un PDF (es una página HTML).";
        QTest::newRow("truncated pdf") << "truncated_downloads" << QJsonArray{2} << "pdf"
                                       << "El PDF descargado está incompleto.";
        // The name is the row's, the page shows another document's key: the content decides.
        QTest::newRow("another document's pdf under the row's name") << "foreign_pdf_downloads" << QJsonArray{2} << "pdf"
                                                                    << "El PDF descargado es de otro comprobante (*";
        QTest::newRow("another document's pdf under the row's name every time")
            << "foreign_pdf_downloads" << QJsonArray{2, 3, 4} << "pdf" << "El PDF descargado es de otro comprobante (*";
    }
    void refused_answers_are_retried_and_kept()
    {
        QFETCH(QString, fault);
        QFETCH(QJsonArray, serials);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QJsonObject json{{"skip_login", true}, {"ajax_delay_ms", 0}, {"documents", 2}};
        json[fault] = serials;
        if (fault == QLatin1String("html_error_downloads"))
            json["html_error_as"] = "attachment"; // saved as "error.html", judged by its content
        test::PortalSim sim(json);
        const sim::Scenario s = scenario_of(json);
        const sim::Document d0 = sim::make_document(s, 0);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);

        const bool stays = serials.size() == 3;
        const int bad = int(serials.size());
        const bool pdf = kind == QLatin1String("pdf");
        const int lost_xml = stays && !pdf ? 1 : 0, lost_pdf = stays && pdf ? 1 : 0;
        VERIFY_SUMMARY_END(log, false, 2 - lost_xml, 2 - lost_pdf, lost_xml, lost_pdf);
        // The good files are filed byte for byte; the refused row's file only when a retry got it.
        std::vector<std::pair<int, QString>> want{{1, "xml"}, {1, "pdf"}, {0, pdf ? "xml" : "pdf"}};
        if (!stays)
            want.push_back({0, kind});
        const QString dir = dir_recibidos();
        const auto expected = expected_rows(sim, want);
        std::vector<ExpectedFile> with_review = expected;
        QStringList review;
        // Each refusal's bytes are the same: they are kept once.
        review << QStringLiteral("_revisar/%1.%2").arg(d0.clave, kind);
        // check_filed judges documents; the kept files are compared below.
        QStringList present = test::files_under(dir);
        for (const QString& r : review) {
            QVERIFY2(present.removeAll(r) == 1, qPrintable(r + "\n" + test::files_under(dir).join('\n')));
        }
        const QDir tmp(dir);
        QStringList names;
        for (const auto& e : expected)
            names << e.name;
        names << QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName();
        names.sort();
        QCOMPARE(present, names);
        for (const auto& e : expected)
            QCOMPARE(read_file(tmp.filePath(e.name)), sim.document(e.row, e.kind));

        // The kept bytes are exactly the refused answer.
        QByteArray refused;
        if (fault == QLatin1String("html_as_xml_downloads") || fault == QLatin1String("html_error_downloads"))
            refused = sim::download_error_page_html().toUtf8();
        else if (fault == QLatin1String("not_authorized_downloads"))
            refused = sim::document_xml_not_authorized(s, d0);
        else if (fault == QLatin1String("wrong_key_downloads") || fault == QLatin1String("foreign_pdf_downloads"))
            refused = kind == QLatin1String("xml") ? sim::document_xml(s, sim::make_document(s, s.documents))
                                                   : sim::document_pdf(s, sim::make_document(s, s.documents));
        else
            refused = sim.document(0, kind).left(sim.document(0, kind).size() / 2);
        for (const QString& r : review)
            QCOMPARE(read_file(tmp.filePath(r)), refused);

        // Each refusal is logged with its reason and where the file is kept, then retried.
        const QString word = kind.toUpper();
        const QString key_start = d0.clave.left(20);
        QStringList lines;
        for (int i = 0; i < bad; ++i) {
            lines << "warning: " + reason
                  << (i ? "info: Ya estaba guardado para revisión en " : "info: Se guarda para revisión en ")
                         + QDir::toNativeSeparators(tmp.filePath(review[0]));
            if (i < 2)
                lines << QStringLiteral("warning: %1 reintento %2/3 (clave %3...)").arg(word).arg(i + 1).arg(key_start);
        }
        if (stays)
            lines << "error: " + word + " falló después de 3 intentos (clave " + key_start + "...): *";
        else
            lines << QStringLiteral("success: %1 OK -> %2.%3").arg(word, d0.clave, kind);
        const QString order = missing_in_order(log, lines);
        QVERIFY2(order.isEmpty(), qPrintable(order));
        QCOMPARE(log.texts("warning").filter(reason.chopped(reason.endsWith('*') ? 1 : 0)).size(), bad);
        // A file whose every attempt failed with its reason is not also reported as never seen.
        QVERIFY(log.texts("warning").filter(QStringLiteral("no detectado")).isEmpty());
        // One request per attempt, and the refused ones were never recorded as served documents.
        QCOMPARE(sim.downloads().size(), 4 + (stays ? 2 : bad));
        QCOMPARE(sim.served().size(), stays ? 3 : 4);
    }

    // "NO AUTORIZADO" is the document's own state, not a broken download: it is not asked for
    // again, and its bytes are kept under _revisar/ once, however many runs meet it. A month whose
    // every XML was refused lists each document once in "En revisión".
    void a_refused_document_is_kept_once()
    {
        const QJsonObject json{{"skip_login", true}, {"ajax_delay_ms", 0}, {"documents", 2},
                               {"not_authorized_rows", QJsonArray{0, 1}}};
        test::PortalSim sim(json);
        const sim::Scenario s = scenario_of(json);
        const QString dir = dir_recibidos();
        QStringList review;
        for (int row = 0; row < 2; ++row)
            review << "_revisar/" + clave_of(sim, row) + ".xml";
        for (int run = 0; run < 2; ++run) {
            suite.h->open(sim);
            const test::RunLog log = suite.h->run(4);
            const QStringList want = test::summary_lines(false, 0, run ? 0 : 2, 2, 0, {4, run ? 2 : 0, 0, run ? 2 : 0});
            const QStringList lines = log.lines();
            QVERIFY2(lines.size() >= want.size() && lines.mid(lines.size() - want.size()) == want, qPrintable(log.dump()));
            QVERIFY2(log.texts("warning").filter("reintento").isEmpty(), qPrintable(log.dump()));
            QCOMPARE(log.texts("error").filter("falló después").size(), 0);
            QCOMPARE(log.texts("warning").filter("su estado es «NO AUTORIZADO»").size(), 2);
            for (const QString& r : review)
                QCOMPARE(log.texts("info").count((run ? "Ya estaba guardado para revisión en " : "Se guarda para revisión en ")
                                                 + QDir::toNativeSeparators(dir + "/" + r)),
                         1);
            QStringList present = test::files_under(dir);
            present.removeAll(QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName());
            QStringList names = review;
            for (int row = 0; row < 2; ++row)
                names << clave_of(sim, row) + ".pdf";
            names.sort();
            QCOMPARE(present, names);
            for (int row = 0; row < 2; ++row)
                QCOMPARE(read_file(dir + "/" + review[row]), sim::document_xml_not_authorized(s, sim::make_document(s, row)));

            const test::XlsxBook book = test::read_xlsx(test::workbook_path(RUC, 2024, 3));
            QVERIFY2(book.ok, qPrintable(book.error));
            const test::XlsxSheet* sheet = test::sheet_named(book, "En revisión");
            QVERIFY(sheet);
            const test::SheetTable t(*sheet);
            QCOMPARE(t.rows(), 2);
            QStringList listed;
            for (int r = 3; r < 3 + t.rows(); ++r)
                listed << t.text(QStringLiteral("Archivo"), r);
            listed.sort();
            QCOMPARE(listed, (QStringList{QFileInfo(review[0]).fileName(), QFileInfo(review[1]).fileName()}));
        }
        // One XML request per document and run; the second run fetched no PDF again.
        int xml_requests = 0;
        for (const auto& d : sim.downloads())
            xml_requests += d.toObject()[QStringLiteral("kind")].toString() == QLatin1String("xml") ? 1 : 0;
        QCOMPARE(xml_requests, 4);
        QCOMPARE(sim.served().size(), 2);
    }

    // Every finished download is this click's result, whatever its name or size: an empty one is a
    // failed attempt that leaves nothing behind; another name is judged by its bytes.
    void odd_downloads_are_seen_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("warning"); // empty: the file is filed at once
        QTest::addColumn<QString>("kept");    // the file kept under _revisar/, if any
        QTest::newRow("empty xml") << QJsonObject{{"empty_downloads", QJsonArray{1}}}
                                   << "El archivo descargado está vacío (clave {key}...)." << "";
        QTest::newRow("empty pdf") << QJsonObject{{"empty_downloads", QJsonArray{2}}}
                                   << "El archivo descargado está vacío (clave {key}...)." << "";
        // A key cell that holds no key is shown as the page shows it, not as the file name ("_oculto").
        QTest::newRow("empty xml of a row whose key cell is no key")
            << QJsonObject{{"empty_downloads", QJsonArray{1}}, {"key_cell_texts", QJsonObject{{"0", ".oculto"}}}}
            << "El archivo descargado está vacío (clave {key}...)." << "";
        QTest::newRow("xml named NUL") << QJsonObject{{"download_names", QJsonObject{{"1", "NUL"}}}} << "" << "";
        QTest::newRow("pdf named COM1") << QJsonObject{{"download_names", QJsonObject{{"2", "COM1"}}}} << "" << "";
        QTest::newRow("a notice without extension")
            << QJsonObject{{"text_downloads", QJsonArray{1}}, {"download_names", QJsonObject{{"1", "comprobante"}}}}
            << "El archivo descargado no es un XML ni un PDF: comprobante." << "xml";
    }
    void odd_downloads_are_seen()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, warning);
        QFETCH(QString, kept);
        QJsonObject json{{"skip_login", true}, {"ajax_delay_ms", 0}, {"documents", 2}};
        for (auto it = fault.begin(); it != fault.end(); ++it)
            json[it.key()] = it.value();
        test::PortalSim sim(json);
        const sim::Document d0 = sim::make_document(scenario_of(json), 0);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);

        VERIFY_SUMMARY_END(log, false, 2, 2, 0, 0);
        const QString dir = dir_recibidos();
        QStringList present = test::files_under(dir);
        if (!kept.isEmpty()) {
            const QString r = QStringLiteral("_revisar/%1.%2").arg(d0.clave, kept);
            QVERIFY2(present.removeAll(r) == 1, qPrintable(present.join('\n')));
            QCOMPARE(read_file(QDir(dir).filePath(r)), QByteArray("Servicio temporalmente no disponible. Intente mas tarde.\n"));
        }
        const auto expected = test::expected_all(sim, false);
        QStringList names{QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName()};
        for (const auto& e : expected) {
            names << e.name;
            QCOMPARE(read_file(QDir(dir).filePath(e.name)), sim.document(e.row, e.kind));
        }
        names.sort();
        QCOMPARE(present, names);
        // Nothing empty is left in the temporary folder either.
        for (const QFileInfo& fi : QDir(core::TEMP_DOWNLOADS_DIR()).entryInfoList(QDir::Files))
            QVERIFY2(fi.size() > 0, qPrintable(fi.fileName()));

        const QString key_start = fault.contains("key_cell_texts") ? QStringLiteral(".oculto") : d0.clave.left(20);
        warning.replace("{key}", key_start);
        if (warning.isEmpty()) {
            QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
            QCOMPARE(int(sim.downloads().size()), 4);
            return;
        }
        const QString word = fault.contains("empty_downloads") && fault["empty_downloads"].toArray()[0].toInt() == 2
            ? QStringLiteral("PDF")
            : QStringLiteral("XML");
        const QString order = missing_in_order(
            log, {"warning: " + warning, QStringLiteral("warning: %1 reintento 1/3 (clave %2...)").arg(word, key_start),
                  QStringLiteral("success: %1 OK -> %2.%3").arg(word, d0.clave, word.toLower())});
        QVERIFY2(order.isEmpty(), qPrintable(order));
        QCOMPARE(log.texts("warning").filter(warning).size(), 1);
        QCOMPARE(int(sim.downloads().size()), 5);
    }

    // A key cell that holds no valid key: the XML's own key names and files the row's two files;
    // when the XML is refused as well there is no key at all, and both are kept for review under
    // the cell's text made safe (a leading dot would hide them).
    void key_cell_that_is_no_key_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("xml_refused");
        QTest::addColumn<bool>("period_shown");
        QTest::newRow("cut key, the XML's key used") << "KEY48" << false << true;
        QTest::newRow("hidden-looking text, XML refused") << ".oculto" << true << true;
        // Neither the key nor the page dates it: kept apart from every month.
        QTest::newRow("no key, no period on the page") << ".oculto" << true << false;
    }
    void key_cell_that_is_no_key()
    {
        QFETCH(QString, cell);
        QFETCH(bool, xml_refused);
        QFETCH(bool, period_shown);
        QJsonObject json{{"skip_login", true}, {"ajax_delay_ms", 0}, {"documents", 2}};
        if (!period_shown)
            json["period_display"] = "none";
        const sim::Document real = sim::make_document(scenario_of(json), 0);
        cell.replace("KEY48", real.clave.left(48));
        json["key_cell_texts"] = QJsonObject{{"0", cell}};
        if (xml_refused)
            json["not_authorized_rows"] = QJsonArray{0};
        test::PortalSim sim(json);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);

        VERIFY_SUMMARY_END(log, false, xml_refused ? 1 : 2, xml_refused ? 1 : 2, xml_refused ? 1 : 0, xml_refused ? 1 : 0);
        const QString dir = dir_recibidos();
        // Where the kept files go: the query's month, or, with no period, apart from every month.
        const QString review_dir = period_shown ? dir : QDir::cleanPath(dir + "/../../_sin_periodo");
        QStringList present = test::files_under(dir);
        QStringList kept_present = period_shown ? present : test::files_under(review_dir);
        std::vector<std::pair<int, QString>> filed{{1, "xml"}, {1, "pdf"}};
        if (!xml_refused) {
            filed.push_back({0, "xml"});
            filed.push_back({0, "pdf"});
            QCOMPARE(log.texts("warning"),
                     QStringList{QStringLiteral("Fila 1: la celda de clave de acceso no es una clave válida («%1»); se usa la "
                                                "clave del XML: %2.")
                                     .arg(cell, real.clave)});
        } else {
            const QStringList kept{"_revisar/_oculto.xml", "_revisar/_oculto.pdf"};
            for (const QString& k : kept)
                QVERIFY2(kept_present.removeAll(k) == 1, qPrintable(test::files_under(review_dir).join('\n')));
            if (period_shown)
                present = kept_present;
            else
                QVERIFY2(kept_present.isEmpty(), qPrintable(kept_present.join('\n')));
            QCOMPARE(read_file(QDir(review_dir).filePath("_revisar/_oculto.pdf")), sim.document(0, "pdf"));
            // The PDF is not fetched again: no download could give it a key.
            const QString order = missing_in_order(
                log, {"warning: El XML descargado no es un comprobante autorizado: su estado es «NO AUTORIZADO»*",
                      "warning: El PDF no se puede asociar a un comprobante: la fila no tiene una clave de acceso válida.",
                      "info: Se guarda para revisión en " + QDir::toNativeSeparators(QDir(review_dir).filePath("_revisar/_oculto.pdf"))});
            QVERIFY2(order.isEmpty(), qPrintable(order));
            QVERIFY(log.texts("warning").filter("reintento").isEmpty());
            QVERIFY(log.texts("warning").filter("no detectado").isEmpty());
        }
        QCOMPARE(int(sim.downloads().size()), 4);
        QStringList names{QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName()};
        for (const auto& e : expected_rows(sim, filed)) {
            names << e.name;
            QCOMPARE(read_file(QDir(dir).filePath(e.name)), sim.document(e.row, e.kind));
        }
        names.sort();
        QCOMPARE(present, names);
    }

    // A page that shows no period: each document goes by its own key's month, a refused copy to
    // the review folder of that month, no warning about a period the page never showed, and no
    // folder for today's month.
    void page_without_a_period()
    {
        const QJsonObject json{{"skip_login", true},
                               {"ajax_delay_ms", 0},
                               {"documents", 2},
                               {"period_display", "none"},
                               {"emission_dates", QJsonObject{{"1", "28/02/2024"}}},
                               {"truncated_downloads", QJsonArray{1}}};
        test::PortalSim sim(json);
        const sim::Document d0 = sim::make_document(scenario_of(json), 0);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        VERIFY_SUMMARY_END(log, false, 2, 2, 0, 0);
        QCOMPARE(log.texts("info").filter("Periodo no visible").size(), 1);
        QVERIFY(log.has("info", "Periodo no visible en la página; cada documento se guarda en el mes de su clave de acceso."));
        QVERIFY(log.texts("info").filter("Mes de consulta detectado").isEmpty());
        QVERIFY(log.texts("warning").filter("fuera del periodo").isEmpty());
        const QString marzo = dir_recibidos();
        const QString febrero = test::dest_dir(RUC, "recibidos", 2024, 2);
        const QString kept = marzo + "/_revisar/" + d0.clave + ".xml";
        QCOMPARE(read_file(kept), sim.document(0, "xml").left(sim.document(0, "xml").size() / 2));
        QVERIFY(QFile::remove(kept)); // the rest of the month is compared whole below
        QString problems = test::check_filed(sim, marzo, expected_rows(sim, {{0, "xml"}, {0, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        problems = test::check_filed(sim, febrero, expected_rows(sim, {{1, "xml"}, {1, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const QDate today = QDate::currentDate();
        QVERIFY(!QFileInfo::exists(test::dest_dir(RUC, "recibidos", today.year(), today.month())));
        QCOMPARE(QDir(QDir::cleanPath(marzo + "/../..")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"2024"});
    }

    // The key's emission date names the month, whatever the page shows; the row's PDF goes with
    // its XML, and the look before a click finds both where filing put them.
    void document_dated_outside_the_page_period_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("received") << "recibidos";
        QTest::newRow("issued") << "emitidos";
    }
    void document_dated_outside_the_page_period()
    {
        QFETCH(QString, kind);
        const bool emitidos = kind == QLatin1String("emitidos");
        const QJsonObject json{{"skip_login", true},
                               {"ajax_delay_ms", 0},
                               {"kind", kind},
                               {"documents", 4},
                               {"emission_dates", QJsonObject{{"1", "28/02/2024"}, {"3", "01/01/2024"}}}};
        test::PortalSim sim(json);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(emitidos ? 4 : 8);
        VERIFY_SUMMARY_END(log, emitidos, emitidos ? 0 : 4, 4, 0, 0);
        QCOMPARE(log.texts("warning"),
                 QStringList{"2 documentos tienen fecha de emisión fuera del periodo mostrado en la página; se guardan "
                             "según su propia fecha."});

        const auto files = [&](std::initializer_list<int> rows) {
            std::vector<ExpectedFile> out;
            const std::vector<ExpectedFile> all = test::expected_all(sim, emitidos);
            for (int r : rows)
                for (const ExpectedFile& e : all)
                    if (e.row == r)
                        out.push_back(e);
            return out;
        };
        const std::map<int, std::vector<ExpectedFile>> by_month{{3, files({0, 2})}, {2, files({1})}, {1, files({3})}};
        for (const auto& [month, expected] : by_month) {
            const QString dir = test::dest_dir(RUC, kind, 2024, month);
            const QString problems = test::check_filed(sim, dir, expected);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
            // Issued months get no workbook; a received one lists its own documents.
            QCOMPARE(QFileInfo::exists(test::workbook_path(RUC, 2024, month)), !emitidos);
            // A received row's file base is its key; an issued PDF named by its type and series is told its key.
            for (const ExpectedFile& e : expected) {
                const QString clave = emitidos ? clave_of(sim, e.row) : QString();
                QCOMPARE(download::Destino(core::DEST_BASE())
                             .destino_de_archivo(RUC, "2024", "03", QFileInfo(e.name).completeBaseName(), e.kind,
                                                 emitidos ? "CompEmitidos" : "CompRecibidos", clave)
                             .ruta(),
                         dir + '/' + e.name);
            }
        }
        const auto st = log.stats();
        QVERIFY(st);
        // Several months: the dialog opens the taxpayer's folder.
        QCOMPARE(st->carpeta, core::DEST_BASE() + '/' + RUC);
        QCOMPARE(st->resumenes.size(), emitidos ? 0 : 3);
    }

    // A workbook that cannot be replaced leaves the documents complete: the run says so and the
    // dialog is told which workbook waits for the next run.
    void workbook_in_the_way()
    {
        const QJsonObject json{{"skip_login", true}, {"ajax_delay_ms", 0}, {"documents", 2}};
        test::PortalSim sim(json);
        const QString book = test::workbook_path(RUC, 2024, 3);
        QVERIFY(QDir().mkpath(book + QStringLiteral("/abierto")));
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        VERIFY_SUMMARY_END(log, false, 2, 2, 0, 0);
        // A folder is no open file: the cause is said, not guessed.
        const QString cause = QStringLiteral("la ruta es una carpeta, no un archivo");
        QVERIFY(log.has("warning", QStringLiteral("No se pudo reemplazar %1 (%2): se actualizará en la próxima descarga.")
                                       .arg(QDir::toNativeSeparators(book), cause)));
        const auto st = log.stats();
        QVERIFY(st);
        QVERIFY(st->resumenes.isEmpty());
        QCOMPARE(st->resumenes_no_actualizados, (QList<core::ResumenNoActualizado>{{book, cause}}));
        QCOMPARE(st->fin, core::RunEnd::Completed);
    }

    // A received XML that names another taxpayer is filed in that taxpayer's folder with its PDF;
    // a consumidor final and the taxpayer's own cédula leave the page's folder as it is.
    void document_of_another_buyer()
    {
        const QString other = QStringLiteral("0912345678001");
        const QJsonObject json{{"skip_login", true},
                               {"ajax_delay_ms", 0},
                               {"documents", 4},
                               {"buyer_ids", QJsonObject{{"1", other}, {"2", "9999999999999"}, {"3", RUC.left(10)}}}};
        test::PortalSim sim(json);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(8);
        VERIFY_SUMMARY_END(log, false, 4, 4, 0, 0);
        QCOMPARE(log.texts("warning"),
                 QStringList{"1 documento es de otro contribuyente (" + other + "); se guarda en su carpeta."});
        QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, {{0, "xml"}, {0, "pdf"}, {2, "xml"},
                                                                                       {2, "pdf"}, {3, "xml"}, {3, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const QString theirs = test::dest_dir(other, "recibidos", 2024, 3);
        problems = test::check_filed(sim, theirs, expected_rows(sim, {{1, "xml"}, {1, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // Each folder's workbook lists its own documents.
        const sim::Scenario s = scenario_of(json);
        problems = test::check_month_workbook(test::workbook_path(RUC, 2024, 3), s,
                                  {{clave_of(sim, 0), 0}, {clave_of(sim, 2), 2}, {clave_of(sim, 3), 3}}, {});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        problems = test::check_month_workbook(test::workbook_path(other, 2024, 3), s, {{clave_of(sim, 1), 1}}, {});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const auto st = log.stats();
        QVERIFY(st);
        QCOMPARE(QSet<QString>(st->resumenes.begin(), st->resumenes.end()),
                 (QSet<QString>{test::workbook_path(RUC, 2024, 3), test::workbook_path(other, 2024, 3)}));
        QCOMPARE(st->carpeta, core::DEST_BASE()); // two taxpayers
    }

    // Every type and shape through a whole run, in a home whose path holds accents and spaces: the
    // workbook, read back from its parts, says what the simulator served, and "falta" where a PDF
    // could not be had.
    void workbook_after_a_run_in_a_home_with_accents()
    {
        const QString home = suite.env->root() + QStringLiteral("/Casa de José Núñez");
        QVERIFY(QDir().mkpath(home));
        test::ScopedEnv in_home("HOME", home);
        QVERIFY(core::DEST_BASE().startsWith(home));
        const QJsonObject json{{"skip_login", true},  {"ajax_delay_ms", 0},        {"documents", 15},
                               {"page_size", 8},      {"document_types", "all"},   {"xml_shapes", "all"},
                               {"old_authorization", QJsonArray{2}}, {"rows_without_pdf", QJsonArray{4}}};
        test::PortalSim sim(json);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(30);
        VERIFY_SUMMARY_END(log, false, 15, 14, 0, 1);

        const QString dir = dir_recibidos();
        std::vector<std::pair<int, QString>> files;
        std::map<QString, int> rows;
        for (int r = 0; r < 15; ++r) {
            files.push_back({r, "xml"});
            if (r != 4)
                files.push_back({r, "pdf"});
            rows[clave_of(sim, r)] = r;
        }
        QString problems = test::check_filed(sim, dir, expected_rows(sim, files));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        const QString book = test::workbook_path(RUC, 2024, 3);
        problems = test::check_month_workbook(book, scenario_of(json), rows, {clave_of(sim, 4)});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(log.has("info", "Resumen: " + QDir::toNativeSeparators(book)));
        auto st = log.stats();
        QVERIFY(st);
        QCOMPARE(st->resumenes, QStringList{book});
        QCOMPARE(st->carpeta, dir);
    }
};

// Runs on a QCoreApplication, without a window system. The .moc is included after it because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDownloadDocuments)
#include "tst_download_documents.moc"

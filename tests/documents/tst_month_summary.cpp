// The month's workbook read back from its zip parts, cell by cell against the documents in a
// folder whose path holds accents and spaces.
#include "ExpectedCells.h"
#include "XlsxReader.h"

#include "documents/DocumentType.h"
#include "documents/MonthSummary.h"

#include "Documents.h"
#include "Scenario.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QtTest>

#include <map>

using namespace velarix::documents;
namespace sim = velarix::sim;
using velarix::test::cell_ref;
using velarix::test::read_xlsx;
using velarix::test::XlsxBook;
using velarix::test::XlsxSheet;

namespace {

// Tax rate codes in the order of the workbook's base columns, which start at "Base IVA 0 %". Entry
// i belongs to the column i places after that one: code 4 is entry 6 and lands on "Base IVA 15 %".
// Both orders must change together.
const QStringList BASE_CODES = {"0", "5", "8", "2", "10", "3", "4", "6", "7"};

// The file is flushed and closed when f goes out of scope, so the summary can read it as soon as
// this returns.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// What the workbook must say about one document. The pdf flag records whether a PDF was written
// beside the XML, and so whether its row holds a link or the word "falta".
struct Expected {
    sim::Document doc;
    bool pdf = true;
};

} // namespace

// Each test gets a fresh folder from init(), which writes the simulated documents to disk and
// keeps the same documents in m_expected under their access key. The tests run MonthSummary on
// that folder, read the result back with read_xlsx and compare it with m_expected, so expected
// values come from the simulator and not from the XML reader being tested.
class TestMonthSummary : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_env = std::make_unique<velarix::test::TestEnv>();
        m_folder = QDir(m_env->home()).filePath(QStringLiteral("Descargas Núñez/1790012345001/recibidos/2024/07"));
        QVERIFY(QDir().mkpath(m_folder));
        m_scenario = sim::Scenario{};
        m_scenario.documents = 21;
        m_scenario.year = 2024;
        m_scenario.month = 7;
        m_scenario.all_document_types = true;
        m_scenario.all_xml_shapes = true;
        // The scenario is a member that outlives each test, so it is reset and filled again here
        // along with m_expected.
        m_scenario.old_authorization = {2};
        m_expected.clear();
        for (int row = 0; row < m_scenario.documents; ++row) {
            const sim::Document d = sim::make_document(m_scenario, row);
            // Row 5 alone gets the other form of file name. The link check in
            // every_cell_matches_the_documents repeats this condition, so the two must agree.
            write_file(QDir(m_folder).filePath(d.xml_file_name(row == 5)), sim::document_xml(m_scenario, d));
            // Rows 3, 7, 11, 15 and 19 get no PDF, which leaves 16 PDFs for 21 documents.
            const bool pdf = row % 4 != 3;
            if (pdf)
                write_file(QDir(m_folder).filePath(d.pdf_file_name()), sim::document_pdf(m_scenario, d));
            m_expected[d.clave] = {d, pdf};
        }
        // Copies of a key, documents kept for inspection and files that are no document stay out.
        const sim::Document first = sim::make_document(m_scenario, 0);
        // Row 40 lies beyond the 21 listed documents, so its key is not in m_expected. If the
        // summary took in either file holding it, the key lookup or the document count would fail.
        const sim::Document stranger = sim::make_document(m_scenario, 40);
        // The name carries the first document's key but the content is the stranger's, so a copy
        // read by mistake shows up as an unknown key and not as a harmless repeat.
        write_file(QDir(m_folder).filePath(first.clave + QStringLiteral("_(1).xml")), sim::document_xml(m_scenario, stranger));
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("_revisar")));
        write_file(QDir(m_folder).filePath(QStringLiteral("_revisar/") + stranger.xml_file_name(false)), sim::document_xml(m_scenario, stranger));
        write_file(QDir(m_folder).filePath(QStringLiteral("roto.xml")), "<html><body>No se pudo generar el archivo</body></html>");
    }
    void cleanup() { m_env.reset(); }

    void every_cell_matches_the_documents()
    {
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QCOMPARE(r.documents, m_scenario.documents);
        QCOMPARE(r.path, QDir(m_folder).filePath(QStringLiteral("Resumen.xlsx")));
        // Only the file that could not be read as a document is reported. The copy and the
        // _revisar folder are passed over without a message.
        QCOMPARE(r.skipped, QStringList{QStringLiteral("roto.xml: es una página HTML, no un XML")});
        // Nothing but the workbook is added to the folder.
        QStringList names = QDir(m_folder).entryList(QDir::Files);
        QCOMPARE(names.count(QStringLiteral("Resumen.xlsx")), 1);
        // 21 documents make 42 files, less 5 absent PDFs, plus the copy and roto.xml, plus the
        // workbook: 40. The file inside _revisar is not counted, as the listing does not descend
        // into folders.
        QCOMPARE(names.size(), m_scenario.documents * 2 - 5 + 2 + 1);

        const XlsxBook book = read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        QCOMPARE(book.sheets.size(), 2);
        const XlsxSheet& sh = book.sheets[0];
        QCOMPARE(sh.name, QStringLiteral("Comprobantes"));

        QStringList headers;
        // Reading stops at the first absent cell, so a gap in the header row gives a short list
        // and fails the comparison.
        for (int c = 0; sh.cells.contains(cell_ref(c, 1)); ++c)
            headers << sh.text(cell_ref(c, 1));
        const QStringList expected_headers = {
            "Tipo", "Número", "Fecha de emisión", "RUC emisor", "Razón social emisor", "Identificación contraparte",
            "Razón social contraparte", "Base IVA 0 %", "Base IVA 5 %", "Base IVA 8 %", "Base IVA 12 %", "Base IVA 13 %",
            "Base IVA 14 %", "Base IVA 15 %", "No objeto de IVA", "Exento de IVA", "IVA", "ICE", "Total",
            "Retención renta", "Retención IVA", "Clave de acceso", "Fecha de autorización", "XML", "PDF"};
        QCOMPARE(headers, expected_headers);
        // Columns count from 0 and rows from 1 in cell_ref. A header that is not in the list gives
        // -1, so the names passed here must match it letter for letter.
        const auto col = [&](const char* h) { return int(expected_headers.indexOf(QString::fromUtf8(h))); };

        QCOMPARE(sh.last_row(), m_scenario.documents + 2); // header, documents, totals
        // Expected totals by column header in cents, built up row by row and compared with the
        // totals row and the second sheet at the end.
        std::map<QString, Cents> signed_sums;
        QSet<QString> seen;
        QDate previous;
        for (int row = 2; row <= m_scenario.documents + 1; ++row) {
            const QString key = sh.text(cell_ref(col("Clave de acceso"), row));
            QCOMPARE(sh.cells[cell_ref(col("Clave de acceso"), row)].type, QStringLiteral("s")); // text, not a number
            QVERIFY2(m_expected.count(key), qPrintable(key));
            QVERIFY(!seen.contains(key));
            seen.insert(key);
            const sim::Document& d = m_expected[key].doc;
            // An absent cell comes back as a default one with an empty value, so absent and blank
            // cells look the same to the checks below.
            const auto cell = [&](const char* h) { return sh.cells.value(cell_ref(col(h), row)); };
            // Cells hold decimal amounts and the simulator holds cents. Rounding matters because
            // 1.15 * 100 comes out just under 115 in floating point and a plain cast would give
            // 114. An empty cell reads as 0, so blanks are checked separately.
            const auto amount = [&](const char* h) { return Cents(std::llround(cell(h).value.toDouble() * 100)); };
            const auto format = [&](const char* h) { return book.number_formats.value(cell(h).style); };

            QCOMPARE(cell("Tipo").value, velarix::test::workbook_type(d.tipo));
            QCOMPARE(cell("Número").value, d.serie);
            const QDate emitted = QDate::fromString(d.fecha_emision, QStringLiteral("dd/MM/yyyy"));
            QCOMPARE(cell("Fecha de emisión").value.toDouble(), velarix::test::excel_serial(QDateTime(emitted, QTime(0, 0))));
            QCOMPARE(format("Fecha de emisión"), QStringLiteral("dd/mm/yyyy"));
            // Equal dates may follow each other; only a step back in time fails. The first row
            // passes because previous is still invalid.
            QVERIFY(!previous.isValid() || previous <= emitted); // listed by date
            previous = emitted;
            QCOMPARE(cell("RUC emisor").value, d.contraparte_ruc);
            QCOMPARE(cell("Razón social emisor").value, d.contraparte_nombre);
            QCOMPARE(cell("Identificación contraparte").value, d.otra_parte_id);
            QCOMPARE(cell("Razón social contraparte").value, d.otra_parte_nombre);

            std::map<QString, Cents> bases;
            Cents iva = 0, ice = 0, renta = 0, iva_ret = 0;
            for (const sim::TaxLine& t : d.impuestos) {
                // Code 2 is IVA, with a base column for each rate, and lines of the same rate add
                // up in one cell. Other taxes go to the ICE column by their amount alone, without
                // a base.
                if (t.codigo == 2) {
                    bases[QString::number(t.codigo_porcentaje)] += t.base;
                    iva += t.valor;
                } else {
                    ice += t.valor;
                }
            }
            for (const sim::Withholding& w : d.retenciones)
                (w.codigo == 1 ? renta : iva_ret) += w.valor;
            // A document without tax lines must leave IVA and Total blank instead of showing 0.
            const bool invoice_like = !d.impuestos.empty();
            // The sign applies to the totals only: a credit note's own row shows positive amounts.
            // An invoice of 100.00 and a credit note of 30.00 show as 100.00 and 30.00 and add up
            // to 70.00.
            const int sign = d.tipo == sim::DocType::NotaCredito ? -1 : 1;
            for (int i = 0; i < BASE_CODES.size(); ++i) {
                const XlsxCell_ c = {sh.cells.value(cell_ref(col("Base IVA 0 %") + i, row))};
                const auto it = bases.find(BASE_CODES[i]);
                if (it == bases.end()) {
                    QVERIFY2(c.cell.value.isEmpty(), qPrintable(headers[col("Base IVA 0 %") + i]));
                } else {
                    QCOMPARE(Cents(std::llround(c.cell.value.toDouble() * 100)), it->second);
                    QCOMPARE(book.number_formats.value(c.cell.style), QStringLiteral("#,##0.00"));
                }
                // Adding 0 still creates the entry, so a rate that no document uses has its total
                // checked as well.
                signed_sums[headers[col("Base IVA 0 %") + i]] += sign * (it == bases.end() ? 0 : it->second);
            }
            QCOMPARE(cell("IVA").value.isEmpty(), !invoice_like);
            QCOMPARE(amount("IVA"), iva);
            QCOMPARE(amount("ICE"), ice);
            QCOMPARE(cell("Total").value.isEmpty(), !invoice_like);
            QCOMPARE(amount("Total"), invoice_like ? d.total : 0);
            QCOMPARE(cell("Retención renta").value.isEmpty(), d.retenciones.empty());
            QCOMPARE(amount("Retención renta"), renta);
            QCOMPARE(amount("Retención IVA"), iva_ret);
            QCOMPARE(format("Total"), invoice_like ? QStringLiteral("#,##0.00") : QStringLiteral("General"));
            signed_sums["IVA"] += sign * iva;
            signed_sums["ICE"] += sign * ice;
            signed_sums["Total"] += sign * (invoice_like ? d.total : 0);
            signed_sums["Retención renta"] += renta;
            signed_sums["Retención IVA"] += iva_ret;

            if (d.shape == sim::XmlShape::Firmado) {
                QVERIFY(cell("Fecha de autorización").value.isEmpty());
            } else {
                const QDateTime auth = QDateTime::fromString(d.fecha_autorizacion, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
                // The tolerance is in days: 1e-6 is under a tenth of a second, while one second is
                // about 1.2e-5. Floating-point noise passes and a time wrong by one second fails.
                QVERIFY(qAbs(cell("Fecha de autorización").value.toDouble() - velarix::test::excel_serial(auth)) < 1e-6);
                QCOMPARE(format("Fecha de autorización"), QStringLiteral("dd/mm/yyyy hh:mm:ss"));
            }
            // The link target is the bare file name, with no folder in front of it.
            QCOMPARE(sh.links.value(cell_ref(col("XML"), row)), d.xml_file_name(d.row == 5));
            if (m_expected[key].pdf) {
                QCOMPARE(sh.links.value(cell_ref(col("PDF"), row)), d.pdf_file_name());
                QCOMPARE(cell("PDF").value, QStringLiteral("PDF"));
            } else {
                QVERIFY(!sh.links.contains(cell_ref(col("PDF"), row)));
                QCOMPARE(cell("PDF").value, QStringLiteral("falta"));
            }
        }
        // Known keys, no repeats and the full count together prove that each document is listed
        // exactly once.
        QCOMPARE(seen.size(), m_scenario.documents);

        // Totals: SUBTOTAL over the visible rows, the value stored, credit notes subtracted.
        const int totals = m_scenario.documents + 2;
        QCOMPARE(sh.text(cell_ref(0, totals)), QStringLiteral("Total"));
        for (const auto& [header, sum] : signed_sums) {
            const auto c = sh.cells.value(cell_ref(int(expected_headers.indexOf(header)), totals));
            const int ci = int(expected_headers.indexOf(header));
            // The range covers the document rows alone. For Total, the nineteenth column, 21
            // documents give S2:S22 with the totals in row 23.
            const QString range = cell_ref(ci, 2) + QLatin1Char(':') + cell_ref(ci, totals - 1);
            const QString types = cell_ref(0, 2) + QLatin1Char(':') + cell_ref(0, totals - 1);
            // SUBTOTAL 109 adds credit notes as positive, so they are taken off twice: 100 + 30 -
            // 2 * 30 = 70. The inner SUBTOTAL 103 over a one-row OFFSET gives 1 for a visible row
            // and 0 for a hidden one, so a credit note that is filtered out is not subtracted
            // either.
            QCOMPARE(c.formula, QStringLiteral("SUBTOTAL(109,%1)-2*SUMPRODUCT(SUBTOTAL(103,OFFSET(A2,ROW(%2)-ROW(A2),0)),"
                                               "--(%2=\"Nota de crédito\"),%1)")
                                    .arg(range, types));
            QCOMPARE(Cents(std::llround(c.value.toDouble() * 100)), sum);
        }
        // If everything cancelled out to zero, the total comparisons would prove little.
        QVERIFY(signed_sums["Total"] != 0);

        const QByteArray view = sh.xml.mid(sh.xml.indexOf("<sheetView"), 300);
        QVERIFY2(view.contains("<pane ySplit=\"1\" topLeftCell=\"A2\"") && view.contains("state=\"frozen\""), view.constData());
        // The filter ends one row above the totals, here A1:Y22, so filtering cannot hide the
        // totals row or treat it as a document.
        QVERIFY(sh.xml.contains(QStringLiteral("<autoFilter ref=\"A1:%1\"").arg(cell_ref(headers.size() - 1, totals - 1)).toUtf8()));
        QCOMPARE(sh.column_widths.size(), headers.size());
        QVERIFY(sh.column_widths[col("Clave de acceso")] >= 49);
        QVERIFY(sh.column_widths[col("Clave de acceso")] < 60);
        QVERIFY(sh.column_widths[col("XML")] < sh.column_widths[col("Razón social emisor")]);

        // Second sheet: documents and sums by type.
        const XlsxSheet& by_type = book.sheets[1];
        QCOMPARE(by_type.name, QStringLiteral("Totales por tipo"));
        std::map<QString, int> counts;
        std::map<QString, Cents> totals_by_type;
        // These sums carry no sign: a credit note counts as positive in the row of its own type.
        // Only the last row of the sheet is compared with the signed total.
        for (const auto& [key, e] : m_expected) {
            ++counts[velarix::test::workbook_type(e.doc.tipo)];
            if (!e.doc.impuestos.empty())
                totals_by_type[velarix::test::workbook_type(e.doc.tipo)] += e.doc.total;
        }
        // The second sheet has the type and the count first, then the amount columns in the first
        // sheet's order from its index 7 on. Total is at index 18 there, so 2 + 18 - 7 = 13 here.
        const int total_col = 2 + int(expected_headers.indexOf(QStringLiteral("Total"))) - 7;
        QCOMPARE(by_type.text(cell_ref(total_col, 1)), QStringLiteral("Total"));
        // Rows are matched by the type they name, so their order is free.
        for (int row = 2; row < 2 + int(counts.size()); ++row) {
            const QString type = by_type.text(cell_ref(0, row));
            QVERIFY2(counts.count(type), qPrintable(type));
            QCOMPARE(by_type.text(cell_ref(1, row)).toInt(), counts[type]);
            QCOMPARE(Cents(std::llround(by_type.text(cell_ref(total_col, row)).toDouble() * 100)), totals_by_type[type]);
        }
        const int last = 2 + int(counts.size());
        QCOMPARE(by_type.text(cell_ref(1, last)).toInt(), m_scenario.documents);
        QCOMPARE(Cents(std::llround(by_type.text(cell_ref(total_col, last)).toDouble() * 100)), signed_sums["Total"]);
    }

    // The workbook is the one file that is replaced: a later run lists what was added since.
    void written_again_replaces_it()
    {
        // Without a workbook an update is due, and right after a write it is not.
        QVERIFY(MonthSummary::needs_update(m_folder));
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Written));
        QVERIFY(!MonthSummary::needs_update(m_folder));
        // Row 30 is outside the 21 rows written by init(), so its key is new.
        const sim::Document added = sim::make_document(m_scenario, 30);
        const QString added_path = QDir(m_folder).filePath(added.xml_file_name(false));
        write_file(added_path, sim::document_xml(m_scenario, added));
        {
            // A document added later than the workbook, whatever the clock's resolution.
            QFile f(added_path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        QVERIFY(MonthSummary::needs_update(m_folder));
        const SummaryResult again = MonthSummary::write(m_folder);
        QCOMPARE(int(again.status), int(SummaryResult::Status::Written));
        QCOMPARE(again.documents, m_scenario.documents + 1);
        const XlsxBook book = read_xlsx(again.path);
        QVERIFY(book.ok);
        // 22 documents between the header and the totals end at row 24.
        QCOMPARE(book.sheets[0].last_row(), m_scenario.documents + 3);
        bool listed = false;
        for (const auto& c : book.sheets[0].cells)
            listed = listed || c.value == added.clave;
        QVERIFY(listed);
        // Hidden files are included so that a temporary file left behind by the replacement would
        // be counted too.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*Resumen*")}, QDir::Files | QDir::Hidden).size(), 1);
    }

    // What stands in the way of the rename stays as it is; the run only gets a warning.
    void rename_refused_leaves_the_old_one()
    {
        const QString in_the_way = QDir(m_folder).filePath(QStringLiteral("Resumen.xlsx"));
        // A folder with something in it cannot be replaced by renaming a file onto it, which makes
        // the rename fail without needing another program to hold the workbook.
        QVERIFY(QDir().mkpath(in_the_way + QStringLiteral("/abierto")));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::RenameFailed));
        // The update stays due, so a later run can try again.
        QVERIFY(MonthSummary::needs_update(m_folder));
        QVERIFY(r.warning.startsWith(QStringLiteral("No se pudo reemplazar ")));
        QVERIFY(r.warning.endsWith(QStringLiteral("se actualizará en la próxima descarga.")));
        QVERIFY(QFileInfo(in_the_way + QStringLiteral("/abierto")).isDir());
        // The blocking folder is not a file and does not count, so 0 means that the failed attempt
        // left no temporary workbook.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*Resumen*")}, QDir::Files | QDir::Hidden).size(), 0);
    }

    void a_folder_without_documents_gets_no_workbook()
    {
        const QString empty = QDir(m_env->home()).filePath(QStringLiteral("vacía"));
        QVERIFY(QDir().mkpath(empty));
        // An existing folder with nothing in it has its own status and does not produce a workbook
        // of headers alone.
        const SummaryResult r = MonthSummary::write(empty);
        QCOMPARE(int(r.status), int(SummaryResult::Status::NoDocuments));
        QVERIFY(!QFileInfo::exists(r.path));
    }

private:
    struct XlsxCell_ {
        velarix::test::XlsxCell cell;
    };
    std::unique_ptr<velarix::test::TestEnv> m_env;
    QString m_folder;
    sim::Scenario m_scenario;
    // Keyed by access key, because the workbook sorts by date and its rows do not follow the
    // simulator's row numbers.
    std::map<QString, Expected> m_expected;
};

QTEST_GUILESS_MAIN(TestMonthSummary)
#include "tst_month_summary.moc"

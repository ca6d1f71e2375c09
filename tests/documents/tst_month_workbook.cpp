// The month workbook of documents written by hand, read back cell by cell: what each figure
// means for the accountant, document by document.
#include "HandWritten.h"
#include "Recalc.h"
#include "XlsxReader.h"

#include "documents/MonthSummary.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QtTest>

#include <cmath>
#include <map>
#include <tuple>

using namespace velarix::documents;
namespace test = velarix::test;
using test::cell_ref;
using test::HandDocument;
using test::XlsxBook;
using test::XlsxSheet;

namespace {

// The pointer aims into the book's own list, so the book must outlive it. A null result is itself
// something the tests look for: a month without a kind of document has no sheet for it.
const XlsxSheet* sheet(const XlsxBook& book, const QString& name)
{
    for (const XlsxSheet& s : book.sheets)
        if (s.name == name)
            return &s;
    return nullptr;
}

// A sheet's column by its header in row 2.
int column(const XlsxSheet& s, const QString& header)
{
    // The headers are taken to run without a gap from column 0. The first absent cell in row 2
    // ends the search, so a header standing after a hole would not be found.
    for (int c = 0; s.cells.contains(cell_ref(c, 2)); ++c)
        if (s.text(cell_ref(c, 2)) == header)
            return c;
    // Column 0 is a real answer, so "not found" needs a negative number. Callers test for c < 0 or
    // c >= 0, never for plain truth.
    return -1;
}

// The text of a row's cell under a given header. A missing column gives a text such as "<no Nota>"
// instead of an empty one, so a check that a cell is empty fails when the whole column is gone,
// and a failed comparison names the header.
QString value(const XlsxSheet& s, const QString& header, int row)
{
    const int c = column(s, header);
    return c < 0 ? QStringLiteral("<no %1>").arg(header) : s.text(cell_ref(c, row));
}

// Amounts are compared as whole cents so that binary fractions do not matter: "52.9" becomes 5290.
// Text that is not a number, an empty cell included, counts as 0, so a test that must tell an
// empty cell from a zero has to look at the text itself.
qint64 cents(const QString& v)
{
    return std::llround(v.toDouble() * 100);
}

// A factura to the month's taxpayer whose parts add up: base at 15 %, its IVA, the total.
HandDocument factura(const QString& fecha, const QString& secuencial, const QString& base, const QString& iva,
                     const QString& total, const QString& more_taxes = {})
{
    // Nothing is computed here: the caller gives base, IVA and total, and has to make them add up.
    // A line passed in more_taxes goes after the 15 % line, inside the same totalConImpuestos, and
    // its value must already be in the total.
    HandDocument d;
    d.fecha = fecha;
    d.secuencial = secuencial;
    // All four texts go in with one arg() call, which replaces the markers in a single pass, so
    // the inserted tax XML is not searched for markers. The total is used twice, as importeTotal
    // and as the single payment.
    d.info = test::buyer()
        + QStringLiteral("<totalSinImpuestos>%1</totalSinImpuestos><totalDescuento>0.00</totalDescuento>"
                         "<totalConImpuestos>%2%3</totalConImpuestos><propina>0.00</propina><importeTotal>%4</importeTotal>"
                         "<pagos><pago><formaPago>20</formaPago><total>%4</total></pago></pagos>")
              .arg(base, test::tax(2, "4", base, iva), more_taxes, total);
    return d;
}

// A nota de crédito of 10/05/2024 on the factura `modificado` of 04/05/2024.
HandDocument nota_de_credito(const QString& modificado, const QString& sin_impuestos, const QString& modificacion,
                             const QString& impuestos)
{
    // The nota keeps the default secuencial, as no parameter sets it. The number of the modified
    // factura goes in as given, and callers pass it both with dashes and without, since the
    // workbook has to read either form.
    HandDocument d;
    d.root = QStringLiteral("notaCredito");
    d.cod_doc = QStringLiteral("04");
    d.fecha = QStringLiteral("10/05/2024");
    // The valorModificacion is the nota's total, taxes included: a nota of 10.00 with 1.50 of IVA
    // passes 11.50 here and 10.00 as sin_impuestos.
    d.info = test::buyer()
        + QStringLiteral("<codDocModificado>01</codDocModificado><numDocModificado>%1</numDocModificado>"
                         "<fechaEmisionDocSustento>04/05/2024</fechaEmisionDocSustento><totalSinImpuestos>%2</totalSinImpuestos>"
                         "<valorModificacion>%3</valorModificacion><totalConImpuestos>%4</totalConImpuestos>")
              .arg(modificado, sin_impuestos, modificacion, impuestos);
    return d;
}

// One withholding line of a retención 1.0.0, on the factura 001-001-000000321 of 08/04/2024.
QString withholding(int codigo, const QString& code, const QString& base, const QString& pct, const QString& valor)
{
    // The codigo decides the tax the line is summed under: in these tests 1 ends up as Renta, 2 as
    // IVA and 6 as ISD. The amount withheld is not worked out here, so the caller must give a
    // matching one: 40.00 at 1.75 % is 0.70. The first arg() fills %1 with the number, the second
    // fills %2 to %5 together.
    return QStringLiteral("<impuesto><codigo>%1</codigo><codigoRetencion>%2</codigoRetencion><baseImponible>%3</baseImponible>"
                          "<porcentajeRetener>%4</porcentajeRetener><valorRetenido>%5</valorRetenido>"
                          "<codDocSustento>01</codDocSustento><numDocSustento>001001000000321</numDocSustento>"
                          "<fechaEmisionDocSustento>08/04/2024</fechaEmisionDocSustento></impuesto>")
        .arg(codigo)
        .arg(code, base, pct, valor);
}

// A retención received by the month's taxpayer. The date of issue and the fiscal period are
// separate parameters because they may differ: one issued on 03/05/2024 can be for 04/2024, and
// the workbook treats that case specially.
HandDocument retencion(const QString& fecha, const QString& secuencial, const QString& periodo, const QString& lines)
{
    HandDocument d;
    d.root = QStringLiteral("comprobanteRetencion");
    d.cod_doc = QStringLiteral("07");
    d.version = QStringLiteral("1.0.0");
    d.fecha = fecha;
    d.secuencial = secuencial;
    // The issuer is the one who withholds. The party withheld from, further down, carries the same
    // RUC as the folder that init() makes.
    d.emisor_ruc = QStringLiteral("1790099988001");
    d.emisor_nombre = QStringLiteral("AGENTE RETENEDOR S.A.");
    d.info = QStringLiteral("<tipoIdentificacionSujetoRetenido>04</tipoIdentificacionSujetoRetenido>"
                            "<razonSocialSujetoRetenido>COMERCIAL NÚÑEZ S.A.</razonSocialSujetoRetenido>"
                            "<identificacionSujetoRetenido>1790012345001</identificacionSujetoRetenido>"
                            "<periodoFiscal>%1</periodoFiscal>")
                 .arg(periodo);
    // In this version the withholding lines stand in an element of their own after the information
    // block, not inside it, hence after_info.
    d.after_info = QStringLiteral("<impuestos>%1</impuestos>").arg(lines);
    return d;
}

// The row of a sheet whose column holds the text; 0 when none.
int row_of(const XlsxSheet& s, const QString& header, const QString& text)
{
    // Rows 1 and 2 hold no data, so the search starts at 3 and 0 can mean "none"; callers pass the
    // result straight to QVERIFY. A header that is not there gives -1, the loop never starts, and
    // the answer is 0 as well.
    const int c = column(s, header);
    for (int row = 3; c >= 0 && row <= s.last_row(); ++row)
        if (s.text(cell_ref(c, row)) == text)
            return row;
    return 0;
}

// A line of "Totales" by its label and, when given, its second cell.
int totals_row(const XlsxSheet& s, const QString& label, const QString& second = {})
{
    // The first match from the top wins, and the label must match in full, leading spaces
    // included. An empty second text means that the second cell is not looked at, so a lookup of
    // "IVA: total" with code "" goes by the label alone.
    for (int row = 2; row <= s.last_row(); ++row)
        if (s.text(cell_ref(0, row)) == label && (second.isEmpty() || s.text(cell_ref(1, row)) == second))
            return row;
    return 0;
}

} // namespace

// Each test writes hand-made documents into one month folder, has MonthSummary::write build the
// workbook from that folder, and reads the file back through read_xlsx. Cells are found by header
// or label, so a moved column breaks few checks; "Totales" is the exception, where columns 1 to 5
// are read by position as code, base, value, note and origin.
class TestMonthWorkbook : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and before each row of a data-driven one, so no
    // document or workbook from an earlier case can enter the sums of the next.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        // The path says whose documents these are and for which month: taxpayer, received, 2024,
        // 05. MonthSummary::write is handed nothing but this folder, and the tests expect it to
        // treat May 2024 as the folder's month.
        m_folder = QDir(m_env->home()).filePath(QStringLiteral("Velarix/1790012345001/recibidos/2024/05"));
        QVERIFY(QDir().mkpath(m_folder));
    }
    // The environment is released before the next init(), because the assignment there builds the
    // new one before it drops an old one, and the two would otherwise exist at the same time.
    void cleanup() { m_env.reset(); }

    // The total against totalSinImpuestos, every tax line's value and propina, in the
    // document's own decimals: a base is never added, and nothing is rounded first.
    void the_difference_is_the_documents_own_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("info");
        // The sign matters as well: positive when the stated total is above the sum of its parts,
        // and turned round for a nota de crédito, whose row is negative.
        QTest::addColumn<qint64>("diferencia"); // cents as the row shows them; 0 for an empty cell
        const QString b = test::buyer();
        // This hides the file's helper of the same name. It takes the tax lines and the propina as
        // they come, so a total can be made not to add up.
        const auto factura = [&](const QString& sin, const QString& taxes, const QString& propina, const QString& total) {
            return b + QStringLiteral("<totalSinImpuestos>%1</totalSinImpuestos><totalDescuento>0.00</totalDescuento>"
                                      "<totalConImpuestos>%2</totalConImpuestos><propina>%3</propina>"
                                      "<importeTotal>%4</importeTotal><moneda>DOLAR</moneda>")
                .arg(sin, taxes, propina, total);
        };
        // ICE of 6.00 on 40.00 raises the IVA base to 46.00, and 15 % of that is 6.90. The total
        // is 40.00 + 6.00 + 6.90 = 52.90. Adding up the tax bases would count the 40.00 twice.
        const QString ice_in_base = test::tax(3, "3011", "40.00", "6.00") + test::tax(2, "4", "46.00", "6.90");
        QTest::newRow("ICE inside the IVA base") << "factura" << factura("40.00", ice_in_base, "0.00", "52.90") << qint64(0);
        // The exact sum is 9.725 + 1.305 + 0.000 + 0.045 = 11.075, the stated total. With each
        // part rounded half up first it would be 9.73 + 1.31 + 0.05 = 11.09 against 11.08, and a
        // cent would appear that the document does not have.
        const QString thousandths = test::tax(2, "4", "8.700", "1.305") + test::tax(2, "0", "1.025", "0.000")
            + test::tax(5, "5001", "3", "0.045");
        QTest::newRow("three decimals") << "factura" << factura("9.725", thousandths, "0.000", "11.075") << qint64(0);
        // The parts give 52.90, so a stated 53.00 is 0.10 too much: 10 cents.
        QTest::newRow("does not add up") << "factura" << factura("40.00", ice_in_base, "0.00", "53.00") << qint64(10);
        QTest::newRow("propina counted") << "factura" << factura("40.00", ice_in_base, "4.00", "56.90") << qint64(0);
        // The difference of 0.004 rounds to no cents, and the cell must then be empty. The next
        // case, 0.006 over, rounds to one cent and must be shown.
        QTest::newRow("under half a cent") << "factura" << factura("40.00", ice_in_base, "0.00", "52.904") << qint64(0);
        QTest::newRow("over half a cent") << "factura" << factura("40.00", ice_in_base, "0.00", "52.906") << qint64(1);
        // The parts are 8.00 + 1.20 = 9.20 and the nota says 10.00, so it is 0.80 off. Compras
        // shows notas de crédito as negative, and the difference follows the sign of its row: -80.
        QTest::newRow("nota de crédito, negative in its row")
            << "notaCredito"
            << b + QStringLiteral("<codDocModificado>01</codDocModificado><numDocModificado>001-001-000000100</numDocModificado>"
                                  "<fechaEmisionDocSustento>30/04/2024</fechaEmisionDocSustento>"
                                  "<totalSinImpuestos>8.00</totalSinImpuestos><valorModificacion>10.00</valorModificacion>"
                                  "<totalConImpuestos>%1</totalConImpuestos>")
                      .arg(test::tax(2, "4", "8.00", "1.20"))
            << qint64(-80);
        // This kind keeps its taxes in impuestos/impuesto and its total in valorTotal, so the case
        // proves that these are read too: 20.00 + 3.00 = 23.00.
        QTest::newRow("nota de débito")
            << "notaDebito"
            << b + QStringLiteral("<codDocModificado>01</codDocModificado><numDocModificado>001-001-000000100</numDocModificado>"
                                  "<totalSinImpuestos>20.00</totalSinImpuestos><impuestos>%1</impuestos>"
                                  "<valorTotal>23.00</valorTotal>")
                      .arg(test::tax(2, "4", "20.00", "3.00", "impuesto"))
            << qint64(0);
    }
    void the_difference_is_the_documents_own()
    {
        QFETCH(QString, root);
        QFETCH(QString, info);
        QFETCH(qint64, diferencia);
        HandDocument d;
        d.root = root;
        // The document code has to agree with the root element, here 01, 04 or 05, so that the
        // three kinds are written as what they claim to be.
        d.cod_doc = root == QLatin1String("factura") ? "01" : root == QLatin1String("notaCredito") ? "04" : "05";
        d.info = info;
        QVERIFY(d.write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet* compras = sheet(book, QStringLiteral("Compras"));
        QVERIFY(compras);
        // Row 3 is the first one under the headers. Checking the key first makes sure that the
        // difference read next belongs to this document and not to a totals row.
        QCOMPARE(value(*compras, QStringLiteral("Clave de acceso"), 3), d.key());
        const QString shown = value(*compras, QStringLiteral("Diferencia"), 3);
        // cents() would read both an empty cell and "0.00" as 0, so the zero case looks at the
        // text: a document that adds up must show nothing.
        if (diferencia == 0)
            QVERIFY2(shown.isEmpty(), qPrintable(shown));
        else
            QCOMPARE(cents(shown), diferencia);
    }

    // A folder renamed by hand from April to May: April's documents are listed for review and
    // summed nowhere; a May retención for April is summed in May and says its period.
    void a_document_counts_in_its_own_month()
    {
        const HandDocument april = factura("15/04/2024", "000000100", "100.00", "15.00", "115.00");
        const HandDocument may = factura("02/05/2024", "000000101", "40.00", "6.00", "46.00");
        HandDocument guia;
        guia.root = QStringLiteral("guiaRemision");
        guia.cod_doc = QStringLiteral("06");
        guia.fecha = QStringLiteral("20/04/2024");
        // Issued in May for the period of April, so it belongs to this folder by its date and
        // still has to be kept apart in the totals. The other retención is for May itself and uses
        // the same code 312.
        const HandDocument late = retencion("03/05/2024", "000000007", "04/2024",
                                            withholding(1, "312", "100.00", "1.75", "1.75"));
        const HandDocument own = retencion("06/05/2024", "000000008", "05/2024",
                                           withholding(1, "312", "40.00", "1.75", "0.70") + withholding(2, "725", "6.00", "30", "1.80"));
        for (const HandDocument* d : std::initializer_list<const HandDocument*>{&april, &may, &guia, &late, &own})
            QVERIFY(d->write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        // The only guía is dated in April, so no sheet may be made for its kind: a document set
        // aside for review must not bring an empty sheet with it.
        QVERIFY(!sheet(book, QStringLiteral("Guías de remisión")));

        const XlsxSheet& compras = *sheet(book, QStringLiteral("Compras"));
        QCOMPARE(compras.last_row(), 4); // May's factura and the totals row
        QCOMPARE(value(compras, QStringLiteral("Clave de acceso"), 3), may.key());
        const XlsxSheet& review = *sheet(book, QStringLiteral("En revisión"));
        for (const HandDocument* d : std::initializer_list<const HandDocument*>{&april, &guia}) {
            const int row = row_of(review, QStringLiteral("Archivo"), d->key() + QStringLiteral(".xml"));
            QVERIFY2(row, qPrintable(d->key()));
            // The sentence gives both months in words, the document's and the folder's. A guía
            // gets the same reason as a factura.
            QCOMPARE(value(review, QStringLiteral("Motivo"), row), QStringLiteral("Emitido en abril de 2024; esta carpeta es de mayo de 2024."));
        }
        // Rows 3 and 4 are the two April documents. A further row would mean that a May document
        // was set aside too.
        QCOMPARE(review.last_row(), 4);

        const XlsxSheet& tot = *sheet(book, QStringLiteral("Totales"));
        // This is the 46.00 of May's factura alone. With April's 115.00 let in, it would be
        // 161.00.
        QCOMPARE(cents(tot.text(cell_ref(1, totals_row(tot, QStringLiteral("Total"))))), 4600);
        const XlsxSheet& ret = *sheet(book, QStringLiteral("Retenciones"));
        const int late_row = row_of(ret, QStringLiteral("Clave de acceso"), late.key());
        const int own_row = row_of(ret, QStringLiteral("Clave de acceso"), own.key());
        QVERIFY(late_row && own_row);
        // The note appears when the fiscal period is not the folder's month; for the May one the
        // cell stays empty, which the next check requires.
        QCOMPARE(value(ret, QStringLiteral("Nota"), late_row), QStringLiteral("periodo fiscal 04/2024"));
        QVERIFY(value(ret, QStringLiteral("Nota"), own_row).isEmpty());
        // Renta 312: one line for this period, one for April's, each with its own sum.
        int this_period = 0, april_period = 0;
        // Both lines have the same label and code, so totals_row() would stop at the first. The
        // note in column 4 tells them apart: empty for the folder's own period, filled for another
        // one.
        for (int row = 2; row <= tot.last_row(); ++row)
            if (tot.text(cell_ref(0, row)) == QLatin1String("Renta") && tot.text(cell_ref(1, row)) == QLatin1String("312"))
                (tot.text(cell_ref(4, row)).isEmpty() ? this_period : april_period) = row;
        QVERIFY(this_period && april_period);
        QCOMPARE(tot.text(cell_ref(4, april_period)), QStringLiteral("periodo fiscal 04/2024"));
        // April's line holds 1.75 and May's 0.70. Had the two been merged, one line would show
        // 2.45.
        QCOMPARE(cents(tot.text(cell_ref(3, april_period))), 175);
        QCOMPARE(cents(tot.text(cell_ref(3, this_period))), 70);
    }

    // Retenciones: the percentage is a number, the supporting document's number printed as
    // Compras prints numbers.
    void withholding_cells_have_their_kind()
    {
        const HandDocument d = retencion("06/05/2024", "000000008", "05/2024",
                                         withholding(1, "312", "40.00", "1.75", "0.70") + withholding(2, "725", "6.00", "30", "1.80"));
        QVERIFY(d.write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet& ret = *sheet(book, QStringLiteral("Retenciones"));
        const int c = column(ret, QStringLiteral("Porcentaje"));
        QVERIFY(c >= 0);
        // The two withholding lines take rows 3 and 4 in the order the document lists them. Both
        // expected values are exact in binary, so they can be compared without rounding.
        for (const auto& [row, pct] : {std::pair{3, 1.75}, std::pair{4, 30.0}}) {
            const test::XlsxCell cell = ret.cells.value(cell_ref(c, row));
            QCOMPARE(cell.type, QString()); // a number, not a shared string
            QCOMPARE(cell.value.toDouble(), pct);
            // The XML writes the number as 001001000000321, without dashes, and its kind as code
            // 01. The cell must give the kind by name, the number in 3-3-9 groups, and the date.
            QCOMPARE(value(ret, QStringLiteral("Documento sustento"), row), QStringLiteral("Factura 001-001-000000321 del 08/04/2024"));
        }
    }

    // The figures of the monthly IVA return and of the income-tax side, each line from its sheet,
    // notas de crédito subtracted, and what LibreOffice recalculates is what is stored.
    void totals_for_the_returns()
    {
        // The parts are 20.00 at 0 %, 10.00 at 5 % and 0.50 of IVA, 30.50 together.
        HandDocument mixed = factura("03/05/2024", "000000201", "20.00", "0.00", "30.50", test::tax(2, "5", "10.00", "0.50"));
        // factura() puts its base at 15 %: this one's is at 0 %, beside a 5 % line.
        mixed.info.replace(test::tax(2, "4", "20.00", "0.00"), test::tax(2, "0", "20.00", "0.00"));
        // The total of 125.00 is 100.00 + 15.00, plus 7.00 under code 7 and 3.00 under code 6.
        // Those two go to separate lines of the return, exentas and no objeto.
        const HandDocument plain = factura("04/05/2024", "000000202", "100.00", "15.00", "125.00",
                                           test::tax(2, "7", "7.00", "0.00") + test::tax(2, "6", "3.00", "0.00"));
        const HandDocument nota = nota_de_credito("001-001-000000202", "10.00", "11.50", test::tax(2, "4", "10.00", "1.50"));
        // By tax this withholds 0.70 + 10.00 = 10.70 of Renta, 1.80 + 15.00 = 16.80 of IVA and
        // 10.00 of ISD, the sums checked further down. Two codes each for Renta and IVA make the
        // totals differ from the lines per code.
        const HandDocument held = retencion("06/05/2024", "000000008", "05/2024",
                                            withholding(1, "312", "40.00", "1.75", "0.70") + withholding(1, "303", "100.00", "10", "10.00")
                                                + withholding(2, "725", "6.00", "30", "1.80") + withholding(2, "729", "15.00", "100", "15.00")
                                                + withholding(6, "4580", "200.00", "5", "10.00"));
        for (const HandDocument* d : std::initializer_list<const HandDocument*>{&mixed, &plain, &nota, &held})
            QVERIFY(d->write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet& tot = *sheet(book, QStringLiteral("Totales"));

        const int block = totals_row(tot, QStringLiteral("Para la declaración de IVA"));
        QVERIFY(block);
        // A line of the IVA block, with its amounts in cents. The code is empty for the line that
        // sums several rates.
        struct Expected {
            const char* label;
            const char* code;
            qint64 base, iva; // -1: no IVA cell
        };
        // The nota's 10.00 and 1.50 come off the 15 % line: 100.00 - 10.00 = 90.00 and 15.00 -
        // 1.50 = 13.50. With the 5 % line the taxed purchases are 90.00 + 10.00 = 100.00, and
        // their IVA 13.50 + 0.50 = 14.00.
        for (const Expected& e : {Expected{"Compras tarifa 0 %", "0", 2000, -1},
                                  Expected{"Compras tarifa diferente de 0 %", "", 10000, 1400},
                                  Expected{"  tarifa 5 %", "5", 1000, 50},
                                  Expected{"  tarifa 15 %", "4", 9000, 1350},
                                  Expected{"Compras no objeto de IVA", "6", 300, -1},
                                  Expected{"Compras exentas de IVA", "7", 700, -1}}) {
            const int row = totals_row(tot, QString::fromUtf8(e.label));
            // A row of 0, for a label not found, fails here too, because the block's heading is at
            // least in row 2.
            QVERIFY2(row > block, e.label);
            QCOMPARE(tot.text(cell_ref(1, row)), QString::fromUtf8(e.code));
            QCOMPARE(cents(tot.text(cell_ref(2, row))), e.base);
            // Where no IVA can apply, the cell must be absent altogether. A stored zero would pass
            // a comparison in cents, so the test asks whether the cell exists.
            if (e.iva >= 0)
                QCOMPARE(cents(tot.text(cell_ref(3, row))), e.iva);
            else
                QVERIFY(!tot.cells.contains(cell_ref(3, row)));
            QVERIFY2(tot.text(cell_ref(5, row)).startsWith(QStringLiteral("Facturas y notas de débito de Compras, menos notas de crédito")),
                     e.label);
        }
        const int taxed = totals_row(tot, QStringLiteral("Compras tarifa diferente de 0 %"));
        QVERIFY(tot.text(cell_ref(4, taxed)).contains(QStringLiteral("con y sin derecho a crédito tributario")));
        // The origin names the rates that make up the sum, 5 % and 15 %, and leaves out the 0 %
        // one, which has its own line.
        QVERIFY(tot.text(cell_ref(5, taxed)).endsWith(QStringLiteral("tarifas 5 %, 15 %")));

        // Withholdings: IVA within the IVA block, Renta and ISD in their own, total and per code.
        const int income = totals_row(tot, QStringLiteral("Retenciones recibidas de Renta e ISD"));
        QVERIFY(income > block);
        // The last member is the heading the line must stand under. Amounts are in cents, and an
        // empty code picks the tax's total line.
        for (const auto& [label, code, valor, after] :
             {std::tuple{"IVA: total", "", 1680, block}, std::tuple{"IVA", "725", 180, block}, std::tuple{"IVA", "729", 1500, block},
              std::tuple{"Renta: total", "", 1070, income}, std::tuple{"Renta", "303", 1000, income},
              std::tuple{"Renta", "312", 70, income}, std::tuple{"ISD: total", "", 1000, income},
              std::tuple{"ISD", "4580", 1000, income}}) {
            const int row = totals_row(tot, QString::fromUtf8(label), QString::fromUtf8(code));
            // A line under the IVA heading must also come before the second heading. A line of
            // Renta or ISD, in the last block, has no lower limit to check.
            QVERIFY2(row > after && (after == income || row < income), label);
            QCOMPARE(cents(tot.text(cell_ref(3, row))), qint64(valor));
            // The part before the colon is the tax, so "IVA: total" must have an origin that
            // mentions "IVA". A label without a colon is used whole.
            QVERIFY2(tot.text(cell_ref(5, row)).contains(QString::fromUtf8(label).section(QLatin1Char(':'), 0, 0)), label);
        }
        // Each block on a page of its own.
        for (const int heading : {block, income})
            QVERIFY2(tot.xml.contains(QStringLiteral("<brk id=\"%1\"").arg(heading - 1).toUtf8()), tot.xml.constData());

#ifndef Q_OS_WIN
        // The recalculated copy goes to a folder outside the month's, so it cannot be taken for a
        // file of the month.
        const test::Recalculated again = test::recalculate(r.path, m_env->root() + QStringLiteral("/recalc"));
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QVERIFY2(again.differences.isEmpty(), qPrintable(again.differences.join('\n')));
        // A workbook without formulas would show no differences either. The lower limit makes sure
        // that the comparison had something to compare.
        QVERIFY(again.formulas > 20);
#endif
    }

    // One row per purchase document with the annex's codes; a liquidación has none, a nota's
    // amounts are positive, and a code we do not know is shown as written and said once.
    void the_annex_sheet()
    {
        // The ICE of 3.00 is part of the total, 100.00 + 15.00 + 3.00 = 118.00, and must come out
        // in a column of its own.
        HandDocument first = factura("03/05/2024", "000000201", "100.00", "15.00", "118.00", test::tax(3, "3011", "100.00", "3.00"));
        first.info.replace(QStringLiteral("<formaPago>20</formaPago>"), QStringLiteral("<formaPago>99</formaPago>"));
        // A second payment, with a code that is known, shows that one cell holds the codes in the
        // order of the XML: "99, 19".
        first.info.replace(QStringLiteral("</pagos>"), QStringLiteral("<pago><formaPago>19</formaPago><total>0.00</total></pago></pagos>"));
        HandDocument second = factura("04/05/2024", "000000202", "10.00", "1.50", "11.50");
        // The same unknown code in a second document is what proves that the notice is given once,
        // not once per document.
        second.info.replace(QStringLiteral("<formaPago>20</formaPago>"), QStringLiteral("<formaPago>99</formaPago>"));
        HandDocument nota = nota_de_credito("001001000000202", "10.00", "10.00", test::tax(2, "0", "10.00", "0.00"));
        // The nota's own series, 002-010, differs from that of the factura it modifies, 001-001,
        // so a mix-up between the two groups of columns would be seen.
        nota.estab = QStringLiteral("002");
        nota.pto = QStringLiteral("010");
        // It has the body of a factura under another root and code, so its kind alone can keep it
        // off the sheet.
        HandDocument liquidacion = factura("05/05/2024", "000000001", "50.00", "7.50", "57.50");
        liquidacion.root = QStringLiteral("liquidacionCompra");
        liquidacion.cod_doc = QStringLiteral("03");
        for (const HandDocument* d : std::initializer_list<const HandDocument*>{&first, &second, &nota, &liquidacion})
            QVERIFY(d->write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        // The whole list is compared: one notice for 99 although two documents use it, and none
        // for 19 or 20.
        QCOMPARE(r.codes, QStringList{QStringLiteral("ATS compras: la forma de pago 99 no está en la tabla que conocemos; se "
                                                     "muestra como la escribe el XML.")});
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet* ats = sheet(book, QStringLiteral("ATS compras"));
        QVERIFY(ats);
        // The rows are 3 to 5, since this sheet has no totals row below its data.
        QCOMPARE(ats->last_row(), 5); // three purchases
        const auto row_for = [&](const HandDocument& d) { return row_of(*ats, QStringLiteral("autorizacion"), d.key()); };
        QVERIFY(!row_for(liquidacion));
        const int f = row_for(first), n = row_for(nota);
        QVERIFY(f && n && row_for(second));
        const std::map<QString, QString> first_cells = {
            {"tpIdProv", "01"}, {"idProv", "1790011122001"}, {"tipoComprobante", "01"}, {"establecimiento", "001"},
            {"puntoEmision", "001"}, {"secuencial", "000000201"}, {"formaPago", "99, 19"}};
        for (const auto& [h, v] : first_cells)
            QCOMPARE(value(*ats, h, f), v);
        // A spreadsheet stores a date as days counted from 30/12/1899, so 03/05/2024 must be the
        // number 45415 and not a text.
        QCOMPARE(value(*ats, QStringLiteral("fechaEmision"), f).toDouble(), double(QDate(1899, 12, 30).daysTo(QDate(2024, 5, 3))));
        // The 100.00 on which ICE was charged must not be added to any base: baseImpGrav stays at
        // the 100.00 of the 15 % line.
        for (const auto& [h, c] : {std::pair{"baseImpGrav", 10000}, std::pair{"baseImponible", 0}, std::pair{"montoIce", 300},
                                   std::pair{"montoIva", 1500}})
            QCOMPARE(cents(value(*ats, QString::fromLatin1(h), f)), qint64(c));
        // The modified number arrives as 001001000000202 and is split into 001, 001 and 000000202.
        // The nota holds no authorization of that factura, so autModificado stays empty.
        const std::map<QString, QString> nota_cells = {
            {"tipoComprobante", "04"}, {"establecimiento", "002"}, {"puntoEmision", "010"}, {"docModificado", "01"},
            {"estabModificado", "001"}, {"ptoEmiModificado", "001"}, {"secModificado", "000000202"}, {"autModificado", ""}};
        for (const auto& [h, v] : nota_cells)
            QCOMPARE(value(*ats, h, n), v);
        QCOMPARE(cents(value(*ats, QStringLiteral("baseImponible"), n)), qint64(1000)); // positive
        // What the XML cannot give stays empty for the accountant, and its header says so.
        for (const char* h : {"codSustento", "parteRel", "fechaRegistro", "pagoLocExt", "valRetBien10", "valRetServ100"}) {
            // The column must exist before its cell is checked for being empty, so that a failure
            // tells a missing column from a filled cell.
            QVERIFY2(column(*ats, QString::fromLatin1(h)) >= 0, h);
            QVERIFY2(value(*ats, QString::fromLatin1(h), f).isEmpty(), h);
        }
        // The explanations are cell comments on the headers in row 2, so they are looked up by the
        // header's cell and not by a data row.
        QVERIFY(ats->comments.value(cell_ref(column(*ats, QStringLiteral("codSustento")), 2)).contains(QStringLiteral("contador")));
        QVERIFY(ats->comments.value(cell_ref(column(*ats, QStringLiteral("tipoComprobante")), 2)).contains(QStringLiteral("positivos")));
    }

private:
    // Owns the temporary home of the running test. The folder below lies inside it and is of no
    // use once this is reset.
    std::unique_ptr<test::TestEnv> m_env;
    QString m_folder;
};

// The tests need no windows, so the runner starts without a GUI application and works where there
// is no display.
QTEST_GUILESS_MAIN(TestMonthWorkbook)
#include "tst_month_workbook.moc"

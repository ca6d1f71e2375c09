// The month workbook of documents written by hand, read back cell by cell: what each figure
// means for the accountant, document by document.
#include "HandWritten.h"
#include "XlsxReader.h"

#include "documents/MonthSummary.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QtTest>

#include <cmath>

using namespace velarix::documents;
namespace test = velarix::test;
using test::cell_ref;
using test::HandDocument;
using test::XlsxBook;
using test::XlsxSheet;

namespace {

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
    for (int c = 0; s.cells.contains(cell_ref(c, 2)); ++c)
        if (s.text(cell_ref(c, 2)) == header)
            return c;
    return -1;
}

QString value(const XlsxSheet& s, const QString& header, int row)
{
    const int c = column(s, header);
    return c < 0 ? QStringLiteral("<no %1>").arg(header) : s.text(cell_ref(c, row));
}

qint64 cents(const QString& v)
{
    return std::llround(v.toDouble() * 100);
}

// A factura to the month's taxpayer whose parts add up: base at 15 %, its IVA, the total.
HandDocument factura(const QString& fecha, const QString& secuencial, const QString& base, const QString& iva,
                     const QString& total, const QString& more_taxes = {})
{
    HandDocument d;
    d.fecha = fecha;
    d.secuencial = secuencial;
    d.info = test::buyer()
        + QStringLiteral("<totalSinImpuestos>%1</totalSinImpuestos><totalDescuento>0.00</totalDescuento>"
                         "<totalConImpuestos>%2%3</totalConImpuestos><propina>0.00</propina><importeTotal>%4</importeTotal>"
                         "<pagos><pago><formaPago>20</formaPago><total>%4</total></pago></pagos>")
              .arg(base, test::tax(2, "4", base, iva), more_taxes, total);
    return d;
}

// One withholding line of a retención 1.0.0, on the factura 001-001-000000321 of 08/04/2024.
QString withholding(int codigo, const QString& code, const QString& base, const QString& pct, const QString& valor)
{
    return QStringLiteral("<impuesto><codigo>%1</codigo><codigoRetencion>%2</codigoRetencion><baseImponible>%3</baseImponible>"
                          "<porcentajeRetener>%4</porcentajeRetener><valorRetenido>%5</valorRetenido>"
                          "<codDocSustento>01</codDocSustento><numDocSustento>001001000000321</numDocSustento>"
                          "<fechaEmisionDocSustento>08/04/2024</fechaEmisionDocSustento></impuesto>")
        .arg(codigo)
        .arg(code, base, pct, valor);
}

HandDocument retencion(const QString& fecha, const QString& secuencial, const QString& periodo, const QString& lines)
{
    HandDocument d;
    d.root = QStringLiteral("comprobanteRetencion");
    d.cod_doc = QStringLiteral("07");
    d.version = QStringLiteral("1.0.0");
    d.fecha = fecha;
    d.secuencial = secuencial;
    d.emisor_ruc = QStringLiteral("1790099988001");
    d.emisor_nombre = QStringLiteral("AGENTE RETENEDOR S.A.");
    d.info = QStringLiteral("<tipoIdentificacionSujetoRetenido>04</tipoIdentificacionSujetoRetenido>"
                            "<razonSocialSujetoRetenido>COMERCIAL NÚÑEZ S.A.</razonSocialSujetoRetenido>"
                            "<identificacionSujetoRetenido>1790012345001</identificacionSujetoRetenido>"
                            "<periodoFiscal>%1</periodoFiscal>")
                 .arg(periodo);
    d.after_info = QStringLiteral("<impuestos>%1</impuestos>").arg(lines);
    return d;
}

// The row of a sheet whose column holds the text; 0 when none.
int row_of(const XlsxSheet& s, const QString& header, const QString& text)
{
    const int c = column(s, header);
    for (int row = 3; c >= 0 && row <= s.last_row(); ++row)
        if (s.text(cell_ref(c, row)) == text)
            return row;
    return 0;
}

// A line of "Totales" by its label and, when given, its second cell.
int totals_row(const XlsxSheet& s, const QString& label, const QString& second = {})
{
    for (int row = 2; row <= s.last_row(); ++row)
        if (s.text(cell_ref(0, row)) == label && (second.isEmpty() || s.text(cell_ref(1, row)) == second))
            return row;
    return 0;
}

} // namespace

class TestMonthWorkbook : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_folder = QDir(m_env->home()).filePath(QStringLiteral("Velarix/1790012345001/recibidos/2024/05"));
        QVERIFY(QDir().mkpath(m_folder));
    }
    void cleanup() { m_env.reset(); }

    // The total against totalSinImpuestos, every tax line's value and propina, in the
    // document's own decimals: a base is never added, and nothing is rounded first.
    void the_difference_is_the_documents_own_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("info");
        QTest::addColumn<qint64>("diferencia"); // cents as the row shows them; 0 for an empty cell
        const QString b = test::buyer();
        const auto factura = [&](const QString& sin, const QString& taxes, const QString& propina, const QString& total) {
            return b + QStringLiteral("<totalSinImpuestos>%1</totalSinImpuestos><totalDescuento>0.00</totalDescuento>"
                                      "<totalConImpuestos>%2</totalConImpuestos><propina>%3</propina>"
                                      "<importeTotal>%4</importeTotal><moneda>DOLAR</moneda>")
                .arg(sin, taxes, propina, total);
        };
        const QString ice_in_base = test::tax(3, "3011", "40.00", "6.00") + test::tax(2, "4", "46.00", "6.90");
        QTest::newRow("ICE inside the IVA base") << "factura" << factura("40.00", ice_in_base, "0.00", "52.90") << qint64(0);
        const QString thousandths = test::tax(2, "4", "8.700", "1.305") + test::tax(2, "0", "1.025", "0.000")
            + test::tax(5, "5001", "3", "0.045");
        QTest::newRow("three decimals") << "factura" << factura("9.725", thousandths, "0.000", "11.075") << qint64(0);
        QTest::newRow("does not add up") << "factura" << factura("40.00", ice_in_base, "0.00", "53.00") << qint64(10);
        QTest::newRow("propina counted") << "factura" << factura("40.00", ice_in_base, "4.00", "56.90") << qint64(0);
        QTest::newRow("under half a cent") << "factura" << factura("40.00", ice_in_base, "0.00", "52.904") << qint64(0);
        QTest::newRow("over half a cent") << "factura" << factura("40.00", ice_in_base, "0.00", "52.906") << qint64(1);
        QTest::newRow("nota de crédito, negative in its row")
            << "notaCredito"
            << b + QStringLiteral("<codDocModificado>01</codDocModificado><numDocModificado>001-001-000000100</numDocModificado>"
                                  "<fechaEmisionDocSustento>30/04/2024</fechaEmisionDocSustento>"
                                  "<totalSinImpuestos>8.00</totalSinImpuestos><valorModificacion>10.00</valorModificacion>"
                                  "<totalConImpuestos>%1</totalConImpuestos>")
                      .arg(test::tax(2, "4", "8.00", "1.20"))
            << qint64(-80);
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
        d.cod_doc = root == QLatin1String("factura") ? "01" : root == QLatin1String("notaCredito") ? "04" : "05";
        d.info = info;
        QVERIFY(d.write_to(m_folder));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const XlsxBook book = test::read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet* compras = sheet(book, QStringLiteral("Compras"));
        QVERIFY(compras);
        QCOMPARE(value(*compras, QStringLiteral("Clave de acceso"), 3), d.key());
        const QString shown = value(*compras, QStringLiteral("Diferencia"), 3);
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
        QVERIFY(!sheet(book, QStringLiteral("Guías de remisión")));

        const XlsxSheet& compras = *sheet(book, QStringLiteral("Compras"));
        QCOMPARE(compras.last_row(), 4); // May's factura and the totals row
        QCOMPARE(value(compras, QStringLiteral("Clave de acceso"), 3), may.key());
        const XlsxSheet& review = *sheet(book, QStringLiteral("En revisión"));
        for (const HandDocument* d : std::initializer_list<const HandDocument*>{&april, &guia}) {
            const int row = row_of(review, QStringLiteral("Archivo"), d->key() + QStringLiteral(".xml"));
            QVERIFY2(row, qPrintable(d->key()));
            QCOMPARE(value(review, QStringLiteral("Motivo"), row), QStringLiteral("Emitido en abril de 2024; esta carpeta es de mayo de 2024."));
        }
        QCOMPARE(review.last_row(), 4);

        const XlsxSheet& tot = *sheet(book, QStringLiteral("Totales"));
        QCOMPARE(cents(tot.text(cell_ref(1, totals_row(tot, QStringLiteral("Total"))))), 4600);
        const XlsxSheet& ret = *sheet(book, QStringLiteral("Retenciones"));
        const int late_row = row_of(ret, QStringLiteral("Clave de acceso"), late.key());
        const int own_row = row_of(ret, QStringLiteral("Clave de acceso"), own.key());
        QVERIFY(late_row && own_row);
        QCOMPARE(value(ret, QStringLiteral("Nota"), late_row), QStringLiteral("periodo fiscal 04/2024"));
        QVERIFY(value(ret, QStringLiteral("Nota"), own_row).isEmpty());
        // Renta 312: one line for this period, one for April's, each with its own sum.
        int this_period = 0, april_period = 0;
        for (int row = 2; row <= tot.last_row(); ++row)
            if (tot.text(cell_ref(0, row)) == QLatin1String("Renta") && tot.text(cell_ref(1, row)) == QLatin1String("312"))
                (tot.text(cell_ref(4, row)).isEmpty() ? this_period : april_period) = row;
        QVERIFY(this_period && april_period);
        QCOMPARE(tot.text(cell_ref(4, april_period)), QStringLiteral("periodo fiscal 04/2024"));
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
        for (const auto& [row, pct] : {std::pair{3, 1.75}, std::pair{4, 30.0}}) {
            const test::XlsxCell cell = ret.cells.value(cell_ref(c, row));
            QCOMPARE(cell.type, QString()); // a number, not a shared string
            QCOMPARE(cell.value.toDouble(), pct);
            QCOMPARE(value(ret, QStringLiteral("Documento sustento"), row), QStringLiteral("Factura 001-001-000000321 del 08/04/2024"));
        }
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestMonthWorkbook)
#include "tst_month_workbook.moc"

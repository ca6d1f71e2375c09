// Reading a document's fields for every type the portal serves, and the folder each document is
// filed under.
#include "documents/AccessKey.h"
#include "documents/DocumentFields.h"
#include "documents/FolderRule.h"
#include "documents/XmlCheck.h"

#include "Documents.h"
#include "Scenario.h"

#include <QtTest>

using namespace velarix::documents;
namespace sim = velarix::sim;

// QTest keeps each table cell by its metatype, so both optional types must be declared here before
// addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<velarix::documents::Cents>)

namespace {

// Maps the simulator's type to the one the reader must report. Both withholding variants give
// Retencion, so a test that needs to tell them apart has to look at the version as well.
DocumentType expected_type(sim::DocType t)
{
    switch (t) {
    case sim::DocType::Factura: return DocumentType::Factura;
    case sim::DocType::Liquidacion: return DocumentType::LiquidacionCompra;
    case sim::DocType::NotaCredito: return DocumentType::NotaCredito;
    case sim::DocType::NotaDebito: return DocumentType::NotaDebito;
    case sim::DocType::GuiaRemision: return DocumentType::GuiaRemision;
    case sim::DocType::Retencion1:
    case sim::DocType::Retencion2: return DocumentType::Retencion;
    }
    // Reached only by a value outside the cases above.
    return DocumentType::Desconocido;
}

// Builds a 49-digit access key: 8 digits of date, 2 of document code, 13 of RUC and a fixed tail
// of 25 make 48, and the check digit is the last. The widths are not checked, so a shorter
// argument would shift everything after it. The date is not checked either, which lets the folder
// table ask for 31 February.
QString key_for(const QString& ddmmyyyy, const QString& cod, const QString& ruc)
{
    const QString first48 = ddmmyyyy + cod + ruc + QStringLiteral("2001001000000123123456781");
    return first48 + QString::number(AccessKey::check_digit(first48));
}

} // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data runs first and fills
// the table, then its partner runs once per row, fetching the cells by column name.
class TestDocumentFields : public QObject {
    Q_OBJECT

private slots:
    // Makes 42 rows, 21 documents in each direction. A row holds only an index and a direction,
    // because the simulator can rebuild the whole document from those. The 21 here has to stay in
    // step with s.documents in fields_per_type.
    void fields_per_type_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("emitidos");
        for (const bool emitidos : {false, true})
            for (int row = 0; row < 21; ++row)
                QTest::addRow("%s row %d", emitidos ? "emitidos" : "recibidos", row) << row << emitidos;
    }
    // Takes a round trip: the simulator makes a document, writes it as XML, check_xml and
    // read_fields take it apart, and each field is compared with the value the simulator started
    // from.
    void fields_per_type()
    {
        QFETCH(int, row);
        QFETCH(bool, emitidos);
        sim::Scenario s;
        s.kind = emitidos ? sim::Kind::Emitidos : sim::Kind::Recibidos;
        s.documents = 21;
        s.year = 2024;
        s.month = 7;
        s.all_document_types = true;
        s.all_xml_shapes = true;
        s.old_authorization = {3};
        // The accents, the ampersand and the angle brackets have to survive XML escaping and come
        // back as plain text.
        s.counterpart_name = {{2, QStringLiteral("PAPELERÍA NÚÑEZ & HIJOS <NORTE>")}};
        const sim::Document d = sim::make_document(s, row);
        const XmlCheckResult check = check_xml(sim::document_xml(s, d), d.clave);
        // A failed QVERIFY2 leaves the function, so check.xml is dereferenced below only after the
        // check has passed.
        QVERIFY2(check.ok, qPrintable(check.motivo));
        const DocumentFields f = read_fields(*check.xml);

        QCOMPARE(f.type, expected_type(d.tipo));
        // The version is what separates the two withholding schemas, since both are read as the
        // same DocumentType.
        QCOMPARE(f.version, d.tipo == sim::DocType::Retencion2 ? QStringLiteral("2.0.0")
                            : d.tipo == sim::DocType::Retencion1 || d.tipo == sim::DocType::NotaDebito ? QStringLiteral("1.0.0")
                                                                                                       : QStringLiteral("1.1.0"));
        QCOMPARE(f.clave_acceso, d.clave);
        QCOMPARE(f.numero, d.serie);
        QCOMPARE(f.fecha_emision, QDate::fromString(d.fecha_emision, QStringLiteral("dd/MM/yyyy")));
        // The issuer depends on the direction: in an issued document it is the taxpayer, in a
        // received one the simulator's contraparte.
        QCOMPARE(f.emisor_ruc, emitidos ? s.ruc : d.contraparte_ruc);
        QCOMPARE(f.emisor_nombre, emitidos ? QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc) : d.contraparte_nombre);
        // The two sides use the word differently. The reader's contraparte_id and
        // contraparte_nombre match the simulator's otra_parte fields, while the simulator's
        // contraparte is the issuer of a received document, as compared just above.
        QCOMPARE(f.contraparte_id, d.otra_parte_id);
        QCOMPARE(f.contraparte_nombre, d.otra_parte_nombre);
        // A document in the Firmado shape has no authorization date to read, so the field must
        // stay an invalid QDateTime instead of taking some other date.
        if (d.shape == sim::XmlShape::Firmado) {
            QVERIFY(!f.fecha_autorizacion.isValid());
        } else {
            QCOMPARE(f.fecha_autorizacion, QDateTime::fromString(d.fecha_autorizacion, QStringLiteral("dd/MM/yyyy HH:mm:ss")));
            // Authorization numbers come in two lengths: 37 characters for the older kind and 49,
            // the length of an access key, for the rest. Only the length is compared here.
            QCOMPARE(f.numero_autorizacion.size(), d.old_authorization ? 37 : 49);
        }

        // Expected totals are added up from the simulator's own tax lines. Code 2 goes to IVA,
        // with its bases grouped by rate code, and code 3 goes to ICE. A rate code seen for the
        // first time starts at zero in the map, so two lines with the same code add up to one
        // base.
        std::map<QString, Cents> bases;
        Cents iva = 0, ice = 0;
        for (const sim::TaxLine& t : d.impuestos) {
            if (t.codigo == 2) {
                bases[QString::number(t.codigo_porcentaje)] += t.base;
                iva += t.valor;
            } else if (t.codigo == 3) {
                ice += t.valor;
            }
        }
        QCOMPARE(f.bases_iva, bases);
        QCOMPARE(f.iva, iva);
        QCOMPARE(f.ice, ice);
        // Every withholding line with its supporting document, in both schema versions.
        QCOMPARE(f.retenciones.size(), d.retenciones.size());
        // The size comparison above returns on a mismatch, so index i is valid in both lists.
        // Lines are matched by position, which means the reader must keep the order of the
        // document.
        for (size_t i = 0; i < d.retenciones.size(); ++i) {
            const sim::Withholding& w = d.retenciones[i];
            const WithholdingLine& got = f.retenciones[i];
            QCOMPARE(got.codigo, QString::number(w.codigo));
            QCOMPARE(got.codigo_retencion, w.codigo_retencion);
            QCOMPARE(got.base, w.base);
            QCOMPARE(got.porcentaje, w.porcentaje);
            QCOMPARE(got.valor, w.valor);
            QCOMPARE(got.cod_doc_sustento, QStringLiteral("01"));
            // The supporting document's number is expected without hyphens, as 15 digits: 001001
            // followed by the last nine of the serie. The modified document's number further down
            // is expected with hyphens.
            QCOMPARE(got.num_doc_sustento, QStringLiteral("001001") + d.serie.right(9));
            QCOMPARE(got.fecha_doc_sustento, QDate::fromString(d.fecha_emision, QStringLiteral("dd/MM/yyyy")));
        }
        // Only credit and debit notes refer to a document they modify; for the other types the
        // reference must be empty.
        if (d.tipo == sim::DocType::NotaCredito || d.tipo == sim::DocType::NotaDebito)
            QCOMPARE(f.modificado.numero, QStringLiteral("001-001-") + d.serie.right(9));
        else
            QVERIFY(f.modificado.empty());
        // Delivery guides and withholdings have no total at all. The reader must report that as an
        // empty optional, not as zero, and the presence check also guards the dereference that
        // follows.
        const bool has_total = d.tipo != sim::DocType::GuiaRemision && d.tipo != sim::DocType::Retencion1
            && d.tipo != sim::DocType::Retencion2;
        QCOMPARE(f.total.has_value(), has_total);
        if (has_total)
            QCOMPARE(*f.total, d.total);
        if (d.tipo == sim::DocType::GuiaRemision) {
            QCOMPARE(f.transportista_ruc, d.transportista_ruc);
            // The same field was already compared with the simulator's date, so the key and the
            // document must agree on the day.
            QCOMPARE(f.fecha_emision, AccessKey::parse(d.clave)->emission_date()); // a guía has no fechaEmision
        }
    }

    // A document written by hand after the format's description, independent of the simulator.
    void fields_of_a_hand_written_invoice()
    {
        // Date, code and issuer repeat what the invoice below says, and the key is also the one
        // handed to check_xml.
        const QString key = key_for(QStringLiteral("05032024"), QStringLiteral("01"), QStringLiteral("1790012345001"));
        // The invoice mixes cases on purpose: an element the format does not know, three IVA
        // rates, ICE, a tax with code 5, amounts with none, two or three decimals, and payment
        // code 19 given twice.
        const QString inner = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><factura id=\"comprobante\" version=\"2.1.0\"><infoTributaria>"
            "<razonSocial>ACME S.A.</razonSocial><ruc>1790012345001</ruc><claveAcceso>%1</claveAcceso><codDoc>01</codDoc>"
            "<estab>001</estab><ptoEmi>001</ptoEmi><secuencial>000000123</secuencial><desconocido>x</desconocido></infoTributaria>"
            "<infoFactura><fechaEmision>05/03/2024</fechaEmision><razonSocialComprador>Núñez Pérez Ana</razonSocialComprador>"
            "<identificacionComprador>1712345678</identificacionComprador><totalConImpuestos>"
            "<totalImpuesto><codigo>2</codigo><codigoPorcentaje>2</codigoPorcentaje><baseImponible>100.00</baseImponible><valor>12.00</valor></totalImpuesto>"
            "<totalImpuesto><codigo>2</codigo><codigoPorcentaje>0</codigoPorcentaje><baseImponible>3.50</baseImponible><valor>0.00</valor></totalImpuesto>"
            "<totalImpuesto><codigo>2</codigo><codigoPorcentaje>9</codigoPorcentaje><baseImponible>1.25</baseImponible><valor>0.10</valor></totalImpuesto>"
            "<totalImpuesto><codigo>3</codigo><codigoPorcentaje>3051</codigoPorcentaje><baseImponible>100.00</baseImponible><valor>5.00</valor></totalImpuesto>"
            "<totalImpuesto><codigo>5</codigo><codigoPorcentaje>5001</codigoPorcentaje><baseImponible>2</baseImponible><valor>0.045</valor></totalImpuesto>"
            "</totalConImpuestos><totalDescuento>1.005</totalDescuento><propina>10.00</propina><importeTotal>131.90</importeTotal>"
            "<pagos><pago><formaPago>19</formaPago><total>100.00</total></pago><pago><formaPago>99</formaPago><total>31.90</total></pago>"
            "<pago><formaPago>19</formaPago><total>0.00</total></pago></pagos></infoFactura></factura>")
                                  .arg(key);
        // The invoice sits in a CDATA section, so its own XML declaration and tags are plain text
        // to the outer document and have to be parsed separately. The two-argument arg() fills
        // both places in one pass, so nothing inside the invoice is taken for a placeholder.
        const QString wrapper = QStringLiteral("<autorizacion><estado>AUTORIZADO</estado><numeroAutorizacion>%1</numeroAutorizacion>"
                                               "<fechaAutorizacion>2024-03-05T10:22:11-05:00</fechaAutorizacion>"
                                               "<comprobante><![CDATA[%2]]></comprobante></autorizacion>")
                                    .arg(key, inner);
        const XmlCheckResult r = check_xml(wrapper.toUtf8(), key);
        QVERIFY2(r.ok, qPrintable(r.motivo));
        const DocumentFields f = read_fields(*r.xml);
        // The number is put together from estab, ptoEmi and secuencial, joined by hyphens with
        // their leading zeros kept.
        QCOMPARE(f.numero, QStringLiteral("001-001-000000123"));
        QCOMPARE(f.contraparte_nombre, QStringLiteral("Núñez Pérez Ana"));
        // An unknown rate code keeps a base of its own.
        QCOMPARE(f.bases_iva, (std::map<QString, Cents>{{QStringLiteral("0"), 350}, {QStringLiteral("2"), 10000}, {QStringLiteral("9"), 125}}));
        // 12.00 + 0.00 + 0.10 = 12.10, so the unknown rate code 9 counts towards the tax as well.
        QCOMPARE(f.iva, Cents(1210));
        QCOMPARE(f.iva_por_codigo, (std::map<QString, Cents>{{QStringLiteral("0"), 0}, {QStringLiteral("2"), 1200}, {QStringLiteral("9"), 10}}));
        QCOMPARE(f.ice, Cents(500));
        QCOMPARE(f.irbpnr, Cents(5)); // 0.045 rounds half away from zero
        // 1.005 is 100.5 cents, and the half goes up to 101.
        QCOMPARE(f.descuento, Cents(101));
        QCOMPARE(f.propina, Cents(1000));
        // The figures fit together: bases of 104.75, taxes of 12.10 + 5.00 + 0.05 and a tip of
        // 10.00 make 131.90. The discount is not subtracted again.
        QCOMPARE(f.total, std::optional<Cents>(13190));
        // Each payment code once; one the table does not know is kept as it is.
        QCOMPARE(f.formas_pago, (QStringList{QStringLiteral("19"), QStringLiteral("99")}));
        QCOMPARE(payment_method_name(QStringLiteral("19")), QStringLiteral("TARJETA DE CRÉDITO"));
        // An unknown code gives an empty name, which lets a caller fall back on the code itself.
        QVERIFY(payment_method_name(QStringLiteral("99")).isEmpty());
        // The expected value is in the machine's local time with the clock reading as written.
        // Converting from the -05:00 offset would shift the hour on a machine in another zone and
        // fail here.
        QCOMPARE(f.fecha_autorizacion, QDateTime(QDate(2024, 3, 5), QTime(10, 22, 11)));
    }

    // Decimal text read digit by digit: binary floating point would round 1.005 down.
    void amounts_are_exact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Cents>>("cents");
        // The cell's type must be exactly that of the column, so a bare Cents has to be wrapped in
        // an optional first.
        const auto c = [](Cents v) { return std::optional<Cents>(v); };
        QTest::newRow("two decimals") << "115.00" << c(11500);
        QTest::newRow("half rounds up") << "1.005" << c(101);
        QTest::newRow("half of a large one") << "1234567.895" << c(123456790);
        // The first dropped digit decides. Rounding step by step from the right would turn
        // 2.0049999 into 2.005 and then into 2.01.
        QTest::newRow("below half") << "2.0049999" << c(200);
        // Rounding works on the magnitude and the sign is applied afterwards, so -100.5 cents
        // becomes -101 and not -100.
        QTest::newRow("negative half away from zero") << "-1.005" << c(-101);
        QTest::newRow("one decimal") << "0.5" << c(50);
        QTest::newRow("no decimals") << "7" << c(700);
        QTest::newRow("no whole part") << ".25" << c(25);
        QTest::newRow("trailing point") << "3." << c(300);
        QTest::newRow("spaces and plus") << " +4.10 " << c(410);
        QTest::newRow("x.xx5 that doubles get wrong") << "8.675" << c(868);
        // From here on the text is no amount, and the result must be an empty optional so that it
        // can be told from a real zero.
        QTest::newRow("empty") << "" << std::optional<Cents>();
        QTest::newRow("comma") << "1,50" << std::optional<Cents>();
        QTest::newRow("exponent") << "1e3" << std::optional<Cents>();
        QTest::newRow("two points") << "1.2.3" << std::optional<Cents>();
        QTest::newRow("sign alone") << "-" << std::optional<Cents>();
        // U+0661 is a digit to Unicode, and QChar::isDigit accepts it, but an amount takes only 0
        // to 9.
        QTest::newRow("arabic digits") << QString::fromUtf8("\u0661") << std::optional<Cents>();
        // Twenty digits do not fit the range of Cents; the overflow must give no amount instead of
        // a wrapped one.
        QTest::newRow("too large") << "99999999999999999999" << std::optional<Cents>();
    }
    // Runs both parsers on the same text. parse_amount tells unreadable text from zero, while
    // parse_cents turns it into 0.
    void amounts_are_exact()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<Cents>, cents);
        QCOMPARE(parse_amount(text), cents);
        QCOMPARE(parse_cents(text), cents.value_or(0));
        // The round trip compares values, not spelling: "7" is read as 700, and the text written
        // for 700 must be read as 700 again. The row with a plus sign is left out.
        if (cents && !text.contains(QLatin1Char('+')) && text.trimmed().size() > 0)
            QCOMPARE(parse_amount(velarix::documents::amount_text(*cents)), cents); // the text written back reads the same
    }
    void written_amounts_data()
    {
        QTest::addColumn<Cents>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << Cents(0) << "0.00";
        QTest::newRow("cents only") << Cents(5) << "0.05";
        // Dividing -5 by 100 gives a whole part of 0, which has no sign, so the minus must be
        // written separately.
        QTest::newRow("negative cents") << Cents(-5) << "-0.05";
        QTest::newRow("thousands") << Cents(123456789) << "1234567.89";
        // The lowest value has no positive counterpart in its type, so negating it before writing
        // the digits would overflow.
        QTest::newRow("lowest") << std::numeric_limits<Cents>::min() << "-92233720368547758.08";
    }
    void written_amounts()
    {
        QFETCH(Cents, cents);
        QFETCH(QString, text);
        QCOMPARE(velarix::documents::amount_text(cents), text);
    }

    // Each row gives what the page showed, the key and the other party, followed by the expected
    // folder and flags. Cells are filled in the order of the columns, so a new column needs a new
    // cell at the same place in each row.
    void folder_rule_data()
    {
        QTest::addColumn<std::optional<QString>>("page_ruc");
        QTest::addColumn<QString>("page_period"); // "" = none
        QTest::addColumn<bool>("emitidos");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("party");       // "" = no XML read
        QTest::addColumn<QString>("party_tipo");
        QTest::addColumn<int>("party_type");
        QTest::addColumn<QString>("ruc");
        QTest::addColumn<QString>("period");
        QTest::addColumn<bool>("period_differs");
        QTest::addColumn<bool>("taxpayer_differs");

        // This RUC is the cédula 1712345678 followed by 001. The cédula rows depend on that
        // relation.
        const QString me = QStringLiteral("1712345678001");
        const QString supplier = QStringLiteral("0990017514001");
        const QString march = key_for(QStringLiteral("15032024"), QStringLiteral("01"), supplier);
        const QString mine_march = key_for(QStringLiteral("15032024"), QStringLiteral("01"), me);
        const QString other_issuer = key_for(QStringLiteral("15032024"), QStringLiteral("01"), supplier);
        // The document type travels as an int, and folder_rule casts it back.
        const int factura = int(DocumentType::Factura);
        const std::optional<QString> none;

        QTest::newRow("page and document agree") << std::optional(me) << "2024-03" << false << march << me << "04" << factura << me << "2024-03" << false << false;
        // The date in the key wins over the period on the page, and the disagreement is reported
        // in period_differs.
        QTest::newRow("page shows April, key says March") << std::optional(me) << "2024-04" << false << march << me << "04" << factura << me << "2024-03" << true << false;
        QTest::newRow("page without period") << std::optional(me) << "" << false << march << me << "04" << factura << me << "2024-03" << false << false;
        QTest::newRow("page without RUC: the buyer's RUC") << none << "2024-03" << false << march << me << "04" << factura << me << "2024-03" << false << false;
        // With no RUC on the page, a cédula (type 05) is completed with 001 to name the folder.
        QTest::newRow("page without RUC: the cédula's RUC") << none << "2024-03" << false << march << "1712345678" << "05" << factura << me << "2024-03" << false << false;
        QTest::newRow("cédula of the page's RUC") << std::optional(me) << "2024-03" << false << march << "1712345678" << "05" << factura << me << "2024-03" << false << false;
        // The page's ten digits and the buyer's thirteen mean the same taxpayer. The page's form
        // is kept and no difference is reported.
        QTest::newRow("RUC page, cédula page") << std::optional(QStringLiteral("1712345678")) << "2024-03" << false << march << me << "04" << factura << "1712345678" << "2024-03" << false << false;
        // A buyer with a different RUC takes over the folder, and taxpayer_differs is set.
        QTest::newRow("another buyer wins") << std::optional(me) << "2024-03" << false << march << "0102030405001" << "04" << factura << "0102030405001" << "2024-03" << false << true;
        QTest::newRow("consumidor final never overrides") << std::optional(me) << "2024-03" << false << march << "9999999999999" << "07" << factura << me << "2024-03" << false << false;
        QTest::newRow("passport never overrides") << std::optional(me) << "2024-03" << false << march << "A1234567" << "06" << factura << me << "2024-03" << false << false;
        // The identification type decides, not the length: ten digits under type 06 are still a
        // passport and do not name a taxpayer.
        QTest::newRow("passport of ten digits never overrides") << std::optional(me) << "2024-03" << false << march << "0102030405" << "06" << factura << me << "2024-03" << false << false;
        // The buyer that won above is ignored once the document is a guía.
        QTest::newRow("guía never overrides") << std::optional(me) << "2024-03" << false << march << "0102030405001" << "04" << int(DocumentType::GuiaRemision) << me << "2024-03" << false << false;
        // SIN_RUC is the folder when nothing names a taxpayer. It does not count as a different
        // taxpayer.
        QTest::newRow("no RUC anywhere") << none << "2024-03" << false << march << "" << "" << factura << "SIN_RUC" << "2024-03" << false << false;
        QTest::newRow("empty page RUC is none") << std::optional(QString()) << "2024-03" << false << march << me << "04" << factura << me << "2024-03" << false << false;
        QTest::newRow("issued: the key's RUC, page agrees") << std::optional(me) << "2024-03" << true << mine_march << "" << "" << factura << me << "2024-03" << false << false;
        QTest::newRow("issued: page without RUC") << none << "" << true << mine_march << "" << "" << factura << me << "2024-03" << false << false;
        // For issued documents the RUC inside the key decides, even against the page.
        QTest::newRow("issued: key of another issuer") << std::optional(me) << "2024-03" << true << other_issuer << "" << "" << factura << supplier << "2024-03" << false << true;
        QTest::newRow("issued: the buyer never counts") << std::optional(me) << "2024-03" << true << mine_march << supplier << "04" << factura << me << "2024-03" << false << false;
        // Raising the last digit by one, with 9 going round to 0, spoils the check digit. The key
        // still reads March, but it may not be used, so April comes from the page.
        QTest::newRow("key without valid digit: page period") << std::optional(me) << "2024-04" << false << march.left(48) + QString::number((march[48].digitValue() + 1) % 10) << "" << "" << factura << me << "2024-04" << false << false;
        // Neither source gives a period, so the month comes from the date that folder_rule passes
        // as today.
        QTest::newRow("no period anywhere: today") << std::optional(me) << "" << false << QStringLiteral("123") << "" << "" << factura << me << "2026-12" << false << false;
        // The check digit is right and the key parses, but 31 February is no date, so the page's
        // period is used.
        QTest::newRow("key date no calendar date") << std::optional(me) << "2024-05" << false << key_for(QStringLiteral("31022024"), QStringLiteral("01"), supplier) << "" << "" << factura << me << "2024-05" << false << false;
    }
    void folder_rule()
    {
        QFETCH(std::optional<QString>, page_ruc);
        QFETCH(QString, page_period);
        QFETCH(bool, emitidos);
        QFETCH(QString, key);
        QFETCH(QString, party);
        QFETCH(QString, party_tipo);
        QFETCH(int, party_type);
        QFETCH(QString, ruc);
        QFETCH(QString, period);
        QFETCH(bool, period_differs);
        QFETCH(bool, taxpayer_differs);

        FolderInput in;
        in.page_ruc = page_ruc;
        // "2024-03" splits into the year from its first four characters and the month from
        // position 5 on. An empty text leaves the optional unset, which is how a page without a
        // period is expressed.
        if (!page_period.isEmpty())
            in.page_period = YearMonth{page_period.left(4).toInt(), page_period.mid(5).toInt()};
        in.direction = emitidos ? Direction::Emitidos : Direction::Recibidos;
        in.clave = key;
        if (!party.isEmpty())
            in.other_party = OtherParty{party, party_tipo, DocumentType(party_type)};
        // Today is passed in as a fixed date, so the fallback row gives 2026-12 whenever the test
        // is run.
        const FolderDecision d = decide_folder(in, QDate(2026, 12, 21));
        QCOMPARE(d.ruc, ruc);
        QCOMPARE(QStringLiteral("%1-%2").arg(d.period.year).arg(d.period.month, 2, 10, QLatin1Char('0')), period);
        QCOMPARE(d.period_differs, period_differs);
        QCOMPARE(d.taxpayer_differs, taxpayer_differs);
        // Worked out from the inputs instead of a column: the period is unknown only if the page
        // shows none and the key does not parse.
        QCOMPARE(d.period_unknown, page_period.isEmpty() && !AccessKey::parse(key));
        // Parsing alone is not enough. The 31 February key parses, but its date is invalid, so the
        // period did not come from it.
        QCOMPARE(d.period_from_key, AccessKey::parse(key) && AccessKey::parse(key)->emission_date().isValid());
    }

    // The simulator's documents that disagree with their page, through the reader and the rule.
    void documents_that_disagree_with_the_page_data()
    {
        // An empty date or buyer leaves the simulator's default in place, so a row changes only
        // what it names.
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("buyer");
        QTest::addColumn<QString>("ruc");
        QTest::addColumn<QString>("period");
        QTest::newRow("dated in February") << "28/02/2024" << "" << "1790012345001" << "2024-02";
        QTest::newRow("another buyer") << "" << "0102030405001" << "0102030405001" << "2024-03";
        QTest::newRow("the taxpayer's cédula") << "" << "1790012345" << "1790012345001" << "2024-03";
        QTest::newRow("consumidor final") << "" << "9999999999999" << "1790012345001" << "2024-03";
        QTest::newRow("passport") << "15/01/2023" << "P12345678" << "1790012345001" << "2023-01";
    }
    // Joins the parts that the other tests take one by one: the simulator's XML, the reader, and
    // decide_folder fed with the fields just read.
    void documents_that_disagree_with_the_page()
    {
        QFETCH(QString, date);
        QFETCH(QString, buyer);
        QFETCH(QString, ruc);
        QFETCH(QString, period);
        sim::Scenario s; // received, 1790012345001, March 2024
        // Overrides are stored under index 1, the same index given to make_document below; with
        // another index the document would not carry them.
        if (!date.isEmpty())
            s.emission_dates[1] = date;
        if (!buyer.isEmpty())
            s.buyer_ids[1] = buyer;
        const sim::Document d = sim::make_document(s, 1);
        const XmlCheckResult r = check_xml(sim::document_xml(s, d), d.clave);
        QVERIFY2(r.ok, qPrintable(r.motivo));
        const DocumentFields f = read_fields(*r.xml);
        if (!date.isEmpty())
            QCOMPARE(f.fecha_emision, QDate::fromString(date, QStringLiteral("dd/MM/yyyy")));
        // The reader hands over the buyer's identification as written. Completing a cédula to a
        // RUC is left to decide_folder.
        QCOMPARE(f.contraparte_id, buyer.isEmpty() ? s.ruc : buyer);

        FolderInput in;
        in.page_ruc = s.ruc;
        in.page_period = YearMonth{s.year, s.month};
        in.clave = d.clave;
        in.other_party = OtherParty{f.contraparte_id, f.contraparte_tipo_id, f.type};
        // No date for today is needed here, since the key and the page both give a period.
        const FolderDecision decision = decide_folder(in);
        QCOMPARE(decision.ruc, ruc);
        QCOMPARE(QStringLiteral("%1-%2").arg(decision.period.year).arg(decision.period.month, 2, 10, QLatin1Char('0')), period);
        // Each date in the table lies outside March 2024, so having a date is the same as
        // differing from the page. A new row dated in March would break this.
        QCOMPARE(decision.period_differs, !date.isEmpty());
        QCOMPARE(decision.taxpayer_differs, ruc != s.ruc);
    }

    // Singular and plural are both compared in full, because the noun and the verbs change with
    // the count: "1 documento tiene" but "3 documentos tienen".
    void warnings_name_the_count()
    {
        QCOMPARE(period_warning(3), QStringLiteral("3 documentos tienen fecha de emisión fuera del periodo mostrado en la página; "
                                                   "se guardan según su propia fecha."));
        QCOMPARE(taxpayer_warning(2, QStringLiteral("0102030405001")),
                 QStringLiteral("2 documentos son de otro contribuyente (0102030405001); se guardan en su carpeta."));
        QCOMPARE(period_warning(1), QStringLiteral("1 documento tiene fecha de emisión fuera del periodo mostrado en la página; "
                                                   "se guarda según su propia fecha."));
        QCOMPARE(taxpayer_warning(1, QStringLiteral("0102030405001")),
                 QStringLiteral("1 documento es de otro contribuyente (0102030405001); se guarda en su carpeta."));
    }

    // These names become part of where documents are filed, so a changed spelling would send new
    // documents to a different folder from the earlier ones.
    void direction_folders()
    {
        QCOMPARE(direction_folder(Direction::Recibidos), QStringLiteral("recibidos"));
        QCOMPARE(direction_folder(Direction::Emitidos), QStringLiteral("emitidos"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. As the Q_OBJECT class lives in a
// .cpp file, its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestDocumentFields)
#include "tst_document_fields.moc"

// What makes a downloaded file a document: the access key's check digit and fields, the three
// XML shapes the portal serves and every reason to refuse one, and a whole PDF.
#include "documents/AccessKey.h"
#include "documents/PdfCheck.h"
#include "documents/XmlCheck.h"

#include "Documents.h"
#include "Scenario.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velarix::documents;
namespace sim = velarix::sim;

namespace {

// Completes 48 digits to a key of 49. The input has to be 48 digits: for anything else check_digit
// gives -1, which would be appended as text.
QString with_check_digit(const QString& first48)
{
    return first48 + QString::number(AccessKey::check_digit(first48));
}

// Tests and their data functions call this separately for the same row and compare the keys, so
// they rely on the simulator giving the same document for the same scenario and row.
sim::Document doc_of(const sim::Scenario& s, int row)
{
    return sim::make_document(s, row);
}

// A one-page PDF whose page draws `content`, stored as it is or Flate-compressed.
QByteArray pdf_with_content(const QByteArray& content, bool flate)
{
    // qCompress is a zlib stream behind a 4-byte length of its own.
    const QByteArray data = flate ? qCompress(content).mid(4) : content;
    // The filter entry has to match how data was stored, and the Length below is taken from data
    // after compression, not from content.
    const QByteArray filter = flate ? " /Filter /FlateDecode" : "";
    // There is no cross-reference table, so a reader has to find the objects and the page's stream
    // without one.
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
           "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>\nendobj\n"
           "4 0 obj\n<< /Length "
        + QByteArray::number(data.size()) + filter + " >>\nstream\n" + data
        + "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Writes text as a PDF hex string. "12" becomes <3132>, or <00310032> with two-byte codes, as
// fonts with 16-bit character codes need.
QByteArray hex_of(const QByteArray& text, bool two_byte)
{
    QByteArray out = "<";
    for (const char c : text)
        out += (two_byte ? QByteArray("00") : QByteArray()) + QByteArray(1, c).toHex().toUpper();
    return out + ">";
}

} // namespace

// Qt Test runs each slot once per row that the slot of the same name ending in _data adds; slots
// without one run once. Documents come from the simulator, and most refusals start from a good
// file with one thing changed, so that a single reason can apply.
class TestDocumentChecks : public QObject {
    Q_OBJECT

private slots:
    // The digits are weighed 2 to 7 from the right, over and over, and the sum modulo 11 is taken
    // from 11. A lone 1 at the end gives 11 - 2 = 9; a 5 there gives 11 - 10 = 1; seventh from the
    // right the weight is 2 again. With no remainder the result is 11, which is written 0. The
    // documented example sums to 450, which leaves 10 and gives 1. Input of another length or with
    // a letter gives -1.
    void check_digit_data()
    {
        QTest::addColumn<QString>("first48");
        QTest::addColumn<int>("digit");
        QTest::newRow("all zeros: 11 gives 0") << QString(48, QLatin1Char('0')) << 0;
        QTest::newRow("last digit 1: 11-2") << QString(47, QLatin1Char('0')) + QLatin1Char('1') << 9;
        QTest::newRow("sum 10: 10 gives 1") << QString(47, QLatin1Char('0')) + QLatin1Char('5') << 1;
        QTest::newRow("second from right weighs 3") << QString(46, QLatin1Char('0')) + QStringLiteral("10") << 8;
        QTest::newRow("seventh from right weighs 2 again") << QString(41, QLatin1Char('0')) + QStringLiteral("1000000") << 9;
        // The example of the portal's documentation page: 0503202401179001234500120010010000001231234567811.
        QTest::newRow("documented example") << QStringLiteral("050320240117900123450012001001000000123123456781") << 1;
        QTest::newRow("47 digits") << QString(47, QLatin1Char('0')) << -1;
        QTest::newRow("a letter") << QString(47, QLatin1Char('0')) + QLatin1Char('a') << -1;
    }
    void check_digit()
    {
        QFETCH(QString, first48);
        QFETCH(int, digit);
        QCOMPARE(AccessKey::check_digit(first48), digit);
        // Rows that expect -1 have no digit to build a key from. For the others the right digit
        // must pass and the next one up fail, with 9 wrapping to 0.
        if (digit >= 0) {
            QVERIFY(AccessKey::is_valid(first48 + QString::number(digit)));
            QVERIFY(!AccessKey::is_valid(first48 + QString::number((digit + 1) % 10)));
        }
    }

    // Each field has a different value where it can, so a field read from the wrong place shows:
    // establishment 003 against emission point 001, document type 04 against environment 2. The
    // last check puts 31 February in front of the other 40 digits and works out the check digit
    // again, so the key itself parses and just its date is invalid.
    void key_fields()
    {
        const QString key = with_check_digit(QStringLiteral("050320240417900123450012003001000000123123456781"));
        const auto k = AccessKey::parse(key);
        QVERIFY(k);
        QCOMPARE(k->emission_date(), QDate(2024, 3, 5));
        QCOMPARE(k->cod_doc(), QStringLiteral("04"));
        QCOMPARE(k->issuer_ruc(), QStringLiteral("1790012345001"));
        QCOMPARE(k->environment(), 2);
        QCOMPARE(k->establishment(), QStringLiteral("003"));
        QCOMPARE(k->emission_point(), QStringLiteral("001"));
        QCOMPARE(k->sequence(), QStringLiteral("000000123"));
        QCOMPARE(k->numeric_code(), QStringLiteral("12345678"));
        QCOMPARE(k->emission_type(), 1);
        QCOMPARE(k->number(), QStringLiteral("003-001-000000123"));
        // The same 48 digits with a check digit one higher must not parse.
        QVERIFY(!AccessKey::parse(key.left(48) + QString::number((key.back().digitValue() + 1) % 10)));
        // Digits that are no calendar date give no date, not a wrong month.
        QVERIFY(!AccessKey::parse(with_check_digit(QStringLiteral("31022024") + key.mid(8, 40)))->emission_date().isValid());
    }

    // One row for each simulated document, with the scenario asking for all document types and all
    // XML shapes, and for 37-digit authorization numbers at rows 4 and 5.
    void xml_accepted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("shape");
        sim::Scenario s;
        s.documents = 21;
        s.all_document_types = true;
        s.all_xml_shapes = true;
        s.old_authorization = {4, 5};
        for (int row = 0; row < s.documents; ++row) {
            const sim::Document d = doc_of(s, row);
            // The row name is built from the document itself, so a failure tells its type, its
            // shape and whether it has the old number.
            QTest::addRow("%s %s%s", qPrintable(sim::root_element(d.tipo)),
                          d.shape == sim::XmlShape::Autorizacion ? "autorizacion" : d.shape == sim::XmlShape::Respuesta ? "respuesta" : "firmado",
                          d.old_authorization ? " 37 digits" : "")
                << sim::document_xml(s, d) << d.clave << int(d.shape);
        }
    }
    void xml_accepted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(int, shape);
        const XmlCheckResult r = check_xml(bytes, key);
        // Leaves the test on failure, before r.xml is read below; a refused document has none.
        QVERIFY2(r.ok, qPrintable(r.motivo));
        QVERIFY(r.motivo.isEmpty());
        QCOMPARE(int(r.xml->shape), shape); // the simulator's shapes are listed in the same order
        QCOMPARE(r.xml->clave_acceso, key);
    }

    // Each row pairs bytes with the key expected of them and the exact Spanish reason. The reasons
    // are compared as whole texts, so a change of wording in the checker has to be made here too.
    void xml_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("motivo");
        sim::Scenario s;
        s.documents = 3;
        const sim::Document d = doc_of(s, 0);
        const QByteArray good = sim::document_xml(s, d);
        const QString key = d.clave;
        const QByteArray html = "<!DOCTYPE html><html><body><h1>No se pudo generar el archivo</h1></body></html>";

        QTest::newRow("empty") << QByteArray() << key << QStringLiteral("el archivo está vacío");
        QTest::newRow("html page") << html << key << QStringLiteral("es una página HTML, no un XML");
        QTest::newRow("cut in half") << good.left(good.size() / 2) << key
                                     << QStringLiteral("el archivo está incompleto (termina antes de cerrar el documento)");
        QTest::newRow("crossed tags") << QByteArray("<a>\n<b></a>") << key
                                      << QStringLiteral("el archivo no es un XML bien formado (error en la línea 2)");
        QTest::newRow("no autorizado") << sim::document_xml_not_authorized(s, d) << key << QStringLiteral("su estado es «NO AUTORIZADO»");
        // Drops the status element and nothing else, so the file stays well formed and is told
        // apart from one with a refusing status.
        QByteArray no_estado = good;
        no_estado.replace("<estado>AUTORIZADO</estado>", "");
        QTest::newRow("no estado") << no_estado << key << QStringLiteral("no indica su estado de autorización");
        // The file is good in itself; it is held against the key of the next document.
        const QString other = doc_of(s, 1).clave;
        QTest::newRow("another key") << good << other
                                     << QStringLiteral("su clave de acceso (%1) no es la esperada (%2)").arg(key, other);
        QString bad_key = key;
        // Index 48 is the check digit. It goes up by one, with 9 wrapping to 0, so the new digit
        // differs from the right one.
        bad_key[48] = QChar(u'0' + (key[48].digitValue() + 1) % 10);
        QByteArray bad_digit = good;
        // Replaces the key wherever it stands in the file, and the row expects that same bad key.
        // The file and the expectation agree, which leaves the check digit as the reason to
        // refuse.
        bad_digit.replace(key.toLatin1(), bad_key.toLatin1());
        QTest::newRow("check digit") << bad_digit << bad_key
                                     << QStringLiteral("su clave de acceso (%1) no tiene un dígito verificador válido").arg(bad_key);
        QByteArray short_number = good;
        // Changes the key in the authorization number alone; claveAcceso inside the document keeps
        // the right one. 123 is neither that key nor 37 digits long.
        short_number.replace("<numeroAutorizacion>" + key.toLatin1(), "<numeroAutorizacion>123");
        short_number.replace(key.toLatin1() + "</numeroAutorizacion>", "</numeroAutorizacion>");
        QTest::newRow("authorization number") << short_number << key
                                              << QStringLiteral("su número de autorización (123) no es la clave de acceso ni un número de 37 dígitos");
        // The inner document without the authorization around it.
        const QByteArray inner = sim::signed_document(s, d).toUtf8();
        QTest::newRow("bare, unsigned") << inner << key << QStringLiteral("es un comprobante «factura» sin firma ni autorización");
        QTest::newRow("unknown root") << QByteArray("<?xml version=\"1.0\"?><respuesta/>") << key
                                      << QStringLiteral("no tiene la forma de un comprobante autorizado (elemento raíz «respuesta»)");
        QTest::newRow("empty answer") << QByteArray("<RespuestaAutorizacionComprobante><autorizaciones/></RespuestaAutorizacionComprobante>")
                                      << key << QStringLiteral("la respuesta del SRI no contiene ninguna autorización");
        // Adding 14, the length of the closing tag, puts c1 just behind it, so the element is
        // removed whole.
        const int c0 = good.indexOf("<comprobante>"), c1 = good.indexOf("</comprobante>") + 14;
        QTest::newRow("no comprobante") << QByteArray(good).remove(c0, c1 - c0) << key
                                        << QStringLiteral("la autorización no contiene el comprobante");
        const int cdata = good.indexOf("<![CDATA[") + 9;
        QByteArray inner_cut = good;
        // Keeps the first 300 bytes of the inner document and the end of the CDATA section. The
        // wrapper remains well formed and the damage shows once the inner document is parsed.
        inner_cut.remove(cdata + 300, good.indexOf("]]>") - cdata - 300);
        QTest::newRow("inner cut") << inner_cut << key << QStringLiteral("el comprobante que contiene está incompleto");
        QByteArray no_key = good;
        // Takes the key out of the inner document while the authorization number still carries it:
        // the number does not stand in for a missing claveAcceso.
        no_key.replace("<claveAcceso>" + key.toLatin1() + "</claveAcceso>", "");
        QTest::newRow("no claveAcceso") << no_key << key << QStringLiteral("el comprobante no contiene clave de acceso");
    }
    void xml_refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, motivo);
        const XmlCheckResult r = check_xml(bytes, key);
        QVERIFY(!r.ok);
        // A refusal carries no parsed document, so callers can't pick up data from a refused file.
        QVERIFY(!r.xml);
        QCOMPARE(r.motivo, motivo);
        // The message wraps the reason in a fixed sentence and adds the full stop, so reasons are
        // written without one.
        QCOMPARE(r.message(), QStringLiteral("El XML descargado no es un comprobante autorizado: %1.").arg(motivo));
    }

    // Escaped text instead of CDATA, a declaration naming another encoding, and earlier refusals
    // listed before the authorisation: all read as the same document.
    void xml_variants_of_the_wrappers()
    {
        sim::Scenario s;
        const sim::Document d = doc_of(s, 0);
        const QString inner = sim::signed_document(s, d);
        QString escaped = inner;
        // The ampersand goes first. The other way round, the & of each new &lt; would be escaped
        // again and the tags would come back as text.
        escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        // The inner declaration now names an encoding that the bytes do not use, as the answer is
        // sent in UTF-8. The check has to go by the outer document.
        escaped.replace(QStringLiteral("UTF-8"), QStringLiteral("ISO-8859-1"));
        // The refused authorization stands first and its content is not XML, so taking the first
        // entry would fail. Both placeholders are filled in one call, which keeps a percent sign
        // in the document from being taken for a placeholder.
        const QString answer = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RespuestaAutorizacionComprobante><claveAccesoConsultada>%1"
            "</claveAccesoConsultada><numeroComprobantes>2</numeroComprobantes><autorizaciones>"
            "<autorizacion><estado>NO AUTORIZADO</estado><comprobante>x</comprobante></autorizacion>"
            "<autorizacion><estado>AUTORIZADO</estado><numeroAutorizacion>%1</numeroAutorizacion>"
            "<fechaAutorizacion>05/03/2024 10:22:11</fechaAutorizacion><comprobante>%2</comprobante></autorizacion>"
            "</autorizaciones></RespuestaAutorizacionComprobante>")
                                   .arg(d.clave, escaped);
        const XmlCheckResult r = check_xml(answer.toUtf8(), d.clave);
        QVERIFY2(r.ok, qPrintable(r.motivo));
        // 05/03/2024 is day first: 5 March, not 3 May.
        QCOMPARE(r.xml->fecha_autorizacion, QDateTime(QDate(2024, 3, 5), QTime(10, 22, 11)));
        // The name comes from inside the escaped document, which shows that it was unescaped and
        // parsed.
        QCOMPARE(r.xml->document.text_at(u"infoTributaria/razonSocial"), d.contraparte_nombre);
    }

    // A whole PDF needs its header and an %%EOF marker within the last 1024 bytes. 900 trailing
    // spaces keep the marker in that range, 1100 push it out, and a web page that happens to
    // contain the marker still fails for want of the header.
    void pdf_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        sim::Scenario s;
        const QByteArray pdf = sim::document_pdf(s, doc_of(s, 0));
        QTest::newRow("the portal's PDF") << pdf << true;
        QTest::newRow("no line break after %%EOF") << pdf.chopped(1) << true;
        QTest::newRow("CR LF after %%EOF") << pdf.chopped(1) + "\r\n" << true;
        QTest::newRow("trailing bytes within 1 KB") << pdf + QByteArray(900, ' ') << true;
        QTest::newRow("cut in half") << pdf.left(pdf.size() / 2) << false;
        QTest::newRow("%%EOF only earlier than the last KB") << pdf + QByteArray(1100, ' ') << false;
        QTest::newRow("html page") << QByteArray("<html><body>No se pudo generar el archivo %%EOF</body></html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("header alone") << QByteArray("%PDF-1.4\n") << false;
    }
    // The same bytes go through the check in memory and the one on a file; the two have to agree
    // on each row.
    void pdf()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        QCOMPARE(pdf_is_complete(bytes), whole);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("k.pdf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closed first, so that buffered bytes reach the disk before the file is read back.
        f.close();
        QCOMPARE(pdf_file_is_complete(f.fileName()), whole);
    }

    // The key as each kind of generator draws it, and what must not be read as one.
    void pdf_access_keys_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("flate");
        QTest::addColumn<int>("found"); // 1: the key, 0: nothing
        sim::Scenario s;
        const QByteArray k = doc_of(s, 0).clave.toLatin1();
        // Opens a text object and moves to 40, 700. Rows that use it twice therefore start both
        // text objects at the same place.
        const QByteArray bt = "BT /F1 9 Tf 40 700 Td ";
        QTest::newRow("literal") << bt + "(CLAVE DE ACCESO) Tj T* (" + k + ") Tj ET" << false << 1;
        QTest::newRow("literal, flate") << bt + "(" + k + ") Tj ET" << true << 1;
        QTest::newRow("hex") << bt + hex_of(k, false) + " Tj ET" << true << 1;
        QTest::newRow("hex, two-byte codes") << bt + hex_of(k, true) + " Tj ET" << true << 1;
        // Writes the first digit as a three-figure octal code and leaves the rest as it is: a 0 is
        // character 48, written \060.
        QTest::newRow("octal escapes") << bt + "(\\" + QByteArray::number(int(k[0]), 8).rightJustified(3, '0') + k.mid(1) + ") Tj ET" << false << 1;
        // Pieces of 20, 9 and 20 digits. The moves between them are horizontal, so all 49 stay on
        // one line and must be joined.
        QTest::newRow("split across Tj on one line")
            << bt + "(" + k.left(20) + ") Tj 60 0 Td (" + k.mid(20, 9) + ") Tj 30 0 Td (" + k.mid(29) + ") Tj ET"
            << true << 1;
        // Pieces of 10, 30 and 9 digits, the last in hex. The numbers between them are spacing and
        // must not be read as digits of the key.
        QTest::newRow("split inside a TJ array")
            << bt + "[(" + k.left(10) + ") -12 (" + k.mid(10, 30) + ") 4.5 <" + k.mid(40).toHex() + ">] TJ ET" << true
            << 1;
        // Tm sets an absolute position: x runs 40, 46, 52 and so on while y stays at 500, so the
        // digits share a line although each is drawn by itself.
        QTest::newRow("one digit per Tm on one line")
            << [&] {
                   QByteArray c = "BT /F1 9 Tf ";
                   for (int i = 0; i < k.size(); ++i)
                       c += "1 0 0 1 " + QByteArray::number(40 + 6 * i) + " 500 Tm (" + k.mid(i, 1) + ") Tj ";
                   return c + "ET";
               }()
            << true << 1;
        // Moving down by 12 starts another line, and digits are not joined across lines.
        QTest::newRow("halves on two lines") << bt + "(" + k.left(24) + ") Tj 0 -12 Td (" + k.mid(24) + ") Tj ET"
                                             << true << 0;
        // The two halves are at the same position, so what keeps them apart here is the end of the
        // text object.
        QTest::newRow("halves in two text objects") << bt + "(" + k.left(24) + ") Tj ET " + bt + "(" + k.mid(24) + ") Tj ET"
                                                    << false << 0;
        // 49 digits in a row are not enough; the check digit has to be right as well.
        QTest::newRow("wrong check digit") << bt + "(" + k.chopped(1) + QByteArray::number((k.right(1).toInt() + 1) % 10)
                                                  + ") Tj ET"
                                           << false << 0;
        // The run has 50 digits. Its first 49 are a valid key, but a key is not cut out of a
        // longer number.
        QTest::newRow("part of a longer number") << bt + "(" + k + "7) Tj ET" << false << 0;
        // The key stands in a PDF comment, followed by a drawn line: parentheses alone do not make
        // it text on the page.
        QTest::newRow("not drawn text") << QByteArray("% (") + k + ")\n0 0 m 10 10 l S" << false << 0;
    }
    void pdf_access_keys()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, flate);
        QFETCH(int, found);
        sim::Scenario s;
        // The rows just say whether the key is found; the key is made again here from the same
        // default scenario and row 0.
        const QStringList expected = found ? QStringList{doc_of(s, 0).clave} : QStringList{};
        QCOMPARE(velarix::documents::pdf_access_keys(pdf_with_content(content, flate)), expected);
    }

    // A key shown in the content outweighs the file name, and the name counts when the content
    // shows none. With neither there is nothing to object to and the file passes, as it does when
    // the row's own key is not a valid one.
    void pdf_of_another_document_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("shows"); // -1 no key, 0 the row's, 1 another's
        QTest::addColumn<bool>("row_key_valid");
        QTest::addColumn<int>("other"); // -1: it passes, else the document whose key is named
        QTest::newRow("the row's") << "K0.pdf" << 0 << true << -1;
        QTest::newRow("another's by content") << "RIDE.pdf" << 1 << true << 1;
        QTest::newRow("another's by name, content unreadable") << "K1.pdf" << -1 << true << 1;
        // The name is only a hint: a content that shows a key decides.
        QTest::newRow("named for the row, content another's") << "K0.pdf" << 1 << true << 1;
        QTest::newRow("named for the row with a count, content another's") << "K0 (1).pdf" << 1 << true << 1;
        QTest::newRow("named for another, shows the row's") << "K1.pdf" << 0 << true << -1;
        QTest::newRow("named for the row, content unreadable") << "K0.pdf" << -1 << true << -1;
        QTest::newRow("unreadable, plain name") << "RIDE.pdf" << -1 << true << -1;
        QTest::newRow("row key no key: nothing to hold against") << "K1.pdf" << 1 << false << -1;
    }
    void pdf_of_another_document()
    {
        QFETCH(QString, name);
        QFETCH(int, shows);
        QFETCH(bool, row_key_valid);
        QFETCH(int, other);
        sim::Scenario s;
        const QString k0 = doc_of(s, 0).clave, k1 = doc_of(s, 1).clave;
        // K0 and K1 in the row names stand for the two keys. They are filled in here and can't
        // clash, since a key has digits alone.
        name.replace(QStringLiteral("K0"), k0).replace(QStringLiteral("K1"), k1);
        // Without a key the page draws an image and no text, as a scanned document would.
        const QByteArray content = shows < 0 ? QByteArray("q 1 0 0 1 0 0 cm /Im1 Do Q")
                                             : "BT (" + (shows ? k1 : k0).toLatin1() + ") Tj ET";
        // A document number instead of an access key, for the rows where there is no key to
        // compare with.
        const QString row_key = row_key_valid ? k0 : QStringLiteral("001-001-000000123");
        const QString got = pdf_other_document_key(name, pdf_with_content(content, true), row_key);
        QCOMPARE(got, other < 0 ? QString() : k1);
        if (other >= 0)
            QCOMPARE(pdf_other_document_message(got), QStringLiteral("El PDF descargado es de otro comprobante (%1).").arg(k1));
    }

    // An HTML page is recognised after leading white space and in capitals, while an XML
    // declaration and a PDF header are not taken for one.
    void pdf_message()
    {
        QVERIFY(looks_like_html("\n <!DOCTYPE html><html><body>No se pudo generar el archivo</body></html>"));
        QVERIFY(looks_like_html("<HTML><HEAD><TITLE>Error</TITLE></HEAD></HTML>"));
        QVERIFY(!looks_like_html("<?xml version=\"1.0\"?><autorizacion/>"));
        QVERIFY(!looks_like_html("%PDF-1.4"));
        QCOMPARE(pdf_html_message(), QStringLiteral("El PDF descargado no es un PDF (es una página HTML)."));
        QCOMPARE(pdf_incomplete_message(), QStringLiteral("El PDF descargado está incompleto."));
        // A file that can't be opened counts as incomplete.
        QVERIFY(!pdf_file_is_complete(QStringLiteral("/nonexistent/k.pdf")));
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDocumentChecks)
#include "tst_document_checks.moc"

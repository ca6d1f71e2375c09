// Generated documents: access keys with their check digit, the authorisation XML, the PDF,
// and the row overrides a scenario can ask for.
#include "Documents.h"
#include "Pages.h"
#include "Scenario.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QtTest>

using namespace velarix::sim;

// Checks the document generator directly, with no server: each test builds a Scenario, asks
// make_document() for a row and hands both to the XML, PDF or table writer. The results are
// compared with hand-worked values, or with what a second call returns for the same input. Tests
// share only m_env, so each can run alone. Row numbers count from 0 throughout.
class TestSimDocuments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_env = std::make_unique<velarix::test::TestEnv>(); }

    // Apart from the all-zero row and the two refusals, each row has a single non-zero digit, so
    // the sum is that digit times its weight and the expected value can be checked by hand.
    void check_digit_data()
    {
        QTest::addColumn<QString>("first48");
        QTest::addColumn<int>("digit");
        // Sum 2..7 weights from the right; 11 - sum % 11, with 11 -> 0 and 10 -> 1.
        QTest::newRow("all zeros gives 11 -> 0") << QString(48, QLatin1Char('0')) << 0;
        QTest::newRow("last digit 1: 11-2 = 9") << QString(47, QLatin1Char('0')) + QLatin1Char('1') << 9;
        // 5 times weight 2 is 10 and 11 - 10 is 1 already. The special case 10 -> 1 would need a
        // remainder of 1 instead.
        QTest::newRow("last digit 5: sum 10, 11-10 = 1") << QString(47, QLatin1Char('0')) + QLatin1Char('5') << 1;
        QTest::newRow("second from right weighs 3") << QString(46, QLatin1Char('0')) + QStringLiteral("10") << 8;
        // Weights repeat every six places: the 48th digit from the right has 47 before it, 47 % 6
        // = 5, so it weighs 2 + 5 = 7 and gives 11 - 7 = 4.
        QTest::newRow("48th from right weighs 7") << QLatin1Char('1') + QString(47, QLatin1Char('0')) << 4;
        // Six digits stand to the right of the 1, and 6 % 6 = 0 brings the weight back to 2. Had
        // the weights run on to 8, the result would be 3.
        QTest::newRow("weights restart at 2 on the 7th") << QString(41, QLatin1Char('0')) + QStringLiteral("1000000") << 9;
        QTest::newRow("too short") << QStringLiteral("123") << -1;
        // This input has the full 48 characters, so a length test alone would let it through; the
        // -1 must come from looking at the characters.
        QTest::newRow("not digits") << QString(47, QLatin1Char('0')) + QLatin1Char('x') << -1;
    }
    void check_digit()
    {
        QFETCH(QString, first48);
        QFETCH(int, digit);
        QCOMPARE(access_key_check_digit(first48), digit);
    }

    // Reads the key by fixed positions: 2 to 7 hold month and year (112023), 8 and 9 the document
    // type, 10 to 22 the RUC of the issuer. Three hundred rows give the check digit many different
    // sums to work on.
    void keys_are_valid_and_carry_the_period()
    {
        Scenario s;
        s.documents = 300;
        s.year = 2023;
        s.month = 11;
        QSet<QString> keys;
        for (int row = 0; row < s.documents; ++row) {
            const Document d = make_document(s, row);
            QVERIFY2(is_valid_access_key(d.clave), qPrintable(d.clave));
            QCOMPARE(d.clave.mid(2, 6), QStringLiteral("112023"));
            QCOMPARE(d.clave.mid(8, 2), d.cod_doc);
            QCOMPARE(d.clave.mid(10, 13), d.contraparte_ruc); // received: the issuer's RUC
            QVERIFY(d.tipo_serie.endsWith(d.serie));
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{3}-\\d{3}-\\d{9}$")).match(d.serie).hasMatch());
            keys.insert(d.clave);
        }
        // A set drops repeats, so the sizes agree only if no two rows share a key.
        QCOMPARE(keys.size(), s.documents);

        s.kind = Kind::Emitidos;
        QCOMPARE(make_document(s, 4).clave.mid(10, 13), s.ruc); // issued: the taxpayer is the issuer
    }

    void a_corrupted_key_is_refused()
    {
        const QString key = make_document(Scenario{}, 0).clave;
        QString bad = key;
        // The character must stay a digit, or the key would be refused for that and the check
        // digit would go untested; hence 9 steps down to 8. Index 20 weighs 5, so the sum moves by
        // 5. Only remainders 1 and 10 share a check digit, and they lie 9 apart, so this change
        // cannot go unnoticed.
        bad[20] = bad[20] == QLatin1Char('9') ? QLatin1Char('8') : QChar(bad[20].unicode() + 1);
        QVERIFY(is_valid_access_key(key));
        QVERIFY(!is_valid_access_key(bad));
        // The first 48 characters lack the check digit, so nothing is left to compare the sum
        // with.
        QVERIFY(!is_valid_access_key(key.left(48)));
    }

    // Two scenarios left at their defaults must agree byte for byte, with the document built
    // afresh for every call. A current time or an unseeded random number in the output would break
    // this.
    void same_seed_same_bytes_other_seed_other_documents()
    {
        Scenario a, b, c;
        c.seed = 2;
        for (int row : {0, 3, 6}) {
            QCOMPARE(document_xml(a, make_document(a, row)), document_xml(b, make_document(b, row)));
            QCOMPARE(document_pdf(a, make_document(a, row)), document_pdf(b, make_document(b, row)));
            QVERIFY(make_document(a, row).clave != make_document(c, row).clave);
        }
    }

    void xml_wraps_the_invoice_with_its_key()
    {
        Scenario s;
        const Document d = make_document(s, 2);
        const QString xml = QString::fromUtf8(document_xml(s, d));
        QVERIFY(xml.startsWith(QStringLiteral("<?xml")));
        QVERIFY(xml.contains(QStringLiteral("<numeroAutorizacion>") + d.clave + QStringLiteral("</numeroAutorizacion>")));
        QVERIFY(xml.contains(QStringLiteral("<claveAcceso>") + d.clave + QStringLiteral("</claveAcceso>")));
        QVERIFY(xml.contains(QStringLiteral("<estado>AUTORIZADO</estado>")));
        const int cdata = xml.indexOf(QStringLiteral("<![CDATA["));
        // The text begins with the XML declaration, so a CDATA section found at all lies past 0,
        // and -1 means there is none.
        QVERIFY(cdata > 0 && xml.indexOf(QStringLiteral("]]>")) > cdata);
        QXmlStreamReader reader(xml);
        // atEnd() also turns true at the first parse error, so the loop ends on malformed input
        // and the error is read afterwards. The parser takes CDATA content as plain text, so this
        // covers the outer document, not markup inside the section.
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }

    void pdf_has_exact_cross_reference_offsets()
    {
        Scenario s;
        const Document d = make_document(s, 1);
        const QByteArray pdf = document_pdf(s, d);
        QVERIFY(pdf.startsWith("%PDF-1."));
        QVERIFY(pdf.endsWith("%%EOF\n"));
        QVERIFY(pdf.contains("(" + d.clave.toLatin1() + ")"));

        // Follows the path of a PDF reader: the last startxref gives the offset of the table, and
        // the table gives the offset of each object. The 10 skips "startxref\n" itself.
        const int sx = pdf.lastIndexOf("startxref\n");
        const int xref = pdf.mid(sx + 10).split('\n').first().toInt();
        QVERIFY(pdf.mid(xref).startsWith("xref\n0 6\n"));
        const QList<QByteArray> lines = pdf.mid(xref).split('\n');
        for (int obj = 1; obj <= 5; ++obj) {
            const QByteArray entry = lines[2 + obj];
            QCOMPARE(entry.size(), 19); // 20 bytes with the line feed
            const int off = entry.left(10).toInt();
            QVERIFY2(pdf.mid(off).startsWith(QByteArray::number(obj) + " 0 obj"), entry.constData());
        }
        const int len_at = pdf.indexOf("/Length ") + 8;
        const int length = pdf.mid(len_at, pdf.indexOf(' ', len_at) - len_at).toInt();
        // The first "stream\n" must be the opening keyword, as "endstream" can only follow it.
        // Adding the declared length has to land exactly on the line feed before "endstream", so
        // that line feed is not part of the length.
        const int stream = pdf.indexOf("stream\n") + 7;
        QCOMPARE(pdf.mid(stream + length, 10), QByteArray("\nendstream"));
    }

    void pdf_text_escapes_and_folds()
    {
        const QByteArray pdf = make_text_pdf({QStringLiteral("Núñez (a\\b)")});
        // Parentheses delimit a PDF string and a backslash starts an escape, so those in the text
        // each gain a backslash, while accented letters lose their accents.
        QVERIFY(pdf.contains("(Nunez \\(a\\\\b\\)) Tj"));
    }

    void row_overrides()
    {
        // The overrides are spread over rows 1 to 5, and row 0 stays plain as the one to compare
        // with. Row 1 takes two of them, which shows that they combine.
        Scenario s;
        s.documents = 6;
        s.rows_without_xml = {1};
        s.rows_without_pdf = {2};
        s.rows_empty_key = {3};
        s.duplicate_of = {{5, 0}};
        s.tipo_serie = {{4, QStringLiteral("Factura 001/001:12?*")}};
        s.counterpart_name = {{1, QStringLiteral("DOCUMENTOS Y ARCHIVOS CIA. LTDA.")}};
        const Document d0 = make_document(s, 0);
        QVERIFY(!make_document(s, 1).has_xml_link && make_document(s, 1).has_pdf_link);
        QVERIFY(make_document(s, 2).has_xml_link && !make_document(s, 2).has_pdf_link);
        // Only the text of the cell is emptied; the document keeps a valid key, which its files
        // can still carry.
        QVERIFY(make_document(s, 3).clave_celda.isEmpty());
        QVERIFY(is_valid_access_key(make_document(s, 3).clave));
        QCOMPARE(make_document(s, 4).tipo_serie, QStringLiteral("Factura 001/001:12?*"));
        // The name shows in the row and in the documents the supplier issued.
        const Document d1 = make_document(s, 1);
        QCOMPARE(d1.contraparte_nombre, QStringLiteral("DOCUMENTOS Y ARCHIVOS CIA. LTDA."));
        QVERIFY(tbody_rows_html(s, Kind::Recibidos, true, 1).contains(QStringLiteral("<br/>DOCUMENTOS Y ARCHIVOS CIA. LTDA.")));
        QVERIFY(document_xml(s, d1).contains("<razonSocial>DOCUMENTOS Y ARCHIVOS CIA. LTDA.</razonSocial>"));
        QVERIFY(document_pdf(s, d1).contains("DOCUMENTOS Y ARCHIVOS CIA. LTDA."));
        const Document d5 = make_document(s, 5);
        QCOMPARE(d5.clave, d0.clave);
        QCOMPARE(d5.pdf_file_name(), d0.pdf_file_name());
        QVERIFY(document_xml(s, d5).contains(d0.clave.toLatin1()));
        QVERIFY(document_xml(s, d5) != document_xml(s, d0)); // same key, another listing
        QCOMPARE(d0.xml_file_name(true), d0.clave + QStringLiteral(".XML"));
        QCOMPARE(d0.xml_file_name(false), d0.clave + QStringLiteral(".xml"));
    }

    // The row link lookups match any element whose text mentions xml, ride, pdf or documentos;
    // the generated cell texts must never do that, or a cell would pass for a link.
    void cell_texts_never_look_like_links()
    {
        Scenario s;
        s.documents = 200;
        s.paginator = false;
        const QString rows = tbody_rows_html(s, Kind::Recibidos, true, 1);
        QString text = rows;
        // Links go first, together with their text. If all tags were stripped first, the link
        // texts could no longer be told from cell texts and would fail the word check. The lazy
        // match stops at the nearest closing tag, so text between two links is kept.
        text.remove(QRegularExpression(QStringLiteral("<a [^>]*>.*?</a>")));
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        for (const char* word : {"xml", "pdf", "ride", "documentos"})
            QVERIFY2(!text.contains(QLatin1String(word), Qt::CaseInsensitive), word);
        // Counted in the untouched rows, these also prove that the word check did not pass on an
        // empty table.
        QCOMPARE(rows.count(QStringLiteral(":lnkXml\"")), 200);
        QCOMPARE(rows.count(QStringLiteral(":lnkPdf\"")), 200);
    }

    void titles_map_to_fields_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("field");
        // Several titles share words, so the match order matters: authorisation alone means the
        // key, but with a date it means the authorisation date.
        QTest::newRow("portal key title") << QStringLiteral("Clave de acceso / Nro. de autorización") << int(Field::Clave);
        QTest::newRow("capitals, no accent") << QStringLiteral("CLAVE DE ACCESO") << int(Field::Clave);
        QTest::newRow("authorisation number alone") << QStringLiteral("Nro. Autorización.") << int(Field::Clave);
        QTest::newRow("authorisation date") << QStringLiteral("Fecha y hora de autorización") << int(Field::FechaAutorizacion);
        QTest::newRow("issue date, full stop") << QStringLiteral("F. Emisión.") << int(Field::FechaEmision);
        QTest::newRow("type and series") << QStringLiteral("Tipo y serie de comprobante") << int(Field::TipoSerie);
        QTest::newRow("issuer") << QStringLiteral("RUC y Razón social emisor") << int(Field::Contraparte);
        QTest::newRow("xml link") << QStringLiteral("XML") << int(Field::Xml);
        QTest::newRow("printed form link") << QStringLiteral("RIDE") << int(Field::Pdf);
        QTest::newRow("number") << QStringLiteral("Nro.") << int(Field::Numero);
        QTest::newRow("empty") << QString() << int(Field::Vacio);
        QTest::newRow("unknown wording") << QStringLiteral("Estado") << int(Field::Vacio);
    }
    void titles_map_to_fields()
    {
        QFETCH(QString, title);
        QFETCH(int, field);
        QCOMPARE(int(field_for_title(title)), field);
    }

private:
    std::unique_ptr<velarix::test::TestEnv> m_env;
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestSimDocuments)
#include "tst_sim_documents.moc"

// Which element of a row the file step clicks, on real rows in real Chromium: the link itself,
// also when a supplier, type or address cell holds one of the words the link expressions look for.
#include "download/RowFile.h"
#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix;
using download::FileKind;
using webdriver::By;
// Lets a FileKind travel through the data table, where addColumn and QFETCH store it as a meta
// type. It has to stand outside any function or class.
Q_DECLARE_METATYPE(FileKind)

class TestRowLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;
    // One server and one browser serve all the rows, since starting them for each would be slow.
    std::unique_ptr<test::PageServer> pages;
    std::shared_ptr<webdriver::Session> browser;
    // Numbers the pages, so each row gets an address of its own and cannot be answered with an
    // earlier page.
    int page_no = 0;

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        pages = std::make_unique<test::PageServer>();
        browser = test::start_test_browser(env->root() + QStringLiteral("/downloads"));
    }
    void cleanupTestCase()
    {
        // The pointer is null if the browser never started. It quits before the server and the
        // environment go, as its download folder lies under the environment's root.
        if (browser)
            browser->quit();
        pages.reset();
        env.reset();
    }

    // `cells` is the row's content; the element to click carries data-want, none when nothing fits.
    void picks_the_link_data()
    {
        QTest::addColumn<QString>("cells");
        QTest::addColumn<FileKind>("kind");
        // Shaped like the portal's own link: the word is in the id, the title and the image's alt,
        // with no visible text.
        const QString portal_pdf = QStringLiteral(
            "<td><a data-want id='f:t:0:lnkPdf' href='#' title='Descargar PDF'><img alt='PDF' src='data:,'></a></td>");
        const QString portal_xml = QStringLiteral(
            "<td><a data-want id='f:t:0:lnkXml' href='#' title='Descargar XML'><img alt='XML' src='data:,'></a></td>");

        // The supplier cell comes before the link and holds a word for PDF, so taking the first
        // match in the row would click the wrong cell.
        QTest::newRow("supplier named documentos, portal link")
            << "<td>0990017514001<br>DOCUMENTOS Y ARCHIVOS CIA. LTDA.</td>" + portal_pdf << FileKind::PDF;
        QTest::newRow("supplier named xml, portal link")
            << "<td><div>XML SOLUCIONES S.A.</div></td>" + portal_xml << FileKind::XML;
        // With no id to go by, the title is all that marks this link.
        QTest::newRow("type cell with ride, link without id")
            << "<td>Factura RIDE 001-001-000000123</td><td><a data-want href='#' title='Descargar XML'>"
               "<img src='data:,'></a></td>"
            << FileKind::XML;
        QTest::newRow("address with pdf, a button")
            << "<td>Av. de los PDF y Calle 2</td><td><button data-want type='button'>Descargar PDF</button></td>"
            << FileKind::PDF;
        // The word sits two levels below the link; the answer must be the a element around it, not
        // the b that holds the text.
        QTest::newRow("link text in a nested span")
            << "<td>Calle Documentos 12</td><td><a data-want href='#'><span><b>Documentos</b></span></a></td>"
            << FileKind::PDF;
        // There is no a or button here, so the handler marks what can be clicked. The div around
        // it contains the same text and must lose.
        QTest::newRow("element with an onclick handler")
            << "<td>XML Corp</td><td><div><span data-want onclick='void 0'>Descargar XML</span></div></td>"
            << FileKind::XML;
        // Both the cell and the link can be clicked and both contain the word; the inner link has
        // to win.
        QTest::newRow("cell with its own handler holds the link")
            << "<td onclick='void 0'><a data-want href='#'>Ver PDF</a></td>" << FileKind::PDF;
        // The first link matches by its text alone, while the span carries the portal's id and is
        // preferred although it comes later.
        QTest::newRow("the id beats a link element")
            << "<td><a href='#'>XML SOLUCIONES</a></td><td><span data-want id='f:t:0:lnkXml'>XML</span></td>"
            << FileKind::XML;
        // The cell, the div and the span all contain the word, and the deepest of them is
        // expected.
        QTest::newRow("no link element: the innermost match")
            << "<td><div class='dl'><span data-want>PDF</span></div></td>" << FileKind::PDF;
        // An input has no text content, so its title must match, here in lower case.
        QTest::newRow("an input") << "<td>RIDE S.A.</td><td><input data-want type='image' title='xml' src='data:,'></td>"
                                  << FileKind::XML;
        QTest::newRow("nothing matches") << "<td>Factura</td><td>12.00</td>" << FileKind::PDF;
    }
    void picks_the_link()
    {
        QFETCH(QString, cells);
        QFETCH(FileKind, kind);
        const QString path = QStringLiteral("/fila%1").arg(++page_no);
        // The row is wrapped in a full table because an HTML parser drops tr and td tags found
        // outside one.
        pages->add(path, "text/html; charset=utf-8",
                   ("<!doctype html><html><body><table><tbody><tr id='fila'>" + cells + "</tr></tbody></table></body></html>")
                       .toUtf8());
        browser->navigate(pages->url(path));
        const webdriver::Element row = browser->find_element(By::id(QStringLiteral("fila")));
        const auto wanted = row.find_elements(By::css(QStringLiteral("[data-want]")));
        const auto got = download::detail::enlace_de_fila(row, kind);
        // Checks both directions: a marked row must give an element, and the row without a mark
        // must give none.
        QCOMPARE(got.has_value(), !wanted.empty());
        // data-want has no value, so a marked element reads as an empty string; null is what tells
        // an unmarked one.
        if (got)
            QVERIFY2(!got->attribute(QStringLiteral("data-want")).isNull(), qPrintable(got->outer_html()));
    }
};

QTEST_GUILESS_MAIN(TestRowLinks)
#include "tst_row_links.moc"

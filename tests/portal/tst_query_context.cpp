// The query readers (RUC, period, server error) on real pages in real Chromium.
#include "PortalFixture.h"

#include "core/Pacing.h"
#include "portal/QueryContext.h"
#include "portal/QueryPatterns.h"
#include "portal/TableLocator.h"
#include "support/PortalSim.h"
#include "support/RunSuites.h"

#include <QDate>
#include <QtTest>

using namespace velarix;
using OptStr = std::optional<QString>;
namespace patterns = velarix::portal::patterns;
// Checks what the RUC, period and server-error readers return for pages loaded in a live browser.
// Slots named with _data build rows of page content and expected results; the slot of the same
// name loads one row through show() or a PortalSim, calls the reader and compares. The slots share
// one browser through g_fx, one page counter and the process-wide Pacing scale, so a slot that
// changes frame or scale affects what runs after it. main() must set g_fx before the suites start,
// and the suite that quits the browser has to stay at the end of its list.
Q_DECLARE_METATYPE(QJsonObject)

namespace {
// Borrowed, not owned: it points at the fixture on main()'s stack. Nothing here tests it for null.
test::PortalFixture* g_fx = nullptr;
int g_page = 0;

// Each case gets its own address, so the browser never shows a cached page.
void show(const QString& body, const QString& title = QStringLiteral("SRI en línea"),
          const QString& path = QStringLiteral("/p"))
{
    // The counter goes up before it is used, so with g_page at 4 and the default path the page is
    // served at /p5. Title and body go in with one two-argument arg() call, which fills both
    // markers in a single pass; with two calls in a row, a %2 inside the title would be taken for
    // the body's marker.
    g_fx->show(path + QString::number(++g_page),
               QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>%1</title></head>"
                              "<body>%2</body></html>")
                   .arg(title, body));
}

QString current_month()
{
    // Width 2 with a zero as fill gives March as 03 and November as 11, the two-digit form the
    // period reader returns.
    return QStringLiteral("%1").arg(QDate::currentDate().month(), 2, 10, QLatin1Char('0'));
}
QString current_year()
{
    return QString::number(QDate::currentDate().year());
}
} // namespace

// Pins the order in which the RUC reader ranks its sources: input values, then a labelled number
// in the page text, then an unlabelled one. The result table is left out of the text, and the
// table's frame is tried when the top document has nothing.
class TestDetectarRuc : public QObject {
    Q_OBJECT
private slots:
    // OptStr() in the last column means that the reader has to report no RUC at all, which is not
    // the same as an empty string.
    void reads_ruc_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("hidden input first")
            << "<input type='hidden' name='r' value='1790012345001'><p>RUC: 0999999999001</p>" << "SRI"
            << OptStr("1790012345001");
        // The first 13 of these 14 digits would read as 1790012345001. The row demands that the
        // longer run is rejected whole and that the search then goes on to the page text.
        QTest::newRow("14-digit field gives nothing, page text does")
            << "<input type='hidden' value='17900123450012'><div>Contribuyente</div><div>RUC: 0912345678001</div>"
            << "SRI" << OptStr("0912345678001");
        QTest::newRow("line of its own") << "<p>Consulta de comprobantes</p><p>RUC: 1790012345001</p>" << "SRI"
                                         << OptStr("1790012345001");
        // This table lacks the body id of the result table, so its supplier number stays in the
        // text that is searched. It is the rival number in the rows below: a labelled RUC must
        // beat it wherever it stands, while an unlabelled one that comes later must not.
        const QString proveedores = QStringLiteral(
            "<table><tr><th>RUC y Razón social emisor</th></tr><tr><td>0990017514001<br>PROVEEDOR S.A.</td></tr></table>");
        // The dots between the spans come from a CSS ::before rule: they are drawn but are not
        // characters of an element, so the reader cannot count on them to part the name from the
        // label.
        QTest::newRow("header with drawn dots, no input")
            << "<style>.s>*+*::before{content:'\u00b7';margin:0 6px}</style><div class='s'><span>Bienvenido CONTRIBUYENTE "
               "DE PRUEBA</span> <span>RUC: 1712345678001</span> <a href='#'>Cerrar sesión</a></div>" + proveedores
            << "SRI" << OptStr("1712345678001");
        // Two div elements put a line break between label and number in the displayed text, and
        // the label has to reach across it. The supplier number 0990017514001 stands earlier and
        // still loses, because the RUC in its header is followed by other words.
        QTest::newRow("label and number in two elements")
            << proveedores + "<div><div>RUC:</div><div>1712345678001</div></div>" << "SRI" << OptStr("1712345678001");
        QTest::newRow("supplier column before the header")
            << proveedores + "<p>Bienvenido CONTRIBUYENTE DE PRUEBA · R.U.C. 1712345678001 · Cerrar sesión</p>" << "SRI"
            << OptStr("1712345678001");
        QTest::newRow("label, space and digits") << "<p>Usuario conectado</p><span>RUC 1790012345001</span>" << "SRI"
                                                 << OptStr("1790012345001");
        // Usuario is no RUC label, so both numbers count as unlabelled and page order decides:
        // 0990017514001 comes first and is returned.
        QTest::newRow("unlabelled number, first in the page")
            << proveedores + "<p>Usuario: 1790012345001</p>" << "SRI" << OptStr("0990017514001");
        // The result table names the suppliers: never read for the taxpayer, header and rows alike.
        const QString resultado = QStringLiteral(
            "<table><thead><tr><th>RUC y Razón social emisor</th></tr></thead><tbody id='frmPrincipal:tablaCompRecibidos_data'>"
            "<tr><td>0990017514001<br>PROVEEDOR S.A.</td></tr><tr><td>1791234567001<br>OTRO</td></tr></tbody></table>");
        QTest::newRow("only the result table has numbers")
            << "<p>Usuario conectado</p>" + resultado << "SRI" << OptStr();
        // The same user line loses to a plain table in the unlabelled row above. Here the earlier
        // numbers sit in the result table and are skipped, so 1790012345001 is the first one left.
        QTest::newRow("user line after the result table")
            << resultado + "<p>Usuario: 1790012345001</p>" << "SRI" << OptStr("1790012345001");
        // The table gets an inline display value of its own before loading. reads_ruc() looks for
        // the word inline-table in the body and, after the read, checks that the element still has
        // this value.
        QTest::newRow("the table stays as it was")
            << "<p>Usuario</p><div id='envoltura'>" + QString(resultado).replace("<table>", "<table style='display: inline-table'>")
                   + "</div>"
            << "SRI" << OptStr();
        // Groups of 3, 7 and 3 digits join into the 13 of 1790012345001.
        QTest::newRow("digits split by spaces read as one")
            << "<p>USUARIO: 179 0012345 001</p>" << "SRI" << OptStr("1790012345001");
        QTest::newRow("no number at all") << "<p>RUC: no disponible</p>" << "SRI" << OptStr();
        QTest::newRow("title counts") << "<p>Comprobantes</p>" << "SRI - 1790012345001" << OptStr("1790012345001");
        // The input has no value attribute; the script sets the live value, so a reader of
        // attributes would find nothing in it. The row also shows a 10-digit number being
        // accepted.
        QTest::newRow("text input typed by script")
            << "<input type='text' id='q'><script>document.getElementById('q').value='0912345678'</script>"
            << "SRI" << OptStr("0912345678");
        // An input's value is not part of the page text, so once this type is skipped no other
        // source can supply the digits.
        QTest::newRow("other input kinds are not read")
            << "<input type='number' value='1790012345001'><p>sin datos</p>" << "SRI" << OptStr();
    }
    void reads_ruc()
    {
        QFETCH(QString, body);
        QFETCH(QString, title);
        QFETCH(OptStr, expected);
        show(body, title);
        QCOMPARE(portal::detectar_ruc_consulta(*g_fx->browser), expected);
        // Reading hid nothing for good: a table given a style of its own keeps it.
        if (body.contains(QStringLiteral("inline-table")))
            QCOMPARE(g_fx->browser->execute_script(QStringLiteral("return document.querySelector('table').style.display;"))
                         .toString(),
                     QStringLiteral("inline-table"));
    }

    // The top document shows no RUC: the document of the frame that holds the table is read.
    void reads_the_tables_frame_data()
    {
        QTest::addColumn<QString>("frames");   // the frames' bodies, '|' between them
        QTest::addColumn<OptStr>("expected");
        // The body id marks the frame that is to be read. The supplier number inside the table
        // must not be returned from there either.
        const QString tabla = QStringLiteral(
            "<table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>0990017514001</td></tr></tbody></table>");
        QTest::newRow("header inside the table's frame")
            << "<p>Aviso</p>|<p>Bienvenido <span>RUC: 1712345678001</span> Salir</p>" + tabla << OptStr("1712345678001");
        QTest::newRow("input inside the table's frame")
            << "<input type='hidden' value='1712345678001'>" + tabla << OptStr("1712345678001");
        // The first frame has a labelled RUC but no table; the second has the table but no number
        // outside it. The reader may neither take the first frame's RUC nor fall back on the
        // supplier's.
        QTest::newRow("only the table's frame counts")
            << "<p>RUC: 1712345678001</p>|" + tabla << OptStr();
        QTest::newRow("no table, no frame read") << QStringLiteral("<p>RUC: 1712345678001</p>") << OptStr();
    }
    void reads_the_tables_frame()
    {
        QFETCH(QString, frames);
        QFETCH(OptStr, expected);
        QString top;
        // The bar is the separator, so a frame body in the rows cannot contain one. A row without
        // a bar gives a single frame.
        const QStringList bodies = frames.split(QLatin1Char('|'));
        for (int i = 0; i < bodies.size(); ++i) {
            // show() raises g_page later, so g_page + 1 is the number its page will get: with
            // g_page at 4 the frames are /marco5-0 and /marco5-1 inside /p5. They must be
            // registered before show() loads the page that asks for them.
            const QString path = QStringLiteral("/marco%1-%2").arg(g_page + 1).arg(i);
            g_fx->pages.add(path, "text/html; charset=utf-8", ("<!doctype html><body>" + bodies[i] + "</body>").toUtf8());
            top += QStringLiteral("<iframe src='%1'></iframe>").arg(path);
        }
        show(top);
        // Polls until every frame has a readable, complete document. Read too early, a frame could
        // still be empty, and a missed table would look the same as a page without a RUC.
        QTRY_VERIFY(g_fx->browser->execute_script(
                        QStringLiteral("return [...document.querySelectorAll('iframe')].every(f => f.contentDocument "
                                       "&& f.contentDocument.readyState === 'complete');"))
                        .toBool());
        QCOMPARE(portal::detectar_ruc_consulta(*g_fx->browser), expected);
        // Reading can take the browser into the table's frame. It has to be back in the top
        // document afterwards, whether or not a RUC was found.
        QCOMPARE(g_fx->browser->execute_script(QStringLiteral("return window === window.top;")).toBool(), true);
    }

    void leaves_the_top_document()
    {
        g_fx->pages.add(QStringLiteral("/frame-ruc"), "text/html", "<p>RUC: 0912345678001</p>");
        show(QStringLiteral("<p>RUC: 1790012345001</p><iframe src='/frame-ruc'></iframe>"));
        // Starts the reader inside a frame with a RUC of its own. Getting 1790012345001 and not
        // 0912345678001 shows that it goes to the top document by itself before reading.
        g_fx->browser->switch_to_frame(0);
        QCOMPARE(portal::detectar_ruc_consulta(*g_fx->browser), OptStr("1790012345001"));
        QCOMPARE(g_fx->browser->execute_script(QStringLiteral("return window === window.top;")).toBool(), true);
    }
};

// Pins how year and month are put together. A complete period in the top document wins, then a
// complete one in the table's frame, then a year alone with today's month filled in; a month
// without a year is dropped.
class TestDetectarAnioMes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The reader sleeps during a call, and at this scale a nominal second counts as 0.05 s.
        // The scale outlasts the suite unless cleanupTestCase() sets it back.
        core::Pacing::set_scale(0.05);
    }
    void cleanupTestCase()
    {
        core::Pacing::set_scale(1.0);
    }

    void reads_period_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        // The drop-down offers 2019, a valid year, but the full date in the text input is
        // preferred to it.
        QTest::newRow("date in an input")
            << "<input type='text' value='01/03/2024'><select><option value='2019' selected>2019</option></select>"
            << "2024" << "03";
        // A date whose month is out of range is dropped whole: the 2024 of 15/13/2024 is not kept
        // and joined to the 05 of the next field.
        QTest::newRow("month 13 passed over, next field decides")
            << "<input type='text' value='15/13/2024'><input type='hidden' value='01/05/2022'>" << "2022" << "05";
        // The day comes first, so 7/11/2023 is 7 November and gives month 11, not 07. A one-digit
        // day is allowed.
        QTest::newRow("date typed by script")
            << "<input type='text' id='d'><script>document.getElementById('d').value='7/11/2023'</script>"
            << "2023" << "11";
        // In both lists the selected option is the second, so taking the first would give 2023 and
        // 01. The value 3 is padded to 03.
        QTest::newRow("drop-down values")
            << "<select id='anio'><option value='2023'>2023</option><option value='2024' selected>2024</option></select>"
               "<select id='mes'><option value='1'>1</option><option value='3' selected>3</option></select>"
            << "2024" << "03";
        QTest::newRow("month name value in any case")
            << "<select><option value='2024' selected>2024</option></select>"
               "<select><option value='ENERO'>Enero</option><option value='MaRzO' selected>Marzo</option></select>"
            << "2024" << "03";
        // No option is marked as selected, but a browser selects the first one of a single-choice
        // drop-down by default. The empty values make the reader turn to the option's text.
        QTest::newRow("drop-down texts when values are empty")
            << "<select><option value=''>2021</option></select><select><option value=''>Octubre</option></select>"
            << "2021" << "10";
        // The first options are headings and the second ones are selected, so the text has to come
        // from the selected option: 2020 and Junio give 2020 and 06.
        QTest::newRow("selected entry of a list without values")
            << "<select id='a'><option value=''>Año</option><option value='' selected>2020</option></select>"
               "<select id='m'><option value=''>Mes</option><option value='' selected>Junio</option></select>"
            << "2020" << "06";
        QTest::newRow("date in a drop-down")
            << "<select><option value='01/09/2022' selected>Septiembre</option></select>" << "2022" << "09";
        QTest::newRow("lone year and month in inputs")
            << "<input type='hidden' value='2025'><input type='text' value='4'>" << "2025" << "04";
        QTest::newRow("period text")
            << "<div>Periodo de consulta:</div><div>agosto de 2021</div>" << "2021" << "08";
        // Here the year comes before the month, the reverse of the row above, and the month is a
        // bare number: 2019 - 7 gives 2019 and 07.
        QTest::newRow("issue-date text with a number")
            << "<label>Fecha de EMISION</label> <span>2019 - 7</span>" << "2019" << "07";
        QTest::newRow("year alone gives the current month") << "<p>Periodo 2020</p>" << "2020" << current_month();
        // Marzo has no year to go with it and is not paired with the current one; both halves come
        // from today's date.
        QTest::newRow("month alone is dropped") << "<p>Periodo: marzo</p>" << current_year() << current_month();
        QTest::newRow("nothing recognisable") << "<p>Bienvenido</p>" << current_year() << current_month();
        // The label word is known without its accent, as in the issue-date row. Emisión does not
        // match it, so the 2018 5 below is not taken as a period.
        QTest::newRow("accented word alone does not match")
            << "<p>Emisión</p><p>2018 5</p>" << current_year() << current_month();
    }
    void reads_period()
    {
        QFETCH(QString, body);
        QFETCH(QString, year);
        QFETCH(QString, month);
        show(body);
        const auto [y, m] = portal::detectar_anio_mes_consulta(*g_fx->browser);
        QCOMPARE(y, year);
        QCOMPARE(m, month);
    }

    void reads_the_tables_frame_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        const QString tabla = QStringLiteral(
            "<table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>x</td></tr></tbody></table>");
        const QString filtros = QStringLiteral(
            "<select><option value='2022' selected>2022</option></select>"
            "<select><option value='11' selected>Noviembre</option></select>");
        QTest::newRow("filters inside the table's frame") << QString() << filtros + tabla << "2022" << "11";
        // Completeness outranks position: the top document would give 2020 plus today's month,
        // while the frame gives both halves, 2022 and 11.
        QTest::newRow("a whole period in the frame beats a year on top")
            << "<p>Periodo 2020</p>" << filtros + tabla << "2022" << "11";
        QTest::newRow("a year on top stays when the frame has none")
            << "<p>Periodo 2020</p>" << "<p>nada</p>" + tabla << "2020" << current_month();
        QTest::newRow("a year in the frame when the top has none")
            << QString() << "<p>Periodo 2019</p>" + tabla << "2019" << current_month();
        // Halves from two documents are not mixed, which would give 2019 and 02. The frame's year
        // is kept and the month is today's.
        QTest::newRow("a month on top is not joined to the frame's year")
            << "<p>Periodo: febrero</p>" << "<p>Periodo 2019</p>" + tabla << "2019" << current_month();
        QTest::newRow("a period on top is not replaced")
            << "<input type='hidden' value='01/05/2021'>" << filtros + tabla << "2021" << "05";
        // Without the table's body id the frame is not read, although its filters hold a complete
        // period.
        QTest::newRow("filters in a frame without the table") << QString() << filtros << current_year()
                                                               << current_month();
    }
    void reads_the_tables_frame()
    {
        QFETCH(QString, top);
        QFETCH(QString, frame);
        QFETCH(QString, year);
        QFETCH(QString, month);
        const QString path = QStringLiteral("/periodo%1").arg(g_page + 1);
        g_fx->pages.add(path, "text/html; charset=utf-8", ("<!doctype html><body>" + frame + "</body>").toUtf8());
        show(top + QStringLiteral("<iframe src='%1'></iframe>").arg(path));
        QTRY_VERIFY(g_fx->browser->execute_script(
                        QStringLiteral("const f = document.querySelector('iframe'); return !!f.contentDocument "
                                       "&& f.contentDocument.readyState === 'complete';"))
                        .toBool());
        const auto [y, m] = portal::detectar_anio_mes_consulta(*g_fx->browser);
        QCOMPARE(y, year);
        QCOMPARE(m, month);
        QCOMPARE(g_fx->browser->execute_script(QStringLiteral("return window === window.top;")).toBool(), true);
    }

    void waits_one_second()
    {
        show(QStringLiteral("<p>Bienvenido</p>"));
        // Clears what earlier slots slept, so that the total covers this one call. On a page with
        // no period and no frames it must come to one nominal second; scaled() puts the expected
        // value on the current scale.
        core::Pacing::reset_slept();
        portal::detectar_anio_mes_consulta(*g_fx->browser);
        QCOMPARE(core::Pacing::slept_seconds(), core::Pacing::scaled(1.0));
    }
};

// Covers two forms of the error check. verificar_error_servidor() ends in the top document;
// verificar_error_servidor_sin_salir() stays in the current frame when it can read the top
// document from there, and reports through its second argument when it had to leave.
class TestVerificarErrorServidor : public QObject {
    Q_OBJECT
private slots:
    void sees_server_error_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("error");
        QTest::newRow("marker in the source, any case")
            << "<h1>Error INTERNO del Servidor</h1>" << "SRI en línea" << true;
        QTest::newRow("jboss report") << "<h1>HTTP Status 500 - java.lang.ArithmeticException</h1>"
                                      << "JBoss Web/7.0.13.Final - Informe de Error" << true;
        // A comment is not displayed, so a match here means that the document's source is
        // searched, not its visible text.
        QTest::newRow("marker only in a comment") << "<!-- JBWEB000065 --><p>ok</p>" << "SRI" << true;
        // The title needs the number as well: Error 500 counts, while Error alone in the next row
        // does not.
        QTest::newRow("title error 500") << "<p>Lo sentimos</p>" << "Error 500" << true;
        QTest::newRow("title error alone") << "<p>Lo sentimos</p>" << "Error" << false;
        QTest::newRow("ordinary query page") << "<table><tr><td>1</td></tr></table>" << "Comprobantes" << false;
        // Case is ignored, but İ must not be folded to a plain i, so İNTERNO does not match
        // interno.
        QTest::newRow("dotted capital I is no plain i") << "<h1>ERROR İNTERNO DEL SERVIDOR</h1>" << "SRI" << false;
        QTest::newRow("capital letters beyond ASCII") << "<h1>ÉRROR INTERNO DEL SERVIDOR</h1>" << "SRI" << false;
        QTest::newRow("marker in an attribute") << "<div data-x='Internal Server Error'>ok</div>" << "SRI" << true;
        QTest::newRow("marker written after loading")
            << "<p id='m'></p><script>document.getElementById('m').textContent='JBoss Web';</script>" << "SRI"
            << true;
        // The script builds the number from 499+1, so the words HTTP Status 500 stand nowhere in
        // the top document's own source. They appear inside the frame, which must not count.
        QTest::newRow("marker only inside a frame's own page")
            << "<iframe srcdoc='&lt;p&gt;ok&lt;/p&gt;'></iframe><script>"
               "document.querySelector('iframe').onload=function(){this.contentDocument.body.textContent="
               "'HTTP Status '+(499+1);};</script>"
            << "SRI" << false;
        // The page is served at /error-500- plus its number. With an empty title, that address
        // must not be read as the title.
        QTest::newRow("no title, at an address that names the error") << "<p>Lo sentimos</p>" << "" << false;
        QTest::newRow("title set by the page") << "<script>document.title='Error 500';</script>" << "SRI" << true;
    }
    void sees_server_error()
    {
        QFETCH(QString, body);
        QFETCH(QString, title);
        QFETCH(bool, error);
        // The title-less case lives at an address that names the error.
        show(body, title, title.isEmpty() ? QStringLiteral("/error-500-") : QStringLiteral("/p"));
        // The frame's onload handler writes the marker on its own time; the pause lets it do so
        // before the question is asked.
        if (body.contains(QLatin1String("iframe")))
            QTest::qWait(300);
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), error);
        // The same answer as the driver's page source and title give, read in full.
        auto& d = *g_fx->browser;
        // From here page_source() and title() speak for the top document, and es_error_servidor()
        // has to reach the row's answer from them. This ties the reader to the pattern function:
        // if one of them changes its verdict alone, the row fails.
        d.switch_to_default_content();
        QCOMPARE(patterns::es_error_servidor(d.page_source(), d.title()), error);
    }

    void asks_from_inside_a_frame_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("same_origin");
        QTest::newRow("error, frame of the page's origin") << true << true;
        QTest::newRow("no error, frame of the page's origin") << false << true;
        QTest::newRow("error, frame of another origin") << true << false;
        QTest::newRow("no error, frame of another origin") << false << false;
    }
    // Answers for the top document from inside the frame; only a frame it cannot read the top
    // document from makes it leave, and then it says so.
    void asks_from_inside_a_frame()
    {
        QFETCH(bool, marker);
        QFETCH(bool, same_origin);
        // The counter is used here and raised again inside show(): with g_page at 7 the frame is
        // /marco8 and the page /p9.
        const QString frame_path = QStringLiteral("/marco%1").arg(++g_page);
        g_fx->pages.add(frame_path, "text/html; charset=utf-8", "<p>tabla</p>");
        QString frame_url = g_fx->pages.url(frame_path);
        // Both names reach the same server, but the host name is part of an origin, so the browser
        // bars this frame from reading its parent document.
        if (!same_origin)
            frame_url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        // The marker goes into the top document alone, and the frame says just tabla. An answer of
        // true, asked from inside the frame, therefore had to come from the top.
        show(QStringLiteral("<p>%1</p><iframe src='%2'></iframe>")
                 .arg(marker ? QStringLiteral("HTTP Status 500") : QStringLiteral("Comprobantes"), frame_url));
        auto& d = *g_fx->browser; // the page's load includes its frame's
        d.switch_to_frame(0);
        bool salio = false;
        QCOMPARE(portal::verificar_error_servidor_sin_salir(d, &salio), marker);
        // The flag and the browser's real position are checked separately: a flag that disagreed
        // with the position would leave the caller looking for its elements in the wrong document.
        QCOMPARE(salio, !same_origin);
        const bool in_top = d.execute_script(QStringLiteral("return window === window.top;")).toBool();
        QCOMPARE(in_top, !same_origin);
    }

    void leaves_a_frame_for_the_top_document()
    {
        // A srcdoc frame shares its parent's origin, so the top document could be read from inside
        // it. This form of the check still ends in the top document.
        show(QStringLiteral("<p>HTTP Status 500</p><iframe srcdoc='&lt;p&gt;marco&lt;/p&gt;'></iframe>"));
        auto& d = *g_fx->browser;
        d.switch_to_frame(0);
        QCOMPARE(portal::verificar_error_servidor(d), true);
        QCOMPARE(d.execute_script(QStringLiteral("return window === window.top;")).toBool(), true);
    }

};

// The same readers on the simulator's query pages, plain and framed.
class TestReadersOnThePortal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        core::Pacing::set_scale(0.05);
    }
    void cleanupTestCase()
    {
        core::Pacing::set_scale(1.0);
    }

    void reads_query_data()
    {
        QTest::addColumn<QJsonObject>("sc");
        QTest::addColumn<OptStr>("ruc");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        const QJsonObject base{{"skip_login", true}, {"ruc", "0912345678001"}, {"year", 2022}, {"month", 11}};
        // Copies base and then sets the extra keys. insert() replaces a key that is already there,
        // so a month of 1 overrides the 11 of base while ruc and year stay.
        auto with = [&](std::initializer_list<std::pair<QString, QJsonValue>> extra) {
            QJsonObject o = base;
            for (const auto& [k, v] : extra)
                o.insert(k, v);
            return o;
        };
        QTest::newRow("received query") << base << OptStr("0912345678001") << "2022" << "11";
        QTest::newRow("issued query, January")
            << with({{"kind", "emitidos"}, {"month", 1}}) << OptStr("0912345678001") << "2022" << "01";
        QTest::newRow("framed, taxpayer and period on top")
            << with({{"frame_index", 1}, {"frame_top", "ruc_period"}, {"month", 4}}) << OptStr("0912345678001")
            << "2022" << "04";
        // What the top document lacks is read in the table's frame.
        QTest::newRow("framed, user line on top")
            << with({{"frame_index", 0}, {"frame_top", "ruc"}}) << OptStr("0912345678001") << "2022" << "11";
        QTest::newRow("framed, nothing on top")
            << with({{"frame_index", 2}, {"frame_top", "none"}}) << OptStr("0912345678001") << "2022" << "11";
        QTest::newRow("taxpayer only in the header")
            << with({{"ruc_display", "header"}, {"kind", "emitidos"}}) << OptStr("0912345678001") << "2022" << "11";
        QTest::newRow("header inside the table's frame")
            << with({{"frame_index", 0}, {"frame_top", "none"}, {"ruc_display", "header"}})
            << OptStr("0912345678001") << "2022" << "11";
        // The suppliers in the table are no taxpayer.
        QTest::newRow("no taxpayer shown") << with({{"ruc_display", "none"}}) << OptStr() << "2022" << "11";
        QTest::newRow("no taxpayer shown, framed")
            << with({{"frame_index", 0}, {"frame_top", "none"}, {"ruc_display", "none"}}) << OptStr() << "2022" << "11";
    }
    void reads_query()
    {
        QFETCH(QJsonObject, sc);
        QFETCH(OptStr, ruc);
        QFETCH(QString, year);
        QFETCH(QString, month);
        test::PortalSim sim(sc);
        g_fx->browser->navigate(sim.start_url());
        // Proves that the page holds a table and, in the framed rows, leaves the browser inside
        // the table's frame. The readers below start from there and have to find their own way to
        // the top document.
        QVERIFY(portal::find_table_anywhere(*g_fx->browser).found());
        QCOMPARE(portal::detectar_ruc_consulta(*g_fx->browser), ruc);
        const auto [y, m] = portal::detectar_anio_mes_consulta(*g_fx->browser);
        QCOMPARE(y, year);
        QCOMPARE(m, month);
        QCOMPARE(g_fx->browser->execute_script(QStringLiteral("return window === window.top;")).toBool(), true);
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), false);
    }

    // The period only as the page shows it: never today's month in its place.
    void period_only_when_shown_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("shown");
        QTest::newRow("drop-downs") << "select" << true;
        QTest::newRow("none on the page") << "none" << false;
    }
    void period_only_when_shown()
    {
        QFETCH(QString, display);
        QFETCH(bool, shown);
        // This slot sets the scale itself and puts it back to 1.0 at its end, so the slot after it
        // runs at full scale. If a check fails before that, cleanupTestCase() still resets it.
        core::Pacing::set_scale(0.05);
        test::PortalSim sim(QJsonObject{{"skip_login", true}, {"year", 2022}, {"month", 11}, {"period_display", display}});
        g_fx->browser->navigate(sim.start_url());
        QVERIFY(portal::find_table_anywhere(*g_fx->browser).found());
        const auto p = portal::detectar_periodo_consulta(*g_fx->browser);
        // This reader returns an optional, unlike detectar_anio_mes_consulta(), which fills in
        // today's date. A mismatch ends the slot here, so *p is read only when there is a value.
        QCOMPARE(p.has_value(), shown);
        if (shown)
            QCOMPARE(*p, (std::pair<QString, QString>{"2022", "11"}));
        core::Pacing::set_scale(1.0);
    }

    void sees_the_portal_errors()
    {
        // One simulator serves all three navigations. The start address is loaded twice, and only
        // the first load may report an error.
        test::PortalSim sim(QJsonObject{{"skip_login", true},
                                        {"server_error_before_page", QJsonArray{1}},
                                        {"server_error_mode", "overlay"},
                                        {"server_error_ms", 60000}});
        // The error panel over the query page.
        g_fx->browser->navigate(sim.start_url());
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), true);
        // The JBoss error page itself.
        g_fx->browser->navigate(sim.base_url() + QStringLiteral("/sri-en-linea/error"));
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), true);
        // The query again, now without the panel.
        g_fx->browser->navigate(sim.start_url());
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), false);
    }
};

// Runs last: it closes the shared browser.
class TestReadersOnClosedBrowser : public QObject {
    Q_OBJECT
private slots:
    void fall_back_or_report()
    {
        core::Pacing::set_scale(0.05);
        // The page has both an error marker and a RUC, so the answers below cannot come from its
        // content. Without a session the error check says false, the period reader gives today's
        // date and the RUC reader throws.
        show(QStringLiteral("<h1>Error interno del servidor</h1><p>RUC: 1790012345001</p>"));
        // Ends the session shared by the whole program; no slot that needs a page can run after
        // this.
        g_fx->browser->quit();
        QCOMPARE(portal::verificar_error_servidor(*g_fx->browser), false);
        const auto [y, m] = portal::detectar_anio_mes_consulta(*g_fx->browser);
        QCOMPARE(y, current_year());
        QCOMPARE(m, current_month());
        // The page-text step is the one that lets the failure through.
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, portal::detectar_ruc_consulta(*g_fx->browser));
        core::Pacing::set_scale(1.0);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A local of main() that lives until run_suites() has returned, so the pointer in g_fx stays
    // valid for every suite.
    test::PortalFixture fx;
    g_fx = &fx;
    return velarix::test::run_suites<TestDetectarRuc, TestDetectarAnioMes, TestVerificarErrorServidor,
                                     TestReadersOnThePortal, TestReadersOnClosedBrowser>(argc, argv);
}

#include "tst_query_context.moc"

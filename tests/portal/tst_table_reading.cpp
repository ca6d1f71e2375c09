// Finding the result table (page, frames, headers), header maps, cell text, clicks and the
// document count, on the portal simulator and on fixture pages in real Chromium.
#include "PortalFixture.h"

#include "core/LogQueue.h"
#include "core/Pacing.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"
#include "support/PortalSim.h"
#include "support/RunSuites.h"

#include <QJsonArray>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace velarix;
using webdriver::By;

// Checks the steps from a loaded page to a document count: finding the result table, mapping its
// headers to column numbers, reading a cell, clicking, and walking the paginator. Slots work
// either on a PortalSim, mostly built from scenario(), or on small pages put up by show(), and
// drv() gives both the same browser. Where the browser stands after a search is tested too,
// because an element can be used only in the document it was found in. main() sets g_fx first, and
// the suite that quits the browser ends the list.
Q_DECLARE_METATYPE(QJsonObject)

namespace {
test::PortalFixture* g_fx = nullptr;
int g_page = 0;

// Hands out the fixture's one session by reference, so a frame switch or a timeout set through it
// stays in force for later code until it is undone.
webdriver::Session& drv()
{
    return *g_fx->browser;
}

void show(const QString& body)
{
    // Pages are served at /t1, /t2 and so on. The body goes in with a single arg() call whose
    // result is not scanned again, so a percent sign in a row's CSS, such as width:100%, arrives
    // unchanged.
    g_fx->show(QStringLiteral("/t%1").arg(++g_page),
               QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>Prueba</title></head>"
                              "<body>%1</body></html>")
                   .arg(body));
}

// The id of the frame the browser is in, or "top".
QString current_document()
{
    // window.frameElement is null in the top document and also in a frame of another origin, so
    // this tells frames apart only where they share the page's origin. An iframe without an id
    // gives an empty string.
    return drv()
        .execute_script(QStringLiteral("return window.frameElement ? window.frameElement.id : 'top';"))
        .toString();
}

bool inside(const webdriver::Element& inner, const webdriver::Element& outer)
{
    // Both elements travel as references that the browser resolves in its current document, so it
    // must be in the frame they came from. contains() is also true for an element and itself.
    return drv()
        .execute_script(QStringLiteral("return arguments[1].contains(arguments[0]);"),
                        QJsonArray{inner.to_json(), outer.to_json()})
        .toBool();
}

QJsonObject scenario(std::initializer_list<std::pair<QString, QJsonValue>> extra)
{
    // The extras are inserted after the two defaults and replace one of the same name: an
    // ajax_delay_ms of 450 in a row overrides the 20 given here.
    QJsonObject o{{QStringLiteral("skip_login"), true}, {QStringLiteral("ajax_delay_ms"), 20}};
    for (const auto& [k, v] : extra)
        o.insert(k, v);
    return o;
}

QStringList texts(const std::vector<core::QueueEvent>& msgs)
{
    // Turns each event into one line such as "info: ..." in queue order, so that a row can compare
    // a whole run of messages, kinds included, in one step.
    QStringList out;
    for (const auto& m : msgs)
        out << velarix::core::kind_name(m) + QStringLiteral(": ") + velarix::core::text_of(m);
    return out;
}
} // namespace

// Pins the choice of table: received before issued, the top document before its frames, and the
// headers as a way in when the body ids are missing. The label records how the table was found
// and, for a table in a frame, the frame's index.
class TestFindTableAnywhere : public QObject {
    Q_OBJECT
private slots:
    void on_the_portal_data()
    {
        QTest::addColumn<QJsonObject>("sc");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("rows");
        // scenario({}) sets no document count, so the 7 rows expected here and in other rows are
        // the simulator's default.
        QTest::newRow("received in the page") << scenario({}) << "CompRecibidos" << "top" << 7;
        QTest::newRow("issued in the page") << scenario({{"kind", "emitidos"}, {"documents", 3}}) << "CompEmitidos"
                                            << "top" << 3;
        QTest::newRow("only the headers tell") << scenario({{"no_ids", true}}) << "DetectadaPorEncabezado" << "top"
                                               << 7;
        // Frame numbers in the label count from 0, so the second frame is iframe[1].
        QTest::newRow("received in the second frame")
            << scenario({{"frame_index", 1}}) << "CompRecibidos_iframe[1]" << "marcoContenido" << 7;
        QTest::newRow("issued in the first frame")
            << scenario({{"frame_index", 0}, {"kind", "emitidos"}}) << "CompEmitidos_iframe[0]" << "marcoContenido"
            << 7;
        // Of 60 documents the page shows 25, and the last column counts what is on the page, not
        // the whole result.
        QTest::newRow("headers in the third frame")
            << scenario({{"frame_index", 2}, {"no_ids", true}, {"documents", 60}, {"page_size", 25}})
            << "DetectadaPorEncabezado_iframe[2]" << "marcoContenido" << 25;
        // An empty result is still a found table: the body exists and has no data rows.
        QTest::newRow("empty result") << scenario({{"documents", 0}}) << "CompRecibidos" << "top" << 0;
    }
    void on_the_portal()
    {
        QFETCH(QJsonObject, sc);
        QFETCH(QString, label);
        QFETCH(QString, document);
        QFETCH(int, rows);
        test::PortalSim sim(sc);
        drv().navigate(sim.start_url());
        const portal::LocatedTable t = portal::find_table_anywhere(drv());
        QVERIFY(t.found());
        QCOMPARE(t.label, label);
        // The expected side is derived from the label, so a table known only by its headers must
        // answer false, just like CompRecibidos.
        QCOMPARE(portal::es_tabla_emitidos(t.label), label.contains(QStringLiteral("Emitidos")));
        // The browser stays where the table is, so its elements work at once.
        QCOMPARE(current_document(), document);
        QCOMPARE(t.body->tag_name(), QStringLiteral("tbody"));
        QCOMPARE(t.table->tag_name(), QStringLiteral("table"));
        // References from another document would fail here, so this check and the row count below
        // also prove that the browser is still in the table's own document.
        QVERIFY(inside(*t.body, *t.table));
        QCOMPARE(int(t.body->find_elements(By::xpath(portal::vocab::XPATH_DATA_ROWS)).size()), rows);
    }

    void fixture_pages_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("table_id");
        // The issued table stands first in the page, so page order would give CompEmitidos; the
        // received body has to win all the same.
        QTest::newRow("both bodies: received wins")
            << "<table id='e'><tbody id='frmPrincipal:tablaCompEmitidos_data'><tr><td>e</td></tr></tbody></table>"
               "<table id='r'><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>r</td></tr></tbody></table>"
            << "CompRecibidos" << "r";
        // Both tables enclose the body, and the nearer one must be returned. The id ends in _x
        // instead of _data, so the match cannot depend on that ending.
        QTest::newRow("nearest enclosing table")
            << "<table id='outer'><tr><td><table id='inner'><tbody id='frmPrincipal:tablaCompEmitidos_x'>"
               "<tr><td>1</td></tr></tbody></table></td></tr></table>"
            << "CompEmitidos" << "inner";
        QTest::newRow("one header naming key and authorisation")
            << "<table id='h'><thead><tr><th>Clave de acceso / Nro. de autorización</th></tr></thead>"
               "<tbody><tr><td>1</td></tr></tbody></table>"
            << "DetectadaPorEncabezado" << "h";
        // The words may sit in different header cells and in capitals: one cell names the key,
        // another the authorisation, and together they qualify the table.
        QTest::newRow("headers split over cells")
            << "<table id='h'><thead><tr><th>N.</th><th>CLAVE DE ACCESO</th><th>Fecha Autorización</th></tr>"
               "</thead><tbody><tr><td>1</td></tr></tbody></table>"
            << "DetectadaPorEncabezado" << "h";
        // Table a has the right headers but no tbody to return, so the search has to go on to b
        // instead of stopping at the first match.
        QTest::newRow("passing table without body is passed over")
            << "<table id='a'><thead><tr><th>Clave de acceso</th><th>Autorización</th></tr></thead></table>"
               "<table id='b'><thead><tr><th>Clave de acceso</th><th>Autorización</th></tr></thead>"
               "<tbody><tr><td>1</td></tr></tbody></table>"
            << "DetectadaPorEncabezado" << "b";
        QTest::newRow("key alone is not enough")
            << "<table id='a'><thead><tr><th>Clave de acceso</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"
            << "" << "";
        // With no thead in the markup the browser puts both rows into a tbody it creates itself,
        // and th cells there do not count as headers.
        QTest::newRow("headers outside thead do not count")
            << "<table id='a'><tr><th>Clave de acceso</th><th>Autorización</th></tr><tr><td>1</td></tr></table>"
            << "" << "";
        QTest::newRow("no table") << "<p>Sin resultados</p>" << "" << "";
    }
    void fixture_pages()
    {
        QFETCH(QString, body);
        QFETCH(QString, label);
        QFETCH(QString, table_id);
        show(body);
        const portal::LocatedTable t = portal::find_table_anywhere(drv());
        // An empty label in the row means not found: both elements must be absent and the label
        // null, which is stricter than empty. The return is needed because the lines below
        // dereference t.table.
        if (label.isEmpty()) {
            QVERIFY(!t.found());
            QVERIFY(!t.body && !t.table);
            QVERIFY(t.label.isNull());
            return;
        }
        QVERIFY(t.found());
        QCOMPARE(t.label, label);
        QCOMPARE(t.table->attribute(QStringLiteral("id")), table_id);
    }

    // A search that fails does not go back to the top document: after trying f0 and f1 the browser
    // is still in f1. A caller that wants the page itself after a miss has to switch to it.
    void frames_without_table_leave_browser_in_last_frame()
    {
        g_fx->pages.add(QStringLiteral("/nada"), "text/html", "<p>nada</p>");
        show(QStringLiteral("<iframe id='f0' src='/nada'></iframe><iframe id='f1' src='/nada'></iframe>"));
        const portal::LocatedTable t = portal::find_table_anywhere(drv());
        QVERIFY(!t.found());
        QCOMPARE(current_document(), QStringLiteral("f1"));
    }

    void top_document_before_frames()
    {
        g_fx->pages.add(QStringLiteral("/marco-recibidos"), "text/html",
                        "<table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>f</td></tr></tbody></table>");
        // The frame comes first in the page and holds the received table, which would win within
        // one document. The top document is dealt with before a frame is entered, so the issued
        // table is the answer.
        show(QStringLiteral("<iframe id='f0' src='/marco-recibidos'></iframe>"
                            "<table id='top'><tbody id='frmPrincipal:tablaCompEmitidos_data'><tr><td>t</td></tr>"
                            "</tbody></table>"));
        const portal::LocatedTable t = portal::find_table_anywhere(drv());
        QCOMPARE(t.label, QStringLiteral("CompEmitidos"));
        QCOMPARE(current_document(), QStringLiteral("top"));
    }

    void body_without_table_is_a_failure()
    {
        // The HTML parser drops a tbody that stands outside a table, so a script has to build this
        // one. The id matches but no table encloses it, and that must surface as an exception, not
        // as a plain miss.
        show(QStringLiteral("<div id='d'></div><script>var b = document.createElement('tbody');"
                            "b.id = 'frmPrincipal:tablaCompRecibidos_data'; document.getElementById('d').appendChild(b);"
                            "</script>"));
        QVERIFY_THROWS_EXCEPTION(webdriver::NoSuchElementError, portal::find_table_anywhere(drv()));
    }
};

class TestHeaderIndexMapOnPage : public QObject {
    Q_OBJECT
private slots:
    void counts_empty_cells_and_repeats()
    {
        // Columns count from 0, and an empty header takes a number without getting an entry, so
        // the first RUC is column 1 and the key column 2. The second Ruc reduces to the same name
        // and replaces the 1 by 4. F. Emisión loses its capitals, stop and accent and becomes f
        // emision.
        show(QStringLiteral("<table id='t'><thead><tr><th></th><th>RUC</th><th>Clave de acceso</th>"
                            "<th><div class='ui-dt-c'>F. Emisión</div></th><th>Ruc</th></tr></thead>"
                            "<tbody><tr><td>1</td></tr></tbody></table>"));
        const auto table = drv().find_element(By::id(QStringLiteral("t")));
        const portal::HeaderMap expected{{QStringLiteral("ruc"), 4},
                                         {QStringLiteral("clave de acceso"), 2},
                                         {QStringLiteral("f emision"), 3}};
        QCOMPARE(portal::get_header_index_map(table), expected);
    }

    void key_column_holds_the_key()
    {
        test::PortalSim sim(scenario({{"documents", 3}}));
        drv().navigate(sim.start_url());
        const portal::LocatedTable t = portal::find_table_anywhere(drv());
        QVERIFY(t.found());
        const portal::HeaderMap map = portal::get_header_index_map(*t.table);
        QVERIFY(!map.empty());
        // Looks the column up by either of two normalised names. With std::nullopt as the last
        // argument a miss gives no value, which the next check catches, and not some default
        // column.
        const auto idx = portal::find_idx(map, {QStringLiteral("clave de acceso"), QStringLiteral("autorizacion")},
                                          std::nullopt);
        QVERIFY(idx.has_value());
        const auto rows = t.body->find_elements(By::xpath(portal::vocab::XPATH_DATA_ROWS));
        QCOMPARE(int(rows.size()), 3);
        // The simulator's own list is the reference: row r of the page has to hold the clave of
        // docs[r]. This checks the header map, the row XPath and cell_text() against each other.
        const QJsonArray docs = sim.documents();
        for (int r = 0; r < 3; ++r) {
            const auto cells = rows[r].find_elements(By::tag(QStringLiteral("td")));
            // A row with fewer cells than the header would make cells[*idx] run past the end; a
            // failing QVERIFY returns from the slot before that happens.
            QVERIFY(*idx < int(cells.size()));
            QCOMPARE(portal::cell_text(cells[*idx]), docs[r].toObject().value(QStringLiteral("clave")).toString());
        }
    }
};

// A cell can hold ui-dt-c wrappers, several lines or plain text. The result is one trimmed line,
// taken from the first wrapper if there is one and otherwise from the cell itself.
class TestCellText : public QObject {
    Q_OBJECT
private slots:
    void reads_display_text_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("text");
        // Fuera comes first in the cell but stands outside the wrapper, so it is ignored.
        QTest::newRow("wrapper, not the whole cell")
            << "<span>Fuera</span><div class='ui-dt-c'>Dentro</div>" << "Dentro";
        QTest::newRow("first wrapper") << "<div class='ui-dt-c'>uno</div><div class='ui-dt-c'>dos</div>" << "uno";
        // The br splits the cell into number and name. The first line is returned, with the blanks
        // around it gone.
        QTest::newRow("two lines give the first") << "  0912345678001<br>Comercial Pérez S.A.  " << "0912345678001";
        QTest::newRow("two lines in a wrapper") << "<div class='ui-dt-c'>\n Factura<br>001-001-000000123</div>"
                                               << "Factura";
        QTest::newRow("trimmed") << "<div class='ui-dt-c'>   12,50   </div>" << "12,50";
        QTest::newRow("empty") << "" << "";
        // There is no br and no wrapper here, but two div blocks are displayed on two lines, and a
        // line break made by layout counts like any other.
        QTest::newRow("block children are lines") << "<div>arriba</div><div>abajo</div>" << "arriba";
    }
    void reads_display_text()
    {
        QFETCH(QString, cell);
        QFETCH(QString, text);
        show(QStringLiteral("<table><tbody><tr><td id='c'>%1</td></tr></tbody></table>").arg(cell));
        QCOMPARE(portal::cell_text(drv().find_element(By::id(QStringLiteral("c")))), text);
    }
};

// click_js() makes an ordinary click where it can and a script click where it cannot. The test
// pages that record event.isTrusted let the slots check both that exactly one click arrived and
// which kind it was.
class TestClickJs : public QObject {
    Q_OBJECT
private slots:
    void clicks_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("trusted"); // an ordinary click is a real input event; the script one is not
        QTest::newRow("plain button") << "" << true;
        // The overlay is fixed over the whole view, so scrolling cannot free the button. An
        // ordinary click would land on the overlay, while a script click goes to the button itself
        // and is untrusted.
        QTest::newRow("covered by an overlay")
            << "<div style='position:fixed;left:0;top:0;width:100%;height:100%;z-index:9;background:rgba(0,0,0,.3)'>"
               "</div>"
            << false;
        // display:none leaves the button without a box, so there is no point on the screen to
        // click and the script click has to do it.
        QTest::newRow("hidden from view") << "<style>#b{display:none}</style>" << false;
        // The page scrolls sideways and the button's centre lies under the bottom scroll bar.
        QTest::newRow("under the scroll bar")
            << "<div style='width:4000px;height:10px'></div>"
               "<style>#b{position:absolute;left:10px;top:calc(100vh - 12px);height:10px;padding:0}</style>"
            << true;
        // A bar fixed to the bottom of the view covers the button until the page scrolls.
        QTest::newRow("under a fixed bar")
            << "<div style='height:4000px'></div>"
               "<div style='position:fixed;left:0;bottom:0;width:100%;height:80px;z-index:9;background:#ccc'></div>"
               "<style>#b{position:absolute;left:10px;top:calc(100vh - 40px)}</style>"
            << true;
    }
    void clicks()
    {
        QFETCH(QString, extra);
        QFETCH(bool, trusted);
        // The handler appends to window.hits and does not overwrite it, so an ordinary click
        // followed by a needless script click would leave two entries and fail the size check.
        show(QStringLiteral("<button id='b' onclick='window.hits=(window.hits||[]).concat([event.isTrusted])'>"
                            "Siguiente</button>%1")
                 .arg(extra));
        portal::click_js(drv(), drv().find_element(By::id(QStringLiteral("b"))));
        const QJsonArray hits = drv().execute_script(QStringLiteral("return window.hits || [];")).toArray();
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].toBool(), trusted);
    }

    // A button below the fold of a frame that sits lower in a scrolled page: the click finds it
    // through both views. In a frame of another origin the page cannot tell where the frame lies,
    // so the click is made by script.
    void clicks_in_frames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("same origin") << "127.0.0.1" << true;
        QTest::newRow("another origin") << "localhost" << false;
    }
    void clicks_in_frames()
    {
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        // The counter is raised here and again inside show(): with g_page at 7 the frame is
        // /marco-boton-8 and the page that holds it /t9.
        const QString inner = QStringLiteral("/marco-boton-%1").arg(++g_page);
        g_fx->pages.add(inner, "text/html",
                        "<!doctype html><html><body><div style='height:1500px'></div>"
                        "<button id='b' onclick='window.hits=(window.hits||[]).concat([event.isTrusted])'>Siguiente"
                        "</button><div style='height:600px'></div></body></html>");
        // Border and padding move the frame's content 7 + 5 = 12 px in from the corner of the
        // iframe box, so a click position worked out from the box alone would be off by that much
        // across and down. The port is the same in both rows; the host name alone decides the
        // origin.
        show(QStringLiteral("<div style='height:1200px'></div><iframe id='f' style='width:500px;height:300px;"
                            "border:7px solid #999;padding:5px' src='http://%1:%2%3'></iframe>"
                            "<div style='height:1200px'></div>")
                 .arg(host)
                 .arg(g_fx->pages.port())
                 .arg(inner));
        drv().switch_to_frame(0);
        // The guard runs on every way out of the slot, including the early return of a failed
        // QCOMPARE, so the shared browser is not left inside the frame.
        auto back = qScopeGuard([] { drv().switch_to_default_content(); });
        portal::click_js(drv(), drv().find_element(By::id(QStringLiteral("b"))));
        // Read while the browser is still in the frame: hits belongs to the frame's window, not to
        // the page's.
        const QJsonArray hits = drv().execute_script(QStringLiteral("return window.hits || [];")).toArray();
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].toBool(), trusted);
    }

    // The form's answer comes after the click's limit (1 s here): the click was delivered, so no
    // script click may post the form a second time.
    void timed_out_click_is_not_repeated()
    {
        // The handler stays registered after this slot returns, so it holds its own reference to
        // the counter. It runs on a server thread while the test reads the value, hence the
        // atomic.
        const auto posts = std::make_shared<std::atomic<int>>(0);
        g_fx->pages.add_handler(QStringLiteral("/lento"), [posts](const httplib::Request&, httplib::Response& res) {
            ++*posts;
            // At 2.5 s against a command limit of 1 s, the click times out while the form's post
            // is still being answered.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            res.set_content("<html><body>listo</body></html>", "text/html");
        });
        show(QStringLiteral("<form method='post' action='/lento'><button id='b'>Enviar</button></form>"));
        drv().set_command_timeout(std::chrono::seconds(1));
        // The limit belongs to the shared session, so the guard puts 60 s back if the click
        // throws. On the normal path it is dismissed and the limit is set by hand, because the
        // wait below needs the long one before the slot ends.
        auto restore = qScopeGuard([] { drv().set_command_timeout(std::chrono::seconds(60)); });
        portal::click_js(drv(), drv().find_element(By::id(QStringLiteral("b"))));
        restore.dismiss();
        drv().set_command_timeout(std::chrono::seconds(60));
        // The next command waits in the driver until the click's answer has come.
        QTRY_COMPARE_WITH_TIMEOUT(drv().execute_script(QStringLiteral("return document.body.innerText;")).toString(),
                                  QStringLiteral("listo"), 10000);
        QCOMPARE(posts->load(), 1);
    }
};

// The count starts from page 1, adds up the rows page by page through the next control, and stops
// when there is no further page or a click on that control brings none. When it stops with a
// warning, it still returns what it has counted so far.
class TestContarTotalDocumentos : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // At a quarter of the nominal waits the 30 s limit for a page becomes 7.5 s. The delays in
        // the rows below are chosen against such scaled values, so a change of scale means
        // changing them too.
        core::Pacing::set_scale(0.25);
    }
    void cleanupTestCase()
    {
        core::Pacing::set_scale(1.0);
    }

    void counts_pages_data()
    {
        QTest::addColumn<QJsonObject>("sc");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("messages");
        // Expected in the rows that open away from page 1; a count that is already there must not
        // announce the move.
        const QString go1 = QStringLiteral("info: Conteo: navegando a página 1...");
        // Builds the message for one page from its number, its own rows and the running total:
        // page(3, 7, 107) is the last 7 of 107 documents.
        auto page = [](int p, int rows, int total) {
            return QStringLiteral("info: Contando documentos: página %1, %2 documentos, total acumulado: %3")
                .arg(p)
                .arg(rows)
                .arg(total);
        };
        // 107 documents at 50 a page make 50 + 50 + 7. The table opens at page 2, and counting
        // from there would give only 57.
        QTest::newRow("three pages shown at page 2")
            << scenario({{"documents", 107}, {"page_size", 50}, {"start_page", 2}}) << 107
            << QStringList{go1, page(1, 50, 50), page(2, 50, 100), page(3, 7, 107)};
        QTest::newRow("shown at the last page")
            << scenario({{"documents", 60}, {"page_size", 20}, {"start_page", -1}}) << 60
            << QStringList{go1, page(1, 20, 20), page(2, 20, 40), page(3, 20, 60)};
        QTest::newRow("already at page 1") << scenario({{"documents", 51}, {"page_size", 50}}) << 51
                                           << QStringList{page(1, 50, 50), page(2, 1, 51)};
        // Answers slower than one page wait (0.375 s here) but quicker than two.
        QTest::newRow("slow page answers")
            << scenario({{"documents", 45}, {"page_size", 20}, {"ajax_delay_ms", 450}}) << 45
            << QStringList{page(1, 20, 20), page(2, 20, 40), page(3, 5, 45)};
        // Every turn far slower than the fixed waits (0.5 s and 0.375 s here), inside the limit (7.5 s).
        QTest::newRow("pages slower than the fixed waits")
            << scenario({{"documents", 45}, {"page_size", 20}, {"start_page", -1},
                         {"page_delay_ms", QJsonObject{{"1", 1500}, {"2", 1500}, {"3", 1500}}}})
            << 45 << QStringList{go1, page(1, 20, 20), page(2, 20, 40), page(3, 5, 45)};
        // The next control stays enabled on the last page, so it cannot tell where the end is. The
        // count ends when a click on it brings no new page, and the 20 + 20 = 40 are still
        // returned.
        QTest::newRow("next never disabled")
            << scenario({{"documents", 40}, {"page_size", 20}, {"next_never_disabled", true}}) << 40
            << QStringList{page(1, 20, 20), page(2, 20, 40),
                           "warning: El paginador no avanzó después de la página 2; conteo detenido con 40 documentos"};
        // Page 3 takes 9 s, beyond the scaled limit of 7.5 s, so its 5 documents are missing from
        // the 40. The message names the unscaled 30 s.
        QTest::newRow("a page that never comes")
            << scenario({{"documents", 45}, {"page_size", 20}, {"page_delay_ms", QJsonObject{{"3", 9000}}}}) << 40
            << QStringList{page(1, 20, 20), page(2, 20, 40),
                           "warning: El paginador no pasó a la página 3 en 30 s; conteo detenido con 40 documentos"};
        // An empty table still reports page 1 once, with zeros, unlike the row without a table,
        // which writes nothing.
        QTest::newRow("empty result") << scenario({{"documents", 0}}) << 0 << QStringList{page(1, 0, 0)};
        QTest::newRow("no paginator") << scenario({{"documents", 7}, {"paginator", false}}) << 7
                                      << QStringList{page(1, 7, 7)};
        QTest::newRow("issued, in a frame")
            << scenario({{"kind", "emitidos"}, {"frame_index", 1}, {"documents", 30}, {"page_size", 25},
                         {"start_page", 2}})
            << 30 << QStringList{go1, page(1, 25, 25), page(2, 5, 30)};
        // This is a bare object and not scenario({}), so not even skip_login is set.
        QTest::newRow("no table") << QJsonObject{} << 0 << QStringList{};
    }
    void counts_pages()
    {
        QFETCH(QJsonObject, sc);
        QFETCH(int, total);
        QFETCH(QStringList, messages);
        test::PortalSim sim(sc);

        // Each row gets a queue of its own, so the drained messages belong to a single count.
        core::LogQueue queue;
        drv().navigate(sim.start_url());
        QCOMPARE(portal::contar_total_documentos(drv(), &queue), total);
        QCOMPARE(texts(queue.drain()), messages);

        // Without a queue: the same count, from wherever the last count left the table.
        drv().navigate(sim.start_url());
        QCOMPARE(portal::contar_total_documentos(drv()), total);
    }

    void stuck_paginator_stops_with_a_warning()
    {
        // The first-page control is disabled, so the count does not go to page 1 first. The next
        // control looks enabled but has no handler: a click changes nothing, and the two rows must
        // be counted once, not again for a page that never came.
        show(QStringLiteral("<table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>a</td></tr>"
                            "<tr><td>b</td></tr></tbody></table>"
                            "<div class='ui-paginator'><span class='ui-paginator-first ui-state-disabled'></span>"
                            "<a class='ui-paginator-next'><span class='ui-icon ui-icon-seek-next'>&gt;</span></a></div>"));
        core::LogQueue queue;
        QCOMPARE(portal::contar_total_documentos(drv(), &queue), 2);
        const auto msgs = queue.drain();
        QCOMPARE(int(msgs.size()), 2);
        QCOMPARE(velarix::core::kind_name(msgs[0]), QStringLiteral("info"));
        QCOMPARE(velarix::core::text_of(msgs[0]), QStringLiteral("Contando documentos: página 1, 2 documentos, total acumulado: 2"));
        QCOMPARE(velarix::core::kind_name(msgs[1]), QStringLiteral("warning"));
        QVERIFY(velarix::core::text_of(msgs[1]).contains(QStringLiteral("paginador")));
    }

    void table_lost_after_going_to_page_1()
    {
        // The first-page control takes the table away.
        show(QStringLiteral("<div id='w'><table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>a</td></tr>"
                            "</tbody></table></div><div class='ui-paginator'>"
                            "<a class='ui-paginator-first' onclick=\"document.getElementById('w').innerHTML=''\">|&lt;</a>"
                            "</div>"));
        // The control is not disabled, so the count clicks it, and the table found before the
        // click is gone afterwards. The count has to report the loss and give 0, not the one row
        // it could see at first.
        core::LogQueue queue;
        QCOMPARE(portal::contar_total_documentos(drv(), &queue), 0);
        QCOMPARE(texts(queue.drain()),
                 (QStringList{QStringLiteral("info: Conteo: navegando a página 1..."),
                              QStringLiteral("error: No se pudo re-obtener la tabla después de navegar a página 1")}));
    }
};

// Runs last: it closes the shared browser.
class TestCountOnClosedBrowser : public QObject {
    Q_OBJECT
private slots:
    void reports_and_gives_zero()
    {
        // The page holds one data row, so the 0 expected below can come only from the lost
        // session.
        show(QStringLiteral("<table><tbody id='frmPrincipal:tablaCompRecibidos_data'><tr><td>a</td></tr></tbody></table>"));
        drv().quit();
        core::LogQueue queue;
        // The driver's words reach the diagnostic output only; the user reads what became of Chrome.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Velarix: fallo del navegador: \\[invalid session id\\] .+")));
        // contar_total_documentos() turns the driver's exception into one error message and a 0,
        // while find_table_anywhere() lets it through, as the last check shows.
        QCOMPARE(portal::contar_total_documentos(drv(), &queue), 0);
        const auto msgs = queue.drain();
        QCOMPARE(int(msgs.size()), 1);
        QCOMPARE(velarix::core::kind_name(msgs[0]), QStringLiteral("error"));
        QCOMPARE(velarix::core::text_of(msgs[0]), QStringLiteral("Error al contar documentos: Se perdió la conexión con Chrome."));
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, portal::find_table_anywhere(drv()));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Its address goes into g_fx before run_suites() is called, because drv() dereferences that
    // pointer without a test.
    test::PortalFixture fx;
    g_fx = &fx;
    return velarix::test::run_suites<TestFindTableAnywhere, TestHeaderIndexMapOnPage, TestCellText, TestClickJs,
                                     TestContarTotalDocumentos, TestCountOnClosedBrowser>(argc, argv);
}

#include "tst_table_reading.moc"

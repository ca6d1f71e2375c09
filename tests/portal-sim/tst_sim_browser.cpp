// The simulator in real Chromium: the page vocabulary the readers rely on, paging by the page's
// own script, downloads by clicking the row links, and each scenario switch seen from the browser.
#include "support/Browser.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include "webdriver/Errors.h"
#include "webdriver/Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <thread>

using velarix::test::PortalSim;
using velarix::webdriver::By;
using velarix::webdriver::Element;
using velarix::webdriver::Session;

namespace {

// The markup names of the portal page, as the readers use them.
const QString ID_RECIBIDOS_DATA = QStringLiteral("frmPrincipal:tablaCompRecibidos_data");
// Matches on the start of the id only, so the body of the issued table is found whatever follows
// that prefix.
const QString XPATH_EMITIDOS = QStringLiteral("//tbody[starts-with(@id,'frmPrincipal:tablaCompEmitidos')]");
// The leading "./tr" makes this relative: search it from a tbody element, and only its direct rows
// count. The row that announces an empty result is left out, so a table without documents gives 0
// rows, not 1.
const QString XPATH_DATA_ROWS = QStringLiteral("./tr[not(contains(@class,'ui-datatable-empty-message'))]");
// Either class is enough, so the number of matches says nothing. The tests ask whether the list is
// empty or take its front element, which is the first in document order.
const QString CSS_FIRST = QStringLiteral(".ui-paginator-first, .ui-icon-seek-first");
// Both classes must sit on the same element, as there is no space between them. The disabled state
// is read from the class, not from a disabled attribute.
const QString CSS_FIRST_DISABLED = QStringLiteral(".ui-paginator-first.ui-state-disabled");
const QString CSS_NEXT_DISABLED = QStringLiteral(".ui-paginator-next.ui-state-disabled");
// The received-page test checks that exactly one element matches, which is what lets the other
// tests click the result of find_element without choosing.
const QString CSS_NEXT_CLICK = QStringLiteral(".ui-icon.ui-icon-seek-next");

// Polls done until it returns true or ms have passed, and returns false on timeout. A
// WebDriverError counts as "not yet"; any other exception leaves the function. The condition may
// run many times, so it must bear repeating. The clock is read between calls, so a slow condition
// can overrun the limit, and with ms at 0 the condition is not run at all.
bool wait_until(const std::function<bool()>& done, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        try {
            if (done())
                return true;
        } catch (const velarix::webdriver::WebDriverError&) {
            // The page may be mid-update (stale rows); look again.
        }
        // The pause keeps the loop from flooding the driver with requests. With the default 8000
        // ms it allows at most about 200 tries, fewer once the time of the calls themselves is
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return false;
}

} // namespace

// Drives one shared browser through tests that each build their own PortalSim with a scenario and
// load its start page before looking at anything. The simulator is a local object, so its scenario
// and its download records belong to that one test or data row. What carries over between tests is
// the browser session, including its current frame, and the download folder, which init() clears.
// The helpers look in whichever frame is current, so a test on a framed table must switch into the
// frame before it calls rows() or first_row_index().
class TestSimBrowser : public QObject {
    Q_OBJECT

    velarix::test::SharedTestBrowser m_fx;

    // Dereferences the session without a check, so it may be called only after initTestCase() has
    // passed.
    Session& b() { return *m_fx.session; }

    // Looks the rows up afresh on every call, because paging replaces them and element handles
    // from before an update go stale. The table body is found by its class, not its id, so this
    // also works for the issued table and for the scenario without portal ids.
    std::vector<Element> rows()
    {
        return b().find_element(By::css(QStringLiteral("tbody.ui-datatable-data"))).find_elements(By::xpath(XPATH_DATA_ROWS));
    }
    // Returns the row index the page wrote into the first row. It counts across pages, not within
    // one: with 50 rows a page, the second page starts at "50". An empty table gives an empty
    // string, so a comparison inside wait_until is simply false for that try.
    QString first_row_index()
    {
        const auto r = rows();
        return r.empty() ? QString() : r.front().attribute(QStringLiteral("data-ri"));
    }
    // Lists the download folder without the names ending in .crdownload, which Chromium uses while
    // a download is still running.
    QStringList finished_files() const
    {
        QStringList out;
        for (const QString& f : QDir(m_fx.downloads).entryList(QDir::Files))
            if (!f.endsWith(QLatin1String(".crdownload")))
                out << f;
        return out;
    }
    // Waits until the file has its final name and no partial file with the same stem is beside it.
    // Returns the full path, or an empty string if the file is not there after ms, so callers test
    // for emptiness instead of catching an error.
    QString wait_for_file(const QString& name, int ms = 15000)
    {
        const QString path = m_fx.downloads + QLatin1Char('/') + name;
        wait_until([&] { return QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".crdownload")); }, ms);
        return QFileInfo::exists(path) ? path : QString();
    }
    // Reads the source of the top document and leaves the session there: a caller that was inside
    // a frame must switch back before using rows(). The text is lowercased, so whatever is
    // searched for must be written in lower case too.
    QString top_source_lower()
    {
        b().switch_to_default_content();
        return b().page_source().toLower();
    }

private slots:
    void initTestCase()
    {
        m_fx.start(QStringLiteral("downloads"));
        // When this check fails, Qt Test skips the test functions, which protects b() from a null
        // session.
        QVERIFY(m_fx.session);
    }
    void cleanupTestCase() { m_fx.quit(); }
    // Qt Test runs this before each test function and again for each data row, so a file left by
    // an earlier run cannot satisfy wait_for_file().
    void init() { m_fx.empty_downloads(); }

    void received_page_carries_the_portal_vocabulary()
    {
        // 120 documents at 50 a page make pages of 50, 50 and 20 rows. The first page is therefore
        // full and has a successor, which the row count and the paginator checks below depend on.
        PortalSim sim({{"skip_login", true}, {"documents", 120}});
        b().navigate(sim.start_url());
        const auto bodies = b().find_elements(By::id(ID_RECIBIDOS_DATA));
        QCOMPARE(bodies.size(), size_t(1));
        // The titles stand in the thead, outside the tbody found by id. The ancestor axis counts
        // outwards, so [1] is the nearest enclosing table.
        const Element table = bodies[0].find_element(By::xpath(QStringLiteral("ancestor::table[1]")));
        QStringList titles;
        for (const Element& th : table.find_elements(By::xpath(QStringLiteral(".//thead//th"))))
            titles << th.text().trimmed();
        // The order matters as much as the wording: the cell indexes used below follow it, with 1
        // for the issuer and 3 for the access key.
        QCOMPARE(titles,
                 QStringList({"Nro", "RUC y Razón social emisor", "Tipo y serie de comprobante",
                              "Clave de acceso / Nro. de autorización", "Fecha y hora de autorización", "Fecha emisión",
                              "Valor sin impuestos", "IVA", "Importe total", "XML", "PDF"}));
        const auto data_rows = bodies[0].find_elements(By::xpath(XPATH_DATA_ROWS));
        QCOMPARE(data_rows.size(), size_t(50));

        const QJsonArray docs = sim.documents();
        const auto cells = data_rows[0].find_elements(By::tag(QStringLiteral("td")));
        QCOMPARE(cells.size(), size_t(11));
        QCOMPARE(cells[3].find_element(By::css(QStringLiteral("div.ui-dt-c"))).text(), docs[0][QStringLiteral("clave")].toString());
        QCOMPARE(cells[1].text().split(QLatin1Char('\n')).size(), 2); // issuer RUC, then name
        // The link ids carry the zero-based row index, so the 50 rows of the first page run from 0
        // to 49. The first and the last are checked.
        QCOMPARE(data_rows[0].find_elements(By::xpath(QStringLiteral(".//*[contains(@id,':lnkXml')]"))).front().attribute(QStringLiteral("id")),
                 QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkXml"));
        QCOMPARE(data_rows[49].find_elements(By::xpath(QStringLiteral(".//*[contains(@id,':lnkPdf')]"))).front().attribute(QStringLiteral("id")),
                 QStringLiteral("frmPrincipal:tablaCompRecibidos:49:lnkPdf"));

        QVERIFY(!b().find_elements(By::css(CSS_FIRST)).empty());
        // On the first page "first" is disabled while "next" is not.
        QVERIFY(!b().find_elements(By::css(CSS_FIRST_DISABLED)).empty());
        QVERIFY(b().find_elements(By::css(CSS_NEXT_DISABLED)).empty());
        QCOMPARE(b().find_elements(By::css(CSS_NEXT_CLICK)).size(), size_t(1));

        // Taxpayer and period as the query page shows them.
        const auto inputs = b().find_elements(By::xpath(QStringLiteral("//input[@type='text' or @type='hidden']")));
        QVERIFY(!inputs.empty());
        // The first text or hidden input in document order has to hold the taxpayer number. An
        // input of either type placed ahead of it in the page would break this check.
        QCOMPARE(inputs.front().attribute(QStringLiteral("value")), QStringLiteral("1790012345001"));
        QVERIFY(b().find_element(By::tag(QStringLiteral("body"))).text().contains(QStringLiteral("RUC: 1790012345001")));
        const auto selects = b().find_elements(By::tag(QStringLiteral("select")));
        QCOMPARE(selects.size(), size_t(3));
        // The current choice of a select is a DOM property and not an attribute, hence property()
        // here where the input above uses attribute().
        QCOMPARE(selects[0].property(QStringLiteral("value")).toString(), QStringLiteral("2024"));
        QCOMPARE(selects[1].property(QStringLiteral("value")).toString(), QStringLiteral("3"));
        QCOMPARE(b().find_element(By::id(QStringLiteral("frmPrincipal:btnConsultar"))).text(), QStringLiteral("Consultar"));
        // The error tests recognise the server error by this marker, so an ordinary page must not
        // contain it, or their checks would prove nothing.
        QVERIFY(!top_source_lower().contains(QStringLiteral("jbweb")));
    }

    void issued_page_names_its_type_and_series_cells()
    {
        PortalSim sim({{"skip_login", true}, {"kind", "emitidos"}, {"documents", 5}});
        b().navigate(sim.start_url());
        // The kind in the scenario decides which table id the page has: with "emitidos" the id of
        // the received table must be gone.
        QVERIFY(b().find_elements(By::id(ID_RECIBIDOS_DATA)).empty());
        const auto bodies = b().find_elements(By::xpath(XPATH_EMITIDOS));
        QCOMPARE(bodies.size(), size_t(1));
        const auto r = bodies[0].find_elements(By::xpath(XPATH_DATA_ROWS));
        QCOMPARE(r.size(), size_t(5));
        // Anchored at both ends, so the cell may hold nothing besides the type and the series.
        // "Factura 001-002-000000123" matches; "Factura 001-002-123" does not, because the last
        // group needs nine digits.
        static const QRegularExpression form(QStringLiteral("^(Factura|Notas de Crédito|Comprobante de Retención) \\d{3}-\\d{3}-\\d{9}$"));
        for (const Element& row : r) {
            // Index 2 is the third column, the one with type and series.
            const QString text = row.find_elements(By::css(QStringLiteral("td div.ui-dt-c")))[2].text();
            QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        }
        QVERIFY(r[0].find_element(By::xpath(QStringLiteral(".//*[contains(@id,':lnkPdf')]"))).attribute(QStringLiteral("id"))
                    .startsWith(QStringLiteral("frmPrincipal:tablaCompEmitidos:0:")));
    }

    // 107 documents make pages of 50, 50 and 7 rows, so the first row index goes 0, 50, 100 and
    // then back to 0.
    void paging_by_clicking_changes_rows_and_disabled_states()
    {
        // The long delay is deliberate: the check right after the first click must reach the
        // browser before the update does. With a short delay that check would depend on the speed
        // of the machine.
        PortalSim sim({{"skip_login", true}, {"documents", 107}, {"ajax_delay_ms", 2000}});
        b().navigate(sim.start_url());
        QCOMPARE(first_row_index(), QStringLiteral("0"));

        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        // The partial update comes only after the delay: the old rows are still there at first.
        QCOMPARE(first_row_index(), QStringLiteral("0"));
        // The default limit of 8 seconds leaves ample room above the 2 second delay.
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("50"); }));
        QCOMPARE(rows().size(), size_t(50));
        QVERIFY(b().find_elements(By::css(CSS_FIRST_DISABLED)).empty());
        QVERIFY(b().find_elements(By::css(CSS_NEXT_DISABLED)).empty());
        QCOMPARE(b().find_element(By::css(QStringLiteral(".ui-paginator-page.ui-state-active"))).text(), QStringLiteral("2"));

        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("100"); }));
        QCOMPARE(rows().size(), size_t(7));
        QVERIFY(!b().find_elements(By::css(CSS_NEXT_DISABLED)).empty());
        // The simulator numbers its documents across pages, so the first row of the third page is
        // document 100, not document 0.
        const QString key100 = rows()[0].find_elements(By::tag(QStringLiteral("td")))[3].text();
        QCOMPARE(key100, sim.documents()[100][QStringLiteral("clave")].toString());

        // The disabled next control does nothing.
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        // That nothing happens cannot be polled for. The wait is longer than the 2000 ms delay, so
        // an update set off by the click would have arrived before the row index is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        QCOMPARE(first_row_index(), QStringLiteral("100"));

        b().find_elements(By::css(CSS_FIRST)).front().click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("0"); }));
        QVERIFY(!b().find_elements(By::css(CSS_FIRST_DISABLED)).empty());
    }

    void start_page_minus_one_shows_the_last_page()
    {
        // With 107 documents the last page holds rows 100 to 106, so the table opens at index 100,
        // with "next" disabled and "first" enabled.
        PortalSim sim({{"skip_login", true}, {"documents", 107}, {"start_page", -1}});
        b().navigate(sim.start_url());
        QCOMPARE(first_row_index(), QStringLiteral("100"));
        QVERIFY(!b().find_elements(By::css(CSS_NEXT_DISABLED)).empty());
        QVERIFY(b().find_elements(By::css(CSS_FIRST_DISABLED)).empty());
    }

    // The two rows differ in the case of the XML file extension; the PDF name stays the same in
    // both.
    void a_click_on_a_link_downloads_the_served_bytes_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::newRow("K.xml") << false;
        QTest::newRow("K.XML") << true;
    }
    void a_click_on_a_link_downloads_the_served_bytes()
    {
        QFETCH(bool, upper);
        PortalSim sim({{"skip_login", true}, {"documents", 3}, {"xml_upper_ext", upper}});
        b().navigate(sim.start_url());
        const QJsonObject doc = sim.documents()[1].toObject();
        const QString clave = doc[QStringLiteral("clave")].toString();

        // Each file is awaited before the next click. That fixes the order of the served list: the
        // XML is entry 0 and the PDF entry 1.
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:1:lnkXml"))).click();
        const QString xml = wait_for_file(clave + (upper ? QStringLiteral(".XML") : QStringLiteral(".xml")));
        // On failure the message lists the files that did arrive, so a wrong name or extension
        // shows at once.
        QVERIFY2(!xml.isEmpty(), qPrintable(finished_files().join(QLatin1Char(' '))));
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:1:lnkPdf"))).click();
        const QString pdf = wait_for_file(clave + QStringLiteral(".pdf"));
        QVERIFY(!pdf.isEmpty());

        const QJsonArray served = sim.served();
        QCOMPARE(served.size(), 2);
        QCOMPARE(served[0][QStringLiteral("kind")].toString(), QStringLiteral("xml"));
        // Serial numbers start at 1 and run on across both kinds of file, whereas the row number
        // is zero-based.
        QCOMPARE(served[0][QStringLiteral("serial")].toInt(), 1);
        QCOMPARE(served[1][QStringLiteral("serial")].toInt(), 2);
        QCOMPARE(served[0][QStringLiteral("row")].toInt(), 1);
        // Compares the hash of the file on disk with the one the simulator recorded when serving.
        // The PDF is also held against the hash announced in the document list, and the XML is
        // compared byte by byte further down.
        QCOMPARE(velarix::test::sha256_hex_of_file(xml), served[0][QStringLiteral("sha256")].toString().toLatin1());
        QCOMPARE(velarix::test::sha256_hex_of_file(pdf), served[1][QStringLiteral("sha256")].toString().toLatin1());
        QCOMPARE(velarix::test::sha256_hex_of_file(pdf), doc[QStringLiteral("pdf_sha256")].toString().toLatin1());
        QFile f(xml);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), sim.document(1, QStringLiteral("xml")));
        // The page stays where it was.
        QCOMPARE(rows().size(), size_t(3));
    }

    // Once the session has had its files, a link click and a paging click both take the browser
    // from the table to the login page; loading the start page begins a new session.
    void the_browser_leaves_the_table_when_the_session_runs_out()
    {
        // Four documents at two a page give a second page, so "next" is enabled for the paging
        // click. The session is used up after a single file.
        PortalSim sim({{"skip_login", true}, {"documents", 4}, {"page_size", 2}, {"ajax_delay_ms", 0},
                       {"session_ends_after_files", 1}});
        const QString clave = sim.documents()[0][QStringLiteral("clave")].toString();
        // Asks for the login form and for the absence of the table, so a document that holds both,
        // or neither, does not pass.
        const auto on_login = [&] {
            return !b().find_elements(By::id(QStringLiteral("frmLogin"))).empty()
                && b().find_elements(By::css(QStringLiteral("tbody.ui-datatable-data"))).empty();
        };
        b().navigate(sim.start_url());
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkXml"))).click();
        QVERIFY(!wait_for_file(clave + QStringLiteral(".xml")).isEmpty());
        // The file on disk and the simulator's record are two separate events. Waiting for the
        // record makes sure the file has been counted before the next click depends on it.
        QVERIFY(wait_until([&] { return sim.served().size() == 1; }));
        QVERIFY(!on_login());

        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkPdf"))).click();
        QVERIFY(wait_until(on_login));
        QVERIFY2(b().current_url().endsWith(QStringLiteral("/sri-en-linea/auth/login")), qPrintable(b().current_url()));
        // Gives a wrongly sent file time to land before the folder is listed; the list must still
        // hold the XML alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QCOMPARE(finished_files(), QStringList{clave + QStringLiteral(".xml")});

        // The new session has its own allowance of one file. The PDF refused a moment ago is now
        // served, which brings the served total to 2 and uses this session up as well.
        b().navigate(sim.start_url());
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkPdf"))).click();
        QVERIFY(!wait_for_file(clave + QStringLiteral(".pdf")).isEmpty());
        QVERIFY(wait_until([&] { return sim.served().size() == 2; }));
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until(on_login));

        QStringList outcomes;
        for (const QJsonValue& d : sim.downloads())
            outcomes << d[QStringLiteral("outcome")].toString();
        // The downloads list records all three link clicks, including the one answered with the
        // login page, while the served list counts the two files. The paging click is no download
        // and leaves no entry.
        QCOMPARE(outcomes, (QStringList{"document", "login", "document"}));
    }

    void table_inside_a_child_frame()
    {
        // Frame index 1 puts the table into the second of two iframes, so both the top document
        // and frame 0 must come up empty first.
        PortalSim sim({{"skip_login", true}, {"documents", 60}, {"frame_index", 1}, {"ajax_delay_ms", 50},
                       {"server_error_before_page", QJsonArray{2}}, {"server_error_ms", 3000}});
        b().navigate(sim.start_url());
        // Element lookups do not reach into frames, so from the top document the table is not
        // visible.
        QVERIFY(b().find_elements(By::tag(QStringLiteral("tbody"))).empty());
        QCOMPARE(b().find_elements(By::tag(QStringLiteral("iframe"))).size(), size_t(2));
        QVERIFY(b().find_element(By::tag(QStringLiteral("body"))).text().contains(QStringLiteral("1790012345001")));
        b().switch_to_frame(0);
        QVERIFY(b().find_elements(By::tag(QStringLiteral("table"))).empty());
        b().switch_to_default_content();
        b().switch_to_frame(1);
        // Switching to a frame does not mean its table is there yet, so the first lookup is
        // polled.
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(ID_RECIBIDOS_DATA)).empty(); }));
        QCOMPARE(rows().size(), size_t(50));

        // Paging inside the frame; the server error of page 2 shows in the top document.
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("50"); }));
        QVERIFY(top_source_lower().contains(QStringLiteral("jbweb000065")));
        // The source check above left the session in the top document. Without this switch rows()
        // would search there and miss the table; page 2 holds the remaining 10 of 60 rows.
        b().switch_to_frame(1);
        QCOMPARE(rows().size(), size_t(10));
    }

    // "header": the taxpayer only in the header's text, no input holds it; framed with nothing on
    // top, that header is inside the table's frame.
    void taxpayer_only_in_the_header_data()
    {
        QTest::addColumn<bool>("framed");
        QTest::newRow("plain page") << false;
        QTest::newRow("inside the table's frame") << true;
    }
    void taxpayer_only_in_the_header()
    {
        QFETCH(bool, framed);
        // The scenario is built in steps because the frame settings apply to one of the two data
        // rows. The key "1" under counterpart_name is a zero-based row number, matched by
        // rows()[1] below.
        QJsonObject sc{{"skip_login", true}, {"documents", 3}, {"ruc_display", "header"},
                       {"counterpart_name", QJsonObject{{"1", "DOCUMENTOS Y ARCHIVOS CIA. LTDA."}}}};
        if (framed) {
            sc.insert("frame_index", 0);
            sc.insert("frame_top", "none");
        }
        PortalSim sim(sc);
        b().navigate(sim.start_url());
        const QString ruc = QStringLiteral("1790012345001");
        if (framed) {
            // Shows that the top document does not carry the number in the framed case, so a
            // reader has to look inside the frame to find the taxpayer.
            QVERIFY(!b().find_element(By::tag(QStringLiteral("body"))).text().contains(ruc));
            b().switch_to_frame(0);
            QVERIFY(wait_until([&] { return !b().find_elements(By::id(ID_RECIBIDOS_DATA)).empty(); }));
        }
        const QString text = b().find_element(By::tag(QStringLiteral("body"))).text();
        QVERIFY2(text.contains(QStringLiteral("Bienvenido CONTRIBUYENTE DE PRUEBA RUC: ") + ruc + QStringLiteral(" Cerrar sesión")),
                 qPrintable(text));
        // Exactly one occurrence: together with the check of the inputs below, this leaves the
        // header as the only place to read the number from.
        QCOMPARE(text.count(ruc), 1);
        for (const Element& in : b().find_elements(By::tag(QStringLiteral("input"))))
            QVERIFY(!in.property(QStringLiteral("value")).toString().contains(ruc));
        // The dots between the header's parts are drawn, not written.
        const QString dot = b().execute_script(QStringLiteral(
            "return getComputedStyle(document.querySelector('.sesion-cabecera > span + span'), '::before').content;")).toString();
        // The computed content value comes back as a CSS string with its quotation marks, so they
        // are part of the expected text. Generated content is not in the DOM, which is why the
        // header text above has plain spaces there.
        QCOMPARE(dot, QStringLiteral("\"\u00b7\""));
        QCOMPARE(rows()[1].text().count(QStringLiteral("DOCUMENTOS Y ARCHIVOS CIA. LTDA.")), 1);
        b().switch_to_default_content();
    }

    void server_error_overlay_shows_once_then_goes_away()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 60}, {"ajax_delay_ms", 50},
                       {"server_error_before_page", QJsonArray{2}}, {"server_error_ms", 2500}});
        b().navigate(sim.start_url());
        QVERIFY(!top_source_lower().contains(QStringLiteral("http status 500")));
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("50"); }));
        // The source is taken once and kept, so the three checks look at the same moment even if
        // the overlay disappears meanwhile.
        const QString src = top_source_lower();
        QVERIFY(src.contains(QStringLiteral("http status 500")));
        QVERIFY(src.contains(QStringLiteral("jbweb000065")));
        QVERIFY(src.contains(QStringLiteral("jboss web")));
        // The limit of 5000 ms is twice the 2500 ms the overlay stays up.
        QVERIFY(wait_until([&] { return !top_source_lower().contains(QStringLiteral("jbweb000065")); }, 5000));
        QCOMPARE(rows().size(), size_t(10)); // the page itself is intact

        // Shown once: page 2 a second time comes clean.
        b().find_elements(By::css(CSS_FIRST)).front().click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("0"); }));
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until([&] { return first_row_index() == QLatin1String("50"); }));
        QVERIFY(!top_source_lower().contains(QStringLiteral("jbweb000065")));
    }

    void server_error_on_the_first_page_shows_on_load_data()
    {
        QTest::addColumn<bool>("framed");
        QTest::newRow("in the page") << false;
        QTest::newRow("table in a frame, panel in the top document") << true;
    }
    void server_error_on_the_first_page_shows_on_load()
    {
        QFETCH(bool, framed);
        QJsonObject scenario{{"skip_login", true}, {"documents", 3}, {"server_error_before_page", QJsonArray{1}},
                             {"server_error_ms", 1500}};
        // With the table in frame 0 the error panel must still appear in the top document and not
        // in the frame.
        if (framed)
            scenario.insert("frame_index", 0);
        PortalSim sim(scenario);
        b().navigate(sim.start_url());
        QVERIFY(wait_until([&] { return top_source_lower().contains(QStringLiteral("jbweb000065")); }, 3000));
        if (framed) {
            b().switch_to_frame(0);
            // page_source() returns the document of the current frame, so this looks at the frame
            // alone.
            QVERIFY(!b().page_source().toLower().contains(QStringLiteral("jbweb000065")));
        }
        QVERIFY(wait_until([&] { return !top_source_lower().contains(QStringLiteral("jbweb000065")); }, 5000));
        // The polling above went through top_source_lower(), which moved the session to the top
        // document, so the frame has to be entered again before rows() is called.
        if (framed)
            b().switch_to_frame(0);
        QCOMPARE(rows().size(), size_t(3));
    }

    void server_error_page_replaces_the_document()
    {
        // In "page" mode the error takes the place of the whole document: the title changes and
        // the table is gone, whereas the overlay leaves the rows intact.
        PortalSim sim({{"skip_login", true}, {"documents", 60}, {"ajax_delay_ms", 50},
                       {"server_error_before_page", QJsonArray{2}}, {"server_error_mode", "page"}});
        b().navigate(sim.start_url());
        b().find_element(By::css(CSS_NEXT_CLICK)).click();
        QVERIFY(wait_until([&] { return b().title().toLower().contains(QStringLiteral("jboss")); }));
        QVERIFY(b().title().toLower().contains(QStringLiteral("error")));
        QVERIFY(b().find_elements(By::tag(QStringLiteral("tbody"))).empty());
        QVERIFY(top_source_lower().contains(QStringLiteral("jbweb000065")));
    }

    void server_error_shows_by_the_time_a_download_is_finished()
    {
        // The error is tied to the second download, so the XML passes without it and the PDF
        // brings it up.
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"server_error_after_download", QJsonArray{2}},
                       {"server_error_ms", 3000}});
        b().navigate(sim.start_url());
        const QString clave = sim.documents()[0][QStringLiteral("clave")].toString();
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkXml"))).click();
        QVERIFY(!wait_for_file(clave + QStringLiteral(".xml")).isEmpty());
        QVERIFY(!top_source_lower().contains(QStringLiteral("jbweb000065"))); // not after download 1

        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkPdf"))).click();
        QVERIFY(!wait_for_file(clave + QStringLiteral(".pdf")).isEmpty());
        // Checked without polling on purpose: once the file is complete the panel must already be
        // showing. A wait here would hide a panel that comes late.
        QVERIFY(top_source_lower().contains(QStringLiteral("jbweb000065")));
        QVERIFY(wait_until([&] { return !top_source_lower().contains(QStringLiteral("jbweb000065")); }, 6000));
    }

    void slow_download_keeps_its_partial_marker_for_a_while()
    {
        // The key "1" selects the first download, which pauses 300 ms before it starts and 3000 ms
        // while it runs. That window is what lets the polling below catch the partial file.
        PortalSim sim({{"skip_login", true}, {"documents", 1},
                       {"slow_downloads", QJsonObject{{"1", QJsonObject{{"before_ms", 300}, {"during_ms", 3000}}}}}});
        b().navigate(sim.start_url());
        const QString clave = sim.documents()[0][QStringLiteral("clave")].toString();
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkPdf"))).click();
        // Accepts any name with the partial suffix, since the part before it need not be the final
        // file name.
        QVERIFY(wait_until([&] {
            for (const QString& f : QDir(m_fx.downloads).entryList(QDir::Files))
                if (f.endsWith(QLatin1String(".crdownload")))
                    return true;
            return false;
        }));
        QVERIFY(finished_files().isEmpty());
        QVERIFY(sim.served().isEmpty()); // not complete yet
        const QString pdf = wait_for_file(clave + QStringLiteral(".pdf"));
        QVERIFY(!pdf.isEmpty());
        QVERIFY(wait_until([&] { return sim.served().size() == 1; }));
        QCOMPARE(velarix::test::sha256_hex_of_file(pdf), sim.served()[0][QStringLiteral("sha256")].toString().toLatin1());
    }

    void html_error_instead_of_a_document_data()
    {
        QTest::addColumn<QString>("as");
        QTest::newRow("page") << QStringLiteral("page");
        QTest::newRow("attachment") << QStringLiteral("attachment");
    }
    void html_error_instead_of_a_document()
    {
        QFETCH(QString, as);
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"html_error_downloads", QJsonArray{1}}, {"html_error_as", as}});
        b().navigate(sim.start_url());
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkXml"))).click();
        // Sent as a page, the error replaces the table in the browser. Sent as an attachment, it
        // is saved as error.html and the table stays, so the title is no help and the file is what
        // to look for.
        if (as == QLatin1String("page")) {
            QVERIFY(wait_until([&] { return b().title() == QStringLiteral("SRI en línea - Aviso"); }));
            QVERIFY(b().find_elements(By::tag(QStringLiteral("tbody"))).empty());
        } else {
            QVERIFY(!wait_for_file(QStringLiteral("error.html")).isEmpty());
            QCOMPARE(rows().size(), size_t(2));
        }
        // An error answer is recorded among the downloads but not among the served documents.
        QVERIFY(sim.served().isEmpty());
        QCOMPARE(sim.downloads()[0][QStringLiteral("outcome")].toString(), QStringLiteral("html_error"));
        // The next answer is the document again.
        b().navigate(sim.start_url());
        b().find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:0:lnkXml"))).click();
        QVERIFY(!wait_for_file(sim.documents()[0][QStringLiteral("xml_file_name")].toString()).isEmpty());
        // The error answer used up number 1, so the first document really served has serial 2
        // although it is entry 0 of the list.
        QCOMPARE(sim.served()[0][QStringLiteral("serial")].toInt(), 2);
    }

    void table_without_paginator_or_portal_ids()
    {
        // Without a paginator all 60 documents stand on one page, instead of 50 and 10.
        PortalSim sim({{"skip_login", true}, {"documents", 60}, {"paginator", false}, {"no_ids", true},
                       {"rows_without_xml", QJsonArray{0}}});
        b().navigate(sim.start_url());
        QVERIFY(b().find_elements(By::css(QStringLiteral(".ui-paginator"))).empty());
        QVERIFY(b().find_elements(By::css(CSS_FIRST)).empty());
        QVERIFY(b().find_elements(By::css(CSS_NEXT_CLICK)).empty());
        QVERIFY(b().find_elements(By::id(ID_RECIBIDOS_DATA)).empty());
        QVERIFY(b().find_elements(By::xpath(XPATH_EMITIDOS)).empty());
        QVERIFY(b().find_elements(By::xpath(QStringLiteral("//*[starts-with(@id,'frmPrincipal:tablaComp')]"))).empty());
        QCOMPARE(rows().size(), size_t(60));
        const auto headers = b().find_elements(By::xpath(QStringLiteral("//table//thead//th")));
        QVERIFY(headers[3].text().startsWith(QStringLiteral("Clave de acceso")));
        // XPath 1.0 has no lowercase function, so translate() raises just the letters of the word
        // sought: "Descargar ride" becomes "DEscaRgaR RIDE", which contains "RIDE". The test on
        // "." covers the text of nested elements too, so a wrapper around such a link would match
        // before the link does.
        const QString xml_lookup = QStringLiteral(
            ".//*[contains(@id,':lnkXml') or contains(@id,'RIDE') or contains(translate(@title,'xml','XML'),'XML') or "
            "contains(translate(@title,'ride','RIDE'),'RIDE') or contains(translate(normalize-space(.),'xml','XML'),'XML') or "
            "contains(translate(normalize-space(.),'ride','RIDE'),'RIDE')]");
        QVERIFY(rows()[0].find_elements(By::xpath(xml_lookup)).empty()); // no XML link in row 0
        const auto link = rows()[1].find_elements(By::xpath(xml_lookup));
        QVERIFY(!link.empty());
        QCOMPARE(link.front().tag_name(), QStringLiteral("a")); // the link itself, not its cell
        QVERIFY(link.front().attribute(QStringLiteral("id")).endsWith(QStringLiteral(":lnkXml")));
        link.front().click();
        QVERIFY(!wait_for_file(sim.documents()[1][QStringLiteral("xml_file_name")].toString()).isEmpty());
    }

    void reworded_headers_keep_their_columns()
    {
        // The columns are reordered as well as reworded, and the cells must follow their headers:
        // PDF link in 0, access key in 1, type and series in 3, XML link in 4.
        PortalSim sim({{"skip_login", true}, {"documents", 2},
                       {"headers", QJsonArray{"PDF", "Clave de Acceso.", "F. Emisión", "Tipo Comprobante", "XML"}}});
        b().navigate(sim.start_url());
        QStringList titles;
        for (const Element& th : b().find_elements(By::xpath(QStringLiteral("//table//thead//th"))))
            titles << th.text();
        QCOMPARE(titles, QStringList({"PDF", "Clave de Acceso.", "F. Emisión", "Tipo Comprobante", "XML"}));
        const auto cells = rows()[0].find_elements(By::tag(QStringLiteral("td")));
        QCOMPARE(cells.size(), size_t(5));
        const QJsonObject doc = sim.documents()[0].toObject();
        QCOMPARE(cells[1].text(), doc[QStringLiteral("clave")].toString());
        QCOMPARE(cells[3].text(), doc[QStringLiteral("tipo_serie")].toString());
        QVERIFY(!cells[0].find_elements(By::xpath(QStringLiteral(".//a[contains(@id,':lnkPdf')]"))).empty());
        QVERIFY(!cells[4].find_elements(By::xpath(QStringLiteral(".//a[contains(@id,':lnkXml')]"))).empty());
    }

    // The way a user gets there: start page, login with the captcha, menu, query.
    void login_captcha_menu_and_query_by_hand()
    {
        PortalSim sim({{"documents", 4}});
        b().navigate(sim.start_url());
        b().find_element(By::id(QStringLiteral("lnkIniciarSesion"))).click();
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(QStringLiteral("frmLogin"))).empty(); }));

        // Sets the value by script instead of typing, which replaces whatever the field held and
        // sends no key events. The element travels as its JSON reference and arrives in the script
        // as arguments[0].
        const auto fill = [&](const QString& id, const QString& value) {
            b().execute_script(QStringLiteral("arguments[0].value = arguments[1];"),
                               {b().find_element(By::id(id)).to_json(), value});
        };
        fill(QStringLiteral("usuario"), QStringLiteral("1790012345001"));
        fill(QStringLiteral("password"), QStringLiteral("secreta"));
        // A deliberately wrong answer, to see the notice first; this relies on the sum asked for
        // not being 0.
        fill(QStringLiteral("captcha"), QStringLiteral("0"));
        b().find_element(By::id(QStringLiteral("btnIngresar"))).click();
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(QStringLiteral("avisoLogin"))).empty(); }));
        QCOMPARE(b().find_element(By::id(QStringLiteral("avisoLogin"))).text(), QStringLiteral("El código de verificación no es correcto."));

        // Read after the rejected attempt, so the answer fits the question now on the page. "3 + 4
        // =" splits into "3", "+", "4" and "=", and parts 0 and 2 add up to 7.
        const QStringList parts = b().find_element(By::id(QStringLiteral("preguntaCaptcha"))).text().split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 4); // "a + b ="
        // Name and password are entered again because the rejected login brought the form back.
        fill(QStringLiteral("usuario"), QStringLiteral("1790012345001"));
        fill(QStringLiteral("password"), QStringLiteral("secreta"));
        fill(QStringLiteral("captcha"), QString::number(parts[0].toInt() + parts[2].toInt()));
        b().find_element(By::id(QStringLiteral("btnIngresar"))).click();
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(QStringLiteral("lnkRecibidos"))).empty(); }));
        QVERIFY(!b().find_elements(By::id(QStringLiteral("lnkEmitidos"))).empty());

        b().find_element(By::id(QStringLiteral("lnkRecibidos"))).click();
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(QStringLiteral("frmPrincipal:btnConsultar"))).empty(); }));
        QVERIFY(b().find_elements(By::tag(QStringLiteral("tbody"))).empty()); // no result before the query
        b().find_element(By::id(QStringLiteral("frmPrincipal:btnConsultar"))).click();
        QVERIFY(wait_until([&] { return !b().find_elements(By::id(ID_RECIBIDOS_DATA)).empty(); }));
        QCOMPARE(rows().size(), size_t(4));

        // Another month finds nothing: only the empty-result row.
        b().execute_script(QStringLiteral("document.getElementById('frmPrincipal:mes').value = '4';"));
        b().find_element(By::id(QStringLiteral("frmPrincipal:btnConsultar"))).click();
        // Polls for the empty-result row and not for a row count, as that row is the positive sign
        // that the new answer has arrived. The data row expression leaves it out, hence 0 rows
        // below.
        QVERIFY(wait_until([&] {
            return !b().find_elements(By::css(QStringLiteral("tr.ui-datatable-empty-message"))).empty();
        }));
        QCOMPARE(rows().size(), size_t(0));
    }
};

// Makes a main function with a core application and no GUI, which is enough because the browser
// runs as a process of its own.
QTEST_GUILESS_MAIN(TestSimBrowser)
#include "tst_sim_browser.moc"

// The client's commands against real Chromium through real ChromeDriver.
#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

using namespace velarix;
using namespace velarix::webdriver;

namespace {

// Drives one real browser session through page reading, lookups, scripts, frames, failures and
// threads, against small pages served locally. The session and the page server are started once
// and shared; each test begins again at the top document of /main, so a test may navigate or enter
// a frame without undoing it. Expected texts, counts and attributes are tied to the markup of the
// pages below, so a change there reaches tests far from it. For scripts on elements the tests also
// check which path the command took, through an observer that is installed only for that call.
const char* const kMain =
    "<!DOCTYPE html><html><head><title>Comprobantes recibidos</title></head><body>"
    "<div id=\"frmPrincipal:tablaCompRecibidos\" class=\"ui-datatable\">"
    "<table><tbody id=\"frmPrincipal:tablaCompRecibidos_data\">"
    "<tr data-ri=\"0\" class=\"fila\"><td>1</td><td><a id=\"lnkXml0\" href=\"#x\" data-kind=\"\">XML</a></td></tr>"
    "<tr data-ri=\"1\" class=\"fila\"><td>2</td><td><a id=\"lnkXml1\" href=\"#y\">XML</a></td></tr>"
    "</tbody></table></div>"
    "<span class=\"ui-paginator-current\">(1 of 3)</span>"
    "<input id=\"ruc\" value=\"1790012345001\">"
    "<button id=\"go\" onclick=\"document.getElementById('out').textContent='pulsado'\">Ir</button>"
    "<p id=\"out\">esperando</p>"
    "<p id='q\"uote'>comillas</p>"
    "</body></html>";

// The id "where" occurs in the top document and in both frames with a different text, so the text
// found tells which document the driver works in. Frame index 0 is /frame-a and index 1 is
// /frame-b.
const char* const kFrames =
    "<!DOCTYPE html><html><head><title>Marcos</title></head><body><p id=\"where\">arriba</p>"
    "<iframe src=\"/frame-a\"></iframe><iframe src=\"/frame-b\"></iframe></body></html>";

// Where each script went: the driver's endpoint or the browser's own socket.
std::mutex g_ways_mutex;
// Paths in the order the commands were seen. The test reads the last entry, so an earlier attempt
// by another way does not count.
QStringList g_ways;

void note_way(const CommandTrace& c)
{
    // Lookups and navigation are dropped here, so the last entry is the path of a script and not
    // of some command around it.
    if (c.path == QLatin1String("/execute/sync") || c.path == QLatin1String("/devtools/execute")) {
        std::lock_guard lock(g_ways_mutex);
        g_ways << c.path;
    }
}

} // namespace

// Qt Test finds the private slots by name: initTestCase runs first and cleanupTestCase last, init
// runs before every test function and every data row, and a slot ending in _data fills the rows
// for the test it is named after.
class TestSessionCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;
    std::unique_ptr<test::PageServer> pages;
    // Its current page and frame carry over from one test to the next until init resets them.
    std::shared_ptr<Session> s;

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        pages = std::make_unique<test::PageServer>();
        pages->add("/main", "text/html; charset=utf-8", kMain);
        pages->add("/other", "text/html; charset=utf-8",
                   "<html><head><title>Otra</title></head><body><p>otra</p></body></html>");
        pages->add("/frames", "text/html; charset=utf-8", kFrames);
        pages->add("/frame-a", "text/html", "<html><body><p id=\"where\">marco A</p></body></html>");
        pages->add("/frame-b", "text/html", "<html><body><p id=\"where\">marco B</p></body></html>");
        // The download folder lies inside the directory of env, so env has to exist before the
        // browser starts and has to outlive it.
        s = test::start_test_browser(env->tmp() + "/downloads");
        // A failure here makes Qt Test skip the test functions, which is why they use s without
        // checking it.
        QVERIFY(s);
    }

    void cleanupTestCase()
    {
        // This slot runs even when initTestCase failed, and then there may be no session to end.
        if (s)
            s->quit();
        // The browser goes first, while the pages it shows and the directory it writes to still
        // exist.
        s.reset();
        pages.reset();
        env.reset();
    }

    void init()
    {
        // A test may leave the driver inside a frame, even one already removed from its page, as
        // what_failures_mean does. Going to the top document first gets it out before the next
        // command.
        s->switch_to_default_content();
        s->navigate(pages->url("/main"));
    }

    void page_reading()
    {
        QCOMPARE(s->current_url(), pages->url("/main"));
        QCOMPARE(s->title(), QStringLiteral("Comprobantes recibidos"));
        QVERIFY(s->page_source().contains("frmPrincipal:tablaCompRecibidos_data"));
        // The second page shows that title and address follow the navigation and are not kept from
        // the first read.
        s->navigate(pages->url("/other"));
        QCOMPARE(s->title(), QStringLiteral("Otra"));
        QCOMPARE(s->current_url(), pages->url("/other"));
    }

    void find_from_session_data()
    {
        // The kind travels as a plain int and is cast back to By::Kind in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first_text");
        // The colon would start a pseudo-class in a plain #id selector, so this id is only found
        // if the client quotes it. The text is what the page shows: cells parted by a space and
        // rows by a line break.
        QTest::newRow("id with colons") << int(By::Kind::Id) << "frmPrincipal:tablaCompRecibidos_data" << 1 << "1 XML\n2 XML";
        // The quote in the id has to be escaped in the selector, or it would end the quoted value
        // early.
        QTest::newRow("id with a quote") << int(By::Kind::Id) << "q\"uote" << 1 << "comillas";
        // With two matches, first_text belongs to the first one in document order, the row
        // numbered 0.
        QTest::newRow("xpath") << int(By::Kind::XPath) << "//tr[@data-ri]" << 2 << "1 XML";
        QTest::newRow("css") << int(By::Kind::Css) << "span.ui-paginator-current" << 1 << "(1 of 3)";
        QTest::newRow("tag") << int(By::Kind::TagName) << "tr" << 2 << "1 XML";
    }

    void find_from_session()
    {
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(int, count);
        QFETCH(QString, first_text);
        const By by{By::Kind(kind), value};
        const Element e = s->find_element(by);
        QCOMPARE(e.text(), first_text);
        const auto all = s->find_elements(by);
        QCOMPARE(int(all.size()), count);
        // The same node found by two separate commands carries the same reference id.
        QCOMPARE(all.front().id(), e.id());
    }

    void find_from_element_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("id") << int(By::Kind::Id) << "lnkXml1" << QStringList{"lnkXml1"};
        // The leading dot starts the search at the element. A plain //a would start at the root of
        // the document, even when asked of an element.
        QTest::newRow("relative xpath") << int(By::Kind::XPath) << ".//a" << QStringList{"lnkXml0", "lnkXml1"};
        QTest::newRow("css") << int(By::Kind::Css) << "tr.fila a" << QStringList{"lnkXml0", "lnkXml1"};
        QTest::newRow("tag") << int(By::Kind::TagName) << "a" << QStringList{"lnkXml0", "lnkXml1"};
    }

    void find_from_element()
    {
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QStringList, ids);
        const Element table = s->find_element(By::id("frmPrincipal:tablaCompRecibidos"));
        const By by{By::Kind(kind), value};
        // The single lookup has to give the first of the expected ids, and the plural one below
        // all of them in document order.
        QCOMPARE(table.find_element(by).attribute("id"), ids.front());
        QStringList got;
        for (const Element& e : table.find_elements(by))
            got << e.attribute("id");
        QCOMPARE(got, ids);
    }

    void nothing_found()
    {
        // Finding nothing is an empty list for find_elements but an exception for find_element,
        // from the session and from an element alike.
        QVERIFY(s->find_elements(By::css("table.nada")).empty());
        const Element table = s->find_element(By::tag("table"));
        QVERIFY(table.find_elements(By::tag("iframe")).empty());
        try {
            s->find_element(By::id("frmPrincipal:noExiste"));
            QFAIL("no NoSuchElementError");
        } catch (const NoSuchElementError& e) {
            QCOMPARE(e.error(), QStringLiteral("no such element"));
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY_THROWS_EXCEPTION(NoSuchElementError, table.find_element(By::xpath(".//iframe")));
        // The bracket is never closed. A malformed locator has its own exception type, so a caller
        // can tell it from an element that is merely absent.
        QVERIFY_THROWS_EXCEPTION(InvalidSelectorError, s->find_element(By::xpath("//tr[")));
    }

    void element_reading()
    {
        const Element link = s->find_element(By::id("lnkXml0"));
        QCOMPARE(link.text(), QStringLiteral("XML"));
        QCOMPARE(link.tag_name(), QStringLiteral("a"));
        // The attribute is the text in the markup, "#x", while the property read further down is
        // the address the browser resolved from it, ending in "/main#x".
        QCOMPARE(link.attribute("href"), QStringLiteral("#x"));
        // A missing attribute is a null string and one present with no value is an empty, non-null
        // string. Callers can tell the two apart only by isNull, as isEmpty is true for both.
        QVERIFY(link.attribute("title").isNull());
        const QString empty = link.attribute("data-kind");
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
        QVERIFY(link.property("href").toString().endsWith("/main#x"));
        QCOMPARE(link.outer_html(), QStringLiteral("<a id=\"lnkXml0\" href=\"#x\" data-kind=\"\">XML</a>"));
        QCOMPARE(s->find_element(By::id("ruc")).property("value").toString(), QStringLiteral("1790012345001"));
        // The outer div has one child, the table, and the property arrives as a JSON number rather
        // than as text.
        QCOMPARE(s->find_element(By::id("frmPrincipal:tablaCompRecibidos")).property("childElementCount").toInt(), 1);
    }

    void click_has_an_effect()
    {
        // Found once and read before and after the click. The handler changes only the text inside
        // the node, so the reference stays valid.
        const Element out = s->find_element(By::id("out"));
        QCOMPARE(out.text(), QStringLiteral("esperando"));
        s->find_element(By::id("go")).click();
        QCOMPARE(out.text(), QStringLiteral("pulsado"));
    }

    void scripts_and_elements()
    {
        const Element row = s->find_element(By::xpath("//tr[@data-ri='1']"));
        // The list becomes the script's arguments: the row, sent as its JSON reference, is
        // arguments[0] and turns back into a DOM node, and 7 is arguments[1]. The row's data-ri is
        // 1, hence "1:7".
        const QJsonValue v = s->execute_script("return arguments[0].getAttribute('data-ri') + ':' + arguments[1];",
                                               {row.to_json(), 7});
        QCOMPARE(v.toString(), QStringLiteral("1:7"));

        // A node returned by a script arrives as a JSON reference, and as_element turns it into an
        // Element that can be used like a found one.
        const auto found = s->as_element(s->execute_script("return document.getElementById('lnkXml1');"));
        QVERIFY(found.has_value());
        QCOMPARE(found->text(), QStringLiteral("XML"));
        QCOMPARE(found->attribute("id"), QStringLiteral("lnkXml1"));

        const auto rows = s->as_elements(s->execute_script("return Array.from(document.querySelectorAll('tr'));"));
        QCOMPARE(rows.size(), size_t(2));
        // The row found by XPath and the one a script returned are the same node, so they compare
        // equal.
        QCOMPARE(rows[1], row);

        QCOMPARE(s->execute_script("return {a: [1, 'dos', null]};").toObject().value("a").toArray(),
                 QJsonArray({1, "dos", QJsonValue::Null}));
        // A script that returns undefined gives a JSON null, not an error.
        QVERIFY(s->execute_script("return;").isNull());
        QVERIFY_THROWS_EXCEPTION(JavascriptError, s->execute_script("return no_such_thing.x;"));
    }

    // A script on an element takes the browser's socket only when the element's document is the
    // one its frame shows; the driver answers everything else as it always does.
    void script_on_an_element_data()
    {
        QTest::addColumn<QString>("page");
        // -1 stays in the top document, and another value is the index of the frame to enter
        // before the lookup.
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("navigate_after");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("answer"); // empty: the driver throws
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("prepared"); // the element found ahead, before the page changes
        const QString echo = QStringLiteral("return arguments[0].id + ':' + arguments[0].textContent + ':' + arguments[1];");
        const QString sock = QStringLiteral("/devtools/execute"), driver = QStringLiteral("/execute/sync");
        QTest::newRow("in the page") << "/main" << -1 << "lnkXml1" << "" << echo << "lnkXml1:XML:7" << sock << "";
        QTest::newRow("in a frame") << "/frames" << 1 << "where" << "" << echo << "where:marco B:7" << sock << "";
        QTest::newRow("page changed since") << "/main" << -1 << "lnkXml0" << "/other" << echo << "" << driver << "";
        // Both frame pages hold an element with id "where", so a lookup by id would succeed in the
        // new page. The call has to fail because the old node's document is no longer the one
        // shown.
        QTest::newRow("frame's page changed since") << "/frames" << 0 << "where" << "/frame-b" << echo << "" << driver << "";
        // The element is still in the page, yet the last path expected is the driver's, and the
        // call ends in an exception.
        QTest::newRow("script throws") << "/main" << -1 << "lnkXml0" << "" << "return no_such_thing.x;" << "" << driver << "";
        QTest::newRow("found ahead") << "/main" << -1 << "lnkXml1" << "" << echo << "lnkXml1:XML:7" << sock << "lnkXml1";
        // Preparing a different element must not change the result: the script still has to
        // receive lnkXml1.
        QTest::newRow("another found ahead") << "/main" << -1 << "lnkXml1" << "" << echo << "lnkXml1:XML:7" << sock << "lnkXml0";
        QTest::newRow("found ahead in a frame") << "/frames" << 1 << "where" << "" << echo << "where:marco B:7" << sock << "where";
        QTest::newRow("found ahead, page changed since") << "/main" << -1 << "lnkXml0" << "/other" << echo << "" << driver << "lnkXml0";
        QTest::newRow("found ahead, frame's page changed") << "/frames" << 0 << "where" << "/frame-b" << echo << "" << driver << "where";
    }

    void script_on_an_element()
    {
        QFETCH(QString, page);
        QFETCH(int, frame);
        QFETCH(QString, id);
        QFETCH(QString, navigate_after);
        QFETCH(QString, script);
        QFETCH(QString, answer);
        QFETCH(QString, way);
        QFETCH(QString, prepared);
        s->navigate(pages->url(page));
        if (frame >= 0)
            s->switch_to_frame(frame);
        // The element is found before any page change, so in the rows that navigate it belongs to
        // the earlier document.
        const Element el = s->find_element(By::id(id));
        if (!prepared.isEmpty())
            s->prepare_script_on(s->find_element(By::id(prepared)));
        if (!navigate_after.isEmpty()) {
            // The frame itself moves on while the top document keeps the old node alive.
            if (frame >= 0)
                s->execute_script("top.kept = arguments[0]; location.href = arguments[1];",
                                  {el.to_json(), pages->url(navigate_after)});
            else
                s->navigate(pages->url(navigate_after));
            // Setting location.href returns before the new page is there, and the old document
            // already reads "complete". Only the path together with the ready state shows that the
            // new one has loaded.
            QTRY_VERIFY(s->execute_script("return document.readyState;").toString() == QLatin1String("complete")
                        && s->execute_script("return location.pathname;").toString() == navigate_after);
        }
        // The setup above runs scripts too, so the list is cleared and the observer installed only
        // now. Otherwise those calls would be recorded as well.
        g_ways.clear();
        Session::set_command_observer(&note_way);
        // A failed check returns from the function at once, and the guard removes the observer on
        // that way out too.
        auto unobserve = qScopeGuard([] { Session::set_command_observer(nullptr); });
        // The element is passed apart from the list and becomes arguments[0], so the 7 is
        // arguments[1], as the echo script expects.
        if (answer.isEmpty())
            QVERIFY_THROWS_EXCEPTION(WebDriverError, s->execute_script_on(el, script, {7}));
        else
            QCOMPARE(s->execute_script_on(el, script, {7}).toString(), answer);
        QCOMPARE(g_ways.last(), way);
    }

    void frames()
    {
        s->navigate(pages->url("/frames"));
        QCOMPARE(s->find_element(By::id("where")).text(), QStringLiteral("arriba"));
        s->switch_to_frame(1);
        QCOMPARE(s->find_element(By::id("where")).text(), QStringLiteral("marco B"));
        // A frame index counts the frames of the current document, and /frame-b has none. The
        // driver has to return to the top before it can enter frame 0.
        s->switch_to_default_content();
        s->switch_to_frame(0);
        QCOMPARE(s->find_element(By::id("where")).text(), QStringLiteral("marco A"));
        s->switch_to_default_content();
        QCOMPARE(s->find_element(By::id("where")).text(), QStringLiteral("arriba"));
        try {
            s->switch_to_frame(5);
            QFAIL("no NoSuchFrameError");
        } catch (const NoSuchFrameError& e) {
            QCOMPARE(e.error(), QStringLiteral("no such frame"));
        }
        // The failed switch leaves the driver where it was, in the top document.
        QCOMPARE(s->find_element(By::id("where")).text(), QStringLiteral("arriba"));
    }

    void stale_after_page_change()
    {
        const Element link = s->find_element(By::id("lnkXml0"));
        s->navigate(pages->url("/other"));
        try {
            link.text();
            QFAIL("no StaleElementReferenceError");
        } catch (const StaleElementReferenceError& e) {
            QCOMPARE(e.error(), QStringLiteral("stale element reference"));
        }
        // Acting on the old element fails in the same way as reading it.
        QVERIFY_THROWS_EXCEPTION(StaleElementReferenceError, link.click());
    }

    // Real failures of the driver, read by the one classification every layer uses.
    void what_failures_mean()
    {
        // Runs the call and classifies what it threw. A call that throws nothing gives nullopt,
        // which equals no Failure value, so an unexpected success fails the comparison.
        const auto meaning = [](const std::function<void()>& f) -> std::optional<Failure> {
            try {
                f();
            } catch (const std::exception& e) {
                return classify(e);
            }
            return std::nullopt;
        };
        const Element link = s->find_element(By::id("lnkXml0"));
        QCOMPARE(meaning([&] { s->execute_script("return notDefined.x;"); }), Failure::Refused);
        s->navigate(pages->url("/other"));
        QCOMPARE(meaning([&] { link.text(); }), Failure::PageChanged);

        // The frame the driver works in is taken out of the page under it.
        s->navigate(pages->url("/frames"));
        s->switch_to_frame(0);
        // The timer puts the removal off until the script has returned, so that the command does
        // not lose its own frame while it runs.
        s->execute_script("setTimeout(function () { window.frameElement.remove(); }, 0);");
        QTest::qWait(300);
        // A vanished frame has the same meaning as a stale element, although the driver reports
        // the two differently.
        QCOMPARE(meaning([&] { s->find_element(By::id("where")); }), Failure::PageChanged);
    }

    void maximize()
    {
        s->maximize_window();
        const int width = s->execute_script("return window.outerWidth;").toInt();
        // The check needs a screen at least this wide, and on failure it prints the width found.
        QVERIFY2(width >= 1500, qPrintable(QString::number(width)));
    }

    void two_threads_at_once()
    {
        std::atomic<int> wrong{0}, errors{0};
        // The two script threads use bases 0 and 500, so their answers lie in 0 to 78 and 1000 to
        // 1078. An answer delivered to the wrong thread therefore counts as wrong.
        auto scripts = [&](int base) {
            for (int i = 0; i < 40; ++i) {
                try {
                    if (s->execute_script("return arguments[0] * 2;", {base + i}).toInt() != 2 * (base + i))
                        ++wrong;
                } catch (const WebDriverError&) {
                    // Failures are counted instead of left to escape, since an exception leaving a
                    // std::thread function ends the whole process.
                    ++errors;
                }
            }
        };
        auto reads = [&] {
            for (int i = 0; i < 40; ++i) {
                try {
                    if (s->title() != QStringLiteral("Comprobantes recibidos")
                        || s->find_element(By::id("lnkXml1")).text() != QStringLiteral("XML"))
                        ++wrong;
                } catch (const WebDriverError&) {
                    ++errors;
                }
            }
        };
        std::thread a(scripts, 0), b(scripts, 500), c(reads);
        a.join();
        b.join();
        c.join();
        // The checks wait until the threads are joined, when both counters are final.
        QCOMPARE(errors.load(), 0);
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSessionCommands)
#include "tst_session.moc"

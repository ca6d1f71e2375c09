// The client against a stub driver: what goes on the wire, and every kind of bad answer.
#include "support/PageServer.h"
#include "support/RunSuites.h"
#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include "core/Event.h"

#include <QJsonDocument>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace velarix;
using namespace velarix::webdriver;

namespace {

// Runs the client against a local HTTP stub to check what it sends, which exception a bad reply
// turns into, and that calls from several threads go out one at a time. A typical test installs a
// handler that grants a session and another for every path below it, creates a Session on the
// stub's port, makes a call and looks at the request that arrived or the exception that came out.
// The handlers run on the server's side of the exchange, so what they share with the test is
// guarded by a mutex or atomic. No browser is involved, and scripts sent here are never executed.
const QString kSid = QStringLiteral("stub-session");

std::string new_session_reply()
{
    // The id has to agree with kSid and with the request paths spelled out in the tests, since the
    // client builds its paths from it.
    return "{\"value\":{\"sessionId\":\"stub-session\",\"capabilities\":{\"browserName\":\"chrome\",\"timeouts\":{\"pageLoad\":300000}}}}";
}

// Which of our exception types a call threw ("" when none).
template <typename F>
std::pair<QString, WebDriverError> thrown(F&& f)
{
    // The handlers are tried from top to bottom, so the general WebDriverError stands last, or it
    // would catch the specific types first. A type derived from it but not listed here is reported
    // under the general name.
    try {
        f();
    } catch (const NoSuchElementError& e) {
        // The pair holds a plain WebDriverError, so only the common part of the exception is
        // copied. That is enough for the tests, which read error(), message() and what().
        return {QStringLiteral("NoSuchElementError"), e};
    } catch (const StaleElementReferenceError& e) {
        return {QStringLiteral("StaleElementReferenceError"), e};
    } catch (const NoSuchFrameError& e) {
        return {QStringLiteral("NoSuchFrameError"), e};
    } catch (const InvalidSessionIdError& e) {
        return {QStringLiteral("InvalidSessionIdError"), e};
    } catch (const SessionNotCreatedError& e) {
        return {QStringLiteral("SessionNotCreatedError"), e};
    } catch (const JavascriptError& e) {
        return {QStringLiteral("JavascriptError"), e};
    } catch (const TimeoutError& e) {
        return {QStringLiteral("TimeoutError"), e};
    } catch (const UnknownError& e) {
        return {QStringLiteral("UnknownError"), e};
    } catch (const TransportError& e) {
        return {QStringLiteral("TransportError"), e};
    } catch (const WebDriverError& e) {
        return {QStringLiteral("WebDriverError"), e};
    }
    // Reached only when the call threw nothing. The empty type name then differs from the name a
    // test expects, and the comparison fails.
    return {QString(), WebDriverError(QString(), QString())};
}

struct Recorded {
    std::string method;
    std::string path;
    // Null when the request had no body, as a GET normally has none.
    QJsonValue body;
};

// A stub driver that grants a session and records every later request, answering `value`.
class RecordingDriver {
public:
    RecordingDriver()
    {
        // Creating the session is not recorded, so right after Session::create count() is 0 and
        // the first entry is the first real command.
        server.add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_session_reply(), "application/json");
        });
        server.add_handler(QStringLiteral("/session/.+"), [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test reads and sets the same members
            // from its own.
            std::lock_guard lock(mutex);
            QJsonValue body;
            if (!req.body.empty())
                body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            requests.push_back({req.method, req.path, body});
            // The reply is wrapped in an object under "value", the envelope every WebDriver answer
            // has.
            res.set_content(QJsonDocument(QJsonObject{{QStringLiteral("value"), reply}}).toJson().toStdString(),
                            "application/json");
        });
    }
    // Returns a copy taken under the lock, so it stays valid while further requests are added.
    // Before the first request it is an empty record.
    Recorded last()
    {
        std::lock_guard lock(mutex);
        return requests.empty() ? Recorded{} : requests.back();
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(requests.size());
    }
    // The value stays in force for every later request until the next call, so it must be set
    // before the command that should receive it.
    void answer(const QJsonValue& v)
    {
        std::lock_guard lock(mutex);
        reply = v;
    }

    test::PageServer server;
    std::mutex mutex;
    std::vector<Recorded> requests;
    // Null suits commands whose result a test does not look at, such as navigation.
    QJsonValue reply = QJsonValue::Null;
};

QJsonObject element_ref(const QString& id)
{
    // The key is the fixed name the WebDriver standard gives to element references. An object with
    // it is what the client recognises as an element.
    return QJsonObject{{QStringLiteral("element-6066-11e4-a52e-4f735466cecf"), id}};
}

} // namespace

// Lets Qt Test hold such a function in a data column, as commands_data does.
Q_DECLARE_METATYPE(std::function<void(Session&)>)

// What each command puts on the wire.
class TestWireForm : public QObject {
    Q_OBJECT

private slots:
    void locator_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected_using");
        QTest::addColumn<QString>("expected_value");
        // An id is sent as a CSS attribute selector. Inside the quotes the colon is ordinary text,
        // where in #frmPrincipal:tabla_data it would start a pseudo-class.
        QTest::newRow("id with colons") << int(By::Kind::Id) << QStringLiteral("frmPrincipal:tabla_data")
                                        << QStringLiteral("css selector")
                                        << QStringLiteral("[id=\"frmPrincipal:tabla_data\"]");
        // Quote and backslash each get a backslash in front, so the id a"b\c is sent as
        // [id="a\"b\\c"].
        QTest::newRow("id with quote and backslash") << int(By::Kind::Id) << QStringLiteral("a\"b\\c")
                                                     << QStringLiteral("css selector")
                                                     << QStringLiteral("[id=\"a\\\"b\\\\c\"]");
        // Locators other than ids go out unchanged, and only the name of the strategy depends on
        // the kind.
        QTest::newRow("xpath") << int(By::Kind::XPath) << QStringLiteral("//tr[@role='row']")
                               << QStringLiteral("xpath") << QStringLiteral("//tr[@role='row']");
        QTest::newRow("css") << int(By::Kind::Css) << QStringLiteral("span.ui-paginator-next")
                             << QStringLiteral("css selector") << QStringLiteral("span.ui-paginator-next");
        QTest::newRow("tag") << int(By::Kind::TagName) << QStringLiteral("iframe") << QStringLiteral("tag name")
                             << QStringLiteral("iframe");
    }

    void locator()
    {
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QString, expected_using);
        QFETCH(QString, expected_value);
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        QCOMPARE(s->session_id(), kSid);
        const By by{By::Kind(kind), value};

        // The reply is set first because find_element has to read an element reference from it.
        d.answer(element_ref(QStringLiteral("e1")));
        const Element e = s->find_element(by);
        QCOMPARE(e.id(), QStringLiteral("e1"));
        Recorded r = d.last();
        QCOMPARE(r.method, std::string("POST"));
        QCOMPARE(r.path, std::string("/session/stub-session/element"));
        QCOMPARE(r.body.toObject().value("using").toString(), expected_using);
        QCOMPARE(r.body.toObject().value("value").toString(), expected_value);

        // The same locator is now asked from the element. Its id e1 becomes part of the path, and
        // the selector sent must be the same as from the session.
        d.answer(QJsonArray{element_ref(QStringLiteral("c1")), element_ref(QStringLiteral("c2"))});
        const auto children = e.find_elements(by);
        QCOMPARE(children.size(), size_t(2));
        QCOMPARE(children[1].id(), QStringLiteral("c2"));
        r = d.last();
        QCOMPARE(r.path, std::string("/session/stub-session/element/e1/elements"));
        QCOMPARE(r.body.toObject().value("value").toString(), expected_value);
    }

    void commands_data()
    {
        // Each row holds a call and the one request expected from it. The path is relative to the
        // session's own, and an empty body means that nothing is expected there.
        QTest::addColumn<std::function<void(Session&)>>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("navigate") << std::function<void(Session&)>([](Session& s) { s.navigate("http://x/y"); })
                                  << "POST" << "/url" << "{\"url\":\"http://x/y\"}";
        QTest::newRow("current_url") << std::function<void(Session&)>([](Session& s) { s.current_url(); }) << "GET"
                                     << "/url" << "";
        QTest::newRow("title") << std::function<void(Session&)>([](Session& s) { s.title(); }) << "GET" << "/title"
                               << "";
        QTest::newRow("source") << std::function<void(Session&)>([](Session& s) { s.page_source(); }) << "GET"
                                << "/source" << "";
        QTest::newRow("frame by index")
            << std::function<void(Session&)>([](Session& s) { s.switch_to_frame(1); }) << "POST" << "/frame"
            << "{\"id\":1}";
        // A null id stands for the top document, where a number picks a frame.
        QTest::newRow("top document")
            << std::function<void(Session&)>([](Session& s) { s.switch_to_default_content(); }) << "POST" << "/frame"
            << "{\"id\":null}";
        QTest::newRow("maximize") << std::function<void(Session&)>([](Session& s) { s.maximize_window(); }) << "POST"
                                  << "/window/maximize" << "{}";
        QTest::newRow("script with element argument")
            << std::function<void(Session&)>([](Session& s) {
                   // The element is built by hand from an id, so no lookup precedes the script and
                   // the recorded request is the script's own. It travels as its reference object,
                   // next to the plain 3.
                   s.execute_script("return arguments[0].id", {Element(s.shared_from_this(), "e7").to_json(), 3});
               })
            << "POST" << "/execute/sync"
            << "{\"args\":[{\"element-6066-11e4-a52e-4f735466cecf\":\"e7\"},3],\"script\":\"return arguments[0].id\"}";
        // Reads of an element put both its id and the name asked for in the path and send no body.
        QTest::newRow("attribute") << std::function<void(Session&)>([](Session& s) {
            Element(s.shared_from_this(), "e7").attribute("data-ri");
        }) << "GET" << "/element/e7/attribute/data-ri" << "";
        QTest::newRow("outer html") << std::function<void(Session&)>([](Session& s) {
            Element(s.shared_from_this(), "e7").outer_html();
        }) << "GET" << "/element/e7/property/outerHTML" << "";
        QTest::newRow("tag name") << std::function<void(Session&)>([](Session& s) {
            Element(s.shared_from_this(), "e7").tag_name();
        }) << "GET" << "/element/e7/name" << "";
        QTest::newRow("click") << std::function<void(Session&)>([](Session& s) {
            Element(s.shared_from_this(), "e7").click();
        }) << "POST" << "/element/e7/click" << "{}";
        QTest::newRow("DevTools command") << std::function<void(Session&)>([](Session& s) {
            // The parameters go through as given, nested under "params", and the fraction in 12.5
            // has to survive.
            s.execute_cdp_command("Input.dispatchMouseEvent", QJsonObject{{"type", "mousePressed"}, {"x", 12.5}});
        }) << "POST" << "/goog/cdp/execute"
           << "{\"cmd\":\"Input.dispatchMouseEvent\",\"params\":{\"type\":\"mousePressed\",\"x\":12.5}}";
    }

    void commands()
    {
        QFETCH(std::function<void(Session&)>, call);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        // The stub still answers null here, so each call in the table also has to cope with a null
        // value without throwing.
        call(*s);
        const Recorded r = d.last();
        QCOMPARE(QString::fromStdString(r.method), method);
        QCOMPARE(QString::fromStdString(r.path), QStringLiteral("/session/stub-session") + path);
        // A request without a body can show up as undefined, null or an empty object, and all
        // three count as nothing sent. Other bodies are compared as parsed objects, so the order
        // of keys does not matter.
        if (body.isEmpty())
            QVERIFY(r.body.isUndefined() || r.body.isNull() || r.body.toObject().isEmpty());
        else
            QCOMPARE(r.body.toObject(), QJsonDocument::fromJson(body.toUtf8()).object());
    }

    void attribute_absent_is_null()
    {
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        const Element e(s, QStringLiteral("e1"));
        // A JSON null means the attribute is absent and has to come back as a null string.
        d.answer(QJsonValue::Null);
        QVERIFY(e.attribute(QStringLiteral("href")).isNull());
        // A null QString put into a QJsonValue becomes the JSON string "", not a JSON null. The
        // client therefore receives an attribute that is present but empty.
        d.answer(QString());
        const QString empty = e.attribute(QStringLiteral("href"));
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
        d.answer(QStringLiteral("/doc.xml"));
        QCOMPARE(e.attribute(QStringLiteral("href")), QStringLiteral("/doc.xml"));
    }

    void script_results_hold_elements()
    {
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        d.answer(element_ref(QStringLiteral("e9")));
        const auto one = s->as_element(s->execute_script(QStringLiteral("return document.body")));
        QVERIFY(one.has_value());
        QCOMPARE(one->id(), QStringLiteral("e9"));
        // as_elements keeps the references in order and leaves out other values: of the three
        // entries the 5 is dropped and a and b remain.
        d.answer(QJsonArray{element_ref(QStringLiteral("a")), 5, element_ref(QStringLiteral("b"))});
        const auto many = s->as_elements(s->execute_script(QStringLiteral("return []")));
        QCOMPARE(many.size(), size_t(2));
        QCOMPARE(many[0].id(), QStringLiteral("a"));
        QCOMPARE(many[1].id(), QStringLiteral("b"));
        // A plain number holds no element, so the optional is empty and nothing is thrown.
        d.answer(42);
        QVERIFY(!s->as_element(s->execute_script(QStringLiteral("return 42"))).has_value());
    }

    void quit_deletes_once_and_then_refuses()
    {
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        s->quit();
        QCOMPARE(d.last().method, std::string("DELETE"));
        QCOMPARE(d.last().path, std::string("/session/stub-session"));
        QVERIFY(s->is_quit());
        // The second quit sends nothing, so the count stays at the single DELETE.
        s->quit();
        QCOMPARE(d.count(), 1);
        // After quit the client refuses by itself, with the error name a driver would use. The
        // count below proves that no request went out.
        const auto [type, err] = thrown([&] { s->title(); });
        QCOMPARE(type, QStringLiteral("InvalidSessionIdError"));
        QCOMPARE(err.error(), QStringLiteral("invalid session id"));
        QCOMPARE(d.count(), 1);
    }
};

// Bad answers, dead and hanging drivers: a typed exception each, never a crash or a hang.
class TestBadAnswers : public QObject {
    Q_OBJECT

private slots:
    void answer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        // The rows up to the server error page have no readable "value" in the body. They all
        // become a TransportError whatever the HTTP status, with no message to compare.
        QTest::newRow("garbage") << 200 << QByteArray("<html>%%%") << "TransportError" << "invalid response" << "";
        QTest::newRow("empty body") << 200 << QByteArray() << "TransportError" << "invalid response" << "";
        QTest::newRow("json without value") << 200 << QByteArray("{\"status\":0}") << "TransportError"
                                            << "invalid response" << "";
        QTest::newRow("json array") << 200 << QByteArray("[1,2]") << "TransportError" << "invalid response" << "";
        // The object breaks off in the middle, so although "value" can be seen in the text, the
        // body does not parse.
        QTest::newRow("truncated json") << 200 << QByteArray("{\"value\":{\"a\"") << "TransportError"
                                        << "invalid response" << "";
        QTest::newRow("server error page") << 500 << QByteArray("Internal Server Error") << "TransportError"
                                           << "invalid response" << "";
        // With a proper error object the type follows from the name in "error", not from the
        // status: three of these rows share 404 and end in different types.
        QTest::newRow("no such element")
            << 404 << QByteArray("{\"value\":{\"error\":\"no such element\",\"message\":\"Unable to locate #x\",\"stacktrace\":\"at main\"}}")
            << "NoSuchElementError" << "no such element" << "Unable to locate #x";
        QTest::newRow("stale element")
            << 404 << QByteArray("{\"value\":{\"error\":\"stale element reference\",\"message\":\"gone\"}}")
            << "StaleElementReferenceError" << "stale element reference" << "gone";
        QTest::newRow("no such frame") << 404
                                       << QByteArray("{\"value\":{\"error\":\"no such frame\",\"message\":\"frame 5\"}}")
                                       << "NoSuchFrameError" << "no such frame" << "frame 5";
        // A script that ran too long is a TimeoutError, unlike a driver that does not answer in
        // time, which driver_that_never_answers expects as a TransportError.
        QTest::newRow("script timeout") << 500
                                        << QByteArray("{\"value\":{\"error\":\"script timeout\",\"message\":\"slow\"}}")
                                        << "TimeoutError" << "script timeout" << "slow";
        // A name the client has no type for becomes UnknownError, and the name and the message are
        // kept so that nothing the driver said is lost.
        QTest::newRow("unlisted error name")
            << 500 << QByteArray("{\"value\":{\"error\":\"unsupported operation\",\"message\":\"nope\"}}") << "UnknownError"
            << "unsupported operation" << "nope";
    }

    void answer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, error);
        QFETCH(QString, message);
        test::TestEnv env;
        test::PageServer server;
        server.add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_session_reply(), "application/json");
        });
        // The handler reads the row's status and body by reference. Both are declared before the
        // server and so outlive it.
        server.add_handler(QStringLiteral("/session/.+"), [&](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body.toStdString(), "application/json");
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), server.port(), {});
        const auto [got, err] = thrown([&] { s->title(); });
        QCOMPARE(got, type);
        QCOMPARE(err.error(), error);
        // An empty message in the row means that its text is not checked. What it says is left to
        // the client.
        if (!message.isEmpty())
            QCOMPARE(err.message(), message);
        QVERIFY(!QString::fromUtf8(err.what()).isEmpty());
        // The connection is still usable after a bad answer.
        const auto [again, err2] = thrown([&] { s->title(); });
        // The stub repeats the same bad answer, so getting the same type again shows a second full
        // exchange and not a connection error.
        QCOMPARE(again, type);
    }

    void new_session_refused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::newRow("session not created")
            << QByteArray("{\"value\":{\"error\":\"session not created\",\"message\":\"cannot connect to chrome\"}}")
            << "SessionNotCreatedError";
        // The reply is valid JSON with a value, but without a session id no later path could be
        // built, so it counts as a broken answer like the garbage row.
        QTest::newRow("no session id") << QByteArray("{\"value\":{\"capabilities\":{}}}") << "TransportError";
        QTest::newRow("garbage") << QByteArray("nonsense") << "TransportError";
    }

    void new_session_refused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        test::TestEnv env;
        test::PageServer server;
        server.add_handler(QStringLiteral("/session"), [&](const httplib::Request&, httplib::Response& res) {
            // All rows come with status 500, so the different types can only stem from the body.
            res.status = 500;
            res.set_content(body.toStdString(), "application/json");
        });
        const auto [got, err] = thrown([&] { Session::create(QStringLiteral("127.0.0.1"), server.port(), {}); });
        QCOMPARE(got, type);
    }

    void refused_port()
    {
        test::TestEnv env;
        // Nothing listens on this port, so the connection itself is turned down.
        const int port = test::free_port();
        QVERIFY(port > 0);
        const auto [got, err] = thrown([&] { Session::create(QStringLiteral("127.0.0.1"), port, {}); });
        QCOMPARE(got, QStringLiteral("TransportError"));
        // The error name separates a refused connection from a timeout, as both have the type
        // TransportError.
        QCOMPARE(err.error(), QStringLiteral("connection refused"));
    }

    void driver_that_never_answers()
    {
        test::TestEnv env;
        test::PageServer server;
        // Holds the stub's answer back until the test lets it go.
        core::Event release;
        server.add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_session_reply(), "application/json");
        });
        server.add_handler(QStringLiteral("/session/.+"), [&](const httplib::Request&, httplib::Response& res) {
            // The 30 s limit lets the handler finish even if the event is never set.
            release.wait_for(std::chrono::seconds(30));
            res.set_content("{\"value\":\"late\"}", "application/json");
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), server.port(), {});
        // Set only after the session exists, so the short limit applies to the title call and not
        // to creating the session.
        s->set_command_timeout(std::chrono::milliseconds(700));
        QElapsedTimer t;
        t.start();
        const auto [got, err] = thrown([&] { s->title(); });
        const qint64 waited = t.elapsed();
        // Set before the checks, because a failing one returns at once and would leave the handler
        // waiting.
        release.set();
        QCOMPARE(got, QStringLiteral("TransportError"));
        QCOMPARE(err.error(), QStringLiteral("timeout"));
        // Bounded by the limit, not by the stub's 30 s.
        QVERIFY2(waited < 10000, qPrintable(QString::number(waited)));
        // A fresh exchange works once the driver answers again.
        s->set_command_timeout(std::chrono::seconds(10));
        // The same handler serves this request, so the event has to remain set. Otherwise it would
        // wait up to 30 s, past the new limit of 10 s.
        QCOMPARE(s->title(), QStringLiteral("late"));
    }

    void idle_connection_closed_by_the_driver()
    {
        // The stub drops idle keep-alive connections after a second; the next command must
        // open a fresh one rather than fail on the dead socket.
        test::TestEnv env;
        RecordingDriver d;
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.server.port(), {});
        d.answer(QStringLiteral("t1"));
        QCOMPARE(s->title(), QStringLiteral("t1"));
        // Longer than the second after which the stub drops the connection, so the next command
        // meets a closed one.
        QThread::msleep(1600);
        // A new value shows that the second title came from a new exchange and not from the first
        // answer.
        d.answer(QStringLiteral("t2"));
        QCOMPARE(s->title(), QStringLiteral("t2"));
    }

    void driver_gone_after_session()
    {
        test::TestEnv env;
        auto server = std::make_unique<test::PageServer>();
        server->add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_session_reply(), "application/json");
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), server->port(), {});
        // Destroying the server takes the driver away while the client still believes in its
        // session.
        server.reset();
        // Only the type is checked below, since the loss can show as a broken connection or as a
        // refused one.
        const auto [got, err] = thrown([&] { s->current_url(); });
        QCOMPARE(got, QStringLiteral("TransportError"));
        // quit() of a session whose driver died still marks it ended.
        s->quit();
        QVERIFY(s->is_quit());
    }
};

// One exchange at a time on the connection, whatever the number of calling threads.
class TestSerialisedCommands : public QObject {
    Q_OBJECT

private slots:
    void threads_never_interleave()
    {
        test::TestEnv env;
        test::PageServer server;
        std::atomic<int> in_flight{0}, max_in_flight{0};
        server.add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_session_reply(), "application/json");
        });
        server.add_handler(QStringLiteral("/session/.+"), [&](const httplib::Request& req, httplib::Response& res) {
            // Counts this request as in progress. The value is above 1 only if another one has not
            // finished yet.
            const int now = ++in_flight;
            int seen = max_in_flight.load();
            // Raises the maximum without a lock. If another thread changed it first, the failed
            // exchange loads the newer value into seen and the loop checks again, ending once the
            // maximum is at least now.
            while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
            }
            // Keeps the request open a little, so that a second one sent at the same time would
            // overlap and be counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Echo the script's argument so each caller can check it got its own answer.
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            res.set_content(QJsonDocument(QJsonObject{{"value", body.value("args").toArray().at(0)}}).toJson().toStdString(),
                            "application/json");
            // Lowered only after the answer has been filled in, so the whole work of the handler
            // counts as in flight.
            --in_flight;
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), server.port(), {});
        std::atomic<int> wrong{0};
        auto worker = [&](int base) {
            for (int i = 0; i < 60; ++i) {
                // The bases are 1000 apart and each thread counts to 59, so the ranges 0 to 59,
                // 1000 to 1059 and 2000 to 2059 do not meet. An answer that reached the wrong
                // caller cannot match.
                if (s->execute_script(QStringLiteral("return arguments[0]"), {base + i}).toInt() != base + i)
                    ++wrong;
            }
        };
        std::thread a(worker, 0), b(worker, 1000), c(worker, 2000);
        a.join();
        b.join();
        c.join();
        QCOMPARE(wrong.load(), 0);
        // Exactly 1 is expected: 2 or more would mean overlapping requests, and 0 that none
        // reached the stub.
        QCOMPARE(max_in_flight.load(), 1);
    }
};

int main(int argc, char** argv)
{
    // The Qt Test main macros serve a single test class. With three in one program the application
    // object is made by hand, before any suite runs.
    QCoreApplication app(argc, argv);
    return velarix::test::run_suites<TestWireForm, TestBadAnswers, TestSerialisedCommands>(argc, argv);
}

#include "tst_transport.moc"

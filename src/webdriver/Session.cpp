#include "webdriver/Session.h"

#include "webdriver/Connection.h"
#include "webdriver/DevToolsLink.h"

#include <QDebug>
#include <QJsonDocument>

#include <algorithm>

namespace velarix::webdriver {

namespace {

// Shared by all sessions of the process; null means that commands are not traced.
std::atomic<CommandObserver> g_command_observer{nullptr};

} // namespace

Session::Session(std::shared_ptr<Connection> conn, QString session_id)
    : m_conn(std::move(conn))
    , m_session_id(std::move(session_id))
{
}

// Sends no delete to the driver; ending the session is the work of quit().
Session::~Session() = default;

QString Session::open_session(Connection& conn, const QJsonObject& capabilities)
{
    const QJsonObject body{{QStringLiteral("capabilities"),
                            QJsonObject{{QStringLiteral("alwaysMatch"), capabilities}}}};
    const QJsonValue v = conn.request(Connection::Method::Post, QStringLiteral("/session"), body);
    const QJsonObject o = v.toObject();
    const QString id = o.value(QLatin1String("sessionId")).toString();
    if (id.isEmpty())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("new session answer without sessionId"));
    const QJsonValue page_load =
        o.value(QLatin1String("capabilities")).toObject().value(QLatin1String("timeouts")).toObject().value(QLatin1String("pageLoad"));
    if (page_load.isDouble())
        conn.set_page_load_timeout(std::chrono::milliseconds(qint64(page_load.toDouble())));
    // For the support log: what a failure later met.
    const QJsonObject caps = o.value(QLatin1String("capabilities")).toObject();
    const QString driver_version = caps.value(QLatin1String("chrome"))
                                       .toObject()
                                       .value(QLatin1String("chromedriverVersion"))
                                       .toString()
                                       .section(QLatin1Char(' '), 0, 0);
    qInfo().noquote() << QStringLiteral("Velarix: %1 %2, ChromeDriver %3")
                             .arg(caps.value(QLatin1String("browserName")).toString(),
                                  caps.value(QLatin1String("browserVersion")).toString(),
                                  driver_version.isEmpty() ? QStringLiteral("?") : driver_version);
    return id;
}

std::shared_ptr<Session> Session::create(const QString& host, int port, const QJsonObject& capabilities)
{
    auto conn = std::make_shared<Connection>(host, port);
    const QString id = open_session(*conn, capabilities);
    // The shared pointer is needed, not just handy: shared_from_this() fails on a session that
    // none owns, and the element methods call it.
    return std::shared_ptr<Session>(new Session(std::move(conn), id));
}

QJsonValue Session::command(const QString& method, const QString& path_after_session, const QJsonValue& body)
{
    return command(method, path_after_session, body, std::chrono::milliseconds::zero());
}

QJsonValue Session::command(const QString& method, const QString& path_after_session, const QJsonValue& body,
                            std::chrono::milliseconds limit)
{
    if (m_quit.load())
        throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
    Connection::Method m;
    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0)
        m = Connection::Method::Get;
    else if (method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0)
        m = Connection::Method::Post;
    else if (method.compare(QLatin1String("DELETE"), Qt::CaseInsensitive) == 0)
        m = Connection::Method::Delete;
    else
        throw InvalidArgumentError(QStringLiteral("invalid argument"), QStringLiteral("unknown method %1").arg(method));
    const CommandObserver observer = g_command_observer.load(std::memory_order_relaxed);
    const auto start = observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    bool ok = false;
    struct Report {
        CommandObserver observer;
        const QString& method;
        const QString& path;
        const QJsonValue& body;
        std::chrono::steady_clock::time_point start;
        const bool& ok;
        ~Report()
        {
            if (observer)
                observer(CommandTrace{method, path, body, start, std::chrono::steady_clock::now(), ok});
        }
    } report{observer, method, path_after_session, body, start, ok};
    auto watching = watch_freeze();
    try {
        QJsonValue v = m_conn->request(m, QStringLiteral("/session/") + m_session_id + path_after_session, body, limit);
        ok = true;
        return v;
    } catch (const WebDriverError& e) {
        // A command caught by quit() on another thread meets a driver that is gone or going
        // (a browser already closed under it answers "chrome not reachable").
        if (m_quit.load())
            throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
        // The driver's words are for the support log; an element looked for and not there is
        // the page readers' everyday answer, not a failure.
        if (!dynamic_cast<const NoSuchElementError*>(&e))
            qWarning().noquote() << QStringLiteral("Velarix: %1 %2 falló: %3").arg(method, path_after_session, diagnostico(e));
        if (watching.frozen())
            frozen();
        // A short look that ran out before the watch would have asked: the page is asked now.
        if (m_freeze && transport_timed_out(e) && limit > std::chrono::milliseconds::zero()
            && limit < FreezeWatch::PROBE_AFTER && m_freeze->frozen_now())
            frozen();
        throw;
    }
}

FreezeWatch::Watching Session::watch_freeze()
{
    if (!m_freeze)
        return {};
    if (m_frozen.load()) {
        if (!page_answers(FreezeWatch::PROBE_LIMIT))
            throw BrowserFrozenError(BROWSER_FROZEN, QStringLiteral("Chrome dejó de responder."));
        m_frozen = false;
    }
    return m_freeze->watch();
}

void Session::frozen()
{
    qWarning().noquote() << QStringLiteral("Velarix: la página no respondió al puerto DevTools de Chrome: se da por congelada");
    m_frozen = true;
    throw BrowserFrozenError(BROWSER_FROZEN, QStringLiteral("Chrome dejó de responder."));
}

std::optional<QString> Session::page_path(std::chrono::milliseconds limit)
{
    const int port = m_devtools.port;
    const QString handle = m_input.page_handle();
    // The browser's own list of targets: a browser whose processes are stopped answers nothing.
    const auto list = local_get(port, "/json/list", limit);
    if (!list)
        return std::nullopt;
    QString path;
    for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(*list)).array()) {
        const QJsonObject t = v.toObject();
        if (t.value(QLatin1String("type")).toString() != QLatin1String("page"))
            continue;
        const QString ws = t.value(QLatin1String("webSocketDebuggerUrl")).toString();
        const int at = ws.indexOf(QLatin1String("/devtools/"));
        if (at < 0)
            continue;
        // The driver's own tab when known, else the first page that is not one of Chrome's own.
        if (t.value(QLatin1String("id")).toString() == handle) {
            path = ws.mid(at);
            break;
        }
        if (path.isEmpty() && !t.value(QLatin1String("url")).toString().startsWith(QLatin1String("chrome://")))
            path = ws.mid(at);
    }
    return path;
}

bool Session::page_answers(std::chrono::milliseconds limit)
{
    const int port = m_devtools.port;
    if (port == 0 || m_quit.load())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto found = page_path(limit);
    if (!found)
        return false;
    const QString path = *found;
    if (path.isEmpty())
        return true;
    try {
        DevToolsLink link("127.0.0.1", port, path.toStdString());
        bool sent = false;
        link.command(QStringLiteral("Runtime.evaluate"),
                     QJsonObject{{QStringLiteral("expression"), QStringLiteral("1")}, {QStringLiteral("returnByValue"), true}},
                     deadline, sent);
        return true;
    } catch (const WebDriverError& e) {
        if (answered_with_error(e))
            return true; // it answered, if only with an error
        // A page whose navigation has not committed yet answers no evaluation either (a portal
        // that accepted the connection and never answered): it is loading, not frozen.
        return navigation_in_flight(port, path, NAVIGATION_CHECK_LIMIT);
    }
}

bool Session::show_timed_out_page(const QString& url, std::chrono::milliseconds limit)
{
    const int port = m_devtools.port;
    if (port == 0 || m_quit.load())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto path = page_path(limit);
    if (!path || path->isEmpty())
        return false;
    try {
        // The request is failed before it leaves, as the network would have failed it: Chrome
        // shows its own page for a site that took too long, at that address.
        DevToolsLink page("127.0.0.1", port, path->toStdString());
        const QJsonArray patterns{QJsonObject{{QStringLiteral("urlPattern"), url}, {QStringLiteral("requestStage"), QStringLiteral("Request")}}};
        page.next({}, page.send(QStringLiteral("Fetch.enable"), QJsonObject{{QStringLiteral("patterns"), patterns}}, deadline),
                  deadline);
        const long long navigation = page.send(QStringLiteral("Page.navigate"), QJsonObject{{QStringLiteral("url"), url}}, deadline);
        const QJsonObject paused = page.next(QStringLiteral("Fetch.requestPaused"), 0, deadline);
        page.send(QStringLiteral("Fetch.failRequest"),
                  QJsonObject{{QStringLiteral("requestId"), paused.value(QLatin1String("requestId"))},
                              {QStringLiteral("errorReason"), QStringLiteral("TimedOut")}},
                  deadline);
        return !page.next({}, navigation, deadline).value(QLatin1String("errorText")).toString().isEmpty();
    } catch (const WebDriverError&) {
        return false;
    }
}

bool Session::navigation_in_flight(int port, const QString& page_path, std::chrono::milliseconds limit)
{
    if (m_devtools.browser_path.isEmpty())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    try {
        bool sent = false;
        // The address the tab is going to, as the browser knows it...
        DevToolsLink browser("127.0.0.1", port, m_devtools.browser_path.toStdString());
        const QString going = browser
                                  .command(QStringLiteral("Target.getTargetInfo"),
                                           QJsonObject{{QStringLiteral("targetId"), page_path.section(QLatin1Char('/'), -1)}},
                                           deadline, sent)
                                  .value(QLatin1String("targetInfo"))
                                  .toObject()
                                  .value(QLatin1String("url"))
                                  .toString();
        // ... and the one it shows, the last committed entry (answered by the browser, not the page).
        DevToolsLink page("127.0.0.1", port, page_path.toStdString());
        const QJsonObject history = page.command(QStringLiteral("Page.getNavigationHistory"), {}, deadline, sent);
        const QJsonArray entries = history.value(QLatin1String("entries")).toArray();
        const int at = history.value(QLatin1String("currentIndex")).toInt(-1);
        if (at < 0 || at >= entries.size() || going.isEmpty())
            return false;
        return entries.at(at).toObject().value(QLatin1String("url")).toString() != going;
    } catch (const WebDriverError&) {
        return false;
    }
}

void Session::set_command_timeout(std::chrono::milliseconds t)
{
    m_conn->set_command_timeout(t);
}

// Applies to sessions already open as well, from their next command on. A null observer switches
// tracing off.
void Session::set_command_observer(CommandObserver observer)
{
    g_command_observer.store(observer);
}

CommandObserver Session::command_observer()
{
    return g_command_observer.load(std::memory_order_relaxed);
}

std::chrono::milliseconds Session::command_timeout() const
{
    return m_conn->command_timeout();
}

void Session::navigate(const QString& url)
{
    if (m_quit.load())
        throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
    auto watching = watch_freeze();
    try {
        m_conn->request(Connection::Method::Post, QStringLiteral("/session/%1/url").arg(m_session_id),
                        QJsonObject{{QStringLiteral("url"), url}}, m_conn->navigation_timeout());
    } catch (const WebDriverError&) {
        if (m_quit.load())
            throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
        if (watching.frozen())
            frozen();
        throw;
    }
}

QString Session::current_url()
{
    return command(QStringLiteral("GET"), QStringLiteral("/url")).toString();
}

QString Session::title()
{
    return command(QStringLiteral("GET"), QStringLiteral("/title")).toString();
}

QString Session::page_source()
{
    return command(QStringLiteral("GET"), QStringLiteral("/source")).toString();
}

// The script is run as a function body and needs a "return" to give a value. Elements in the
// result come back as references, which as_element() and as_elements() turn into objects.
QJsonValue Session::execute_script(const QString& script, const QJsonArray& args)
{
    return command(QStringLiteral("POST"), QStringLiteral("/execute/sync"),
                   QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), args}});
}

// Uses ChromeDriver's own route, which is not part of the WebDriver standard.
QJsonValue Session::execute_cdp_command(const QString& cmd, const QJsonObject& params)
{
    return command(QStringLiteral("POST"), QStringLiteral("/goog/cdp/execute"),
                   QJsonObject{{QStringLiteral("cmd"), cmd}, {QStringLiteral("params"), params}});
}

void Session::set_devtools_port(int port, const QString& browser_path)
{
    m_devtools = DevToolsEndpoint{port, browser_path};
    m_input.set_port(port);
    if (port != 0 && !m_freeze)
        m_freeze = std::make_unique<FreezeWatch>([this](std::chrono::milliseconds limit) { return page_answers(limit); },
                                                 [this] {
                                                     m_conn->interrupt();
                                                     m_input.interrupt();
                                                 });
}

QJsonValue Session::dispatch_mouse_event(const QJsonObject& params)
{
    if (auto answer = m_input.mouse_event(params))
        return *std::move(answer);
    return execute_cdp_command(QStringLiteral("Input.dispatchMouseEvent"), params);
}

bool Session::dispatch_click(const QJsonObject& press, const QJsonObject& release)
{
    if (const auto done = m_input.click(press, release))
        return *done;
    dispatch_mouse_event(press);
    try {
        dispatch_mouse_event(release);
    } catch (const WebDriverError& e) {
        if (session_gone(e))
            throw; // no browser any more
        return false;
    }
    return true;
}

QJsonValue Session::execute_script_on(const Element& el, const QString& script, const QJsonArray& more_args)
{
    if (auto answer = m_input.script_on(el, script, more_args))
        return *std::move(answer);
    QJsonArray args{el.to_json()};
    for (const QJsonValue& a : more_args)
        args.append(a);
    return execute_script(script, args);
}

void Session::prepare_script_on(const Element& el)
{
    m_input.prepare(el);
}

std::optional<Element> Session::as_element(const QJsonValue& v)
{
    const QString id = Element::id_in(v);
    if (id.isEmpty())
        return std::nullopt;
    return Element(shared_from_this(), id);
}

std::vector<Element> Session::as_elements(const QJsonValue& v)
{
    std::vector<Element> out;
    if (!v.isArray())
        return out;
    const QJsonArray arr = v.toArray();
    out.reserve(arr.size());
    auto self = shared_from_this();
    for (const QJsonValue& item : arr) {
        const QString id = Element::id_in(item);
        if (!id.isEmpty())
            out.emplace_back(self, id);
    }
    return out;
}

Element Session::find_element(const By& by)
{
    const QJsonValue v = command(QStringLiteral("POST"), QStringLiteral("/element"), by.to_json());
    return Element(shared_from_this(), Element::required_id_in(v));
}

std::vector<Element> Session::find_elements(const By& by)
{
    const QJsonValue v = command(QStringLiteral("POST"), QStringLiteral("/elements"), by.to_json());
    if (!v.isArray())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("find elements answer is not a list"));
    return as_elements(v);
}

// A null id selects the top-level page, from however deep a frame.
void Session::switch_to_default_content()
{
    command(QStringLiteral("POST"), QStringLiteral("/frame"), QJsonObject{{QStringLiteral("id"), QJsonValue::Null}});
}

// The index counts from 0 among the frames of the current context, so a nested frame is reached
// one level at a time.
void Session::switch_to_frame(int index)
{
    command(QStringLiteral("POST"), QStringLiteral("/frame"), QJsonObject{{QStringLiteral("id"), index}});
}

void Session::maximize_window()
{
    try {
        command(QStringLiteral("POST"), QStringLiteral("/window/maximize"), QJsonObject{});
    } catch (const WebDriverError& e) {
        if (!answered_with_error(e))
            throw;
        // Attached to a browser on a display without a window manager, ChromeDriver cannot
        // maximize; filling the screen's work area is what maximizing would have done.
        const QJsonArray area = execute_script(QStringLiteral(
            "return [screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight];")).toArray();
        if (area.size() != 4 || area.at(2).toInt() <= 0 || area.at(3).toInt() <= 0)
            throw;
        command(QStringLiteral("POST"), QStringLiteral("/window/rect"),
                QJsonObject{{QStringLiteral("x"), area.at(0).toInt()}, {QStringLiteral("y"), area.at(1).toInt()},
                            {QStringLiteral("width"), area.at(2).toInt()}, {QStringLiteral("height"), area.at(3).toInt()}});
    }
}

void Session::quit()
{
    if (m_quit.exchange(true))
        return;
    try {
        // On a link of its own: the shared one may be busy with a long command (a page load), and
        // closing never waits behind it. A launched browser is closed below whatever the answer.
        // Behind a command in flight the driver queues the delete; it is sent, but not waited for.
        Connection own(m_conn->host(), m_conn->port());
        const auto limit = std::min<std::chrono::milliseconds>(
            m_conn->command_timeout(), m_conn->busy() ? QUIT_DELETE_LIMIT_BUSY : QUIT_DELETE_LIMIT);
        own.request(Connection::Method::Delete, QStringLiteral("/session/") + m_session_id, {}, limit);
    } catch (...) {
        // A dead or busy driver: the processes are still closed below.
    }
    try {
        on_quit();
    } catch (...) {
        // quit() never throws: a browser that resists closing is left to the leftover clean-up.
    }
    // A command still in flight fails now (invalid session) instead of running out its limit.
    m_conn->abort();
    m_input.abort();
}

// Turns true as soon as quit() starts, not when it is done.
bool Session::is_quit() const
{
    return m_quit.load();
}

} // namespace velarix::webdriver

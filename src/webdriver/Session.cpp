#include "webdriver/Session.h"

#include "webdriver/Connection.h"
#include "webdriver/DevToolsLink.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <thread>

namespace velarix::webdriver {

namespace {

const QLatin1String kElementKey("element-6066-11e4-a52e-4f735466cecf");

std::atomic<CommandObserver> g_command_observer{nullptr};

std::mutex g_hooks_mutex;
std::string g_devtools_path_prefix = "/devtools/page/";

std::string devtools_path_prefix()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_devtools_path_prefix;
}

QString path_part(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// A CSS string literal: backslashes and quotes escaped, line breaks as code points.
QString css_string(const QString& v)
{
    QString out;
    out.reserve(v.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : v) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\a ");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\d ");
        } else if (c == QChar(0)) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString element_id_of(const QJsonValue& v)
{
    if (!v.isObject())
        return {};
    const QJsonValue id = v.toObject().value(kElementKey);
    return id.isString() ? id.toString() : QString();
}

QString require_element_id(const QJsonValue& v)
{
    const QString id = element_id_of(v);
    if (id.isEmpty())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("answer is not an element reference"));
    return id;
}

} // namespace

// ---- Element ----

Element::Element(std::shared_ptr<Session> session, QString id)
    : m_session(std::move(session))
    , m_id(std::move(id))
{
}

QString Element::text() const
{
    return m_session->command(QStringLiteral("GET"), QStringLiteral("/element/%1/text").arg(path_part(m_id))).toString();
}

QString Element::attribute(const QString& name) const
{
    const QJsonValue v = m_session->command(
        QStringLiteral("GET"), QStringLiteral("/element/%1/attribute/%2").arg(path_part(m_id), path_part(name)));
    if (v.isNull() || v.isUndefined())
        return QString();
    if (v.isString())
        return v.toString().isNull() ? QStringLiteral("") : v.toString();
    return v.toVariant().toString();
}

QJsonValue Element::property(const QString& name) const
{
    return m_session->command(QStringLiteral("GET"),
                              QStringLiteral("/element/%1/property/%2").arg(path_part(m_id), path_part(name)));
}

QString Element::outer_html() const
{
    return property(QStringLiteral("outerHTML")).toString();
}

QString Element::tag_name() const
{
    return m_session->command(QStringLiteral("GET"), QStringLiteral("/element/%1/name").arg(path_part(m_id))).toString();
}

void Element::click() const
{
    m_session->command(QStringLiteral("POST"), QStringLiteral("/element/%1/click").arg(path_part(m_id)), QJsonObject{});
}

Element Element::find_element(const By& by) const
{
    const QJsonValue v = m_session->command(QStringLiteral("POST"),
                                            QStringLiteral("/element/%1/element").arg(path_part(m_id)),
                                            m_session->element_locator(by));
    return Element(m_session, require_element_id(v));
}

std::vector<Element> Element::find_elements(const By& by) const
{
    const QJsonValue v = m_session->command(QStringLiteral("POST"),
                                            QStringLiteral("/element/%1/elements").arg(path_part(m_id)),
                                            m_session->element_locator(by));
    if (!v.isArray())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("find elements answer is not a list"));
    return m_session->as_elements(v);
}

QJsonObject Element::to_json() const
{
    return QJsonObject{{kElementKey, m_id}};
}

// ---- Session ----

Session::Session(std::shared_ptr<Connection> conn, QString session_id)
    : m_conn(std::move(conn))
    , m_session_id(std::move(session_id))
{
}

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
    return id;
}

std::shared_ptr<Session> Session::create(const QString& host, int port, const QJsonObject& capabilities)
{
    auto conn = std::make_shared<Connection>(host, port);
    const QString id = open_session(*conn, capabilities);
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
    try {
        QJsonValue v = m_conn->request(m, QStringLiteral("/session/") + m_session_id + path_after_session, body, limit);
        ok = true;
        return v;
    } catch (const WebDriverError&) {
        // A command caught by quit() on another thread meets a driver that is gone or going
        // (a browser already closed under it answers "chrome not reachable").
        if (m_quit.load())
            throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
        throw;
    }
}

void Session::set_command_timeout(std::chrono::milliseconds t)
{
    m_conn->set_command_timeout(t);
}

void Session::set_command_observer(CommandObserver observer)
{
    g_command_observer.store(observer);
}

void Session::navigate(const QString& url)
{
    if (m_quit.load())
        throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
    try {
        m_conn->request(Connection::Method::Post, QStringLiteral("/session/%1/url").arg(m_session_id),
                        QJsonObject{{QStringLiteral("url"), url}}, m_conn->navigation_timeout());
    } catch (const WebDriverError&) {
        if (m_quit.load())
            throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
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

QJsonValue Session::execute_script(const QString& script, const QJsonArray& args)
{
    return command(QStringLiteral("POST"), QStringLiteral("/execute/sync"),
                   QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), args}});
}

QJsonValue Session::execute_cdp_command(const QString& cmd, const QJsonObject& params)
{
    return command(QStringLiteral("POST"), QStringLiteral("/goog/cdp/execute"),
                   QJsonObject{{QStringLiteral("cmd"), cmd}, {QStringLiteral("params"), params}});
}

void Session::set_devtools_port(int port, const QString& browser_path)
{
    std::lock_guard lock(m_input_mutex);
    m_devtools_port = port;
    m_devtools_browser_path = browser_path;
}

namespace {

// Run in chrome://downloads: waits for the page's own handler and asks it to clear the list.
const QString SCRIPT_VACIAR_LISTA = QStringLiteral(R"JS(new Promise(function (done) {
  var tries = 0;
  (function go() {
    var m = document.querySelector('downloads-manager');
    var h = m && m.browserProxy_ && m.browserProxy_.handler;
    if (h && typeof h.clearAll === 'function') { h.clearAll(); done(true); }
    else if (++tries > 100) done(false);
    else setTimeout(go, 20);
  })();
}))JS");

} // namespace

bool Session::clear_download_list()
{
    int port = 0;
    QString path;
    {
        std::lock_guard lock(m_input_mutex);
        port = m_devtools_port;
        path = m_devtools_browser_path;
    }
    if (port == 0 || path.isEmpty() || m_quit.load())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    DevToolsLink browser("127.0.0.1", port, path.toStdString());
    bool sent = false;
    QString target;
    bool cleared = false;
    try {
        target = browser
                     .command(QStringLiteral("Target.createTarget"),
                              QJsonObject{{QStringLiteral("url"), QStringLiteral("chrome://downloads")},
                                          {QStringLiteral("hidden"), true}},
                              deadline, sent)
                     .value(QStringLiteral("targetId"))
                     .toString();
        if (target.isEmpty())
            return false;
        const QString session = browser
                                    .command(QStringLiteral("Target.attachToTarget"),
                                             QJsonObject{{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}},
                                             deadline, sent)
                                    .value(QStringLiteral("sessionId"))
                                    .toString();
        // The new target may still show its first blank page, whose context the navigation to
        // the downloads page then destroys under the script: asked again until the deadline.
        while (!session.isEmpty()) {
            try {
                const QJsonObject r = browser.command(QStringLiteral("Runtime.evaluate"),
                                                      QJsonObject{{QStringLiteral("expression"), SCRIPT_VACIAR_LISTA},
                                                                  {QStringLiteral("awaitPromise"), true},
                                                                  {QStringLiteral("returnByValue"), true}},
                                                      deadline, sent, session);
                cleared = r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toBool();
                break;
            } catch (const UnknownError&) {
                if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    } catch (const WebDriverError&) {
    }
    if (!target.isEmpty()) {
        try {
            // Its own short limit: a tab left behind would stay hidden, but it is never left on purpose.
            browser.command(QStringLiteral("Target.closeTarget"), QJsonObject{{QStringLiteral("targetId"), target}},
                            std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2)), sent);
        } catch (const WebDriverError&) {
        }
    }
    return cleared;
}

std::shared_ptr<DevToolsLink> Session::input_link()
{
    int port = 0;
    {
        std::lock_guard lock(m_input_mutex);
        if (m_input_link || m_devtools_port == 0 || m_input_link_failed)
            return m_input_link;
        port = m_devtools_port;
    }
    // Not under the lock: quit() reads the link and must never wait behind a driver command.
    QString handle;
    try {
        handle = command(QStringLiteral("GET"), QStringLiteral("/window")).toString();
    } catch (const WebDriverError&) {
    }
    std::lock_guard lock(m_input_mutex);
    if (!m_input_link && !m_input_link_failed) {
        if (!handle.isEmpty() && !handle.contains(QLatin1Char('/')))
            m_input_link = std::make_shared<DevToolsLink>("127.0.0.1", port, devtools_path_prefix() + handle.toStdString());
        m_input_link_failed = !m_input_link;
    }
    return m_input_link;
}

QJsonValue Session::dispatch_mouse_event(const QJsonObject& params)
{
    static const QString cmd = QStringLiteral("Input.dispatchMouseEvent");
    if (const auto link = m_quit.load() ? nullptr : input_link()) {
        const CommandObserver observer = g_command_observer.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const QJsonValue body = QJsonObject{{QStringLiteral("cmd"), cmd}, {QStringLiteral("params"), params}};
        const auto report = [&](bool ok) {
            if (observer)
                observer(CommandTrace{QStringLiteral("WS"), QStringLiteral("/devtools"), body, start,
                                      std::chrono::steady_clock::now(), ok});
        };
        bool sent = false;
        try {
            const QJsonObject result = link->command(cmd, params, start + m_conn->command_timeout(), sent);
            report(true);
            return result;
        } catch (const WebDriverError& e) {
            if (sent)
                report(false);
            if (m_quit.load())
                throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
            if (sent && dynamic_cast<const TransportError*>(&e))
                throw TimeoutError(QStringLiteral("timeout"), QStringLiteral("no answer to a mouse event that went out: %1").arg(e.message()));
            if (sent)
                throw;
            // It never left: the socket cannot be had, and the driver carries this and every later one.
            drop_input_link();
        }
    }
    return execute_cdp_command(cmd, params);
}

bool Session::dispatch_click(const QJsonObject& press, const QJsonObject& release)
{
    static const QString cmd = QStringLiteral("Input.dispatchMouseEvent");
    if (const auto link = m_quit.load() ? nullptr : input_link()) {
        const CommandObserver observer = g_command_observer.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const auto report = [&](const QJsonObject& params, std::chrono::steady_clock::time_point from, bool ok) {
            if (observer)
                observer(CommandTrace{QStringLiteral("WS"), QStringLiteral("/devtools"),
                                      QJsonObject{{QStringLiteral("cmd"), cmd}, {QStringLiteral("params"), params}}, from,
                                      std::chrono::steady_clock::now(), ok});
        };
        bool sent = false;
        try {
            const auto a = link->commands({{cmd, press}, {cmd, release}}, start + m_conn->command_timeout(), sent);
            // One exchange for both: the press carries its time, the release none of its own.
            report(press, start, a[0].ok);
            report(release, std::chrono::steady_clock::now(), a[1].ok);
            if (!a[0].ok)
                throw UnknownError(QStringLiteral("unknown error"), a[0].error);
            return a[1].ok;
        } catch (const WebDriverError& e) {
            if (m_quit.load())
                throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
            if (sent && dynamic_cast<const TransportError*>(&e)) {
                report(press, start, false);
                throw TimeoutError(QStringLiteral("timeout"), QStringLiteral("no answer to a click that went out: %1").arg(e.message()));
            }
            if (sent)
                throw;
            drop_input_link();
        }
    }
    dispatch_mouse_event(press);
    try {
        dispatch_mouse_event(release);
    } catch (const InvalidSessionIdError&) {
        throw; // no browser any more
    } catch (const WebDriverError&) {
        return false;
    }
    return true;
}

void Session::drop_input_link()
{
    std::lock_guard lock(m_input_mutex);
    m_input_link.reset();
    m_input_link_failed = true;
}

namespace {

// ChromeDriver's element references name the node's frame, that frame's document and the node:
// "f.{frame}.d.{loader}.e.{node}". Another driver's form is simply not taken.
struct NodeRef {
    QString frame, loader;
    qint64 node = 0;
};

std::optional<NodeRef> node_ref(const QString& element_id)
{
    static const QRegularExpression re(QStringLiteral("^f\\.([0-9A-Fa-f]+)\\.d\\.([0-9A-Fa-f]+)\\.e\\.(\\d{1,15})$"));
    const auto m = re.match(element_id);
    if (!m.hasMatch())
        return std::nullopt;
    return NodeRef{m.captured(1), m.captured(2), m.captured(3).toLongLong()};
}

// The frame shows that document still: a node of a document that was navigated away from (one
// kept for going back, too) is never the one meant.
bool frame_shows(const QJsonObject& tree, const NodeRef& ref)
{
    const QJsonObject frame = tree.value(QLatin1String("frame")).toObject();
    if (frame.value(QLatin1String("id")).toString() == ref.frame)
        return frame.value(QLatin1String("loaderId")).toString() == ref.loader;
    const QJsonArray children = tree.value(QLatin1String("childFrames")).toArray();
    return std::any_of(children.begin(), children.end(),
                       [&](const QJsonValue& c) { return frame_shows(c.toObject(), ref); });
}

std::atomic<long long> g_object_group{0};

DevToolsLink::Request resolve_node(qint64 node, const QString& group)
{
    return {QStringLiteral("DOM.resolveNode"),
            QJsonObject{{QStringLiteral("backendNodeId"), node}, {QStringLiteral("objectGroup"), group}}};
}

DevToolsLink::Request release_group(const QString& group)
{
    return {QStringLiteral("Runtime.releaseObjectGroup"), QJsonObject{{QStringLiteral("objectGroup"), group}}};
}

QString object_of(const DevToolsLink::Answer& resolved)
{
    return resolved.result.value(QLatin1String("object")).toObject().value(QLatin1String("objectId")).toString();
}

} // namespace

QJsonValue Session::execute_script_on(const Element& el, const QString& script, const QJsonArray& more_args)
{
    if (auto answer = script_on_socket(el, script, more_args))
        return *std::move(answer);
    QJsonArray args{el.to_json()};
    for (const QJsonValue& a : more_args)
        args.append(a);
    return execute_script(script, args);
}

void Session::prepare_script_on(const Element& el)
{
    const auto ref = node_ref(el.id());
    const auto link = !ref || m_quit.load() ? nullptr : input_link();
    if (!link)
        return;
    std::optional<PreparedNode> old;
    {
        std::lock_guard lock(m_input_mutex);
        old.swap(m_prepared);
    }
    const QString group = QStringLiteral("velarix-%1").arg(++g_object_group);
    std::vector<DevToolsLink::Request> batch{resolve_node(ref->node, group)};
    if (old)
        batch.push_back(release_group(old->group));
    bool sent = false;
    try {
        const auto a = link->commands(batch, std::chrono::steady_clock::now() + m_conn->command_timeout(), sent);
        const QString object = object_of(a[0]);
        if (a[0].ok && !object.isEmpty()) {
            std::lock_guard lock(m_input_mutex);
            m_prepared = PreparedNode{el.id(), object, group};
        }
    } catch (const WebDriverError&) {
        if (!sent && !m_quit.load())
            drop_input_link();
    }
}

std::optional<QJsonValue> Session::script_on_socket(const Element& el, const QString& script, const QJsonArray& more_args)
{
    const auto ref = node_ref(el.id());
    const auto link = !ref || m_quit.load() ? nullptr : input_link();
    if (!link)
        return std::nullopt;
    std::optional<PreparedNode> prepared;
    {
        std::lock_guard lock(m_input_mutex);
        prepared.swap(m_prepared);
    }
    const CommandObserver observer = g_command_observer.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + m_conn->command_timeout();
    const DevToolsLink::Request frames{QStringLiteral("Page.getFrameTree"), {}};
    const auto call = [&](const QString& object) {
        QJsonArray args{QJsonObject{{QStringLiteral("objectId"), object}}};
        for (const QJsonValue& a : more_args)
            args.append(QJsonObject{{QStringLiteral("value"), a}});
        return DevToolsLink::Request{
            QStringLiteral("Runtime.callFunctionOn"),
            QJsonObject{{QStringLiteral("functionDeclaration"), QStringLiteral("function () {\n%1\n}").arg(script)},
                        {QStringLiteral("objectId"), object},
                        {QStringLiteral("arguments"), args},
                        {QStringLiteral("returnByValue"), true},
                        {QStringLiteral("silent"), true}}};
    };
    const auto value_of = [](const DevToolsLink::Answer& ran) -> std::optional<QJsonValue> {
        if (!ran.ok || ran.result.contains(QLatin1String("exceptionDetails")))
            return std::nullopt;
        const QJsonValue v = ran.result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
        return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
    };
    const auto current = [&](const DevToolsLink::Answer& tree) {
        return tree.ok && frame_shows(tree.result.value(QLatin1String("frameTree")).toObject(), *ref);
    };
    bool sent = false, answered = false;
    std::optional<QJsonValue> answer;
    try {
        if (prepared && prepared->element_id == el.id()) {
            // One exchange: whether the document is still current, the script, the release. What
            // the script answered counts only for a document still current.
            const auto a = link->commands({frames, call(prepared->object), release_group(prepared->group)}, deadline, sent);
            answered = true;
            if (current(a[0]))
                answer = value_of(a[1]);
        } else {
            // Two exchanges: the document and the node, then the script and the release.
            const QString group = QStringLiteral("velarix-%1").arg(++g_object_group);
            std::vector<DevToolsLink::Request> first{frames, resolve_node(ref->node, group)};
            if (prepared)
                first.push_back(release_group(prepared->group));
            const auto found = link->commands(first, deadline, sent);
            answered = true;
            const QString object = object_of(found[1]);
            if (!current(found[0])) {
                if (found[1].ok)
                    link->commands({release_group(group)}, deadline, sent);
            } else if (!object.isEmpty()) {
                answer = value_of(link->commands({call(object), release_group(group)}, deadline, sent)[0]);
            }
        }
    } catch (const WebDriverError& e) {
        if (m_quit.load())
            throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
        if (!answered && !sent)
            drop_input_link(); // the socket cannot be had: the driver carries everything from now on
        else if (std::chrono::steady_clock::now() >= deadline)
            throw TimeoutError(QStringLiteral("timeout"), QStringLiteral("no answer from the browser: %1").arg(e.message()));
    }
    // Whatever the socket could not say (a node the browser no longer has, a script that threw), the
    // driver says as it always does.
    if (answer && observer)
        observer(CommandTrace{QStringLiteral("WS"), QStringLiteral("/devtools/execute"),
                              QJsonObject{{QStringLiteral("script"), script}}, start, std::chrono::steady_clock::now(), true});
    return answer;
}

std::optional<Element> Session::as_element(const QJsonValue& v)
{
    const QString id = element_id_of(v);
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
        const QString id = element_id_of(item);
        if (!id.isEmpty())
            out.emplace_back(self, id);
    }
    return out;
}

QJsonObject Session::element_locator(const By& by) const
{
    QString using_;
    QString value = by.value;
    switch (by.kind) {
    case By::Kind::Id:
        using_ = QStringLiteral("css selector");
        value = QStringLiteral("[id=%1]").arg(css_string(by.value));
        break;
    case By::Kind::XPath: using_ = QStringLiteral("xpath"); break;
    case By::Kind::Css: using_ = QStringLiteral("css selector"); break;
    case By::Kind::TagName: using_ = QStringLiteral("tag name"); break;
    }
    return QJsonObject{{QStringLiteral("using"), using_}, {QStringLiteral("value"), value}};
}

Element Session::find_element(const By& by)
{
    const QJsonValue v = command(QStringLiteral("POST"), QStringLiteral("/element"), element_locator(by));
    return Element(shared_from_this(), require_element_id(v));
}

std::vector<Element> Session::find_elements(const By& by)
{
    const QJsonValue v = command(QStringLiteral("POST"), QStringLiteral("/elements"), element_locator(by));
    if (!v.isArray())
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("find elements answer is not a list"));
    return as_elements(v);
}

void Session::switch_to_default_content()
{
    command(QStringLiteral("POST"), QStringLiteral("/frame"), QJsonObject{{QStringLiteral("id"), QJsonValue::Null}});
}

void Session::switch_to_frame(int index)
{
    command(QStringLiteral("POST"), QStringLiteral("/frame"), QJsonObject{{QStringLiteral("id"), index}});
}

void Session::maximize_window()
{
    try {
        command(QStringLiteral("POST"), QStringLiteral("/window/maximize"), QJsonObject{});
    } catch (const UnknownError&) {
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
    std::shared_ptr<DevToolsLink> link;
    {
        std::lock_guard lock(m_input_mutex);
        link = m_input_link;
    }
    if (link)
        link->abort();
}

bool Session::is_quit() const
{
    return m_quit.load();
}

namespace test_hooks {
void set_devtools_path_prefix(const std::string& prefix)
{
    std::lock_guard lock(g_hooks_mutex);
    g_devtools_path_prefix = prefix;
}
} // namespace test_hooks

} // namespace velarix::webdriver

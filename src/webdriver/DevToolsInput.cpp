#include "webdriver/DevToolsInput.h"

#include "webdriver/Errors.h"
#include "webdriver/Session.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace velarix::webdriver {

namespace {

std::mutex g_prefix_mutex;
std::string g_path_prefix = "/devtools/page/";

std::string path_prefix()
{
    std::lock_guard lock(g_prefix_mutex);
    return g_path_prefix;
}

[[noreturn]] void throw_quit()
{
    throw InvalidSessionIdError(QStringLiteral("invalid session id"), QStringLiteral("the session was quit"));
}

const QString kMouseEvent = QStringLiteral("Input.dispatchMouseEvent");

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

DevToolsInput::DevToolsInput(Session& session)
    : m_session(session)
{
}

DevToolsInput::~DevToolsInput() = default;

void DevToolsInput::set_path_prefix(const std::string& prefix)
{
    std::lock_guard lock(g_prefix_mutex);
    g_path_prefix = prefix;
}

void DevToolsInput::set_port(int port)
{
    std::lock_guard lock(m_mutex);
    m_port = port;
}

std::shared_ptr<DevToolsLink> DevToolsInput::link()
{
    if (m_session.is_quit())
        return nullptr;
    int port = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_link || m_port == 0 || m_failed)
            return m_link;
        port = m_port;
    }
    // Not under the lock: quit() reads the link and must never wait behind a driver command.
    QString handle;
    try {
        handle = m_session.command(QStringLiteral("GET"), QStringLiteral("/window")).toString();
    } catch (const WebDriverError&) {
        // No handle, no socket: the driver carries everything.
    }
    std::lock_guard lock(m_mutex);
    if (!handle.isEmpty())
        m_handle = handle;
    if (!m_link && !m_failed) {
        if (!handle.isEmpty() && !handle.contains(QLatin1Char('/')))
            m_link = std::make_shared<DevToolsLink>("127.0.0.1", port, path_prefix() + handle.toStdString());
        m_failed = !m_link;
    }
    return m_link;
}

void DevToolsInput::drop_link()
{
    std::lock_guard lock(m_mutex);
    m_link.reset();
    m_failed = true;
}

QString DevToolsInput::page_handle()
{
    std::lock_guard lock(m_mutex);
    return m_handle;
}

void DevToolsInput::interrupt()
{
    std::shared_ptr<DevToolsLink> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (l)
        l->interrupt();
}

void DevToolsInput::abort()
{
    std::shared_ptr<DevToolsLink> l;
    {
        std::lock_guard lock(m_mutex);
        l = m_link;
    }
    if (l)
        l->abort();
}

std::optional<QJsonValue> DevToolsInput::mouse_event(const QJsonObject& params)
{
    const auto l = link();
    if (!l)
        return std::nullopt;
    const CommandObserver observer = Session::command_observer();
    const auto start = std::chrono::steady_clock::now();
    const QJsonValue body = QJsonObject{{QStringLiteral("cmd"), kMouseEvent}, {QStringLiteral("params"), params}};
    const auto report = [&](bool ok) {
        if (observer)
            observer(CommandTrace{QStringLiteral("WS"), QStringLiteral("/devtools"), body, start,
                                  std::chrono::steady_clock::now(), ok});
    };
    bool sent = false;
    auto watching = m_session.watch_freeze();
    try {
        const QJsonObject result = l->command(kMouseEvent, params, start + m_session.command_timeout(), sent);
        report(true);
        return result;
    } catch (const WebDriverError& e) {
        if (sent)
            report(false);
        if (m_session.is_quit())
            throw_quit();
        if (watching.frozen())
            m_session.frozen();
        if (sent && dynamic_cast<const TransportError*>(&e))
            throw TimeoutError(QStringLiteral("timeout"), QStringLiteral("no answer to a mouse event that went out: %1").arg(e.message()));
        if (sent)
            throw;
        // It never left: the socket cannot be had, and the driver carries this and every later one.
        drop_link();
    }
    return std::nullopt;
}

std::optional<bool> DevToolsInput::click(const QJsonObject& press, const QJsonObject& release)
{
    const auto l = link();
    if (!l)
        return std::nullopt;
    const CommandObserver observer = Session::command_observer();
    const auto start = std::chrono::steady_clock::now();
    const auto report = [&](const QJsonObject& params, std::chrono::steady_clock::time_point from, bool ok) {
        if (observer)
            observer(CommandTrace{QStringLiteral("WS"), QStringLiteral("/devtools"),
                                  QJsonObject{{QStringLiteral("cmd"), kMouseEvent}, {QStringLiteral("params"), params}},
                                  from, std::chrono::steady_clock::now(), ok});
    };
    bool sent = false;
    auto watching = m_session.watch_freeze();
    try {
        const auto a = l->commands({{kMouseEvent, press}, {kMouseEvent, release}}, start + m_session.command_timeout(), sent);
        // One exchange for both: the press carries its time, the release none of its own.
        report(press, start, a[0].ok);
        report(release, std::chrono::steady_clock::now(), a[1].ok);
        if (!a[0].ok)
            throw UnknownError(QStringLiteral("unknown error"), a[0].error);
        return a[1].ok;
    } catch (const WebDriverError& e) {
        if (m_session.is_quit())
            throw_quit();
        if (watching.frozen())
            m_session.frozen();
        if (sent && dynamic_cast<const TransportError*>(&e)) {
            report(press, start, false);
            throw TimeoutError(QStringLiteral("timeout"), QStringLiteral("no answer to a click that went out: %1").arg(e.message()));
        }
        if (sent)
            throw;
        drop_link();
    }
    return std::nullopt;
}

void DevToolsInput::prepare(const Element& el)
{
    const auto ref = node_ref(el.id());
    const auto l = ref ? link() : nullptr;
    if (!l)
        return;
    std::optional<PreparedNode> old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_prepared);
    }
    const QString group = QStringLiteral("velarix-%1").arg(++g_object_group);
    std::vector<DevToolsLink::Request> batch{resolve_node(ref->node, group)};
    if (old)
        batch.push_back(release_group(old->group));
    bool sent = false;
    if (m_session.marked_frozen())
        return; // the next command says it
    auto watching = m_session.watch_freeze();
    try {
        const auto a = l->commands(batch, std::chrono::steady_clock::now() + m_session.command_timeout(), sent);
        const QString object = object_of(a[0]);
        if (a[0].ok && !object.isEmpty()) {
            std::lock_guard lock(m_mutex);
            m_prepared = PreparedNode{el.id(), object, group};
        }
    } catch (const WebDriverError&) {
        if (watching.frozen())
            m_session.mark_frozen(); // never throws: the next command fails at once
        else if (!sent && !m_session.is_quit())
            drop_link();
    }
}

std::optional<QJsonValue> DevToolsInput::script_on(const Element& el, const QString& script, const QJsonArray& more_args)
{
    const auto ref = node_ref(el.id());
    const auto l = ref ? link() : nullptr;
    if (!l)
        return std::nullopt;
    std::optional<PreparedNode> prepared;
    {
        std::lock_guard lock(m_mutex);
        prepared.swap(m_prepared);
    }
    const CommandObserver observer = Session::command_observer();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + m_session.command_timeout();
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
    auto watching = m_session.watch_freeze();
    try {
        if (prepared && prepared->element_id == el.id()) {
            // One exchange: whether the document is still current, the script, the release. What
            // the script answered counts only for a document still current.
            const auto a = l->commands({frames, call(prepared->object), release_group(prepared->group)}, deadline, sent);
            answered = true;
            if (current(a[0]))
                answer = value_of(a[1]);
        } else {
            // Two exchanges: the document and the node, then the script and the release.
            const QString group = QStringLiteral("velarix-%1").arg(++g_object_group);
            std::vector<DevToolsLink::Request> first{frames, resolve_node(ref->node, group)};
            if (prepared)
                first.push_back(release_group(prepared->group));
            const auto found = l->commands(first, deadline, sent);
            answered = true;
            const QString object = object_of(found[1]);
            if (!current(found[0])) {
                if (found[1].ok)
                    l->commands({release_group(group)}, deadline, sent);
            } else if (!object.isEmpty()) {
                answer = value_of(l->commands({call(object), release_group(group)}, deadline, sent)[0]);
            }
        }
    } catch (const WebDriverError& e) {
        if (m_session.is_quit())
            throw_quit();
        if (watching.frozen())
            m_session.frozen();
        if (!answered && !sent)
            drop_link(); // the socket cannot be had: the driver carries everything from now on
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

} // namespace velarix::webdriver

#include "webdriver/Connection.h"

#include "webdriver/HttpLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <new>

namespace velarix::webdriver {

namespace {

using namespace std::chrono;

const char* method_name(Connection::Method m)
{
    switch (m) {
    case Connection::Method::Get: return "GET";
    case Connection::Method::Post: return "POST";
    case Connection::Method::Delete: return "DELETE";
    }
    return "GET";
}

[[noreturn]] void throw_invalid(const QString& why)
{
    throw TransportError(QStringLiteral("invalid response"), why);
}

QJsonDocument parse_json(const std::string& body, QJsonParseError* perr)
{
    const QByteArray bytes = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
    QJsonDocument doc = QJsonDocument::fromJson(bytes, perr);
    if (perr->error == QJsonParseError::IllegalUTF8String) {
        // A message with bytes that are not UTF-8 (a page's own text) still tells its error;
        // the bad bytes become U+FFFD.
        doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), perr);
    }
    return doc;
}

} // namespace

QJsonValue parse_reply(const std::string& body, int http_status)
{
    if (body.empty())
        throw_invalid(QStringLiteral("empty answer from the driver (HTTP %1)").arg(http_status));
    QJsonParseError perr{};
    const QJsonDocument doc = parse_json(body, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString head = QString::fromUtf8(body.data(), qsizetype(std::min<size_t>(body.size(), 80)));
        throw_invalid(QStringLiteral("answer is not a JSON object (HTTP %1): %2").arg(http_status).arg(head));
    }
    const QJsonObject obj = doc.object();
    const auto it = obj.constFind(QLatin1String("value"));
    if (it == obj.constEnd())
        throw_invalid(QStringLiteral("answer without \"value\" (HTTP %1)").arg(http_status));
    const QJsonValue value = *it;
    // A success is a value, whatever it holds (a script may well answer {"error": ...}).
    if (http_status >= 200 && http_status < 300)
        return value;
    if (value.isObject()) {
        const QJsonObject v = value.toObject();
        const QJsonValue err = v.value(QLatin1String("error"));
        if (err.isString())
            throw_w3c_error(err.toString(), v.value(QLatin1String("message")).toString());
    }
    throw_invalid(QStringLiteral("HTTP %1 without a W3C error").arg(http_status));
}

std::optional<std::string> local_get(int port, const char* path, std::chrono::milliseconds limit)
{
    try {
        HttpLink link("127.0.0.1", port);
        const auto reply = link.exchange("GET", path, {}, steady_clock::now() + limit, std::min<milliseconds>(limit, seconds(1)));
        if (reply.status != 200)
            return std::nullopt;
        return reply.body;
    } catch (...) {
        return std::nullopt;
    }
}

Connection::Connection(QString host, int port)
    : m_host(std::move(host))
    , m_port(port)
    , m_link(std::make_unique<HttpLink>(m_host.toStdString(), port))
{
}

Connection::~Connection() = default;

bool Connection::busy() const
{
    if (!m_mutex.try_lock())
        return true;
    m_mutex.unlock();
    return false;
}

void Connection::abort()
{
    m_link->abort();
}

void Connection::interrupt()
{
    m_link->interrupt();
}

void Connection::set_command_timeout(std::chrono::milliseconds t)
{
    std::lock_guard lock(m_settings_mutex);
    m_command_timeout = std::max(t, milliseconds(1));
}

std::chrono::milliseconds Connection::command_timeout() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_command_timeout;
}

void Connection::set_page_load_timeout(std::chrono::milliseconds t)
{
    std::lock_guard lock(m_settings_mutex);
    m_page_load_timeout = std::max(t, milliseconds(0));
}

std::chrono::milliseconds Connection::navigation_timeout() const
{
    std::lock_guard lock(m_settings_mutex);
    // The driver answers a page-load time-out itself; our limit only catches a dead driver.
    return std::max(m_command_timeout, m_page_load_timeout + seconds(30));
}

QJsonValue Connection::request(Method method, const QString& path, const QJsonValue& body,
                               std::chrono::milliseconds timeout)
{
    if (timeout <= milliseconds::zero())
        timeout = command_timeout();
    try {
        std::string payload;
        if (method == Method::Post) {
            if (body.isObject())
                payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString();
            else if (body.isArray())
                payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact).toStdString();
            else
                payload = "{}";
        }
        std::lock_guard lock(m_mutex);
        // One deadline for the whole exchange, counted from when it may start.
        const auto deadline = steady_clock::now() + timeout;
        // Loopback connects either succeed or are refused at once; a long connect means a wedged host.
        const auto connect_limit = std::min<milliseconds>(timeout, seconds(10));
        HttpLink::Reply reply;
        try {
            reply = m_link->exchange(method_name(method), path.toStdString(), payload, deadline, connect_limit);
        } catch (const TransportError& e) {
            throw TransportError(e.error(), QStringLiteral("%1 (%2 %3 on %4:%5, limit %6 ms)")
                                                .arg(e.message(), QString::fromLatin1(method_name(method)), path, m_host)
                                                .arg(m_port)
                                                .arg(timeout.count()));
        }
        return parse_reply(reply.body, reply.status);
    } catch (const WebDriverError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw TransportError(QStringLiteral("invalid response"), QStringLiteral("the driver's answer does not fit in memory"));
    } catch (const std::exception& e) {
        throw TransportError(QStringLiteral("invalid response"), QString::fromLocal8Bit(e.what()));
    }
}

} // namespace velarix::webdriver

#include "webdriver/Connection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <algorithm>

namespace velarix::webdriver {

namespace {

using namespace std::chrono;

const char* const kJson = "application/json;charset=utf-8";

QString method_name(Connection::Method m)
{
    switch (m) {
    case Connection::Method::Get: return QStringLiteral("GET");
    case Connection::Method::Post: return QStringLiteral("POST");
    case Connection::Method::Delete: return QStringLiteral("DELETE");
    }
    return {};
}

[[noreturn]] void throw_invalid(const QString& why)
{
    throw TransportError(QStringLiteral("invalid response"), why);
}

} // namespace

QJsonValue parse_reply(const std::string& body, int http_status)
{
    if (body.empty())
        throw_invalid(QStringLiteral("empty answer from the driver (HTTP %1)").arg(http_status));
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString head = QString::fromUtf8(body.data(), qsizetype(std::min<size_t>(body.size(), 80)));
        throw_invalid(QStringLiteral("answer is not a JSON object (HTTP %1): %2").arg(http_status).arg(head));
    }
    const QJsonObject obj = doc.object();
    const auto it = obj.constFind(QLatin1String("value"));
    if (it == obj.constEnd())
        throw_invalid(QStringLiteral("answer without \"value\" (HTTP %1)").arg(http_status));
    const QJsonValue value = *it;
    if (value.isObject()) {
        const QJsonObject v = value.toObject();
        const QJsonValue err = v.value(QLatin1String("error"));
        if (err.isString())
            throw_w3c_error(err.toString(), v.value(QLatin1String("message")).toString());
    }
    if (http_status < 200 || http_status >= 300)
        throw_invalid(QStringLiteral("HTTP %1 without a W3C error").arg(http_status));
    return value;
}

Connection::Connection(QString host, int port)
    : m_host(std::move(host))
    , m_port(port)
{
}

Connection::~Connection() = default;

void Connection::set_command_timeout(std::chrono::milliseconds t)
{
    std::lock_guard lock(m_mutex);
    m_command_timeout = std::max(t, milliseconds(1));
}

std::chrono::milliseconds Connection::command_timeout() const
{
    std::lock_guard lock(m_mutex);
    return m_command_timeout;
}

void Connection::set_page_load_timeout(std::chrono::milliseconds t)
{
    std::lock_guard lock(m_mutex);
    m_page_load_timeout = std::max(t, milliseconds(0));
}

std::chrono::milliseconds Connection::navigation_timeout() const
{
    std::lock_guard lock(m_mutex);
    // The driver answers a page-load time-out itself; our limit only catches a dead driver.
    return std::max(m_command_timeout, m_page_load_timeout + seconds(30));
}

QJsonValue Connection::request(Method method, const QString& path, const QJsonValue& body,
                               std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    if (timeout <= milliseconds::zero())
        timeout = m_command_timeout;

    // Loopback connects either succeed or are refused at once; a long connect means a wedged host.
    const auto connect_limit = std::min<milliseconds>(timeout, seconds(10));
    auto open_client = [&] {
        m_client = std::make_unique<httplib::Client>(m_host.toStdString(), m_port);
        m_client->set_keep_alive(true);
        // Headers and body go out in separate writes; without this each POST waits on a delayed ACK.
        m_client->set_tcp_nodelay(true);
    };
    const bool reused = m_client != nullptr;
    if (!m_client)
        open_client();
    m_client->set_connection_timeout(duration_cast<microseconds>(connect_limit));
    m_client->set_read_timeout(duration_cast<microseconds>(timeout));
    m_client->set_write_timeout(duration_cast<microseconds>(timeout));

    const std::string p = path.toStdString();
    std::string payload;
    if (method == Method::Post) {
        if (body.isObject())
            payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString();
        else if (body.isArray())
            payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact).toStdString();
        else
            payload = "{}";
    }

    auto send = [&] {
        switch (method) {
        case Method::Get: return m_client->Get(p.c_str());
        case Method::Post: return m_client->Post(p.c_str(), payload, kJson);
        case Method::Delete: return m_client->Delete(p.c_str());
        }
        return m_client->Get(p.c_str());
    };
    const auto started = steady_clock::now();
    httplib::Result res = send();
    // A kept-alive socket the driver dropped just now fails at once; a read-only or delete command
    // is safe to send again on a fresh one (a POST might have acted, so it is never repeated).
    if (!res && reused && method != Method::Post
        && (res.error() == httplib::Error::Read || res.error() == httplib::Error::Write)
        && steady_clock::now() - started < milliseconds(500)) {
        open_client();
        m_client->set_connection_timeout(duration_cast<microseconds>(connect_limit));
        m_client->set_read_timeout(duration_cast<microseconds>(timeout));
        m_client->set_write_timeout(duration_cast<microseconds>(timeout));
        res = send();
    }

    if (!res) {
        const httplib::Error e = res.error();
        // Drop the socket: after a failed exchange its state is unknown.
        m_client.reset();
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - started);
        const QString where = QStringLiteral("%1 %2 on %3:%4").arg(method_name(method), path, m_host).arg(m_port);
        const auto slack = milliseconds(50);
        const bool connect_failed = e == httplib::Error::Connection || e == httplib::Error::ConnectionTimeout;
        const bool timed_out = e == httplib::Error::ConnectionTimeout
            || (connect_failed && elapsed + slack >= connect_limit) || elapsed + slack >= timeout;
        if (timed_out)
            throw TransportError(QStringLiteral("timeout"),
                                 QStringLiteral("no answer from the driver within %1 ms (%2)")
                                     .arg(timeout.count()).arg(where));
        if (connect_failed)
            throw TransportError(QStringLiteral("connection refused"),
                                 QStringLiteral("cannot connect to the driver (%1)").arg(where));
        throw TransportError(QStringLiteral("invalid response"),
                             QStringLiteral("the driver closed the connection without an answer (%1: %2)")
                                 .arg(where, QString::fromStdString(httplib::to_string(e))));
    }
    return parse_reply(res->body, res->status);
}

} // namespace velarix::webdriver

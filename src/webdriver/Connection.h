#pragma once

#include "webdriver/Errors.h"

#include <QJsonValue>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

namespace httplib {
class Client;
}

namespace velarix::webdriver {

// The HTTP link to one ChromeDriver. One exchange at a time: every request holds the mutex from
// sending to the parsed answer, so commands from several threads never interleave on the socket.
class Connection {
public:
    enum class Method { Get, Post, Delete };

    Connection(QString host, int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one command and answers the "value" member of the reply. `timeout` of zero means the
    // command timeout. A W3C error reply throws its typed exception; anything unreadable, a refused
    // or dead connection and a time-out throw TransportError.
    QJsonValue request(Method method, const QString& path, const QJsonValue& body = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    void set_command_timeout(std::chrono::milliseconds t);
    std::chrono::milliseconds command_timeout() const;
    // The browser's own page-load limit; navigation waits that long plus a margin.
    void set_page_load_timeout(std::chrono::milliseconds t);
    std::chrono::milliseconds navigation_timeout() const;

    const QString& host() const { return m_host; }
    int port() const { return m_port; }

private:
    const QString m_host;
    const int m_port;
    mutable std::mutex m_mutex;
    std::unique_ptr<httplib::Client> m_client;
    std::chrono::milliseconds m_command_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds m_page_load_timeout{std::chrono::seconds(300)};
};

// Parses one reply body into its "value" (throws as Connection::request does). Shared with the
// launch code, which probes the driver's /status with a plain client.
QJsonValue parse_reply(const std::string& body, int http_status);

} // namespace velarix::webdriver

#pragma once

#include "webdriver/Errors.h"

#include <QJsonValue>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velarix::webdriver {

class HttpLink;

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
    // command timeout; it bounds the whole exchange (connect, send, every byte of the answer).
    // A W3C error reply throws its typed exception; anything unreadable or too large, a refused
    // or dead connection and a time-out throw TransportError. Nothing but WebDriverError leaves.
    QJsonValue request(Method method, const QString& path, const QJsonValue& body = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    // Whether an exchange is in flight right now (a hint: it may end the next moment).
    bool busy() const;

    // From any thread, without waiting for the exchange in flight: that one and every later one
    // fail with TransportError.
    void abort();
    // From any thread: the exchange in flight fails with TransportError; later ones go as usual.
    void interrupt();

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
    mutable std::mutex m_mutex;          // one exchange at a time
    mutable std::mutex m_settings_mutex; // limits, readable while an exchange runs
    std::unique_ptr<HttpLink> m_link;
    std::chrono::milliseconds m_command_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds m_page_load_timeout{std::chrono::seconds(300)};
};

// Parses one reply body into its "value" (throws as Connection::request does). Shared with the
// launch code, which probes the driver's /status.
QJsonValue parse_reply(const std::string& body, int http_status);

// One GET on a local port with its own short-lived link; the body when the answer is 200.
// Never throws.
std::optional<std::string> local_get(int port, const char* path, std::chrono::milliseconds limit);

} // namespace velarix::webdriver

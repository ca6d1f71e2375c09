#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace velarix::test {

// A small HTTP server on 127.0.0.1 (a free port the kernel picks) serving registered pages from
// a background thread. Stops in stop() or the destructor.
class PageServer {
public:
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}{path}"
    QString url(const QString& path = QStringLiteral("/")) const;

    // GET `path` answers 200 with this body. Registering a path again replaces it.
    void add(const QString& path, const QByteArray& content_type, const QByteArray& body, const Headers& headers = {});
    // Any method on paths matching `pattern` (an ECMAScript regex over the whole path) runs `handler`
    // (for stubs: garbage answers, errors, answers that never come).
    void add_handler(const QString& pattern, Handler handler);

    // Waits for handlers still running: release one that blocks before stopping.
    void stop();

private:
    struct Routes;
    std::shared_ptr<Routes> m_routes;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace velarix::test

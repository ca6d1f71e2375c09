/*
 * Serves fixed pages and test-supplied handlers over HTTP on 127.0.0.1. Every GET, POST, PUT and
 * DELETE goes through one dispatch function, which tries the handlers first, then the fixed pages,
 * and otherwise answers 404. Both can be registered while the server runs, because the lookup and
 * the registration take the same mutex.
 */
#include "support/PageServer.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <regex>

namespace velarix::test {

namespace {

struct Page {
    std::string content_type;
    std::string body;
    PageServer::Headers headers;
};

} // namespace

// The mutex guards both containers. Handlers are tried in the order they were added, so a specific
// pattern must be registered before a broader one.
struct PageServer::Routes {
    std::mutex mutex;
    std::map<std::string, Page> pages;
    std::vector<std::pair<std::regex, PageServer::Handler>> handlers;
};

PageServer::PageServer()
    : m_routes(std::make_shared<Routes>())
    , m_server(std::make_unique<httplib::Server>())
{
    auto routes = m_routes;
    auto dispatch = [routes](const httplib::Request& req, httplib::Response& res) {
        PageServer::Handler handler;
        std::optional<Page> page;
        {
            // The match is copied out and the lock released before it is used, so a slow handler
            // does not hold up other requests and a handler may itself call add().
            std::lock_guard lock(routes->mutex);
            for (const auto& [re, h] : routes->handlers) {
                // The pattern must match the whole path: "/a" does not match "/a/b".
                if (std::regex_match(req.path, re)) {
                    handler = h;
                    break;
                }
            }
            // Fixed pages answer GET only; other methods need a handler.
            if (!handler && req.method == "GET") {
                const auto it = routes->pages.find(req.path);
                if (it != routes->pages.end())
                    page = it->second;
            }
        }
        if (handler) {
            handler(req, res);
            return;
        }
        if (!page) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        for (const auto& [k, v] : page->headers)
            res.set_header(k.toStdString(), v.toStdString());
        res.set_content(page->body, page->content_type);
    };
    m_server->set_tcp_nodelay(true);
    // stop() waits for idle keep-alive connections; keep that wait short.
    m_server->set_keep_alive_timeout(1);
    const std::string any = ".*";
    m_server->Get(any, dispatch);
    m_server->Post(any, dispatch);
    m_server->Delete(any, dispatch);
    m_server->Put(any, dispatch);
    // Bound before the thread starts, so url() has its port once construction ends.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("PageServer: cannot bind 127.0.0.1");
    m_thread = std::thread([s = m_server.get()] { s->listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PageServer::~PageServer()
{
    stop();
}

QString PageServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void PageServer::add(const QString& path, const QByteArray& content_type, const QByteArray& body, const Headers& headers)
{
    std::lock_guard lock(m_routes->mutex);
    m_routes->pages[path.toStdString()] = Page{content_type.toStdString(), body.toStdString(), headers};
}

void PageServer::add_handler(const QString& pattern, Handler handler)
{
    std::lock_guard lock(m_routes->mutex);
    m_routes->handlers.emplace_back(std::regex(pattern.toStdString()), std::move(handler));
}

void PageServer::stop()
{
    // After the join the thread is no longer joinable, so a second call, such as the destructor's
    // after an explicit stop(), does nothing.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

} // namespace velarix::test

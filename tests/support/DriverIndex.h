#pragma once

// A stand-in for the Chrome for Testing index on 127.0.0.1: a small version index and the
// archives it names, built with libzip. Tests point the program at it instead of the internet.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velarix::test {

// A ZIP holding these (name, bytes) entries; `executable` marks them rwxr-xr-x.
QByteArray make_zip(const std::vector<std::pair<QString, QByteArray>>& entries, bool executable = true);

// A shell script that answers --version like ChromeDriver of that version.
QByteArray driver_script(const QString& version);

class DriverIndexServer {
public:
    DriverIndexServer();
    ~DriverIndexServer();
    DriverIndexServer(const DriverIndexServer&) = delete;
    DriverIndexServer& operator=(const DriverIndexServer&) = delete;

    QString base() const; // "http://127.0.0.1:PORT"
    QString index_url() const { return base() + QStringLiteral("/index.json"); }

    // Serves `body` at `path` with that status.
    void serve(const QString& path, const QByteArray& body, int status = 200);
    // An index listing, per version, the chromedriver archive of each platform at /dl/{version}/{platform}.zip.
    void serve_index(const std::vector<std::pair<QString, QStringList>>& versions);
    QString archive_path(const QString& version, const QString& platform) const;

    int requests() const { return m_requests.load(); }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<QString, std::pair<int, QByteArray>> m_routes;
    std::atomic<int> m_requests{0};
};

} // namespace velarix::test

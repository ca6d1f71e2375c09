/*
 * Builds fake ChromeDriver archives in memory and serves them, with a version index, from a local
 * HTTP server. A test usually makes a driver with driver_script(), packs it with make_zip(), and
 * registers it with serve() under archive_path(), the same path that serve_index() writes into the
 * index. The index does not register the archives it names, so a path not given to serve() answers
 * 404. Routes are shared between the test and the server's threads under a mutex.
 */
#include "support/DriverIndex.h"

#include "support/StandIn.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>
#include <zip.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velarix::test {

QByteArray make_zip(const std::vector<std::pair<QString, QByteArray>>& entries, bool executable)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    // zip_close() gives up the archive's reference to this source. The extra one taken here keeps
    // the buffer alive so the finished bytes can be read back.
    zip_source_keep(out);
    zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!zip)
        throw std::runtime_error("zip_open_from_source");
    for (const auto& [name, data] : entries) {
        // The last argument 0 means libzip neither copies nor frees the data. It reads it in
        // zip_close(), so `entries` must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(zip, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t i = zip_file_add(zip, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        // Large stand-ins (a real driver) are stored, so the test does not spend its time deflating.
        if (data.size() > (1 << 20))
            zip_set_file_compression(zip, zip_uint64_t(i), ZIP_CM_STORE, 0);
        // For Unix entries the file mode sits in the upper 16 bits of the attributes. 0100755 is a
        // regular file with rwxr-xr-x, which an unpacker can restore.
        if (executable)
            zip_file_set_external_attributes(zip, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (0100755u) << 16);
    }
    // The archive is written into the buffer source here; before this call there is nothing to
    // read back.
    if (zip_close(zip) != 0)
        throw std::runtime_error("zip_close");
    QByteArray bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(qsizetype(st.size));
        zip_source_read(out, bytes.data(), st.size);
        zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&err);
    return bytes;
}

QByteArray driver_script(const QString& version)
{
#ifdef _WIN32
    return stand_in_bytes(StandIn{{QStringLiteral("ChromeDriver %1 (0123456789abcdef-refs/branch-heads/1@{#1})").arg(version)}});
#endif
    return QStringLiteral("#!/bin/sh\necho 'ChromeDriver %1 (0123456789abcdef-refs/branch-heads/1@{#1})'\n")
        .arg(version)
        .toUtf8();
}

DriverIndexServer::DriverIndexServer()
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        // Counted before the lookup, so requests that end in 404 are included in requests().
        ++m_requests;
        std::lock_guard lock(m_mutex);
        const auto it = m_routes.find(QString::fromStdString(req.path));
        if (it == m_routes.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.first;
        res.set_content(it->second.second.toStdString(), "application/octet-stream");
    });
    // Binding before the thread starts lets the system pick a free port and makes m_port final
    // before base() can be used.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop() that comes before the accept loop has started is lost and the join never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DriverIndexServer::~DriverIndexServer()
{
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString DriverIndexServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void DriverIndexServer::serve(const QString& path, const QByteArray& body, int status)
{
    // Routes may be added or replaced while the server runs; a second call for the same path
    // replaces both body and status.
    std::lock_guard lock(m_mutex);
    m_routes[path] = {status, body};
}

QString DriverIndexServer::archive_path(const QString& version, const QString& platform) const
{
    // %2 is filled in twice: version "1.2" on "linux64" gives
    // /dl/1.2/linux64/chromedriver-linux64.zip.
    return QStringLiteral("/dl/%1/%2/chromedriver-%2.zip").arg(version, platform);
}

void DriverIndexServer::serve_index(const std::vector<std::pair<QString, QStringList>>& versions)
{
    QJsonArray list;
    for (const auto& [version, platforms] : versions) {
        QJsonArray drivers;
        QJsonArray chromes;
        for (const QString& p : platforms) {
            // The URLs carry the port chosen at construction, so an index is valid only for the
            // server that built it.
            drivers.append(QJsonObject{{"platform", p}, {"url", base() + archive_path(version, p)}});
            chromes.append(QJsonObject{{"platform", p}, {"url", base() + "/chrome/" + p + ".zip"}});
        }
        list.append(QJsonObject{{"version", version},
                                {"revision", "1"},
                                {"downloads", QJsonObject{{"chrome", chromes}, {"chromedriver", drivers}}}});
    }
    serve(QStringLiteral("/index.json"),
          QJsonDocument(QJsonObject{{"timestamp", "2026-12-01T00:00:00.000Z"}, {"versions", list}}).toJson());
}

} // namespace velarix::test

#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryFile;

namespace velarix::test {

// A running portal simulator (the binary named by VELARIX_PORTAL_SIM) on a free port of
// 127.0.0.1, started with the given scenario and stopped with the object.
class PortalSim {
public:
    // Throws std::runtime_error, with the simulator's own error text, when it does not come up
    // within 10 s (a refused scenario among others).
    explicit PortalSim(const QJsonObject& scenario = {});
    ~PortalSim();
    PortalSim(const PortalSim&) = delete;
    PortalSim& operator=(const PortalSim&) = delete;

    QString base_url() const { return m_base; }
    // base_url() + "/sri-en-linea/inicio/NAT"
    QString start_url() const;
    int port() const;

    // Complete documents sent as attachments, in serving order:
    // {"serial","kind","row","clave","file_name","size","sha256"}.
    QJsonArray served() const;
    // Every download request answered: {"serial","kind","row","outcome"} with outcome
    // "document", "html_error", "hang", "aborted" or "no_link".
    QJsonArray downloads() const;
    // One entry per row as the scenario defines it (see tools/portal-sim/README.md).
    QJsonArray documents() const;
    // The bytes of a row's document; kind "xml" or "pdf".
    QByteArray document(int row, const QString& kind) const;

    // GET on the simulator; answers the body (empty on failure) and the status (0 = no answer).
    QByteArray get(const QString& path, int* status = nullptr) const;

private:
    QJsonArray get_array(const QString& path) const;

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryFile> m_scenario_file;
    QString m_base;
};

// Lower-case hex SHA-256 of a file's bytes; empty when the file cannot be read.
QByteArray sha256_hex_of_file(const QString& path);

} // namespace velarix::test

/*
 * Runs a simulator program as a child process and talks to it over HTTP. The constructor passes
 * the scenario in a temporary JSON file and waits for the first output line, whose address is kept
 * in m_base. Requests take their port from that address, so nothing can be asked before
 * construction has succeeded. The list queries pass through get_array and then get, which reports
 * a missing answer as status 0 for its callers to turn into an exception. The destructor ends the
 * child.
 */
#include "support/PortalSim.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

#include <stdexcept>

namespace velarix::test {

PortalSim::PortalSim(const QJsonObject& scenario)
{
    const QString binary = qEnvironmentVariable("VELARIX_PORTAL_SIM");
    if (binary.isEmpty())
        throw std::runtime_error("VELARIX_PORTAL_SIM is not set (CTest sets it to the simulator binary)");

    m_scenario_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/portal-sim-XXXXXX.json"));
    if (!m_scenario_file->open())
        throw std::runtime_error("cannot write the scenario file: " + m_scenario_file->errorString().toStdString());
    m_scenario_file->write(QJsonDocument(scenario).toJson());
    // The file stays open, so without this flush the child could find part of the JSON still in
    // Qt's buffer.
    m_scenario_file->flush();

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(binary);
    m_process->setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"),
                             m_scenario_file->fileName()});
    m_process->start();
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("cannot start " + binary.toStdString() + ": " + m_process->errorString().toStdString());

    // One deadline covers the whole wait, so output arriving in pieces does not extend it. A
    // complete line is looked for before the process state, which lets a line from a child that
    // has already ended still count.
    QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!deadline.hasExpired()) {
        if (m_process->canReadLine()) {
            line = m_process->readLine().trimmed();
            break;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        m_process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (!line.startsWith("http://")) {
        // The destructor does not run when a constructor throws, so a running child is ended here,
        // before its error text is collected.
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(3000);
        } else {
            m_process->waitForFinished(1000);
        }
        const QByteArray err = m_process->readAllStandardError().trimmed();
        throw std::runtime_error("the portal simulator did not start: "
                                 + (err.isEmpty() ? std::string("no address within 10 s") : err.toStdString()));
    }
    m_base = QString::fromLatin1(line);
}

PortalSim::~PortalSim()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
#ifdef Q_OS_WIN
        // A console program ignores terminate() there; nothing of it needs a clean stop.
        m_process->kill();
#else
        m_process->terminate();
#endif
        // Five seconds for an orderly end, then a kill, so that a child that ignores the request
        // cannot hold up the test run.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

QString PortalSim::start_url() const
{
    return m_base + QStringLiteral("/sri-en-linea/inicio/NAT");
}

int PortalSim::port() const
{
    return QUrl(m_base).port();
}

QByteArray PortalSim::get(const QString& path, int* status) const
{
    httplib::Client client("127.0.0.1", port());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    const auto res = client.Get(path.toStdString().c_str());
    if (status)
        *status = res ? res->status : 0;
    if (!res)
        return {};
    return QByteArray::fromStdString(res->body);
}

QJsonArray PortalSim::get_array(const QString& path) const
{
    int status = 0;
    const QByteArray body = get(path, &status);
    if (status != 200)
        throw std::runtime_error("GET " + path.toStdString() + " answered " + std::to_string(status));
    // A body that does not parse as a JSON array gives an empty array, not an exception.
    return QJsonDocument::fromJson(body).array();
}

QJsonArray PortalSim::served() const
{
    return get_array(QStringLiteral("/__sim/served"));
}

QJsonArray PortalSim::downloads() const
{
    return get_array(QStringLiteral("/__sim/downloads"));
}

QJsonArray PortalSim::documents() const
{
    return get_array(QStringLiteral("/__sim/documents"));
}

QByteArray PortalSim::document(int row, const QString& kind) const
{
    int status = 0;
    // Row 2 and kind "xml" ask for /__sim/document?row=2&kind=xml.
    const QByteArray body = get(QStringLiteral("/__sim/document?row=%1&kind=%2").arg(row).arg(kind), &status);
    if (status != 200)
        throw std::runtime_error("no document for row " + std::to_string(row) + " kind " + kind.toStdString());
    return body;
}

QByteArray sha256_hex_of_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Reads the device to its end in pieces. A digest has 64 hex characters even for an empty
    // file, so the empty result above can only mean a failed open.
    h.addData(&f);
    return h.result().toHex();
}

} // namespace velarix::test

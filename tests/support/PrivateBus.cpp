#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace velarix::test {

namespace {

// A bus where anyone may own any name and call anything: the stand-in takes logind's name.
const char* const CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Ends with the test, even one that crashed or was killed.
void dies_with_the_test(QProcess& p)
{
    // Runs in the child before exec, so it must be set before start(). The kernel sends the signal
    // when the thread that started the child ends, so that thread must outlive the bus.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

bool read_line(QProcess& p, QString* line, int ms)
{
    QDeadlineTimer deadline(ms);
    // A line already buffered is still returned after the process has exited.
    while (!p.canReadLine()) {
        if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    *line = QString::fromUtf8(p.readLine()).trimmed();
    return true;
}

void end(std::unique_ptr<QProcess>& p)
{
    // Null when the constructor returned early or no logind was asked for.
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
    p.reset();
}

} // namespace

PrivateBus::PrivateBus(const QString& folder, Opciones o)
{
    QDir().mkpath(folder);
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly) || f.write(QString::fromLatin1(CONFIG).arg(folder).toUtf8()) < 0) {
        m_problem = QStringLiteral("cannot write ") + config;
        return;
    }
    // Flushes the configuration to disk before the daemon reads it.
    f.close();
    m_daemon = std::make_unique<QProcess>();
    dies_with_the_test(*m_daemon);
    m_daemon->setStandardErrorFile(QProcess::nullDevice()); // its notes on fd limits a test cannot raise
    // With --nofork the daemon stays our direct child, so end() reaches it.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon->waitForStarted(5000) || !read_line(*m_daemon, &m_address, 10000) || m_address.isEmpty()) {
        m_problem = QStringLiteral("dbus-daemon did not start (Debian package dbus-daemon)");
        return;
    }
    if (!o.logind)
        return;
    m_logind = std::make_unique<QProcess>();
    dies_with_the_test(*m_logind);
    m_logind->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_logind->start(QStringLiteral(LOGIND_STANDIN), {m_address, QString::number(o.retraso_ms)});
    QString ready;
    if (!m_logind->waitForStarted(5000) || !read_line(*m_logind, &ready, 10000) || ready != QLatin1String("ready"))
        m_problem = QStringLiteral("the logind stand-in did not take its name on the bus");
}

PrivateBus::~PrivateBus()
{
    // The client goes before the bus it is connected to.
    end(m_logind);
    end(m_daemon);
}

QStringList PrivateBus::events(const QString& who)
{
    if (m_logind) {
        // A zero wait takes in pending output without blocking.
        m_logind->waitForReadyRead(0);
        while (m_logind->canReadLine())
            m_events << QString::fromUtf8(m_logind->readLine()).trimmed();
    }
    QStringList of;
    // Field 1 between bars is WHO: "inhibit sleep|Velarix|why|block" gives "Velarix".
    for (const QString& e : m_events)
        if (e.section(QLatin1Char('|'), 1, 1) == who)
            of << e;
    return of;
}

bool PrivateBus::wait_events(int n, int ms)
{
    QDeadlineTimer deadline(ms);
    // Counts from the start, releases included: one inhibitor taken and released makes 2.
    while (events().size() < n) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

int PrivateBus::held()
{
    const QStringList e = events();
    int n = 0;
    for (const QString& line : e)
        n += line.startsWith(QLatin1String("inhibit ")) ? 1 : line.startsWith(QLatin1String("released ")) ? -1 : 0;
    return n;
}

} // namespace velarix::test

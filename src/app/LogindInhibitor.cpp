#include "app/LogindInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace velarix::app {

LogindInhibitor::LogindInhibitor(QDBusConnection bus) : m_bus(std::move(bus)) {}

LogindInhibitor::~LogindInhibitor()
{
    m_contexto.reset(); // the watcher still waiting goes with it
}

void LogindInhibitor::pedir()
{
    m_querido = true;
    if (retenido() || m_pendiente || !m_bus.isConnected())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                    QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("Inhibit"));
    m << QStringLiteral("sleep") << QUIEN << MOTIVO << QStringLiteral("block");
    m_pendiente = new QDBusPendingCallWatcher(m_bus.asyncCall(m), m_contexto.get());
    QObject::connect(m_pendiente, &QDBusPendingCallWatcher::finished, m_contexto.get(),
                     [this](QDBusPendingCallWatcher* w) { respuesta(w); });
}

void LogindInhibitor::soltar()
{
    m_querido = false;
    m_fd = QDBusUnixFileDescriptor(); // the last copy: closing it ends the inhibitor
}

void LogindInhibitor::respuesta(QDBusPendingCallWatcher* w)
{
    m_pendiente = nullptr;
    w->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // Without logind (a container, a system without systemd) the computer sleeps as it always
    // did: nothing to tell the user.
    if (reply.isError()) {
        qInfo().noquote() << QStringLiteral("Sin inhibidor de suspensión de logind: %1").arg(reply.error().name());
        return;
    }
    if (!m_querido)
        return; // a descriptor that came after the run ended is closed with the reply
    m_fd = reply.value();
}

} // namespace velarix::app

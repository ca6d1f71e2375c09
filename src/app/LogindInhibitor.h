#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <memory>

class QDBusPendingCallWatcher;

namespace velarix::app {

// A sleep inhibitor taken from logind (org.freedesktop.login1 Manager.Inhibit, "sleep", mode
// "block") over the bus given: the computer does not suspend while its file descriptor is open.
// The call never waits on the main thread; without a bus, or without logind on it, nothing is
// held and nothing is said. Main thread.
class LogindInhibitor {
public:
    static inline const QString QUIEN = QStringLiteral("Velarix");
    static inline const QString MOTIVO = QStringLiteral("Descarga de comprobantes en curso");

    explicit LogindInhibitor(QDBusConnection bus);
    ~LogindInhibitor();
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    void pedir();
    // Closes the descriptor held; one still on its way is closed when it comes.
    void soltar();
    // logind's descriptor is held.
    bool retenido() const { return m_fd.isValid(); }

private:
    void respuesta(QDBusPendingCallWatcher* w);

    QDBusConnection m_bus;
    bool m_querido = false;
    QDBusPendingCallWatcher* m_pendiente = nullptr;
    QDBusUnixFileDescriptor m_fd;
    // The receiver of the answers: gone with this object, so no answer reaches it afterwards.
    std::unique_ptr<QObject> m_contexto = std::make_unique<QObject>();
};

} // namespace velarix::app

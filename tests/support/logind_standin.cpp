// A stand-in for logind on a test's private bus: answers Manager.Inhibit with one end of a pipe
// and watches the other, so a test sees what it was asked and when the caller let go.
//   logind_standin ADDRESS REPLY_DELAY_MS
// Standard output: "ready", then "inhibit WHAT|WHO|WHY|MODE" per call and "released WHAT|WHO|WHY|MODE"
// when that call's descriptor is closed by every holder.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit Manager(int delay_ms) : m_delay_ms(delay_ms) {}

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        const QString asked = QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        say(QStringLiteral("inhibit ") + asked);
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [watch, fd = ends[0], asked] {
            char b;
            if (::read(fd, &b, 1) > 0)
                return;
            say(QStringLiteral("released ") + asked);
            watch->setEnabled(false);
            ::close(fd);
            watch->deleteLater();
        });
        // The reply holds its own copy; ours goes once the reply is on its way.
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        const int write_end = ends[1];
        QTimer::singleShot(m_delay_ms, this, [call, bus, write_end]() mutable {
            bus.send(call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(write_end))));
            ::close(write_end);
        });
        return {};
    }

private:
    int m_delay_ms;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("standin"));
    Manager manager(QString::fromLocal8Bit(argv[2]).toInt());
    if (!bus.isConnected() || !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                                  QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return 1;
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "logind_standin.moc"

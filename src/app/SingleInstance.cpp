#include "app/SingleInstance.h"

#include "core/Platform.h"
#include "core/UserFolders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velarix::app {

namespace {

const QByteArray kAsk = QByteArrayLiteral("velarix:mostrar\n");
const QByteArray kAnswer = QByteArrayLiteral("velarix:ok\n");

// Per user even where the temporary folder is shared by all users.
QString lock_file_name()
{
#ifdef _WIN32
    return QStringLiteral("velarix.lock");
#else
    return QStringLiteral("velarix-%1.lock").arg(::geteuid());
#endif
}

// Something in the lock's place that this user did not make: a link, a folder, another's file.
bool foreign_entry(const QString& path)
{
#ifdef _WIN32
    const QFileInfo fi(path);
    return fi.isSymLink() || fi.isJunction() || (fi.exists() && !fi.isFile());
#else
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_uid != ::geteuid();
#endif
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

const QString SingleInstance::ALREADY_OPEN = QStringLiteral("Velarix ya está abierto.");

QString SingleInstance::default_lock_path()
{
    const QString name = lock_file_name();
    try {
        const QString standard = core::temp_folder() + QLatin1Char('/') + name;
        if (!foreign_entry(standard))
            return standard;
    } catch (const core::FolderError&) {
        // No temporary folder: the private place below still serves.
    }
    return core::cache_folder() + QStringLiteral("/velarix/") + name;
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
    try {
        m_path = default_lock_path();
    } catch (const core::FolderError& e) {
        m_problem = QString::fromUtf8(e.what());
    }
}

SingleInstance::SingleInstance(const QString& lock_path, QObject* parent)
    : QObject(parent)
    , m_path(lock_path)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::server_name() const
{
    const QByteArray key = QDir::cleanPath(m_path).toUtf8();
    const QString name = QStringLiteral("velarix-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
#ifdef _WIN32
    return name; // a named pipe; its access is the user's (UserAccessOption)
#else
    // Beside the lock, in the user's folder, where the socket's path is short enough for the
    // system (108 bytes); else in the temporary folder Qt uses.
    const QString beside = QFileInfo(m_path).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".sock");
    return QFile::encodeName(beside).size() < 100 ? beside : name;
#endif
}

bool SingleInstance::acquire()
{
    if (m_path.isEmpty())
        return true; // m_problem says why
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_lock = std::make_unique<QLockFile>(m_path);
    // Stale only when its process is gone, never by age: a run may last for hours.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0) || (left_by_an_earlier_process() && m_lock->removeStaleLockFile() && m_lock->tryLock(0))) {
        listen();
        return true;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        ask_first_to_come_forward();
        return false;
    }
    m_problem = QStringLiteral("No se pudo crear el archivo de bloqueo %1; no se comprobará si Velarix ya está abierto.")
                    .arg(native(m_path));
    m_lock.reset();
    return true;
}

// A lock that names this very process, or that nobody can read, was written by a process that is
// gone: the system gave its number to this one, or it died while writing. A live holder keeps the
// file locked (an open handle on Windows, flock elsewhere), so the removal that follows fails for it.
bool SingleInstance::left_by_an_earlier_process() const
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (m_lock->error() != QLockFile::LockFailedError)
        return false;
    if (!m_lock->getLockInfo(&pid, &host, &app))
        return true;
    // No host check: the lock lives in this user's own folders, and Windows writes its computer
    // name there in another form than the host name Qt gives.
    return pid == QCoreApplication::applicationPid();
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket of that name is a leftover of a process that died.
    QLocalServer::removeServer(server_name());
    if (!m_server->listen(server_name())) {
        m_problem = QStringLiteral("No se pudo abrir el aviso entre ventanas de Velarix (%1): %2")
                        .arg(server_name(), m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine())
                    return;
                const bool asked = s->readLine(64) == kAsk;
                if (asked) {
                    s->write(kAnswer);
                    s->flush();
                }
                s->disconnectFromServer();
                if (asked)
                    emit activation_requested();
            });
            // A peer that never speaks is dropped.
            QTimer::singleShot(5000, s, [s] { s->abort(); });
        }
    });
}

void SingleInstance::ask_first_to_come_forward()
{
    qint64 pid = 0;
    QString host;
    QString app;
    // Windows lets only the process the user just started hand over the foreground.
    if (m_lock->getLockInfo(&pid, &host, &app) && pid > 0)
        core::allow_foreground_window(pid);

    // The first start may not be listening yet when both start together.
    QLocalSocket socket;
    for (int attempt = 0; attempt < 15; ++attempt) {
        socket.connectToServer(server_name());
        if (socket.waitForConnected(200))
            break;
        socket.abort();
        QThread::msleep(100);
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return;
    socket.write(kAsk);
    socket.waitForBytesWritten(1000);
    // The answer only tells that the message was read; nothing waits on it beyond this.
    while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
    }
    socket.disconnectFromServer();
}

} // namespace velarix::app

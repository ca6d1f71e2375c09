#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace velarix::app {

// One Velarix per user at a time. The first start holds a lock file beside the Chrome profile (the
// system temporary folder, or the user's private cache folder when a file of someone else sits
// there) and listens on a local socket; a later start finds the lock held by a live process, asks
// the first one to bring its window forward, and ends. A lock left by a process that died is
// taken over, and so is one that names this very process (its number was reused).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The notice of a second start, in the box (the window) or on the terminal (the runner).
    static const QString ALREADY_OPEN;

    // The standard lock path of this user (see above). Throws core::FolderError without any folder.
    static QString default_lock_path();

    explicit SingleInstance(QObject* parent = nullptr);
    // For tests: another lock file (its folder is created when missing).
    SingleInstance(const QString& lock_path, QObject* parent);
    ~SingleInstance() override;

    // True when this process now is the only Velarix of the user. False when another one holds
    // the lock: it has then been asked to come forward (as far as it could be reached). When no
    // lock can be made at all (an unwritable folder), answers true and says why in `problem()`:
    // a broken lock never keeps the user from working.
    bool acquire();

    QString lock_path() const { return m_path; }
    // The local socket's name, derived from the lock path so that separate folders never meet.
    QString server_name() const;
    // Empty, or the Spanish reason why the lock or the socket could not be had.
    QString problem() const { return m_problem; }

signals:
    // Another start asked this one to show its window.
    void activation_requested();

private:
    bool left_by_an_earlier_process() const;
    void listen();
    void ask_first_to_come_forward();

    QString m_path;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace velarix::app

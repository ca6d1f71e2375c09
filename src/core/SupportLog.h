#pragma once

#include "core/LogQueue.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>

namespace velarix::core {

// The log a user sends to support when something goes wrong: every line the log shows and the
// diagnostic lines kept out of it, each with its date, time and level, appended as UTF-8 to one
// file a day, velarix-{aaaa-mm-dd}.log. Only those lines: never a password or a page's contents
// beyond what the log shows. A failure to write never stops the program; it is told once.
// Any thread may write.
class SupportLog {
public:
    static constexpr int KEEP_DAYS = 30;

    using Clock = std::function<QDateTime()>;
    using Warn = std::function<void(const QString&)>;

    // %LOCALAPPDATA%\Velarix\registros on Windows, ~/.local/share/Velarix/registros on Debian.
    static QString default_folder();
    // The program's own; it writes nothing until open().
    static SupportLog& instance();

    // From now on, lines go to `folder` (made when missing); logs of more than KEEP_DAYS days
    // before today are removed. `now` stands for the clock. The session's first line names
    // Velarix's version and the system's.
    void open(const QString& folder, Clock now = {});
    // Qt's messages (qInfo, qWarning...: the diagnostic output, the driver's words among them)
    // go to the support log while it is open, to standard error otherwise.
    static void take_qt_messages();
    // "Velarix 1.0.0 · Debian GNU/Linux 12 (bookworm) · linux 6.1.0-18-amd64 · x86_64"
    static QString session_header();
    // Writes nothing more.
    void close();
    // Where the one warning goes (the user's log); a warning that came before it is handed over
    // now. Nothing: kept until there is a place again.
    void set_warn(Warn warn);

    void write(Level level, const QString& text);
    void diagnostic(const QString& text);

    QString folder() const;
    QString file_for(const QDate& day) const;

private:
    void append(const QString& tag, const QString& text);
    void remove_old(const QDate& today);

    mutable std::mutex m_mutex;
    QString m_folder;      // empty: closed
    Warn m_warn;
    Clock m_now;
    bool m_warned = false; // the one warning has been given
    QString m_pending;     // the warning, while there is no place for it
};

} // namespace velarix::core

#pragma once

#include "core/LogQueue.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class QWidget;

namespace velarix::ui {
class LogWindow;
}

namespace velarix::app {

// One line of the running log: time stamp "HH:mm:ss", message, level.
struct LogEntry {
    QString timestamp;
    QString message;
    core::Level level = core::Level::Info;
    std::uint64_t seq = 0; // order of logging, so the window gets each line once and in order
};

// The run log: the newest lines of this session, and the log window they are handed to.
// log() may be called from any thread; everything else runs on the main thread.
class RunLog {
public:
    static constexpr std::size_t LOG_BUFFER_MAX = 1000;

    // `on_main_thread` tells whether the caller runs on the window's thread; `to_main_thread`
    // hands a call to it (in the order handed over).
    RunLog(std::function<bool()> on_main_thread, std::function<void(std::function<void()>)> to_main_thread);

    // Appends to the buffer and forwards to the log window on the main thread, in order.
    void log(const QString& message, core::Level level = core::Level::Info);
    // The log window, opened over `parent` with every buffered line, or raised when it is open.
    void mostrar_logs(QWidget* parent);
    ui::LogWindow* log_window() const;
    // A copy of the buffer, oldest first.
    std::vector<LogEntry> entries() const;

private:
    friend class RunLogTestAccess;

    // Main thread: hands the lines logged since the last call to the open log window, in order.
    void _forward_logs();

    std::function<bool()> m_on_main_thread;
    std::function<void(std::function<void()>)> m_to_main_thread;
    mutable std::mutex m_log_mutex;
    std::deque<LogEntry> m_log_buffer;  // at most the newest LOG_BUFFER_MAX
    std::uint64_t m_log_seq = 0;        // under the mutex: the seq of the newest entry
    std::deque<LogEntry> m_log_pending; // under the mutex: logged, not yet handed to the window
    bool m_log_drain_scheduled = false; // under the mutex
    std::uint64_t m_log_forwarded_seq = 0; // main thread: the newest seq the log window has seen
    QPointer<ui::LogWindow> m_log_window;
};

} // namespace velarix::app

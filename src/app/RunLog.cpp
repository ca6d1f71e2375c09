#include "app/RunLog.h"

#include "core/SupportLog.h"
#include "ui/LogWindow.h"

#include <QTime>

namespace velarix::app {

RunLog::RunLog(std::function<bool()> on_main_thread, std::function<void(std::function<void()>)> to_main_thread)
    : m_on_main_thread(std::move(on_main_thread)), m_to_main_thread(std::move(to_main_thread))
{
}

void RunLog::log(const QString& message, core::Level level)
{
    core::SupportLog::instance().write(level, message);
    const bool on_main = m_on_main_thread();
    bool schedule = false;
    {
        std::lock_guard lock(m_log_mutex);
        LogEntry e{QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), message, level, ++m_log_seq};
        m_log_pending.push_back(e);
        m_log_buffer.push_back(std::move(e));
        while (m_log_buffer.size() > LOG_BUFFER_MAX)
            m_log_buffer.pop_front();
        if (!on_main && !m_log_drain_scheduled)
            schedule = m_log_drain_scheduled = true;
    }
    // One FIFO for every thread, drained on the main thread: lines reach the window in the order
    // they were logged, a line logged here first takes the workers' earlier lines with it.
    if (on_main)
        _forward_logs();
    else if (schedule)
        m_to_main_thread([this] { _forward_logs(); });
}

void RunLog::_forward_logs()
{
    std::deque<LogEntry> pending;
    {
        std::lock_guard lock(m_log_mutex);
        pending.swap(m_log_pending);
        m_log_drain_scheduled = false;
    }
    for (const LogEntry& e : pending) {
        // Lines already replayed from the buffer by mostrar_logs are not shown twice.
        if (!m_log_window || e.seq <= m_log_forwarded_seq)
            continue;
        m_log_forwarded_seq = e.seq;
        try {
            m_log_window->add_log(e.message, core::level_name(e.level));
        } catch (...) {
            // The line stays in the buffer.
        }
    }
}

void RunLog::mostrar_logs(QWidget* parent)
{
    if (m_log_window) {
        m_log_window->raise();
        m_log_window->activateWindow();
        m_log_window->setFocus();
        return;
    }
    m_log_window = new ui::LogWindow(parent);
    std::vector<LogEntry> buffered;
    {
        std::lock_guard lock(m_log_mutex);
        buffered.assign(m_log_buffer.begin(), m_log_buffer.end());
        m_log_forwarded_seq = m_log_seq;
    }
    for (const LogEntry& e : buffered)
        m_log_window->add_log(e.message, core::level_name(e.level), e.timestamp);
}

ui::LogWindow* RunLog::log_window() const
{
    return m_log_window.data();
}

std::vector<LogEntry> RunLog::entries() const
{
    std::lock_guard lock(m_log_mutex);
    return {m_log_buffer.begin(), m_log_buffer.end()};
}

} // namespace velarix::app

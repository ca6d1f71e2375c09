#include "core/LogQueue.h"

namespace velarix::core {

QString LogMessage::text() const
{
    if (const auto* s = std::get_if<QString>(&payload))
        return *s;
    return {};
}

void LogQueue::put(const QString& kind, Payload payload)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(LogMessage{kind, std::move(payload)});
}

std::optional<LogMessage> LogQueue::try_get()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    LogMessage m = std::move(m_items.front());
    m_items.pop_front();
    return m;
}

std::vector<LogMessage> LogQueue::drain()
{
    std::lock_guard lock(m_mutex);
    std::vector<LogMessage> out(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
    m_items.clear();
    return out;
}

bool LogQueue::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_items.empty();
}

std::size_t LogQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

} // namespace velarix::core

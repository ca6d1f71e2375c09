/*
 * Keeps a flag under one mutex that stays set until clear(), so a wait begun after set() returns
 * at once.
 */
#include "core/Event.h"

namespace velarix::core {

void Event::set()
{
    {
        std::lock_guard lock(m_mutex);
        m_flag = true;
    }
    m_cond.notify_all();
}

void Event::clear()
{
    std::lock_guard lock(m_mutex);
    m_flag = false;
}

bool Event::is_set() const
{
    std::lock_guard lock(m_mutex);
    return m_flag;
}

void Event::wait() const
{
    std::unique_lock lock(m_mutex);
    // The predicate sends a thread back to sleep after a spurious wakeup, or when clear() ran
    // before it got the lock.
    m_cond.wait(lock, [this] { return m_flag; });
}

bool Event::wait_for(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, limit, [this] { return m_flag; });
}

} // namespace velarix::core

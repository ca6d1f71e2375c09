#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velarix::core {

// A flag that threads can wait on; set() wakes every waiter at once, so a paused
// worker resumes the moment the window lifts the pause.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    void wait() const;
    // True when the event was set within the limit.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_flag = false;
};

} // namespace velarix::core

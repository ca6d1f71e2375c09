/*
 * Times the command in flight on a background thread and, when the browser stays silent, probes it
 * and interrupts the command. watch() gives each command a fresh serial number; the thread and the
 * Watching objects share those serials under one mutex, and a changed serial tells the thread that
 * its probe result is out of date. The mutex is released during a probe, so commands can start and
 * end meanwhile.
 */
#include "webdriver/FreezeWatch.h"

namespace velarix::webdriver {

using Clock = std::chrono::steady_clock;

FreezeWatch::FreezeWatch(Probe probe, Interrupt interrupt, std::chrono::milliseconds after,
                         std::chrono::milliseconds limit)
    : m_probe(std::move(probe)), m_interrupt(std::move(interrupt)), m_after(after), m_limit(limit)
{
    m_thread = std::thread([this] { run(); });
}

FreezeWatch::~FreezeWatch()
{
    {
        // Set under the mutex, so the thread cannot read the flag as false, miss the notification
        // and then sleep on.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    // A probe under way ends within its own limit.
    m_thread.join();
}

FreezeWatch::Watching::Watching(FreezeWatch* w) : m_watch(w)
{
    std::lock_guard lock(w->m_mutex);
    m_serial = w->m_serial = ++w->m_issued;
    w->m_since = Clock::now();
    w->m_cv.notify_all();
}

FreezeWatch::Watching::Watching(Watching&& o) noexcept : m_watch(o.m_watch), m_serial(o.m_serial)
{
    o.m_watch = nullptr;
}

FreezeWatch::Watching::~Watching()
{
    if (!m_watch)
        return;
    std::lock_guard lock(m_watch->m_mutex);
    // A newer command may already have put its own serial here; clearing that would leave it
    // unwatched.
    if (m_watch->m_serial == m_serial)
        m_watch->m_serial = 0;
    m_watch->m_cv.notify_all();
}

bool FreezeWatch::Watching::frozen() const
{
    if (!m_watch)
        return false;
    std::lock_guard lock(m_watch->m_mutex);
    return m_watch->m_frozen_serial == m_serial;
}

FreezeWatch::Watching FreezeWatch::watch()
{
    return Watching(this);
}

bool FreezeWatch::frozen_now()
{
    return !m_probe(m_limit) && !m_probe(m_limit);
}

bool FreezeWatch::probe_twice(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t serial = m_serial;
    // Both probes must fail for the same command: an answer, a shutdown or another serial seen
    // after relocking drops the verdict.
    for (int attempt = 0; attempt < 2; ++attempt) {
        lock.unlock();
        const bool answered = m_probe(m_limit);
        lock.lock();
        if (answered || m_stopping || m_serial != serial)
            return false;
    }
    return true;
}

void FreezeWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_serial == 0 || m_frozen_serial == m_serial) {
            m_cv.wait(lock);
            continue;
        }
        const std::uint64_t serial = m_serial;
        // With the defaults, a command begun at 0 s is probed at 5 s and given up on at about 11 s
        // if both probes use up their 3 s.
        const auto due = m_since + m_after;
        if (Clock::now() < due) {
            m_cv.wait_until(lock, due);
            continue;
        }
        if (probe_twice(lock)) {
            m_frozen_serial = serial;
            // Under the lock, so that it cannot meet the next command: the one in flight is still
            // this one, and interrupting only shuts its socket.
            m_interrupt();
            continue;
        }
        // It answered (or the command ended): the next look one interval later.
        if (m_serial == serial)
            m_since = Clock::now();
    }
}

} // namespace velarix::webdriver

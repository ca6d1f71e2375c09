/*
 * Runs a function on a thread of its own and lets the owner poll it, wait for it, join it or give
 * it up. Thread and owner share a heap-allocated completion flag, set once the function has
 * returned or thrown, so either side may outlive the other. A thread that is given up moves into a
 * process-wide list, which is swept at each later abandon and by join_abandoned_workers, the call
 * that has to come before main returns.
 */
#include "core/Worker.h"

#include <vector>

namespace velarix::core {

namespace {

struct Abandoned {
    std::thread thread;
    std::function<bool()> finished;
};

// Never destroyed: a worker may still be running when static destructors would run.
struct Registry {
    std::mutex mutex;
    std::vector<Abandoned> threads;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

// Under the registry's lock: joins those that have finished, so a worker started every few
// seconds does not pile up threads.
void reap_finished(std::vector<Abandoned>& threads)
{
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->finished()) {
            // The flag is set near the end of the thread's lambda, so this join waits just for the
            // notify and the thread's exit.
            it->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

Worker::Worker(std::function<void()> fn) : m_done(std::make_shared<Done>())
{
    // The lambda holds its own reference to the flag and does not use this, so the Worker can be
    // moved or destroyed while fn runs.
    m_thread = std::thread([done = m_done, fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            // Nothing may escape a thread; the work reports its own failures.
        }
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cond.notify_all();
    });
    m_id = m_thread.get_id();
}

Worker::Worker(Worker&& other) noexcept
    : m_done(std::move(other.m_done)), m_thread(std::move(other.m_thread)), m_id(other.m_id)
{
}

Worker& Worker::operator=(Worker&& other) noexcept
{
    if (this != &other) {
        // Assigning over a std::thread that is still joinable ends the program, so the present
        // thread goes to the registry first.
        abandon();
        m_done = std::move(other.m_done);
        m_thread = std::move(other.m_thread);
        m_id = other.m_id;
    }
    return *this;
}

Worker::~Worker()
{
    abandon();
}

bool Worker::finished() const
{
    if (!m_done)
        return true;
    std::lock_guard lock(m_done->mutex);
    return m_done->done;
}

bool Worker::wait_for(std::chrono::milliseconds limit) const
{
    // A null flag means never started, joined, abandoned or moved from; all of these answer true,
    // even if abandoned work is still running.
    if (!m_done)
        return true;
    std::unique_lock lock(m_done->mutex);
    return m_done->cond.wait_for(lock, limit, [&] { return m_done->done; });
}

void Worker::join()
{
    if (m_thread.joinable())
        m_thread.join();
    m_done.reset();
}

void Worker::abandon()
{
    if (!m_thread.joinable())
        return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    reap_finished(r.threads);
    // The predicate copies the shared flag because m_done is reset below. It locks the flag's
    // mutex while the registry's is held; the worker's own lambda takes just the flag's, so the
    // two cannot deadlock.
    r.threads.push_back(Abandoned{std::move(m_thread), [done = m_done] {
                                      std::lock_guard l(done->mutex);
                                      return done->done;
                                  }});
    m_done.reset();
}

bool join_abandoned_workers(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto& r = registry();
    for (;;) {
        {
            std::lock_guard lock(r.mutex);
            reap_finished(r.threads);
            if (r.threads.empty())
                return true;
        }
        // Tested after a sweep, so a limit of zero still joins what has already ended.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::size_t abandoned_workers()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.threads.size();
}

} // namespace velarix::core

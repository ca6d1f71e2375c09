#pragma once

#include "core/Event.h"
#include "webdriver/Session.h"

#include <memory>
#include <mutex>

namespace velarix::app {

// The window's browser: the handle, shared so that it outlives a thread still using it, and the
// reservation of the browser for a worker's reads. Any thread.
class BrowserHandle {
public:
    std::shared_ptr<webdriver::Session> get() const;
    void set(std::shared_ptr<webdriver::Session> d);
    // Stores d unless `cancel` is set, in one step against the cancellation; true when stored.
    bool set_unless(std::shared_ptr<webdriver::Session> d, const core::Event& cancel);
    // Drops the handle when it is still d (a dead or quit browser is dropped, not quit).
    void clear_if(const std::shared_ptr<webdriver::Session>& d);
    // Held by a worker while it reads the browser for the table watch or a start, so the two
    // never move the browser between frames under each other. Never taken on the main thread.
    std::unique_lock<std::mutex> reservar();

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<webdriver::Session> m_driver;
    std::mutex m_reads;
};

} // namespace velarix::app

/*
 * Guards a shared browser session with one mutex, and lends a second one as a lock that the caller
 * holds while reading the browser.
 */
#include "app/BrowserHandle.h"

namespace velarix::app {

std::shared_ptr<webdriver::Session> BrowserHandle::get() const
{
    std::lock_guard lock(m_mutex);
    return m_driver;
}

void BrowserHandle::set(std::shared_ptr<webdriver::Session> d)
{
    std::lock_guard lock(m_mutex);
    m_driver = std::move(d);
}

bool BrowserHandle::set_unless(std::shared_ptr<webdriver::Session> d, const core::Event& cancel)
{
    std::lock_guard lock(m_mutex);
    // Checked under the mutex: a canceller that sets the flag and then calls get() either finds d
    // or d is never stored.
    if (cancel.is_set())
        return false;
    m_driver = std::move(d);
    return true;
}

void BrowserHandle::clear_if(const std::shared_ptr<webdriver::Session>& d)
{
    std::lock_guard lock(m_mutex);
    if (m_driver == d)
        m_driver.reset();
}

std::unique_lock<std::mutex> BrowserHandle::reservar()
{
    return std::unique_lock(m_reads);
}

} // namespace velarix::app

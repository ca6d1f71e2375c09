#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

// Non-blocking TCP sockets to the local driver and browser, every wait bounded by a deadline and
// cut off by an abort flag. Failures throw TransportError ("timeout", "connection refused",
// "invalid response"); `peer` names the other end in their messages.
namespace velarix::webdriver::net {

using Clock = std::chrono::steady_clock;
using Handle = long long;
constexpr Handle NO_SOCKET = -1;

// Starts the platform's socket library once (Winsock); nothing elsewhere.
void ensure_started();

Handle connect_to(const std::string& host, int port, Clock::time_point deadline,
                  std::chrono::milliseconds connect_limit, const char* peer);
void close_socket(Handle s);
// Wakes a thread blocked on the socket; the socket stays open until closed.
void shut_down(Handle s);
// Whether bytes (or the peer's close) are waiting right now.
bool readable_now(Handle s);

void send_all(Handle s, const char* data, std::size_t size, Clock::time_point deadline,
              const std::atomic<bool>& aborted, const char* peer);
// Some bytes into `buf`; 0 once the peer has closed the connection.
std::size_t receive_some(Handle s, char* buf, std::size_t size, Clock::time_point deadline,
                         const std::atomic<bool>& aborted, const char* peer);

// The one socket of a link, which another thread may cut off: abort() wakes whoever waits on it,
// and every later use fails at once. Only the link's own thread opens, uses and closes it.
class AbortableSocket {
public:
    AbortableSocket() = default;
    ~AbortableSocket() { close(); }
    AbortableSocket(const AbortableSocket&) = delete;
    AbortableSocket& operator=(const AbortableSocket&) = delete;

    // Takes a connected socket (closing the one before); shut down at once after an abort.
    void adopt(Handle s);
    void close();
    void abort();
    // Shuts the socket of the exchange in flight, which then fails; a later one opens a new socket.
    void interrupt();
    Handle handle() const { return m_socket; }
    bool is_open() const { return m_socket != NO_SOCKET; }
    const std::atomic<bool>& aborted() const { return m_aborted; }

private:
    std::mutex m_mutex; // between abort() and the owner's changes
    Handle m_socket = NO_SOCKET;
    std::atomic<bool> m_aborted{false};
};

} // namespace velarix::webdriver::net

namespace velarix::webdriver {
// A loopback port that was free a moment ago (ChromeDriver has no way to pick its own and tell us);
// 0 when none could be had.
int free_loopback_port();
} // namespace velarix::webdriver

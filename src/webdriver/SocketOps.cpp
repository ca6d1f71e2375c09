/*
 * Wraps Winsock and POSIX sockets in one set of small helpers, so that the connecting, sending and
 * receiving code is written once. Each transfer is tried first and waits in a poll only when it
 * would block, which lets a deadline bound the wait. An abort comes from another thread: it sets a
 * flag and shuts the socket down, the poll wakes, and the transfer loop finds the flag before its
 * next try. AbortableSocket holds the lock that keeps that thread off a handle already closed.
 */
#include "webdriver/SocketOps.h"

#include "webdriver/Errors.h"

#include <QString>

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velarix::webdriver::net {

using namespace std::chrono;

namespace {

#ifdef _WIN32
using native_t = SOCKET;
const native_t kBad = INVALID_SOCKET;
int last_error() { return WSAGetLastError(); }
bool in_progress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool interrupted(int e) { return e == WSAEINTR; }
bool again(int e) { return e == WSAEWOULDBLOCK; }
void close_native(native_t s) { ::closesocket(s); }
void make_nonblocking(native_t s)
{
    u_long one = 1;
    ::ioctlsocket(s, FIONBIO, &one);
}
int poll_one(native_t s, short events, int ms, short* revents)
{
    WSAPOLLFD p{s, events, 0};
    const int r = ::WSAPoll(&p, 1, ms);
    *revents = p.revents;
    return r;
}
// Winsock takes the length as an int, so one call is capped at 1 MiB and send_all loops over the
// rest: 3,000,000 bytes go as 1,048,576, 1,048,576 and 902,848 when each call takes all it is
// offered.
long long send_some(native_t s, const char* d, std::size_t n) { return ::send(s, d, int(std::min<std::size_t>(n, 1 << 20)), 0); }
long long recv_some(native_t s, char* d, std::size_t n) { return ::recv(s, d, int(std::min<std::size_t>(n, 1 << 20)), 0); }
#else
using native_t = int;
const native_t kBad = -1;
int last_error() { return errno; }
bool in_progress(int e) { return e == EINPROGRESS; }
bool interrupted(int e) { return e == EINTR; }
bool again(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
void close_native(native_t s) { ::close(s); }
void make_nonblocking(native_t s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
int poll_one(native_t s, short events, int ms, short* revents)
{
    pollfd p{s, events, 0};
    const int r = ::poll(&p, 1, ms);
    *revents = p.revents;
    return r;
}
// MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE would
// by default end the process.
long long send_some(native_t s, const char* d, std::size_t n) { return ::send(s, d, n, MSG_NOSIGNAL); }
long long recv_some(native_t s, char* d, std::size_t n) { return ::recv(s, d, n, 0); }
#endif

// The added millisecond makes up for truncation: 0.4 ms left becomes 1 rather than a zero timeout
// that gives up early. A deadline well past gives 0, which still polls once without blocking.
int ms_until(Clock::time_point deadline)
{
    const auto left = duration_cast<milliseconds>(deadline - Clock::now()).count() + 1;
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

[[noreturn]] void fail(const char* error, const QString& why)
{
    throw TransportError(QString::fromLatin1(error), why);
}

void check_cut_off(const std::atomic<bool>& aborted)
{
    if (aborted.load())
        fail("invalid response", QStringLiteral("the exchange was cut off"));
}

// Returns on any event, errors and hang-ups included, and leaves it to the caller's next send or
// receive to report what happened. After a signal the time left is worked out anew, so
// interruptions cannot stretch the deadline.
void wait_for(native_t s, short events, Clock::time_point deadline, const char* peer)
{
    for (;;) {
        short rev = 0;
        const int r = poll_one(s, events, ms_until(deadline), &rev);
        if (r > 0)
            return;
        if (r < 0 && interrupted(last_error()))
            continue;
        if (r == 0)
            fail("timeout", QStringLiteral("no whole answer from the %1 in time").arg(QLatin1String(peer)));
        fail("invalid response", QStringLiteral("the link to the %1 failed").arg(QLatin1String(peer)));
    }
}

} // namespace

void ensure_started()
{
#ifdef _WIN32
    // The static lets the first caller do the work while concurrent ones wait for it. A failure is
    // not reported here; the socket calls that follow fail instead.
    static const bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
#endif
}

Handle connect_to(const std::string& host, int port, Clock::time_point deadline, milliseconds connect_limit,
                  const char* peer)
{
    ensure_started();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(port);
    if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found)
        fail("connection refused", QStringLiteral("cannot resolve %1").arg(QString::fromStdString(host)));
    // The limit counts from the end of name resolution and is shared by all addresses: when the
    // first uses it up, the next gets only a zero-length poll.
    const Clock::time_point connect_deadline = std::min(deadline, Clock::now() + connect_limit);
    bool timed_out = false;
    native_t s = kBad;
    for (addrinfo* a = found; a && s == kBad; a = a->ai_next) {
        s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == kBad)
            continue;
        make_nonblocking(s);
        int rc = ::connect(s, a->ai_addr, int(a->ai_addrlen));
        if (rc != 0 && in_progress(last_error())) {
            short rev = 0;
            int pr;
            do
                pr = poll_one(s, POLLOUT, ms_until(connect_deadline), &rev);
            while (pr < 0 && interrupted(last_error()));
            // Writability ends the wait for a failed connect as well as for a successful one, so
            // SO_ERROR decides, and only a 0 there clears rc.
            int err = 0;
            socklen_t len = sizeof err;
            if (pr == 0)
                timed_out = true;
            else if (pr > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0)
                rc = 0;
        }
        if (rc != 0) {
            close_native(s);
            s = kBad;
        }
    }
    ::freeaddrinfo(found);
    if (s == kBad) {
        // One address that timed out makes the whole attempt a timeout, even when the others were
        // refused.
        if (timed_out)
            fail("timeout", QStringLiteral("no connection to the %1 within %2 ms").arg(QLatin1String(peer)).arg(connect_limit.count()));
        fail("connection refused", QStringLiteral("cannot connect to the %1 on %2:%3")
                                       .arg(QLatin1String(peer), QString::fromStdString(host)).arg(port));
    }
    // Requests go out whole, and small answers must not wait on a delayed ACK.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return Handle(s);
}

void close_socket(Handle s)
{
    if (s != NO_SOCKET)
        close_native(native_t(s));
}

void shut_down(Handle s)
{
    if (s == NO_SOCKET)
        return;
#ifdef _WIN32
    ::shutdown(native_t(s), SD_BOTH);
#else
    ::shutdown(native_t(s), SHUT_RDWR);
#endif
}

bool readable_now(Handle s)
{
    short rev = 0;
    // A poll error counts as readable too, so that the next receive can report it.
    return poll_one(native_t(s), POLLIN, 0, &rev) != 0;
}

void send_all(Handle h, const char* data, std::size_t size, Clock::time_point deadline,
              const std::atomic<bool>& aborted, const char* peer)
{
    const native_t s = native_t(h);
    std::size_t sent = 0;
    // The flag is looked at before each piece, so an abort during a wait ends the loop on its next
    // turn. When this throws, part of the data may already have gone out.
    while (sent < size) {
        check_cut_off(aborted);
        const long long n = send_some(s, data + sent, size - sent);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        const int e = last_error();
        if (n < 0 && (again(e) || interrupted(e))) {
            wait_for(s, POLLOUT, deadline, peer);
            continue;
        }
        fail("invalid response", QStringLiteral("the %1 closed the connection while the command was sent").arg(QLatin1String(peer)));
    }
}

std::size_t receive_some(Handle h, char* buf, std::size_t size, Clock::time_point deadline,
                         const std::atomic<bool>& aborted, const char* peer)
{
    const native_t s = native_t(h);
    for (;;) {
        check_cut_off(aborted);
        const long long n = recv_some(s, buf, size);
        if (n > 0)
            return std::size_t(n);
        if (n == 0) {
            // A local shutdown reads as end of stream, just like the peer's close. abort() sets
            // the flag before it shuts the socket, so this second look tells the two apart; after
            // interrupt() the flag is unset and the result is 0.
            check_cut_off(aborted);
            return 0;
        }
        const int e = last_error();
        if (again(e) || interrupted(e)) {
            wait_for(s, POLLIN, deadline, peer);
            continue;
        }
        fail("invalid response", QStringLiteral("the %1 closed the connection without an answer").arg(QLatin1String(peer)));
    }
}

// An abort cannot slip past a new socket: either its flag is already seen here, or abort() is
// still waiting for the lock and then finds the new handle.
void AbortableSocket::adopt(Handle s)
{
    std::lock_guard lock(m_mutex);
    close_socket(m_socket);
    m_socket = s;
    if (m_aborted)
        shut_down(s);
}

void AbortableSocket::close()
{
    std::lock_guard lock(m_mutex);
    // Closing and clearing share one lock, because the system may reuse a closed handle's number
    // and a late abort() would then shut down an unrelated socket.
    close_socket(m_socket);
    m_socket = NO_SOCKET;
}

void AbortableSocket::interrupt()
{
    std::lock_guard lock(m_mutex);
    shut_down(m_socket);
}

void AbortableSocket::abort()
{
    m_aborted = true;
    std::lock_guard lock(m_mutex);
    shut_down(m_socket);
}

} // namespace velarix::webdriver::net

namespace velarix::webdriver {

// Binding to port 0 makes the system choose, and getsockname reads the choice back. The socket is
// closed before returning, so nothing reserves the port for the caller.
int free_loopback_port()
{
    net::ensure_started();
    const auto s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == net::kBad)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    net::close_native(s);
    return port;
}

} // namespace velarix::webdriver

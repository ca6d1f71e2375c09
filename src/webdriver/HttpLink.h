#pragma once

#include "webdriver/SocketOps.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace velarix::webdriver {

// A plain HTTP/1.1 link to a local driver, one exchange at a time, kept alive between exchanges.
// Each exchange has one deadline for connecting, sending and reading the whole answer, and an
// answer larger than the cap is refused. Failures throw TransportError ("timeout",
// "connection refused", "invalid response"); nothing else leaves.
class HttpLink {
public:
    struct Reply {
        int status = 0;
        std::string body;
    };

    // Answers above this are refused: no driver answer of ours comes near it.
    static constexpr std::size_t MAX_ANSWER_BYTES = std::size_t(64) << 20;

    HttpLink(std::string host, int port);
    ~HttpLink();
    HttpLink(const HttpLink&) = delete;
    HttpLink& operator=(const HttpLink&) = delete;

    // `connect_limit` bounds the connect alone, inside the deadline. The caller serialises calls.
    Reply exchange(const std::string& method, const std::string& path, const std::string& body,
                   std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds connect_limit,
                   std::size_t max_answer = MAX_ANSWER_BYTES);

    // From any thread: the exchange in flight fails at once (its socket is shut down), and so does
    // every later one. For a session that is being quit.
    void abort();
    // From any thread: only the exchange in flight fails; the next one connects anew.
    void interrupt();

private:
    void close_socket();
    void open_socket(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds connect_limit);
    bool reusable() const;
    Reply exchange_once(const std::string& request, std::chrono::steady_clock::time_point deadline,
                        std::size_t max_answer, bool& got_bytes);

    const std::string m_host;
    const int m_port;
    net::AbortableSocket m_socket;
};

} // namespace velarix::webdriver

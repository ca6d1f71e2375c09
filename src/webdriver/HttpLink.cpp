/*
 * Sends one HTTP request over a kept-alive socket and reads the whole answer into memory.
 * exchange() builds the request, reuses or opens the socket, and may repeat a failed non-POST
 * request once; exchange_once() runs a single attempt through an Exchange, which owns the read
 * buffer. The head is read first and decides how the body is delimited. After a failure the socket
 * is closed, because unread parts of an answer would otherwise be taken for the next one.
 */
#include "webdriver/HttpLink.h"

#include "webdriver/Errors.h"
#include "webdriver/SocketOps.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace velarix::webdriver {

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Tested before each further read, so the buffer can pass this limit by up to one 64 KB read
// before the answer is refused.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

std::string lower(std::string s)
{
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs at both ends and a carriage return at the end; a string of blanks alone
// gives an empty one.
std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

[[noreturn]] void fail(const char* error, const QString& why)
{
    throw TransportError(QString::fromLatin1(error), why);
}

} // namespace

// No connection is made here: the first exchange opens the socket.
HttpLink::HttpLink(std::string host, int port)
    : m_host(std::move(host))
    , m_port(port)
{
    net::ensure_started();
}

HttpLink::~HttpLink()
{
    close_socket();
}

void HttpLink::close_socket()
{
    m_socket.close();
}

void HttpLink::abort()
{
    m_socket.abort();
}

void HttpLink::interrupt()
{
    m_socket.interrupt();
}

bool HttpLink::reusable() const
{
    // Anything readable on an idle link is a late answer nobody asked for, or the driver's close.
    return m_socket.is_open() && !net::readable_now(m_socket.handle());
}

void HttpLink::open_socket(Clock::time_point deadline, milliseconds connect_limit)
{
    close_socket();
    m_socket.adopt(net::connect_to(m_host, m_port, deadline, connect_limit, "driver"));
}

// Makes at most two attempts, both under the same deadline. A failure to connect is not retried,
// since opening the socket lies outside the inner try.
HttpLink::Reply HttpLink::exchange(const std::string& method, const std::string& path, const std::string& body,
                                   Clock::time_point deadline, milliseconds connect_limit, std::size_t max_answer)
{
    try {
        if (m_socket.aborted())
            fail("invalid response", QStringLiteral("the link to the driver was closed"));
        std::string request = method + ' ' + path + " HTTP/1.1\r\nHost: " + m_host + ':' + std::to_string(m_port)
            + "\r\nAccept: application/json\r\nConnection: keep-alive\r\n";
        // The body goes out with POST alone; for other methods `body` is ignored.
        if (method == "POST")
            request += "Content-Type: application/json;charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n";
        if (method == "POST")
            request += body;

        // Remembered before a new socket is opened: only a link kept from an earlier exchange can
        // have been dropped while idle, so a fresh one that fails is not tried again.
        const bool reused = reusable();
        if (!reused)
            open_socket(deadline, connect_limit);
        // Set by Exchange::fill() as soon as a byte of the answer arrives, and kept here so that
        // it outlives the exception. An answer that had begun rules out the retry.
        bool got_bytes = false;
        try {
            return exchange_once(request, deadline, max_answer, got_bytes);
        } catch (const TransportError& e) {
            close_socket();
            // A kept-alive link the driver dropped just now: a command that changes nothing is
            // safe to send again on a fresh one (a POST might have acted, so it never is).
            if (!reused || got_bytes || method == "POST" || m_socket.aborted() || transport_timed_out(e)
                || Clock::now() >= deadline)
                throw;
        }
        open_socket(deadline, connect_limit);
        bool ignored = false;
        try {
            return exchange_once(request, deadline, max_answer, ignored);
        } catch (const TransportError&) {
            close_socket();
            throw;
        }
    } catch (const WebDriverError&) {
        // Must stand before the std::exception handler, which would otherwise catch these too and
        // turn a "timeout" or "connection refused" into "invalid response".
        throw;
    } catch (const std::bad_alloc&) {
        close_socket();
        fail("invalid response", QStringLiteral("the driver's answer does not fit in memory"));
    } catch (const std::exception& e) {
        close_socket();
        fail("invalid response", QString::fromLocal8Bit(e.what()));
    }
}

namespace {

// What the status line and headers of an answer say.
struct AnswerHead {
    int status = 0;
    bool chunked = false;
    bool close_after = false;
    // Kept apart from `length` because a Content-Length of 0 is a valid empty body, while no
    // length at all means reading until the connection closes.
    bool has_length = false;
    unsigned long long length = 0;
    std::string encoding;
};

// One exchange on an open socket: sending the request and reading the answer, every step under
// the exchange's deadline and cut off by abort().
class Exchange {
public:
    Exchange(net::Handle s, Clock::time_point deadline, const std::atomic<bool>& aborted, bool& got_bytes)
        : m_s(s)
        , m_deadline(deadline)
        , m_aborted(aborted)
        , m_got_bytes(got_bytes)
    {
    }

    void send_all(const std::string& request)
    {
        net::send_all(m_s, request.data(), request.size(), m_deadline, m_aborted, "driver");
    }

    // Takes the head out of the buffer up to and including the empty line. Body bytes that came in
    // the same read stay in m_buf for the body readers.
    AnswerHead read_head()
    {
        std::size_t header_end;
        while ((header_end = m_buf.find("\r\n\r\n")) == std::string::npos) {
            if (m_buf.size() > kMaxHeaderBytes)
                fail("invalid response", QStringLiteral("the driver's answer headers are too long"));
            if (!fill())
                fail("invalid response", QStringLiteral("the driver closed the connection without an answer"));
        }
        const std::string head = m_buf.substr(0, header_end);
        m_buf.erase(0, header_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        // The shortest line accepted is like "HTTP/1.1 200": 8 characters of version, a space and
        // 3 digits, 12 in all. The status therefore starts at offset 9.
        if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12)
            fail("invalid response", QStringLiteral("not an HTTP answer: %1").arg(QString::fromLatin1(status_line.substr(0, 60).c_str())));
        AnswerHead h;
        // HTTP/1.0 closes after each answer by default and 1.1 keeps the link; a Connection header
        // read below can override either.
        h.close_after = status_line.compare(0, 8, "HTTP/1.0") == 0;
        h.status = std::atoi(status_line.c_str() + 9);
        if (h.status < 100 || h.status > 999)
            fail("invalid response", QStringLiteral("bad HTTP status"));
        // line_end is the break before the next header, so the line starts 2 characters later. The
        // last header has no break after it and runs to the end of head.
        while (line_end != std::string::npos) {
            const std::size_t next = head.find("\r\n", line_end + 2);
            const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
            line_end = next;
            read_header_line(line, h);
        }
        return h;
    }

    // Joins the chunks into one body. For "5\r\nhello\r\n0\r\n\r\n" the size line takes 3 bytes,
    // the data and its line break 7, and the zero chunk ends the body, leaving the buffer empty
    // and the link reusable.
    std::string read_chunked(std::size_t max_answer)
    {
        std::string body;
        for (;;) {
            std::size_t eol;
            while ((eol = m_buf.find("\r\n")) == std::string::npos) {
                if (m_buf.size() > kMaxChunkLine)
                    fail("invalid response", QStringLiteral("bad chunk in the driver's answer"));
                fill_or_ended_early();
            }
            char* end = nullptr;
            // The size is hexadecimal, so "1a" means 26 bytes. Parsing stops at the first other
            // character, which skips a chunk extension after ';'.
            const unsigned long long size = std::strtoull(m_buf.c_str(), &end, 16);
            if (end == m_buf.c_str())
                fail("invalid response", QStringLiteral("bad chunk in the driver's answer"));
            m_buf.erase(0, eol + 2);
            if (size == 0) {
                skip_trailers();
                return body;
            }
            // The size is tested alone first, so that a huge value cannot wrap the sum around and
            // slip under the cap.
            if (size > max_answer || body.size() + size > max_answer)
                too_large(max_answer);
            while (m_buf.size() < size + 2)
                fill_or_ended_early();
            body.append(m_buf, 0, std::size_t(size));
            m_buf.erase(0, std::size_t(size) + 2);
        }
    }

    // Refuses a too large length before reading any more of the body. Bytes past `length` stay in
    // the buffer, where spent() finds them.
    std::string read_sized(unsigned long long length, std::size_t max_answer)
    {
        if (length > max_answer)
            too_large(max_answer);
        while (m_buf.size() < length)
            fill_or_ended_early();
        std::string body(m_buf, 0, std::size_t(length));
        m_buf.erase(0, std::size_t(length));
        return body;
    }

    // No length given: the answer ends with the connection.
    std::string read_to_end(std::size_t max_answer)
    {
        while (fill()) {
            if (m_buf.size() > max_answer)
                too_large(max_answer);
        }
        // Needed when the loop body never ran: bytes that came with the head have not been
        // measured yet.
        if (m_buf.size() > max_answer)
            too_large(max_answer);
        std::string body;
        body.swap(m_buf);
        return body;
    }

    // Bytes beyond the answer, or a closed connection: the socket cannot carry the next exchange.
    bool spent() const { return !m_buf.empty() || m_eof; }

private:
    // Picks out the headers that affect reading and ignores the others, as well as lines without a
    // colon. Names and values are lower-cased first, so "Chunked" and "chunked" match alike.
    static void read_header_line(const std::string& line, AnswerHead& h)
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = lower(trim(line.substr(colon + 1)));
        if (name == "content-length") {
            char* end = nullptr;
            h.length = std::strtoull(value.c_str(), &end, 10);
            // The whole value must be a number: "12a" stops the parse at 'a' and is refused.
            if (value.empty() || !end || *end != '\0')
                fail("invalid response", QStringLiteral("bad Content-Length"));
            h.has_length = true;
        } else if (name == "transfer-encoding") {
            h.chunked = value.find("chunked") != std::string::npos;
        } else if (name == "connection") {
            if (value.find("close") != std::string::npos)
                h.close_after = true;
            else if (value.find("keep-alive") != std::string::npos)
                h.close_after = false;
        } else if (name == "content-encoding") {
            h.encoding = value;
        }
    }

    [[noreturn]] static void too_large(std::size_t max_answer)
    {
        // Shifting by 20 turns bytes into megabytes: 64 << 20 is reported as 64.
        fail("invalid response", QStringLiteral("the driver's answer exceeds %1 MB").arg(max_answer >> 20));
    }

    // More bytes into the buffer; false once the driver has closed the connection.
    bool fill()
    {
        if (m_eof)
            return false;
        char chunk[64 * 1024];
        const std::size_t n = net::receive_some(m_s, chunk, sizeof chunk, m_deadline, m_aborted, "driver");
        if (n == 0) {
            m_eof = true;
            return false;
        }
        m_got_bytes = true;
        m_buf.append(chunk, n);
        return true;
    }

    void fill_or_ended_early()
    {
        if (!fill())
            fail("invalid response", QStringLiteral("the driver's answer ended early"));
    }

    // Trailers of a chunked answer, up to the empty line.
    void skip_trailers()
    {
        // A line break at the very start means there are no trailers; otherwise they run to the
        // first empty line. The matching 2 bytes, or everything through that empty line, are then
        // removed.
        while (m_buf.find("\r\n") != 0 && m_buf.find("\r\n\r\n") == std::string::npos) {
            if (m_buf.size() > kMaxHeaderBytes)
                fail("invalid response", QStringLiteral("bad trailer in the driver's answer"));
            fill_or_ended_early();
        }
        m_buf.erase(0, m_buf.find("\r\n") == 0 ? 2 : m_buf.find("\r\n\r\n") + 4);
    }

    const net::Handle m_s;
    const Clock::time_point m_deadline;
    const std::atomic<bool>& m_aborted;
    bool& m_got_bytes;
    // Received but not yet consumed; shared by the head and body readers, and across an interim
    // answer and the one after it.
    std::string m_buf;
    bool m_eof = false;
};

} // namespace

HttpLink::Reply HttpLink::exchange_once(const std::string& request, Clock::time_point deadline, std::size_t max_answer,
                                        bool& got_bytes)
{
    Exchange x(m_socket.handle(), deadline, m_socket.aborted(), got_bytes);
    x.send_all(request);
    for (;;) {
        const AnswerHead head = x.read_head();
        if (head.status < 200) // an interim answer ("100 Continue"): the real one follows
            continue;
        // We never ask for compression; an answer that comes compressed is not read.
        if (!head.encoding.empty() && head.encoding != "identity")
            fail("invalid response",
                 QStringLiteral("the driver sent a compressed answer (%1)").arg(QString::fromStdString(head.encoding)));
        Reply reply;
        reply.status = head.status;
        bool close_after = head.close_after;
        // Chunked framing wins over a Content-Length when both are present. Without either, 204
        // and 304 have no body, and any other status is read until the driver closes.
        if (head.chunked) {
            reply.body = x.read_chunked(max_answer);
        } else if (head.has_length) {
            reply.body = x.read_sized(head.length, max_answer);
        } else if (head.status != 204 && head.status != 304) {
            reply.body = x.read_to_end(max_answer);
            close_after = true;
        }
        // Bytes beyond the answer were never asked for; they go with the connection.
        if (close_after || x.spent())
            close_socket();
        return reply;
    }
}

} // namespace velarix::webdriver

#include "webdriver/DevToolsLink.h"

#include "webdriver/Errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>

namespace velarix::webdriver {

using namespace std::chrono;
using Clock = steady_clock;

namespace {

constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;
constexpr milliseconds kConnectLimit{2000};
constexpr int kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

[[noreturn]] void fail(const QString& why)
{
    throw TransportError(QStringLiteral("invalid response"), why);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The value of one header of the handshake answer, trimmed; empty when it is absent.
std::string header_value(const std::string& head, const std::string& name)
{
    // Header names ignore case, so the search runs on a lowered copy, and `name` must be given in
    // lower case. Lowering keeps the length, so the offsets fit `head` too, and the value is cut
    // from there with its case intact, which a Base64 value needs.
    const std::string low = lower(head);
    const std::size_t at = low.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    std::size_t b = at + 3 + name.size();
    std::size_t e = head.find("\r\n", b);
    if (e == std::string::npos)
        e = head.size();
    while (b < e && (head[b] == ' ' || head[b] == '\t'))
        ++b;
    while (e > b && (head[e - 1] == ' ' || head[e - 1] == '\t'))
        --e;
    return head.substr(b, e - b);
}

} // namespace

DevToolsLink::DevToolsLink(std::string host, int port, std::string path)
    : m_host(std::move(host))
    , m_port(port)
    , m_path(std::move(path))
{
    net::ensure_started();
}

DevToolsLink::~DevToolsLink()
{
    close();
}

void DevToolsLink::close()
{
    m_socket.close();
    m_buf.clear();
}

void DevToolsLink::abort()
{
    // Takes no mutex, because command() holds it for as long as it waits; m_buf stays untouched,
    // since that thread may be using it.
    m_socket.abort();
}

void DevToolsLink::interrupt()
{
    m_socket.interrupt();
}

void DevToolsLink::fill(Clock::time_point deadline)
{
    char chunk[16 * 1024];
    const std::size_t n = net::receive_some(m_socket.handle(), chunk, sizeof chunk, deadline, m_socket.aborted(), "browser");
    if (n == 0)
        fail(QStringLiteral("the browser closed its DevTools link"));
    m_buf.append(chunk, n);
}

void DevToolsLink::open(Clock::time_point deadline)
{
    // Drops what an earlier connection left in m_buf, which would otherwise be read as the start
    // of this handshake answer.
    close();
    m_socket.adopt(net::connect_to(m_host, m_port, deadline, kConnectLimit, "browser"));
    QByteArray nonce(16, Qt::Uninitialized);
    for (char& c : nonce)
        c = char(QRandomGenerator::global()->bounded(256));
    const std::string key = nonce.toBase64().toStdString();
    // No Origin header: Chrome accepts a DevTools client without one and refuses foreign origins.
    const std::string request = "GET " + m_path + " HTTP/1.1\r\nHost: " + m_host + ':' + std::to_string(m_port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    net::send_all(m_socket.handle(), request.data(), request.size(), deadline, m_socket.aborted(), "browser");
    std::size_t end;
    while ((end = m_buf.find("\r\n\r\n")) == std::string::npos) {
        if (m_buf.size() > kMaxHandshakeBytes)
            fail(QStringLiteral("the browser's DevTools handshake is too long"));
        fill(deadline);
    }
    const std::string head = m_buf.substr(0, end);
    // Only the answer and its blank line go; frames that came in the same read stay for
    // read_message().
    m_buf.erase(0, end + 4);
    if (head.rfind("HTTP/1.1 101", 0) != 0)
        fail(QStringLiteral("the browser refused the DevTools link: %1")
                 .arg(QString::fromLatin1(head.substr(0, head.find("\r\n")).substr(0, 80).c_str())));
    // The WebSocket standard has the server append this fixed text to our key and return the
    // Base64 of the SHA-1, which shows that it read this very request.
    const QByteArray expected = QCryptographicHash::hash(QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                                         QCryptographicHash::Sha1)
                                    .toBase64();
    if (header_value(head, "sec-websocket-accept") != expected.toStdString())
        fail(QStringLiteral("the DevTools handshake does not answer our key"));
}

std::string DevToolsLink::frame(int opcode, const std::string& payload)
{
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame.push_back(char(0x80 | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
        frame.push_back(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.push_back(char(0x80 | 126));
        frame.push_back(char(n >> 8));
        frame.push_back(char(n & 0xFF));
    } else {
        frame.push_back(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(char((std::uint64_t(n) >> shift) & 0xFF));
    }
    // A client masks every frame it sends.
    const quint32 mask = QRandomGenerator::global()->generate();
    const char m[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(m, 4);
    for (std::size_t i = 0; i < n; ++i)
        frame.push_back(char(payload[i] ^ m[i % 4]));
    return frame;
}

void DevToolsLink::send_frame(int opcode, const std::string& payload, Clock::time_point deadline)
{
    const std::string f = frame(opcode, payload);
    net::send_all(m_socket.handle(), f.data(), f.size(), deadline, m_socket.aborted(), "browser");
}

std::string DevToolsLink::read_message(Clock::time_point deadline)
{
    std::string message;
    bool in_message = false;
    for (;;) {
        while (m_buf.size() < 2)
            fill(deadline);
        const auto b0 = static_cast<unsigned char>(m_buf[0]);
        const auto b1 = static_cast<unsigned char>(m_buf[1]);
        const bool fin = b0 & 0x80;
        const int opcode = b0 & 0x0F;
        const bool masked = b1 & 0x80;
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if (length >= 126) {
            const std::size_t extra = length == 126 ? 2 : 8;
            while (m_buf.size() < 2 + extra)
                fill(deadline);
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<unsigned char>(m_buf[2 + i]);
            header += extra;
        }
        // Tested before the payload is awaited, so a declared length cannot make m_buf grow
        // without bound. The first comparison stops a 64-bit length so large that the sum in the
        // second would wrap round to a small number.
        if (length > MAX_MESSAGE_BYTES || message.size() + length > MAX_MESSAGE_BYTES)
            fail(QStringLiteral("the browser's DevTools message exceeds %1 KB").arg(MAX_MESSAGE_BYTES >> 10));
        const std::size_t mask_at = header;
        if (masked)
            header += 4;
        while (m_buf.size() < header + length)
            fill(deadline);
        std::string payload = m_buf.substr(header, std::size_t(length));
        // The mask is read from m_buf, so this has to come before the erase.
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ m_buf[mask_at + i % 4]);
        m_buf.erase(0, header + std::size_t(length));

        switch (opcode) {
        case kPing:
            // Control frames may arrive between the fragments of a message. `continue` skips the
            // `fin` test below, which would otherwise return the unfinished `message`, because
            // these frames carry that bit themselves.
            send_frame(kPong, payload, deadline);
            continue;
        case kPong:
            continue;
        case kClose:
            fail(QStringLiteral("the browser closed its DevTools link"));
        case kText:
        case kBinary:
            if (in_message)
                fail(QStringLiteral("a DevTools message began inside another"));
            in_message = true;
            message = std::move(payload);
            break;
        case 0x0:
            if (!in_message)
                fail(QStringLiteral("a DevTools continuation with no message"));
            message += payload;
            break;
        default:
            fail(QStringLiteral("an unknown DevTools frame (%1)").arg(opcode));
        }
        if (fin)
            return message;
    }
}

QJsonObject DevToolsLink::command(const QString& method, const QJsonObject& params, Clock::time_point deadline, bool& sent,
                                  const QString& session)
{
    Answer a = std::move(commands({{method, params}}, deadline, sent, session).front());
    if (!a.ok)
        throw UnknownError(QStringLiteral("unknown error"), a.error);
    return std::move(a.result);
}

std::vector<DevToolsLink::Answer> DevToolsLink::commands(const std::vector<Request>& requests, Clock::time_point deadline,
                                                         bool& sent, const QString& session)
{
    std::lock_guard lock(m_command_mutex);
    sent = false;
    try {
        if (m_socket.aborted())
            fail(QStringLiteral("the DevTools link was closed"));
        // Anything waiting on an idle link is the browser's close or something nobody asked for.
        if (!m_socket.is_open() || !m_buf.empty() || net::readable_now(m_socket.handle()))
            open(deadline);
        const long long first = m_next_id;
        std::string frames;
        for (const Request& r : requests) {
            QJsonObject request{{QStringLiteral("id"), m_next_id++}, {QStringLiteral("method"), r.method},
                                {QStringLiteral("params"), r.params}};
            if (!session.isEmpty())
                request.insert(QStringLiteral("sessionId"), session);
            frames += frame(kText, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
        }
        sent = true;
        net::send_all(m_socket.handle(), frames.data(), frames.size(), deadline, m_socket.aborted(), "browser");
        std::vector<Answer> answers(requests.size());
        for (std::size_t left = requests.size(); left > 0;) {
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(read_message(deadline)), &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject())
                fail(QStringLiteral("the browser sent a DevTools message that is not JSON"));
            const QJsonObject answer = doc.object();
            const long long at = answer.value(QStringLiteral("id")).toInteger(-1) - first;
            if (at < 0 || at >= static_cast<long long>(answers.size()) || answers[at].ok || !answers[at].error.isNull())
                continue; // an event, or the late answer of a command that timed out
            Answer& a = answers[at];
            if (answer.contains(QStringLiteral("error")))
                a.error = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(QStringLiteral(""));
            else {
                a.ok = true;
                a.result = answer.value(QStringLiteral("result")).toObject();
            }
            --left;
        }
        return answers;
    } catch (const TransportError&) {
        close();
        throw;
    }
}

long long DevToolsLink::send(const QString& method, const QJsonObject& params, Clock::time_point deadline)
{
    std::lock_guard lock(m_command_mutex);
    try {
        if (m_socket.aborted())
            fail(QStringLiteral("the DevTools link was closed"));
        if (!m_socket.is_open())
            open(deadline);
        const long long id = m_next_id++;
        const QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}};
        send_frame(kText, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString(), deadline);
        return id;
    } catch (const TransportError&) {
        close();
        throw;
    }
}

QJsonObject DevToolsLink::next(const QString& method, long long id, Clock::time_point deadline)
{
    std::lock_guard lock(m_command_mutex);
    try {
        for (;;) {
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(read_message(deadline)), &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject())
                fail(QStringLiteral("the browser sent a DevTools message that is not JSON"));
            const QJsonObject m = doc.object();
            if (!method.isEmpty()) {
                if (m.value(QStringLiteral("method")).toString() == method)
                    return m.value(QStringLiteral("params")).toObject();
                continue;
            }
            if (m.value(QStringLiteral("id")).toInteger(-1) != id)
                continue;
            if (m.contains(QStringLiteral("error")))
                throw UnknownError(QStringLiteral("unknown error"),
                                   m.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
            return m.value(QStringLiteral("result")).toObject();
        }
    } catch (const TransportError&) {
        close();
        throw;
    }
}

} // namespace velarix::webdriver

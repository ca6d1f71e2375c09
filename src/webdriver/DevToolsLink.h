#pragma once

#include "webdriver/SocketOps.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace velarix::webdriver {

// A WebSocket to one DevTools target of a browser we started (ws://127.0.0.1:{port}{path}), for
// the few commands that should not pay the driver's round trip. One command at a time; the socket
// is opened on the first command and kept. Failures throw TransportError; `sent` tells the caller
// whether any byte of the command went out, so one that never left may go another way.
class DevToolsLink {
public:
    // Frames above this are refused: no answer to a command of ours comes near it.
    static constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t(1) << 20;

    DevToolsLink(std::string host, int port, std::string path);
    ~DevToolsLink();
    DevToolsLink(const DevToolsLink&) = delete;
    DevToolsLink& operator=(const DevToolsLink&) = delete;

    // The command's "result". A browser that answers with an error throws UnknownError (it did not
    // act); anything else that goes wrong throws TransportError and closes the socket.
    // A `session` (from Target.attachToTarget with flatten) sends the command to that target over
    // this socket.
    QJsonObject command(const QString& method, const QJsonObject& params, std::chrono::steady_clock::time_point deadline,
                        bool& sent, const QString& session = QString());

    struct Request {
        QString method;
        QJsonObject params;
    };
    struct Answer {
        bool ok = false;
        QJsonObject result; // when ok
        QString error;      // the browser's message otherwise
    };
    // Several commands written at once, which the browser takes in their order, and their answers
    // in the same order: one round trip for all. A failure of the link throws as command() does.
    std::vector<Answer> commands(const std::vector<Request>& requests, std::chrono::steady_clock::time_point deadline,
                                 bool& sent, const QString& session = QString());

    // A conversation that needs the browser's events (on a link of its own: nothing else may use
    // it meanwhile). send() writes one command without waiting and answers its id; next() reads
    // until the event `method` comes (its params) or, with an empty method, until the answer to
    // `id` (its result; a browser's error throws UnknownError). Failures throw as command() does.
    long long send(const QString& method, const QJsonObject& params, std::chrono::steady_clock::time_point deadline);
    QJsonObject next(const QString& method, long long id, std::chrono::steady_clock::time_point deadline);

    // From any thread: the command in flight fails at once, and so does every later one.
    void abort();
    // From any thread: only the command in flight fails; the next one opens the socket again.
    void interrupt();

private:
    void open(std::chrono::steady_clock::time_point deadline);
    void close();
    static std::string frame(int opcode, const std::string& payload);
    void send_frame(int opcode, const std::string& payload, std::chrono::steady_clock::time_point deadline);
    // The next whole text message; answers pings on the way.
    std::string read_message(std::chrono::steady_clock::time_point deadline);
    void fill(std::chrono::steady_clock::time_point deadline);

    const std::string m_host;
    const int m_port;
    const std::string m_path;
    std::mutex m_command_mutex;
    net::AbortableSocket m_socket;
    std::string m_buf;
    long long m_next_id = 1;
};

} // namespace velarix::webdriver

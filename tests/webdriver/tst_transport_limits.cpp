// The client against a driver that misbehaves on the wire: answers that trickle, swell, come
// compressed or twice, and commands still in flight when the session is quit.
#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

using namespace velarix;
using namespace velarix::webdriver;
using namespace std::chrono_literals;

namespace {

std::string json_answer(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kNewSession =
    json_answer(200, R"({"value":{"sessionId":"raw","capabilities":{"timeouts":{"pageLoad":300000}}}})");

// One accepted connection of the fake driver.
struct Peer {
    int fd;
    std::atomic<bool>* stop;
    // False once the client has gone or the driver stops.
    bool send(const std::string& bytes) const
    {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += size_t(n);
        }
        return true;
    }
    // Waits in small steps, so a stopping driver is never held up.
    bool pause(std::chrono::milliseconds d) const
    {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            if (*stop)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// A fake driver speaking raw HTTP on 127.0.0.1, each connection on its own thread. It grants the
// new session itself; every later request goes to the handler with its request line and running
// number, and the handler writes whatever bytes it likes.
class RawDriver {
public:
    using Handler = std::function<void(const std::string& request_line, const Peer& peer, int n)>;

    explicit RawDriver(Handler handler)
        : m_handler(std::move(handler))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    continue;
                std::lock_guard lock(m_mutex);
                m_threads.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~RawDriver()
    {
        m_stop = true;
        m_accept.join();
        std::lock_guard lock(m_mutex);
        for (auto& t : m_threads)
            t.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    void serve(int fd)
    {
        ++m_connections;
        Peer peer{fd, &m_stop};
        std::string buf;
        while (!m_stop) {
            // One request: headers, then the body its Content-Length names.
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (m_stop || ::poll(&p, 1, 20) < 0)
                    break;
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                char tmp[4096];
                const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                buf.append(tmp, size_t(n));
            }
            if (end == std::string::npos)
                break;
            const std::string head = buf.substr(0, end);
            size_t length = 0;
            const size_t cl = head.find("Content-Length: ");
            if (cl != std::string::npos)
                length = std::stoul(head.substr(cl + 16));
            while (buf.size() < end + 4 + length) {
                char tmp[4096];
                const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0)
                    break;
                buf.append(tmp, size_t(n));
            }
            buf.erase(0, std::min(buf.size(), end + 4 + length));
            const std::string line = head.substr(0, head.find("\r\n"));
            if (line.rfind("POST /session ", 0) == 0)
                peer.send(kNewSession);
            else
                m_handler(line, peer, ++m_requests);
        }
        ::close(fd);
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
    std::thread m_accept;
    std::mutex m_mutex;
    std::list<std::thread> m_threads;
};

// The error a call ended with: its W3C name, or "" when it returned.
QString failure_of(const std::function<void()>& f, QString* type = nullptr)
{
    try {
        f();
    } catch (const InvalidSessionIdError& e) {
        if (type)
            *type = QStringLiteral("InvalidSessionIdError");
        return e.error();
    } catch (const TransportError& e) {
        if (type)
            *type = QStringLiteral("TransportError");
        return e.error() + QStringLiteral(": ") + e.message();
    } catch (const WebDriverError& e) {
        if (type)
            *type = QStringLiteral("WebDriverError");
        return e.error();
    } catch (const std::exception& e) {
        if (type)
            *type = QStringLiteral("std::exception");
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestTransportLimits : public QObject {
    Q_OBJECT

private slots:
    // One deadline for the whole exchange: a driver that keeps sending a byte now and then
    // cannot hold a command past its limit.
    void trickle_data()
    {
        QTest::addColumn<QByteArray>("head"); // sent at once
        QTest::addColumn<QByteArray>("drip"); // then one byte of this every 200 ms
        QTest::newRow("body trickles") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"value\":\"")
                                       << QByteArray(5000, 'x');
        QTest::newRow("headers trickle") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray(5000, 'h');
        QTest::newRow("chunks trickle") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                        << QByteArray("1\r\nx\r\n").repeated(1000);
    }
    void trickle()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, drip);
        RawDriver d([&](const std::string&, const Peer& p, int) {
            if (!p.send(head.toStdString()))
                return;
            for (char c : drip) {
                if (!p.pause(200ms) || !p.send(std::string(1, c)))
                    return;
            }
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.port(), {});
        s->set_command_timeout(1500ms);
        QElapsedTimer t;
        t.start();
        const QString why = failure_of([&] { s->title(); });
        QVERIFY2(why.startsWith(QStringLiteral("timeout: ")), qPrintable(why));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    // Answers past the cap are refused with the transport error, before they are held in memory.
    void oversized_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("announced length of 1.5 GB") << "length";
        QTest::newRow("endless chunks") << "chunked";
        QTest::newRow("no length, until the connection ends") << "stream";
        QTest::newRow("compressed without being asked") << "gzip";
    }
    void oversized()
    {
        QFETCH(QString, how);
        std::atomic<qint64> sent{0};
        RawDriver d([&](const std::string&, const Peer& p, int) {
            const std::string mb(1 << 20, 'x');
            if (how == QLatin1String("length")) {
                p.send("HTTP/1.1 200 OK\r\nContent-Length: 1500000000\r\n\r\n{\"value\":\"");
                while (p.send(mb) && (sent += mb.size()) < 1500000000LL) {
                }
            } else if (how == QLatin1String("chunked")) {
                p.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", mb.size());
                while (p.send(size + mb + "\r\n") && (sent += mb.size()) < 1500000000LL) {
                }
            } else if (how == QLatin1String("stream")) {
                p.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                while (p.send(mb) && (sent += mb.size()) < 1500000000LL) {
                }
            } else {
                // A small gzip body (it would inflate to far more); never read as the answer.
                const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
                p.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gz);
            }
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.port(), {});
        s->set_command_timeout(60s);
        const QString why = failure_of([&] { s->page_source(); });
        QVERIFY2(why.startsWith(QStringLiteral("invalid response: ")), qPrintable(why));
        QVERIFY2(why.contains(how == QLatin1String("gzip") ? QStringLiteral("compressed") : QStringLiteral("exceeds 64 MB")),
                 qPrintable(why));
        // Read no further than the cap (plus what was on the way).
        QVERIFY2(sent.load() < qint64(200) << 20, qPrintable(QString::number(sent.load())));
    }

    // What the answer says, not the status alone, decides: a success holding "error" is a value;
    // a W3C error keeps its type whatever bytes its message holds.
    void answer_kinds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");   // "" for a value
        QTest::addColumn<QString>("result"); // the value as JSON, or the error's message
        QTest::newRow("value holding an error field")
            << 200 << QByteArray(R"({"value":{"error":"javascript error","message":"x"}})") << ""
            << R"({"error":"javascript error","message":"x"})";
        QTest::newRow("error whose message is not UTF-8")
            << 404 << QByteArray("{\"value\":{\"error\":\"no such element\",\"message\":\"caf\xe9 \xff\"}}")
            << "NoSuchElementError" << QString::fromUtf8("caf\xef\xbf\xbd \xef\xbf\xbd");
        QTest::newRow("value with bytes that are not UTF-8")
            << 200 << QByteArray("{\"value\":\"a\xc3\"}") << "" << QString::fromUtf8("\"a\xef\xbf\xbd\"");
    }
    void answer_kinds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, result);
        RawDriver d([&](const std::string&, const Peer& p, int) { p.send(json_answer(status, body.toStdString())); });
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.port(), {});
        QJsonValue got;
        try {
            got = s->execute_script(QStringLiteral("return 1"));
        } catch (const NoSuchElementError& e) {
            QCOMPARE(QStringLiteral("NoSuchElementError"), type);
            QCOMPARE(e.message(), result);
            return;
        }
        QVERIFY(type.isEmpty());
        const QJsonDocument doc = got.isObject() ? QJsonDocument(got.toObject()) : QJsonDocument(QJsonArray{got});
        QString text = QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
        if (!got.isObject())
            text = text.mid(1, text.size() - 2);
        QCOMPARE(text, result);
    }

    // An answer the driver sends late, after the one that was read, is never taken as the next
    // command's answer.
    void late_answer_data()
    {
        QTest::addColumn<bool>("same_write"); // the extra answer in the same packet as the first
        QTest::newRow("sent a moment later") << false;
        QTest::newRow("sent right behind the first") << true;
    }
    void late_answer()
    {
        QFETCH(bool, same_write);
        RawDriver d([&](const std::string&, const Peer& p, int n) {
            const std::string first = json_answer(200, R"({"value":"answer 1"})");
            const std::string late = json_answer(200, R"({"value":"late"})");
            if (n == 1) {
                if (same_write) {
                    p.send(first + late);
                } else {
                    p.send(first);
                    p.pause(100ms);
                    p.send(late);
                }
                return;
            }
            p.send(json_answer(200, "{\"value\":\"answer " + std::to_string(n) + "\"}"));
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.port(), {});
        QCOMPARE(s->title(), QStringLiteral("answer 1"));
        QThread::msleep(300);
        QCOMPARE(s->title(), QStringLiteral("answer 2"));
        QCOMPARE(s->title(), QStringLiteral("answer 3"));
    }

    // quit() never waits behind a command in flight; that command then fails as an ended session.
    void quit_while_a_command_hangs_data()
    {
        QTest::addColumn<bool>("delete_answered");
        QTest::newRow("driver answers the delete") << true;
        QTest::newRow("driver answers nothing") << false;
    }
    void quit_while_a_command_hangs()
    {
        QFETCH(bool, delete_answered);
        std::atomic<bool> deleted{false};
        RawDriver d([&](const std::string& line, const Peer& p, int) {
            if (line.rfind("DELETE ", 0) == 0) {
                deleted = true;
                if (delete_answered)
                    p.send(json_answer(200, R"({"value":null})"));
                else
                    p.pause(60s);
                return;
            }
            p.pause(60s); // a page load that takes its time
        });
        auto s = Session::create(QStringLiteral("127.0.0.1"), d.port(), {});
        s->set_command_timeout(60s);
        QString type, why;
        QElapsedTimer in_flight;
        qint64 failed_after = -1;
        std::thread loading([&] {
            in_flight.start();
            why = failure_of([&] { s->navigate(QStringLiteral("http://127.0.0.1:9/slow")); }, &type);
            failed_after = in_flight.elapsed();
        });
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        s->quit();
        const qint64 quit_took = t.elapsed();
        loading.join();
        QVERIFY2(quit_took < 4000, qPrintable(QString::number(quit_took)));
        QVERIFY(deleted.load());
        QCOMPARE(type, QStringLiteral("InvalidSessionIdError"));
        QCOMPARE(why, QStringLiteral("invalid session id"));
        QVERIFY2(failed_after < 5000, qPrintable(QString::number(failed_after)));
        QVERIFY(s->is_quit());
    }
};

QTEST_GUILESS_MAIN(TestTransportLimits)
#include "tst_transport_limits.moc"

// The browser's DevTools socket against a stub endpoint: the handshake, the frames a browser may
// send, and what the caller learns when something goes wrong (whether the command went out).
#include "webdriver/DevToolsLink.h"
#include "webdriver/Errors.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace velarix::webdriver;
using namespace std::chrono;

namespace {

// Builds a frame as a server sends it, without a mask. Up to 125 bytes the length sits in the
// second byte; above that the byte is 126 and two bytes follow, high one first: 300 becomes 126,
// 0x01, 0x2C. Payloads must stay below 65536 bytes, the most those two bytes can hold.
QByteArray frame(int opcode, const QByteArray& payload, bool fin = true)
{
    QByteArray f;
    f.append(char((fin ? 0x80 : 0) | opcode));
    if (payload.size() < 126) {
        f.append(char(payload.size()));
    } else {
        f.append(char(126));
        f.append(char(payload.size() >> 8));
        f.append(char(payload.size() & 0xFF));
    }
    return f + payload;
}

// Adds the id to a copy of the body, so one "result" or "error" object can serve for several
// answers with different ids.
QByteArray answer(long long id, const QJsonObject& body)
{
    QJsonObject o = body;
    o.insert(QStringLiteral("id"), id);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What the stub read from the client, and whether it saw a pong.
struct Seen {
    QByteArray handshake;
    QJsonObject command;
    QList<QJsonObject> commands; // every one read before `act`
    bool pong = false;
};

// One DevTools endpoint on its own thread for one connection, scripted by `act`, which gets the
// socket after the handshake and the id of the first command it read; it reads `commands` of them
// before it acts, so those must all come without waiting for an answer.
class StubEndpoint {
public:
    using Handshake = std::function<QByteArray(const QByteArray& accept)>;
    using Act = std::function<void(QTcpSocket&, long long id, Seen&)>;

    StubEndpoint(Handshake handshake, Act act, int commands = 1)
    {
        std::promise<int> port;
        auto got = port.get_future();
        m_thread = std::thread([this, handshake, act, commands, p = std::move(port)]() mutable {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            p.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            QTcpSocket* s = server.nextPendingConnection();
            QByteArray in;
            while (!in.contains("\r\n\r\n") && s->waitForReadyRead(5000))
                in += s->readAll();
            seen.handshake = in;
            QByteArray key;
            for (const QByteArray& line : in.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
            s->write(handshake(accept));
            s->flush();
            long long id = -1;
            if (read_command(*s))
                id = seen.command.value(QStringLiteral("id")).toInteger();
            for (int n = 1; n < commands && id >= 0; ++n)
                if (!read_command(*s))
                    id = -1;
            if (id >= 0)
                act(*s, id, seen);
            s->flush();
            if (s->state() == QAbstractSocket::ConnectedState)
                s->waitForBytesWritten(2000);
            // Reads whatever else comes (a pong) until the client goes.
            while (s->state() == QAbstractSocket::ConnectedState && s->waitForReadyRead(m_linger_ms)) {
                const QByteArray more = s->readAll();
                if (!more.isEmpty() && (more[0] & 0x0F) == 0xA)
                    seen.pong = true;
            }
            s->close();
        });
        m_port = got.get();
    }
    ~StubEndpoint() { finish(); }
    // What the client sent, once it has gone.
    const Seen& finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return seen;
    }
    int port() const { return m_port; }

private:
    // One masked client frame: a command.
    bool read_command(QTcpSocket& s)
    {
        QByteArray& in = m_in;
        auto need = [&](int n) {
            while (in.size() < n)
                if (!s.waitForReadyRead(5000))
                    return false;
                else
                    in += s.readAll();
            return true;
        };
        if (!need(2))
            return false;
        if (!(in[1] & 0x80))
            return false; // a client frame that is not masked
        int len = in[1] & 0x7F, at = 2;
        if (len == 126) {
            if (!need(4))
                return false;
            len = (uchar(in[2]) << 8) | uchar(in[3]);
            at = 4;
        }
        if (!need(at + 4 + len))
            return false;
        QByteArray payload = in.mid(at + 4, len);
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ in[at + i % 4]);
        in.remove(0, at + 4 + len);
        seen.commands << QJsonDocument::fromJson(payload).object();
        seen.command = seen.commands.front();
        return true;
    }

    Seen seen;
    QByteArray m_in;
    std::thread m_thread;
    int m_port = 0;
    int m_linger_ms = 300;
};

QByteArray switching(const QByteArray& accept)
{
    // The reason phrase and the capitals in "WebSocket" differ from the usual spelling, so a
    // client must go by the 101 status and the accept value, not by exact text.
    return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n";
}

struct Outcome {
    QString thrown; // "" when the command answered
    QString error;
    bool sent = false;
    QJsonObject result;
};

Outcome run_command(DevToolsLink& link, milliseconds limit)
{
    Outcome o;
    try {
        // The link sets o.sent through a reference, so its value survives when the call throws;
        // o.result then stays empty.
        o.result = link.command(QStringLiteral("Input.dispatchMouseEvent"), QJsonObject{{QStringLiteral("type"), QStringLiteral("mousePressed")}},
                                steady_clock::now() + limit, o.sent);
    } catch (const UnknownError& e) {
        o.thrown = QStringLiteral("UnknownError");
        o.error = e.message();
    } catch (const TransportError& e) {
        o.thrown = QStringLiteral("TransportError");
        // This is the short code, such as "timeout", whereas the branch above takes the browser's
        // own message.
        o.error = e.error();
    }
    return o;
}

} // namespace

class TestDevToolsLink : public QObject {
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void abort_cuts_a_waiting_command();
    void commands_written_together();
};

void TestDevToolsLink::exchanges_data()
{
    QTest::addColumn<StubEndpoint::Handshake>("handshake");
    QTest::addColumn<StubEndpoint::Act>("act");
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("pong");

    const QJsonObject ok{{QStringLiteral("result"), QJsonObject{{QStringLiteral("done"), true}}}};
    const StubEndpoint::Handshake normal = switching;

    QTest::newRow("answer") << normal
        << StubEndpoint::Act([ok](QTcpSocket& s, long long id, Seen&) { s.write(frame(0x1, answer(id, ok))); })
        << QString() << QString() << true << false;
    QTest::newRow("a ping first is answered") << normal
        << StubEndpoint::Act([ok](QTcpSocket& s, long long id, Seen&) {
               // The ping arrives while the command is still waiting. It has to be answered with a
               // pong and must not be taken for the command's answer.
               s.write(frame(0x9, "hola"));
               s.write(frame(0x1, answer(id, ok)));
           })
        << QString() << QString() << true << true;
    QTest::newRow("answer in two fragments") << normal
        << StubEndpoint::Act([ok](QTcpSocket& s, long long id, Seen&) {
               const QByteArray a = answer(id, ok);
               // The cut after five bytes falls inside the JSON, so neither part parses alone. The
               // second frame has opcode 0, which continues the message before it.
               s.write(frame(0x1, a.left(5), false));
               s.write(frame(0x0, a.mid(5)));
           })
        << QString() << QString() << true << false;
    QTest::newRow("an event and a late answer first") << normal
        << StubEndpoint::Act([ok](QTcpSocket& s, long long id, Seen&) {
               s.write(frame(0x1, R"({"method":"Page.frameNavigated","params":{}})"));
               // An id seven higher belongs to no command sent here, so this answer must be
               // skipped, like the event before it, which has no id.
               s.write(frame(0x1, answer(id + 7, ok)));
               s.write(frame(0x1, answer(id, ok)));
           })
        << QString() << QString() << true << false;
    QTest::newRow("the browser refuses the command") << normal
        << StubEndpoint::Act([](QTcpSocket& s, long long id, Seen&) {
               s.write(frame(0x1, answer(id, QJsonObject{{QStringLiteral("error"),
                                                          QJsonObject{{QStringLiteral("code"), -32602},
                                                                      {QStringLiteral("message"), QStringLiteral("Invalid parameters")}}}})));
           })
        << QStringLiteral("UnknownError") << QStringLiteral("Invalid parameters") << true << false;
    QTest::newRow("handshake refused") << StubEndpoint::Handshake([](const QByteArray&) {
        return QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }) << StubEndpoint::Act() << QStringLiteral("TransportError") << QStringLiteral("invalid response") << false << false;
    QTest::newRow("handshake with another key") << StubEndpoint::Handshake([](const QByteArray&) {
        // A well-formed 101 whose accept value was not made from this client's key. It has to be
        // refused before the command goes out, hence sent is false.
        return switching("dGhlIHNhbXBsZSBub25jZQ==");
    }) << StubEndpoint::Act() << QStringLiteral("TransportError") << QStringLiteral("invalid response") << false << false;
    QTest::newRow("closed instead of answering") << normal
        << StubEndpoint::Act([](QTcpSocket& s, long long, Seen&) { s.write(frame(0x8, QByteArray("\x03\xe8", 2))); })
        << QStringLiteral("TransportError") << QStringLiteral("invalid response") << true << false;
    QTest::newRow("a frame too large") << normal
        << StubEndpoint::Act([](QTcpSocket& s, long long, Seen&) { s.write(QByteArray("\x81\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10)); })
        << QStringLiteral("TransportError") << QStringLiteral("invalid response") << true << false;
    QTest::newRow("not JSON") << normal
        << StubEndpoint::Act([](QTcpSocket& s, long long, Seen&) { s.write(frame(0x1, "<html>")); })
        << QStringLiteral("TransportError") << QStringLiteral("invalid response") << true << false;
    // Sleeps for 900 ms, longer than the 600 ms limit that exchanges() gives the command.
    QTest::newRow("no answer in time") << normal << StubEndpoint::Act([](QTcpSocket&, long long, Seen&) { QThread::msleep(900); })
        << QStringLiteral("TransportError") << QStringLiteral("timeout") << true << false;
}

void TestDevToolsLink::exchanges()
{
    QFETCH(StubEndpoint::Handshake, handshake);
    QFETCH(StubEndpoint::Act, act);
    QFETCH(QString, thrown);
    QFETCH(QString, error);
    QFETCH(bool, sent);
    QFETCH(bool, pong);

    // Rows with a failing handshake carry an empty Act. Calling one would throw on the stub's
    // thread and end the program, so a function that does nothing takes its place.
    StubEndpoint stub(handshake, act ? act : StubEndpoint::Act([](QTcpSocket&, long long, Seen&) {}));
    DevToolsLink link("127.0.0.1", stub.port(), "/devtools/page/ABC");
    const Outcome o = run_command(link, milliseconds(600));
    if (o.thrown.isEmpty())
        QThread::msleep(100); // a pong is on its way
    link.abort();
    const Seen& seen = stub.finish();

    QCOMPARE(o.thrown, thrown);
    // Rows that expect success leave the error empty, and nothing is compared for them.
    if (!error.isEmpty())
        QCOMPARE(o.error, error);
    QCOMPARE(o.sent, sent);
    QCOMPARE(seen.pong, pong);
    QVERIFY(seen.handshake.startsWith("GET /devtools/page/ABC HTTP/1.1\r\n"));
    QVERIFY2(!seen.handshake.toLower().contains("\r\norigin:"), "Chrome refuses a DevTools client that names an origin");
    if (sent) {
        QCOMPARE(seen.command.value(QStringLiteral("method")).toString(), QStringLiteral("Input.dispatchMouseEvent"));
        QCOMPARE(seen.command.value(QStringLiteral("params")).toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("mousePressed"));
    }
    if (thrown.isEmpty())
        QCOMPARE(o.result.value(QStringLiteral("done")).toBool(), true);
}

void TestDevToolsLink::abort_cuts_a_waiting_command()
{
    StubEndpoint stub(switching, [](QTcpSocket& s, long long, Seen&) { s.waitForReadyRead(3000); });
    DevToolsLink link("127.0.0.1", stub.port(), "/devtools/page/ABC");
    // The cut comes from another thread while command() blocks this one. The 300 ms give the
    // command time to go out first, which the check of o.sent below depends on.
    std::thread cutter([&] {
        QThread::msleep(300);
        link.abort();
    });
    const auto start = steady_clock::now();
    // With a 60 second limit, a return within 30 can only come from the abort or the connection
    // ending, not from the command's own deadline.
    const Outcome o = run_command(link, seconds(60));
    cutter.join();
    QCOMPARE(o.thrown, QStringLiteral("TransportError"));
    QVERIFY2(steady_clock::now() - start < seconds(30), "the command waited out its limit");
    QVERIFY(o.sent);
    // Every later command fails at once, without going out.
    const Outcome later = run_command(link, seconds(60));
    QCOMPARE(later.thrown, QStringLiteral("TransportError"));
    QVERIFY(!later.sent);
}

// Two commands in one exchange: both go out before any answer, and each gets its own answer,
// whatever order they come in and whatever comes between.
void TestDevToolsLink::commands_written_together()
{
    StubEndpoint stub(
        switching,
        [](QTcpSocket& s, long long id, Seen&) {
            s.write(frame(0x1, answer(id + 1, QJsonObject{{QStringLiteral("result"), QJsonObject{{QStringLiteral("n"), 2}}}})));
            s.write(frame(0x1, R"({"method":"Page.frameNavigated","params":{}})"));
            s.write(frame(0x1, answer(id, QJsonObject{{QStringLiteral("error"),
                                                       QJsonObject{{QStringLiteral("message"), QStringLiteral("No node")}}}})));
        },
        2);
    DevToolsLink link("127.0.0.1", stub.port(), "/devtools/page/ABC");
    bool sent = false;
    const auto answers = link.commands({{QStringLiteral("DOM.resolveNode"), QJsonObject{{QStringLiteral("backendNodeId"), 5}}},
                                        {QStringLiteral("Page.getFrameTree"), {}}},
                                       steady_clock::now() + seconds(5), sent);
    link.abort();
    const Seen& seen = stub.finish();
    QVERIFY(sent);
    QCOMPARE(answers.size(), size_t(2));
    QVERIFY(!answers[0].ok);
    QCOMPARE(answers[0].error, QStringLiteral("No node"));
    QVERIFY(answers[1].ok);
    QCOMPARE(answers[1].result.value(QStringLiteral("n")).toInt(), 2);
    QCOMPARE(seen.commands.size(), 2);
    QCOMPARE(seen.commands[0].value(QStringLiteral("method")).toString(), QStringLiteral("DOM.resolveNode"));
    QCOMPARE(seen.commands[1].value(QStringLiteral("method")).toString(), QStringLiteral("Page.getFrameTree"));
    QCOMPARE(seen.commands[1].value(QStringLiteral("id")).toInteger(), seen.commands[0].value(QStringLiteral("id")).toInteger() + 1);
}

QTEST_GUILESS_MAIN(TestDevToolsLink)
#include "tst_devtools_link.moc"

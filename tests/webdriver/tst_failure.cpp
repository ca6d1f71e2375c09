// What a failed command means, for every layer that has to decide what follows.
#include "webdriver/Errors.h"

#include <QtTest>

#include <stdexcept>

using namespace velarix::webdriver;

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(velarix::webdriver::Failure)

class TestFailure : public QObject {
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<Failure>("meaning");
        const auto row = [](const char* name, auto e, Failure f) { QTest::newRow(name) << std::make_exception_ptr(e) << f; };

        row("quit or deleted session", InvalidSessionIdError("invalid session id", "invalid session id"), Failure::BrowserGone);
        row("driver refuses the connection",
            TransportError("connection refused", "cannot connect to the driver on 127.0.0.1:9515"), Failure::BrowserGone);
        row("window closed", NoSuchWindowError("no such window", "no such window: target window already closed"),
            Failure::BrowserGone);
        row("chrome not reachable", UnknownError("unknown error", "unknown error: chrome not reachable"), Failure::BrowserGone);
        row("not connected to devtools", UnknownError("unknown error", "disconnected: not connected to DevTools"),
            Failure::BrowserGone);
        row("session deleted by a crash", UnknownError("unknown error", "session deleted because of page crash"),
            Failure::BrowserGone);
        row("window closed, told as unknown error",
            UnknownError("unknown error", "unknown error: target window already closed"), Failure::BrowserGone);
        row("driver's own code", UnknownError("disconnected", ""), Failure::BrowserGone);
        row("start that cannot reach chrome",
            SessionNotCreatedError("session not created", "session not created: cannot connect to chrome at 127.0.0.1:9222"),
            Failure::BrowserGone);

        row("stale element", StaleElementReferenceError("stale element reference", "stale element reference"),
            Failure::PageChanged);
        row("unknown element", NoSuchElementError("no such element", "no such element"), Failure::PageChanged);
        row("frame gone", NoSuchFrameError("no such frame", "no such frame"), Failure::PageChanged);
        row("frame detached", NoSuchWindowError("no such window", "no such window: target frame detached"),
            Failure::PageChanged);

        row("driver's time-out", TimeoutError("timeout", "timeout: Timed out receiving message from renderer"),
            Failure::TimedOut);
        row("script time-out", TimeoutError("script timeout", "script timeout"), Failure::TimedOut);
        row("no answer within our limit", TransportError("timeout", "no whole answer from the driver in time"),
            Failure::TimedOut);

        row("script throws", JavascriptError("javascript error", "javascript error: x is not defined"), Failure::Refused);
        row("covered element", ElementClickInterceptedError("element click intercepted", "element click intercepted"),
            Failure::Refused);
        row("other unknown error", UnknownError("unknown error", "unknown error: cannot determine loading status"),
            Failure::Refused);
        row("a script's own words are not chrome's",
            JavascriptError("javascript error", "javascript error: disconnected"), Failure::Refused);
        row("start refused for a version",
            SessionNotCreatedError("session not created", "session not created: only supports Chrome version 120"),
            Failure::Refused);

        row("page stopped answering its socket", BrowserFrozenError(BROWSER_FROZEN, "the page did not answer twice"),
            Failure::Frozen);

        row("unreadable answer", TransportError("invalid response", "not an HTTP answer: <html>"), Failure::Other);
        row("link dropped mid-answer", TransportError("invalid response", "the driver closed the connection without an answer"),
            Failure::Other);
        row("launch failure", LaunchError(LAUNCH_ERROR, QStringLiteral("No se encontró Google Chrome")), Failure::Other);
        row("not the browser's", std::runtime_error("disk full"), Failure::Other);
        QTest::newRow("no std::exception") << std::make_exception_ptr(7) << Failure::Other;
        QTest::newRow("nothing caught") << std::exception_ptr() << Failure::Other;
    }
    void classify()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(Failure, meaning);
        QCOMPARE(velarix::webdriver::classify(error), meaning);
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            QCOMPARE(velarix::webdriver::classify(e), meaning);
            QCOMPARE(browser_gone(e), meaning == Failure::BrowserGone);
        } catch (...) {
            // Rows without a std::exception are read through the pointer alone.
        }
    }
};

QTEST_GUILESS_MAIN(TestFailure)
#include "tst_failure.moc"

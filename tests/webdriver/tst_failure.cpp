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

    // The narrower verdicts that callers ask for instead of catching a type themselves.
    void verdicts_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QStringList>("holds"); // the verdicts that are true; every other one is false
        QTest::addColumn<QString>("net_code");
        const auto row = [](const char* name, auto e, QStringList holds, QString code = {}) {
            QTest::newRow(name) << std::make_exception_ptr(e) << holds << code;
        };
        row("stale element", StaleElementReferenceError("stale element reference", "stale element reference"),
            {"from_browser", "element_gone", "element_stale", "command_not_done"});
        row("unknown element", NoSuchElementError("no such element", "no such element"),
            {"from_browser", "element_gone"});
        row("script throws", JavascriptError("javascript error", "javascript error: x is not defined"),
            {"from_browser", "script_failed", "command_not_done"});
        row("driver's unknown error", UnknownError("unknown error", "unknown error: cannot determine loading status"),
            {"from_browser", "answered_with_error", "command_not_done"});
        row("argument refused", InvalidArgumentError("invalid argument", "invalid argument"),
            {"from_browser", "command_not_done"});
        row("frame gone", NoSuchFrameError("no such frame", "no such frame"), {"from_browser", "command_not_done"});
        row("session gone", InvalidSessionIdError("invalid session id", "invalid session id"),
            {"from_browser", "session_gone"});
        row("page load ran out", TimeoutError("timeout", "timeout: Timed out receiving message from renderer: 30.000"),
            {"from_browser", "page_load_timed_out"});
        row("driver link ran out", TransportError("timeout", "no whole answer from the driver in time"),
            {"from_browser", "transport_timed_out"});
        row("driver link refused", TransportError("connection refused", "cannot connect to the driver"), {"from_browser"});
        row("page that failed to load",
            UnknownError("unknown error", "unknown error: net::ERR_NAME_NOT_RESOLVED\n  (Session info: chrome=120)"),
            {"from_browser", "answered_with_error", "command_not_done"}, "net::ERR_NAME_NOT_RESOLVED");
        row("no chrome", ChromeMissingError(LAUNCH_ERROR, QStringLiteral("No se encontró Google Chrome")),
            {"from_browser", "chrome_missing"});
        row("other launch failure", LaunchError(LAUNCH_ERROR, QStringLiteral("No se pudo iniciar chromedriver")),
            {"from_browser"});
        row("our own failure naming a code", std::runtime_error("net::ERR_CONNECTION_REFUSED while reading"), {},
            "net::ERR_CONNECTION_REFUSED");
    }
    void verdicts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QStringList, holds);
        QFETCH(QString, net_code);
        QCOMPARE(chrome_missing(error), holds.contains("chrome_missing"));
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            const std::pair<const char*, bool> seen[] = {
                {"from_browser", from_browser(e)},
                {"element_gone", element_gone(e)},
                {"element_stale", element_stale(e)},
                {"script_failed", script_failed(e)},
                {"answered_with_error", answered_with_error(e)},
                {"command_not_done", command_not_done(e)},
                {"session_gone", session_gone(e)},
                {"chrome_missing", chrome_missing(e)},
                {"transport_timed_out", transport_timed_out(e)},
                {"page_load_timed_out", page_load_timed_out(e)},
            };
            for (const auto& [name, v] : seen)
                QVERIFY2(v == holds.contains(QLatin1String(name)), name);
            QCOMPARE(net_error_code(e).value_or(QString()), net_code);
            QCOMPARE(error_name(e).isEmpty(), !from_browser(e));
        }
    }
};

QTEST_GUILESS_MAIN(TestFailure)
#include "tst_failure.moc"

// What a failed command means, for every layer that has to decide what follows.
#include "webdriver/Errors.h"

#include <QtTest>

#include <stdexcept>

using namespace velarix::webdriver;

// Pins down, in tables, how errors from the browser layer are read: the broad meaning of each,
// narrower yes-or-no verdicts, causes of failed downloads, Spanish texts for network codes and the
// line kept for the support log. A _data method fills the rows and the test of the same name runs
// once for each. Errors travel as std::exception_ptr, which keeps their exact type inside a table
// cell, and are rethrown where a function takes a std::exception. These declarations let Qt Test
// store such values in its columns, so a new column type needs one too.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(velarix::webdriver::Failure)
Q_DECLARE_METATYPE(std::optional<velarix::webdriver::DownloadFailure>)

class TestFailure : public QObject {
    Q_OBJECT

private slots:
    // Rows are grouped by meaning. Several pairs share a type or a code and still differ in
    // meaning, so neither can be dropped from the decision.
    void classify_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<Failure>("meaning");
        // The parameter is auto so that each error keeps its own class. A common base type here
        // would slice the object, and the classification by type would have nothing to go on.
        const auto row = [](const char* name, auto e, Failure f) { QTest::newRow(name) << std::make_exception_ptr(e) << f; };

        row("quit or deleted session", InvalidSessionIdError("invalid session id", "invalid session id"), Failure::BrowserGone);
        // A TransportError is read by its code: "connection refused" means that the browser is
        // lost, "timeout" that time ran out, and "invalid response" gets no special meaning.
        row("driver refuses the connection",
            TransportError("connection refused", "cannot connect to the driver on 127.0.0.1:9515"), Failure::BrowserGone);
        // The type alone does not decide: the same NoSuchWindowError with "target frame detached"
        // counts as a changed page further down.
        row("window closed", NoSuchWindowError("no such window", "no such window: target window already closed"),
            Failure::BrowserGone);
        // "unknown error" covers many causes, so the message has to be searched for the phrases
        // that mean a lost browser.
        row("chrome not reachable", UnknownError("unknown error", "unknown error: chrome not reachable"), Failure::BrowserGone);
        row("not connected to devtools", UnknownError("unknown error", "disconnected: not connected to DevTools"),
            Failure::BrowserGone);
        row("session deleted by a crash", UnknownError("unknown error", "session deleted because of page crash"),
            Failure::BrowserGone);
        row("window closed, told as unknown error",
            UnknownError("unknown error", "unknown error: target window already closed"), Failure::BrowserGone);
        // The message is empty, so the code "disconnected" has to be enough by itself.
        row("driver's own code", UnknownError("disconnected", ""), Failure::BrowserGone);
        // A session that was not created counts as a lost browser only when the text says Chrome
        // cannot be reached; a version refusal with the same type and code is Refused.
        row("start that cannot reach chrome",
            SessionNotCreatedError("session not created", "session not created: cannot connect to chrome at 127.0.0.1:9222"),
            Failure::BrowserGone);

        // In this group the browser still runs and only the page has moved on under the command.
        row("stale element", StaleElementReferenceError("stale element reference", "stale element reference"),
            Failure::PageChanged);
        row("unknown element", NoSuchElementError("no such element", "no such element"), Failure::PageChanged);
        row("frame gone", NoSuchFrameError("no such frame", "no such frame"), Failure::PageChanged);
        // Only the frame went away, not the window, so the session must not be given up.
        row("frame detached", NoSuchWindowError("no such window", "no such window: target frame detached"),
            Failure::PageChanged);

        // Time can run out in a page load, in a script or on the link to the driver; all three
        // have the same meaning.
        row("driver's time-out", TimeoutError("timeout", "timeout: Timed out receiving message from renderer"),
            Failure::TimedOut);
        row("script time-out", TimeoutError("script timeout", "script timeout"), Failure::TimedOut);
        row("no answer within our limit", TransportError("timeout", "no whole answer from the driver in time"),
            Failure::TimedOut);

        row("script throws", JavascriptError("javascript error", "javascript error: x is not defined"), Failure::Refused);
        row("covered element", ElementClickInterceptedError("element click intercepted", "element click intercepted"),
            Failure::Refused);
        // An unknown error with none of the known phrases falls back to a refused command, not to
        // a lost browser.
        row("other unknown error", UnknownError("unknown error", "unknown error: cannot determine loading status"),
            Failure::Refused);
        // A script can throw whatever text it likes, so "disconnected" in a JavascriptError says
        // nothing about the browser. The phrases must not be searched for in every type.
        row("a script's own words are not chrome's",
            JavascriptError("javascript error", "javascript error: disconnected"), Failure::Refused);
        row("start refused for a version",
            SessionNotCreatedError("session not created", "session not created: only supports Chrome version 120"),
            Failure::Refused);

        // Frozen is kept apart from TimedOut, although both begin with an answer that did not
        // come.
        row("page stopped answering its socket", BrowserFrozenError(BROWSER_FROZEN, "the page did not answer twice"),
            Failure::Frozen);

        // Something answered, but not in a form that can be read, so neither a lost browser nor a
        // refused command may be concluded.
        row("unreadable answer", TransportError("invalid response", "not an HTTP answer: <html>"), Failure::Other);
        row("link dropped mid-answer", TransportError("invalid response", "the driver closed the connection without an answer"),
            Failure::Other);
        // A failed launch has no session behind it, so none of the meanings for a running browser
        // fits.
        row("launch failure", LaunchError(LAUNCH_ERROR, QStringLiteral("No se encontró Google Chrome")), Failure::Other);
        row("not the browser's", std::runtime_error("disk full"), Failure::Other);
        // An int can be thrown as well; the function must cope with an exception that has no
        // what() to read.
        QTest::newRow("no std::exception") << std::make_exception_ptr(7) << Failure::Other;
        // A null pointer is allowed as input and gives Other.
        QTest::newRow("nothing caught") << std::exception_ptr() << Failure::Other;
    }
    // Checks the overload for pointers with each row and the one for exceptions where the row has
    // one, so that the two cannot drift apart.
    void classify()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(Failure, meaning);
        // The full name is needed because this test method hides the function of the same name.
        QCOMPARE(velarix::webdriver::classify(error), meaning);
        try {
            // Rethrowing a null pointer is undefined behaviour, so the row without an exception
            // stops after the check above.
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            QCOMPARE(velarix::webdriver::classify(e), meaning);
            // The shortcut must be true for BrowserGone and false for the other meanings.
            QCOMPARE(browser_gone(e), meaning == Failure::BrowserGone);
        } catch (...) {
            // Rows without a std::exception are read through the pointer alone.
        }
    }

    // The narrower verdicts that callers ask for instead of catching a type themselves.
    void verdicts_data()
    {
        // A row lists only the verdicts that are true, so a verdict that turns true by mistake
        // fails as surely as one that is missing.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QStringList>("holds"); // the verdicts that are true; every other one is false
        QTest::addColumn<QString>("net_code");
        // The code defaults to an empty string, which stands for an error that names no net::
        // code.
        const auto row = [](const char* name, auto e, QStringList holds, QString code = {}) {
            QTest::newRow(name) << std::make_exception_ptr(e) << holds << code;
        };
        // A stale element counts as both gone and stale, while one never found is only gone. They
        // also differ in command_not_done, which does not hold for a search without a result.
        row("stale element", StaleElementReferenceError("stale element reference", "stale element reference"),
            {"from_browser", "element_gone", "element_stale", "command_not_done"});
        row("unknown element", NoSuchElementError("no such element", "no such element"),
            {"from_browser", "element_gone"});
        row("script throws", JavascriptError("javascript error", "javascript error: x is not defined"),
            {"from_browser", "script_failed", "command_not_done"});
        // answered_with_error holds for the driver's unknown error but not for a script error or a
        // refused argument, although all three are answers.
        row("driver's unknown error", UnknownError("unknown error", "unknown error: cannot determine loading status"),
            {"from_browser", "answered_with_error", "command_not_done"});
        row("argument refused", InvalidArgumentError("invalid argument", "invalid argument"),
            {"from_browser", "command_not_done"});
        row("frame gone", NoSuchFrameError("no such frame", "no such frame"), {"from_browser", "command_not_done"});
        // With the session gone command_not_done is false, so a caller that asks only for that
        // verdict will not take this for a command it can repeat.
        row("session gone", InvalidSessionIdError("invalid session id", "invalid session id"),
            {"from_browser", "session_gone"});
        // This error and the next share the code "timeout". The type tells a page that loads too
        // slowly from a driver that does not answer, and exactly one of the two verdicts holds.
        row("page load ran out", TimeoutError("timeout", "timeout: Timed out receiving message from renderer: 30.000"),
            {"from_browser", "page_load_timed_out"});
        row("driver link ran out", TransportError("timeout", "no whole answer from the driver in time"),
            {"from_browser", "transport_timed_out"});
        // A refused link is neither a time-out nor a lost session in these verdicts, even though
        // classify() calls it BrowserGone.
        row("driver link refused", TransportError("connection refused", "cannot connect to the driver"), {"from_browser"});
        // The code is cut out of the middle of the message: the "unknown error: " before it and
        // the session line after it are left off.
        row("page that failed to load",
            UnknownError("unknown error", "unknown error: net::ERR_NAME_NOT_RESOLVED\n  (Session info: chrome=120)"),
            {"from_browser", "answered_with_error", "command_not_done"}, "net::ERR_NAME_NOT_RESOLVED");
        // chrome_missing depends on the type, as the launch failure in the next row has the same
        // code and does not count.
        row("no chrome", ChromeMissingError(LAUNCH_ERROR, QStringLiteral("No se encontró Google Chrome")),
            {"from_browser", "chrome_missing"});
        row("other launch failure", LaunchError(LAUNCH_ERROR, QStringLiteral("No se pudo iniciar chromedriver")),
            {"from_browser"});
        // The net code is looked for in the text of any exception, while the verdicts stay false
        // because this one does not come from the browser layer.
        row("our own failure naming a code", std::runtime_error("net::ERR_CONNECTION_REFUSED while reading"), {},
            "net::ERR_CONNECTION_REFUSED");
    }
    // Puts every verdict function to the same error and compares each with the row's list.
    void verdicts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QStringList, holds);
        QFETCH(QString, net_code);
        // Checked before the rethrow because this overload takes the pointer itself; the one for a
        // caught exception is in the table below.
        QCOMPARE(chrome_missing(error), holds.contains("chrome_missing"));
        try {
            // Each row holds a real exception, so no check for null is needed here. A new row must
            // keep to that.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            // The names must match the words used in the rows exactly: a misspelt one would be
            // looked up as absent and expected to be false.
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
            // The name is passed on as the failure text, so the output says which of the verdicts
            // was wrong.
            for (const auto& [name, v] : seen)
                QVERIFY2(v == holds.contains(QLatin1String(name)), name);
            // No code arrives as an empty optional and is turned into an empty string to fit the
            // column.
            QCOMPARE(net_error_code(e).value_or(QString()), net_code);
            // The two must agree: an error has a name exactly when it comes from the browser
            // layer.
            QCOMPARE(error_name(e).isEmpty(), !from_browser(e));
        }
    }

    // An item of Chrome's list of downloads, as English and Spanish Chrome word its reason; the
    // state numbers of one that runs (0), was cancelled (1), is whole (2) or was interrupted (5).
    void download_failure_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<std::optional<DownloadFailure>>("failure");
        QTest::addColumn<QString>("word");
        using F = DownloadFailure;
        // The typed parameters matter: a cell must have its column's exact type, and a bare
        // nullopt, enumerator or string literal streamed directly would not.
        const auto add = [](const char* name, int state, const QString& reason, std::optional<F> f, const QString& word) {
            QTest::newRow(name) << state << reason << f << word;
        };
        // A download that runs or is whole has no failure at all, which is different from the
        // failure Other.
        add("running", 0, QString(), std::nullopt, QString());
        add("whole", 2, QString(), std::nullopt, QString());
        // State 1 is enough to mean cancelled; the reason is empty here.
        add("cancelled", 1, QString(), F::Cancelled, "cancelada");
        add("network, English", 5, "Failed - Network error", F::Network, "red");
        add("network, Spanish", 5, "Error: Error de red", F::Network, "red");
        // A body cut short counts as a network failure, although the wording speaks of the file.
        // Matching on "file" or "archivo" alone would put it in the wrong group.
        add("cut mid-body, English", 5, "Failed - File incomplete", F::Network, "red");
        add("cut mid-body, Latin American Spanish", 5, "Error: El archivo está incompleto", F::Network, "red");
        add("network timeout, Spanish", 5, "Error: Tiempo de espera de red agotado", F::Network, "red");
        add("server, English", 5, "Failed - Server problem", F::Server, "servidor");
        add("server, Latin American Spanish", 5, "Error: Error del servidor", F::Server, "servidor");
        // A refusal by the server belongs with the server's own errors and not with missing rights
        // on the local file, which are in the File group below.
        add("forbidden, Spanish", 5, "Error: Prohibido", F::Server, "servidor");
        add("disk full, English", 5, "Failed - Disk full", F::File, "archivo");
        add("path too long, Spanish", 5, "Error: Ruta de acceso demasiado larga", F::File, "archivo");
        add("insufficient permissions, Spanish", 5, "Error: Permisos insuficientes", F::File, "archivo");
        // This wording does not start with "Error:" as the other Spanish ones do, so the match
        // cannot rely on that prefix.
        add("blocked locally, Latin American Spanish", 5, "No se pudo realizar: Se bloqueó la descarga local", F::File,
            "archivo");
        // Here the state is 5, interrupted, and only the reason shows that it was cancelled. It
        // has to end in the same group as state 1.
        add("cancelled reason, Spanish", 5, "Error: Cancelado", F::Cancelled, "cancelada");
        // A reason outside the known groups and an empty one both become Other, so an interrupted
        // download is never reported as none.
        add("crash, English", 5, "Failed - Crash", F::Other, "otro");
        add("no reason", 5, QString(), F::Other, "otro");
    }
    void download_failure()
    {
        QFETCH(int, state);
        QFETCH(QString, reason);
        QFETCH(std::optional<DownloadFailure>, failure);
        QFETCH(QString, word);
        // The qualified name reaches the function under test, which this method's own name hides.
        const auto got = velarix::webdriver::download_failure(state, reason);
        QCOMPARE(got, failure);
        // The word exists only for a failure; where there is none the optional is empty and must
        // not be read.
        if (got)
            QCOMPARE(download_failure_word(*got), word);
    }

    // Chrome's codes for a page that did not load, told in Spanish; those that cannot be made here
    // (no network, no certificate) only through this table.
    void net_error_text_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << "net::ERR_CONNECTION_REFUSED" << "el servidor rechazó la conexión";
        QTest::newRow("name not resolved") << "net::ERR_NAME_NOT_RESOLVED" << "no se encontró la dirección del portal";
        QTest::newRow("timed out") << "net::ERR_TIMED_OUT" << "tiempo agotado";
        QTest::newRow("connection timed out") << "net::ERR_CONNECTION_TIMED_OUT" << "tiempo agotado";
        // The input is already the Spanish text and not a code, and it has to come out unchanged
        // instead of falling to the general "error de red".
        QTest::newRow("page-load limit") << "tiempo agotado" << "tiempo agotado";
        QTest::newRow("internet disconnected") << "net::ERR_INTERNET_DISCONNECTED" << "no hay conexión a internet";
        // Two certificate codes share one text, as the user is told only that the certificate is
        // not valid.
        QTest::newRow("certificate authority") << "net::ERR_CERT_AUTHORITY_INVALID"
                                                << "el certificado del portal no es válido";
        QTest::newRow("certificate date") << "net::ERR_CERT_DATE_INVALID" << "el certificado del portal no es válido";
        // Codes without a text of their own get the general one, so a user never sees a raw net::
        // code.
        QTest::newRow("unsafe port") << "net::ERR_UNSAFE_PORT" << "error de red";
        QTest::newRow("connection reset") << "net::ERR_CONNECTION_RESET" << "error de red";
    }
    // The function gives back a phrase without capital or full stop, which lets a caller set it
    // inside a longer sentence.
    void net_error_text()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(velarix::webdriver::net_error_text(code), text);
    }

    // What the support log keeps of a failure: the driver's words, type and meaning, but of the
    // page's markup in them only the tag names.
    void diagnosis_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        // Attributes go and the tag name stays: the input with its value becomes a bare <input>,
        // so what was typed in a field does not reach the log. Closing tags and the text between
        // tags, here XML, are kept.
        QTest::newRow("a field under the click")
            << std::make_exception_ptr(ElementClickInterceptedError(
                   QStringLiteral("element click intercepted"),
                   QStringLiteral("element click intercepted: Element <a id=\"lnkXml\" href=\"#\">XML</a> is not clickable. "
                                  "Other element would receive the click: <input type=\"password\" value=\"s3creta\">")))
            << QStringLiteral("[element click intercepted] element click intercepted: Element <a>XML</a> is not clickable. "
                              "Other element would receive the click: <input> "
                              "(velarix::webdriver::ElementClickInterceptedError, rechazado)");
        // The line break and the two spaces after it shrink to one space, so the entry stays on a
        // single line.
        QTest::newRow("chrome killed")
            << std::make_exception_ptr(UnknownError(QStringLiteral("unknown error"),
                                                    QStringLiteral("unknown error: chrome not reachable\n  (Session info: chrome=156.0.8078.159)")))
            << QStringLiteral("[unknown error] unknown error: chrome not reachable (Session info: chrome=156.0.8078.159) "
                              "(velarix::webdriver::UnknownError, navegador perdido)");
        // The layout is the code in brackets, the message, then the type and the meaning in
        // parentheses.
        QTest::newRow("frozen") << std::make_exception_ptr(BrowserFrozenError(BROWSER_FROZEN, QStringLiteral("Chrome dejó de responder.")))
                                << QStringLiteral("[browser frozen] Chrome dejó de responder. "
                                                  "(velarix::webdriver::BrowserFrozenError, página congelada)");
        // An error from outside the browser layer has no code, so the brackets are left out, and
        // its meaning is given as "sin veredicto".
        QTest::newRow("not the browser's") << std::make_exception_ptr(std::runtime_error("sin espacio"))
                                           << QStringLiteral("sin espacio (std::runtime_error, sin veredicto)");
    }
    // The error is caught as a plain std::exception, so the type name in the text has to come from
    // the object itself and not from the declared type.
    void diagnosis()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            QCOMPARE(diagnostico(e), text);
        }
    }
};

// Provides a main() with a QCoreApplication only, so the tests run without a display. No browser
// or driver is started here: the errors are all built by hand.
QTEST_GUILESS_MAIN(TestFailure)
#include "tst_failure.moc"

#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace velarix::webdriver {

// Any failure of the automation client. `error()` is the W3C error name ("no such element"...)
// or, for transport failures, one of our own names ("connection refused", "invalid response", "timeout").
class WebDriverError : public std::runtime_error {
public:
    WebDriverError(const QString& error, const QString& message);
    const QString& error() const { return m_error; }
    const QString& message() const { return m_message; }

private:
    QString m_error;
    QString m_message;
};

#define VELARIX_WD_ERROR(Name)                                                                     \
    class Name : public WebDriverError {                                                           \
    public:                                                                                        \
        using WebDriverError::WebDriverError;                                                      \
    };

VELARIX_WD_ERROR(NoSuchElementError)          // "no such element"
VELARIX_WD_ERROR(StaleElementReferenceError)  // "stale element reference"
VELARIX_WD_ERROR(ElementClickInterceptedError) // "element click intercepted"
VELARIX_WD_ERROR(ElementNotInteractableError) // "element not interactable"
VELARIX_WD_ERROR(NoSuchFrameError)            // "no such frame"
VELARIX_WD_ERROR(NoSuchWindowError)           // "no such window"
VELARIX_WD_ERROR(InvalidSessionIdError)       // "invalid session id"
VELARIX_WD_ERROR(SessionNotCreatedError)      // "session not created"
VELARIX_WD_ERROR(JavascriptError)             // "javascript error"
VELARIX_WD_ERROR(InvalidSelectorError)        // "invalid selector"
VELARIX_WD_ERROR(InvalidArgumentError)        // "invalid argument"
VELARIX_WD_ERROR(TimeoutError)                // "timeout", "script timeout"
VELARIX_WD_ERROR(UnknownError)                // "unknown error" and every other W3C name
VELARIX_WD_ERROR(TransportError)              // refused connection, dead driver, garbled or missing answer
VELARIX_WD_ERROR(LaunchError)                 // browser or driver missing or not starting (Spanish text)
VELARIX_WD_ERROR(BrowserFrozenError)          // "browser frozen": Chrome's page stopped answering its DevTools socket

#undef VELARIX_WD_ERROR

// Chrome is installed nowhere Velarix looks: only the user can mend it, by installing it.
class ChromeMissingError : public LaunchError {
public:
    using LaunchError::LaunchError;
};

// The error name every LaunchError carries.
inline const QString LAUNCH_ERROR = QStringLiteral("launch error");
inline const QString BROWSER_FROZEN = QStringLiteral("browser frozen");

// Throws the typed exception for a W3C error name.
[[noreturn]] void throw_w3c_error(const QString& error, const QString& message);

// What a failed command means for whoever drives the browser. The one place that reads error
// names and ChromeDriver's words; every other layer asks here.
enum class Failure {
    BrowserGone, // the session is invalid, the driver refuses connections, Chrome or its window has ended
    PageChanged, // the element, its frame or its document is no longer the one on screen
    TimedOut,    // no answer within the limit: the browser may still be there, and may have acted
    Refused,     // the browser answered and refused this command (a script error, a covered element...)
    Frozen,      // the page stopped answering Chrome's own DevTools socket: the command was given up
    Other,       // no verdict: an unreadable answer, a launch failure, a failure that is not the browser's
};
Failure classify(const std::exception& e);
// The same for a caught failure of any type (Other for one that is not a std::exception).
Failure classify(const std::exception_ptr& e);

// What the support log keeps of a failure: its name and the driver's words, the page's markup in
// them cut down to tag names (an element's attributes, a field's value among them, stay out),
// the failure's type and what it means.
QString diagnostico(const std::exception& e);

// What a failed step tells the user, in Spanish: what became of Chrome `paso` ("al pasar de página";
// empty: nothing said about the step), "Chrome no respondió al pasar de página."; a failure of our
// own is its own text. The driver's words and the failure's type go to the diagnostic output only.
QString texto_de_fallo(const std::exception& e, const QString& paso = QString());
inline bool browser_gone(const std::exception& e) { return classify(e) == Failure::BrowserGone; }

// Whether the failure is the automation client's (the browser, its driver or the link to them),
// and not the program's own.
bool from_browser(const std::exception& e);
// The failure's error name ("no such element", "timeout"...) for the diagnostic output; empty for a
// failure that is not the automation client's.
QString error_name(const std::exception& e);
// The link to the driver gave up waiting for an answer (its own limit ran out, not the browser's).
bool transport_timed_out(const std::exception& e);
// The browser gave up a page load within its page-load limit.
bool page_load_timed_out(const std::exception& e);
// The element handle no longer names an element of the page's document: replaced (stale), or not
// found there.
bool element_gone(const std::exception& e);
// The element handle is stale: its document replaced it.
bool element_stale(const std::exception& e);
// The page's script threw.
bool script_failed(const std::exception& e);
// The driver answered, with an error that names no particular cause ("unknown error").
bool answered_with_error(const std::exception& e);
// The driver says it did not do the command: the element, its frame or the endpoint is not there,
// the script failed or the argument was refused.
bool command_not_done(const std::exception& e);
// The session the command named no longer exists.
bool session_gone(const std::exception& e);
// No Chrome is installed where Velarix looks.
bool chrome_missing(const std::exception& e);
bool chrome_missing(const std::exception_ptr& e);
// Chrome's network error code of a page load that failed ("net::ERR_NAME_NOT_RESOLVED"), read from
// the driver's words; nothing when they name none.
std::optional<QString> net_error_code(const std::exception& e);

// What became of a download Chrome's own list shows as ended without its file.
enum class DownloadFailure { Network, Server, File, Cancelled, Other };
// The verdict on one item of that list, from its state number and its reason as the list words
// it (in Chrome's language); nothing while it runs or once it is whole.
std::optional<DownloadFailure> download_failure(int state, const QString& reason_text);
// The word the user reads: "red", "servidor", "archivo", "cancelada" or "otro".
QString download_failure_word(DownloadFailure f);

// Why a page did not load, in Spanish, from Chrome's code ("net::ERR_NAME_NOT_RESOLVED") or our
// own "tiempo agotado"; the code itself is for the support log only.
QString net_error_text(const QString& code);

} // namespace velarix::webdriver

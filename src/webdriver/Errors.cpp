#include "webdriver/Errors.h"

#include "core/ErrorText.h"

#include <QDebug>
#include <QRegularExpression>

namespace velarix::webdriver {

WebDriverError::WebDriverError(const QString& error, const QString& message)
    : std::runtime_error((message.isEmpty() ? error : message).toStdString())
    , m_error(error)
    , m_message(message)
{
}

void throw_w3c_error(const QString& error, const QString& message)
{
    if (error == QLatin1String("no such element"))
        throw NoSuchElementError(error, message);
    if (error == QLatin1String("stale element reference"))
        throw StaleElementReferenceError(error, message);
    if (error == QLatin1String("element click intercepted"))
        throw ElementClickInterceptedError(error, message);
    if (error == QLatin1String("element not interactable"))
        throw ElementNotInteractableError(error, message);
    if (error == QLatin1String("no such frame"))
        throw NoSuchFrameError(error, message);
    if (error == QLatin1String("no such window"))
        throw NoSuchWindowError(error, message);
    if (error == QLatin1String("invalid session id"))
        throw InvalidSessionIdError(error, message);
    if (error == QLatin1String("session not created"))
        throw SessionNotCreatedError(error, message);
    if (error == QLatin1String("javascript error"))
        throw JavascriptError(error, message);
    if (error == QLatin1String("invalid selector"))
        throw InvalidSelectorError(error, message);
    if (error == QLatin1String("invalid argument"))
        throw InvalidArgumentError(error, message);
    if (error == QLatin1String("timeout") || error == QLatin1String("script timeout"))
        throw TimeoutError(error, message);
    throw UnknownError(error, message);
}

namespace {

// ChromeDriver answers "unknown error" (or, at the start, "session not created") with these words
// once Chrome has ended under it or cannot be reached.
bool says_chrome_is_gone(const QString& message)
{
    static const char* const words[] = {"chrome not reachable", "cannot connect", "unable to connect",
                                        "disconnected",         "not connected to devtools", "session deleted",
                                        "target closed",        "target window already closed"};
    for (const char* w : words)
        if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

Failure classify(const std::exception& e)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    if (!w || dynamic_cast<const LaunchError*>(&e))
        return Failure::Other;
    if (dynamic_cast<const InvalidSessionIdError*>(&e))
        return Failure::BrowserGone;
    if (dynamic_cast<const BrowserFrozenError*>(&e))
        return Failure::Frozen;
    if (dynamic_cast<const NoSuchWindowError*>(&e)) {
        // A frame that was detached is the page changing under us; the window is still there.
        return w->message().contains(QLatin1String("frame"), Qt::CaseInsensitive) ? Failure::PageChanged
                                                                                  : Failure::BrowserGone;
    }
    if (dynamic_cast<const StaleElementReferenceError*>(&e) || dynamic_cast<const NoSuchElementError*>(&e)
        || dynamic_cast<const NoSuchFrameError*>(&e))
        return Failure::PageChanged;
    if (dynamic_cast<const TimeoutError*>(&e))
        return Failure::TimedOut;
    if (dynamic_cast<const TransportError*>(&e)) {
        if (w->error() == QLatin1String("timeout"))
            return Failure::TimedOut;
        if (w->error() == QLatin1String("connection refused"))
            return Failure::BrowserGone;
        // An answer that could not be read says nothing yet: the next command finds out.
        return Failure::Other;
    }
    if ((dynamic_cast<const UnknownError*>(&e) || dynamic_cast<const SessionNotCreatedError*>(&e))
        && (w->error() == QLatin1String("disconnected") || says_chrome_is_gone(w->message())))
        return Failure::BrowserGone;
    return Failure::Refused;
}

Failure classify(const std::exception_ptr& e)
{
    if (!e)
        return Failure::Other;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return classify(x);
    } catch (...) {
        // Not ours to judge: a failure without a type the program knows.
        return Failure::Other;
    }
}

bool from_browser(const std::exception& e)
{
    return dynamic_cast<const WebDriverError*>(&e) != nullptr;
}

QString error_name(const std::exception& e)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    return w ? w->error() : QString();
}

bool transport_timed_out(const std::exception& e)
{
    const auto* t = dynamic_cast<const TransportError*>(&e);
    return t && t->error() == QLatin1String("timeout");
}

bool page_load_timed_out(const std::exception& e)
{
    return dynamic_cast<const TimeoutError*>(&e) != nullptr;
}

bool element_gone(const std::exception& e)
{
    return dynamic_cast<const StaleElementReferenceError*>(&e) || dynamic_cast<const NoSuchElementError*>(&e);
}

bool element_stale(const std::exception& e)
{
    return dynamic_cast<const StaleElementReferenceError*>(&e) != nullptr;
}

bool script_failed(const std::exception& e)
{
    return dynamic_cast<const JavascriptError*>(&e) != nullptr;
}

bool answered_with_error(const std::exception& e)
{
    return dynamic_cast<const UnknownError*>(&e) != nullptr;
}

bool command_not_done(const std::exception& e)
{
    return dynamic_cast<const StaleElementReferenceError*>(&e) || dynamic_cast<const JavascriptError*>(&e)
        || dynamic_cast<const UnknownError*>(&e) || dynamic_cast<const InvalidArgumentError*>(&e)
        || dynamic_cast<const NoSuchFrameError*>(&e);
}

bool session_gone(const std::exception& e)
{
    return dynamic_cast<const InvalidSessionIdError*>(&e) != nullptr;
}

bool chrome_missing(const std::exception& e)
{
    return dynamic_cast<const ChromeMissingError*>(&e) != nullptr;
}

bool chrome_missing(const std::exception_ptr& e)
{
    if (!e)
        return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return chrome_missing(x);
    } catch (...) {
        return false;
    }
}

std::optional<QString> net_error_code(const std::exception& e)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    static const QRegularExpression rx(QStringLiteral("net::ERR_[A-Z0-9_]+"));
    const auto m = rx.match(w ? w->message() : QString::fromUtf8(e.what()));
    if (m.hasMatch())
        return m.captured(0);
    return std::nullopt;
}

QString texto_de_fallo(const std::exception& e, const QString& paso)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    if (!w || dynamic_cast<const LaunchError*>(&e))
        return core::error_text(e);
    qWarning().noquote() << QStringLiteral("Velarix: fallo del navegador%1: [%2] %3")
                                .arg(paso.isEmpty() ? QString() : QLatin1Char(' ') + paso, w->error(), w->message());
    const QString cola = paso.isEmpty() ? QStringLiteral(".") : QLatin1Char(' ') + paso + QLatin1Char('.');
    switch (classify(e)) {
    case Failure::Frozen:
    case Failure::TimedOut:
        return QStringLiteral("Chrome no respondió") + cola;
    case Failure::BrowserGone:
    case Failure::Other:
        return QStringLiteral("Se perdió la conexión con Chrome") + cola;
    default:
        return QStringLiteral("Chrome no pudo completar el paso") + cola;
    }
}

} // namespace velarix::webdriver

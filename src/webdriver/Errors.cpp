/*
 * Turns the error code of a WebDriver answer into a C++ exception type, so that callers can catch
 * by type the cases they handle. WebDriverError keeps the code and the message as they came, while
 * its what() text is the message, or the code when the message is empty.
 */
#include "webdriver/Errors.h"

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
    // Two codes share this type; the code passed along still tells them apart.
    if (error == QLatin1String("timeout") || error == QLatin1String("script timeout"))
        throw TimeoutError(error, message);
    // A code not listed above still throws, so the function never returns normally and a caller
    // needs no fallback after it.
    throw UnknownError(error, message);
}

} // namespace velarix::webdriver

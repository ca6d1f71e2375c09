/*
 * Gives browser failures a C++ type, a verdict and a wording. throw_w3c_error turns the driver's
 * error string into an exception type; classify and the small predicates read that type back,
 * looking at the strings where the type alone does not decide. diagnostico builds the detailed log
 * line from the verdict, and texto_de_fallo logs it and returns a short Spanish sentence. The last
 * part does the same kind of sorting for ended downloads and net:: codes.
 */
#include "webdriver/Errors.h"

#include "core/ErrorText.h"

#include <QDebug>
#include <QRegularExpression>

#include <vector>

namespace velarix::webdriver {

// what() falls back to the error code when the driver sent no message, while message() stays empty
// in that case.
WebDriverError::WebDriverError(const QString& error, const QString& message)
    : std::runtime_error((message.isEmpty() ? error : message).toStdString())
    , m_error(error)
    , m_message(message)
{
}

// Never returns. The names are compared exactly, and one without a type of its own, such as
// "unexpected alert open", becomes an UnknownError that still carries the original name in
// error().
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
    // Both timeouts share one type; error() still tells them apart.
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

// The first matching test decides, so the order matters: the narrow types come before the search
// through message words, and whatever is left counts as Refused.
Failure classify(const std::exception& e)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    // Launch failures get no verdict about a running browser. Past this line w is not null, and
    // the tests below rely on that.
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
        // A refused connection means that nothing is listening at the driver's address, so the
        // session behind it cannot be reached.
        if (w->error() == QLatin1String("connection refused"))
            return Failure::BrowserGone;
        // An answer that could not be read says nothing yet: the next command finds out.
        return Failure::Other;
    }
    // Message words count for these two types alone. A JavascriptError whose text says "socket
    // disconnected" comes from the page's script and stays Refused. "disconnected" as an error
    // name has no type in throw_w3c_error, so it arrives here as UnknownError.
    if ((dynamic_cast<const UnknownError*>(&e) || dynamic_cast<const SessionNotCreatedError*>(&e))
        && (w->error() == QLatin1String("disconnected") || says_chrome_is_gone(w->message())))
        return Failure::BrowserGone;
    // The driver answered and turned the command down, for example for an intercepted click or an
    // invalid selector.
    return Failure::Refused;
}

Failure classify(const std::exception_ptr& e)
{
    if (!e)
        return Failure::Other;
    try {
        // Rethrowing is how the stored exception's type becomes visible to the overload above; a
        // null pointer was sorted out before, as it must not be rethrown.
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

// Here no answer came in time, which is a TransportError. A timeout that the driver itself reports
// is a TimeoutError and is found by page_load_timed_out.
bool transport_timed_out(const std::exception& e)
{
    const auto* t = dynamic_cast<const TransportError*>(&e);
    return t && t->error() == QLatin1String("timeout");
}

// True for "script timeout" as well, since throw_w3c_error gives both names the same type.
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

// Includes every error name that throw_w3c_error does not list, not just "unknown error".
bool answered_with_error(const std::exception& e)
{
    return dynamic_cast<const UnknownError*>(&e) != nullptr;
}

// Timeouts and transport errors are not listed, because they leave open whether the command ran.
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

// Returns the first code with its prefix: "unknown error: net::ERR_TIMED_OUT" gives
// "net::ERR_TIMED_OUT", which net_error_text accepts as it is. Exceptions from elsewhere are
// searched through what().
std::optional<QString> net_error_code(const std::exception& e)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    static const QRegularExpression rx(QStringLiteral("net::ERR_[A-Z0-9_]+"));
    const auto m = rx.match(w ? w->message() : QString::fromUtf8(e.what()));
    if (m.hasMatch())
        return m.captured(0);
    return std::nullopt;
}

QString diagnostico(const std::exception& e)
{
    // Indexed by the numeric value of Failure, so the order must match the enumerators, and a new
    // enumerator needs an entry here.
    static const char* const verdicts[] = {"navegador perdido", "la página cambió", "sin respuesta a tiempo",
                                           "rechazado",         "página congelada", "sin veredicto"};
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    QString words = w ? QStringLiteral("[%1] %2").arg(w->error(), w->message()) : core::error_text(e);
    // Cuts tags in the driver's message down to their names, so attribute values from the page
    // stay out of the log line: <input id="a" value="b"> becomes <input>, and a closing tag keeps
    // its slash.
    static const QRegularExpression markup(QStringLiteral("<(/?[A-Za-z][A-Za-z0-9:-]*)[^>]*>"));
    words.replace(markup, QStringLiteral("<\\1>"));
    // One line: the driver's words end in "\n  (Session info: ...)".
    return QStringLiteral("%1 (%2, %3)")
        .arg(words.simplified(), core::type_name(e), QString::fromUtf8(verdicts[int(classify(e))]));
}

// Errors from outside the browser and launch failures keep their own text. For the rest the
// details go to the log, and the caller gets a sentence without the driver's English words.
QString texto_de_fallo(const std::exception& e, const QString& paso)
{
    const auto* w = dynamic_cast<const WebDriverError*>(&e);
    if (!w || dynamic_cast<const LaunchError*>(&e))
        return core::error_text(e);
    qWarning().noquote() << QStringLiteral("Velarix: fallo del navegador%1: %2")
                                .arg(paso.isEmpty() ? QString() : QLatin1Char(' ') + paso, diagnostico(e));
    // The step is placed before the full stop: with paso "al abrir la página" a timeout reads
    // "Chrome no respondió al abrir la página."
    const QString cola = paso.isEmpty() ? QStringLiteral(".") : QLatin1Char(' ') + paso + QLatin1Char('.');
    switch (classify(e)) {
    case Failure::Frozen:
    case Failure::TimedOut:
        return QStringLiteral("Chrome no respondió") + cola;
    case Failure::BrowserGone:
    // After the early return above, Other can come only from a TransportError that is neither a
    // timeout nor a refused connection, hence the wording about the connection.
    case Failure::Other:
        return QStringLiteral("Se perdió la conexión con Chrome") + cola;
    default:
        return QStringLiteral("Chrome no pudo completar el paso") + cola;
    }
}

} // namespace velarix::webdriver

namespace velarix::webdriver {

namespace {

// The list's state numbers for an ended download.
constexpr int DOWNLOAD_CANCELLED = 1;
constexpr int DOWNLOAD_INTERRUPTED = 5;

// Chrome's reasons as its list words them, in English and in both Spanish translations.
struct ReasonWords {
    DownloadFailure failure;
    std::vector<const char*> words;
};
// Each entry is a whole reason without its prefix, since download_failure compares complete
// strings. A new wording from Chrome has to be added here, or it ends as Other.
const ReasonWords REASONS[] = {
    // "File incomplete": the connection ended before the length the server announced.
    {DownloadFailure::Network,
     {"Network error", "Network timeout", "Network disconnected", "File incomplete", "Error de red",
      "Tiempo de espera de red agotado", "Red desconectada", "Archivo incompleto", "El archivo está incompleto"}},
    {DownloadFailure::Server,
     {"Server problem", "Server unavailable", "Server unreachable", "No file", "Needs authorization", "Bad certificate",
      "Forbidden", "Problema en el servidor", "Error del servidor", "Servidor no disponible",
      "No se puede acceder al servidor", "Ningún archivo encontrado", "Sin archivos", "Necesita autorización",
      "Autorización requerida", "Certificado erróneo", "Certificado incorrecto", "Prohibido"}},
    {DownloadFailure::File,
     {"Download error", "Insufficient permissions", "Path too long", "Disk full", "File too large", "System busy",
      "Virus detected", "Virus scan failed", "Blocked", "Local download blocked", "File truncated",
      "Already downloaded", "Error de descarga", "Permisos insuficientes", "Ruta demasiado larga",
      "Ruta de acceso demasiado larga", "Disco lleno", "El archivo es demasiado grande.", "Archivo demasiado grande",
      "Sistema ocupado", "Virus detectado", "Error en el análisis antivirus", "Bloqueado", "Bloqueados",
      "Descarga local bloqueada", "Se bloqueó la descarga local", "Archivo truncado", "Ya se ha descargado",
      "Ya se descargó"}},
    {DownloadFailure::Cancelled, {"Canceled", "Cancelado"}},
};

} // namespace

// Empty for a state that is neither cancelled nor interrupted. A cancelled state decides by
// itself, without reading the reason; an interrupted one always yields a value.
std::optional<DownloadFailure> download_failure(int state, const QString& reason_text)
{
    if (state == DOWNLOAD_CANCELLED)
        return DownloadFailure::Cancelled;
    if (state != DOWNLOAD_INTERRUPTED)
        return std::nullopt;
    QString reason = reason_text.trimmed();
    // "Failed - Network error", "Error: Error de red", "No se pudo realizar: Se bloqueó la descarga local".
    for (const char* prefix : {"Failed - ", "Error: ", "No se pudo realizar: "}) {
        // At most one prefix is removed: "Error: Error de red" becomes "Error de red", which the
        // table lists under Network.
        if (reason.startsWith(QString::fromUtf8(prefix), Qt::CaseInsensitive)) {
            reason = reason.mid(QString::fromUtf8(prefix).size()).trimmed();
            break;
        }
    }
    // Whole strings are compared, ignoring case, so "Blocked" does not match inside a longer
    // sentence. An empty or unlisted reason falls through to Other.
    for (const ReasonWords& r : REASONS)
        for (const char* w : r.words)
            if (reason.compare(QString::fromUtf8(w), Qt::CaseInsensitive) == 0)
                return r.failure;
    return DownloadFailure::Other;
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a word; Other
// leaves it for the final return.
QString download_failure_word(DownloadFailure f)
{
    switch (f) {
    case DownloadFailure::Network: return QStringLiteral("red");
    case DownloadFailure::Server: return QStringLiteral("servidor");
    case DownloadFailure::File: return QStringLiteral("archivo");
    case DownloadFailure::Cancelled: return QStringLiteral("cancelada");
    case DownloadFailure::Other: break;
    }
    return QStringLiteral("otro");
}

// Takes a code with or without "net::": "net::ERR_CERT_DATE_INVALID" loses its first five
// characters and then matches the ERR_CERT_ prefix. Empty or unlisted codes give the general
// "error de red".
QString net_error_text(const QString& code)
{
    QString c = code.trimmed();
    if (c.startsWith(QLatin1String("net::")))
        c = c.mid(5);
    if (c == QLatin1String("ERR_CONNECTION_REFUSED"))
        return QStringLiteral("el servidor rechazó la conexión");
    if (c == QLatin1String("ERR_NAME_NOT_RESOLVED") || c == QLatin1String("ERR_NAME_RESOLUTION_FAILED"))
        return QStringLiteral("no se encontró la dirección del portal");
    // The Spanish phrase is accepted as input too, so a text that already says the time ran out
    // passes through unchanged.
    if (c == QLatin1String("ERR_TIMED_OUT") || c == QLatin1String("ERR_CONNECTION_TIMED_OUT")
        || c == QLatin1String("tiempo agotado"))
        return QStringLiteral("tiempo agotado");
    if (c == QLatin1String("ERR_INTERNET_DISCONNECTED"))
        return QStringLiteral("no hay conexión a internet");
    if (c.startsWith(QLatin1String("ERR_CERT_")))
        return QStringLiteral("el certificado del portal no es válido");
    return QStringLiteral("error de red");
}

} // namespace velarix::webdriver

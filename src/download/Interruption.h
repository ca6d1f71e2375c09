#pragma once

#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace velarix::download {

inline const QString TEXTO_PAGINA_CAMBIO = QStringLiteral(
    "La página del SRI cambió durante la descarga (la sesión pudo haber caducado). Inicia sesión de nuevo, "
    "vuelve a consultar y pulsa «Iniciar descarga»: los documentos ya guardados se conservan y no se descargan "
    "otra vez.");
inline const QString TEXTO_CHROME_PERDIDO = QStringLiteral(
    "Se perdió la conexión con Chrome durante la descarga. Pulsa «Iniciar sesión» para abrirlo de nuevo: los "
    "documentos ya guardados se conservan y no se descargan otra vez.");

inline const QString TEXTO_CHROME_SIN_RESPUESTA = QStringLiteral(
    "Chrome dejó de responder: la descarga se detuvo. Espera a que Chrome responda y presiona 'Iniciar descarga', "
    "o ciérralo y presiona 'Iniciar sesión'.");

// Something that makes every further file of the run pointless (the page is gone, the browser is
// gone, the disk is full, the destination cannot be written). Thrown from wherever it is noticed
// and caught by the run, which posts `texto` once and ends with its summary.
class RunInterrupted : public std::runtime_error {
public:
    RunInterrupted(core::RunEnd fin, core::Level nivel, const QString& texto)
        : std::runtime_error(texto.toStdString()), fin(fin), nivel(nivel), texto(texto)
    {
    }
    core::RunEnd fin;
    core::Level nivel;
    QString texto;
};

// What a short look at the browser tells about the row being worked.
enum class EstadoNavegador {
    EnLaTabla,        // the row is still in the page
    PaginaCambio,     // login page, error page, no table: the row is gone
    NavegadorPerdido, // invalid session, driver unreachable, window closed
    SinRespuestaDeChrome, // the page does not answer its own DevTools socket either: frozen
    SinRespuesta,     // the look ran out of time: no verdict
};

// Each look has a limit of its own, so a busy browser never holds a wait back for long.
inline constexpr std::chrono::milliseconds LIMITE_COMPROBACION{2000};
EstadoNavegador comprobar_navegador(webdriver::Session& driver, const webdriver::Element& fila);

// The interruption a failure means for the whole run: a browser that is gone or frozen; nothing
// for any other failure.
std::optional<RunInterrupted> interrupcion_del_navegador(const std::exception& e);

// What a failed step tells the user, in Spanish; the driver's words go to the diagnostic output.
using webdriver::texto_de_fallo;

// Throws the interruption for a verdict of a lost page or browser; returns otherwise.
void interrumpir_si_perdido(EstadoNavegador estado);
// After a failure while working a row: a gone browser, or a refused command on a page that lost
// the row, ends the run (RunInterrupted); any other failure returns to the caller's own handling.
void interrumpir_tras_fallo(const std::exception& e, webdriver::Session& driver, const webdriver::Element& fila);

// A download folder without room, or one that cannot be written, ends the run with its own cause
// (RunInterrupted): no retry would be written either. Returns otherwise.
void interrumpir_si_disco(const QString& folder);

} // namespace velarix::download

#pragma once

#include "core/LogQueue.h"
#include "download/DownloadListCleanup.h"
#include "download/Filing.h"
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

// How long a download may receive nothing before it is given up, in the program's seconds.
inline constexpr double SIN_DATOS_S = 30.0;

// One attempt whose download Chrome ended without its file, or that stopped receiving bytes: it
// is retried at once. `causa` completes "La descarga del XML ...": "falló en Chrome (red)", "se
// detuvo (sin datos durante 30 s)".
class DescargaFallida : public std::runtime_error {
public:
    explicit DescargaFallida(const QString& causa) : std::runtime_error(causa.toStdString()), causa(causa) {}
    QString causa;
};

// The download wait of one click: the newest finished file of the kind in the folder, or nothing
// when the time ran out. A download that Chrome's list shows ended without its file, or whose
// bytes have not grown for SIN_DATOS_S (it is cancelled then), throws DescargaFallida; one that
// Chrome never began waits the whole time. Meanwhile the browser is asked now and then whether the row is still
// there, and a lost page or browser ends the wait at once (RunInterrupted); so does a download that
// stopped growing on a disk without room. A page that changed while this click's download is
// still growing lets that file finish first: it is returned, and the interruption is left in
// `al_terminar` for the caller to raise once the file is filed. Every 30 s a line tells the user
// what is awaited.
struct EsperaDescarga {
    webdriver::Session& driver;
    core::LogQueue& log_queue;
    const webdriver::Element& fila;
    QString palabra;   // "XML" or "PDF"
    QString key_start; // the first 20 characters of the key
    std::optional<RunInterrupted>* al_terminar = nullptr;
    // Chrome's list, asked only when the folder says nothing (none: the folder alone), and when
    // the click was, in seconds since the epoch, to tell this click's download from older ones.
    ListaDeDescargas* lista = nullptr;
    qint64 clic_s = 0;
};
std::optional<QString> esperar_descarga(const EsperaDescarga& e, const QString& folder, double timeout,
                                        const MarcadoresParciales* antes_del_clic);

} // namespace velarix::download

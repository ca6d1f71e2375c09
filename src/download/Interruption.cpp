/*
 * Turns failures met while a row is worked into a RunInterrupted that ends the run, or into a
 * plain return when the caller can go on. interrumpir_tras_fallo judges the exception first, then,
 * for an error from the browser, lets comprobar_navegador look for the row and
 * interrumpir_si_perdido act on the verdict. The disk check stands apart and asks only about the
 * folder.
 */
#include "download/Interruption.h"

#include "download/Preflight.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velarix::download {

std::optional<RunInterrupted> interrupcion_del_navegador(const std::exception& e)
{
    switch (webdriver::classify(e)) {
    case webdriver::Failure::Frozen:
        return RunInterrupted(core::RunEnd::BrowserFrozen, core::Level::Error, TEXTO_CHROME_SIN_RESPUESTA);
    case webdriver::Failure::BrowserGone:
        return RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO);
    default:
        return std::nullopt;
    }
}

EstadoNavegador comprobar_navegador(webdriver::Session& driver, const webdriver::Element& fila)
{
    static const QString script = QStringLiteral("/* fila presente */\nreturn arguments[0].isConnected === true;");
    try {
        const QJsonValue v = driver.command(
            QStringLiteral("POST"), QStringLiteral("/execute/sync"),
            QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray{fila.to_json()}}},
            LIMITE_COMPROBACION);
        // A row taken out of its document answers false here; an error from the driver is sorted
        // in the catch below.
        return v.toBool() ? EstadoNavegador::EnLaTabla : EstadoNavegador::PaginaCambio;
    } catch (const webdriver::WebDriverError& e) {
        switch (webdriver::classify(e)) {
        case webdriver::Failure::BrowserGone: return EstadoNavegador::NavegadorPerdido;
        case webdriver::Failure::PageChanged: return EstadoNavegador::PaginaCambio;
        case webdriver::Failure::Frozen: return EstadoNavegador::SinRespuestaDeChrome;
        default: return EstadoNavegador::SinRespuesta; // a time-out or a garbled answer says nothing yet
        }
    }
}

// SinRespuesta passes like EnLaTabla: a look without a verdict must not end the run.
void interrumpir_si_perdido(EstadoNavegador estado)
{
    if (estado == EstadoNavegador::PaginaCambio)
        throw RunInterrupted(core::RunEnd::PageChanged, core::Level::Warning, TEXTO_PAGINA_CAMBIO);
    if (estado == EstadoNavegador::NavegadorPerdido)
        throw RunInterrupted(core::RunEnd::BrowserLost, core::Level::Warning, TEXTO_CHROME_PERDIDO);
    if (estado == EstadoNavegador::SinRespuestaDeChrome)
        throw RunInterrupted(core::RunEnd::BrowserFrozen, core::Level::Error, TEXTO_CHROME_SIN_RESPUESTA);
}

void interrumpir_tras_fallo(const std::exception& e, webdriver::Session& driver, const webdriver::Element& fila)
{
    // Asked first: a browser already known to be gone or frozen gets no further command, which
    // could cost another LIMITE_COMPROBACION.
    if (auto r = interrupcion_del_navegador(e))
        throw *r;
    // A command the browser refused: the page may have gone.
    if (webdriver::from_browser(e))
        interrumpir_si_perdido(comprobar_navegador(driver, fila));
}

void interrumpir_si_disco(const QString& folder)
{
    // Room comes before the write probe, which can also fail on a full disk and would then end the
    // run as Error instead of NoSpace. The free space is read again for the text and may now be
    // -1, hence the floor of 0.
    if (falta_espacio(folder))
        throw RunInterrupted(core::RunEnd::NoSpace, core::Level::Error,
                             mensaje_sin_espacio(folder, std::max<qint64>(espacio_libre(folder), 0), ESPACIO_MINIMO));
    if (const QString no = comprobar_temporal_escribible(folder); !no.isEmpty())
        throw RunInterrupted(core::RunEnd::Error, core::Level::Error, no);
}

} // namespace velarix::download

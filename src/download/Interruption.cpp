#include "download/Interruption.h"

#include "core/Pacing.h"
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
    if (auto r = interrupcion_del_navegador(e))
        throw *r;
    // A command the browser refused: the page may have gone.
    if (webdriver::from_browser(e))
        interrumpir_si_perdido(comprobar_navegador(driver, fila));
}

std::optional<QString> esperar_descarga(const EsperaDescarga& e, const QString& folder, double timeout,
                                        const MarcadoresParciales* antes_del_clic)
{
    using clock = std::chrono::steady_clock;
    const auto inicio = clock::now();
    const auto deadline = inicio + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    // Between two looks at the browser; a finished file still ends the wait the moment it lands.
    constexpr auto ENTRE_MIRADAS = std::chrono::milliseconds(1000);
    const double cada_aviso = core::Pacing::scaled(30.0);
    int avisos = 0;
    std::optional<MarcadoresParciales> previos;
    std::optional<RunInterrupted> cambio; // the page changed while this download kept growing
    // A download counts as growing while its marker changed within this time (a server may hold
    // the last bytes back a moment).
    constexpr auto QUIETO = std::chrono::seconds(5);
    auto ultimo_cambio = inicio;
    const auto en_curso = [&](const MarcadoresParciales& m) {
        for (const auto& [nombre, estado] : m.por_nombre) {
            const auto it = antes_del_clic ? antes_del_clic->por_nombre.find(nombre) : m.por_nombre.end();
            if (!antes_del_clic || it == antes_del_clic->por_nombre.end() || it->second != estado)
                return true;
        }
        return false;
    };
    for (;;) {
        const auto ahora = clock::now();
        if (ahora >= deadline)
            break;
        const auto tramo = std::min<clock::duration>(deadline - ahora, ENTRE_MIRADAS);
        if (auto got = wait_latest_finished_file(folder, std::chrono::duration<double>(tramo).count(), antes_del_clic)) {
            if (cambio && e.al_terminar)
                *e.al_terminar = std::move(cambio);
            return got;
        }
        if (clock::now() >= deadline)
            break;

        const double esperado = std::chrono::duration<double>(clock::now() - inicio).count();
        while (cada_aviso > 0 && esperado >= cada_aviso * (avisos + 1)) {
            ++avisos;
            e.log_queue.put_line(core::Level::Info, QStringLiteral("Esperando la descarga del %1 (clave %2...): %3 s")
                                                        .arg(e.palabra, e.key_start, QString::number(30 * avisos)));
        }

        MarcadoresParciales marcas = marcadores_parciales(folder);
        if (!previos || marcas.por_nombre != previos->por_nombre)
            ultimo_cambio = clock::now();
        const bool crece = en_curso(marcas) && clock::now() - ultimo_cambio < QUIETO;
        if (cambio) {
            if (!crece)
                throw *cambio;
        } else {
            const EstadoNavegador estado = comprobar_navegador(e.driver, e.fila);
            if (estado == EstadoNavegador::PaginaCambio && crece && e.al_terminar)
                cambio = RunInterrupted(core::RunEnd::PageChanged, core::Level::Warning, TEXTO_PAGINA_CAMBIO);
            else
                interrumpir_si_perdido(estado);
        }

        // A folder the browser can no longer write to will never see the file (a full disk is
        // told as such below).
        if (!crece && !falta_espacio(folder)) {
            if (const QString no = comprobar_temporal_escribible(folder); !no.isEmpty())
                throw RunInterrupted(core::RunEnd::Error, core::Level::Error, no);
        }
        // A download that has stopped growing on a disk without room will not finish.
        if (previos && marcas.por_nombre == previos->por_nombre && falta_espacio(folder))
            throw RunInterrupted(core::RunEnd::NoSpace, core::Level::Error,
                                 mensaje_sin_espacio(folder, std::max<qint64>(espacio_libre(folder), 0),
                                                     ESPACIO_MINIMO));
        previos = std::move(marcas);
    }
    if (cambio)
        throw *cambio;
    return std::nullopt;
}

} // namespace velarix::download

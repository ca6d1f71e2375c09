#include "download/Interruption.h"

#include "core/Pacing.h"
#include "core/SupportLog.h"
#include "download/Preflight.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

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

namespace {

constexpr int DESCARGA_EN_CURSO = 0;

// Downloads already told as failed or cancelled, by browser and id: an old one is never taken
// for a later click's.
std::mutex g_juzgadas_mutex;
std::set<QString> g_juzgadas;

QString clave_de(const webdriver::Session& d, const QString& id)
{
    return QString::number(d.devtools_endpoint().port) + QLatin1Char(':') + id;
}

void juzgar(const webdriver::Session& d, const DescargaEnChrome& item)
{
    std::lock_guard lock(g_juzgadas_mutex);
    g_juzgadas.insert(clave_de(d, item.id));
    core::SupportLog::instance().diagnostic(QStringLiteral("Chrome: descarga %1 en estado %2 (%3)")
                                                .arg(item.id, QString::number(item.estado), item.motivo));
}

// This click's download in Chrome's list (newest first): the newest one begun since the click
// that was not told before.
std::optional<DescargaEnChrome> de_este_clic(const EsperaDescarga& e)
{
    if (!e.lista)
        return std::nullopt;
    const auto items = e.lista->leer();
    if (!items)
        return std::nullopt;
    std::lock_guard lock(g_juzgadas_mutex);
    for (const DescargaEnChrome& i : *items) {
        // Chrome counts whole seconds: one of slack.
        if (i.iniciada_s + 1 < e.clic_s)
            break;
        if (!g_juzgadas.count(clave_de(e.driver, i.id)))
            return i;
    }
    return std::nullopt;
}

// A folder without room or that cannot be written ends the run with its own cause: no retry would
// be written either.
void interrumpir_si_disco(const QString& folder)
{
    if (falta_espacio(folder))
        throw RunInterrupted(core::RunEnd::NoSpace, core::Level::Error,
                             mensaje_sin_espacio(folder, std::max<qint64>(espacio_libre(folder), 0), ESPACIO_MINIMO));
    if (const QString no = comprobar_temporal_escribible(folder); !no.isEmpty())
        throw RunInterrupted(core::RunEnd::Error, core::Level::Error, no);
}

[[noreturn]] void fallo_en_chrome(const EsperaDescarga& e, const QString& folder, const DescargaEnChrome& item,
                                  webdriver::DownloadFailure f)
{
    juzgar(e.driver, item);
    if (f == webdriver::DownloadFailure::File)
        interrumpir_si_disco(folder);
    throw DescargaFallida(QStringLiteral("falló en Chrome (%1)").arg(webdriver::download_failure_word(f)));
}

// What of this click is being written: its partial-download markers, and the hidden file Chrome
// writes before it has named a download.
std::map<QString, std::pair<qint64, qint64>> parciales_del_clic(const MarcadoresParciales& m,
                                                                const MarcadoresParciales* antes)
{
    std::map<QString, std::pair<qint64, qint64>> out;
    const auto nuevo = [](const std::map<QString, std::pair<qint64, qint64>>* antes, const QString& nombre,
                          const std::pair<qint64, qint64>& estado) {
        if (!antes)
            return true;
        const auto it = antes->find(nombre);
        return it == antes->end() || it->second != estado;
    };
    for (const auto& [nombre, estado] : m.por_nombre)
        if (nuevo(antes ? &antes->por_nombre : nullptr, nombre, estado))
            out[nombre] = estado;
    for (const auto& [nombre, estado] : m.archivos)
        if (nombre.startsWith(QLatin1Char('.')) && nuevo(antes ? &antes->archivos : nullptr, nombre, estado))
            out[nombre] = estado;
    return out;
}

} // namespace

std::optional<QString> esperar_descarga(const EsperaDescarga& e, const QString& folder, double timeout,
                                        const MarcadoresParciales* antes_del_clic)
{
    using clock = std::chrono::steady_clock;
    const auto inicio = clock::now();
    const auto deadline = inicio + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    // Between two looks at the browser; a finished file still ends the wait the moment it lands.
    // Closer together just after the click, when a failed download is most likely told.
    const auto entre_miradas = [&inicio](clock::time_point ahora) {
        return ahora - inicio < std::chrono::seconds(5) ? std::chrono::milliseconds(400) : std::chrono::milliseconds(1000);
    };
    const double cada_aviso = core::Pacing::scaled(30.0);
    int avisos = 0;
    std::optional<MarcadoresParciales> previos;
    std::optional<RunInterrupted> cambio; // the page changed while this download kept growing
    // A download counts as growing while its marker changed within this time (a server may hold
    // the last bytes back a moment).
    constexpr auto QUIETO = std::chrono::seconds(5);
    auto ultimo_cambio = inicio;
    // The last time this click's partial files changed, and how long they may stay as they are.
    const auto sin_datos = core::Pacing::limit(SIN_DATOS_S);
    std::map<QString, std::pair<qint64, qint64>> parciales_antes;
    auto ultimo_dato = inicio;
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
        const auto tramo = std::min<clock::duration>(deadline - ahora, entre_miradas(ahora));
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

        const auto parciales = parciales_del_clic(marcas, antes_del_clic);
        if (parciales != parciales_antes) {
            parciales_antes = parciales;
            ultimo_dato = clock::now();
        }
        if (parciales.empty()) {
            // Nothing of it is being written: Chrome may have ended it (it removes the partial
            // file at once), or not begun it yet.
            if (const auto mia = de_este_clic(e))
                if (const auto f = webdriver::download_failure(mia->estado, mia->motivo))
                    fallo_en_chrome(e, folder, *mia, *f);
        } else if (clock::now() - ultimo_dato >= sin_datos) {
            const auto mia = de_este_clic(e);
            if (mia) {
                if (const auto f = webdriver::download_failure(mia->estado, mia->motivo))
                    fallo_en_chrome(e, folder, *mia, *f);
            }
            // All its bytes are there (Chrome's own check may hold a whole file back a while), or
            // it is whole already: the file is on its way.
            const bool entera = mia && (mia->estado != DESCARGA_EN_CURSO || mia->porcentaje >= 100);
            if (!entera) {
                if (mia) {
                    e.lista->cancelar(mia->id);
                    juzgar(e.driver, *mia);
                }
                throw DescargaFallida(QStringLiteral("se detuvo (sin datos durante %1 s)").arg(SIN_DATOS_S));
            }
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

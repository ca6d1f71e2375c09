#include "app/DownloadSession.h"

#include "app/BrowserHandle.h"
#include "app/ControlPanel.h"
#include "app/RunDialogs.h"
#include "core/ErrorText.h"
#include "core/Pacing.h"
#include "session/SessionSteps.h"

#include <QPointer>

#include <algorithm>

namespace velarix::app {

DownloadSession::DownloadSession(const PartContext& ctx, QWidget* ventana) : m_ctx(ctx), m_ventana(ventana)
{
    m_pause_download_event->set();
}

void DownloadSession::iniciar_descarga()
{
    m_ctx.log(QStringLiteral("=== INICIO iniciar_descarga() ==="));
    const auto d = m_ctx.navegador.get();
    if (m_is_downloading || m_is_starting_download || !d)
        return;

    // The browser reads below run on a worker while the window keeps answering; meanwhile a
    // second press only logs its first line, and the table watch leaves the browser alone.
    const QPointer<QObject> vivo(m_ctx.contexto);
    m_is_starting_download = true;
    ++m_arranques;
    struct FinDelArranque {
        DownloadSession* s;
        QPointer<QObject> vivo;
        ~FinDelArranque()
        {
            if (vivo)
                s->m_is_starting_download = false;
        }
    } fin{this, vivo};

    if (!comprobar_contribuyente(d) || !vivo)
        return;
    m_ctx.panel.cambiar(Estado::Contando);
    const std::optional<Conteo> conteo = contar(d);
    if (!conteo || !vivo)
        return;
    arrancar(d, conteo->filas * session::archivos_por_fila(conteo->emitidos));
}

bool DownloadSession::comprobar_contribuyente(const std::shared_ptr<webdriver::Session>& d)
{
    const QPointer<QObject> vivo(m_ctx.contexto);
    BrowserHandle* navegador = &m_ctx.navegador;
    try {
        const auto leido = core::wait_serving_events([d, navegador] {
            const auto reservado = navegador->reservar();
            return session::leer_ruc(*d);
        });
        if (!leido || !vivo)
            return false;
        const std::optional<QString> ruc_actual = *leido;
        if (m_ruc_anterior && ruc_actual && *m_ruc_anterior != *ruc_actual) {
            m_ctx.log(QStringLiteral("Cambio de contribuyente detectado: %1 -> %2. Refrescando tabla...")
                          .arg(*m_ruc_anterior, *ruc_actual),
                      core::Level::Warning);
            try {
                const auto hallada = core::wait_serving_events([d, navegador] {
                    const auto reservado = navegador->reservar();
                    d->switch_to_default_content();
                    core::Pacing::sleep(1.0);
                    if (!session::buscar_tabla(*d).body)
                        return false;
                    core::Pacing::sleep(1.0);
                    return true;
                });
                if (!hallada || !vivo)
                    return false;
                if (!*hallada) {
                    m_ctx.log(QStringLiteral("Error: No se pudo encontrar la tabla después del cambio de contribuyente."),
                              core::Level::Error);
                    m_ctx.panel.cambiar(Estado::TablaNoEncontrada);
                    return false;
                }
            } catch (const std::exception& e) {
                m_ctx.log(QStringLiteral("Error al refrescar tabla después de cambio de contribuyente: ")
                              + core::error_text(e),
                          core::Level::Error);
                m_ctx.panel.cambiar(Estado::ErrorAlRefrescarTabla);
                return false;
            }
        }
        // A page that shows no taxpayer keeps the last one known (the documents may have named it).
        if (ruc_actual)
            m_ruc_anterior = ruc_actual;
    } catch (const std::exception& e) {
        m_ctx.log(QStringLiteral("Advertencia: No se pudo detectar RUC para cambio de contribuyente: ") + core::error_text(e),
                  core::Level::Warning);
    }
    return true;
}

std::optional<DownloadSession::Conteo> DownloadSession::contar(const std::shared_ptr<webdriver::Session>& d)
{
    BrowserHandle* navegador = &m_ctx.navegador;
    try {
        return core::wait_serving_events([d, navegador, q = &m_ctx.log_queue] {
            const auto reservado = navegador->reservar();
            Conteo c;
            c.emitidos = session::tabla_es_emitidos(*d);
            try {
                c.filas = session::contar_filas(*d, *q);
            } catch (...) {
                c.filas = 0; // the count reports its own failures
            }
            return c;
        });
    } catch (...) {
        return Conteo{};
    }
}

void DownloadSession::arrancar(const std::shared_ptr<webdriver::Session>& d, int total_esperado)
{
    m_is_downloading = true;
    m_total_esperado = total_esperado;
    m_detenido_por_usuario = false;
    m_stop_download_event->clear();
    m_pause_download_event->set();
    m_ctx.panel.cambiar(Estado::Descargando);
    m_ctx.panel.progreso_en_reposo(0, QStringLiteral("Iniciando..."));
    m_ctx.log(QStringLiteral("Iniciando descarga de comprobantes..."));

    // The last run's worker, if it is still winding down, is handed over and joined at the end.
    m_download_thread = session::iniciar_trabajador_descarga(d, m_ctx.log_queue, total_esperado,
                                                             m_stop_download_event, m_pause_download_event);
}

void DownloadSession::confirmar_detencion()
{
    m_pause_download_event->clear();
    m_ctx.panel.cambiar(Estado::PreguntandoDetener);
    const QPointer<QObject> vivo(m_ctx.contexto);
    const std::optional<bool> respuesta = preguntar_detener_descarga(m_ventana);
    if (!vivo)
        return;
    if (!m_is_downloading) {
        // The run ended while the question was open: there is nothing left to stop or resume,
        // and the window shows that end already.
        m_pause_download_event->set();
        return;
    }

    if (respuesta.value_or(false)) {
        m_is_downloading = false;
        m_detenido_por_usuario = true;
        m_stop_download_event->set(); // before the pause event, so a paused worker wakes to the stop
        m_pause_download_event->set();
        m_ctx.panel.cambiar(Estado::Deteniendo);
        m_ctx.log(QStringLiteral("Descarga detenida por el usuario."), core::Level::Warning);
        m_ctx.panel.progreso_en_reposo(0, QStringLiteral("En espera..."));
        return;
    }
    m_pause_download_event->set();
    m_ctx.panel.cambiar(Estado::Descargando);
    m_ctx.log(respuesta ? QStringLiteral("Descarga reanudada.") : QStringLiteral("Descarga reanudada (ventana cerrada)."));
}

core::StatsRecord DownloadSession::completar_registro(core::StatsRecord s) const
{
    // A total of zero or less counts as unset and is replaced by the one announced at the start.
    if (s.total_esperado <= 0)
        s.total_esperado = m_total_esperado;
    // Only a record claiming normal completion is changed; any other ending reported by the engine
    // stands.
    if (m_detenido_por_usuario && s.fin == core::RunEnd::Completed) {
        s.fin = core::RunEnd::StoppedByUser;
        const int por_fila = session::archivos_por_fila(s.es_emitidos);
        if (s.sin_procesar == 0 && s.total_esperado > 0 && por_fila > 0) {
            // Documents the run reached, each with at least one of its files worked.
            const int trabajados = s.xml + s.pdf + s.fallidos_xml + s.fallidos_pdf + s.ya_descargados;
            // Rounds up, so a partly worked row counts as reached. With 20 files expected, 2 per
            // row and 7 worked, (7 + 1) / 2 gives 4 rows, leaving 10 - 4 = 6 unprocessed.
            const int filas = (trabajados + por_fila - 1) / por_fila;
            s.sin_procesar = std::max(0, s.total_esperado / por_fila - filas);
        }
    }
    return s;
}

void DownloadSession::refrescar_ruc_fin_descarga(const QString& de_documentos)
{
    if (!de_documentos.isEmpty())
        m_ruc_anterior = de_documentos;
    const auto d = m_ctx.navegador.get();
    if (!d)
        return;
    // Read off the main thread: a browser that does not answer never holds the window. A run
    // started before the answer reads the taxpayer itself, and the late answer is dropped.
    const int arranque = m_arranques;
    core::run_then(
        m_ctx.contexto,
        [d, navegador = &m_ctx.navegador] {
            const auto reservado = navegador->reservar();
            return session::leer_ruc(*d);
        },
        [this, arranque](std::optional<std::optional<QString>> ruc) {
            if (arranque == m_arranques && ruc && *ruc)
                m_ruc_anterior = **ruc;
        });
}

void DownloadSession::detener_trabajo()
{
    if (m_is_downloading)
        session::avisar_cierre();
    m_stop_download_event->set();
    m_pause_download_event->set();
}

bool DownloadSession::trabajo_terminado(std::chrono::milliseconds limit)
{
    // On a timeout the worker stays in place, so the caller can ask again; after a true answer the
    // join has nothing left to wait for.
    if (!m_download_thread.wait_for(limit))
        return false;
    m_download_thread.join();
    return true;
}

} // namespace velarix::app

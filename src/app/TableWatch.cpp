#include "app/TableWatch.h"

#include "app/BrowserHandle.h"
#include "app/ControlPanel.h"
#include "core/Pacing.h"
#include "core/Worker.h"
#include "session/SessionSteps.h"

#include <QTimer>

namespace velarix::app {

namespace {
struct Vista {
    std::optional<portal::LocatedTable> tabla;
    bool perdido = false;
};
} // namespace

TableWatch::TableWatch(const PartContext& ctx, Enlaces enlaces) : m_ctx(ctx), m_enlaces(std::move(enlaces)) {}

void TableWatch::iniciar_validacion_tabla(bool conservar_estado)
{
    m_conservar_estado = conservar_estado;
    if (m_validation_running)
        return;
    m_validation_running = true;
    validar_tabla();
}

void TableWatch::otra_vez()
{
    QTimer::singleShot(core::Pacing::limit(VALIDATION_INTERVAL), m_ctx.contexto, [this] { validar_tabla(); });
}

void TableWatch::validar_tabla()
{
    const auto d = m_ctx.navegador.get();
    if (!d || m_enlaces.descargando()) {
        m_validation_running = false;
        return;
    }
    if (m_enlaces.arrancando()) {
        // A start is counting on the browser: a lookup now would move it between frames.
        otra_vez();
        return;
    }
    core::run_then(
        m_ctx.contexto,
        [d, navegador = &m_ctx.navegador] {
            const auto reservado = navegador->reservar();
            Vista v;
            try {
                v.tabla = session::buscar_tabla(*d);
            } catch (const std::exception& e) {
                v.perdido = webdriver::browser_gone(e);
            } catch (...) {
                // No table seen: the watch looks again at its next check.
            }
            return v;
        },
        [this, d](std::optional<Vista> v) {
            const std::optional<portal::LocatedTable> t = v ? v->tabla : std::nullopt;
            if (m_enlaces.descargando() || !m_ctx.navegador.get()) {
                m_validation_running = false;
                return;
            }
            if (m_enlaces.arrancando()) {
                // A start began during the read: what was seen may no longer hold.
                otra_vez();
                return;
            }
            if (v && v->perdido && m_ctx.navegador.get() == d) {
                // Chrome or its driver is gone: nothing to wait for until a new opening.
                m_validation_running = false;
                m_enlaces.navegador_perdido(d);
                return;
            }
            if (!t) {
                // The browser is busy, gone or on a page that breaks the lookup: try again later.
                if (!m_conservar_estado)
                    m_ctx.panel.cambiar(Estado::ErrorAlValidar);
                otra_vez();
                return;
            }
            if (t->found()) {
                m_conservar_estado = false;
                m_ctx.panel.cambiar(Estado::Listo, t->label);
                if (!m_tabla_detectada_anunciada) {
                    m_ctx.log(QStringLiteral("Tabla detectada: %1. Puedes iniciar la descarga.").arg(t->label),
                              core::Level::Success);
                    m_tabla_detectada_anunciada = true;
                }
                m_validation_running = false;
                return;
            }
            if (!m_conservar_estado)
                m_ctx.panel.cambiar(Estado::EsperandoTabla);
            otra_vez();
        });
}

} // namespace velarix::app

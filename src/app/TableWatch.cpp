#include "app/TableWatch.h"

#include "app/BrowserOpening.h"
#include "app/DownloadSession.h"
#include "app/VelarixGUI.h"
#include "core/Pacing.h"
#include "core/Worker.h"
#include "session/SessionSteps.h"

#include <QPushButton>
#include <QTimer>

namespace velarix::app {

namespace {
struct Vista {
    std::optional<portal::LocatedTable> tabla;
    bool perdido = false;
};
} // namespace

TableWatch::TableWatch(VelarixGUI& gui) : m_gui(gui) {}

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
    QTimer::singleShot(core::Pacing::limit(VALIDATION_INTERVAL), m_gui.contexto(), [this] { validar_tabla(); });
}

void TableWatch::validar_tabla()
{
    const auto d = m_gui.get_driver();
    if (!d || m_gui.session().is_downloading()) {
        m_validation_running = false;
        return;
    }
    if (m_gui.session().is_starting_download()) {
        // A start is counting on the browser: a lookup now would move it between frames.
        otra_vez();
        return;
    }
    core::run_then(
        m_gui.contexto(),
        [d, gui = &m_gui] {
            const auto reservado = gui->reservar_navegador();
            Vista v;
            try {
                v.tabla = session::buscar_tabla(*d);
            } catch (const std::exception& e) {
                v.perdido = session::navegador_perdido(e);
            } catch (...) {
            }
            return v;
        },
        [this, d](std::optional<Vista> v) {
            const std::optional<portal::LocatedTable> t = v ? v->tabla : std::nullopt;
            if (m_gui.session().is_downloading() || !m_gui.get_driver()) {
                m_validation_running = false;
                return;
            }
            if (m_gui.session().is_starting_download()) {
                // A start began during the read: what was seen may no longer hold.
                otra_vez();
                return;
            }
            if (v && v->perdido && m_gui.get_driver() == d) {
                // Chrome or its driver is gone: nothing to wait for until a new opening.
                m_validation_running = false;
                m_gui.opening().navegador_perdido(d);
                return;
            }
            if (!t) {
                // The browser is busy, gone or on a page that breaks the lookup: try again later.
                if (!m_conservar_estado)
                    m_gui.set_status(QStringLiteral("Estado: Error al validar tabla"));
                otra_vez();
                return;
            }
            if (t->found()) {
                m_conservar_estado = false;
                m_gui.btn_iniciar->setEnabled(true);
                m_gui.set_status(QStringLiteral("Estado: Listo - Tabla %1 detectada").arg(t->label));
                if (!m_tabla_detectada_anunciada) {
                    m_gui.log(QStringLiteral("Tabla detectada: %1. Puedes iniciar la descarga.").arg(t->label),
                              core::Level::Success);
                    m_tabla_detectada_anunciada = true;
                }
                m_validation_running = false;
                return;
            }
            if (!m_conservar_estado)
                m_gui.set_status(QStringLiteral("Estado: Esperando tabla de comprobantes..."));
            otra_vez();
        });
}

} // namespace velarix::app

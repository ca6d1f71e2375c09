// The table watch: every VALIDATION_INTERVAL seconds, on the main thread, look for the result
// table and enable "Iniciar descarga" once it is there.
#include "app/VelarixGUI.h"

#include "core/Pacing.h"
#include "session/SessionSteps.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

namespace velarix::app {

void VelarixGUI::iniciar_validacion_tabla()
{
    if (validation_running)
        return;
    validation_running = true;
    validar_tabla();
}

void VelarixGUI::validar_tabla()
{
    const auto d = get_driver();
    if (!d || is_downloading) {
        validation_running = false;
        return;
    }
    const auto otra_vez = [this] {
        QTimer::singleShot(core::Pacing::limit(VALIDATION_INTERVAL), root, [this] { validar_tabla(); });
    };
    if (is_starting_download) {
        // A start is counting on the browser: a lookup now would move it between frames.
        otra_vez();
        return;
    }
    try {
        const portal::LocatedTable t = session::buscar_tabla(*d);
        if (t.found()) {
            btn_iniciar->setEnabled(true);
            set_status(QStringLiteral("Estado: Listo - Tabla %1 detectada").arg(t.label));
            if (!_tabla_detectada_anunciada) {
                log(QStringLiteral("Tabla detectada: %1. Puedes iniciar la descarga.").arg(t.label),
                    QStringLiteral("success"));
                _tabla_detectada_anunciada = true;
            }
            validation_running = false;
            return;
        }
        set_status(QStringLiteral("Estado: Esperando tabla de comprobantes..."));
        otra_vez();
    } catch (...) {
        // The browser is busy, gone or on a page that breaks the lookup: try again later.
        set_status(QStringLiteral("Estado: Error al validar tabla"));
        otra_vez();
    }
}

} // namespace velarix::app

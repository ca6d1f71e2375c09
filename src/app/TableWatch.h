#pragma once

#include "app/PartContext.h"
#include "webdriver/Session.h"

#include <functional>
#include <memory>

namespace velarix::app {

inline constexpr int VALIDATION_INTERVAL = 2; // seconds between two checks of the table watch

// The table watch: every VALIDATION_INTERVAL seconds look for the result table and enable
// "Iniciar descarga" once it is there. The browser is read on a worker; what is seen is shown on
// the main thread, where the watch's state lives.
class TableWatch {
public:
    // What the watch asks of the rest of the window.
    struct Enlaces {
        std::function<bool()> descargando; // a run is in progress: the watch ends
        std::function<bool()> arrancando;  // a start is reading the browser: the watch waits
        // The browser was found gone.
        std::function<void(const std::shared_ptr<webdriver::Session>&)> navegador_perdido;
    };

    TableWatch(const PartContext& ctx, Enlaces enlaces);

    // With `conservar_estado` the status line keeps what it says until the table is seen (the
    // watch's own "Esperando…" would hide why it is waiting).
    void iniciar_validacion_tabla(bool conservar_estado = false);
    void validar_tabla();
    // A new opening announces the table once more.
    void rearmar_anuncio() { m_tabla_detectada_anunciada = false; }
    bool validation_running() const { return m_validation_running; }

private:
    void otra_vez();

    const PartContext& m_ctx;
    Enlaces m_enlaces;
    bool m_validation_running = false;
    bool m_tabla_detectada_anunciada = false;
    bool m_conservar_estado = false;
};

} // namespace velarix::app

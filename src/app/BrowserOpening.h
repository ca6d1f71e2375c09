#pragma once

#include "app/PartContext.h"
#include "core/Event.h"
#include "core/Worker.h"
#include "webdriver/Session.h"

#include <deque>
#include <functional>
#include <memory>

namespace velarix::app {

// The box after the attempts when Chrome is installed nowhere Velarix looks.
inline const QString CHROME_NO_ENCONTRADO = QStringLiteral("Chrome no encontrado");
inline const QString CHROME_NO_ENCONTRADO_TEXTO =
    QStringLiteral("Velarix necesita Google Chrome. Instálalo desde https://www.google.com/chrome/ y vuelve a "
                   "presionar 'Iniciar sesión'.");

// "Iniciar sesión": opening the automated Chrome on a worker, its cancellation by "Detener", and
// the clean-up of the program's own browser processes. Main thread, except what the opening
// worker runs.
class BrowserOpening {
public:
    // `vigilar_tabla` starts the table watch, announcing the table afresh, once the page is up
    // (or is known not to load); with true the watch keeps the status line the opening set.
    // `reanudar_vigilancia` starts the watch again when it is not running ("Iniciar sesión" with
    // the browser open).
    BrowserOpening(const PartContext& ctx, std::function<void(bool conservar_estado)> vigilar_tabla,
                   std::function<void()> reanudar_vigilancia = {});

    void abrir_chrome();
    void _finalizar_abrir_chrome(bool cancelado = false, bool error = false);
    void cancelar_apertura_chrome(); // the opening cancellation, from detener_descarga
    // The browser d was found gone: its handle dropped, what is left of it ended, and only
    // "Iniciar sesión" left to press. `estado`: the status line a run it ended left (empty: the
    // plain "Chrome se cerró" line).
    void navegador_perdido(const std::shared_ptr<webdriver::Session>& d, const QString& estado = {});
    bool verificar_chrome_abierto();
    // Blocks about a second; runs on a worker (never the main thread) from the handlers here.
    bool limpiar_procesos_chrome_temporal();

    bool is_opening_chrome() const { return m_is_opening_chrome; }
    bool limpiando() const { return m_limpiando; }
    // Whether `cancel` is still the flag of the current opening (an abandoned one's is not).
    bool es_apertura_actual(const std::shared_ptr<core::Event>& cancel) const
    {
        return m_cancel_open_chrome_event == cancel;
    }
    // Runs fn now, or once the clean-up in progress has ended, in the order handed over: while a
    // clean-up runs the opening's handlers wait for it, as they would behind a blocked window.
    void en_orden(std::function<void()> fn);
    // The program is ending: the opening worker is told to give up.
    void detener_trabajo();
    // Main thread, from the opening worker.
    void vigilar_tabla(bool conservar_estado) { m_vigilar_tabla(conservar_estado); }

private:
    // The clean-up on a worker, then `then` on the main thread.
    void limpiar_y_luego(std::function<void()> then, std::shared_ptr<webdriver::Session> cerrar = {});
    void seguir_diferidas();

    const PartContext& m_ctx;
    std::function<void(bool)> m_vigilar_tabla;
    std::function<void()> m_reanudar_vigilancia;
    bool m_is_opening_chrome = false;
    core::Worker m_open_chrome_thread;
    // Replaced by every opening, so a worker of an abandoned opening only ever sees its own flag.
    std::shared_ptr<core::Event> m_cancel_open_chrome_event = std::make_shared<core::Event>();
    bool m_limpiando = false;
    std::deque<std::function<void()>> m_diferidas;
};

} // namespace velarix::app

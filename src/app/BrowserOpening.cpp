// "Iniciar sesión": opening the automated Chrome on a worker, its cancellation by "Detener", and
// the clean-up of the program's own browser processes.
#include "app/BrowserOpening.h"

#include "app/BrowserHandle.h"
#include "app/ControlPanel.h"
#include "core/ErrorText.h"
#include "core/Pacing.h"
#include "session/SessionSteps.h"
#include "ui/ThemedMessageBox.h"
#include "webdriver/Errors.h"

#include <exception>
#include <thread>

namespace velarix::app {

namespace {

const QString kCancelado = QStringLiteral("Proceso de abrir Chrome cancelado");

constexpr core::Level kWarning = core::Level::Warning;

// The worker of one opening. Everything it hands to the main thread is dropped once a later
// opening has replaced its cancel flag: an abandoned opening never touches the current one.
class Apertura {
public:
    Apertura(BrowserOpening* opening, const PartContext* ctx, std::shared_ptr<core::Event> cancel)
        : m_opening(opening), m_ctx(ctx), m_cancel(std::move(cancel))
    {
    }

    void abrir()
    {
        try {
            if (m_cancel->is_set())
                return terminar(true, false);
            if (m_opening->verificar_chrome_abierto())
                m_ctx->log(QStringLiteral("Chrome detectado abierto. Abriendo nueva ventana con perfil temporal..."));
            else
                m_ctx->log(QStringLiteral("Abriendo Chrome con perfil temporal..."));
            m_ctx->log(QStringLiteral("Abriendo Chrome..."));
            // Only the line: the buttons are the opening's already, or a cancellation's by now.
            a_la_ventana([ctx = m_ctx] { ctx->panel.anunciar(Estado::Abriendo); });

            try {
                pasos_con_navegador();
            } catch (...) {
                if (m_cancel->is_set())
                    return terminar(true, false);
                m_ctx->log(QStringLiteral("No se pudo abrir Chrome. Revisa los mensajes anteriores."),
                           core::Level::Error);
                estado(Estado::ErrorAlAbrir);
                if (webdriver::chrome_missing(std::current_exception())) {
                    // Said where the user looks, not only in the detailed log. Shown without
                    // waiting: the opening ends meanwhile and "Iniciar sesión" is on again.
                    a_la_ventana([] {
                        new ui::ThemedMessageBox(nullptr, CHROME_NO_ENCONTRADO, CHROME_NO_ENCONTRADO_TEXTO,
                                                 QStringLiteral("error"));
                    });
                }
                terminar(false, true);
            }
        } catch (...) {
            if (m_cancel->is_set())
                return terminar(true, false);
            QString error_str = core::error_text(std::current_exception(), QStringLiteral("error desconocido"));
            if (error_str.size() > 200)
                error_str = error_str.section(QLatin1Char('\n'), 0, 0) + QStringLiteral("...");
            m_ctx->log(QStringLiteral("Error al abrir Chrome: ") + error_str, core::Level::Error);
            m_ctx->log(QStringLiteral("Sugerencia: Verifica que Chrome esté instalado correctamente."), kWarning);
            estado(Estado::ErrorAlAbrir);
            terminar(false, true);
        }
    }

private:
    void pasos_con_navegador()
    {
        auto built = session::construir_navegador(
            [ctx = m_ctx](const QString& m, core::Level l) { ctx->log(m, l); }, m_cancel);
        // Stored only while this opening still stands; the cancellation reads the handle after
        // setting the flag, so a browser is either seen and quit there or quit here.
        m_ctx->navegador.set_unless(built, *m_cancel);
        m_built = built;
        if (cancel_check())
            return;

        m_ctx->log(QStringLiteral("Navegando a la página principal del SRI..."));
        const std::optional<QString> causa = session::cargar_inicio(*built);
        if (causa && !m_cancel->is_set()) {
            // The portal or the network is down, not Chrome: it stays open on that page and the
            // watch runs, so that a reload by hand carries on from there.
            const QString linea = session::portal_inalcanzable(*causa);
            const QString que_hacer = session::que_hacer_sin_portal(*causa);
            m_ctx->log(linea, core::Level::Error);
            m_ctx->log(que_hacer);
            estado(Estado::PortalNoCargado);
            // Said where the user looks, without waiting: the watch runs behind it.
            a_la_ventana([linea, que_hacer] {
                new ui::ThemedMessageBox(nullptr, session::TITULO_PORTAL_NO_CARGADO,
                                         linea + QStringLiteral("\n\n") + que_hacer, QStringLiteral("warning"));
            });
            vigilar_tabla(true);
            terminar(false, true);
            return;
        }
        if (cancel_check())
            return;
        // Only now: a browser on an error page is no success.
        m_ctx->log(QStringLiteral("Chrome abierto correctamente"), core::Level::Success);

        m_ctx->log(QStringLiteral("Esperando a que la página cargue..."));
        session::esperar_pagina_lista(*built);
        if (cancel_check())
            return;

        for (const auto& line : session::instrucciones())
            m_ctx->log(line.text, line.level);
        estado(Estado::EsperandoSesion);
        vigilar_tabla(false);
        terminar(false, false);
    }

    // `conservar_estado`: the status line keeps what the opening said until the table is seen.
    void vigilar_tabla(bool conservar_estado)
    {
        // The announcement flag is re-armed in the same call that starts the watch, so the
        // watch always sees it.
        a_la_ventana([opening = m_opening, conservar_estado] { opening->vigilar_tabla(conservar_estado); });
    }

    // CANCEL-CHECK: true when the opening was abandoned (its browser quit, its ending handed over).
    bool cancel_check()
    {
        if (!m_cancel->is_set())
            return false;
        if (m_built) {
            try {
                m_built->quit();
            } catch (...) {
                // A cancelled opening ignores a failing quit; the clean-up ends the processes.
            }
            m_ctx->navegador.clear_if(m_built);
        }
        terminar(true, false);
        return true;
    }

    void estado(Estado e)
    {
        a_la_ventana([ctx = m_ctx, e] { ctx->panel.cambiar(e); });
    }

    void a_la_ventana(std::function<void()> fn)
    {
        m_ctx->en_hilo_principal([opening = m_opening, cancel = m_cancel, fn = std::move(fn)] {
            opening->en_orden([opening, cancel, fn] {
                if (opening->es_apertura_actual(cancel))
                    fn();
            });
        });
    }

    void terminar(bool cancelado, bool error)
    {
        m_ctx->en_hilo_principal([opening = m_opening, ctx = m_ctx, cancel = m_cancel, cancelado, error] {
            opening->en_orden([opening, ctx, cancel, cancelado, error] {
                if (opening->es_apertura_actual(cancel))
                    opening->_finalizar_abrir_chrome(cancelado, error);
                else if (cancelado)
                    ctx->log(kCancelado, kWarning); // a later opening owns the window and the browser now
            });
        });
    }

    BrowserOpening* m_opening;
    const PartContext* m_ctx;
    std::shared_ptr<core::Event> m_cancel;
    std::shared_ptr<webdriver::Session> m_built;
};

} // namespace

BrowserOpening::BrowserOpening(const PartContext& ctx, std::function<void(bool)> vigilar_tabla,
                               std::function<void()> reanudar_vigilancia)
    : m_ctx(ctx), m_vigilar_tabla(std::move(vigilar_tabla)), m_reanudar_vigilancia(std::move(reanudar_vigilancia))
{
}

void BrowserOpening::abrir_chrome()
{
    if (m_limpiando)
        return en_orden([this] { abrir_chrome(); });
    try {
        if (auto d = m_ctx.navegador.get()) {
            bool vivo = false;
            try {
                d->current_url();
                vivo = true;
            } catch (...) {
                // A browser that does not answer is dropped just below, without a message.
            }
            if (vivo) {
                m_ctx.log(QStringLiteral("Chrome ya está abierto. Usando la instancia existente."));
                m_ctx.panel.cambiar(Estado::ChromeYaAbierto);
                // A watch that is not running (an opening that ended in an error, a run's end) is
                // started again, so that a table reached by hand is seen.
                if (m_reanudar_vigilancia)
                    m_reanudar_vigilancia();
                return;
            }
            // A dead session is dropped, not quit.
            m_ctx.navegador.clear_if(d);
        }
        if (m_is_opening_chrome) {
            m_ctx.log(QStringLiteral("Ya se está abriendo Chrome. Por favor espera..."), kWarning);
            return;
        }
        m_is_opening_chrome = true;
        // A fresh flag per opening: the worker of an abandoned one keeps seeing its own.
        auto cancel = std::make_shared<core::Event>();
        m_cancel_open_chrome_event = cancel;
        m_ctx.panel.cambiar(Estado::Abriendo);
        m_ctx.log(QStringLiteral("Abriendo Chrome con perfil temporal..."));

        // A worker of an abandoned opening still running is handed over here and joined at the end.
        m_open_chrome_thread = core::Worker([this, ctx = &m_ctx, cancel] { Apertura(this, ctx, cancel).abrir(); });
    } catch (const std::exception& e) {
        m_ctx.log(QStringLiteral("Error: ") + core::error_text(e), core::Level::Error);
        _finalizar_abrir_chrome(false, true);
    }
}

void BrowserOpening::_finalizar_abrir_chrome(bool cancelado, [[maybe_unused]] bool error)
{
    m_is_opening_chrome = false;
    m_open_chrome_thread.abandon(); // it is ending; joined at the end of the program
    if (cancelado) {
        m_ctx.log(kCancelado, kWarning);
        // "Iniciar sesión" is on again already (the cancellation's own ending ran first); a
        // press meanwhile waits for this clean-up.
        m_ctx.panel.cambiar(Estado::Cancelado);
        // The second clean-up of a cancelled opening (the first ran in cancelar_apertura_chrome):
        // it catches a Chrome that an abandoned start attempt launched after the first one.
        limpiar_y_luego([] {});
        return;
    }
    // After an error as after a normal ending there is nothing left to stop: "Detener" is red
    // only while it can stop something.
    m_ctx.panel.cambiar(Estado::AperturaTerminada);
}

void BrowserOpening::navegador_perdido(const std::shared_ptr<webdriver::Session>& d, const QString& estado)
{
    m_ctx.navegador.clear_if(d);
    m_ctx.panel.cambiar(Estado::NavegadorCerrado, estado);
    // What is left of it (a driver without its Chrome, a Chrome without its driver) is ended off
    // the main thread; a press of "Iniciar sesión" meanwhile waits for it.
    limpiar_y_luego([] {}, d);
}

void BrowserOpening::cancelar_apertura_chrome()
{
    m_ctx.log(QStringLiteral("Cancelando proceso de abrir Chrome..."), kWarning);
    m_cancel_open_chrome_event->set();
    if (auto d = m_ctx.navegador.get()) {
        try {
            d->quit();
            m_ctx.navegador.clear_if(d);
        } catch (...) {
            // A failing quit is ignored and leaves the handle as it was.
        }
    }
    limpiar_y_luego([this] {
        m_is_opening_chrome = false;
        m_open_chrome_thread.abandon();
        m_ctx.panel.cambiar(Estado::Cancelado);
        m_ctx.log(kCancelado, kWarning);
    });
}

void BrowserOpening::en_orden(std::function<void()> fn)
{
    if (m_limpiando)
        m_diferidas.push_back(std::move(fn));
    else
        fn();
}

void BrowserOpening::limpiar_y_luego(std::function<void()> then, std::shared_ptr<webdriver::Session> cerrar)
{
    m_limpiando = true;
    core::run_then(
        m_ctx.contexto,
        [this, cerrar = std::move(cerrar)] {
            if (cerrar) {
                try {
                    cerrar->quit();
                } catch (...) {
                    // A driver that is gone has nothing to quit; its processes are ended below.
                }
            }
            return limpiar_procesos_chrome_temporal();
        },
        [this, then = std::move(then)](std::optional<bool>) {
            m_limpiando = false;
            then();
            seguir_diferidas();
        });
}

void BrowserOpening::seguir_diferidas()
{
    // A handler run here may start another clean-up: the rest then waits for that one.
    while (!m_limpiando && !m_diferidas.empty()) {
        auto fn = std::move(m_diferidas.front());
        m_diferidas.pop_front();
        fn();
    }
}

void BrowserOpening::detener_trabajo()
{
    m_cancel_open_chrome_event->set();
    m_open_chrome_thread.abandon();
}

bool BrowserOpening::verificar_chrome_abierto()
{
    return session::chrome_abierto();
}

bool BrowserOpening::limpiar_procesos_chrome_temporal()
{
    try {
        session::terminar_procesos_propios();
        core::Pacing::sleep(1.0);
        m_ctx.log(QStringLiteral("Procesos de Chrome del perfil temporal limpiados"));
        return true;
    } catch (const std::exception& e) {
        m_ctx.log(QStringLiteral("Error al limpiar procesos: ") + core::error_text(e), kWarning);
        return false;
    }
}

} // namespace velarix::app

// "Iniciar sesión": opening the automated Chrome on a worker, its cancellation by "Detener", and
// the clean-up of the program's own browser processes.
#include "app/VelarixGUI.h"

#include "browser/BuildDriver.h"
#include "browser/ProcessTools.h"
#include "core/Pacing.h"
#include "session/SessionSteps.h"

#include <QPushButton>

#include <exception>
#include <thread>

namespace velarix::app {

namespace {

const QString kCancelado = QStringLiteral("Proceso de abrir Chrome cancelado");
const QString kWarning = QStringLiteral("warning");

QString error_text(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

// The worker of one opening. Everything it hands to the main thread is dropped once a later
// opening has replaced its cancel flag: an abandoned opening never touches the current one.
class Apertura {
public:
    Apertura(VelarixGUI* gui, std::shared_ptr<core::Event> cancel) : m_gui(gui), m_cancel(std::move(cancel)) {}

    void abrir()
    {
        try {
            if (m_cancel->is_set())
                return terminar(true, false);
            if (m_gui->verificar_chrome_abierto())
                m_gui->log(QStringLiteral("Chrome detectado abierto. Abriendo nueva ventana con perfil temporal..."));
            else
                m_gui->log(QStringLiteral("Abriendo Chrome con perfil temporal..."));
            m_gui->log(QStringLiteral("Abriendo Chrome..."));
            estado(QStringLiteral("Estado: Abriendo Chrome..."));

            try {
                pasos_con_navegador();
            } catch (...) {
                if (m_cancel->is_set())
                    return terminar(true, false);
                m_gui->log(QStringLiteral("No se pudo abrir Chrome. Revisa los mensajes anteriores."),
                           QStringLiteral("error"));
                estado(QStringLiteral("Estado: Error al abrir Chrome"));
                terminar(false, true);
            }
        } catch (...) {
            if (m_cancel->is_set())
                return terminar(true, false);
            QString error_str = error_text(std::current_exception());
            if (error_str.size() > 200)
                error_str = error_str.section(QLatin1Char('\n'), 0, 0) + QStringLiteral("...");
            m_gui->log(QStringLiteral("Error al abrir Chrome: ") + error_str, QStringLiteral("error"));
            m_gui->log(QStringLiteral("Sugerencia: Verifica que Chrome esté instalado correctamente."), kWarning);
            estado(QStringLiteral("Estado: Error al abrir Chrome"));
            terminar(false, true);
        }
    }

private:
    void pasos_con_navegador()
    {
        auto built = session::construir_navegador(
            [gui = m_gui](const QString& m, const QString& l) { gui->log(m, core::level_or_info(l)); }, m_cancel);
        {
            // Stored only while this opening still stands; the cancellation reads the field after
            // setting the flag, so a browser is either seen and quit there or quit here.
            std::lock_guard lock(m_gui->driver_mutex);
            if (!m_cancel->is_set())
                m_gui->driver = built;
        }
        m_built = built;
        if (cancel_check())
            return;

        m_gui->log(QStringLiteral("Chrome abierto correctamente"), QStringLiteral("success"));
        m_gui->log(QStringLiteral("Navegando a la página principal del SRI..."));
        session::navegar_inicio(*built);
        if (cancel_check())
            return;

        m_gui->log(QStringLiteral("Esperando a que la página cargue..."));
        session::esperar_pagina_lista(*built);
        if (cancel_check())
            return;

        for (const auto& line : session::instrucciones())
            m_gui->log(line.message, line.level);
        estado(QStringLiteral("Estado: Esperando que inicies sesión y veas la tabla..."));
        // The announcement flag is re-armed in the same call that starts the watch, so the
        // watch always sees it.
        a_la_ventana([gui = m_gui] {
            gui->_tabla_detectada_anunciada = false;
            gui->iniciar_validacion_tabla();
        });
        terminar(false, false);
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
            }
            std::lock_guard lock(m_gui->driver_mutex);
            if (m_gui->driver == m_built)
                m_gui->driver.reset();
        }
        terminar(true, false);
        return true;
    }

    void estado(const QString& text)
    {
        a_la_ventana([gui = m_gui, text] { gui->set_status(text); });
    }

    void a_la_ventana(std::function<void()> fn)
    {
        m_gui->en_hilo_principal([gui = m_gui, cancel = m_cancel, fn = std::move(fn)] {
            if (gui->cancel_open_chrome_event == cancel)
                fn();
        });
    }

    void terminar(bool cancelado, bool error)
    {
        m_gui->en_hilo_principal([gui = m_gui, cancel = m_cancel, cancelado, error] {
            if (gui->cancel_open_chrome_event == cancel)
                gui->_finalizar_abrir_chrome(cancelado, error);
            else if (cancelado)
                gui->log(kCancelado, kWarning); // a later opening owns the window and the browser now
        });
    }

    VelarixGUI* m_gui;
    std::shared_ptr<core::Event> m_cancel;
    std::shared_ptr<webdriver::Session> m_built;
};

} // namespace

void VelarixGUI::abrir_chrome()
{
    try {
        if (auto d = get_driver()) {
            bool vivo = false;
            try {
                d->current_url();
                vivo = true;
            } catch (...) {
            }
            if (vivo) {
                log(QStringLiteral("Chrome ya está abierto. Usando la instancia existente."));
                set_status(QStringLiteral("Estado: Chrome ya está abierto"));
                return;
            }
            // A dead session is dropped, not quit.
            std::lock_guard lock(driver_mutex);
            if (driver == d)
                driver.reset();
        }
        if (is_opening_chrome) {
            log(QStringLiteral("Ya se está abriendo Chrome. Por favor espera..."), kWarning);
            return;
        }
        is_opening_chrome = true;
        // A fresh flag per opening: the worker of an abandoned one keeps seeing its own.
        auto cancel = std::make_shared<core::Event>();
        cancel_open_chrome_event = cancel;
        btn_abrir_chrome->setEnabled(false);
        btn_detener->setEnabled(true);
        _pintar_boton(btn_detener, COLOR_DETENER_ACTIVO);
        log(QStringLiteral("Abriendo Chrome con perfil temporal..."));
        set_status(QStringLiteral("Estado: Abriendo Chrome..."));

        std::thread worker([this, cancel] {
            try {
                Apertura(this, cancel).abrir();
            } catch (...) {
                // Nothing may escape a background thread; the opening has reported what it could.
            }
        });
        open_chrome_thread = worker.get_id();
        worker.detach();
    } catch (const std::exception& e) {
        log(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), QStringLiteral("error"));
        _finalizar_abrir_chrome(false, true);
    }
}

void VelarixGUI::_finalizar_abrir_chrome(bool cancelado, bool error)
{
    is_opening_chrome = false;
    open_chrome_thread.reset();
    if (cancelado) {
        log(kCancelado, kWarning);
        set_status(QStringLiteral("Estado: Cancelado"));
        limpiar_procesos_chrome_temporal();
    } else if (!error) {
        btn_detener->setEnabled(false);
        _pintar_boton(btn_detener, COLOR_NORMAL);
    }
    btn_abrir_chrome->setEnabled(true);
}

void VelarixGUI::cancelar_apertura_chrome()
{
    log(QStringLiteral("Cancelando proceso de abrir Chrome..."), kWarning);
    cancel_open_chrome_event->set();
    if (auto d = get_driver()) {
        try {
            d->quit();
            std::lock_guard lock(driver_mutex);
            if (driver == d)
                driver.reset();
        } catch (...) {
        }
    }
    limpiar_procesos_chrome_temporal();
    is_opening_chrome = false;
    open_chrome_thread.reset();
    btn_detener->setEnabled(false);
    _pintar_boton(btn_detener, COLOR_NORMAL);
    btn_abrir_chrome->setEnabled(true);
    set_status(QStringLiteral("Estado: Cancelado"));
    log(kCancelado, kWarning);
}

bool VelarixGUI::verificar_chrome_abierto()
{
    return browser::is_any_running(browser::ProcessKind::Chrome, core::Pacing::limit(3.0));
}

bool VelarixGUI::limpiar_procesos_chrome_temporal()
{
    try {
        // Only what runs on our own profile: the user's Chrome, and ChromeDriver processes of
        // other programs or of another user's Velarix, are never touched.
        const QString perfil = browser::temp_profile_path();
        browser::terminate_own_processes(browser::ProcessKind::Chrome, perfil);
        browser::terminate_own_processes(browser::ProcessKind::ChromeDriver, perfil);
        core::Pacing::sleep(1.0);
        log(QStringLiteral("Procesos de Chrome del perfil temporal limpiados"));
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error al limpiar procesos: ") + QString::fromUtf8(e.what()), kWarning);
        return false;
    }
}

} // namespace velarix::app

#pragma once

#include "app/BrowserHandle.h"
#include "app/ControlPanel.h"
#include "app/PartContext.h"
#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;

namespace velarix::app {

class ArchiveWindow;
class BrowserOpening;
class DownloadSession;
class RunDesktop;
class RunLog;
class TableWatch;

// The controller of the main window: builds the window, pumps the log queue and wires the
// parts that own the work — the browser opening, the table watch, the download session and the
// run log. The status line and the buttons belong to the panel, which the parts ask for a
// state; workers report through log_queue, log() and queued calls. Main thread.
class VelarixGUI {
public:
    explicit VelarixGUI(QMainWindow* root);
    // Stops what runs, closes the browser connection under a worker that does not end at once,
    // and waits a few seconds at most for the workers: one still running then is main's to
    // join, or to leave behind. Queued calls still on their way are dropped with the window.
    ~VelarixGUI();
    VelarixGUI(const VelarixGUI&) = delete;
    VelarixGUI& operator=(const VelarixGUI&) = delete;

    // --- window, log and pump ---
    void setup_ui();
    // Any thread.
    void log(const QString& message, core::Level level = core::Level::Info);
    void check_log_queue();
    void iniciar_descarga();
    void detener_descarga();
    // The close request of the main window; true when the window may close.
    bool on_closing();

    // --- presentation (with src/ui) ---
    void mostrar_logs();
    // "Archivo" > "Estado del archivo…": the archive's months, read on a worker.
    void mostrar_estado_del_archivo();
    // "Estado del archivo.xlsx" written again after a run, on a worker.
    void escribir_estado_del_archivo();
    // The support logs' folder in the file manager (made when missing).
    void abrir_carpeta_registros();
    void load_resources();
    void setup_window_icon();
    void mostrar_acerca_de();
    void abrir_web();
    // The end-of-run summary.
    void mostrar_dialogo_finalizacion(const core::StatsRecord& estadisticas);

    // The browser handle, shared so that it outlives a thread still using it. Any thread.
    std::shared_ptr<webdriver::Session> get_driver() const { return m_browser.get(); }
    void set_driver(std::shared_ptr<webdriver::Session> d) { m_browser.set(std::move(d)); }

    // A run or an opening is in progress: the only times "Detener" is red.
    bool algo_que_detener() const;

    QMainWindow* root() const { return m_root; }
    // The receiver of every timer, queued call and widget connection of the controller: gone
    // with the controller, so nothing reaches a controller that no longer exists.
    QObject* contexto() const { return m_context.get(); }
    core::LogQueue& log_queue() { return m_log_queue; }
    RunLog& run_log() { return *m_run_log; }
    // The status line, the buttons and the progress block.
    ControlPanel& panel() { return m_panel; }
    BrowserOpening& opening() { return *m_opening; }
    TableWatch& table_watch() { return *m_table_watch; }
    DownloadSession& session() { return *m_session; }
    // The run as the desktop sees it: kept awake, the task-bar button, the flash at its end.
    RunDesktop& escritorio() { return *m_escritorio; }

    // What load_resources found: the decoded PNG, or else the ICO's absolute path.
    const std::optional<QImage>& icon_image() const { return m_icon_image; }
    const std::optional<QString>& icon_path_str() const { return m_icon_path_str; }

private:
    void resumen_de_descarga(const core::StatsRecord& estadisticas); // the run's record
    void mostrar_resumen(const core::StatsRecord& s);
    static core::StatsRecord con_navegador_perdido(core::StatsRecord s);
    void fin_de_descarga(); // the "done" event
    // How long the summary waits for the end-of-run look at the browser.
    static constexpr std::chrono::milliseconds RESUMEN_SIN_ESPERA{500};

    QMainWindow* m_root = nullptr;
    BrowserHandle m_browser;
    core::LogQueue m_log_queue;
    ControlPanel m_panel;
    std::unique_ptr<RunLog> m_run_log;
    std::unique_ptr<PartContext> m_parts;
    std::unique_ptr<BrowserOpening> m_opening;
    std::unique_ptr<TableWatch> m_table_watch;
    std::unique_ptr<DownloadSession> m_session;
    QPointer<ArchiveWindow> m_archivo;
    std::unique_ptr<RunDesktop> m_escritorio;

    // The browser of the run that just ended, when the run or the end-of-run check found it gone.
    std::shared_ptr<webdriver::Session> m_navegador_perdido;
    std::optional<core::StatsRecord> m_final; // the last run's record, until its "done"
    bool m_resumen_pendiente = false; // the summary waits for the look at the browser
    bool m_fin_pendiente = false;     // and the run's "done" for the summary


    std::optional<QImage> m_icon_image;
    std::optional<QString> m_icon_path_str;
    // Last, so that it is destroyed first.
    std::unique_ptr<QObject> m_context;
};

} // namespace velarix::app

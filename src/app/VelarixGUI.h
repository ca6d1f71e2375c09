#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;

namespace velarix::app {

class BrowserOpening;
class DownloadSession;
class RunLog;
class TableWatch;

// The controller of the main window: builds the widgets, pumps the log queue and wires the
// parts that own the work — the browser opening, the table watch, the download session and the
// run log. Widgets are touched on the main thread only; workers report through log_queue, log()
// and queued calls on the window. Destroying it ends every worker (see the destructor).
class VelarixGUI {
public:
    explicit VelarixGUI(QMainWindow* root);
    // Stops what runs, closes the browser connection of a worker that does not end by itself,
    // and joins every worker; queued calls still on their way are dropped with the window.
    ~VelarixGUI();
    VelarixGUI(const VelarixGUI&) = delete;
    VelarixGUI& operator=(const VelarixGUI&) = delete;

    // --- window, log and pump ---
    void setup_ui();
    void _setup_button_hover_effects();
    // Any thread.
    void log(const QString& message, core::Level level = core::Level::Info);
    void check_log_queue();
    void detener_descarga();
    // The close request of the main window; true when the window may close.
    bool on_closing();

    // --- presentation (with src/ui) ---
    void mostrar_logs();
    void load_resources();
    void setup_window_icon();
    void mostrar_acerca_de();
    void abrir_web();
    // The end-of-run summary.
    void mostrar_dialogo_finalizacion(const core::StatsRecord& estadisticas);

    // The browser handle, shared so that it outlives a thread still using it. Any thread.
    std::shared_ptr<webdriver::Session> get_driver() const;
    void set_driver(std::shared_ptr<webdriver::Session> d);
    // Stores d unless `cancel` is set, in one step against the cancellation; true when stored.
    bool set_driver_unless(std::shared_ptr<webdriver::Session> d, const core::Event& cancel);
    // Drops the handle when it is still d (a dead or quit browser is dropped, not quit).
    void clear_driver_if(const std::shared_ptr<webdriver::Session>& d);
    // Held by a worker while it reads the browser for the table watch or a start, so the two
    // never move the browser between frames under each other. Never taken on the main thread.
    std::unique_lock<std::mutex> reservar_navegador();

    // Small helpers shared by the parts (main thread): a button's resting colour, the status
    // line, and handing a call from a worker to the main thread (run in the order handed over).
    void pintar_boton(QPushButton* boton, const QString& color);
    // A run or an opening is in progress: the only times "Detener" is red.
    bool algo_que_detener() const;
    void set_status(const QString& text);
    void en_hilo_principal(std::function<void()> fn);

    QMainWindow* root() const { return m_root; }
    // The receiver of every timer, queued call and widget connection of the controller: gone
    // with the controller, so nothing reaches a controller that no longer exists.
    QObject* contexto() const { return m_context.get(); }
    core::LogQueue& log_queue() { return m_log_queue; }
    RunLog& run_log() { return *m_run_log; }
    BrowserOpening& opening() { return *m_opening; }
    TableWatch& table_watch() { return *m_table_watch; }
    DownloadSession& session() { return *m_session; }

    // What load_resources found: the decoded PNG, or else the ICO's absolute path.
    const std::optional<QImage>& icon_image() const { return m_icon_image; }
    const std::optional<QString>& icon_path_str() const { return m_icon_path_str; }

    // The widgets, made by setup_ui and owned by the window.
    QLabel* estado_label = nullptr;
    QLabel* status_label() const { return estado_label; }
    QPushButton* btn_abrir_chrome = nullptr;
    QPushButton* btn_iniciar = nullptr;
    QPushButton* btn_detener = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;

    const QString COLOR_NORMAL = QStringLiteral("#0d6efd");
    const QString COLOR_HOVER = QStringLiteral("#1C0F82");
    const QString COLOR_DETENER_ACTIVO = QStringLiteral("#dc3545");

private:
    void resumen_de_descarga(const core::StatsRecord& estadisticas); // the run's record
    void fin_de_descarga(); // the "done" event

    QMainWindow* m_root = nullptr;
    mutable std::mutex m_driver_mutex;
    std::shared_ptr<webdriver::Session> m_driver;
    std::mutex m_browser_reads;
    core::LogQueue m_log_queue;
    std::unique_ptr<RunLog> m_run_log;
    std::unique_ptr<BrowserOpening> m_opening;
    std::unique_ptr<TableWatch> m_table_watch;
    std::unique_ptr<DownloadSession> m_session;

    // The browser of the run that just ended, when the run or the end-of-run check found it gone.
    std::shared_ptr<webdriver::Session> m_navegador_perdido;

    std::optional<QImage> m_icon_image;
    std::optional<QString> m_icon_path_str;
    // Last, so that it is destroyed first.
    std::unique_ptr<QObject> m_context;
};

} // namespace velarix::app

#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

namespace velarix::ui {
class LogWindow;
}

namespace velarix::app {

inline constexpr int VALIDATION_INTERVAL = 2; // seconds between two checks of the table watch

// One line of the running log: time stamp "HH:mm:ss", message, level.
struct LogEntry {
    QString timestamp;
    QString message;
    QString level;
    std::uint64_t seq = 0; // order of logging, so the window gets each line once and in order
};

// The one controller of the main window. It lives until the process ends: workers hold `this`.
// Widgets are touched on the main thread only; workers report through log_queue, log() and
// queued calls on `root`.
class VelarixGUI {
public:
    explicit VelarixGUI(QMainWindow* root);
    VelarixGUI(const VelarixGUI&) = delete;
    VelarixGUI& operator=(const VelarixGUI&) = delete;

    // --- window, log and pump (VelarixGUI.cpp) ---
    void setup_ui();
    void _setup_button_hover_effects();
    // Any thread. Appends to log_buffer and forwards to the log window on the main thread, in order.
    void log(const QString& message, const QString& level = QStringLiteral("info"));
    void check_log_queue();
    void detener_descarga();
    // The close request of the main window; true when the window may close.
    bool on_closing();

    // --- table watch (TableWatch.cpp) ---
    void iniciar_validacion_tabla();
    void validar_tabla();

    // --- browser opening (BrowserOpening.cpp) ---
    void abrir_chrome();
    void _finalizar_abrir_chrome(bool cancelado = false, bool error = false);
    void cancelar_apertura_chrome(); // the opening cancellation, from detener_descarga
    bool verificar_chrome_abierto();
    bool limpiar_procesos_chrome_temporal();

    // --- download session control and its dialogs (SessionControl.cpp, RunDialogs.cpp) ---
    void iniciar_descarga();
    void confirmar_detencion(); // the stop confirmation, from detener_descarga
    void mostrar_dialogo_finalizacion(const core::StatsRecord& estadisticas);
    void refrescar_ruc_fin_descarga(); // end-of-run taxpayer refresh, from the "done" handling

    // --- presentation (VelarixGUI.cpp, with src/ui) ---
    void mostrar_logs();
    void load_resources();
    void setup_window_icon();
    void mostrar_acerca_de();
    void abrir_web();

    // The browser handle: read and written under driver_mutex, shared so that it outlives a
    // thread still using it.
    std::shared_ptr<webdriver::Session> get_driver() const;
    void set_driver(std::shared_ptr<webdriver::Session> d);

    // Small helpers shared by the handlers (main thread): a button's resting colour, the status
    // line, and handing a call from a worker to the main thread (run in the order handed over).
    void _pintar_boton(QPushButton* boton, const QString& color);
    void set_status(const QString& text);
    void en_hilo_principal(std::function<void()> fn);
    // Main thread: hands the lines logged since the last call to the open log window, in order.
    void _forward_logs();

    // Fields (names as the design gives them).
    QMainWindow* root = nullptr;
    mutable std::mutex driver_mutex;
    std::shared_ptr<webdriver::Session> driver;
    std::optional<std::thread::id> download_thread; // workers are detached background threads
    core::LogQueue log_queue;
    bool is_downloading = false;
    // "Iniciar descarga" is reading the page before the run starts (main thread; the reads run on a
    // worker while the window keeps answering, and nothing else may drive the browser meanwhile).
    bool is_starting_download = false;
    std::shared_ptr<core::Event> stop_download_event = std::make_shared<core::Event>();
    std::shared_ptr<core::Event> pause_download_event = std::make_shared<core::Event>();
    bool validation_running = false;
    QPointer<ui::LogWindow> log_window;
    std::mutex log_mutex;
    std::deque<LogEntry> log_buffer; // at most the newest 1000
    std::uint64_t log_seq = 0;           // under log_mutex: the seq of the newest entry
    std::deque<LogEntry> log_pending;    // under log_mutex: logged, not yet handed to the window
    bool log_drain_scheduled = false;    // under log_mutex
    std::uint64_t log_forwarded_seq = 0; // main thread: the newest seq the log window has seen
    bool is_opening_chrome = false;
    std::optional<std::thread::id> open_chrome_thread;
    // Replaced by every opening, so a worker of an abandoned opening only ever sees its own flag.
    std::shared_ptr<core::Event> cancel_open_chrome_event = std::make_shared<core::Event>();
    std::optional<QString> ruc_anterior;
    bool _tabla_detectada_anunciada = false;

    QLabel* estado_label = nullptr;
    QLabel* status_label = nullptr; // the same label as estado_label
    QPushButton* btn_abrir_chrome = nullptr;
    QPushButton* btn_iniciar = nullptr;
    QPushButton* btn_detener = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;

    QString COLOR_NORMAL = QStringLiteral("#0d6efd");
    QString COLOR_HOVER = QStringLiteral("#1C0F82");
    QString COLOR_DETENER_ACTIVO = QStringLiteral("#dc3545");

    std::optional<QImage> icon_image;
    std::optional<QString> icon_path_str;

    static constexpr std::size_t LOG_BUFFER_MAX = 1000;
};

} // namespace velarix::app

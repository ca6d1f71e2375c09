#pragma once

#include "app/WindowState.h"
#include "core/LogQueue.h"
#include "core/TimeLeft.h"

#include <QString>

#include <functional>

class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace velarix::app {

// The status line, the three buttons and the progress block of the main window. It alone
// enables, disables and paints the buttons and writes the status line, from the state the
// parts ask for; they never touch a widget. Main thread only.
class ControlPanel {
public:
    static inline const QString COLOR_NORMAL = QStringLiteral("#0d6efd");
    static inline const QString COLOR_HOVER = QStringLiteral("#1C0F82");
    static inline const QString COLOR_DETENER_ACTIVO = QStringLiteral("#dc3545");

    // What the buttons run, and whether "Detener" has something to stop (its colour when the
    // pointer leaves it).
    struct Acciones {
        std::function<void()> abrir_chrome;
        std::function<void()> iniciar_descarga;
        std::function<void()> detener_descarga;
        std::function<bool()> algo_que_detener;
    };

    // Until construir has run, changes are only remembered.
    ControlPanel() = default;
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Builds the status line, the button row and the progress block into `outer` of `frame`;
    // `contexto` receives the buttons' clicks.
    void construir(QWidget* frame, QVBoxLayout* outer, QObject* contexto, Acciones acciones);

    // Applies what state s changes: its buttons and colours, then its status line.
    void cambiar(const WindowState& s);
    void cambiar(Estado e, const QString& detalle = {}) { cambiar(WindowState{e, detalle}); }
    // Only the status line of state e, the buttons left as they are: a worker's late report must
    // not bring back the buttons of a state the window has left.
    void anunciar(Estado e);
    const WindowState& estado() const { return m_estado; }

    // A progress record of the run, in the bar and the progress line.
    void mostrar_progreso(const core::ProgressRecord& p);
    // The bar, determinate, at `valor`; the progress line too unless `linea` is empty.
    void progreso_en_reposo(int valor, const QString& linea = {});

private:
    void _setup_button_hover_effects(QObject* contexto);

    WindowState m_estado{Estado::SinNavegador, {}};
    core::TiempoRestante m_restante; // of the run under way; a new one with every count
    std::function<bool()> m_algo_que_detener;
    QLabel* estado_label = nullptr;
    QPushButton* btn_abrir_chrome = nullptr;
    QPushButton* btn_iniciar = nullptr;
    QPushButton* btn_detener = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
};

} // namespace velarix::app

#include "app/DesktopCalls.h"

#include "win/WinDesktop.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace velarix::app {

namespace {

class WindowsCalls : public DesktopCalls {
public:
    explicit WindowsCalls(QWidget* ventana) : m_ventana(ventana) {}

    // The state belongs to the calling thread: the main thread, which lives as long as the run.
    void impedir_suspension() override { win::keep_system_awake(); }
    void permitir_suspension() override { win::allow_sleep(); }

    void barra_de_tareas(Barra estado, int hechos, int total) override
    {
        // Made at the first use: by then the window and its task-bar button exist.
        if (!m_barra)
            m_barra = std::make_unique<win::TaskbarProgress>(reinterpret_cast<void*>(m_ventana->winId()));
        const auto e = estado == Barra::Ninguna ? win::TaskbarProgress::State::None
                       : estado == Barra::Error ? win::TaskbarProgress::State::Error
                                                : win::TaskbarProgress::State::Normal;
        m_barra->set(e, static_cast<unsigned long long>(std::max(0, hechos)),
                     static_cast<unsigned long long>(std::max(0, total)));
    }

    void avisar() override { QApplication::alert(m_ventana); }

private:
    QWidget* m_ventana;
    std::unique_ptr<win::TaskbarProgress> m_barra;
};

} // namespace

std::unique_ptr<DesktopCalls> DesktopCalls::del_sistema(QWidget* ventana)
{
    return std::make_unique<WindowsCalls>(ventana);
}

} // namespace velarix::app

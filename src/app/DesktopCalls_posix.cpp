#include "app/DesktopCalls.h"

#include "app/LogindInhibitor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>

namespace velarix::app {

namespace {

// The desktops of Linux show no progress of ours on their task bars: the bar is left alone.
class LinuxCalls : public DesktopCalls {
public:
    explicit LinuxCalls(QWidget* ventana) : m_ventana(ventana) {}

    void impedir_suspension() override
    {
        // The system bus is looked for at the first run, not at every start of the program.
        if (!m_logind)
            m_logind = std::make_unique<LogindInhibitor>(QDBusConnection::systemBus());
        m_logind->pedir();
    }
    void permitir_suspension() override
    {
        if (m_logind)
            m_logind->soltar();
    }
    void barra_de_tareas(Barra, int, int) override {}
    void avisar() override { QApplication::alert(m_ventana); }

private:
    QWidget* m_ventana;
    std::unique_ptr<LogindInhibitor> m_logind;
};

} // namespace

std::unique_ptr<DesktopCalls> DesktopCalls::del_sistema(QWidget* ventana)
{
    return std::make_unique<LinuxCalls>(ventana);
}

} // namespace velarix::app

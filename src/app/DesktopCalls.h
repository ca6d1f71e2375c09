#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace velarix::app {

// The system calls a run makes outside its window: the computer kept from sleeping, the progress
// on the window's task-bar button, and the entry's flash. Each system has its own (Windows:
// SetThreadExecutionState and ITaskbarList3; Linux: a sleep inhibitor from logind, no task-bar
// progress); tests put one of theirs in its place. Main thread.
class DesktopCalls {
public:
    enum class Barra { Ninguna, Normal, Error };

    virtual ~DesktopCalls() = default;
    virtual void impedir_suspension() = 0;
    virtual void permitir_suspension() = 0;
    virtual void barra_de_tareas(Barra estado, int hechos, int total) = 0;
    virtual void avisar() = 0;

    // The calls for this window: the system's own, or the tests' when they set theirs.
    static std::unique_ptr<DesktopCalls> para(QWidget* ventana);
    using Fabrica = std::function<std::unique_ptr<DesktopCalls>(QWidget*)>;
    // Empty: the system's own again.
    static void usar(Fabrica fabrica);
    static std::unique_ptr<DesktopCalls> del_sistema(QWidget* ventana);
};

} // namespace velarix::app

#pragma once

#include "app/DesktopCalls.h"
#include "core/LogQueue.h"

#include <memory>

class QWidget;

namespace velarix::app {

// What the desktop is told of a run a person may leave: the computer is kept awake from its start
// to its end, whichever way it ends (the window's close included); the task-bar button shows its
// progress, red after a run that ended short and none after a whole one; and when the window is
// not in front at the end, its entry flashes. Main thread.
class RunDesktop {
public:
    explicit RunDesktop(QWidget* ventana);
    ~RunDesktop();
    RunDesktop(const RunDesktop&) = delete;
    RunDesktop& operator=(const RunDesktop&) = delete;

    void empieza();
    void progreso(const core::ProgressRecord& p);
    // Once per run: the first of its ends counts (the summary, else its "done").
    void termina(bool completa);
    // The window is closing: a run still held lets the computer sleep again.
    void cierra();

private:
    QWidget* m_ventana;
    std::unique_ptr<DesktopCalls> m_llamadas;
    bool m_en_curso = false;
    bool m_barra_puesta = false;
    int m_hechos = 0;
    int m_total = 0;
};

} // namespace velarix::app

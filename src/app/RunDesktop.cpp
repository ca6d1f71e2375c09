#include "app/RunDesktop.h"

#include <QWidget>

#include <utility>

namespace velarix::app {

RunDesktop::RunDesktop(QWidget* ventana) : m_ventana(ventana), m_llamadas(DesktopCalls::para(ventana)) {}

RunDesktop::~RunDesktop()
{
    cierra();
}

void RunDesktop::empieza()
{
    if (m_en_curso)
        return;
    m_en_curso = true;
    m_hechos = 0;
    m_total = 0;
    m_llamadas->impedir_suspension();
    m_llamadas->barra_de_tareas(DesktopCalls::Barra::Normal, 0, 1);
    m_barra_puesta = true;
}

void RunDesktop::progreso(const core::ProgressRecord& p)
{
    if (!m_en_curso || !p.total || *p.total <= 0)
        return;
    m_hechos = p.actual;
    m_total = *p.total;
    m_llamadas->barra_de_tareas(DesktopCalls::Barra::Normal, m_hechos, m_total);
}

void RunDesktop::termina(bool completa)
{
    if (!m_en_curso)
        return;
    m_en_curso = false;
    m_llamadas->permitir_suspension();
    if (completa) {
        m_llamadas->barra_de_tareas(DesktopCalls::Barra::Ninguna, 0, 0);
        m_barra_puesta = false;
    } else {
        // Red where the run stopped; the whole bar when it stopped before any file, so the end
        // is seen at all.
        const bool nada = m_total <= 0 || m_hechos <= 0;
        m_llamadas->barra_de_tareas(DesktopCalls::Barra::Error, nada ? 1 : m_hechos, nada ? 1 : m_total);
    }
    // Asked before the summary opens above it; the flash lasts until the window comes forward.
    if (m_ventana && (!m_ventana->isActiveWindow() || m_ventana->isMinimized()))
        m_llamadas->avisar();
}

void RunDesktop::cierra()
{
    if (std::exchange(m_en_curso, false))
        m_llamadas->permitir_suspension();
    if (std::exchange(m_barra_puesta, false))
        m_llamadas->barra_de_tareas(DesktopCalls::Barra::Ninguna, 0, 0);
}

} // namespace velarix::app

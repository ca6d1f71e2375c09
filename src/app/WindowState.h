#pragma once

#include <QString>

namespace velarix::app {

// Every state of the status line and the three buttons. Some states change only the status
// line and leave the buttons as the state before left them (the watch's "waiting", the count,
// the stop question...): what each one changes is listed in ControlPanel.cpp.
enum class Estado {
    SinNavegador,          // the window as it opens: only "Iniciar sesión"
    Abriendo,              // "Iniciar sesión" pressed: "Detener" red, "Iniciar sesión" off
    ErrorAlAbrir,          // the opening failed (its ending follows)
    EsperandoSesion,       // the portal is up: the user logs in
    PortalNoCargado,       // Chrome is open but the start page did not load (its ending follows)
    AperturaTerminada,     // the opening ended, well or not: "Iniciar sesión" again, "Detener" off
    Cancelado,             // the opening was cancelled by "Detener"
    ChromeYaAbierto,       // "Iniciar sesión" found the browser answering
    NavegadorCerrado,      // the browser was found gone: only "Iniciar sesión" (detalle: the status line a run left)
    EsperandoTabla,        // the watch polls for the result table
    ErrorAlValidar,        // a check of the watch failed; it tries again
    Listo,                 // the table is there: "Iniciar descarga" (detalle: the table's label)
    TablaNoEncontrada,     // the taxpayer changed and the table is gone: no run
    ErrorAlRefrescarTabla, // the taxpayer changed and the table could not be read: no run
    Contando,              // "Iniciar descarga" counts the documents
    Descargando,           // a run: "Detener" red, "Iniciar descarga" off
    PreguntandoDetener,    // the run is paused behind the stop question
    Deteniendo,            // the stop was confirmed; the run ends its current file
    Terminada,             // the run's end: "Iniciar descarga" again (detalle: its status line)
    TerminadaIncompleta,   // a run that did not reach its end: "Iniciar descarga" waits for the table (detalle: its status line)
    NadaQueDetener,        // "Detener" pressed with nothing behind it: only "Detener" goes off
};

// What the window shows: a state, with the text its status line carries where it has one.
struct WindowState {
    Estado estado = Estado::SinNavegador;
    QString detalle;

    // The status line of this state; empty when the state leaves the line as it is.
    QString texto() const;
};

} // namespace velarix::app

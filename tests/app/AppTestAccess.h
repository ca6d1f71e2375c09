#pragma once

// What the window tests reach beyond the buttons: a run's state without a real run, and a
// stored time stamp (the controller's parts name these as friends); and the window's controls,
// found by the names the panel gives them.

#include "app/DownloadSession.h"
#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/VelarixGUI.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

namespace velarix::app {

struct Controls {
    QLabel* estado_label = nullptr;
    QPushButton* btn_abrir_chrome = nullptr;
    QPushButton* btn_iniciar = nullptr;
    QPushButton* btn_detener = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
};

inline Controls controls(const VelarixGUI& g)
{
    QMainWindow* r = g.root();
    return {r->findChild<QLabel*>(QStringLiteral("estado_label")),
            r->findChild<QPushButton*>(QStringLiteral("btn_abrir_chrome")),
            r->findChild<QPushButton*>(QStringLiteral("btn_iniciar")),
            r->findChild<QPushButton*>(QStringLiteral("btn_detener")),
            r->findChild<QProgressBar*>(QStringLiteral("progress")),
            r->findChild<QLabel*>(QStringLiteral("progress_label"))};
}

// The main window as main() builds it, shown, with its controls found.
struct TestWindow {
    MainWindow root;
    VelarixGUI gui{&root};
    Controls ctl = controls(gui);
    TestWindow()
    {
        root.controller = &gui;
        root.show();
    }
};

class DownloadSessionTestAccess {
public:
    static void set_downloading(DownloadSession& s, bool downloading) { s.m_is_downloading = downloading; }
};

class RunLogTestAccess {
public:
    static void set_oldest_timestamp(RunLog& log, const QString& stamp)
    {
        std::lock_guard lock(log.m_log_mutex);
        log.m_log_buffer.front().timestamp = stamp;
    }
};

} // namespace velarix::app

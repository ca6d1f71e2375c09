#pragma once

#include <QMainWindow>

namespace velarix::app {

class VelarixGUI;

// The main window: its close request goes to the controller's on_closing.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    VelarixGUI* controller = nullptr;

signals:
    // The close was allowed; main ends the event loop on it.
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;
};

} // namespace velarix::app

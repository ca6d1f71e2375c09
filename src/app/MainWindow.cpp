/*
 * Gives the controller a veto over closing; without a controller, the close is accepted.
 */
#include "app/MainWindow.h"

#include "app/VelarixGUI.h"

#include <QCloseEvent>

namespace velarix::app {

void MainWindow::closeEvent(QCloseEvent* e)
{
    if (controller && !controller->on_closing()) {
        e->ignore();
        return;
    }
    e->accept();
    emit closed();
}

} // namespace velarix::app

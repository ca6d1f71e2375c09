#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "app/VelarixGUI.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

namespace {

std::atomic<bool> g_interrupted{false};

void on_interrupt(int)
{
    g_interrupted.store(true);
}

void report_fatal(const char* what, const char* type)
{
    std::cout << "Error fatal: " << what << std::endl;
    std::cerr << "Traceback (excepción " << type << "): " << what << std::endl;
}

// A failure thrown out of a handler ends the loop with the fatal line instead of aborting.
class VelarixApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report_fatal(e.what(), typeid(e).name());
        } catch (...) {
            report_fatal("excepción desconocida", "desconocida");
        }
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    {
        VelarixApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Velarix"));
        velarix::ui::apply_darkly(app);
        // A second start leaves the first one's browser alone: it asks the first to come forward.
        velarix::app::SingleInstance instance;
        if (!instance.acquire()) {
            velarix::ui::show_info(nullptr, QStringLiteral("Velarix"), velarix::app::SingleInstance::ALREADY_OPEN);
            return 0;
        }
        if (!instance.problem().isEmpty())
            std::cout << instance.problem().toStdString() << std::endl;

        std::signal(SIGINT, on_interrupt);
        QTimer interrupt_watch;
        QObject::connect(&interrupt_watch, &QTimer::timeout, &app, [] {
            if (g_interrupted.load()) {
                std::cout << "Aplicación interrumpida por el usuario" << std::endl;
                QCoreApplication::quit();
            }
        });
        interrupt_watch.start(100);

        try {
            auto* root = new velarix::app::MainWindow;
            // Lives until the process ends: detached workers hold it.
            auto* gui = new velarix::app::VelarixGUI(root);
            root->controller = gui;
            QObject::connect(&instance, &velarix::app::SingleInstance::activation_requested, root, [root] {
                root->showNormal();
                root->raise();
                root->activateWindow();
            });
            QObject::connect(root, &velarix::app::MainWindow::closed, &app, &QCoreApplication::quit);
            root->show();
            app.exec();
        } catch (const std::exception& e) {
            report_fatal(e.what(), typeid(e).name());
        } catch (...) {
            report_fatal("excepción desconocida", "desconocida");
        }
    }
    // Workers are background threads: end now, without waiting for them or running the static
    // destructors they may still be using.
    std::fflush(nullptr);
    std::_Exit(0);
}

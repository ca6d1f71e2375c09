#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "app/VelarixGUI.h"
#include "core/SupportLog.h"
#include "core/Worker.h"
#include "ui/Resources.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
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
    qCritical("Excepción no atendida de tipo %s: %s", type, what);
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

// After the controller has ended its workers: any worker still running now is stuck for good.
constexpr std::chrono::milliseconds LAST_JOIN_LIMIT{2000};

int main(int argc, char** argv)
{
    bool all_joined = true;
    {
        VelarixApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Velarix"));
        // Before anything is logged: the support log has every line from the start.
        auto& support_log = velarix::core::SupportLog::instance();
        support_log.open(velarix::core::SupportLog::default_folder());
        velarix::core::SupportLog::take_qt_messages();
        velarix::ui::install_qt_translation();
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
            velarix::app::MainWindow root;
            QObject::connect(&instance, &velarix::app::SingleInstance::activation_requested, &root, [&root] {
                root.showNormal();
                root.raise();
                root.activateWindow();
            });
            {
                // Destroyed before the window: it ends and joins its workers.
                velarix::app::VelarixGUI gui(&root);
                support_log.set_warn([&gui](const QString& w) { gui.log(w, velarix::core::Level::Warning); });
                // Gone before the controller, however this block ends.
                const std::shared_ptr<void> unset_warn(nullptr, [&support_log](void*) { support_log.set_warn(nullptr); });
                root.controller = &gui;
                QObject::connect(&root, &velarix::app::MainWindow::closed, &app, &QCoreApplication::quit);
                root.show();
                app.exec();
                root.controller = nullptr;
            }
        } catch (const std::exception& e) {
            report_fatal(e.what(), typeid(e).name());
        } catch (...) {
            report_fatal("excepción desconocida", "desconocida");
        }
        all_joined = velarix::core::join_abandoned_workers(LAST_JOIN_LIMIT);
    }
    if (!all_joined) {
        // A worker is stuck in a call nothing can interrupt (a process table read): static
        // destructors must not run under it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

#pragma once

#include "app/RunLog.h"
#include "core/LogQueue.h"

#include <QObject>

#include <functional>

namespace velarix::app {

class BrowserHandle;
class ControlPanel;

// What the window's parts (the opening, the table watch, the download session) share. None of
// it is a widget: a part asks the panel for a state. The download session alone is also handed
// the main window, as the parent of its stop question.
struct PartContext {
    // The receiver of the parts' timers and queued calls: gone with the window, so nothing
    // reaches a part that no longer exists.
    QObject* contexto = nullptr;
    RunLog& run_log;
    BrowserHandle& navegador;
    ControlPanel& panel;
    core::LogQueue& log_queue;

    // Any thread.
    void log(const QString& message, core::Level level = core::Level::Info) const { run_log.log(message, level); }
    // Hands a call from a worker to the main thread; calls run in the order handed over.
    void en_hilo_principal(std::function<void()> fn) const
    {
        QMetaObject::invokeMethod(contexto, std::move(fn), Qt::QueuedConnection);
    }
};

} // namespace velarix::app

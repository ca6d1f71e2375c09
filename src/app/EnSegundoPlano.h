#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace velarix::app {

// Runs `fn` on a worker while the calling (main) thread keeps serving its event loop, so the
// window paints and answers during a long browser read; then answers fn's result, or rethrows
// its failure. Empty when the event loop was told to end (the program is quitting) first; the
// worker then finishes on its own.
template <class F>
auto esperar_en_segundo_plano(F fn) -> std::optional<decltype(fn())>
{
    using R = decltype(fn());
    struct Estado {
        std::optional<R> valor;
        std::exception_ptr error;
        bool terminado = false;
        QEventLoop* loop = nullptr;
    };
    auto estado = std::make_shared<Estado>();
    QEventLoop loop;
    estado->loop = &loop;
    std::thread([estado, fn = std::move(fn)]() mutable {
        std::optional<R> valor;
        std::exception_ptr error;
        try {
            valor.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
        // The application object, not a window: a window may be gone by then.
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [estado, valor = std::move(valor), error]() mutable {
                    estado->valor = std::move(valor);
                    estado->error = error;
                    estado->terminado = true;
                    if (estado->loop)
                        estado->loop->quit();
                },
                Qt::QueuedConnection);
        }
    }).detach();
    loop.exec();
    estado->loop = nullptr;
    if (!estado->terminado)
        return std::nullopt;
    if (estado->error)
        std::rethrow_exception(estado->error);
    return std::move(estado->valor);
}

} // namespace velarix::app

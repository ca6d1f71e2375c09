#pragma once

// The one way the program runs work off the calling thread. A Worker is a thread that is always
// joined: by its owner (join), or, once abandoned, by join_abandoned_workers at the end of main,
// after whoever the work may be blocked on was closed. Results reach the main thread through
// queued calls on a context object, so a window that is gone is never touched.

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace velarix::core {

class Worker {
public:
    Worker() = default;
    // Starts fn on a new thread; throws std::system_error when no thread can be started.
    explicit Worker(std::function<void()> fn);
    Worker(Worker&& other) noexcept;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // A worker still running is abandoned, never waited for here.
    ~Worker();

    bool started() const { return m_thread.joinable(); }
    bool finished() const;
    // True once the work has finished (at once for a worker never started).
    bool wait_for(std::chrono::milliseconds limit) const;
    void join();
    // The work goes on without an owner; its thread is joined at the end of the program.
    void abandon();
    std::thread::id id() const { return m_id; }

private:
    struct Done {
        mutable std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    std::shared_ptr<Done> m_done;
    std::thread m_thread;
    std::thread::id m_id;
};

// Joins every abandoned worker that ends within `limit` (together); false when one still runs.
bool join_abandoned_workers(std::chrono::milliseconds limit);
// Abandoned workers not yet joined (finished or not).
std::size_t abandoned_workers();

// Runs `work` on an abandoned worker and hands its result to `then` on the main thread, in the
// order the results arrive; dropped when `context` is gone by then. A failure of
// `work` reaches `then` as an empty result.
template <class W, class T>
void run_then(QObject* context, W work, T then)
{
    using R = decltype(work());
    QPointer<QObject> ctx(context);
    // Posted to the application object, which outlives every window; whether the context still
    // exists is asked there, on its own thread, where it can be destroyed.
    QObject* app = QCoreApplication::instance();
    Worker w([app, ctx, work = std::move(work), then = std::move(then)]() mutable {
        std::optional<R> result;
        try {
            result.emplace(work());
        } catch (...) {
            // `then` hears a failed read as no result and says itself what that means.
        }
        if (app)
            QMetaObject::invokeMethod(
                app,
                [ctx, then = std::move(then), result = std::move(result)]() mutable {
                    if (ctx)
                        then(std::move(result));
                },
                Qt::QueuedConnection);
    });
    w.abandon();
}

// Runs `fn` on a worker while the calling (main) thread keeps serving its event loop, so the
// window paints and answers during a long browser read; then answers fn's result, or rethrows
// its failure. Empty when the event loop was told to end (the program is quitting) first; the
// worker then finishes on its own and is joined at the end of the program.
template <class F>
auto wait_serving_events(F fn) -> std::optional<decltype(fn())>
{
    using R = decltype(fn());
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
        bool finished = false;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    // The application object, not a window: a window may be gone by then.
    QObject* app = QCoreApplication::instance();
    Worker w([outcome, guard, app, fn = std::move(fn)]() mutable {
        std::optional<R> value;
        std::exception_ptr error;
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
        if (app)
            QMetaObject::invokeMethod(
                app,
                [outcome, guard, value = std::move(value), error]() mutable {
                    outcome->value = std::move(value);
                    outcome->error = error;
                    outcome->finished = true;
                    if (guard)
                        guard->quit();
                },
                Qt::QueuedConnection);
    });
    w.abandon();
    loop.exec();
    if (!outcome->finished)
        return std::nullopt;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

// Runs fn on a worker and waits at most `limit` for it. A call that is stuck (a process table
// read that never returns) is abandoned and what it produces later is dropped. A call that
// throws, or a thread that cannot be started, gives no value either.
template <class T>
std::optional<T> run_with_limit(std::function<std::optional<T>()> fn, std::chrono::milliseconds limit)
{
    auto slot = std::make_shared<std::optional<T>>();
    try {
        Worker w([slot, fn = std::move(fn)] {
            try {
                *slot = fn();
            } catch (...) {
                // A failure answers no value, as one that ran out of time does.
            }
        });
        if (!w.wait_for(limit)) {
            w.abandon();
            return std::nullopt;
        }
        w.join();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return std::move(*slot);
}

} // namespace velarix::core

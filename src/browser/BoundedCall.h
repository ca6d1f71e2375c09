#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velarix::browser {

// Runs fn on a helper thread and waits at most `limit` for it. A call that is stuck (a process
// table read that never returns) is abandoned: the helper keeps the shared state alive, and
// what it produces later is dropped. A call that throws, or a thread that cannot be started,
// gives no value either.
template <class T>
std::optional<T> run_with_limit(std::function<std::optional<T>()> fn, std::chrono::milliseconds limit)
{
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    try {
        std::thread([state, fn = std::move(fn)] {
            std::optional<T> value;
            try {
                value = fn();
            } catch (...) {
            }
            {
                std::lock_guard lock(state->mutex);
                state->value = std::move(value);
                state->done = true;
            }
            state->cond.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(state->mutex);
    if (!state->cond.wait_for(lock, limit, [&] { return state->done; }))
        return std::nullopt;
    return std::move(state->value);
}

} // namespace velarix::browser

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace velarix::webdriver {

// Tells a browser that stopped answering from one that is only slow. ChromeDriver runs a session's
// commands one after another, so the check cannot go through it: while a command has waited
// PROBE_AFTER, `probe` (a trivial evaluation on the page, on the browser's own DevTools socket, with
// PROBE_LIMIT) is asked, and again after every PROBE_AFTER it passes. Two failures in a row mean
// frozen: `interrupt` fails the command in flight, whose caller sees frozen() on its Watching.
// A browser that passes keeps the command's whole limit.
class FreezeWatch {
public:
    static constexpr std::chrono::milliseconds PROBE_AFTER{5000};
    static constexpr std::chrono::milliseconds PROBE_LIMIT{3000};

    // `probe(limit)`: true when the page answered within `limit`. Called on the watch's own thread.
    using Probe = std::function<bool(std::chrono::milliseconds)>;
    using Interrupt = std::function<void()>;

    FreezeWatch(Probe probe, Interrupt interrupt, std::chrono::milliseconds after = PROBE_AFTER,
                std::chrono::milliseconds limit = PROBE_LIMIT);
    ~FreezeWatch();
    FreezeWatch(const FreezeWatch&) = delete;
    FreezeWatch& operator=(const FreezeWatch&) = delete;

    // Held while one command waits on the browser (one at a time: commands share one link).
    class Watching {
    public:
        Watching() = default;
        explicit Watching(FreezeWatch* w);
        Watching(Watching&& o) noexcept;
        Watching& operator=(Watching&&) = delete;
        ~Watching();
        // The watch gave up on the browser while this command waited.
        bool frozen() const;

    private:
        FreezeWatch* m_watch = nullptr;
        std::uint64_t m_serial = 0;
    };
    Watching watch();

    // Two probes at once, for a caller whose own short command ran out of time: true when both
    // failed. Blocking; on the caller's thread.
    bool frozen_now();

private:
    void run();
    bool probe_twice(std::unique_lock<std::mutex>& lock);

    const Probe m_probe;
    const Interrupt m_interrupt;
    const std::chrono::milliseconds m_after;
    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::uint64_t m_issued = 0;        // numbers given to commands so far
    std::uint64_t m_serial = 0;        // of the command in flight; 0 none
    std::uint64_t m_frozen_serial = 0; // the command the watch gave up on
    std::chrono::steady_clock::time_point m_since;
    std::thread m_thread;
};

} // namespace velarix::webdriver

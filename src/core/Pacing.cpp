#include "core/Pacing.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace velarix::core {

namespace {
using clock = std::chrono::steady_clock;
std::atomic<double> g_scale{1.0};
std::atomic<long long> g_slept_us{0};
std::atomic<long long> g_polled_us{0};

// The standard sleeps may return before their time (GCC sleeps once for a steady deadline, and
// mingw's sleep wakes up to a millisecond early), so a pause checks the clock and sleeps again.
void sleep_until_past(clock::time_point end)
{
    for (auto now = clock::now(); now < end; now = clock::now())
        std::this_thread::sleep_until(end);
}

void sleep_counted(double seconds, std::atomic<long long>& counter)
{
    const double s = Pacing::scaled(seconds);
    if (s <= 0)
        return;
    const auto length = std::chrono::microseconds(static_cast<long long>(s * 1e6));
    sleep_until_past(clock::now() + length);
    // Counts the length asked for, not the time measured: 2 s at scale 0.5 adds 1000000, however
    // late the thread wakes.
    counter.fetch_add(length.count(), std::memory_order_relaxed);
}
} // namespace

void Pacing::sleep(double seconds)
{
    sleep_counted(seconds, g_slept_us);
}

void Pacing::sleep_with(double seconds, const std::function<void()>& reads, std::chrono::microseconds lead,
                        std::optional<std::chrono::steady_clock::time_point> since)
{
    const double s = scaled(seconds);
    const auto length = std::chrono::microseconds(static_cast<long long>(std::max(0.0, s) * 1e6));
    const auto end = since.value_or(clock::now()) + length;
    // With a 2 s pause and a 300 ms lead, the reads start at 1.7 s. If the lead exceeds the pause,
    // or `since` is long past, this moment is already over and they start at once.
    sleep_until_past(end - lead);
    if (reads) {
        try {
            reads();
        } catch (...) {
            // `reads` must not throw; one that does still gets the whole pause.
        }
    }
    sleep_until_past(end);
    g_slept_us.fetch_add(length.count(), std::memory_order_relaxed);
}

void Pacing::poll(double seconds)
{
    sleep_counted(seconds, g_polled_us);
}

std::chrono::milliseconds Pacing::limit(double seconds)
{
    // The cast drops fractions of a millisecond, so 0.5 s at scale 0.001 gives a limit of zero.
    return std::chrono::milliseconds(static_cast<long long>(scaled(seconds) * 1000.0));
}

double Pacing::scaled(double seconds)
{
    return seconds * g_scale.load(std::memory_order_relaxed);
}

void Pacing::set_scale(double factor)
{
    g_scale.store(factor, std::memory_order_relaxed);
}

double Pacing::scale()
{
    return g_scale.load(std::memory_order_relaxed);
}

double Pacing::slept_seconds()
{
    return static_cast<double>(g_slept_us.load(std::memory_order_relaxed)) / 1e6;
}

double Pacing::polled_seconds()
{
    return static_cast<double>(g_polled_us.load(std::memory_order_relaxed)) / 1e6;
}

void Pacing::reset_slept()
{
    g_slept_us.store(0, std::memory_order_relaxed);
    g_polled_us.store(0, std::memory_order_relaxed);
}

} // namespace velarix::core

#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace velarix::core {

// Every fixed wait and time limit of the program goes through here, in the program's own
// seconds. Tests shrink them with set_scale(); the program never changes the scale.
class Pacing {
public:
    static void sleep(double seconds);
    // The pause of sleep(seconds), with `reads` made at its end: they start about `lead` before
    // the pause is over, so they see the page nearly as a read after the pause would. The pause
    // never ends sooner than sleep(seconds) would; reads that outlast the lead only lengthen it.
    // `reads` must not throw (what it fails at is for the caller to report later).
    // With `since`, the pause is measured from that moment instead of from the call: work done
    // between the two (a check of the page) then lies inside the pause, not before it.
    static void sleep_with(double seconds, const std::function<void()>& reads, std::chrono::microseconds lead,
                           std::optional<std::chrono::steady_clock::time_point> since = std::nullopt);
    // One interval of a polling loop (not a fixed pause of the design); counted apart.
    static void poll(double seconds);
    // A time limit in the program's seconds, scaled like the waits.
    static std::chrono::milliseconds limit(double seconds);
    // The scaled length of a wait, in seconds.
    static double scaled(double seconds);
    static void set_scale(double factor);
    static double scale();
    // Sum of the scaled seconds slept through sleep() since the last reset; benchmarks read it.
    static double slept_seconds();
    // The same for poll().
    static double polled_seconds();
    static void reset_slept();
};

} // namespace velarix::core

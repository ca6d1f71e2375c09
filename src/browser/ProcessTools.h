#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace velarix::browser {

// One running process as the system reports it.
struct ProcessInfo {
    qint64 pid = 0;
    // The image name: "chrome.exe" on Windows; elsewhere the kernel's short name (at most 15
    // characters, the script's own name for a script).
    QString name;
    // Base name of the executable file, when it can be read (empty otherwise).
    QString executable;
    // Every argument joined with spaces; empty when it cannot be read.
    QString command_line;
};

enum class ProcessKind { Chrome, ChromeDriver };

// Time limits of the process tools, in the program's seconds (scaled through Pacing).
inline constexpr double PROCESS_TOOL_LIMIT_S = 5.0;
inline constexpr double DRIVER_PRESENCE_LIMIT_S = 3.0;

// Every process we can see, or nothing when the listing failed or did not finish within the limit.
std::optional<std::vector<ProcessInfo>> list_processes(std::chrono::milliseconds limit);

// Forced termination of exactly these processes (not their children). True when the calls ran
// to their end within the limit, whatever each one's result (a process may be gone already).
bool terminate_processes(const std::vector<qint64>& pids, std::chrono::milliseconds limit);
bool terminate_process(qint64 pid, std::chrono::milliseconds limit);

// Whether the process is a Chrome (or ChromeDriver) process by its image name.
bool is_process_kind(const ProcessInfo& p, ProcessKind kind);

// The program's own processes carry the profile folder in their command line (Chrome through
// --user-data-dir, ChromeDriver through its log inside the profile). Compared lower-cased.
bool command_line_mentions(const QString& command_line, const QString& profile);

// Ids of the processes of that kind whose command line mentions the profile; nothing when the
// listing failed or exceeded the limit.
std::optional<std::vector<qint64>> find_own_processes(ProcessKind kind, const QString& profile,
                                                      std::chrono::milliseconds limit);

// Lists (5 s) and terminates (5 s) the program's own processes of that kind. Returns how many
// were selected for termination, or -1 when a step failed or timed out. Failures are never thrown.
int terminate_own_processes(ProcessKind kind, const QString& profile);

// Whether any process of that kind runs, the user's included (false when the listing fails).
bool is_any_running(ProcessKind kind, std::chrono::milliseconds limit);

} // namespace velarix::browser

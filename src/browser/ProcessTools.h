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
    // The arguments one by one where the system keeps them apart (empty on Windows, where the
    // command line is one text; see arguments_of).
    QStringList arguments;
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

// How paths compare on a file system: Windows takes '\\' as a separator and ignores case.
struct PathRules {
    bool backslash_separates = false;
    bool ignore_case = false;
    static PathRules native();
};

// The form in which two paths are compared: symbolic links resolved as far as the path exists,
// "." and ".." and repeated separators removed, '/' as separator, case folded where the system
// ignores it. Empty for a relative path (whose base is unknown).
QString path_key(const QString& path, const PathRules& rules = PathRules::native());
// Whether `path` lies inside `folder` (at any depth, not the folder itself), compared as paths.
bool path_inside(const QString& path, const QString& folder, const PathRules& rules = PathRules::native());

// Splits a Windows command line the way programs there read their arguments.
QStringList split_windows_command_line(const QString& command_line);
// The process's arguments: as listed, or split from its command line.
QStringList arguments_of(const ProcessInfo& p);

// A Chrome is ours when one of its arguments is --user-data-dir= followed by our profile; a
// ChromeDriver when one of its arguments is --log-path= followed by a file inside our profile.
// Chrome's helper processes rewrite their title into one text of space-joined switches; a
// switch is also found there. Paths compare as paths (path_key), never as text.
bool is_own_process(const QStringList& arguments, ProcessKind kind, const QString& profile,
                    const PathRules& rules = PathRules::native());

// Ids of our own processes of that kind (by name and by argument, as above); nothing when the
// listing failed or exceeded the limit.
std::optional<std::vector<qint64>> find_own_processes(ProcessKind kind, const QString& profile,
                                                      std::chrono::milliseconds limit);

// Lists (5 s) and terminates (5 s) the program's own processes of that kind. Returns how many
// were selected for termination, or -1 when a step failed or timed out. Failures are never thrown.
int terminate_own_processes(ProcessKind kind, const QString& profile);

// Whether any process of that kind runs, the user's included (false when the listing fails).
bool is_any_running(ProcessKind kind, std::chrono::milliseconds limit);

} // namespace velarix::browser

#pragma once

// What each platform file provides to ProcessTools.cpp. Calls here may block; the public
// functions run them under a time limit.

#include "browser/ProcessTools.h"

namespace velarix::browser::detail {

// Every visible process. Throws std::runtime_error when the system gives no list.
std::vector<ProcessInfo> list_processes_now();

// Forced termination of one process; failures (gone, access denied) are ignored.
void terminate_now(qint64 pid);

// Image names of each kind on this system; a trailing '*' matches any ending.
QStringList standard_names(ProcessKind kind);

// Length to which the system cuts a process's short name (0: not cut).
int short_name_length();

// Whether names compare without regard to case on this system.
bool names_ignore_case();

} // namespace velarix::browser::detail

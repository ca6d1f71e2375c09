/*
 * Answers the process listing, termination and naming calls on Windows by converting between the
 * Qt types used here and the wide strings and DWORD ids of the win layer.
 */
#include "browser/ProcessTools_p.h"

#include "win/WinFiles.h"
#include "win/WinProcess.h"

namespace velarix::browser::detail {

// The system calls live in win/WinProcess (Qt-free, tested under Wine).

std::vector<ProcessInfo> list_processes_now()
{
    std::vector<ProcessInfo> out;
    for (const win::ProcessEntry& e : win::list_processes()) {
        ProcessInfo p;
        p.pid = static_cast<qint64>(e.pid);
        p.name = QString::fromStdWString(e.image);
        p.executable = p.name;
        p.command_line = QString::fromStdWString(e.command_line);
        out.push_back(std::move(p));
    }
    return out;
}

void terminate_now(qint64 pid)
{
    // A DWORD holds 32 bits, so the cast would cut a larger id down to that of another process:
    // 0x100000004 would become 4.
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return;
    win::terminate_pid(static_cast<DWORD>(pid));
}

QStringList standard_names(ProcessKind kind)
{
    if (kind == ProcessKind::ChromeDriver)
        return {QStringLiteral("chromedriver.exe")};
    return {QStringLiteral("chrome.exe")};
}

int short_name_length()
{
    return 0;
}

bool names_ignore_case()
{
    return true;
}

} // namespace velarix::browser::detail

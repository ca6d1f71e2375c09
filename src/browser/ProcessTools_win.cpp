#include "browser/ProcessTools_p.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <vector>

namespace velarix::browser::detail {

namespace {

// The layout of the system's UNICODE_STRING; the command line query answers one of these
// followed by the characters it points at.
struct CountedWideString {
    USHORT Length; // bytes, without a terminator
    USHORT MaximumLength;
    PWSTR Buffer;
};

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr ULONG kProcessCommandLineInformation = 60;      // Windows 8.1 and later
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023L);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005L);

NtQueryInformationProcessFn query_function()
{
    // Looked up at run time: ntdll is always loaded, and no import library is needed for it.
    static const NtQueryInformationProcessFn fn = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(
                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
    }();
    return fn;
}

// The command line of another process, or empty when it cannot be read (access denied,
// a protected process, a process that has just ended).
QString command_line_of(DWORD pid)
{
    const NtQueryInformationProcessFn query = query_function();
    if (!query)
        return {};
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h)
        return {};
    QString result;
    std::vector<unsigned char> buf(4096);
    for (int tries = 0; tries < 4; ++tries) {
        ULONG needed = 0;
        const LONG status = query(h, kProcessCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (status == kStatusInfoLengthMismatch || status == kStatusBufferTooSmall || status == kStatusBufferOverflow) {
            if (needed <= buf.size() || needed > (1u << 20))
                break;
            buf.resize(needed);
            continue;
        }
        if (status >= 0) {
            const auto* us = reinterpret_cast<const CountedWideString*>(buf.data());
            const auto* begin = reinterpret_cast<const unsigned char*>(us->Buffer);
            // The characters must lie inside our buffer; anything else is not trusted.
            if (us->Buffer && us->Length > 0 && begin >= buf.data() && begin + us->Length <= buf.data() + buf.size())
                result = QString::fromWCharArray(us->Buffer, us->Length / sizeof(wchar_t));
        }
        break;
    }
    ::CloseHandle(h);
    return result;
}

} // namespace

std::vector<ProcessInfo> list_processes_now()
{
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        throw std::runtime_error("no process snapshot");
    const DWORD self = ::GetCurrentProcessId();
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    if (::Process32FirstW(snap, &entry)) {
        do {
            if (entry.th32ProcessID == 0 || entry.th32ProcessID == self)
                continue;
            ProcessInfo p;
            p.pid = static_cast<qint64>(entry.th32ProcessID);
            p.name = QString::fromWCharArray(entry.szExeFile);
            p.executable = p.name;
            p.command_line = command_line_of(entry.th32ProcessID);
            out.push_back(std::move(p));
        } while (::Process32NextW(snap, &entry));
    }
    ::CloseHandle(snap);
    return out;
}

void terminate_now(qint64 pid)
{
    // 0 is the idle process and 4 the kernel; neither is ever ours.
    if (pid <= 4 || pid > 0xFFFFFFFFLL || static_cast<DWORD>(pid) == ::GetCurrentProcessId())
        return;
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return;
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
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

QString comparable_path_text(const QString& text)
{
    // Qt hands out paths with '/', Chrome passes them on to its children with '\'.
    QString t = text;
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return t;
}

} // namespace velarix::browser::detail

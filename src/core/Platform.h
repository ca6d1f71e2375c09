#pragma once

// The one place in core that takes in <windows.h>.

// Process-creation flag that keeps a console program from opening a console window.
#ifdef _WIN32
// <windows.h> defines CREATE_NO_WINDOW as a macro, which would hide the constant below; take it
// in here first, so its later inclusions are no-ops, and drop the macro. Winsock 2 goes before
// it, or <windows.h> brings the old Winsock that clashes with it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#undef CREATE_NO_WINDOW
#endif

namespace velarix::core {

#ifdef _WIN32
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0;
#endif

// Lets the process `pid` bring its window to the foreground: Windows grants that only to the
// process the user just started, which hands it on to the Velarix already open. Elsewhere nothing.
inline void allow_foreground_window(long long pid)
{
#ifdef _WIN32
    ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
#else
    (void)pid;
#endif
}

#ifdef _WIN32
// The calling thread's last Win32 error code (GetLastError), for the Spanish causes of file errors.
inline unsigned long last_windows_error()
{
    return ::GetLastError();
}
#endif

} // namespace velarix::core

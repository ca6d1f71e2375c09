#pragma once

// The Windows process calls, free of Qt so that the cross-compiled tests under Wine run them as
// the program does. Only Windows builds include this.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace velarix::win {

// Quotes one argument so that CommandLineToArgvW (and the C runtime) read it back unchanged.
std::wstring quote_argument(const std::wstring& arg);
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments);

struct SpawnRequest {
    std::wstring program; // full path
    std::vector<std::wstring> arguments;
    // Console programs get CREATE_NO_WINDOW, so no console window flashes up.
    bool hide_console = false;
    // Variables set (or replaced, names compared without case) in the child's environment.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
};

// The creation flags spawn() passes for a request.
DWORD creation_flags(const SpawnRequest& request);

// A started process, suspended until it sat in its job, so that no child escapes the job.
// The job ends the whole tree (Chrome's renderers and GPU process too) once it is closed.
class Spawned {
public:
    Spawned() = default;
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    Spawned(Spawned&& other) noexcept;
    Spawned& operator=(Spawned&& other) noexcept;

    DWORD pid() const { return m_pid; }
    bool running();
    // Posts WM_CLOSE to its visible windows and waits up to `grace_ms`; a console program has no
    // window and is ended at once. Then the job goes, with whatever is left in it. Idempotent.
    void terminate_tree(DWORD grace_ms);

private:
    friend bool spawn(const SpawnRequest&, Spawned&, std::wstring*);
    void close_handles();
    HANDLE m_process = nullptr;
    HANDLE m_job = nullptr;
    DWORD m_pid = 0;
    bool m_done = false;
};

// Starts the program with its standard streams on the null device. False with the system's
// reason in `error` when it cannot be started.
bool spawn(const SpawnRequest& request, Spawned& out, std::wstring* error);

struct ProcessEntry {
    DWORD pid = 0;
    std::wstring image;        // "chrome.exe"
    std::wstring command_line; // empty when it cannot be read
};

// Every process but ourselves and the idle process. Throws std::runtime_error without a snapshot.
std::vector<ProcessEntry> list_processes();

// The command line of another process, or empty (access denied, protected, just ended).
std::wstring command_line_of(DWORD pid);

// Forced termination of that one process (not its children); failures are ignored.
void terminate_pid(DWORD pid);

} // namespace velarix::win

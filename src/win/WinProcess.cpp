/*
 * Starts child processes inside a job that can end them as a tree, and lists, inspects or ends
 * processes by id. spawn() turns a SpawnRequest into a command line, an environment block and a
 * suspended process, puts that in the job and only then lets it run. The resulting Spawned owns
 * the process and job handles, so destroying or overwriting it closes both. list_processes() reads
 * command lines through command_line_of(), which asks the system first and reads the target's
 * memory if that fails. Calls on one Spawned share its handles without a lock.
 */
#include "win/WinProcess.h"

#include "core/Platform.h" // Qt-free: the program-wide CREATE_NO_WINDOW
#include "win/WinFiles.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cwchar>
#include <stdexcept>

namespace velarix::win {

namespace {

// Passed through EnumWindows() to its callback: the process whose windows are wanted, and how many
// of them took a WM_CLOSE.
struct CloseRequest {
    DWORD pid;
    int posted;
};

BOOL CALLBACK close_windows_of(HWND hwnd, LPARAM lparam)
{
    auto* req = reinterpret_cast<CloseRequest*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Posted rather than sent, so a hung window cannot hold us up. Hidden windows are not counted,
    // which leaves `posted` at 0 for a program without a visible one.
    if (pid == req->pid && IsWindowVisible(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0))
        ++req->posted;
    // FALSE would stop the enumeration here, and the process may have more windows.
    return TRUE;
}

// Builds what CreateProcessW expects: null-terminated "name=value" entries in a row, closed by one
// more null. Our own entries are copied except those the request replaces, then the request's are
// added: PATH=a and TEMP=b with a request of path=c give TEMP=b, path=c.
std::vector<wchar_t> environment_block(const SpawnRequest& request)
{
    std::vector<wchar_t> block;
    if (request.environment.empty())
        return block; // the child inherits ours
    auto append = [&block](const std::wstring& entry) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    };
    if (wchar_t* current = GetEnvironmentStringsW()) {
        for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
            const std::wstring entry(e);
            // Entries like "=C:=C:\" start with '='; the name ends at the next one.
            const size_t eq = entry.find(L'=', 1);
            const std::wstring name = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& kv : request.environment)
                replaced = replaced || equal_ignoring_case(kv.first, name);
            if (!replaced)
                append(entry);
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : request.environment)
        append(name + L"=" + value);
    block.push_back(L'\0');
    return block;
}

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// The lookup runs once and a null result is kept too; both callers then give up.
NtQueryInformationProcessFn query_function()
{
    // Looked up at run time: ntdll is always loaded, and no import library is needed for it.
    static const NtQueryInformationProcessFn fn = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
    }();
    return fn;
}

constexpr ULONG kProcessCommandLineInformation = 60; // Windows 8.1 and later
// As signed numbers all three statuses are negative, so they have to be tested before a general
// `status < 0`.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023L);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005L);
// The largest even value a USHORT holds: 65534 bytes, or 32767 characters of two bytes.
constexpr USHORT kMaxCommandLineBytes = 0xFFFE;

// The command-line information class: one UNICODE_STRING followed by the characters it points at.
bool command_line_by_query(HANDLE h, std::wstring& out)
{
    const NtQueryInformationProcessFn query = query_function();
    if (!query)
        return false;
    std::vector<unsigned char> buf(4096);
    // The call reports the size it needs when the buffer is too small, so a long command line
    // takes a second turn. That size must exceed the present one and stay within 1 MiB, and four
    // tries bound the loop.
    for (int tries = 0; tries < 4; ++tries) {
        ULONG needed = 0;
        const LONG status = query(h, kProcessCommandLineInformation, buf.data(), ULONG(buf.size()), &needed);
        if (status == kStatusInfoLengthMismatch || status == kStatusBufferTooSmall || status == kStatusBufferOverflow) {
            if (needed <= buf.size() || needed > (1u << 20))
                return false;
            buf.resize(needed);
            continue;
        }
        if (status < 0)
            return false;
        const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
        const auto* begin = reinterpret_cast<const unsigned char*>(us->Buffer);
        // The characters must lie inside our buffer; anything else is not trusted.
        if (!us->Buffer || begin < buf.data() || begin + us->Length > buf.data() + buf.size())
            return false;
        // Length counts bytes, without a terminating null. The text is copied out because the
        // pointer leads into `buf`, which ends with this function.
        out.assign(us->Buffer, us->Length / sizeof(wchar_t));
        return true;
    }
    return false;
}

// Wine does not answer the class above; the process parameters in the target's environment block
// hold the same text, on Windows as well.
bool command_line_by_peb(HANDLE h, std::wstring& out)
{
    const NtQueryInformationProcessFn query = query_function();
    if (!query)
        return false;
    // Goes from the PEB to the process parameters and from there to the text. Each pointer on the
    // way is an address in the other process, so it may only be followed with ReadProcessMemory,
    // and a short read counts as failure. `out` changes only on success.
    PROCESS_BASIC_INFORMATION basic{};
    ULONG got = 0;
    if (query(h, 0 /* ProcessBasicInformation */, &basic, sizeof basic, &got) < 0 || !basic.PebBaseAddress)
        return false;
    PEB peb{};
    SIZE_T read = 0;
    if (!ReadProcessMemory(h, basic.PebBaseAddress, &peb, sizeof peb, &read) || read != sizeof peb
        || !peb.ProcessParameters)
        return false;
    RTL_USER_PROCESS_PARAMETERS params{};
    if (!ReadProcessMemory(h, peb.ProcessParameters, &params, sizeof params, &read) || read != sizeof params)
        return false;
    const UNICODE_STRING& cl = params.CommandLine;
    // Length is in bytes, so an odd one cannot be whole characters.
    if (!cl.Buffer || cl.Length == 0 || cl.Length > kMaxCommandLineBytes || cl.Length % sizeof(wchar_t) != 0)
        return false;
    std::wstring text(cl.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(h, cl.Buffer, text.data(), cl.Length, &read) || read != cl.Length)
        return false;
    out = std::move(text);
    return true;
}

} // namespace

std::wstring quote_argument(const std::wstring& arg)
{
    // Backslashes alone need no quoting, as they are special only before a quote. An empty
    // argument must go on and become "", or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(*it);
        } else {
            out.append(backslashes, L'\\');
            out.push_back(*it);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::wstring cmd = quote_argument(program);
    for (const std::wstring& a : arguments) {
        cmd.push_back(L' ');
        cmd += quote_argument(a);
    }
    return cmd;
}

DWORD creation_flags(const SpawnRequest& request)
{
    // Suspended means that the main thread must be resumed by hand, which spawn() does once the
    // job is dealt with. The Unicode flag matches the wchar_t environment block. The new group
    // keeps a Ctrl+C in our console from reaching the child.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    if (request.hide_console)
        flags |= velarix::core::CREATE_NO_WINDOW;
    return flags;
}

bool spawn(const SpawnRequest& request, Spawned& out, std::wstring* error)
{
    std::wstring cmd = command_line(request.program, request.arguments);
    // CreateProcessW may write to the command line, so it gets a null-terminated copy of its own.
    std::vector<wchar_t> cmd_buf(cmd.begin(), cmd.end());
    cmd_buf.push_back(L'\0');
    std::vector<wchar_t> env_block = environment_block(request);

    // Without a job the start still goes ahead, but then only the process itself can be ended
    // later. KILL_ON_JOB_CLOSE works even if we crash, as the system then closes our handles.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    // TRUE makes the handle inheritable, which any handle in the inherit list has to be.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);

    // Only the null device is inherited, never our sockets or files.
    SIZE_T attr_size = 0;
    // This call is expected to fail: it only reports the size needed for one attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_attrs = attr_size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) != 0;
    // Kept apart from have_attrs, which the update below may clear, because an initialised list
    // has to be deleted either way.
    const bool attrs_initialised = have_attrs;
    HANDLE inherit[1] = {nul};
    if (have_attrs && nul != INVALID_HANDLE_VALUE)
        have_attrs = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                               nullptr, nullptr) != 0;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    if (nul != INVALID_HANDLE_VALUE) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = nul;
        si.StartupInfo.hStdOutput = nul;
        si.StartupInfo.hStdError = nul;
    }
    DWORD flags = creation_flags(request);
    if (have_attrs) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION pi{};
    // Inheritance is switched on only together with the list that limits it to `nul`; without the
    // list, TRUE would hand over every inheritable handle we hold.
    const BOOL ok = CreateProcessW(request.program.c_str(), cmd_buf.data(), nullptr, nullptr,
                                   nul != INVALID_HANDLE_VALUE && have_attrs ? TRUE : FALSE, flags,
                                   env_block.empty() ? nullptr : env_block.data(), nullptr,
                                   reinterpret_cast<STARTUPINFOW*>(&si), &pi);
    // Saved at once, before the clean-up calls can change the last error.
    const DWORD why = ok ? 0 : GetLastError();
    if (attrs_initialised)
        DeleteProcThreadAttributeList(attrs);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok) {
        if (job)
            CloseHandle(job);
        if (error)
            *error = error_text(why);
        return false;
    }
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    // The child's own code starts here, after the job was set, so processes it starts fall into
    // the job too.
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    // Closes whatever `out` still held, which ends an earlier tree in its job, and clears the done
    // flag.
    out = Spawned();
    out.m_process = pi.hProcess;
    out.m_job = job;
    out.m_pid = pi.dwProcessId;
    return true;
}

Spawned::~Spawned()
{
    close_handles();
}

// Serves the destructor and the move assignment. No window is asked to close here, so
// terminate_tree() has to come first where a clean exit matters.
void Spawned::close_handles()
{
    if (m_job)
        CloseHandle(m_job); // KILL_ON_JOB_CLOSE ends anything still in it
    if (m_process)
        CloseHandle(m_process);
    m_job = m_process = nullptr;
}

// The members are already null by their initialisers, so the assignment finds nothing to close.
Spawned::Spawned(Spawned&& other) noexcept
{
    *this = std::move(other);
}

Spawned& Spawned::operator=(Spawned&& other) noexcept
{
    // Without this check a self-move would close the handles it is about to keep. The source is
    // left with null handles and marked done, so its destructor closes nothing.
    if (this != &other) {
        close_handles();
        m_process = std::exchange(other.m_process, nullptr);
        m_job = std::exchange(other.m_job, nullptr);
        m_pid = std::exchange(other.m_pid, 0);
        m_done = std::exchange(other.m_done, true);
    }
    return *this;
}

bool Spawned::running()
{
    if (m_done || !m_process)
        return false;
    // A zero wait only asks whether the process has ended. The answer is kept in m_done, and a
    // failed wait counts as ended too.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        return true;
    m_done = true;
    return false;
}

void Spawned::terminate_tree(DWORD grace_ms)
{
    if (!m_process)
        return;
    if (running()) {
        // A window closed the normal way lets Chrome save its profile cleanly.
        CloseRequest req{m_pid, 0};
        EnumWindows(close_windows_of, reinterpret_cast<LPARAM>(&req));
        // Killed at once when no window took the message, otherwise only when the grace runs out:
        // with 3000 ms, a Chrome that closes after one second is not killed.
        if (req.posted == 0 || WaitForSingleObject(m_process, grace_ms) != WAIT_OBJECT_0)
            TerminateProcess(m_process, 1);
    }
    // Runs even when the main process has already gone, since its children may live on in the job.
    if (m_job) {
        TerminateJobObject(m_job, 1);
        CloseHandle(m_job);
        m_job = nullptr;
    }
    // Termination is asynchronous, so wait for it, five seconds at most. m_process stays open for
    // the destructor; a later call finds it done and the job gone.
    WaitForSingleObject(m_process, 5000);
    m_done = true;
}

std::wstring command_line_of(DWORD pid)
{
    std::wstring text;
    // This way needs only the limited query right, which Windows grants for more processes than
    // the memory reading below.
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        const bool ok = command_line_by_query(h, text);
        CloseHandle(h);
        if (ok)
            return text;
    }
    if (HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)) {
        if (!command_line_by_peb(h, text))
            text.clear();
        CloseHandle(h);
    }
    return text;
}

std::vector<ProcessEntry> list_processes()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        throw std::runtime_error("no process snapshot");
    const DWORD self = GetCurrentProcessId();
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    if (Process32FirstW(snap, &entry)) {
        do {
            if (entry.th32ProcessID == 0 || entry.th32ProcessID == self)
                continue;
            ProcessEntry p;
            p.pid = entry.th32ProcessID;
            p.image = entry.szExeFile;
            // A process that ended since the snapshot still gets an entry, normally with an empty
            // command line.
            p.command_line = command_line_of(entry.th32ProcessID);
            out.push_back(std::move(p));
        } while (Process32NextW(snap, &entry));
    }
    CloseHandle(snap);
    return out;
}

void terminate_pid(DWORD pid)
{
    // 4 is the kernel's System process; it and we are never a target.
    if (pid == 0 || pid == 4 || pid == GetCurrentProcessId())
        return;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!h)
        return;
    // Does not wait, so the process may still show up in a list taken right after.
    TerminateProcess(h, 1);
    CloseHandle(h);
}

} // namespace velarix::win

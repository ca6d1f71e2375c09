#include "webdriver/Process.h"

#include "core/Platform.h"
#include "webdriver/Errors.h"

// Taken before <windows.h>, which defines CREATE_NO_WINDOW as a macro of the same name.
namespace {
constexpr unsigned long kNoWindowFlag = velarix::core::CREATE_NO_WINDOW;
}

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QDir>

#include <cwchar>
#include <string>
#include <vector>

namespace velarix::webdriver {

using namespace std::chrono;

namespace {

// Quotes one argument so that CommandLineToArgvW (and the C runtime) read it back unchanged.
std::wstring quote_argument(const std::wstring& arg)
{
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

std::wstring to_wide(const QString& s)
{
    return s.toStdWString();
}

QString last_error_text()
{
    wchar_t* buf = nullptr;
    const DWORD err = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    QString text = buf ? QString::fromWCharArray(buf).trimmed() : QStringLiteral("error %1").arg(err);
    if (buf)
        LocalFree(buf);
    return text;
}

struct CloseRequest {
    DWORD pid;
    int posted;
};

BOOL CALLBACK close_windows_of(HWND hwnd, LPARAM lparam)
{
    auto* req = reinterpret_cast<CloseRequest*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == req->pid && IsWindowVisible(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0))
        ++req->posted;
    return TRUE;
}

} // namespace

struct Process::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    bool done = false;

    ~Impl()
    {
        if (job)
            CloseHandle(job); // KILL_ON_JOB_CLOSE ends anything still in it
        if (process)
            CloseHandle(process);
    }
};

std::unique_ptr<Process> Process::start(const QString& program, const QStringList& arguments, Options options)
{
    const std::wstring app = to_wide(QDir::toNativeSeparators(program));
    std::wstring cmd = quote_argument(app);
    for (const QString& a : arguments) {
        cmd.push_back(L' ');
        cmd += quote_argument(to_wide(a));
    }
    std::vector<wchar_t> cmd_buf(cmd.begin(), cmd.end());
    cmd_buf.push_back(L'\0');

    // A changed environment is passed as a full block; otherwise the child inherits ours.
    std::vector<wchar_t> env_block;
    if (!options.environment.empty()) {
        if (wchar_t* current = GetEnvironmentStringsW()) {
            for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
                const QString entry = QString::fromWCharArray(e);
                const QString name = entry.left(entry.indexOf(QLatin1Char('='), 1));
                bool replaced = false;
                for (const auto& kv : options.environment)
                    replaced = replaced || kv.first.compare(name, Qt::CaseInsensitive) == 0;
                if (!replaced) {
                    const std::wstring w = entry.toStdWString();
                    env_block.insert(env_block.end(), w.begin(), w.end());
                    env_block.push_back(L'\0');
                }
            }
            FreeEnvironmentStringsW(current);
        }
        for (const auto& [name, value] : options.environment) {
            const std::wstring w = (name + QLatin1Char('=') + value).toStdWString();
            env_block.insert(env_block.end(), w.begin(), w.end());
            env_block.push_back(L'\0');
        }
        env_block.push_back(L'\0');
    }

    auto impl = std::make_unique<Impl>();

    // The job ends the whole tree (Chrome's renderers and GPU process too) when we close it.
    impl->job = CreateJobObjectW(nullptr, nullptr);
    if (impl->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(impl->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);

    // Only the null device is inherited, never our sockets or files.
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_attrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) != 0;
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
    if (have_attrs)
        si.lpAttributeList = attrs;

    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    if (have_attrs)
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (options.hide_console)
        flags |= kNoWindowFlag;

    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(app.c_str(), cmd_buf.data(), nullptr, nullptr,
                                   nul != INVALID_HANDLE_VALUE && have_attrs ? TRUE : FALSE, flags,
                                   env_block.empty() ? nullptr : env_block.data(), nullptr,
                                   reinterpret_cast<STARTUPINFOW*>(&si), &pi);
    const QString why = ok ? QString() : last_error_text();
    if (have_attrs)
        DeleteProcThreadAttributeList(attrs);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok)
        throw LaunchError(QStringLiteral("launch error"), QStringLiteral("No se pudo iniciar %1: %2").arg(program, why));

    // Suspended until it is in the job, so no child can escape it.
    if (impl->job && !AssignProcessToJobObject(impl->job, pi.hProcess)) {
        CloseHandle(impl->job);
        impl->job = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::Process(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Process::~Process()
{
    terminate_tree();
}

qint64 Process::pid() const
{
    return m_impl->pid;
}

bool Process::running()
{
    if (m_impl->done || !m_impl->process)
        return false;
    if (WaitForSingleObject(m_impl->process, 0) == WAIT_TIMEOUT)
        return true;
    m_impl->done = true;
    return false;
}

void Process::terminate_tree(std::chrono::milliseconds grace)
{
    Impl& p = *m_impl;
    if (!p.process)
        return;
    if (running()) {
        // A window closed the normal way lets Chrome save its profile cleanly; a console
        // program has no window and goes straight to the hard stop.
        CloseRequest req{p.pid, 0};
        EnumWindows(close_windows_of, reinterpret_cast<LPARAM>(&req));
        if (req.posted == 0 || WaitForSingleObject(p.process, static_cast<DWORD>(grace.count())) != WAIT_OBJECT_0)
            TerminateProcess(p.process, 1);
    }
    if (p.job) {
        TerminateJobObject(p.job, 1);
        CloseHandle(p.job);
        p.job = nullptr;
    }
    WaitForSingleObject(p.process, 5000);
    p.done = true;
}

} // namespace velarix::webdriver

/*
 * Gathers the Windows calls for paths, folder watching, moves, access lists and finding the
 * installed Chrome with its version. Most path work goes through two helpers: one unifies the
 * separators, the other builds the extended-length form. Chrome is looked up by building a list of
 * candidates, taking the first that exists, and reading its version resource or else the folder
 * names beside it. Failures come back as empty strings, false or an outcome value, and memory or
 * handles handed out by the system are released before each function returns, except the watch
 * handle, which FolderChanges owns.
 */
#include "win/WinFiles.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cwctype>

namespace velarix::win {

namespace {

std::wstring backslashed(std::wstring p)
{
    for (wchar_t& c : p) {
        if (c == L'/')
            c = L'\\';
    }
    return p;
}

// Trailing separators are dropped first, so "C:/Data/" and "x" give "C:\Data\x" with a single
// backslash between them. Only the base is converted; the rest must already use backslashes.
std::wstring join(std::wstring base, const std::wstring& rest)
{
    base = backslashed(base);
    while (!base.empty() && base.back() == L'\\')
        base.pop_back();
    return base + L"\\" + rest;
}

bool is_file(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(long_path(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring registered_chrome(HKEY root)
{
    wchar_t buf[MAX_PATH * 4];
    // The size is in bytes, not characters. A longer registered path makes the call fail and
    // counts as no registration.
    DWORD size = sizeof buf;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, buf, &size)
        != ERROR_SUCCESS)
        return {};
    std::wstring p(buf);
    // The registered path may stand in quotes, which would make every file lookup fail. The length
    // check keeps a lone quote from serving as both ends.
    if (p.size() >= 2 && p.front() == L'"' && p.back() == L'"')
        p = p.substr(1, p.size() - 2);
    return p;
}

} // namespace

std::wstring error_text(unsigned long code)
{
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer of its own in buf, hence the cast and the
    // LocalFree. Inserts are ignored because no arguments are passed to fill them. A code without
    // a text gives, for example, "error 12345".
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = buf ? std::wstring(buf) : L"error " + std::to_wstring(code);
    if (buf)
        LocalFree(buf);
    // System messages end in a line break, which would spoil a text built around them.
    while (!text.empty() && std::iswspace(text.back()))
        text.pop_back();
    return text;
}

std::wstring env(const wchar_t* name)
{
    // The first call counts the terminator and the second does not: for "C:" they return 3 and 2.
    // If the variable grew in between, the second returns at least n and the result is empty
    // instead of cut short.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(got < n ? got : 0);
    return v;
}

std::wstring home_folder()
{
    std::wstring h = env(L"USERPROFILE");
    if (!h.empty())
        return backslashed(h);
    const std::wstring drive = env(L"HOMEDRIVE");
    const std::wstring path = env(L"HOMEPATH");
    if (!drive.empty() && !path.empty())
        return backslashed(drive + path);
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known)) && known)
        h = known;
    // The shell's buffer is freed whether or not the call succeeded; CoTaskMemFree accepts null.
    CoTaskMemFree(known);
    return h;
}

std::wstring local_app_data()
{
    const std::wstring l = env(L"LOCALAPPDATA");
    if (!l.empty())
        return backslashed(l);
    return join(home_folder(), L"AppData\\Local");
}

std::wstring driver_cache_folder()
{
    return join(local_app_data(), L"Velarix\\chromedriver");
}

// Subfolders are not watched (FALSE). A failed set-up does not throw; it leaves the invalid handle
// that valid() reports.
FolderChanges::FolderChanges(const std::wstring& folder)
    // The browser creates the marker, renames it to the final name, and filing moves the file
    // away (FILE_NAME: creation, renaming, deletion); SIZE covers a file written under its own name.
    : m_handle(FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE))
{
}

FolderChanges::~FolderChanges()
{
    close();
}

void FolderChanges::close()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

bool FolderChanges::valid() const
{
    return m_handle != INVALID_HANDLE_VALUE;
}

// A broken wait or a failed re-arming closes the handle yet still returns true, so the caller
// looks at the folder once more and can then learn from valid() that no further signals will come.
bool FolderChanges::wait(unsigned long ms)
{
    const DWORD r = WaitForSingleObject(m_handle, ms);
    if (r == WAIT_TIMEOUT)
        return false;
    if (r != WAIT_OBJECT_0 || !FindNextChangeNotification(m_handle))
        close();
    return true;
}

// "C:/a/../b.txt" becomes "\\?\C:\b.txt", and "//srv/share/x" becomes "\\?\UNC\srv\share\x", its
// two leading backslashes replaced by the prefix. A path that already has the prefix is returned
// without being resolved again, so calling this twice does no harm. A relative path is resolved
// against the current directory.
std::wstring long_path(const std::wstring& path)
{
    std::wstring p = backslashed(path);
    if (p.rfind(L"\\\\?\\", 0) == 0)
        return p;
    // GetFullPathNameW also folds "." and ".." away, which the long form no longer does.
    const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring full(n, L'\0');
        const DWORD got = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
        if (got > 0 && got < n) {
            full.resize(got);
            p = full;
        }
    }
    if (p.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + p.substr(2);
    return L"\\\\?\\" + p;
}

MoveOutcome move_no_replace(const std::wstring& src, const std::wstring& dst, unsigned long* error)
{
    const std::wstring s = long_path(src);
    const std::wstring d = long_path(dst);
    // Without MOVEFILE_REPLACE_EXISTING (and without MOVEFILE_COPY_ALLOWED, whose copy could
    // leave a half-written target) the move fails rather than replace the target.
    if (MoveFileExW(s.c_str(), d.c_str(), 0))
        return MoveOutcome::Moved;
    // Read at once, before another system call can overwrite it. After a successful move `error`
    // is left untouched, so only a caller that got another outcome may read it.
    const DWORD e = GetLastError();
    if (error)
        *error = e;
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
        return MoveOutcome::TargetExists;
    if (e == ERROR_NOT_SAME_DEVICE)
        return MoveOutcome::OtherVolume;
    return MoveOutcome::Failed;
}

bool equal_ignoring_case(const std::wstring& a, const std::wstring& b)
{
    // A failed comparison returns 0, which is not CSTR_EQUAL, so it counts as different.
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring comparable_path_text(const std::wstring& text)
{
    // LCMapStringEx rejects a length of 0, so empty text returns early. Further down, the
    // invariant locale keeps the result the same whatever the user's language, and if the mapping
    // fails only the separators are unified.
    if (text.empty())
        return text;
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), int(text.size()), nullptr, 0,
                                nullptr, nullptr, 0);
    if (n <= 0)
        return backslashed(text);
    std::wstring out(size_t(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), int(text.size()), out.data(), n, nullptr,
                  nullptr, 0);
    return backslashed(out);
}

bool command_line_mentions(const std::wstring& command_line, const std::wstring& path)
{
    // An empty path would be found at position 0 of every command line.
    if (path.empty())
        return false;
    return comparable_path_text(command_line).find(comparable_path_text(path)) != std::wstring::npos;
}

// Lists places without checking that anything is there, so an entry may be missing on disk or
// appear twice. The order is the preference: install folders first, then the current user's
// registration, then the machine's.
std::vector<std::wstring> chrome_install_candidates()
{
    std::vector<std::wstring> out;
    for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
        const std::wstring base = env(var);
        if (!base.empty())
            out.push_back(join(base, L"Google\\Chrome\\Application\\chrome.exe"));
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const std::wstring r = registered_chrome(root);
        if (!r.empty())
            out.push_back(backslashed(r));
    }
    return out;
}

std::wstring find_installed_chrome()
{
    for (const std::wstring& c : chrome_install_candidates()) {
        if (is_file(c))
            return c;
    }
    return {};
}

std::wstring file_version(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return {};
    // info points into data and is valid only as long as that buffer; it is not freed separately.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof *info
        || info->dwSignature != 0xFEEF04BD)
        return {};
    // Each 32-bit half packs two numbers: 0x00780000 and 0x17D3006D read as 120.0 and 6099.109.
    return std::to_wstring(HIWORD(info->dwProductVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwProductVersionMS))
        + L"." + std::to_wstring(HIWORD(info->dwProductVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwProductVersionLS));
}

std::wstring chrome_version_of(const std::wstring& chrome_exe)
{
    const std::wstring from_resource = file_version(chrome_exe);
    if (!from_resource.empty())
        return from_resource;
    const std::wstring exe = backslashed(chrome_exe);
    const size_t slash = exe.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return {};
    std::wstring best;
    unsigned long long best_key = 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(long_path(exe.substr(0, slash) + L"\\*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // "156.0.7000.1": four numbers, each below 65536 as in a version resource.
        unsigned parts[4] = {};
        int count = 0;
        bool ok = true;
        const std::wstring name = fd.cFileName;
        size_t i = 0;
        // Reads one number per turn. For "156.0.7000.1" the first turn stops at the dot with 156
        // and moves on to index 4. The digit loop stops once the value reaches 65536, so long
        // digit runs cannot overflow and are rejected. A dot is accepted only after the first
        // three numbers, so "1.2.3.4.5" fails there, while "1.2.3" fails on the count.
        while (ok && count < 4 && i < name.size()) {
            size_t j = i;
            unsigned long v = 0;
            while (j < name.size() && name[j] >= L'0' && name[j] <= L'9' && v < 65536)
                v = v * 10 + unsigned(name[j++] - L'0');
            ok = j > i && v < 65536 && (j == name.size() || (name[j] == L'.' && count < 3));
            parts[count++] = unsigned(v);
            i = j + 1;
        }
        if (!ok || count != 4)
            continue;
        const unsigned long long key = (static_cast<unsigned long long>(parts[0]) << 48)
            | (static_cast<unsigned long long>(parts[1]) << 32) | (parts[2] << 16) | parts[3];
        if (best.empty() || key > best_key) {
            best = name;
            best_key = key;
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return best;
}

namespace {

// The current user's SID, in a buffer of its own.
std::vector<unsigned char> user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // This call is meant to fail; it only reports the size needed. The SID found later lies inside
    // info, so it is copied out before that buffer goes.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    std::vector<unsigned char> sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        const PSID p = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        sid.resize(GetLengthSid(p));
        CopySid(DWORD(sid.size()), sid.data(), p);
    }
    CloseHandle(token);
    return sid;
}

std::wstring sid_text(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring out(text);
    LocalFree(text);
    return out;
}

} // namespace

std::wstring current_user_sid()
{
    std::vector<unsigned char> sid = user_sid();
    return sid.empty() ? std::wstring() : sid_text(sid.data());
}

bool restrict_to_current_user(const std::wstring& folder, unsigned long* error)
{
    std::vector<unsigned char> sid = user_sid();
    if (sid.empty()) {
        if (error)
            *error = GetLastError();
        return false;
    }
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    // With this form ptstrName carries a pointer to the binary SID, not a name, so sid must stay
    // alive until the list is built.
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL acl = nullptr;
    // No old list is passed in, so the new one holds this single entry and nothing of what the
    // folder allowed before.
    DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (rc == ERROR_SUCCESS) {
        // The list is propagated to what the folder already holds.
        std::wstring path = folder;
        // The PROTECTED flag cuts off inheritance from the parent; without it the parent's entries
        // would be added beside the new one. The path is copied because the call takes a non-const
        // string.
        rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                   nullptr);
        LocalFree(acl);
    }
    if (error)
        *error = rc;
    return rc == ERROR_SUCCESS;
}

AccessList access_list(const std::wstring& path)
{
    AccessList out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd)
        != ERROR_SUCCESS)
        return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        out.protected_ = (control & SE_DACL_PROTECTED) != 0;
    out.read = true;
    // dacl points into sd, which is therefore freed only after the loop. A null list has no
    // entries to walk, so the result is then read but empty.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry e;
        e.inherited = (header->AceFlags & INHERITED_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            e.allowed = true;
            e.mask = a->Mask;
            // The SID is stored in place, starting at SidStart and running past the end of the
            // struct, so its address serves as the SID pointer. Entry types other than plain allow
            // and deny are laid out differently and are skipped.
            e.sid = sid_text(&a->SidStart);
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* a = static_cast<ACCESS_DENIED_ACE*>(ace);
            e.mask = a->Mask;
            e.sid = sid_text(&a->SidStart);
        } else {
            continue;
        }
        out.entries.push_back(e);
    }
    LocalFree(sd);
    return out;
}

bool set_hidden(const std::wstring& path, bool hidden)
{
    const std::wstring p = long_path(path);
    const DWORD a = GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return false;
    // Clearing the flag on a file that is only hidden leaves 0, which stands for no attributes and
    // has to be written as FILE_ATTRIBUTE_NORMAL. From 0x22, hidden and archive, clearing leaves
    // 0x20. When nothing would change, no write is made and the call succeeds.
    DWORD b = hidden ? (a | FILE_ATTRIBUTE_HIDDEN) : (a & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    if (b == 0)
        b = FILE_ATTRIBUTE_NORMAL;
    return b == a || SetFileAttributesW(p.c_str(), b) != 0;
}

} // namespace velarix::win

// The Windows layer run for real under Wine: processes started, listed by command line and
// terminated; the folders; the move that never replaces; case-insensitive name matching;
// Chrome discovery and its version. Usage: tst_win_layer (process|files|chrome|prefix).
// Qt is not available for mingw, hence this small harness; its last line is "N passed, N failed".
// Where Wine differs from Windows, the test says so; on Windows the same program runs natively.
#include "win/WinFiles.h"
#include "win/WinProcess.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace velarix::win;

namespace {

int g_passed = 0;
int g_failed = 0;

std::string narrow(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void check(bool ok, const char* what, int line, const std::wstring& detail = {})
{
    if (ok) {
        ++g_passed;
        return;
    }
    ++g_failed;
    std::printf("FAIL line %d: %s %s\n", line, what, narrow(detail).c_str());
}
#define CHECK(cond) check((cond), #cond, __LINE__)
#define CHECK_EQ(a, b) check((a) == (b), #a " == " #b, __LINE__, L"[" + std::wstring(a) + L"] vs [" + std::wstring(b) + L"]")

std::wstring self_path()
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    return std::wstring(buf, n);
}

std::wstring folder_of(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/"));
}

// A folder that did not exist before, under the (Wine prefix's) temporary folder.
std::wstring fresh_folder(const std::wstring& name)
{
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    for (unsigned n = GetTickCount();; ++n) {
        const std::wstring dir = std::wstring(tmp) + L"velarix-" + name + L"-" + std::to_wstring(n);
        if (CreateDirectoryW(dir.c_str(), nullptr))
            return dir;
    }
}

void write_file(const std::wstring& path, const std::string& content)
{
    HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, content.data(), DWORD(content.size()), &n, nullptr);
    CloseHandle(h);
}

std::string read_file(const std::wstring& path)
{
    HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buf[4096];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void set_env(const wchar_t* name, const wchar_t* value)
{
    SetEnvironmentVariableW(name, value);
}

// The processes whose command line mentions the marker.
std::vector<ProcessEntry> mentioning(const std::wstring& marker)
{
    std::vector<ProcessEntry> out;
    for (const ProcessEntry& p : list_processes()) {
        if (command_line_mentions(p.command_line, marker))
            out.push_back(p);
    }
    return out;
}

bool gone_within(Spawned& p, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (!p.running())
            return true;
        Sleep(50);
    }
    return !p.running();
}

Spawned start_child(const std::vector<std::wstring>& args, bool hide_console = true)
{
    Spawned s;
    std::wstring why;
    SpawnRequest r{self_path(), args, hide_console, {}};
    check(spawn(r, s, &why), "spawn child", __LINE__, why);
    return s;
}

// ---- process ----

void test_quoting()
{
    // What we quote, the system's own parser reads back unchanged.
    const std::vector<std::wstring> args = {L"plain", L"with space", L"", L"tail\\", L"q\"uote", L"C:\\A B\\\\",
                                            L"\\\\server\\share", L"--user-data-dir=C:\\Temp\\velarix_chrome_profile"};
    const std::wstring cmd = command_line(L"C:\\Program Files\\x.exe", args);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(cmd.c_str(), &argc);
    CHECK(argv != nullptr && argc == int(args.size()) + 1);
    if (argv && argc == int(args.size()) + 1) {
        CHECK_EQ(std::wstring(argv[0]), std::wstring(L"C:\\Program Files\\x.exe"));
        for (size_t i = 0; i < args.size(); ++i)
            CHECK_EQ(std::wstring(argv[i + 1]), args[i]);
    }
    LocalFree(argv);
}

void test_no_window_flag()
{
    // Wine shows no console window either way, so the flag itself is what can be checked here.
    SpawnRequest r{L"C:\\x.exe", {}, true, {}};
    CHECK((creation_flags(r) & 0x08000000) != 0);
    r.hide_console = false;
    CHECK((creation_flags(r) & 0x08000000) == 0);
    CHECK((creation_flags(r) & CREATE_SUSPENDED) != 0); // put in its job before it runs
}

void test_find_and_terminate()
{
    // Wine lists only the processes of its own server, not the whole machine's, and every one
    // of them is ours to read; on Windows other users' command lines stay unreadable (empty).
    // Two children differ only in the profile their command line names; one is ours.
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring ours = L"C:\\Users\\José\\AppData\\Local\\Temp\\velarix_chrome_profile_" + tag;
    const std::wstring other = L"C:\\Users\\José\\AppData\\Local\\Temp\\otro_perfil_" + tag;
    Spawned a = start_child({L"sleep", L"--user-data-dir=" + ours});
    Spawned b = start_child({L"sleep", L"--user-data-dir=" + other});
    Sleep(300);

    // Upper-cased and with '/': the comparison ignores case and the separator.
    const auto found = mentioning(L"C:/USERS/JOSÉ/APPDATA/LOCAL/TEMP/VELARIX_CHROME_PROFILE_" + tag);
    CHECK(found.size() == 1);
    if (found.size() == 1) {
        CHECK(found[0].pid == a.pid());
        CHECK(equal_ignoring_case(found[0].image, L"TST_WIN_LAYER.EXE"));
        CHECK(found[0].command_line.find(L"--user-data-dir=" + ours) != std::wstring::npos);
    }
    CHECK(command_line_of(a.pid()).find(ours) != std::wstring::npos);

    terminate_pid(a.pid());
    CHECK(gone_within(a, 5000));
    CHECK(b.running()); // the other one is left alone
    CHECK(mentioning(ours).empty());
    CHECK(mentioning(other).size() == 1);

    // Wine runs without a display here, so no window gets the polite WM_CLOSE first: the
    // forced end is what runs, as for ChromeDriver on Windows.
    b.terminate_tree(2000);
    CHECK(!b.running());
    CHECK(mentioning(other).empty());
}

void test_tree_ends_with_its_job()
{
    // The child starts a grandchild; ending the child's tree ends the grandchild too.
    const std::wstring marker = L"velarix-grandchild-" + std::to_wstring(GetCurrentProcessId());
    Spawned parent = start_child({L"spawn-and-sleep", marker});
    bool seen = false;
    // A loaded machine can take seconds to start a process under Wine.
    for (int i = 0; i < 400 && !seen; ++i) {
        Sleep(50);
        for (const ProcessEntry& p : mentioning(marker))
            seen = seen || p.pid != parent.pid();
    }
    CHECK(seen);
    parent.terminate_tree(1000);
    CHECK(!parent.running());
    bool left = true;
    for (int i = 0; i < 100 && left; ++i) {
        left = !mentioning(marker).empty();
        if (left)
            Sleep(50);
    }
    CHECK(!left);
}

void test_environment_override()
{
    // A changed variable replaces ours whatever its letter case; the rest is inherited.
    const std::wstring dir = fresh_folder(L"env");
    set_env(L"Velarix_Prueba", L"viejo");
    set_env(L"VELARIX_HEREDADA", L"sigue");
    Spawned s;
    std::wstring why;
    SpawnRequest r{self_path(), {L"env-to-files", dir}, true, {{L"VELARIX_PRUEBA", L"nuevo valor"}}};
    CHECK(spawn(r, s, &why));
    CHECK(gone_within(s, 10000));
    CHECK(read_file(dir + L"\\VELARIX_PRUEBA") == "nuevo valor");
    CHECK(read_file(dir + L"\\VELARIX_HEREDADA") == "sigue");
    CHECK(read_file(dir + L"\\count") == "1"); // one copy of the variable, not two
    set_env(L"Velarix_Prueba", nullptr);
    set_env(L"VELARIX_HEREDADA", nullptr);
}

void test_missing_program()
{
    Spawned s;
    std::wstring why;
    CHECK(!spawn(SpawnRequest{L"C:\\no\\such\\program.exe", {}, true, {}}, s, &why));
    CHECK(!why.empty());
    CHECK(!s.running());
}

// ---- files ----

void test_long_path()
{
    struct Case {
        std::wstring in, out;
    };
    const std::vector<Case> cases = {
        {L"C:\\a\\b.pdf", L"\\\\?\\C:\\a\\b.pdf"},
        {L"C:/a/./c/../b.pdf", L"\\\\?\\C:\\a\\b.pdf"},
        {L"\\\\server\\share\\x.xml", L"\\\\?\\UNC\\server\\share\\x.xml"},
        {L"\\\\?\\C:\\already\\long.pdf", L"\\\\?\\C:\\already\\long.pdf"},
    };
    for (const Case& c : cases)
        CHECK_EQ(long_path(c.in), c.out);
}

void test_move_no_replace()
{
    const std::wstring dir = fresh_folder(L"move");
    const std::wstring src = dir + L"\\nuevo.pdf";
    const std::wstring taken = dir + L"\\K.pdf";
    write_file(src, "nuevo");
    write_file(taken, "archivado");

    unsigned long err = 0;
    CHECK(move_no_replace(src, taken, &err) == MoveOutcome::TargetExists);
    CHECK(read_file(taken) == "archivado"); // never overwritten
    CHECK(read_file(src) == "nuevo");       // and the download is still there

    const std::wstring free_name = dir + L"\\K_(1).pdf";
    CHECK(move_no_replace(src, free_name, &err) == MoveOutcome::Moved);
    CHECK(read_file(free_name) == "nuevo");
    CHECK(!exists(src));

    // A full 255-character name in a deep folder: well past the old 260-character limit. Wine
    // maps paths onto the Unix file system and has no such limit, so here this proves the long
    // form is accepted, not that Windows would refuse the short one.
    std::wstring deep = dir;
    for (int i = 0; i < 4; ++i) {
        deep += L"\\" + std::wstring(60, wchar_t(L'a' + i));
        CHECK(CreateDirectoryW(long_path(deep).c_str(), nullptr) != 0);
    }
    const std::wstring long_name = deep + L"\\" + std::wstring(251, L'n') + L".xml";
    CHECK(long_name.size() > 500);
    const std::wstring src2 = dir + L"\\otro.xml";
    write_file(src2, "largo");
    CHECK(move_no_replace(src2, long_name, &err) == MoveOutcome::Moved);
    CHECK(read_file(long_name) == "largo");
    write_file(src2, "segundo");
    CHECK(move_no_replace(src2, long_name, &err) == MoveOutcome::TargetExists);
    CHECK(read_file(long_name) == "largo");

    // A missing source is a failure, not a taken name.
    CHECK(move_no_replace(dir + L"\\no-existe.pdf", dir + L"\\libre.pdf", &err) == MoveOutcome::Failed);
    CHECK(err == ERROR_FILE_NOT_FOUND);
    CHECK(!error_text(err).empty()); // the reason shown in the log
}

void test_folders()
{
    set_env(L"USERPROFILE", L"C:\\Users\\Ana");
    set_env(L"LOCALAPPDATA", L"D:\\Datos/Local");
    CHECK_EQ(home_folder(), std::wstring(L"C:\\Users\\Ana"));
    CHECK_EQ(local_app_data(), std::wstring(L"D:\\Datos\\Local"));
    CHECK_EQ(driver_cache_folder(), std::wstring(L"D:\\Datos\\Local\\Velarix\\chromedriver"));

    // Without LOCALAPPDATA: the home folder's AppData\Local.
    set_env(L"LOCALAPPDATA", nullptr);
    CHECK_EQ(local_app_data(), std::wstring(L"C:\\Users\\Ana\\AppData\\Local"));
    CHECK_EQ(driver_cache_folder(), std::wstring(L"C:\\Users\\Ana\\AppData\\Local\\Velarix\\chromedriver"));

    // Without USERPROFILE: HOMEDRIVE and HOMEPATH, then what the shell reports.
    set_env(L"USERPROFILE", nullptr);
    set_env(L"HOMEDRIVE", L"E:");
    set_env(L"HOMEPATH", L"\\Casa\\Luis");
    CHECK_EQ(home_folder(), std::wstring(L"E:\\Casa\\Luis"));
    set_env(L"HOMEDRIVE", nullptr);
    CHECK(!home_folder().empty());
}

// The profile's folder keeps one entry, for the user alone, inherited by a file made in it
// afterwards and one that was there before; nothing comes from the (shared) parent.
void test_folder_for_the_user_alone()
{
    const std::wstring dir = fresh_folder(L"perfil");
    write_file(dir + L"\\antes.txt", "x");
    const std::wstring me = current_user_sid();
    CHECK(!me.empty());
    unsigned long error = 0;
    CHECK(restrict_to_current_user(dir, &error));
    // Wine accepts an access list for a file and keeps none: it answers SYSTEM and Everyone for
    // every file. What was kept can only be read back on Windows.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        std::printf("SKIP test_folder_for_the_user_alone: Wine keeps no access list on files\n");
        return;
    }
    write_file(dir + L"\\DevToolsActivePort", "9222\n");
    for (const std::wstring& path : {dir, dir + L"\\antes.txt", dir + L"\\DevToolsActivePort"}) {
        const AccessList acl = access_list(path);
        CHECK(acl.read);
        CHECK(acl.entries.size() == 1);
        for (const AccessEntry& e : acl.entries) {
            CHECK_EQ(e.sid, me);
            CHECK(e.allowed);
            CHECK((e.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        }
        if (path == dir)
            CHECK(acl.protected_);
    }
}

void test_case_insensitive_names()
{
    // The file system takes "K.XML" and "k.xml" as one name: a download in another letter case
    // never replaces a filed document. (Wine emulates this over a case-sensitive Unix folder;
    // NTFS does it itself.)
    const std::wstring dir = fresh_folder(L"case");
    write_file(dir + L"\\K.XML", "archivado");
    write_file(dir + L"\\nuevo.xml", "nuevo");
    unsigned long err = 0;
    CHECK(move_no_replace(dir + L"\\nuevo.xml", dir + L"\\k.xml", &err) == MoveOutcome::TargetExists);
    CHECK(read_file(dir + L"\\K.XML") == "archivado");
    CHECK(exists(dir + L"\\K.xml"));

    CHECK(equal_ignoring_case(L"ÉXITO.PDF", L"éxito.pdf"));
    CHECK(equal_ignoring_case(L"Chrome.EXE", L"chrome.exe"));
    CHECK(!equal_ignoring_case(L"exito.pdf", L"éxito.pdf"));
    CHECK(!equal_ignoring_case(L"chrome.exe", L"chromedriver.exe"));
    CHECK_EQ(comparable_path_text(L"C:/Users/JOSÉ/Temp"), std::wstring(L"c:\\users\\josé\\temp"));
    CHECK(command_line_mentions(
        L"\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --user-data-dir=C:\\USERS\\JOSÉ\\APPDATA\\LOCAL\\TEMP\\VELARIX_CHROME_PROFILE",
        L"C:/Users/José/AppData/Local/Temp/velarix_chrome_profile"));
    CHECK(!command_line_mentions(L"chrome.exe --user-data-dir=C:\\Temp\\otro", L"C:/Temp/velarix_chrome_profile"));
    CHECK(!command_line_mentions(L"chrome.exe", L""));
}

// ---- chrome ----

void test_chrome_discovery()
{
    const std::wstring fake = folder_of(self_path()) + L"\\fake_chrome.exe";
    CHECK_EQ(file_version(fake), std::wstring(L"156.0.7000.1"));
    CHECK(file_version(self_path()).empty()); // no version resource
    CHECK(file_version(L"C:\\no\\such.exe").empty());

    const std::wstring root = fresh_folder(L"chrome");
    const std::wstring pf = root + L"\\pf", pf86 = root + L"\\pf86", local = root + L"\\local";
    set_env(L"ProgramFiles", pf.c_str());
    set_env(L"ProgramFiles(x86)", pf86.c_str());
    set_env(L"LOCALAPPDATA", local.c_str());
    HKEY key = nullptr;
    const wchar_t* app_paths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
    RegDeleteKeyW(HKEY_CURRENT_USER, app_paths);
    // A machine-wide registration (a real Windows with Chrome) is the last fallback; Wine has none.
    std::wstring registered;
    wchar_t buf[MAX_PATH * 4];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, app_paths, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
        registered = buf;
        if (registered.size() >= 2 && registered.front() == L'"' && registered.back() == L'"')
            registered = registered.substr(1, registered.size() - 2);
        if (!exists(registered))
            registered.clear();
    }
    CHECK_EQ(find_installed_chrome(), registered);

    auto install = [&](const std::wstring& base) {
        std::wstring d = base;
        CreateDirectoryW(d.c_str(), nullptr);
        for (const wchar_t* part : {L"\\Google", L"\\Chrome", L"\\Application"}) {
            d += part;
            CreateDirectoryW(d.c_str(), nullptr);
        }
        CopyFileW(fake.c_str(), (d + L"\\chrome.exe").c_str(), FALSE);
        return d + L"\\chrome.exe";
    };
    // A per-user install, then a machine-wide one, which comes first.
    const std::wstring per_user = install(local);
    CHECK_EQ(find_installed_chrome(), per_user);
    const std::wstring x86 = install(pf86);
    CHECK_EQ(find_installed_chrome(), x86);
    const std::wstring machine = install(pf);
    CHECK_EQ(find_installed_chrome(), machine);
    CHECK_EQ(file_version(find_installed_chrome()), std::wstring(L"156.0.7000.1"));

    // Elsewhere, found through its "App Paths" registration.
    set_env(L"ProgramFiles", nullptr);
    set_env(L"ProgramFiles(x86)", nullptr);
    set_env(L"LOCALAPPDATA", nullptr);
    const std::wstring elsewhere = root + L"\\Otro Sitio\\chrome.exe";
    CreateDirectoryW((root + L"\\Otro Sitio").c_str(), nullptr);
    CopyFileW(fake.c_str(), elsewhere.c_str(), FALSE);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, app_paths, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const std::wstring quoted = L"\"" + elsewhere + L"\"";
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                       DWORD((quoted.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    CHECK_EQ(find_installed_chrome(), elsewhere);
    RegDeleteKeyW(HKEY_CURRENT_USER, app_paths);
}

void test_chrome_version_without_resource()
{
    // A chrome.exe without a version resource: the installer's version folders beside it tell.
    const std::wstring app = fresh_folder(L"Application");
    const std::wstring exe = app + L"\\chrome.exe";
    CopyFileW(self_path().c_str(), exe.c_str(), FALSE);
    CHECK(chrome_version_of(exe).empty());
    for (const wchar_t* d : {L"155.0.6999.9", L"156.0.7000.12", L"156.0.7000.3", L"SetupMetrics", L"1.2.3", L"99999.0.0.1"})
        CreateDirectoryW((app + L"\\" + d).c_str(), nullptr);
    write_file(app + L"\\157.0.1.1", "a file, not a folder");
    CHECK_EQ(chrome_version_of(exe), std::wstring(L"156.0.7000.12"));

    // The version resource wins over the folders.
    const std::wstring fake = folder_of(self_path()) + L"\\fake_chrome.exe";
    CopyFileW(fake.c_str(), exe.c_str(), FALSE);
    CHECK_EQ(chrome_version_of(exe), std::wstring(L"156.0.7000.1"));
}

// ---- children ----

int child(int argc, wchar_t** argv)
{
    const std::wstring what = argv[1];
    if (what == L"sleep") {
        Sleep(60000);
        return 0;
    }
    if (what == L"spawn-and-sleep" && argc > 2) {
        Spawned g;
        std::wstring why;
        spawn(SpawnRequest{self_path(), {L"sleep", argv[2]}, true, {}}, g, &why);
        Sleep(60000);
        return 0;
    }
    if (what == L"env-to-files" && argc > 2) {
        const std::wstring dir = argv[2];
        write_file(dir + L"\\VELARIX_PRUEBA", narrow(env(L"VELARIX_PRUEBA")));
        write_file(dir + L"\\VELARIX_HEREDADA", narrow(env(L"VELARIX_HEREDADA")));
        int count = 0;
        if (wchar_t* block = GetEnvironmentStringsW()) {
            for (const wchar_t* e = block; *e; e += wcslen(e) + 1)
                count += equal_ignoring_case(std::wstring(e).substr(0, 15), L"VELARIX_PRUEBA=") ? 1 : 0;
            FreeEnvironmentStringsW(block);
        }
        write_file(dir + L"\\count", std::to_string(count));
        return 0;
    }
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::printf("usage: tst_win_layer (process|files|chrome|prefix)\n");
        return 2;
    }
    const std::wstring suite = argv[1];
    if (suite == L"sleep" || suite == L"spawn-and-sleep" || suite == L"env-to-files")
        return child(argc, argv);
    const std::vector<std::pair<std::wstring, std::vector<std::function<void()>>>> suites = {
        {L"process", {test_quoting, test_no_window_flag, test_find_and_terminate, test_tree_ends_with_its_job,
                      test_environment_override, test_missing_program}},
        {L"files", {test_long_path, test_move_no_replace, test_folders, test_case_insensitive_names,
                    test_folder_for_the_user_alone}},
        {L"chrome", {test_chrome_discovery, test_chrome_version_without_resource}},
        {L"prefix", {}}, // only brings the Wine prefix up
    };
    for (const auto& [name, tests] : suites) {
        if (name != suite)
            continue;
        for (const auto& t : tests) {
            try {
                t();
            } catch (const std::exception& e) {
                check(false, e.what(), __LINE__);
            }
        }
        std::printf("%d passed, %d failed\n", g_passed, g_failed);
        return g_failed == 0 ? 0 : 1;
    }
    std::printf("unknown suite\n");
    return 2;
}

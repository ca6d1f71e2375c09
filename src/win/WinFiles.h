#pragma once

// Windows file-system and folder calls, free of Qt so that the cross-compiled tests under Wine run
// them as the program does. Paths are wide strings with either separator.

#include <string>
#include <vector>

namespace velarix::win {

// The system's text for an error code, in the system's language.
std::wstring error_text(unsigned long code);

// The variable's value, or empty when it is not set.
std::wstring env(const wchar_t* name);

// USERPROFILE, else HOMEDRIVE+HOMEPATH, else the profile folder the shell reports.
std::wstring home_folder();
// LOCALAPPDATA, else {home}\AppData\Local.
std::wstring local_app_data();
// {LOCALAPPDATA}\Velarix\chromedriver, where a fetched ChromeDriver is kept.
std::wstring driver_cache_folder();

// A change notification on one folder: a name created, renamed or removed, or a file's size
// written. Changes made after construction are never missed.
class FolderChanges {
public:
    explicit FolderChanges(const std::wstring& folder);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // False when the notification could not be set up, or broke down in a wait.
    bool valid() const;
    // Blocks at most `ms`; true when something changed or may have. The notification is re-armed
    // before it returns, so a change made after the caller's look signals again.
    bool wait(unsigned long ms);

private:
    void close();
    void* m_handle;
};

// "\\?\C:\..." or "\\?\UNC\server\share\..." for an absolute path (made absolute and backslashed
// first), so that names past the old 260-character limit still work.
std::wstring long_path(const std::wstring& path);

// Sets or clears the hidden attribute, keeping the others; false when that failed.
bool set_hidden(const std::wstring& path, bool hidden);

enum class MoveOutcome { Moved, TargetExists, OtherVolume, Failed };
// MoveFileExW without MOVEFILE_REPLACE_EXISTING: an existing target is never replaced. A move
// across volumes is left to the caller (OtherVolume), which copies. `error` gets the code.
MoveOutcome move_no_replace(const std::wstring& src, const std::wstring& dst, unsigned long* error);

// Comparison as the file system does it: ordinal, without regard to case (non-ASCII letters too).
bool equal_ignoring_case(const std::wstring& a, const std::wstring& b);
// Lower-cased as Windows lower-cases (every letter, not only ASCII), with '/' made '\'.
std::wstring comparable_path_text(const std::wstring& text);
// Whether the command line holds the path, both in their comparable form.
bool command_line_mentions(const std::wstring& command_line, const std::wstring& path);

// Chrome's chrome.exe in the standard install folders (ProgramFiles, ProgramFiles(x86),
// LOCALAPPDATA, each then Google\Chrome\Application), else the "App Paths" registration;
// empty when none is there.
std::vector<std::wstring> chrome_install_candidates();
std::wstring find_installed_chrome();

// The product version from the file's version resource ("120.0.6099.109"), or empty.
std::wstring file_version(const std::wstring& path);

// The installed Chrome's version: its version resource, else the newest version-named folder
// beside chrome.exe (the installer keeps one per version there). Never runs Chrome, which on
// Windows opens a window for --version instead of printing it.
std::wstring chrome_version_of(const std::wstring& chrome_exe);

// The current user's SID as text ("S-1-5-21-..."), or empty.
std::wstring current_user_sid();

// Leaves the folder one access entry: full control for the current user, inherited by all it
// holds now and later, and nothing inherited from its parent. Another user signed in to the same
// machine then reads nothing in it. False with the error code when the system refused.
bool restrict_to_current_user(const std::wstring& folder, unsigned long* error);

// What the folder's access list holds, for checking it.
struct AccessEntry {
    std::wstring sid;
    unsigned long mask = 0;
    bool allowed = false; // an allow entry; a deny entry otherwise
    bool inherited = false;
};
struct AccessList {
    bool read = false;      // the list could be read
    bool protected_ = false; // nothing is inherited from the parent
    std::vector<AccessEntry> entries;
};
AccessList access_list(const std::wstring& path);

} // namespace velarix::win

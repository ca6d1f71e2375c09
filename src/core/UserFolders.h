#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace velarix::core {

// No usable folder of that kind exists; what() is the Spanish text for the user.
class FolderError : public std::runtime_error {
public:
    explicit FolderError(const QString& text);
};

// An absolute path to a folder that exists and is not the root of a drive or of the system.
bool is_usable_base_folder(const QString& path);

// The system temporary folder for this user: TMPDIR (TEMP, TMP on Windows) when it names such a
// folder, else the platform's standard one. Throws FolderError when none exists.
QString temp_folder();

// The user's home folder: HOME (USERPROFILE on Windows) when it names such a folder, else the
// one the system records for the user. Throws FolderError when none exists.
QString home_folder();

// The user's cache folder: XDG_CACHE_HOME when usable, else {home}/.cache (on Windows
// LOCALAPPDATA, else {home}/AppData/Local). Not created here. Throws FolderError without a home.
QString cache_folder();

// The browser's download folder, kept across runs: {LOCALAPPDATA}/Velarix/temp_downloads, or
// {home}/AppData/Local/Velarix/temp_downloads when LOCALAPPDATA names no folder. Read from the
// environment at each call, so it is asked once where the browser or the run is set up and then
// handed on. Throws FolderError without a home.
QString TEMP_DOWNLOADS_DIR();
// Root of the filed documents: {home}/Downloads/Velarix. Throws FolderError without a home.
QString DEST_BASE();

class UserFoldersTestAccess;

// The system's own answers (the standard temporary folders, the account's recorded home), which a
// test cannot take away, are stood in for only through UserFoldersTestAccess.
class StandardFolders {
private:
    friend class UserFoldersTestAccess;
    // Nothing (std::nullopt) gives the system's own answer back.
    static void stand_in(const std::optional<QStringList>& temp, const std::optional<QString>& account_home);
};

} // namespace velarix::core

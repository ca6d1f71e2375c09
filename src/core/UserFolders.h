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

namespace test_hooks {
// Stand in for the system's own answers (the standard temporary folders, the account's recorded
// home), which a test cannot take away; nothing restores the real ones.
void set_standard_folders(const std::optional<QStringList>& temp, const std::optional<QString>& account_home);
} // namespace test_hooks

} // namespace velarix::core

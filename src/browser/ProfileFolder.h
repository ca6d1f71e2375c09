#pragma once

#include "core/LogCallback.h"

#include <QString>

#include <filesystem>

namespace velarix::browser {

// Where the private Chrome profile lives, and how it is made and removed. The standard place is
// "velarix_chrome_profile" directly in the system temporary folder. On POSIX systems that folder
// is shared, so the profile is used there only when it is a real folder (never a symbolic link)
// owned by the current user, kept owner-only; otherwise the user's own private place is used:
// {cache}/velarix/velarix_chrome_profile.

// A path as the file system library takes it (UTF-16 on Windows, the local 8-bit form elsewhere).
std::filesystem::path fs_path(const QString& p);

// The standard place (no check). Throws core::FolderError without a temporary folder.
QString standard_profile_path();
// The user's private place (no check). Throws core::FolderError without a home folder.
QString private_profile_path();

// The profile in use: the standard place while it is absent or ours, the private place otherwise.
// Nothing is created. Throws core::FolderError when neither can be formed.
QString temp_profile_path();

// Makes sure the profile folder exists and is ours and private, falling back to the private place
// (with a warning naming why) when the standard one is not; answers the folder to use. Throws
// BuildDriverError with a Spanish text when no usable folder can be had.
QString prepare_temp_profile(const core::LogCallback& log_callback);

// Whether the folder is a real folder of the current user (never through a link); `why` gets the
// Spanish reason otherwise. An absent folder is not ours.
bool is_own_private_folder(const QString& path, QString* why = nullptr);

// Deletes the profile tree without following any symbolic link (a link inside is removed, not
// what it points at); entries that cannot be deleted are skipped. Throws std::exception, touching
// nothing, when the folder is not ours (a link in its place included) or cannot be read.
void remove_profile_tree(const QString& path);

} // namespace velarix::browser

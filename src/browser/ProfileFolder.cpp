#include "browser/ProfileFolder.h"

#include "browser/BuildDriver.h"
#include "core/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include "win/WinFiles.h"
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velarix::browser {

namespace fs = std::filesystem;

fs::path fs_path(const QString& p)
{
#ifdef _WIN32
    return fs::path(p.toStdWString());
#else
    return fs::path(QFile::encodeName(p).toStdString());
#endif
}

namespace {

const QLatin1String kProfileName("velarix_chrome_profile");

enum class State { Absent, Ours, NotOurs };

State folder_state(const QString& path, QString* why)
{
#ifdef _WIN32
    const QFileInfo fi(path);
    // Links are tested before existence because exists() follows a link: one whose target is
    // missing would otherwise count as absent.
    if (fi.isSymLink() || fi.isJunction()) {
        if (why)
            *why = QStringLiteral("es un enlace");
        return State::NotOurs;
    }
    if (!fi.exists())
        return State::Absent;
    if (!fi.isDir()) {
        if (why)
            *why = QStringLiteral("no es una carpeta");
        return State::NotOurs;
    }
    return State::Ours;
#else
    struct stat st {};
    // lstat reports on a link itself; stat would report on its target and let a link to a folder
    // of ours pass.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // Only a missing path counts as absent. Other failures, such as a parent that may not be
        // searched, give NotOurs with the system's text.
        if (errno == ENOENT)
            return State::Absent;
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return State::NotOurs;
    }
    QString reason;
    if (S_ISLNK(st.st_mode))
        reason = QStringLiteral("es un enlace simbólico");
    else if (!S_ISDIR(st.st_mode))
        reason = QStringLiteral("no es una carpeta");
    else if (st.st_uid != ::geteuid())
        reason = QStringLiteral("pertenece a otro usuario");
    if (reason.isEmpty())
        return State::Ours;
    if (why)
        *why = reason;
    return State::NotOurs;
#endif
}

// Creates the last level owner-only when absent; answers whether it is then ours and private.
bool make_private_folder(const QString& path, QString* why)
{
#ifdef _WIN32
    if (folder_state(path, why) == State::Absent && !QDir().mkdir(path)) {
        if (why)
            *why = QStringLiteral("no se pudo crear");
        return false;
    }
    if (folder_state(path, why) != State::Ours)
        return false;
    // A temporary folder may be shared (C:\Temp on a server): the profile, its cookies and the
    // DevTools port file inside it are the user's alone. A file system without access lists (a
    // FAT drive) refuses; the folder is then used as the system made it, which for the user's
    // own %TEMP% is already private.
    unsigned long error = 0;
    win::restrict_to_current_user(QDir::toNativeSeparators(path).toStdWString(), &error);
    return true;
#else
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        if (why)
            *why = QStringLiteral("no se pudo crear: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (folder_state(path, why) != State::Ours)
        return false;
    // An older folder of ours may be open to others; nobody but us may write into the profile.
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || ((st.st_mode & 07777) != 0700 && ::chmod(p.constData(), 0700) != 0)) {
        if (why)
            *why = QStringLiteral("no se pudo dejar solo para el usuario");
        return false;
    }
    return true;
#endif
}

// Works depth first, because remove() deletes a directory only once it is empty. Where a subfolder
// stays, its parents stay too, their own removal failing quietly through ec. A failure to list the
// top folder reaches the caller.
void remove_tree_skipping(const fs::path& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        // The entry itself, never what a link points at.
        if (entry.symlink_status(ec).type() == fs::file_type::directory) {
            try {
                remove_tree_skipping(entry.path());
            } catch (const fs::filesystem_error&) {
                // An unreadable subfolder stays; the rest goes.
            }
        }
        // Deletes files and links. A subfolder the recursion already removed is simply missing
        // here, which is no error.
        fs::remove(entry.path(), ec);
    }
    std::error_code ec;
    fs::remove(dir, ec);
}

} // namespace

QString standard_profile_path()
{
    return core::temp_folder() + QLatin1Char('/') + kProfileName;
}

QString private_profile_path()
{
    return core::cache_folder() + QStringLiteral("/velarix/") + kProfileName;
}

QString temp_profile_path()
{
    const QString standard = standard_profile_path();
    // The private place is formed only when needed, so a missing home folder raises no error while
    // the standard place will do.
    return folder_state(standard, nullptr) == State::NotOurs ? private_profile_path() : standard;
}

bool is_own_private_folder(const QString& path, QString* why)
{
    if (folder_state(path, why) == State::Ours)
        return true;
    // folder_state leaves `why` untouched for an absent path, so empty means absent here. Callers
    // should pass an empty string, or an old text would stay as the reason.
    if (why && why->isEmpty())
        *why = QStringLiteral("no existe");
    return false;
}

QString prepare_temp_profile(const core::LogCallback& cb)
{
    QString standard;
    QString fallback;
    // The fallback path is formed inside the try as well, so a missing home folder also reaches
    // the caller as BuildDriverError.
    try {
        standard = standard_profile_path();
        QString why;
        if (make_private_folder(standard, &why))
            return standard;
        fallback = private_profile_path();
        core::log_to(cb,
            QStringLiteral("La carpeta del perfil temporal %1 no es segura (%2); se usará la carpeta privada %3")
                .arg(QDir::toNativeSeparators(standard), why, QDir::toNativeSeparators(fallback)),
            core::Level::Warning);
    } catch (const core::FolderError& e) {
        throw BuildDriverError(QString::fromUtf8(e.what()));
    }
    QString why;
    const QString parent = QFileInfo(fallback).absolutePath();
    // mkdir makes a single level, so the parents must come first. A failed mkpath leaves `why`
    // empty, hence the substitute text.
    if (!QDir().mkpath(parent) || !make_private_folder(fallback, &why))
        throw BuildDriverError(QStringLiteral("No se pudo crear la carpeta privada del perfil de Chrome %1: %2")
                                   .arg(QDir::toNativeSeparators(fallback), why.isEmpty() ? QStringLiteral("no se pudo crear") : why));
    return fallback;
}

void remove_profile_tree(const QString& path)
{
    // Whatever sits in the profile's place without being our folder (a link above all) stays as is.
    QString why;
    if (!is_own_private_folder(path, &why))
        throw std::runtime_error(why.toStdString());
    remove_tree_skipping(fs_path(path));
}

} // namespace velarix::browser

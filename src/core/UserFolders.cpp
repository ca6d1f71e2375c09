#include "core/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace velarix::core {

namespace {

std::mutex g_hooks_mutex;
std::optional<QStringList> g_temp;
std::optional<QString> g_account_home;

QString clean(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString first_usable(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        if (is_usable_base_folder(c))
            return clean(c);
    }
    return {};
}

} // namespace

FolderError::FolderError(const QString& text)
    : std::runtime_error(text.toStdString())
{
}

bool is_usable_base_folder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString p = clean(path);
    if (QDir::isRelativePath(p) || QDir(p).isRoot())
        return false;
    const QFileInfo fi(p);
    return fi.isDir() && !QDir(fi.canonicalFilePath()).isRoot();
}

QString temp_folder()
{
#ifdef _WIN32
    // Then the system's own answer (GetTempPathW, through Qt, which also lengthens a short name).
    QStringList candidates{qEnvironmentVariable("TEMP"), qEnvironmentVariable("TMP"), QDir::tempPath()};
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        candidates << local + QStringLiteral("/Temp");
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty())
        candidates << profile + QStringLiteral("/AppData/Local/Temp");
#else
    QStringList candidates{qEnvironmentVariable("TMPDIR"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
#endif
    {
        std::lock_guard lock(g_hooks_mutex);
        if (g_temp)
            candidates = QStringList{candidates.first()} + *g_temp;
    }
    const QString found = first_usable(candidates);
    if (found.isEmpty())
        throw FolderError(QStringLiteral("No se encontró la carpeta temporal del sistema (revisa la variable %1).")
#ifdef _WIN32
                              .arg(QStringLiteral("TEMP")));
#else
                              .arg(QStringLiteral("TMPDIR")));
#endif
    return found;
}

QString home_folder()
{
#ifdef _WIN32
    QStringList candidates{qEnvironmentVariable("USERPROFILE")};
    const QString drive = qEnvironmentVariable("HOMEDRIVE");
    const QString path = qEnvironmentVariable("HOMEPATH");
    if (!drive.isEmpty() && !path.isEmpty())
        candidates << drive + path;
    const QString name = QStringLiteral("USERPROFILE");
#else
    QStringList candidates{qEnvironmentVariable("HOME")};
    // The account's own record, as the login would have set HOME.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        candidates << QFile::decodeName(pw->pw_dir);
    const QString name = QStringLiteral("HOME");
#endif
    {
        std::lock_guard lock(g_hooks_mutex);
        if (g_account_home)
            candidates = QStringList{candidates.first(), *g_account_home};
    }
    const QString found = first_usable(candidates);
    if (found.isEmpty())
        throw FolderError(QStringLiteral("No se encontró la carpeta personal del usuario (revisa la variable %1).").arg(name));
    return found;
}

namespace {

// LOCALAPPDATA when it names a folder (one that names none is not created), else the home's
// standard place for it.
QString local_app_data()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (is_usable_base_folder(local))
        return clean(local);
    return home_folder() + QStringLiteral("/AppData/Local");
}

} // namespace

QString cache_folder()
{
#ifdef _WIN32
    return local_app_data();
#else
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (is_usable_base_folder(xdg))
        return clean(xdg);
    return home_folder() + QStringLiteral("/.cache");
#endif
}

QString TEMP_DOWNLOADS_DIR()
{
    return QDir::cleanPath(QFileInfo(local_app_data() + QStringLiteral("/Velarix/temp_downloads")).absoluteFilePath());
}

QString DEST_BASE()
{
    return QDir::cleanPath(home_folder() + QStringLiteral("/Downloads/Velarix"));
}

void StandardFolders::stand_in(const std::optional<QStringList>& temp, const std::optional<QString>& account_home)
{
    std::lock_guard lock(g_hooks_mutex);
    g_temp = temp;
    g_account_home = account_home;
}

} // namespace velarix::core

#include "core/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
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
    QStringList candidates{qEnvironmentVariable("TEMP"), qEnvironmentVariable("TMP")};
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    if (n > 0 && n <= MAX_PATH)
        candidates << QString::fromWCharArray(buf, int(n));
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

QString cache_folder()
{
#ifdef _WIN32
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (is_usable_base_folder(local))
        return clean(local);
    return home_folder() + QStringLiteral("/AppData/Local");
#else
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (is_usable_base_folder(xdg))
        return clean(xdg);
    return home_folder() + QStringLiteral("/.cache");
#endif
}

namespace test_hooks {

void set_standard_folders(const std::optional<QStringList>& temp, const std::optional<QString>& account_home)
{
    std::lock_guard lock(g_hooks_mutex);
    g_temp = temp;
    g_account_home = account_home;
}

} // namespace test_hooks

} // namespace velarix::core

/*
 * Answers whether a folder can take files and whether its disk has room, as a Spanish line for the
 * user or an empty text. Folders that do not exist yet are judged by their nearest existing
 * ancestor, both for the write probe and for the free space. The check before a run chains these
 * tests and stops at the first problem, while falta_espacio and es_error_de_espacio serve a run
 * already going. No state is kept between calls, so each answer holds only for the moment it was
 * asked.
 */
#include "download/Preflight.h"

#include "core/FileErrorText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

#ifndef _WIN32
#  include <cerrno>
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace velarix::download {

namespace {

QString absolute(const QString& path)
{
    // Cleaned of "..", doubled and trailing slashes, so paths can be compared as text further
    // down.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path itself when it exists, else its nearest existing ancestor.
QString nearest_existing(const QString& path)
{
    QString p = absolute(path);
    while (!QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).absolutePath();
        // A root is its own parent: without this stop, a root that does not exist would loop
        // forever. With only /a present, /a/b/c climbs to /a.
        if (up == p)
            break;
        p = up;
    }
    return p;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString reason_of(const std::error_code& ec)
{
    // Covers a used-up quota as well as a full disk.
    if (es_error_de_espacio(ec))
        return QStringLiteral("el disco está lleno");
    if (ec == std::errc::read_only_file_system)
        return QStringLiteral("el disco es de solo lectura");
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return QStringLiteral("no hay permiso de escritura");
    if (ec == std::errc::filename_too_long)
        return QStringLiteral("la ruta es demasiado larga");
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists)
        return QStringLiteral("una parte de la ruta es un archivo, no una carpeta");
    return core::causa_de_error(ec);
}

QString probe(const QString& folder);

QString cannot_write(const QString& which, const QString& folder, const QString& reason)
{
    return QStringLiteral("No se puede escribir en la carpeta %1 %2: %3.").arg(which, native(folder), reason);
}

// The folder, or the nearest folder it will be made in, takes a file; nothing is created that
// stays, so a run that files nothing leaves no empty folders behind.
QString comprobar_escribible(const QString& which, const QString& carpeta)
{
    const QString folder = absolute(carpeta);
    // Something that is not a folder in the way: say which, the system's error would not.
    const QString existing = nearest_existing(folder);
    // If /a/b is a file, asking for /a/b says a file is in its place, while asking for /a/b/c
    // names /a/b as the obstacle.
    if (!QFileInfo(existing).isDir()) {
        return cannot_write(which, carpeta, existing == folder
                                                ? QStringLiteral("en su lugar hay un archivo")
                                                : QStringLiteral("%1 es un archivo, no una carpeta").arg(native(existing)));
    }
    // The probe may run in an ancestor, but the message names the folder that was asked for.
    const QString why = probe(existing);
    return why.isEmpty() ? QString() : cannot_write(which, carpeta, why);
}

// Writes one byte into a new file of the folder and removes it; empty, or why it failed.
QString probe(const QString& folder)
{
    // Only a name already taken leads to another try with a new random number; other failures
    // return at once. NewOnly and O_EXCL refuse an existing file, so the probe never overwrites
    // one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString path = folder + QLatin1Char('/') + PREFIJO_PRUEBA + QStringLiteral("%1_%2")
                                          .arg(QCoreApplication::applicationPid())
                                          .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
#ifdef _WIN32
        QFile f(path);
        if (f.exists())
            continue;
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return core::causa_de_archivo(f);
        // The flush pushes the byte out of QFile's buffer, so a failed write shows here and not
        // first in close(), whose result is not looked at.
        const bool written = f.write("v", 1) == 1 && f.flush();
        // Read before close(), which can reset the file's error.
        const QString why = written ? QString() : core::causa_de_archivo(f);
        f.close();
        QFile::remove(path);
        return written ? QString() : why;
#else
        const QByteArray p = QFile::encodeName(path);
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return reason_of(std::error_code(errno, std::generic_category()));
        }
        int error = 0;
        if (::write(fd, "v", 1) != 1)
            error = errno;
        // Some file systems report a failed write only on close. An earlier write error is kept,
        // as it is the first cause.
        if (::close(fd) != 0 && !error)
            error = errno;
        ::unlink(p.constData());
        return error ? reason_of(std::error_code(error, std::generic_category())) : QString();
#endif
    }
    return QStringLiteral("no se pudo crear un archivo de prueba");
}

} // namespace

qint64 espacio_necesario(int archivos_anunciados)
{
    // A negative count adds nothing. The product is 64-bit: 400 files need 104857600 + 400 *
    // 256000 = 207257600 bytes, shown as "197,7 MB".
    return ESPACIO_MINIMO + ESPACIO_POR_ARCHIVO * std::max(archivos_anunciados, 0);
}

QString tamano_legible(qint64 bytes)
{
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(std::max<qint64>(bytes, 0));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024;
    // Starts at KB, since v has been divided once already, and ends at TB, the last unit: 2048 TB
    // stays "2048,0 TB".
    int u = 0;
    // Decided on the rounded figure, so 1023,96 KB reads "1,0 MB", never "1024,0 KB".
    while (u < 3 && std::round(v * 10) / 10 >= 1024) {
        v /= 1024;
        ++u;
    }
    return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) + QLatin1Char(' ')
        + QLatin1String(units[u]);
}

qint64 espacio_libre(const QString& ruta)
{
    // A folder still to be made has no storage of its own to ask about, so the disk of its nearest
    // existing ancestor is measured.
    const QStorageInfo st(nearest_existing(ruta));
    if (!st.isValid() || !st.isReady())
        return -1;
    return st.bytesAvailable();
}

QString comprobar_destino_escribible(const QString& carpeta)
{
    return comprobar_escribible(QStringLiteral("de destino"), carpeta);
}

QString comprobar_temporal_escribible(const QString& carpeta)
{
    return comprobar_escribible(QStringLiteral("temporal de descargas"), carpeta);
}

QString mensaje_sin_espacio(const QString& carpeta, qint64 libre, qint64 necesario)
{
    return QStringLiteral("No hay espacio suficiente en el disco de %1: quedan %2, se necesitan al menos %3.")
        .arg(native(carpeta), tamano_legible(libre), tamano_legible(necesario));
}

QString comprobar_espacio(const QString& carpeta, int archivos_anunciados)
{
    const qint64 libre = espacio_libre(carpeta);
    const qint64 necesario = espacio_necesario(archivos_anunciados);
    // An unknown free space (-1) passes: it is no proof of a full disk and must not block a run.
    if (libre < 0 || libre >= necesario)
        return {};
    return mensaje_sin_espacio(carpeta, libre, necesario);
}

QString comprobar_antes_de_descargar(const QString& carpeta_temporal, const QString& carpeta_destino,
                                     int archivos_anunciados)
{
    // Each later check runs only while no problem is found. Both write probes come before the
    // space checks, so a folder that refuses files is reported ahead of a disk that is merely
    // short of room.
    QString problem = comprobar_destino_escribible(carpeta_destino);
    if (problem.isEmpty())
        problem = comprobar_temporal_escribible(carpeta_temporal);
    if (problem.isEmpty())
        problem = comprobar_espacio(carpeta_destino, archivos_anunciados);
    if (problem.isEmpty())
        problem = comprobar_espacio(carpeta_temporal, archivos_anunciados);
    return problem;
}

bool falta_espacio(const QString& carpeta)
{
    const qint64 libre = espacio_libre(carpeta);
    // Measured against the fixed minimum alone, without the share per announced file, because
    // files already saved have used part of that. As above, -1 does not count as full.
    return libre >= 0 && libre < ESPACIO_MINIMO;
}

bool es_error_de_espacio(const std::error_code& ec)
{
    if (!ec)
        return false;
    // Compared as a condition, so codes of other categories that map to it match too; the raw
    // values below are checked in addition.
    if (ec == std::errc::no_space_on_device)
        return true;
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
    return ec.category() == std::system_category() && (ec.value() == 39 || ec.value() == 112);
#else
    // std::errc has no name for an exceeded quota, so the number is compared directly. The
    // category must be checked with it, since the same number means something else in another
    // category.
    return ec.value() == EDQUOT && (ec.category() == std::generic_category() || ec.category() == std::system_category());
#endif
}

} // namespace velarix::download

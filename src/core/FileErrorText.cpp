#include "core/FileErrorText.h"

#include "core/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>

namespace velarix::core {

namespace {

QString desconocida()
{
    return QStringLiteral("error desconocido del sistema");
}

QString con_codigo(const QString& phrase, int code)
{
    return QStringLiteral("%1 (código %2)").arg(phrase).arg(code);
}

} // namespace

QString causa_de_errno(int error)
{
    switch (error) {
    case 0:
        return desconocida();
    case EACCES:
    case EPERM:
        return QStringLiteral("permiso denegado");
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("no queda espacio en el disco");
    case EROFS:
        return QStringLiteral("el disco es de solo lectura");
    case ENOENT:
        return QStringLiteral("no existe la carpeta o el archivo");
    case ENOTDIR:
        return QStringLiteral("una parte de la ruta es un archivo, no una carpeta");
    case EISDIR:
        return QStringLiteral("la ruta es una carpeta, no un archivo");
    case EEXIST:
        return QStringLiteral("ya existe un archivo con ese nombre");
    case ENAMETOOLONG:
        return QStringLiteral("la ruta es demasiado larga");
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return QStringLiteral("el archivo está en uso por otro programa");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("hay demasiados archivos abiertos");
    case EIO:
        return QStringLiteral("error de lectura o escritura en el disco");
    case EFBIG:
        return QStringLiteral("el archivo es demasiado grande");
    case EXDEV:
        return QStringLiteral("el destino está en otro disco");
    case EINVAL:
        return QStringLiteral("el nombre no es válido");
    default:
        return con_codigo(desconocida(), error);
    }
}

QString causa_de_error_windows(unsigned long code)
{
    // Win32 codes by number so the mapping is tested on every platform.
    switch (code) {
    case 0:
        return desconocida();
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return QStringLiteral("no existe la carpeta o el archivo");
    case 5: // ERROR_ACCESS_DENIED
        return QStringLiteral("permiso denegado");
    case 19: // ERROR_WRITE_PROTECT
        return QStringLiteral("el disco es de solo lectura");
    case 21: // ERROR_NOT_READY
        return QStringLiteral("el disco no está listo");
    case 32: // ERROR_SHARING_VIOLATION
    case 33: // ERROR_LOCK_VIOLATION
        return QStringLiteral("el archivo está en uso por otro programa");
    case 39:  // ERROR_HANDLE_DISK_FULL
    case 112: // ERROR_DISK_FULL
        return QStringLiteral("no queda espacio en el disco");
    case 80:  // ERROR_FILE_EXISTS
    case 183: // ERROR_ALREADY_EXISTS
        return QStringLiteral("ya existe un archivo con ese nombre");
    case 4: // ERROR_TOO_MANY_OPEN_FILES
        return QStringLiteral("hay demasiados archivos abiertos");
    case 123: // ERROR_INVALID_NAME
        return QStringLiteral("el nombre no es válido");
    case 206: // ERROR_FILENAME_EXCED_RANGE
        return QStringLiteral("la ruta es demasiado larga");
    case 267: // ERROR_DIRECTORY
        return QStringLiteral("una parte de la ruta es un archivo, no una carpeta");
    case 17: // ERROR_NOT_SAME_DEVICE
        return QStringLiteral("el destino está en otro disco");
    case 1117: // ERROR_IO_DEVICE
    case 23:   // ERROR_CRC
        return QStringLiteral("error de lectura o escritura en el disco");
    default:
        return con_codigo(desconocida(), int(code));
    }
}

QString causa_de_error(const std::error_code& ec)
{
    if (!ec)
        return desconocida();
#ifdef _WIN32
    if (ec.category() == std::system_category())
        return causa_de_error_windows(static_cast<unsigned long>(ec.value()));
#endif
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return causa_de_errno(ec.value());
    // Another library's category: its portable meaning, when it has one.
    const std::error_condition cond = ec.default_error_condition();
    if (cond.category() == std::generic_category())
        return causa_de_errno(cond.value());
    return con_codigo(desconocida(), ec.value());
}

QString causa_de_archivo(const QFileDevice& file)
{
#ifdef _WIN32
    const unsigned long code = last_windows_error();
#else
    const int code = errno;
#endif
    switch (file.error()) {
    case QFileDevice::ResourceError:
        return QStringLiteral("no queda espacio en el disco");
    case QFileDevice::PermissionsError:
        return QStringLiteral("permiso denegado");
    case QFileDevice::NoError:
        return desconocida();
    default:
        break;
    }
#ifdef _WIN32
    if (code != 0)
        return causa_de_error_windows(code);
#else
    if (code != 0)
        return causa_de_errno(code);
#endif
    switch (file.error()) {
    case QFileDevice::ReadError:
        return QStringLiteral("no se pudo leer");
    case QFileDevice::WriteError:
        return QStringLiteral("no se pudo escribir");
    case QFileDevice::OpenError:
        return QStringLiteral("no se pudo abrir");
    case QFileDevice::RenameError:
    case QFileDevice::RemoveError:
    case QFileDevice::CopyError:
        return QStringLiteral("el archivo está en uso o protegido");
    default:
        return desconocida();
    }
}

QString crear_carpeta(const QString& ruta)
{
#ifdef _WIN32
    const std::filesystem::path p(ruta.toStdWString());
#else
    const std::filesystem::path p(QFile::encodeName(ruta).toStdString());
#endif
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec)
        return causa_de_error(ec);
    if (!QFileInfo(ruta).isDir())
        return causa_de_errno(ENOTDIR);
    return {};
}

QString no_se_pudo_escribir(const QString& ruta, const QString& causa)
{
    return QStringLiteral("No se pudo escribir %1: %2.").arg(QDir::toNativeSeparators(ruta), causa);
}

QString no_se_pudo_leer(const QString& ruta, const QString& causa)
{
    return QStringLiteral("No se pudo leer %1: %2.").arg(QDir::toNativeSeparators(ruta), causa);
}

} // namespace velarix::core

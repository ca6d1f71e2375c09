#pragma once

#include <QFileDevice>
#include <QString>

#include <system_error>

namespace velarix::core {

// Why a file operation failed, as a short Spanish phrase the user can act on ("permiso denegado").
// Every layer that reports a file error goes through these, so no library's or system's own
// (English, or system-language) text reaches the log.

// From a POSIX errno value.
QString causa_de_errno(int error);

// From a std::error_code (generic or system category; on Windows the system category holds a
// Win32 error code).
QString causa_de_error(const std::error_code& ec);

// From a Win32 error code (GetLastError); plain numbers, so it is the same on every platform.
QString causa_de_error_windows(unsigned long code);

// From a QFile/QSaveFile that just failed. Call it right after the failing call: the system's
// own error code (errno, or GetLastError on Windows) is read first because Qt's FileError alone
// says "could not open" without the cause.
QString causa_de_archivo(const QFileDevice& file);

// Makes the folder and its parents; empty, or the cause when it could not.
QString crear_carpeta(const QString& ruta);

// "No se pudo escribir {ruta}: {causa}." with the path in the system's own separators.
QString no_se_pudo_escribir(const QString& ruta, const QString& causa);
// "No se pudo leer {ruta}: {causa}."
QString no_se_pudo_leer(const QString& ruta, const QString& causa);

} // namespace velarix::core

#pragma once

#include <QString>

#include <system_error>

namespace velarix::download {

// Checks made before the first click of a run, so that a folder that cannot take the files or a
// disk without room is told once, at the start, instead of file by file. Each answers an empty
// text when all is well, else the Spanish line for the user.

// The room a run asks for on a disk: 100 MB, plus 250 KB for each announced file. Sizes count in
// units of 1024, as Windows shows them.
inline constexpr qint64 ESPACIO_MINIMO = qint64(100) * 1024 * 1024;
inline constexpr qint64 ESPACIO_POR_ARCHIVO = qint64(250) * 1024;
qint64 espacio_necesario(int archivos_anunciados);

// A size as the user reads it: "512 bytes", "250,0 KB", "85,3 MB", "1,2 GB".
QString tamano_legible(qint64 bytes);

// Bytes this user may still write on the disk holding the path (its nearest existing folder), or
// -1 when the system does not say.
qint64 espacio_libre(const QString& ruta);

// Writes and removes a probe file in the folder, or where it is still to be made in its nearest
// existing folder (nothing is created). Otherwise:
// "No se puede escribir en la carpeta de destino {ruta}: {motivo}."
QString comprobar_destino_escribible(const QString& carpeta);
// The same for the temporary download folder:
// "No se puede escribir en la carpeta temporal de descargas {ruta}: {motivo}."
QString comprobar_temporal_escribible(const QString& carpeta);
// The probe's name starts so; a wait for a download passes such a file over.
inline const QString PREFIJO_PRUEBA = QStringLiteral(".velarix_prueba_escritura_");

// Whether the disk of the folder has espacio_necesario(archivos_anunciados) free. Otherwise:
// "No hay espacio suficiente en el disco de {ruta}: quedan {libre}, se necesitan al menos {necesario}."
// A disk whose free space the system does not tell passes.
QString comprobar_espacio(const QString& carpeta, int archivos_anunciados);
// The same text, for a check made during a run.
QString mensaje_sin_espacio(const QString& carpeta, qint64 libre, qint64 necesario);

// The whole check before a run: the destination, then the temporary folder can be written, then both disks (the temporary
// download folder's and the destination's) have room. The first problem found, or empty.
QString comprobar_antes_de_descargar(const QString& carpeta_temporal, const QString& carpeta_destino,
                                     int archivos_anunciados);

// During a run: whether the disk of the folder is out of space (less than ESPACIO_MINIMO free),
// which makes a stalled download or a failed write or move a full disk rather than a bad file.
bool falta_espacio(const QString& carpeta);
// Whether a file-system error code says the disk (or the user's quota) is full.
bool es_error_de_espacio(const std::error_code& ec);

} // namespace velarix::download

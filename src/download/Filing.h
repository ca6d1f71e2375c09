#pragma once

#include "documents/FolderRule.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

namespace velarix::download {

QString normalize_filename(const QString& name);
QString get_unique_filename(const QString& dst_dir, const QString& filebase, const QString& ext);
// Returns the path where the file now lies. Throws std::runtime_error on a file-system failure,
// in which case the source stays where it was. The folder is destino_de_archivo's.
QString move_to_ruc_year_month(const QString& src, const QString& ruc, const QString& year, const QString& month,
                               const QString& filebase, const QString& ext,
                               const QString& tipo_tabla = QStringLiteral("CompRecibidos"));
// Moves the file into that folder (created when missing) under the first free name of
// get_unique_filename; the same failures as move_to_ruc_year_month.
QString archivar_en_carpeta(const QString& src, const QString& folder, const QString& filebase, const QString& ext);

// "emitidos" or "recibidos", the direction folder for a table kind label.
QString direccion_de_tabla(const QString& tipo_tabla);

// Where filing puts a row's document: DEST_BASE/{ruc}/{direction}/{year}/{month} and the name it
// gets while that name is free (a taken name only gains a "_(n)" counter). The one rule for the
// place of a document, for filing and for any look at what is already filed.
//
// ruc, year and month are what the page shows ("SIN_RUC" or SIN_CONTRIBUYENTE when it showed no taxpayer); the access
// key corrects them: its emission date gives the month, and in an issued query its RUC gives the
// taxpayer. `clave` is the row's key; when it is empty the file base stands for it (a received
// row's files are named after their key). Without a valid key the page's values stand.
// The taxpayer folder of a run whose page shows no taxpayer, until its documents name one.
inline const QString SIN_CONTRIBUYENTE = QStringLiteral("_sin_contribuyente");

struct DestinoArchivo {
    QString carpeta;
    QString nombre;
    QString ruta() const { return carpeta + QLatin1Char('/') + nombre; }
};
DestinoArchivo destino_de_archivo(const QString& ruc, const QString& year, const QString& month,
                                  const QString& filebase, const QString& ext,
                                  const QString& tipo_tabla = QStringLiteral("CompRecibidos"),
                                  const QString& clave = {});

// The folder of one document and how it was chosen. A received XML once read names its other
// party, which may move it to another taxpayer's folder; without it this is destino_de_archivo's folder.
struct CarpetaDeDocumento {
    QString carpeta;
    documents::FolderDecision decision;
};
CarpetaDeDocumento carpeta_de_documento(const QString& ruc, const QString& year, const QString& month,
                                        const QString& tipo_tabla, const QString& clave,
                                        const std::optional<documents::OtherParty>& otra_parte = std::nullopt);
// DEST_BASE/{ruc}/{direction}/{year}/{month} exactly as given: the query's own month folder.
QString carpeta_de_consulta(const QString& ruc, const QString& year, const QString& month, const QString& tipo_tabla);

// Whether a document is already filed under the very name filing would give it now (a
// non-empty file there), and whether a new download holds exactly the bytes filed there: the
// next run fetches and files only what is missing.
bool ya_archivado(const DestinoArchivo& destino);
// The name a file is filed under when that name is free.
QString nombre_archivado(const QString& filebase, const QString& ext);
bool mismos_bytes_que_archivado(const DestinoArchivo& destino, const QString& descargado);

// Longest file name, in UTF-8 bytes, that every target file system takes (255 bytes on Linux and
// macOS; Windows counts 255 UTF-16 units, which never exceed the UTF-8 bytes).
inline constexpr int MAX_FILENAME_BYTES = 255;

namespace detail {
enum class MoveResult { Moved, TargetExists, Failed };
// Moves src to dst without ever replacing dst: a rename on one volume, else a copy to a freshly
// created dst, verified, then removal of src. `error` gets a reason on Failed.
MoveResult move_no_replace(const QString& src, const QString& dst, QString* error = nullptr);
} // namespace detail

class DownloadTestAccess;

// Where a test steps into filing; only DownloadTestAccess sets them.
class FilingTestPoints {
public:
    // move_no_replace takes the copy path even on one volume, as across volumes.
    static bool force_copy() { return s_force_copy.load(); }
    // Called by move_to_ruc_year_month after it chose a free name and before it moves there.
    static void before_move(const QString& chosen_path)
    {
        if (auto hook = s_before_move.load())
            hook(chosen_path);
    }

private:
    friend class DownloadTestAccess;
    static inline std::atomic<bool> s_force_copy{false};
    static inline std::atomic<void (*)(const QString&)> s_before_move{nullptr};
};

} // namespace velarix::download

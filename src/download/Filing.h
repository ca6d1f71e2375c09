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
// Moves the file into that folder (created when missing) under the first free name of
// get_unique_filename. Returns the path where the file now lies. Throws std::runtime_error on a
// file-system failure, in which case the source stays where it was.
QString archivar_en_carpeta(const QString& src, const QString& folder, const QString& filebase, const QString& ext);
// A folder's name made safe as a file's base is ("_" when nothing is left), so no folder filing
// is given can leave the root it lies under.
QString nombre_de_carpeta(const QString& nombre);

// A folder and the name a file gets there.
struct DestinoArchivo {
    QString carpeta;
    QString nombre;
    QString ruta() const { return carpeta + QLatin1Char('/') + nombre; }
};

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

#pragma once

#include <QString>

#include <optional>

namespace velarix::download {

// {LOCALAPPDATA or ~/AppData/Local}/Velarix/temp_downloads, read from the environment at each call.
QString TEMP_DOWNLOADS_DIR();
// ~/Downloads/Velarix
QString DEST_BASE();
inline constexpr int WAIT_DOWNLOAD_TIMEOUT = 180;

// Newest finished PDF or XML in the folder, or nothing when the time ran out.
std::optional<QString> wait_latest_finished_file(const QString& folder, double timeout = WAIT_DOWNLOAD_TIMEOUT);
QString normalize_filename(const QString& name);
QString get_unique_filename(const QString& dst_dir, const QString& filebase, const QString& ext);
// Returns the path where the file now lies. Throws std::runtime_error on a file-system failure,
// in which case the source stays where it was.
QString move_to_ruc_year_month(const QString& src, const QString& ruc, const QString& year, const QString& month,
                               const QString& filebase, const QString& ext,
                               const QString& tipo_tabla = QStringLiteral("CompRecibidos"));

} // namespace velarix::download

#pragma once

#include <QByteArray>
#include <QString>

namespace velarix::documents {

// A whole PDF: "%PDF-" at the start and "%%EOF" within its last kilobyte.
bool pdf_is_complete(const QByteArray& bytes);
// The same for a file on disk, reading only its two ends.
bool pdf_file_is_complete(const QString& path);
// "El PDF descargado está incompleto."
QString pdf_incomplete_message();

} // namespace velarix::documents

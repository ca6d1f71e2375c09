#pragma once

#include <QByteArray>
#include <QString>

#include <zip.h>

namespace velarix::documents {

// How the workbook and zip libraries are handed a file. On Windows a user's folder often holds
// "José" or "Muñoz", which the narrow C calls cannot name: libzip is given the file through its
// wide-name source, and libxlsxwriter UTF-8 names, which its Windows build opens through the wide
// calls.

// The name libxlsxwriter is given for path.
QByteArray workbook_file_name(const QString& path);
// The folder for libxlsxwriter's temporary files, in the same form.
QByteArray workbook_temp_folder();
// The zip at path opened with libzip's flags; nullptr when it cannot be, with libzip's error code
// in *error.
zip_t* open_zip(const QString& path, int flags, int* error = nullptr);

} // namespace velarix::documents

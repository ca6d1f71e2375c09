/*
 * Gives libxlsxwriter its paths as bytes and opens zips for libzip through a file source, in the
 * name form each platform needs.
 */
#include "documents/LibraryFiles.h"

#include <QDir>
#include <QFile>

namespace velarix::documents {

QByteArray workbook_file_name(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QByteArray workbook_temp_folder()
{
    return workbook_file_name(QDir::tempPath());
}

zip_t* open_zip(const QString& path, int flags, int* error)
{
    zip_error_t e;
    zip_error_init(&e);
#ifdef _WIN32
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    zip_source_t* src = zip_source_win32w_create(name.c_str(), 0, -1, &e);
#else
    zip_source_t* src = zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, &e);
#endif
    zip_t* z = src ? zip_open_from_source(src, flags, &e) : nullptr;
    // zip_open_from_source takes over the source only when it succeeds; after a failure it still
    // belongs to this function.
    if (src && !z)
        zip_source_free(src);
    if (error)
        *error = z ? 0 : zip_error_code_zip(&e);
    zip_error_fini(&e);
    return z;
}

} // namespace velarix::documents

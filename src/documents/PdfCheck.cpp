/*
 * Judges from its two ends whether a PDF, held in memory or on disk, is whole, and supplies the
 * message for one that is not.
 */
#include "documents/PdfCheck.h"

#include <QFile>

namespace velarix::documents {

namespace {
constexpr qint64 TAIL = 1024;
}

bool pdf_is_complete(const QByteArray& bytes)
{
    return bytes.startsWith("%PDF-") && bytes.right(TAIL).contains("%%EOF");
}

bool pdf_file_is_complete(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(5);
    const qint64 size = f.size();
    if (head != "%PDF-")
        return false;
    // A file of 1024 bytes or less skips the seek, so readAll() goes on from byte 5.
    if (size > TAIL && !f.seek(size - TAIL))
        return false;
    return f.readAll().contains("%%EOF");
}

QString pdf_incomplete_message()
{
    return QStringLiteral("El PDF descargado está incompleto.");
}

} // namespace velarix::documents

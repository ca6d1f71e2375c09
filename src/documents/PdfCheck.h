#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velarix::documents {

// A whole PDF: "%PDF-" at the start and "%%EOF" within its last kilobyte.
bool pdf_is_complete(const QByteArray& bytes);
// The same for a file on disk, reading only its two ends.
bool pdf_file_is_complete(const QString& path);
// "El PDF descargado está incompleto."
QString pdf_incomplete_message();

// An HTML page (an error or login page served in place of the file), by its first bytes.
bool looks_like_html(const QByteArray& head);
// "El PDF descargado no es un PDF (es una página HTML)."
QString pdf_html_message();

// The valid access keys that the PDF's page content shows, in the order they appear: the text of
// its content streams (Flate streams inflated), from literal and hex strings, with the digits of
// one line joined again when the generator drew them with several text operators. Empty when the
// text cannot be read (another filter, a font whose codes are no digits).
QStringList pdf_access_keys(const QByteArray& pdf);
// The valid access keys in a file name ("{clave}.pdf", "RIDE_{clave} (1).pdf").
QStringList access_keys_in_name(const QString& file_name);

// Whether a PDF is the row's: its content decides when it shows any valid key, its name only when
// the content shows none. Nothing to say when the deciding keys hold the row's or none; otherwise
// the other document's key.
QString pdf_other_document_key(const QString& file_name, const QByteArray& pdf, const QString& row_key);
// "El PDF descargado es de otro comprobante ({clave})."
QString pdf_other_document_message(const QString& clave);

} // namespace velarix::documents

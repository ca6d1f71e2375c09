#pragma once

#include "documents/XmlElement.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velarix::documents {

// The three shapes in which the portal serves a document.
enum class XmlShape {
    Autorizacion, // <autorizacion> with the signed document as text in <comprobante>
    Respuesta,    // the same inside RespuestaAutorizacionComprobante/autorizaciones
    Firmado,      // the bare signed document
};

// What an authorised file holds once unwrapped.
struct AuthorizedXml {
    XmlShape shape = XmlShape::Autorizacion;
    QString estado;
    QString numero_autorizacion;
    QDateTime fecha_autorizacion; // as written, without its offset; invalid when absent
    XmlElement document;          // the signed document's root (factura, notaCredito, ...)
    QString clave_acceso;         // infoTributaria/claveAcceso
};

struct XmlCheckResult {
    bool ok = false;
    QString motivo; // why it is not an authorised document, in Spanish; empty when ok
    std::optional<AuthorizedXml> xml;
    // The file is the portal's whole answer and states another state than authorised: the
    // document's own state, which another download of it gives again.
    bool estado_declarado = false;

    // "El XML descargado no es un comprobante autorizado: {motivo}."
    QString message() const;
};

// Whether the bytes are an authorised document whose key is expected_key. With an empty
// expected_key the inner key only has to be valid (for files found in a folder).
XmlCheckResult check_xml(const QByteArray& bytes, const QString& expected_key);

// "dd/mm/yyyy HH:MM:SS" or ISO 8601 with an offset; invalid when neither.
QDateTime parse_authorization_date(const QString& text);

} // namespace velarix::documents

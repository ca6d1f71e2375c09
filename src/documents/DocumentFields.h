#pragma once

#include "documents/DocumentType.h"
#include "documents/XmlCheck.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

namespace velarix::documents {

// Amounts in cents: the documents write two decimals, and sums must not drift.
using Cents = qint64;

// What the folder rule and the summary need from one document.
struct DocumentFields {
    DocumentType type = DocumentType::Desconocido;
    QString version;
    QString clave_acceso;
    QString numero_autorizacion;
    QString numero; // estab-ptoEmi-secuencial
    QDate fecha_emision; // a guía's comes from its key
    QString emisor_ruc, emisor_nombre;
    // The other party: buyer, supplier of a liquidación, retained party, a guía's first recipient.
    QString contraparte_id, contraparte_nombre, contraparte_tipo_id;
    QString transportista_ruc; // guías only
    // IVA bases by codigoPorcentaje ("0", "2", "3", "4", "5", "6", "7", "8", "10", or any other).
    std::map<QString, Cents> bases_iva;
    Cents iva = 0;
    Cents ice = 0;
    std::optional<Cents> total; // none for guías and retenciones
    Cents retenido_renta = 0, retenido_iva = 0, retenido_otros = 0;
    QDateTime fecha_autorizacion;
};

// "115.00" -> 11500; a malformed amount reads as 0.
Cents parse_cents(const QString& text);

// Reads an unwrapped authorised document; unknown elements are ignored, missing ones stay empty.
DocumentFields read_fields(const AuthorizedXml& xml);

} // namespace velarix::documents

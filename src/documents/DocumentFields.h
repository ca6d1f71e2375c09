#pragma once

#include "documents/Amount.h"
#include "documents/DocumentType.h"
#include "documents/XmlCheck.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace velarix::documents {

// One withholding line of a retención, with the document it withholds on.
struct WithholdingLine {
    QString codigo;           // 1 renta, 2 IVA, 6 ISD
    QString codigo_retencion; // "303", "312", ...
    Cents base = 0;
    QString porcentaje;       // as written: "1.75"
    Cents valor = 0;
    QString cod_doc_sustento, num_doc_sustento;
    QDate fecha_doc_sustento;
};

// A document another one modifies or withholds on.
struct DocumentReference {
    QString cod_doc, numero;
    QDate fecha;
    bool empty() const { return cod_doc.isEmpty() && numero.isEmpty() && !fecha.isValid(); }
};

// What the folder rule and the month workbook need from one document.
struct DocumentFields {
    DocumentType type = DocumentType::Desconocido;
    QString version;
    QString estado;
    QString clave_acceso;
    QString numero_autorizacion;
    QString numero; // estab-ptoEmi-secuencial
    QDate fecha_emision; // a guía's comes from its key
    QString emisor_ruc, emisor_nombre;
    // The other party: buyer, supplier of a liquidación, retained party, a guía's first recipient.
    QString contraparte_id, contraparte_nombre, contraparte_tipo_id;
    QDateTime fecha_autorizacion;

    // IVA by codigoPorcentaje ("0", "2", "3", "4", "5", "6", "7", "8", "10", or any other).
    std::map<QString, Cents> bases_iva;
    std::map<QString, Cents> iva_por_codigo;
    Cents iva = 0;
    Cents ice = 0;
    Cents irbpnr = 0;
    Cents otros_impuestos = 0; // tax lines of a codigo that is none of IVA, ICE, IRBPNR
    Cents descuento = 0;
    Cents propina = 0;
    std::optional<Cents> total; // none for guías and retenciones
    Cents sin_impuestos = 0;    // totalSinImpuestos

    // The same figures in the document's own decimals, so its check rounds nothing first.
    struct Exact {
        Micros total = 0, sin_impuestos = 0, impuestos = 0, propina = 0;
    } exact;
    // The total against totalSinImpuestos plus every tax line's value plus propina, as the SRI
    // adds them (a base is never added: an ICE inside the IVA base counts once); 0 within half a cent.
    Cents difference() const;
    DocumentReference modificado; // notas de crédito y débito
    QStringList formas_pago;      // codes, in the document's order, each once

    QString periodo_fiscal; // retenciones: "mm/yyyy"
    std::vector<WithholdingLine> retenciones;

    QString transportista_ruc, transportista_nombre; // guías
    QDate inicio_transporte, fin_transporte;
    QStringList destinatarios; // "id nombre" of each recipient
};

// "115.00" -> 11500; a malformed amount reads as 0.
Cents parse_cents(const QString& text);

// Reads an unwrapped authorised document; unknown elements are ignored, missing ones stay empty.
DocumentFields read_fields(const AuthorizedXml& xml);

// The name of a payment code from the SRI's table, empty for a code it does not list.
QString payment_method_name(const QString& code);

} // namespace velarix::documents

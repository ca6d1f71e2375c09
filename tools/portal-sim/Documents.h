#pragma once

#include "Scenario.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace velarix::sim {

// Modulo-11 check digit of an access key's first 48 digits (weights 2..7 from the right;
// 11 gives 0 and 10 gives 1). -1 when the text is not 48 digits.
int access_key_check_digit(const QString& first48);
// 49 digits whose last one is the check digit of the others.
bool is_valid_access_key(const QString& key);

// A tax line of an invoice-like document (codigo 2 IVA, 3 ICE, 5 IRBPNR), amounts in cents.
struct TaxLine {
    int codigo = 2;
    int codigo_porcentaje = 0;
    int tarifa = 0; // percent
    qint64 base = 0;
    qint64 valor = 0;
};

// One withholding of a retention (codigo 1 renta, 2 IVA, 6 ISD).
struct Withholding {
    int codigo = 1;
    QString codigo_retencion;
    QString porcentaje; // "1.75"
    qint64 base = 0;
    qint64 valor = 0;
};

// One listed document, everything derived from the scenario and its row.
struct Document {
    int row = 0;
    QString clave;          // the document's own access key (also when its cell is shown empty)
    QString clave_celda;    // what the key cell shows
    QString tipo_nombre;    // "Factura", ...
    QString cod_doc;        // "01", ...
    QString serie;          // "001-001-000000123"
    QString tipo_serie;     // what the type-and-series cell shows
    QString contraparte_ruc;
    QString contraparte_nombre;
    QString fecha_emision;      // dd/mm/yyyy
    QString fecha_autorizacion; // dd/mm/yyyy hh:mm:ss
    QString valor_sin_impuestos, iva, importe_total; // "123.45"
    bool has_xml_link = true;
    bool has_pdf_link = true;

    DocType tipo = DocType::Factura;
    XmlShape shape = XmlShape::Autorizacion;
    bool old_authorization = false;
    // The party the XML names besides the issuer (buyer, supplier, retained party, recipient).
    QString otra_parte_id, otra_parte_nombre, otra_parte_tipo;
    QString transportista_ruc, transportista_nombre; // guías
    std::vector<TaxLine> impuestos;
    std::vector<Withholding> retenciones;
    qint64 base_total = 0, iva_total = 0, total = 0; // cents
    qint64 propina = 0, descuento = 0;                // facturas
    QStringList formas_pago;                          // facturas and liquidaciones: codes, one pago each
    QString fecha_modificado;                         // notas: the modified factura's date, dd/mm/yyyy

    QString xml_file_name(bool upper_ext) const;
    QString pdf_file_name() const;
};

Document make_document(const Scenario& s, int row);
// The root element, info element and table name of a type.
QString root_element(DocType t);
QString type_listing_name(DocType t);
// The type's code in keys and XMLs: "01", "03", ...
QString type_code(DocType t);
// The signed document alone (what the bare shape serves, and what the wrappers carry).
QString signed_document(const Scenario& s, const Document& d);
// The portal's answer refusing the document: estado "NO AUTORIZADO", no authorisation number.
QByteArray document_xml_not_authorized(const Scenario& s, const Document& d);
// The authorisation XML: the portal's answer wrapping the signed invoice, which carries the key.
QByteArray document_xml(const Scenario& s, const Document& d);
// A one-page PDF (the printed form) that shows the key.
QByteArray document_pdf(const Scenario& s, const Document& d);

// A minimal PDF of text lines (ASCII; other characters lose their accents or become '?').
QByteArray make_text_pdf(const QStringList& lines);

} // namespace velarix::sim

#pragma once

#include <QString>

namespace velarix::documents {

enum class DocumentType {
    Factura,
    LiquidacionCompra,
    NotaCredito,
    NotaDebito,
    GuiaRemision,
    Retencion,
    Desconocido,
};

// By the signed document's root element (factura, notaCredito, ...).
DocumentType type_for_root(QStringView root);
// By codDoc ("01", "03", ...).
DocumentType type_for_cod_doc(QStringView cod_doc);
// What the summary shows: "Factura", "Nota de crédito", ...
QString type_name(DocumentType type);

} // namespace velarix::documents

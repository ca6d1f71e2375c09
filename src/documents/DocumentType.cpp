/*
 * Maps a document's root element or its codDoc to one enum, and the enum to the Spanish name shown
 * to users. Both lookups compare the exact text, case included, and answer Desconocido for the
 * rest, so callers need no error path. A new type needs an entry in each of the three functions.
 */
#include "documents/DocumentType.h"

namespace velarix::documents {

DocumentType type_for_root(QStringView root)
{
    if (root == u"factura")
        return DocumentType::Factura;
    if (root == u"liquidacionCompra")
        return DocumentType::LiquidacionCompra;
    if (root == u"notaCredito")
        return DocumentType::NotaCredito;
    if (root == u"notaDebito")
        return DocumentType::NotaDebito;
    if (root == u"guiaRemision")
        return DocumentType::GuiaRemision;
    if (root == u"comprobanteRetencion")
        return DocumentType::Retencion;
    return DocumentType::Desconocido;
}

DocumentType type_for_cod_doc(QStringView cod_doc)
{
    if (cod_doc == u"01")
        return DocumentType::Factura;
    if (cod_doc == u"03")
        return DocumentType::LiquidacionCompra;
    if (cod_doc == u"04")
        return DocumentType::NotaCredito;
    if (cod_doc == u"05")
        return DocumentType::NotaDebito;
    if (cod_doc == u"06")
        return DocumentType::GuiaRemision;
    if (cod_doc == u"07")
        return DocumentType::Retencion;
    return DocumentType::Desconocido;
}

QString type_name(DocumentType type)
{
    switch (type) {
    case DocumentType::Factura: return QStringLiteral("Factura");
    case DocumentType::LiquidacionCompra: return QStringLiteral("Liquidación de compra");
    case DocumentType::NotaCredito: return QStringLiteral("Nota de crédito");
    case DocumentType::NotaDebito: return QStringLiteral("Nota de débito");
    case DocumentType::GuiaRemision: return QStringLiteral("Guía de remisión");
    case DocumentType::Retencion: return QStringLiteral("Comprobante de retención");
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    // With no default case, a compiler that warns about unhandled enumerators points here when a
    // type is added.
    case DocumentType::Desconocido: break;
    }
    return QStringLiteral("Desconocido");
}

} // namespace velarix::documents

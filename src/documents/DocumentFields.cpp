/*
 * Turns an unwrapped authorised XML into the flat record that filing and the monthly summary work
 * from. The root element's name picks the document type, and the type picks the info element, the
 * names under which the other party is stored and the place of the tax lines and the total. The
 * access key, when its check digit holds, fills in a number or emission date the XML lacks.
 * Amounts pass through parse_cents, so sums are made on whole cents.
 */
#include "documents/DocumentFields.h"

#include "documents/AccessKey.h"

#include <cmath>

namespace velarix::documents {

namespace {

QString info_element(DocumentType t)
{
    switch (t) {
    case DocumentType::Factura: return QStringLiteral("infoFactura");
    case DocumentType::LiquidacionCompra: return QStringLiteral("infoLiquidacionCompra");
    case DocumentType::NotaCredito: return QStringLiteral("infoNotaCredito");
    case DocumentType::NotaDebito: return QStringLiteral("infoNotaDebito");
    case DocumentType::GuiaRemision: return QStringLiteral("infoGuiaRemision");
    case DocumentType::Retencion: return QStringLiteral("infoCompRetencion");
    case DocumentType::Desconocido: break;
    }
    return {};
}

// Adds each line to the running totals, so two lines with the same codigoPorcentaje share one
// entry of bases_iva. Code 2 is counted as IVA and code 3 as ICE; lines with another code change
// nothing.
void add_tax_lines(const std::vector<const XmlElement*>& lines, DocumentFields& f)
{
    for (const XmlElement* line : lines) {
        const QString codigo = line->text_at(u"codigo");
        const Cents base = parse_cents(line->text_at(u"baseImponible"));
        const Cents valor = parse_cents(line->text_at(u"valor"));
        if (codigo == QLatin1String("2")) {
            f.bases_iva[line->text_at(u"codigoPorcentaje")] += base;
            f.iva += valor;
        } else if (codigo == QLatin1String("3")) {
            f.ice += valor;
        }
    }
}

// Collects lines under either element name, impuesto or retencion, so one pass serves both ways of
// writing a withholding.
void add_withholdings(const XmlElement& root, DocumentFields& f)
{
    std::vector<const XmlElement*> lines;
    root.collect(u"impuesto", lines);
    root.collect(u"retencion", lines);
    for (const XmlElement* line : lines) {
        // A line without valorRetenido is not a withholding, though it may carry the same element
        // name.
        if (!line->child(u"valorRetenido"))
            continue;
        const QString codigo = line->text_at(u"codigo");
        const Cents v = parse_cents(line->text_at(u"valorRetenido"));
        if (codigo == QLatin1String("1"))
            f.retenido_renta += v;
        else if (codigo == QLatin1String("2"))
            f.retenido_iva += v;
        else
            f.retenido_otros += v;
    }
}

} // namespace

Cents parse_cents(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? Cents(std::llround(v * 100.0)) : 0;
}

DocumentFields read_fields(const AuthorizedXml& xml)
{
    DocumentFields f;
    const XmlElement& doc = xml.document;
    f.type = type_for_root(doc.name);
    f.version = doc.attribute(u"version");
    f.clave_acceso = xml.clave_acceso;
    f.numero_autorizacion = xml.numero_autorizacion;
    f.fecha_autorizacion = xml.fecha_autorizacion;
    f.emisor_ruc = doc.text_at(u"infoTributaria/ruc");
    f.emisor_nombre = doc.text_at(u"infoTributaria/razonSocial");
    const QString estab = doc.text_at(u"infoTributaria/estab");
    const QString pto = doc.text_at(u"infoTributaria/ptoEmi");
    const QString sec = doc.text_at(u"infoTributaria/secuencial");
    const auto key = AccessKey::parse(f.clave_acceso);
    // One part is enough to prefer the XML over the key; a missing part stays blank between its
    // dashes, as in "001--000000012".
    if (!estab.isEmpty() || !pto.isEmpty() || !sec.isEmpty())
        f.numero = estab + QLatin1Char('-') + pto + QLatin1Char('-') + sec;
    else if (key)
        f.numero = key->number();

    const QString info_name = info_element(f.type);
    const XmlElement* info = doc.child(info_name);
    // Stands in for a missing info element, so the reads below need no null check; static because
    // the reference must outlive this statement.
    static const XmlElement empty;
    const XmlElement& in = info ? *info : empty;
    f.fecha_emision = QDate::fromString(in.text_at(u"fechaEmision"), QStringLiteral("dd/MM/yyyy"));
    // Covers a missing or malformed fechaEmision; the date stays invalid when the key is unusable
    // or its digits form no calendar date.
    if (!f.fecha_emision.isValid() && key)
        f.fecha_emision = key->emission_date();

    switch (f.type) {
    case DocumentType::Factura:
    case DocumentType::NotaCredito:
    case DocumentType::NotaDebito:
        f.contraparte_id = in.text_at(u"identificacionComprador");
        f.contraparte_nombre = in.text_at(u"razonSocialComprador");
        f.contraparte_tipo_id = in.text_at(u"tipoIdentificacionComprador");
        break;
    case DocumentType::LiquidacionCompra:
        f.contraparte_id = in.text_at(u"identificacionProveedor");
        f.contraparte_nombre = in.text_at(u"razonSocialProveedor");
        f.contraparte_tipo_id = in.text_at(u"tipoIdentificacionProveedor");
        break;
    case DocumentType::Retencion:
        f.contraparte_id = in.text_at(u"identificacionSujetoRetenido");
        f.contraparte_nombre = in.text_at(u"razonSocialSujetoRetenido");
        f.contraparte_tipo_id = in.text_at(u"tipoIdentificacionSujetoRetenido");
        break;
    case DocumentType::GuiaRemision: {
        f.transportista_ruc = in.text_at(u"rucTransportista");
        // The recipients sit beside the info element, not inside it, hence the search from doc;
        // contraparte_tipo_id stays empty for this type.
        const auto dest = doc.all(u"destinatarios/destinatario");
        if (!dest.empty()) {
            f.contraparte_id = dest.front()->text_at(u"identificacionDestinatario");
            f.contraparte_nombre = dest.front()->text_at(u"razonSocialDestinatario");
        }
        break;
    }
    case DocumentType::Desconocido:
        break;
    }

    // Each type names its total differently, and a debit note also keeps its tax lines elsewhere.
    // Types that do not assign total leave it without a value, which the summary shows as a blank
    // cell and not as 0.00.
    switch (f.type) {
    case DocumentType::Factura:
    case DocumentType::LiquidacionCompra:
        add_tax_lines(in.all(u"totalConImpuestos/totalImpuesto"), f);
        f.total = parse_cents(in.text_at(u"importeTotal"));
        break;
    case DocumentType::NotaCredito:
        add_tax_lines(in.all(u"totalConImpuestos/totalImpuesto"), f);
        f.total = parse_cents(in.text_at(u"valorModificacion"));
        break;
    case DocumentType::NotaDebito:
        add_tax_lines(in.all(u"impuestos/impuesto"), f);
        f.total = parse_cents(in.text_at(u"valorTotal"));
        break;
    case DocumentType::Retencion:
        // Passes the whole document, since the withholding lines are searched for from the root
        // and not from the info element.
        add_withholdings(doc, f);
        break;
    case DocumentType::GuiaRemision:
    case DocumentType::Desconocido:
        break;
    }
    return f;
}

} // namespace velarix::documents

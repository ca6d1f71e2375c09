/*
 * Turns the element tree of an authorised document into a flat DocumentFields. read_fields copies
 * the envelope's state, key and number, takes the issuer from infoTributaria, then picks the info
 * block by document type and passes it to helpers for taxes, totals, payments or withholdings. The
 * tax and withholding helpers add to what the fields already hold, so each must run once on a
 * fresh DocumentFields. Money is kept twice: as cents for showing, and as Micros in exact, from
 * which difference() checks the total without rounding each part first.
 */
#include "documents/DocumentFields.h"

#include "documents/AccessKey.h"


namespace velarix::documents {

namespace {

// Text in any other form, or none, gives an invalid QDate; read_fields and add_withholdings test
// isValid() to fall back on another source.
QDate document_date(const QString& text)
{
    return QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
}

// The child of the document that holds its dates, other party and totals. An unknown type gets an
// empty name. There is no default label, so a compiler that warns on unhandled enumerators points
// here when a type is added.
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

// Sums the tax lines by kind. A line with codigo 2, codigoPorcentaje 4, base 100.00 and valor
// 15.00 adds 10000 to bases_iva["4"], and 1500 to both iva_por_codigo["4"] and iva. Only IVA keeps
// its bases; for the other taxes the value alone is summed.
void add_tax_lines(const std::vector<const XmlElement*>& lines, DocumentFields& f)
{
    for (const XmlElement* line : lines) {
        const QString codigo = line->text_at(u"codigo");
        const Cents base = parse_cents(line->text_at(u"baseImponible"));
        const QString valor_text = line->text_at(u"valor");
        const Cents valor = parse_cents(valor_text);
        // Added before the branches, so that every line counts towards the total's check whatever
        // its codigo, from the text itself and not from the rounded cents.
        f.exact.impuestos += parse_exact_amount(valor_text).value_or(0);
        if (codigo == QLatin1String("2")) {
            const QString rate = line->text_at(u"codigoPorcentaje");
            // operator[] starts a rate at 0 when first seen, so several lines of one rate add up
            // and a rate the code has never met still gets its own entry.
            f.bases_iva[rate] += base;
            f.iva_por_codigo[rate] += valor;
            f.iva += valor;
        } else if (codigo == QLatin1String("3")) {
            f.ice += valor;
        } else if (codigo == QLatin1String("5")) {
            f.irbpnr += valor;
        } else {
            f.otros_impuestos += valor;
        }
    }
}

// Serves both layouts. In a grouped one the three sustento fields may come back empty or invalid,
// and add_withholdings then fills them from the group.
WithholdingLine withholding(const XmlElement& line)
{
    WithholdingLine w;
    w.codigo = line.text_at(u"codigo");
    w.codigo_retencion = line.text_at(u"codigoRetencion");
    w.base = parse_cents(line.text_at(u"baseImponible"));
    w.porcentaje = line.text_at(u"porcentajeRetener");
    w.valor = parse_cents(line.text_at(u"valorRetenido"));
    w.cod_doc_sustento = line.text_at(u"codDocSustento");
    w.num_doc_sustento = line.text_at(u"numDocSustento");
    w.fecha_doc_sustento = document_date(line.text_at(u"fechaEmisionDocSustento"));
    return w;
}

void add_withholdings(const XmlElement& doc, DocumentFields& f)
{
    // 1.0.0 lists the lines with their supporting document; 2.0.0 groups them under it.
    for (const XmlElement* line : doc.all(u"impuestos/impuesto"))
        f.retenciones.push_back(withholding(*line));
    // No version is tested: a layout the document does not use yields no elements, and its loop
    // does nothing. A line's own reference wins, and the enclosing docSustento fills only the
    // fields the line left empty, each on its own.
    for (const XmlElement* sustento : doc.all(u"docsSustento/docSustento")) {
        for (const XmlElement* line : sustento->all(u"retenciones/retencion")) {
            WithholdingLine w = withholding(*line);
            if (w.cod_doc_sustento.isEmpty())
                w.cod_doc_sustento = sustento->text_at(u"codDocSustento");
            if (w.num_doc_sustento.isEmpty())
                w.num_doc_sustento = sustento->text_at(u"numDocSustento");
            if (!w.fecha_doc_sustento.isValid())
                w.fecha_doc_sustento = document_date(sustento->text_at(u"fechaEmisionDocSustento"));
            f.retenciones.push_back(std::move(w));
        }
    }
}

// Keeps the order of first appearance: payments 20, 01, 20 give the list 20, 01. Payments without
// a code are skipped, and amounts are not read.
void add_payments(const XmlElement& info, DocumentFields& f)
{
    for (const XmlElement* pago : info.all(u"pagos/pago")) {
        const QString code = pago->text_at(u"formaPago");
        if (!code.isEmpty() && !f.formas_pago.contains(code))
            f.formas_pago << code;
    }
}

// The exact counterpart of parse_cents, with the same 0 for malformed text, so both views of an
// amount agree on what is unreadable.
Micros parse_micros(const QString& text)
{
    return parse_exact_amount(text).value_or(0);
}

// Invoice-like totals: the rounded cents shown, the exact decimals for the check.
void read_totals(const XmlElement& in, const char* total_element, DocumentFields& f)
{
    // The caller names the element because each type calls its total differently. total is set
    // here even when the element is missing, then as 0; only types that never reach this function
    // keep it without a value.
    const QString total = in.text_at(QString::fromLatin1(total_element));
    f.total = parse_cents(total);
    f.exact.total = parse_micros(total);
    // The element's presence decides, not its value: a written 0.00 is taken as it stands and does
    // not set off the sum of bases below.
    const XmlElement* sin = in.child(QStringLiteral("totalSinImpuestos"));
    if (sin) {
        f.sin_impuestos = parse_cents(sin->text);
        f.exact.sin_impuestos = parse_micros(sin->text);
    } else {
        // An older document without it: its IVA bases stand in.
        for (const XmlElement* line : in.all(u"totalConImpuestos/totalImpuesto"))
            if (line->text_at(u"codigo") == QLatin1String("2"))
                f.exact.sin_impuestos += parse_micros(line->text_at(u"baseImponible"));
        // Notas de débito list their taxes here, the other types under totalConImpuestos. Only
        // codigo 2 is summed in either place, since an ICE base added as well would count the same
        // goods twice.
        for (const XmlElement* line : in.all(u"impuestos/impuesto"))
            if (line->text_at(u"codigo") == QLatin1String("2"))
                f.exact.sin_impuestos += parse_micros(line->text_at(u"baseImponible"));
        // Rounded once from the exact sum; rounding each base first could drift by a cent over
        // several lines.
        f.sin_impuestos = cents_of(f.exact.sin_impuestos);
    }
    const QString propina = in.text_at(u"propina");
    f.propina = parse_cents(propina);
    f.exact.propina = parse_micros(propina);
}

} // namespace

Cents DocumentFields::difference() const
{
    // Without a total there is nothing to compare, which is the case of guías and retenciones.
    if (!total)
        return 0;
    // Positive when the total exceeds its parts. With 100.00 before taxes and a total of 115.00,
    // taxes of 14.996 leave 0.004 and give 0, while taxes of 14.99 leave 0.01 and give 1 cent.
    // Exactly half a cent, either way, still counts as equal.
    const Micros d = exact.total - (exact.sin_impuestos + exact.impuestos + exact.propina);
    return (d > MICROS_PER_CENT / 2 || d < -MICROS_PER_CENT / 2) ? cents_of(d) : 0;
}

// The result cannot tell a missing amount from a real 0.00; code that needs the difference must
// call parse_amount and test its optional.
Cents parse_cents(const QString& text)
{
    return parse_amount(text).value_or(0);
}

QString payment_method_name(const QString& code)
{
    // Built on the first call and shared afterwards. Codes are compared as text, so "01" is found
    // and "1" is not.
    static const std::map<QString, QString> names = {
        {QStringLiteral("01"), QStringLiteral("SIN UTILIZACION DEL SISTEMA FINANCIERO")},
        {QStringLiteral("15"), QStringLiteral("COMPENSACIÓN DE DEUDAS")},
        {QStringLiteral("16"), QStringLiteral("TARJETA DE DÉBITO")},
        {QStringLiteral("17"), QStringLiteral("DINERO ELECTRÓNICO")},
        {QStringLiteral("18"), QStringLiteral("TARJETA PREPAGO")},
        {QStringLiteral("19"), QStringLiteral("TARJETA DE CRÉDITO")},
        {QStringLiteral("20"), QStringLiteral("OTROS CON UTILIZACIÓN DEL SISTEMA FINANCIERO")},
        {QStringLiteral("21"), QStringLiteral("ENDOSO DE TÍTULOS")},
    };
    const auto it = names.find(code);
    return it == names.end() ? QString() : it->second;
}

DocumentFields read_fields(const AuthorizedXml& xml)
{
    DocumentFields f;
    const XmlElement& doc = xml.document;
    f.type = type_for_root(doc.name);
    f.version = doc.attribute(u"version");
    f.estado = xml.estado;
    f.clave_acceso = xml.clave_acceso;
    f.numero_autorizacion = xml.numero_autorizacion;
    f.fecha_autorizacion = xml.fecha_autorizacion;
    f.emisor_ruc = doc.text_at(u"infoTributaria/ruc");
    f.emisor_nombre = doc.text_at(u"infoTributaria/razonSocial");
    const QString estab = doc.text_at(u"infoTributaria/estab");
    const QString pto = doc.text_at(u"infoTributaria/ptoEmi");
    const QString sec = doc.text_at(u"infoTributaria/secuencial");
    // The key is a second source for the number and the emission date, and may fail to parse, so
    // each use tests it. Its number steps in only when all three parts are missing from the XML.
    const auto key = AccessKey::parse(f.clave_acceso);
    if (!estab.isEmpty() || !pto.isEmpty() || !sec.isEmpty())
        f.numero = estab + QLatin1Char('-') + pto + QLatin1Char('-') + sec;
    else if (key)
        f.numero = key->number();

    const QString info_name = info_element(f.type);
    const XmlElement* info = doc.child(info_name);
    // Stands in for a missing info block, so that the reads below find nothing and leave their
    // fields empty without a null check at each one. It is static and const because it is shared
    // by all calls.
    static const XmlElement empty;
    const XmlElement& in = info ? *info : empty;
    f.fecha_emision = document_date(in.text_at(u"fechaEmision"));
    // Also covers a fechaEmision that is present but unreadable.
    if (!f.fecha_emision.isValid() && key)
        f.fecha_emision = key->emission_date();

    // This first switch settles who the other party is; the second one below reads the money and
    // the references.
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
        f.periodo_fiscal = in.text_at(u"periodoFiscal");
        break;
    case DocumentType::GuiaRemision: {
        f.transportista_ruc = in.text_at(u"rucTransportista");
        f.transportista_nombre = in.text_at(u"razonSocialTransportista");
        f.inicio_transporte = document_date(in.text_at(u"fechaIniTransporte"));
        f.fin_transporte = document_date(in.text_at(u"fechaFinTransporte"));
        // Recipients hang from the document itself, not from its info block, hence doc and not in.
        const auto dest = doc.all(u"destinatarios/destinatario");
        if (!dest.empty()) {
            f.contraparte_id = dest.front()->text_at(u"identificacionDestinatario");
            f.contraparte_nombre = dest.front()->text_at(u"razonSocialDestinatario");
        }
        // trimmed() removes the joining space when either the id or the name is missing.
        for (const XmlElement* d : dest)
            f.destinatarios << QStringList{d->text_at(u"identificacionDestinatario"), d->text_at(u"razonSocialDestinatario")}
                                   .join(QLatin1Char(' '))
                                   .trimmed();
        break;
    }
    case DocumentType::Desconocido:
        break;
    }

    // For types with a total, both add_tax_lines and read_totals are needed: the first fills
    // exact.impuestos and the second the other three figures that difference() uses.
    switch (f.type) {
    case DocumentType::Factura:
    case DocumentType::LiquidacionCompra:
        add_tax_lines(in.all(u"totalConImpuestos/totalImpuesto"), f);
        f.descuento = parse_cents(in.text_at(u"totalDescuento"));
        read_totals(in, "importeTotal", f);
        add_payments(in, f);
        break;
    case DocumentType::NotaCredito:
        add_tax_lines(in.all(u"totalConImpuestos/totalImpuesto"), f);
        read_totals(in, "valorModificacion", f);
        f.modificado = {in.text_at(u"codDocModificado"), in.text_at(u"numDocModificado"),
                        document_date(in.text_at(u"fechaEmisionDocSustento"))};
        break;
    case DocumentType::NotaDebito:
        add_tax_lines(in.all(u"impuestos/impuesto"), f);
        read_totals(in, "valorTotal", f);
        f.modificado = {in.text_at(u"codDocModificado"), in.text_at(u"numDocModificado"),
                        document_date(in.text_at(u"fechaEmisionDocSustento"))};
        add_payments(in, f);
        break;
    case DocumentType::Retencion:
        // Takes the whole document, as the withholding lines are looked up from its root and not
        // inside the info block.
        add_withholdings(doc, f);
        break;
    case DocumentType::GuiaRemision:
    case DocumentType::Desconocido:
        break;
    }
    return f;
}

} // namespace velarix::documents

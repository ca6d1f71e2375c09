#include "Documents.h"

#include <QDate>

#include <array>

namespace velarix::sim {

namespace {

// Deterministic on every platform, unlike std::hash and the standard engines' distributions.
quint64 fnv1a(const QByteArray& bytes)
{
    quint64 h = 1469598103934665603ULL;
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 1099511628211ULL;
    }
    return h;
}

class Rng {
public:
    explicit Rng(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int between(int lo, int hi) { return lo + int(next() % quint64(hi - lo + 1)); }
    QString digits(int n)
    {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(u'0' + between(0, 9));
        return s;
    }

private:
    quint64 m_state;
};

Rng scenario_rng(const Scenario& s, const QString& what)
{
    return Rng(fnv1a(QStringLiteral("%1|%2|%3|%4|%5").arg(s.seed).arg(s.ruc).arg(s.year).arg(s.month).arg(what).toUtf8()));
}

// Names that never contain the words the row link lookups search for (xml, pdf, ride, documentos).
const std::array<const char*, 10> NOMBRES = {
    "COMERCIAL ANDINA S.A.",
    "FERRETERIA EL CONDOR CIA. LTDA.",
    "SERVICIOS INFORMATICOS DEL VALLE S.A.",
    "DISTRIBUIDORA COSTA AZUL S.A.",
    "FARMACIAS SAN JOSE CIA. LTDA.",
    "CONSTRUCTORA LOS ANDES S.A.",
    "TRANSPORTES DEL NORTE S.A.",
    "PANADERIA LA ESPIGA",
    "PAPELERÍA NÚÑEZ CIA. LTDA.",
    "AGRICOLA SANTA ROSA S.A.",
};

struct Tipo {
    const char* cod;
    const char* nombre;
    const char* raiz;
    const char* info;
};
const std::array<Tipo, 3> TIPOS = {{
    {"01", "Factura", "factura", "infoFactura"},
    {"04", "Notas de Crédito", "notaCredito", "infoNotaCredito"},
    {"07", "Comprobante de Retención", "comprobanteRetencion", "infoCompRetencion"},
}};

const Tipo& tipo_of(const QString& cod)
{
    for (const Tipo& t : TIPOS)
        if (cod == QLatin1String(t.cod))
            return t;
    return TIPOS[0];
}

QString money(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// The document as the portal would list it, before the scenario's row overrides.
Document base_document(const Scenario& s, int row)
{
    Document d;
    d.row = row;
    Rng r = scenario_rng(s, QStringLiteral("fila %1").arg(row));
    const int first_sequence = 1 + int(scenario_rng(s, QStringLiteral("secuencia")).next() % 900000);

    const int pick = r.between(0, 9);
    const Tipo& tipo = pick < 8 ? TIPOS[0] : pick == 8 ? TIPOS[1] : TIPOS[2];
    d.cod_doc = QString::fromLatin1(tipo.cod);
    d.tipo_nombre = QString::fromUtf8(tipo.nombre);
    const QString estab = QStringLiteral("%1").arg(r.between(1, 3), 3, 10, QLatin1Char('0'));
    const QString pto = QStringLiteral("%1").arg(r.between(1, 2), 3, 10, QLatin1Char('0'));
    const QString secuencial = QStringLiteral("%1").arg(first_sequence + row, 9, 10, QLatin1Char('0'));
    d.serie = QStringLiteral("%1-%2-%3").arg(estab, pto, secuencial);
    d.tipo_serie = d.tipo_nombre + QLatin1Char(' ') + d.serie;

    d.contraparte_ruc = QStringLiteral("%1").arg(r.between(1, 24), 2, 10, QLatin1Char('0')) + QLatin1Char('9')
        + r.digits(7) + QStringLiteral("001");
    d.contraparte_nombre = QString::fromUtf8(NOMBRES[r.between(0, int(NOMBRES.size()) - 1)]);

    const int day = r.between(1, QDate(s.year, s.month, 1).daysInMonth());
    d.fecha_emision = QStringLiteral("%1/%2/%3").arg(day, 2, 10, QLatin1Char('0')).arg(s.month, 2, 10, QLatin1Char('0')).arg(s.year);
    d.fecha_autorizacion = d.fecha_emision
        + QStringLiteral(" %1:%2:%3")
              .arg(r.between(8, 19), 2, 10, QLatin1Char('0'))
              .arg(r.between(0, 59), 2, 10, QLatin1Char('0'))
              .arg(r.between(0, 59), 2, 10, QLatin1Char('0'));

    const qint64 base = r.between(100, 500000);
    const int rate = (s.year > 2024 || (s.year == 2024 && s.month >= 4)) ? 15 : 12;
    const qint64 iva = (base * rate + 50) / 100;
    d.valor_sin_impuestos = money(base);
    d.iva = money(iva);
    d.importe_total = money(base + iva);

    const QString emisor = s.kind == Kind::Recibidos ? d.contraparte_ruc : s.ruc;
    const QString fecha_clave = QStringLiteral("%1%2%3").arg(day, 2, 10, QLatin1Char('0')).arg(s.month, 2, 10, QLatin1Char('0')).arg(s.year);
    const QString first48 = fecha_clave + d.cod_doc + emisor + QStringLiteral("2") + estab + pto + secuencial + r.digits(8)
        + QStringLiteral("1");
    d.clave = first48 + QString::number(access_key_check_digit(first48));
    return d;
}

QString xml_escape(QString s)
{
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

QByteArray pdf_string(const QString& text)
{
    const QString folded = text.normalized(QString::NormalizationForm_D);
    QByteArray out = "(";
    for (const QChar c : folded) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const ushort u = c.unicode();
        if (u == '(' || u == ')' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u >= 32 && u < 127) {
            out += char(u);
        } else {
            out += '?';
        }
    }
    out += ')';
    return out;
}

} // namespace

int access_key_check_digit(const QString& first48)
{
    if (first48.size() != 48)
        return -1;
    int sum = 0;
    int weight = 2;
    for (int i = first48.size() - 1; i >= 0; --i) {
        const QChar c = first48[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        sum += (c.unicode() - u'0') * weight;
        weight = weight == 7 ? 2 : weight + 1;
    }
    const int d = 11 - sum % 11;
    return d == 11 ? 0 : d == 10 ? 1 : d;
}

bool is_valid_access_key(const QString& key)
{
    if (key.size() != 49)
        return false;
    const int d = access_key_check_digit(key.left(48));
    return d >= 0 && key[48] == QChar(u'0' + d);
}

QString Document::xml_file_name(bool upper_ext) const
{
    return clave + (upper_ext ? QStringLiteral(".XML") : QStringLiteral(".xml"));
}

QString Document::pdf_file_name() const
{
    return clave + QStringLiteral(".pdf");
}

Document make_document(const Scenario& s, int row)
{
    Document d = base_document(s, row);
    if (const auto dup = s.duplicate_of.find(row); dup != s.duplicate_of.end())
        d.clave = base_document(s, dup->second).clave;
    d.clave_celda = s.rows_empty_key.count(row) ? QString() : d.clave;
    if (const auto t = s.tipo_serie.find(row); t != s.tipo_serie.end())
        d.tipo_serie = t->second;
    if (const auto n = s.counterpart_name.find(row); n != s.counterpart_name.end())
        d.contraparte_nombre = n->second;
    d.has_xml_link = !s.rows_without_xml.count(row);
    d.has_pdf_link = !s.rows_without_pdf.count(row);
    return d;
}

QByteArray document_xml(const Scenario& s, const Document& d)
{
    const Tipo& tipo = tipo_of(d.cod_doc);
    const bool recibido = s.kind == Kind::Recibidos;
    const QString emisor_ruc = recibido ? d.contraparte_ruc : s.ruc;
    const QString emisor_nombre = recibido ? d.contraparte_nombre : QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc);
    const QString comprador_ruc = recibido ? s.ruc : d.contraparte_ruc;
    const QString comprador_nombre = recibido ? QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc) : d.contraparte_nombre;
    const QStringList serie = d.serie.split(QLatin1Char('-'));
    const QString fecha_iso = QStringLiteral("%1-%2-%3T%4-05:00")
                                  .arg(d.fecha_autorizacion.mid(6, 4), d.fecha_autorizacion.mid(3, 2),
                                       d.fecha_autorizacion.left(2), d.fecha_autorizacion.mid(11));

    QString inner;
    inner += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    inner += QStringLiteral("<%1 id=\"comprobante\" version=\"1.1.0\">\n").arg(QLatin1String(tipo.raiz));
    inner += QStringLiteral("<infoTributaria><ambiente>2</ambiente><tipoEmision>1</tipoEmision>");
    inner += QStringLiteral("<razonSocial>%1</razonSocial><ruc>%2</ruc>").arg(xml_escape(emisor_nombre), emisor_ruc);
    inner += QStringLiteral("<claveAcceso>%1</claveAcceso><codDoc>%2</codDoc>").arg(d.clave, d.cod_doc);
    inner += QStringLiteral("<estab>%1</estab><ptoEmi>%2</ptoEmi><secuencial>%3</secuencial>")
                 .arg(serie.value(0), serie.value(1), serie.value(2));
    inner += QStringLiteral("<dirMatriz>Av. Amazonas N24-32, Quito</dirMatriz></infoTributaria>\n");
    inner += QStringLiteral("<%1><fechaEmision>%2</fechaEmision>").arg(QLatin1String(tipo.info), d.fecha_emision);
    inner += QStringLiteral("<razonSocialComprador>%1</razonSocialComprador>").arg(xml_escape(comprador_nombre));
    inner += QStringLiteral("<identificacionComprador>%1</identificacionComprador>").arg(comprador_ruc);
    inner += QStringLiteral("<totalSinImpuestos>%1</totalSinImpuestos><totalIva>%2</totalIva>").arg(d.valor_sin_impuestos, d.iva);
    inner += QStringLiteral("<importeTotal>%1</importeTotal><moneda>DOLAR</moneda></%2>\n")
                 .arg(d.importe_total, QLatin1String(tipo.info));
    inner += QStringLiteral("</%1>").arg(QLatin1String(tipo.raiz));

    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<autorizacion>\n");
    xml += QStringLiteral("<estado>AUTORIZADO</estado>\n");
    xml += QStringLiteral("<numeroAutorizacion>%1</numeroAutorizacion>\n").arg(d.clave);
    xml += QStringLiteral("<fechaAutorizacion>%1</fechaAutorizacion>\n").arg(fecha_iso);
    xml += QStringLiteral("<ambiente>PRODUCCIÓN</ambiente>\n");
    xml += QStringLiteral("<comprobante><![CDATA[%1]]></comprobante>\n").arg(inner);
    xml += QStringLiteral("<mensajes/>\n</autorizacion>\n");
    return xml.toUtf8();
}

QByteArray document_pdf(const Scenario& s, const Document& d)
{
    const bool recibido = s.kind == Kind::Recibidos;
    return make_text_pdf({
        QStringLiteral("REPRESENTACION IMPRESA DEL COMPROBANTE ELECTRONICO"),
        QStringLiteral("%1 No. %2").arg(d.tipo_nombre, d.serie),
        QStringLiteral("Emisor: %1").arg(recibido ? d.contraparte_nombre : QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc)),
        QStringLiteral("RUC emisor: %1").arg(recibido ? d.contraparte_ruc : s.ruc),
        QStringLiteral("Fecha de emision: %1").arg(d.fecha_emision),
        QStringLiteral("Fecha de autorizacion: %1").arg(d.fecha_autorizacion),
        QStringLiteral("CLAVE DE ACCESO"),
        d.clave,
        QStringLiteral("Importe total: USD %1").arg(d.importe_total),
    });
}

QByteArray make_text_pdf(const QStringList& lines)
{
    QByteArray content = "BT\n/F1 12 Tf\n16 TL\n50 800 Td\n";
    for (const QString& line : lines)
        content += pdf_string(line) + " Tj T*\n";
    content += "ET";

    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace velarix::sim

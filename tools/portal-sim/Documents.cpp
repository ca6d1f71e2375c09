/*
 * Makes up the electronic tax documents of one scenario and renders them as XML and as PDF.
 * make_document draws a row's fields from number streams seeded by the scenario, then lays the
 * scenario's overrides for that row on top. Nothing is stored between calls, so a row is rebuilt
 * from scratch whenever it is asked for. The resulting Document goes to document_xml,
 * document_xml_not_authorized or document_pdf; both XML paths build the inner document with
 * signed_document. Amounts are whole cents until money turns them into text, and the order of
 * draws within a stream is part of the result.
 */
#include "Documents.h"

#include <QDate>
#include <QRegularExpression>

#include <array>

namespace velarix::sim {

namespace {

// Deterministic on every platform, unlike std::hash and the standard engines' distributions.
quint64 fnv1a(const QByteArray& bytes)
{
    quint64 h = 1469598103934665603ULL;
    for (const char c : bytes) {
        // Whether char is signed depends on the platform. Without the cast, a byte above 127 could
        // be sign-extended and flip the high bits of the hash too, giving accented text another
        // seed there.
        h ^= quint8(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// A splitmix64 generator: the state only moves on by a fixed odd step, and each output is a
// scrambled copy of it. Unsigned overflow wraps, which the arithmetic relies on.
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
    // Both ends are included and hi must not be below lo, since a range of zero values would
    // divide by zero. Each call uses up exactly one draw, so a call added or removed shifts all
    // later values of the same stream.
    int between(int lo, int hi) { return lo + int(next() % quint64(hi - lo + 1)); }
    // Takes n draws, one per digit, and may start with zeros, so the result is always n characters
    // long.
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

// Gives each purpose its own stream: the same scenario with another `what` starts from an
// unrelated state. The scenario's kind is not part of the seed, so issued and received listings of
// the same RUC, month and seed draw alike.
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

// One row per document type, with what differs between them in the listing and in the XML. The
// texts are raw UTF-8 bytes, and only nombre holds accents, so it must be read with fromUtf8 while
// the others can go through fromLatin1.
struct Tipo {
    DocType tipo;
    const char* cod;
    const char* nombre; // as the listing shows it
    // The XML root element, opened and closed by signed_document.
    const char* raiz;
    // The element below the root that holds the type's own header fields.
    const char* info;
    const char* version;
};
// The two withholding rows share code, listing name and elements and differ only in version, so a
// code alone does not tell them apart. Look up by DocType.
const std::array<Tipo, 7> TIPOS = {{
    {DocType::Factura, "01", "Factura", "factura", "infoFactura", "1.1.0"},
    {DocType::Liquidacion, "03", "Liquidación de compra de bienes y prestación de servicios", "liquidacionCompra",
     "infoLiquidacionCompra", "1.1.0"},
    {DocType::NotaCredito, "04", "Notas de Crédito", "notaCredito", "infoNotaCredito", "1.1.0"},
    {DocType::NotaDebito, "05", "Notas de Débito", "notaDebito", "infoNotaDebito", "1.0.0"},
    {DocType::GuiaRemision, "06", "Guía de Remisión", "guiaRemision", "infoGuiaRemision", "1.1.0"},
    {DocType::Retencion1, "07", "Comprobante de Retención", "comprobanteRetencion", "infoCompRetencion", "1.0.0"},
    {DocType::Retencion2, "07", "Comprobante de Retención", "comprobanteRetencion", "infoCompRetencion", "2.0.0"},
}};

// A type without a row falls back to the first one, Factura. The reference points into the
// constant table, so it may be kept.
const Tipo& tipo_of(DocType t)
{
    for (const Tipo& x : TIPOS)
        if (x.tipo == t)
            return x;
    return TIPOS[0];
}

// 1234 becomes "12.34" and 5 becomes "0.05". Expects zero or more: the remainder of a negative
// amount would carry a sign of its own after the point.
QString money(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The rate is in hundredths of a percent, so 1500 is 15 %. Adding half the divisor rounds halves
// up for amounts of zero or more: 333 cents at 1500 is (499500 + 5000) / 10000 = 50 cents.
qint64 percent_of(qint64 base, int percent_hundredths)
{
    return (base * percent_hundredths + 5000) / 10000;
}

// A row's share of every amount a month can hold, from a stream of its own so that the other
// draws of the row stay as they are.
void add_every_amount(const Scenario& s, Document& d)
{
    Rng r = scenario_rng(s, QStringLiteral("importes %1").arg(d.row));
    // Each rate in turn, and a code the rate table does not know (9) with a rate of its own.
    static const std::array<std::pair<int, int>, 10> rates = {{{0, 0}, {5, 5}, {8, 8}, {2, 12}, {10, 13},
                                                                {3, 14}, {4, 15}, {6, 0}, {7, 0}, {9, 11}}};
    // The row number picks the rate, so any ten rows in sequence cover the table: rows 3 and 13
    // both get code 2 at 12 %.
    const auto& [code, tarifa] = rates[size_t(d.row) % rates.size()];
    const qint64 base = r.between(100, 90000);
    // The table holds whole percents and percent_of wants hundredths, hence the factor 100.
    d.impuestos.push_back({2, code, tarifa, base, percent_of(base, tarifa * 100)});
    if (d.tipo == DocType::Factura) {
        d.impuestos.push_back({5, 5001, 0, 0, 2 * r.between(1, 12)}); // two cents a bottle
        // The tip is 10 % of the first tax line, which is the main IVA line because draw_tax_lines
        // adds it before calling here.
        d.propina = percent_of(d.impuestos.front().base, 1000);
        // One row in three has no discount. The amount is only reported in totalDescuento; neither
        // the bases nor the total are lowered by it.
        d.descuento = r.between(0, 2) == 0 ? 0 : r.between(1, 5000);
    }
    if (d.tipo == DocType::Factura || d.tipo == DocType::Liquidacion) {
        static const std::array<const char*, 9> codes = {"01", "15", "16", "17", "18", "19", "20", "21", "99"};
        d.formas_pago = {QString::fromLatin1(codes[size_t(d.row) % codes.size()])};
        // Every third row pays in two ways. Those rows take "01", "17" or "20" from the table
        // above, so "19" is never listed twice.
        if (d.row % 3 == 0)
            d.formas_pago << QStringLiteral("19");
    }
    if (d.tipo == DocType::NotaCredito) {
        // The factura it returns is of the month before.
        const QDate first(s.year, s.month, 1);
        // Counts back 1 to 20 days from the first of the month, which stays inside the month
        // before even for February: row 19 of March 2025 gives 09/02/2025.
        d.fecha_modificado = first.addDays(-1 - d.row % 20).toString(QStringLiteral("dd/MM/yyyy"));
    }
}

// Invoice-like amounts: a main IVA line at the period's rate, and sometimes 0 %, no objeto,
// exento, 5 % and ICE lines, all summing to the total.
void draw_tax_lines(Rng& r, const Scenario& s, Document& d)
{
    // The main rate is 15 % from April 2024 on and 12 % before, with percentage codes 4 and 2.
    const bool rate15 = s.year > 2024 || (s.year == 2024 && s.month >= 4);
    const auto add_iva = [&](int codigo_porcentaje, int tarifa, qint64 base) {
        d.impuestos.push_back({2, codigo_porcentaje, tarifa, base, percent_of(base, tarifa * 100)});
    };
    // The main line has to come first: the ICE line below and the tip in add_every_amount take
    // their base from front().
    add_iva(rate15 ? 4 : 2, rate15 ? 15 : 12, r.between(100, 500000));
    // The test itself uses a draw whether or not the line is added, and an added line uses one
    // more for its base. These odds are one in three, then one in six, eight and ten for the lines
    // that follow.
    if (r.between(0, 2) == 0)
        add_iva(0, 0, r.between(100, 80000));
    if (r.between(0, 5) == 0)
        add_iva(6, 0, r.between(100, 30000));
    if (r.between(0, 7) == 0)
        add_iva(7, 0, r.between(100, 30000));
    if (r.between(0, 9) == 0)
        add_iva(5, 5, r.between(100, 30000));
    // Only a factura reaches the second test, so the other types skip that draw and their later
    // values differ from a factura's.
    if (d.tipo == DocType::Factura && r.between(0, 9) == 0) {
        const qint64 base = d.impuestos.front().base;
        d.impuestos.push_back({3, 3011, 10, base, percent_of(base, 1000)});
    }
    // Has to run before the sums below, so that its tax lines and the tip count in the total. It
    // draws from another stream, which leaves the access key of the row as it would be without it.
    if (s.all_amounts)
        add_every_amount(s, d);
    // Only IVA lines (code 2) feed the base. The ICE line repeats the main line's base, and
    // counting it would charge the goods twice. With a base of 10000, IVA of 1500 and ICE of 1000,
    // the total is 12500.
    for (const TaxLine& t : d.impuestos) {
        if (t.codigo == 2)
            d.base_total += t.base;
        if (t.codigo == 2)
            d.iva_total += t.valor;
        d.total += t.valor;
    }
    d.total += d.base_total + d.propina;
}

void draw_withholdings(Rng& r, const Scenario& s, Document& d)
{
    // The IVA of the supporting sale is taken at 15 % whatever the period, in step with the fixed
    // 15 that signed_document writes for it.
    const qint64 base = r.between(1000, 500000);
    const qint64 iva = percent_of(base, 1500);
    static const std::array<std::pair<const char*, int>, 3> renta = {{{"312", 175}, {"303", 1000}, {"3440", 275}}};
    const auto& [codigo, pct] = renta[size_t(r.between(0, 2))];
    // money serves here to print a rate: 175 hundredths of a percent becomes "1.75".
    d.retenciones.push_back({1, QString::fromLatin1(codigo), money(pct), base, percent_of(base, pct)});
    // Two rows in three also withhold IVA, and there the base is the IVA amount and not the sale:
    // of a sale of 100000 cents the IVA is 15000, and 30 % of that is 4500.
    if (r.between(0, 2) != 0) {
        static const std::array<std::pair<const char*, int>, 3> ivas = {{{"1", 3000}, {"2", 7000}, {"3", 10000}}};
        const auto& [ci, pi] = ivas[size_t(r.between(0, 2))];
        d.retenciones.push_back({2, QString::fromLatin1(ci), QString::number(pi / 100), iva, percent_of(iva, pi)});
    }
    if (s.all_amounts) {
        // The ISD on a payment abroad, 5 %.
        Rng extra = scenario_rng(s, QStringLiteral("importes %1").arg(d.row));
        const qint64 isd_base = extra.between(1000, 200000);
        d.retenciones.push_back({6, QStringLiteral("4580"), QStringLiteral("5"), isd_base, percent_of(isd_base, 500)});
    }
    // For a withholding the base and IVA describe the sale behind it, while the total is only the
    // sum withheld. Code that needs the sale's full amount has to add base_total and iva_total.
    d.base_total = base;
    d.iva_total = iva;
    for (const Withholding& w : d.retenciones)
        d.total += w.valor;
}

// The document as the portal would list it, before the scenario's row overrides.
Document base_document(const Scenario& s, int row)
{
    Document d;
    d.row = row;
    // A stream per row: changing how many draws one row takes leaves the other rows alone.
    Rng r = scenario_rng(s, QStringLiteral("fila %1").arg(row));
    // This stream does not depend on the row, so all rows share the starting number and get
    // consecutive ones: with a start of 500, row 3 is number 503.
    const int first_sequence = 1 + int(scenario_rng(s, QStringLiteral("secuencia")).next() % 900000);

    // Eight in ten are facturas, one a credit note and one a withholding. The draw is made even
    // when the type is overridden below, so the establishment and counterpart drawn next stay the
    // same.
    const int pick = r.between(0, 9);
    d.tipo = pick < 8 ? DocType::Factura : pick == 8 ? DocType::NotaCredito : DocType::Retencion2;
    // Cycles through the enumeration by value, so it needs DocType to be numbered 0 to 6. An
    // explicit type for the row, applied next, wins over it.
    if (s.all_document_types)
        d.tipo = DocType(row % 7);
    if (const auto t = s.document_types.find(row); t != s.document_types.end())
        d.tipo = t->second;
    const Tipo& tipo = tipo_of(d.tipo);
    d.cod_doc = QString::fromLatin1(tipo.cod);
    d.tipo_nombre = QString::fromUtf8(tipo.nombre);
    const QString estab = QStringLiteral("%1").arg(r.between(1, 3), 3, 10, QLatin1Char('0'));
    const QString pto = QStringLiteral("%1").arg(r.between(1, 2), 3, 10, QLatin1Char('0'));
    const QString secuencial = QStringLiteral("%1").arg(first_sequence + row, 9, 10, QLatin1Char('0'));
    d.serie = QStringLiteral("%1-%2-%3").arg(estab, pto, secuencial);
    d.tipo_serie = d.tipo_nombre + QLatin1Char(' ') + d.serie;

    // Thirteen digits: a two-digit prefix from 01 to 24, a 9, seven random digits and the ending
    // 001.
    d.contraparte_ruc = QStringLiteral("%1").arg(r.between(1, 24), 2, 10, QLatin1Char('0')) + QLatin1Char('9')
        + r.digits(7) + QStringLiteral("001");
    d.contraparte_nombre = QString::fromUtf8(NOMBRES[r.between(0, int(NOMBRES.size()) - 1)]);

    // Drawn even if an explicit date replaces it, to keep the later draws in place. The scenario's
    // month must be real: an invalid one has 0 days and leaves between an empty range.
    int day = r.between(1, QDate(s.year, s.month, 1).daysInMonth());
    int month = s.month;
    int year = s.year;
    // The override may lie outside the scenario's month, and it feeds both the printed date and
    // the access key. It must be in dd/MM/yyyy form; other text parses to an invalid date whose
    // parts are all 0.
    if (const auto e = s.emission_dates.find(row); e != s.emission_dates.end()) {
        const QDate date = QDate::fromString(e->second, QStringLiteral("dd/MM/yyyy"));
        day = date.day();
        month = date.month();
        year = date.year();
    }
    d.fecha_emision = QStringLiteral("%1/%2/%3").arg(two(day), two(month)).arg(year);
    // Authorised on the day of issue between 08:00 and 19:59. authorization_number and
    // authorization_date cut this text by position, with the hour at 11 and the minute at 14, so
    // its layout must not change.
    d.fecha_autorizacion = d.fecha_emision
        + QStringLiteral(" %1:%2:%3").arg(two(r.between(8, 19)), two(r.between(0, 59)), two(r.between(0, 59)));

    // The number of draws depends on the type and its lines, and the carrier's RUC and the random
    // digits of the key come after it in the same stream. Overriding a row's type therefore
    // changes its key beyond the type code.
    if (d.tipo == DocType::Retencion1 || d.tipo == DocType::Retencion2)
        draw_withholdings(r, s, d);
    else if (d.tipo != DocType::GuiaRemision)
        draw_tax_lines(r, s, d);
    // The texts are made from the cents at this point; changing an amount later does not update
    // them.
    d.valor_sin_impuestos = money(d.base_total);
    d.iva = money(d.iva_total);
    d.importe_total = money(d.total);

    const bool recibido = s.kind == Kind::Recibidos;
    // The other party is the one the document is made out to: the scenario's taxpayer on received
    // documents, the counterpart on issued ones.
    d.otra_parte_id = recibido ? s.ruc : d.contraparte_ruc;
    d.otra_parte_nombre = recibido ? QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc) : d.contraparte_nombre;
    d.otra_parte_tipo = QStringLiteral("04");
    if (const auto b = s.buyer_ids.find(row); b != s.buyer_ids.end()) {
        d.otra_parte_id = b->second;
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        const bool numeric = digits.match(b->second).hasMatch();
        // The thirteen nines must be tested first, as they would also pass for a 13-digit RUC and
        // get "04". Ten digits give "05", and anything else, letters included, gives "06".
        d.otra_parte_tipo = b->second == QLatin1String("9999999999999") ? QStringLiteral("07")
            : numeric && b->second.size() == 13                            ? QStringLiteral("04")
            : numeric && b->second.size() == 10                            ? QStringLiteral("05")
                                                                           : QStringLiteral("06");
        d.otra_parte_nombre = d.otra_parte_tipo == QLatin1String("07") ? QStringLiteral("CONSUMIDOR FINAL")
                                                                        : QStringLiteral("CLIENTE %1").arg(b->second);
    }
    d.transportista_ruc = QStringLiteral("17") + r.digits(8) + QStringLiteral("001");
    d.transportista_nombre = QStringLiteral("TRANSPORTES DEL NORTE S.A.");
    // Rows cycle through the shapes by enumeration value, so XmlShape needs to cover 0 to 2. An
    // entry for the row wins over the cycle.
    d.shape = s.all_xml_shapes ? XmlShape(row % 3) : XmlShape::Autorizacion;
    if (const auto sh = s.xml_shapes.find(row); sh != s.xml_shapes.end())
        d.shape = sh->second;
    d.old_authorization = s.old_authorization.count(row) > 0;

    const QString emisor = recibido ? d.contraparte_ruc : s.ruc;
    const QString fecha_clave = two(day) + two(month) + QString::number(year);
    // The parts have to add up to 48 digits: date 8, type 2, issuer 13, a fixed 2, establishment
    // 3, point 3, sequence 9, random 8 and a fixed 1. That needs a 13-digit RUC in the scenario.
    // authorization_number and the signature block cut pieces out of the key by these positions.
    const QString first48 = fecha_clave + d.cod_doc + emisor + QStringLiteral("2") + estab + pto + secuencial + r.digits(8)
        + QStringLiteral("1");
    d.clave = first48 + QString::number(access_key_check_digit(first48));
    return d;
}

// The ampersand goes first; done last, it would turn the "&lt;" made from "<" into "&amp;lt;".
// Quotes are left as they are, so the result suits element text but not attribute values.
QString xml_escape(QString s)
{
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

// Makes a PDF literal string in plain ASCII. Decomposing splits an accented letter into base
// letter and mark, and dropping the mark leaves the letter: "NÚÑEZ" is written as NUNEZ.
QByteArray pdf_string(const QString& text)
{
    const QString folded = text.normalized(QString::NormalizationForm_D);
    QByteArray out = "(";
    for (const QChar c : folded) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const ushort u = c.unicode();
        // Parentheses delimit the string and the backslash escapes, so each needs a backslash
        // before it.
        if (u == '(' || u == ')' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u >= 32 && u < 127) {
            out += char(u);
        } else {
            // Control characters and whatever has no ASCII base letter. A character beyond 16 bits
            // is two code units here and gives two question marks.
            out += '?';
        }
    }
    out += ')';
    return out;
}

} // namespace

// Modulo 11 with weights 2 to 7 repeating from the right. Returns one digit, or -1 when the text
// is not exactly 48 ASCII digits, which callers must test before using it.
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
    // For 47 zeros and a final 1 the sum is 2 and the digit 11 - 2 = 9. Remainders 0 and 1 would
    // give 11 and 10, which do not fit in one digit and become 0 and 1.
    const int d = 11 - sum % 11;
    return d == 11 ? 0 : d == 10 ? 1 : d;
}

bool is_valid_access_key(const QString& key)
{
    if (key.size() != 49)
        return false;
    const int d = access_key_check_digit(key.left(48));
    // The test for d >= 0 matters: with -1 the character compared would be '/', the one before
    // '0', and a malformed key ending in it would pass.
    return d >= 0 && key[48] == QChar(u'0' + d);
}

// Named after the document's own key, not the text of the key cell, which a scenario can blank or
// replace.
QString Document::xml_file_name(bool upper_ext) const
{
    return clave + (upper_ext ? QStringLiteral(".XML") : QStringLiteral(".xml"));
}

QString Document::pdf_file_name() const
{
    return clave + QStringLiteral(".pdf");
}

// Applies the row overrides that change what the listing shows, after all draws are done, so none
// of them disturbs the random values.
Document make_document(const Scenario& s, int row)
{
    Document d = base_document(s, row);
    // Only the key is taken over; series, amounts and parties stay the row's own. The other row is
    // built without its own duplicate entry, so a chain does not carry through: if 5 copies 4 and
    // 4 copies 3, row 5 gets row 4's original key.
    if (const auto dup = s.duplicate_of.find(row); dup != s.duplicate_of.end())
        d.clave = base_document(s, dup->second).clave;
    // The cell is separate from the real key, which the files keep using. A text given for the row
    // wins over the empty cell.
    d.clave_celda = s.rows_empty_key.count(row) ? QString() : d.clave;
    if (const auto it = s.key_cell_texts.find(row); it != s.key_cell_texts.end())
        d.clave_celda = it->second;
    // Changes the listing text only; the XML and the PDF take the number from serie.
    if (const auto t = s.tipo_serie.find(row); t != s.tipo_serie.end())
        d.tipo_serie = t->second;
    // On received documents the new name also appears as issuer in the XML and PDF. On issued ones
    // base_document has already copied the old name to the other party, so the XML keeps that one.
    if (const auto n = s.counterpart_name.find(row); n != s.counterpart_name.end())
        d.contraparte_nombre = n->second;
    d.has_xml_link = !s.rows_without_xml.count(row);
    d.has_pdf_link = !s.rows_without_pdf.count(row);
    return d;
}

QString root_element(DocType t)
{
    return QString::fromLatin1(tipo_of(t).raiz);
}

QString type_code(DocType t)
{
    return QString::fromLatin1(tipo_of(t).cod);
}

// Read as UTF-8 because these names have accents, unlike the codes and element names above.
QString type_listing_name(DocType t)
{
    return QString::fromUtf8(tipo_of(t).nombre);
}

// Builds the document in three parts: the issuer block shared by all types, the type's own body
// from the switch, and the shared ending. Despite the name, a signature block is added only for
// the Firmado shape.
QString signed_document(const Scenario& s, const Document& d)
{
    const Tipo& tipo = tipo_of(d.tipo);
    const bool recibido = s.kind == Kind::Recibidos;
    const QString emisor_ruc = recibido ? d.contraparte_ruc : s.ruc;
    const QString emisor_nombre = recibido ? d.contraparte_nombre : QStringLiteral("CONTRIBUYENTE %1").arg(s.ruc);
    const QStringList serie = d.serie.split(QLatin1Char('-'));
    const QString info = QLatin1String(tipo.info);
    const QString id = xml_escape(d.otra_parte_id);
    const QString nombre = xml_escape(d.otra_parte_nombre);
    // The document referred to is invented from this one's sequence: 002-001-000012345 refers to
    // 001-001-000012345.
    const QString sustento = QStringLiteral("001-001-%1").arg(d.serie.right(9));
    // Both values go into one arg call, which replaces in a single pass, so a "%1" inside the
    // value stays as text. The value is not escaped here; free text must come through xml_escape
    // first.
    const auto el = [](const char* name, const QString& v) { return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), v); };

    QString x;
    x += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    x += QStringLiteral("<%1 id=\"comprobante\" version=\"%2\">\n").arg(QLatin1String(tipo.raiz), QLatin1String(tipo.version));
    x += QStringLiteral("<infoTributaria><ambiente>2</ambiente><tipoEmision>1</tipoEmision>");
    x += QStringLiteral("<razonSocial>%1</razonSocial>").arg(xml_escape(emisor_nombre));
    // Only even rows have the optional trade name, the first two words of the issuer's name. The
    // cut comes before the escaping, so an entity cannot be split.
    if (d.row % 2 == 0)
        x += el("nombreComercial", xml_escape(emisor_nombre.section(QLatin1Char(' '), 0, 1)));
    x += QStringLiteral("<ruc>%1</ruc>").arg(emisor_ruc);
    x += QStringLiteral("<claveAcceso>%1</claveAcceso><codDoc>%2</codDoc>").arg(d.clave, d.cod_doc);
    x += QStringLiteral("<estab>%1</estab><ptoEmi>%2</ptoEmi><secuencial>%3</secuencial>")
             .arg(serie.value(0), serie.value(1), serie.value(2));
    x += QStringLiteral("<dirMatriz>Av. Amazonas N24-32 y Colón, Quito</dirMatriz></infoTributaria>\n");

    // Writes all taxes of the document as one list under the element names given. The totals of
    // invoices and credit notes leave the rate out; the debit note asks for it.
    const auto tax_lines = [&](const char* list, const char* item, bool with_tarifa) {
        QString t = QStringLiteral("<%1>").arg(QLatin1String(list));
        for (const TaxLine& l : d.impuestos) {
            if (l.codigo == 3 && !with_tarifa && QLatin1String(item) == QLatin1String("impuesto"))
                continue;
            t += QStringLiteral("<%1>").arg(QLatin1String(item));
            t += el("codigo", QString::number(l.codigo)) + el("codigoPorcentaje", QString::number(l.codigo_porcentaje));
            if (QLatin1String(item) == QLatin1String("totalImpuesto") && d.tipo == DocType::Factura)
                t += el("descuentoAdicional", QStringLiteral("0.00"));
            t += el("baseImponible", money(l.base));
            if (with_tarifa)
                t += el("tarifa", QString::number(l.tarifa));
            t += el("valor", money(l.valor));
            t += QStringLiteral("</%1>").arg(QLatin1String(item));
        }
        return t + QStringLiteral("</%1>").arg(QLatin1String(list));
    };
    // One article per IVA line, with quantity 1 and the line's base as price, so the articles add
    // up to base_total. The other taxes are skipped, since their bases are no goods of their own.
    const auto detalle = [&]() {
        QString t = QStringLiteral("<detalles>");
        int i = 0;
        for (const TaxLine& l : d.impuestos) {
            if (l.codigo != 2)
                continue;
            t += QStringLiteral("<detalle><codigoPrincipal>P%1</codigoPrincipal><descripcion>Artículo %1</descripcion>"
                                "<cantidad>1.000000</cantidad><precioUnitario>%2</precioUnitario><descuento>0.00</descuento>"
                                "<precioTotalSinImpuesto>%2</precioTotalSinImpuesto><impuestos><impuesto><codigo>2</codigo>"
                                "<codigoPorcentaje>%3</codigoPorcentaje><tarifa>%4</tarifa><baseImponible>%2</baseImponible>"
                                "<valor>%5</valor></impuesto></impuestos></detalle>")
                     .arg(++i)
                     .arg(money(l.base))
                     .arg(l.codigo_porcentaje)
                     .arg(l.tarifa)
                     .arg(money(l.valor));
        }
        return t + QStringLiteral("</detalles>\n");
    };

    // Each case closes this element itself, because what follows it differs by type. A new case
    // has to do the same or the XML is not well formed.
    x += QStringLiteral("<%1>").arg(info);
    switch (d.tipo) {
    case DocType::Factura:
    case DocType::Liquidacion: {
        const bool factura = d.tipo == DocType::Factura;
        x += el("fechaEmision", d.fecha_emision) + el("dirEstablecimiento", QStringLiteral("Av. 10 de Agosto N21-45"));
        x += el("obligadoContabilidad", QStringLiteral("SI"));
        x += el(factura ? "tipoIdentificacionComprador" : "tipoIdentificacionProveedor", d.otra_parte_tipo);
        x += el(factura ? "razonSocialComprador" : "razonSocialProveedor", nombre);
        x += el(factura ? "identificacionComprador" : "identificacionProveedor", id);
        x += el("totalSinImpuestos", money(d.base_total)) + el("totalDescuento", money(d.descuento));
        x += tax_lines("totalConImpuestos", "totalImpuesto", false);
        if (factura)
            x += el("propina", money(d.propina));
        x += el("importeTotal", money(d.total)) + el("moneda", QStringLiteral("DOLAR"));
        x += QStringLiteral("<pagos>");
        // A document without drawn payment codes gets a single payment, so the list is never empty
        // and the division below has a divisor.
        const QStringList formas = d.formas_pago.isEmpty() ? QStringList{QStringLiteral("20")} : d.formas_pago;
        // Integer division drops cents, so with 1001 cents and two payments the second is 500 and
        // the first 501, and the parts still add up to importeTotal.
        for (int i = 0; i < formas.size(); ++i) {
            // The first payment carries what the others leave.
            const qint64 part = i == 0 ? d.total - (formas.size() - 1) * (d.total / formas.size()) : d.total / formas.size();
            x += QStringLiteral("<pago><formaPago>%1</formaPago><total>%2</total></pago>").arg(formas[i], money(part));
        }
        x += QStringLiteral("</pagos>");
        x += QStringLiteral("</%1>\n").arg(info) + detalle();
        break;
    }
    case DocType::NotaCredito:
        x += el("fechaEmision", d.fecha_emision) + el("tipoIdentificacionComprador", d.otra_parte_tipo);
        x += el("razonSocialComprador", nombre) + el("identificacionComprador", id);
        x += el("codDocModificado", QStringLiteral("01")) + el("numDocModificado", sustento);
        // The earlier date is only set for scenarios with all amounts; otherwise the credit note
        // refers to a factura of its own day.
        x += el("fechaEmisionDocSustento", d.fecha_modificado.isEmpty() ? d.fecha_emision : d.fecha_modificado);
        x += el("totalSinImpuestos", money(d.base_total)) + el("valorModificacion", money(d.total));
        x += el("moneda", QStringLiteral("DOLAR")) + tax_lines("totalConImpuestos", "totalImpuesto", false);
        x += el("motivo", QStringLiteral("Devolución de mercadería"));
        x += QStringLiteral("</%1>\n").arg(info) + detalle();
        break;
    case DocType::NotaDebito:
        x += el("fechaEmision", d.fecha_emision) + el("tipoIdentificacionComprador", d.otra_parte_tipo);
        x += el("razonSocialComprador", nombre) + el("identificacionComprador", id);
        x += el("codDocModificado", QStringLiteral("01")) + el("numDocModificado", sustento);
        x += el("fechaEmisionDocSustento", d.fecha_emision) + el("totalSinImpuestos", money(d.base_total));
        x += tax_lines("impuestos", "impuesto", true) + el("valorTotal", money(d.total));
        x += QStringLiteral("</%1>\n").arg(info);
        // A single reason carries the whole base, so the reasons add up to totalSinImpuestos.
        x += QStringLiteral("<motivos><motivo><razon>Intereses por mora</razon><valor>%1</valor></motivo></motivos>\n")
                 .arg(money(d.base_total));
        break;
    case DocType::GuiaRemision:
        x += el("dirEstablecimiento", QStringLiteral("Av. 10 de Agosto N21-45")) + el("dirPartida", QStringLiteral("Quito"));
        x += el("razonSocialTransportista", d.transportista_nombre) + el("tipoIdentificacionTransportista", QStringLiteral("04"));
        x += el("rucTransportista", d.transportista_ruc);
        x += el("fechaIniTransporte", d.fecha_emision) + el("fechaFinTransporte", d.fecha_emision);
        x += el("placa", QStringLiteral("PBA-1234"));
        x += QStringLiteral("</%1>\n").arg(info);
        // The other party, who is the buyer elsewhere, is the addressee of the goods here. The
        // type has no amounts to show.
        x += QStringLiteral("<destinatarios><destinatario>") + el("identificacionDestinatario", id)
            + el("razonSocialDestinatario", nombre) + el("dirDestinatario", QStringLiteral("Guayaquil"))
            + el("motivoTraslado", QStringLiteral("Venta")) + el("codDocSustento", QStringLiteral("01"))
            + el("numDocSustento", sustento)
            + QStringLiteral("<detalles><detalle><codigoInterno>P1</codigoInterno><descripcion>Mercadería</descripcion>"
                             "<cantidad>10</cantidad></detalle></detalles></destinatario></destinatarios>\n");
        break;
    case DocType::Retencion1:
    case DocType::Retencion2: {
        x += el("fechaEmision", d.fecha_emision) + el("obligadoContabilidad", QStringLiteral("SI"));
        x += el("tipoIdentificacionSujetoRetenido", d.otra_parte_tipo);
        x += el("razonSocialSujetoRetenido", nombre) + el("identificacionSujetoRetenido", id);
        // Drops the day and its slash: "15/03/2025" becomes "03/2025".
        x += el("periodoFiscal", d.fecha_emision.mid(3));
        x += QStringLiteral("</%1>\n").arg(info);
        // Version 1.0.0 repeats the supporting document in every withheld line, while 2.0.0 names
        // it once around them, hence the flag. Its number is written without dashes in both.
        const auto retencion = [&](const Withholding& w, const char* item, bool sustento_inside) {
            QString t = QStringLiteral("<%1>").arg(QLatin1String(item));
            t += el("codigo", QString::number(w.codigo)) + el("codigoRetencion", w.codigo_retencion);
            t += el("baseImponible", money(w.base)) + el("porcentajeRetener", w.porcentaje) + el("valorRetenido", money(w.valor));
            if (sustento_inside)
                t += el("codDocSustento", QStringLiteral("01")) + el("numDocSustento", QString(sustento).remove(QLatin1Char('-')))
                    + el("fechaEmisionDocSustento", d.fecha_emision);
            return t + QStringLiteral("</%1>").arg(QLatin1String(item));
        };
        if (d.tipo == DocType::Retencion1) {
            x += QStringLiteral("<impuestos>");
            for (const Withholding& w : d.retenciones)
                x += retencion(w, "impuesto", true);
            x += QStringLiteral("</impuestos>\n");
        } else {
            // The sale's amount is base plus IVA; the document's own total would be the sum
            // withheld. Code 4 and rate 15 are fixed and match the 15 % used by draw_withholdings.
            x += QStringLiteral("<docsSustento><docSustento>") + el("codSustento", QStringLiteral("01"))
                + el("codDocSustento", QStringLiteral("01")) + el("numDocSustento", QString(sustento).remove(QLatin1Char('-')))
                + el("fechaEmisionDocSustento", d.fecha_emision) + el("pagoLocExt", QStringLiteral("01"))
                + el("totalSinImpuestos", money(d.base_total)) + el("importeTotal", money(d.base_total + d.iva_total))
                + QStringLiteral("<impuestosDocSustento><impuestoDocSustento><codImpuestoDocSustento>2</codImpuestoDocSustento>"
                                 "<codigoPorcentaje>4</codigoPorcentaje><baseImponible>%1</baseImponible><tarifa>15</tarifa>"
                                 "<valorImpuesto>%2</valorImpuesto></impuestoDocSustento></impuestosDocSustento>")
                      .arg(money(d.base_total), money(d.iva_total))
                + QStringLiteral("<retenciones>");
            for (const Withholding& w : d.retenciones)
                x += retencion(w, "retencion", false);
            x += QStringLiteral("</retenciones></docSustento></docsSustento>\n");
        }
        break;
    }
    }
    x += QStringLiteral("<infoAdicional><campoAdicional nombre=\"Email\">facturacion@example.ec</campoAdicional></infoAdicional>\n");
    // A placeholder block inside the root element. Its value is the key's digits read as hex and
    // written as base64, so it is the same on every build of the row but is not computed from the
    // content and does not verify.
    if (d.shape == XmlShape::Firmado)
        x += QStringLiteral("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Signature%1\"><ds:SignedInfo>"
                            "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                            "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/></ds:SignedInfo>"
                            "<ds:SignatureValue>%2</ds:SignatureValue></ds:Signature>\n")
                 .arg(d.clave.mid(39, 6), QString::fromLatin1(QByteArray::fromHex(d.clave.toLatin1()).toBase64()));
    x += QStringLiteral("</%1>").arg(QLatin1String(tipo.raiz));
    return x;
}

namespace {

// The older number is put together from cuts of 2, 2, 4, 2, 2, 13, 9 and 3 digits, 37 in all. From
// the key come the issuer at 10, the sequence at 30 and three of the random digits at 44. In the
// newer scheme the number is the key itself.
QString authorization_number(const Document& d)
{
    // The older scheme: a 37-digit number of its own (date and time, issuer, sequence).
    if (d.old_authorization)
        return d.fecha_emision.left(2) + d.fecha_emision.mid(3, 2) + d.fecha_emision.mid(6, 4)
            + d.fecha_autorizacion.mid(11, 2) + d.fecha_autorizacion.mid(14, 2) + d.clave.mid(10, 13)
            + d.clave.mid(30, 9) + d.clave.mid(44, 3);
    return d.clave;
}

// The older scheme keeps the listing's format. The newer one turns "05/03/2025 09:07:30" into
// "2025-03-05T09:07:30-05:00".
QString authorization_date(const Document& d)
{
    if (d.old_authorization)
        return d.fecha_autorizacion;
    return QStringLiteral("%1-%2-%3T%4-05:00")
        .arg(d.fecha_autorizacion.mid(6, 4), d.fecha_autorizacion.mid(3, 2), d.fecha_autorizacion.left(2),
             d.fecha_autorizacion.mid(11));
}

// Puts the document as text inside an authorisation. It can hold an XML declaration of its own
// only because it is text there and not nested markup. An empty numero or mensajes gives a
// self-closed element.
QString wrapped(const Scenario& s, const Document& d, const QString& estado, const QString& numero, const QString& mensajes)
{
    const QString inner = signed_document(s, d);
    QString a;
    a += QStringLiteral("<autorizacion>\n<estado>%1</estado>\n").arg(estado);
    a += numero.isEmpty() ? QStringLiteral("<numeroAutorizacion/>\n")
                          : QStringLiteral("<numeroAutorizacion>%1</numeroAutorizacion>\n").arg(numero);
    a += QStringLiteral("<fechaAutorizacion>%1</fechaAutorizacion>\n").arg(authorization_date(d));
    a += QStringLiteral("<ambiente>PRODUCCIÓN</ambiente>\n");
    // In the Respuesta shape the document is escaped as a whole, so an ampersand in a name is
    // escaped twice and a reader must parse the result again. CDATA needs no escaping but ends at
    // "]]>"; xml_escape keeps a party's name from holding that.
    if (d.shape == XmlShape::Respuesta)
        a += QStringLiteral("<comprobante>%1</comprobante>\n").arg(xml_escape(inner));
    else
        a += QStringLiteral("<comprobante><![CDATA[%1]]></comprobante>\n").arg(inner);
    a += mensajes.isEmpty() ? QStringLiteral("<mensajes/>\n") : mensajes;
    a += QStringLiteral("</autorizacion>\n");
    if (d.shape != XmlShape::Respuesta)
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + a;
    // Both values go in with one arg call, so a percent sign in the document text is not taken for
    // a placeholder.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RespuestaAutorizacionComprobante>\n"
                          "<claveAccesoConsultada>%1</claveAccesoConsultada>\n<numeroComprobantes>1</numeroComprobantes>\n"
                          "<autorizaciones>\n%2</autorizaciones>\n</RespuestaAutorizacionComprobante>\n")
        .arg(d.clave, a);
}

} // namespace

// The Firmado shape is the bare document with no authorisation around it, so it carries neither
// state nor authorisation number. The two other shapes are wrapped.
QByteArray document_xml(const Scenario& s, const Document& d)
{
    if (d.shape == XmlShape::Firmado)
        return (signed_document(s, d) + QLatin1Char('\n')).toUtf8();
    return wrapped(s, d, QStringLiteral("AUTORIZADO"), authorization_number(d), QString()).toUtf8();
}

QByteArray document_xml_not_authorized(const Scenario& s, const Document& d)
{
    // A refusal can only be told in the wrapper, so the bare shape is switched to the wrapped one,
    // which also drops the signature block. This is done on a copy and leaves the caller's
    // document as it was.
    Document refused = d;
    if (refused.shape == XmlShape::Firmado)
        refused.shape = XmlShape::Autorizacion;
    return wrapped(s, refused, QStringLiteral("NO AUTORIZADO"), QString(),
                   QStringLiteral("<mensajes><mensaje><identificador>43</identificador><mensaje>CLAVE ACCESO REGISTRADA"
                                  "</mensaje><tipo>ERROR</tipo></mensaje></mensajes>\n"))
        .toUtf8();
}

// The key gets a line of its own, so text taken from the page has it in one piece. Accents are
// folded away when the lines are written.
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

// Writes a one-page PDF by hand with five objects. Lines start at height 800 and step down by 16,
// so about fifty fit; there is no wrapping and no second page, and further lines fall off the
// page.
QByteArray make_text_pdf(const QStringList& lines)
{
    QByteArray content = "BT\n/F1 12 Tf\n16 TL\n50 800 Td\n";
    for (const QString& line : lines)
        content += pdf_string(line) + " Tj T*\n";
    content += "ET";

    // The order is fixed: an object's number is its place in this list plus one, and the
    // references such as "5 0 R" are written out by hand. Length is the byte count of the content
    // alone, without the line breaks around it.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    // The comment of four bytes above 127 tells tools that copy the file to treat it as binary. A
    // conversion of line ends would make the offsets below wrong.
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Noted before the object is appended, so that the offset points at its "N 0 obj" line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    // Readers find an entry by multiplying, so each must be exactly 20 bytes: ten digits, a space,
    // five digits, a space, a letter, a space and the line feed. Entry 0 heads the list of free
    // objects, which makes six entries for five objects.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // Size counts entry 0 as well. The number after startxref is where the table begins, taken
    // before the table was appended.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace velarix::sim

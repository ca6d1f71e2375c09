/*
 * Builds the month's Excel workbook with libxlsxwriter. write_month_workbook() groups the
 * documents by type, a builder for each group turns them into a Sheet of typed cells, and
 * write_sheet() lays that out and returns where its rows lie. write_totals() builds formulas over
 * the other sheets from those positions, so it has to run after them; each formula also stores a
 * value computed here from the same cells. Amounts stay whole cents until a number is written.
 * new_sealable_workbook() opens the book, and close_sealable_workbook() ends it and rewrites the
 * separators of its links.
 */
#include "documents/MonthWorkbook.h"

#include "core/FileErrorText.h"
#include "core/StderrCapture.h"
#include "documents/LibraryFiles.h"
#include "documents/RunsSheet.h"
#include "documents/WorkbookFile.h"
#include "documents/WorkbookSeal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace velarix::documents {

namespace {

// The kind decides how write_cell() writes a value and how text_width() measures it. As a column's
// kind it also decides how the header is aligned and whether the totals row sums the column.
// Number is for figures that are shown but not summed, such as a percentage.
enum class CellKind { Empty, Text, Date, DateTime, Amount, Link, Number };

// A cell fills just the members its kind uses: when for the two date kinds, cents for Amount,
// number together with text for Number. The helpers below fill them by position, so a new member
// belongs at the end.
struct Cell {
    CellKind kind = CellKind::Empty;
    QString text;   // text, or a link's shown text; a number as written
    QString target; // a link's relative path
    QDateTime when;
    Cents cents = 0;
    double number = 0;
};

Cell text_cell(const QString& t)
{
    // Empty text becomes an Empty cell, which is not written at all, so that counts of filled
    // cells pass over it.
    return t.isEmpty() ? Cell{} : Cell{CellKind::Text, t, {}, {}, 0};
}
Cell amount_cell(Cents c)
{
    return Cell{CellKind::Amount, {}, {}, {}, c};
}
Cell date_cell(const QDate& d)
{
    // Cells keep a QDateTime, so midnight is added; the date format does not show it. An invalid
    // date leaves the cell empty.
    return d.isValid() ? Cell{CellKind::Date, {}, {}, QDateTime(d, QTime(0, 0)), 0} : Cell{};
}
// A number as the document writes it ("1.75", "30"); text when it is none.
Cell number_cell(const QString& t)
{
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    return ok ? Cell{CellKind::Number, t.trimmed(), {}, {}, 0, v} : text_cell(t);
}
Cell link_cell(const QString& shown, const QString& target)
{
    // A missing file is said in the cell instead of leaving it blank; the word is plain text, with
    // no link behind it.
    return target.isEmpty() ? Cell{CellKind::Text, QStringLiteral("falta"), {}, {}, 0}
                            : Cell{CellKind::Link, shown, target, {}, 0};
}

// Header, kind and the way to get the value are kept together, so that a column can be added or
// left out in one place without shifting its neighbours.
struct Column {
    QString header;
    CellKind kind;
    // How a document fills the column.
    std::function<Cell(const SummaryRow&)> value;
};

// A sheet as it is written: title, header, one row per entry, and a totals row.
struct Sheet {
    const char* name = "";
    // rows[r][c] belongs to headers[c] and kinds[c]: write_sheet() indexes the three with the same
    // c, so a row needs one cell per header, Empty ones included.
    std::vector<QString> headers;
    std::vector<CellKind> kinds;
    std::vector<std::vector<Cell>> rows;
    // These columns stay in view on screen when the sheet is scrolled sideways; repeated_columns
    // does the same job on paper.
    int frozen_columns = 3;
    int repeated_columns = 3;     // printed again on every page across: what names the row
    int count_column = 1;         // the totals row counts this column's filled cells
    bool counts_lines = false;    // the count is of withholding lines, not documents
    bool totals = true;
    std::map<QString, QString> comments; // header -> the note it carries
};

// IVA rate codes in the order of their rates; codes the table does not know follow.
const std::vector<std::pair<QString, QString>>& known_rates()
{
    // A label is also an identifier: it ends the headers of the Base and IVA columns, and
    // write_totals() finds the code again from it, so labels must differ. "Base 0 %", "Base no
    // objeto" and "Base exento" are written out there too and have to follow a change made here.
    static const std::vector<std::pair<QString, QString>> rates = {
        {QStringLiteral("0"), QStringLiteral("0 %")},          {QStringLiteral("5"), QStringLiteral("5 %")},
        {QStringLiteral("8"), QStringLiteral("8 %")},          {QStringLiteral("2"), QStringLiteral("12 %")},
        {QStringLiteral("10"), QStringLiteral("13 %")},        {QStringLiteral("3"), QStringLiteral("14 %")},
        {QStringLiteral("4"), QStringLiteral("15 %")},         {QStringLiteral("6"), QStringLiteral("no objeto")},
        {QStringLiteral("7"), QStringLiteral("exento")},
    };
    return rates;
}

// These codes get no IVA column unless a document has an amount there, and they stay out of
// baseImpGrav and of the taxed lines in Totales.
bool untaxed_rate(const QString& code)
{
    return code == QLatin1String("0") || code == QLatin1String("6") || code == QLatin1String("7");
}

// The rates some document of the sheet has, in rate order, each with its label.
std::vector<std::pair<QString, QString>> rates_in(const std::vector<SummaryRow>& rows)
{
    std::set<QString> present;
    for (const SummaryRow& r : rows)
        for (const auto& [code, _] : r.fields.bases_iva)
            present.insert(code);
    std::vector<std::pair<QString, QString>> out;
    // erase() returns 1 for a code that was present, so after this loop the set holds just the
    // unknown codes. With "2", "0" and "9" present, the result is 0 %, 12 % and código 9, in that
    // order.
    for (const auto& rate : known_rates())
        if (present.erase(rate.first))
            out.push_back(rate);
    for (const QString& code : present)
        out.emplace_back(code, QStringLiteral("código %1").arg(code.isEmpty() ? QStringLiteral("vacío") : code));
    return out;
}

// "001001000000321" as the printed number "001-001-000000321"; any other text as written.
QString printed_number(const QString& numero)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{15}$"));
    if (!digits.match(numero).hasMatch())
        return numero;
    return numero.left(3) + QLatin1Char('-') + numero.mid(3, 3) + QLatin1Char('-') + numero.mid(6);
}

// Joins the parts that are there and leaves out the rest. A code "99" of no known type gives
// "Documento 99 001-001-000000321 del 05/04/2024"; without a date it ends at the number.
QString reference_text(const QString& cod_doc, const QString& numero, const QDate& fecha)
{
    QStringList parts;
    if (!cod_doc.isEmpty()) {
        const DocumentType t = type_for_cod_doc(cod_doc);
        parts << (t == DocumentType::Desconocido ? QStringLiteral("Documento %1").arg(cod_doc) : type_name(t));
    }
    if (!numero.isEmpty())
        parts << printed_number(numero);
    if (fecha.isValid())
        parts << QStringLiteral("del %1").arg(fecha.toString(QStringLiteral("dd/MM/yyyy")));
    return parts.join(QLatin1Char(' '));
}

QString payment_text(const QStringList& codes)
{
    QStringList out;
    for (const QString& code : codes) {
        const QString name = payment_method_name(code);
        // A code without a known name is shown bare, so that it is not lost.
        out << (name.isEmpty() ? code : code + QLatin1Char(' ') + name);
    }
    return out.join(QStringLiteral("; "));
}

QString issuer_heading(bool withholding)
{
    return withholding ? QStringLiteral("agente de retención") : QStringLiteral("emisor");
}

// The common tail of every document row: authorisation, key, state, files.
void add_tail_columns(std::vector<Column>& cols, bool with_date, bool with_number, bool with_state)
{
    if (with_date)
        cols.push_back({QStringLiteral("Fecha de autorización"), CellKind::DateTime, [](const SummaryRow& r) {
                        return r.fields.fecha_autorizacion.isValid()
                            ? Cell{CellKind::DateTime, {}, {}, r.fields.fecha_autorizacion, 0}
                            : Cell{};
                    }});
    if (with_number)
        cols.push_back({QStringLiteral("Número de autorización"), CellKind::Text, [](const SummaryRow& r) {
                            const QString& n = r.fields.numero_autorizacion;
                            // The cell stays blank where the number merely repeats the access key,
                            // which has a column of its own.
                            return text_cell(n == r.fields.clave_acceso ? QString() : n);
                        }});
    cols.push_back({QStringLiteral("Clave de acceso"), CellKind::Text,
                    [](const SummaryRow& r) { return text_cell(r.fields.clave_acceso); }});
    if (with_state)
        cols.push_back({QStringLiteral("Estado"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.estado); }});
    cols.push_back({QStringLiteral("XML"), CellKind::Link,
                    [](const SummaryRow& r) { return link_cell(QStringLiteral("XML"), r.xml_name); }});
    cols.push_back({QStringLiteral("PDF"), CellKind::Link,
                    [](const SummaryRow& r) { return link_cell(QStringLiteral("PDF"), r.pdf_name); }});
}

// Decides whether the authorisation number deserves a column: one document whose number is present
// and differs from its key is enough.
bool has_own_authorization(const std::vector<SummaryRow>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) {
        return !r.fields.numero_autorizacion.isEmpty() && r.fields.numero_autorizacion != r.fields.clave_acceso;
    });
}

Sheet fill(const char* name, const std::vector<Column>& cols, const std::vector<SummaryRow>& rows)
{
    Sheet s;
    s.name = name;
    for (const Column& c : cols) {
        s.headers.push_back(c.header);
        s.kinds.push_back(c.kind);
    }
    for (const SummaryRow& r : rows) {
        std::vector<Cell> row;
        row.reserve(cols.size());
        // Headers, kinds and cells all follow the order of cols, which is what keeps them aligned.
        for (const Column& c : cols)
            row.push_back(c.value(r));
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Facturas, notas de crédito and débito, or liquidaciones: one row per document, a credit
// note's amounts negative in its own row so that every sum is a plain sum.
Sheet invoice_sheet(const char* name, const std::vector<SummaryRow>& rows)
{
    // The sign is applied to each amount of the row, Diferencia included. A credit note of 115.00
    // shows -115.00, with its base of 100.00 as -100.00, so an invoice and a note of the same
    // value add up to 0.
    const auto sign = [](const SummaryRow& r) { return r.fields.type == DocumentType::NotaCredito ? -1 : 1; };
    // Takes a pointer to a member of DocumentFields and returns the function that fills a column
    // from it, so that the plain amount columns differ in that member alone.
    const auto amount = [sign](Cents DocumentFields::*field) {
        return [sign, field](const SummaryRow& r) { return amount_cell(sign(r) * r.fields.*field); };
    };
    // The place of Tipo is relied on elsewhere: the default count_column counts it, and
    // write_totals() reads the type from r[1]. write_totals() also looks columns up by header
    // text, so a renamed header has to be renamed there.
    std::vector<Column> cols = {
        {QStringLiteral("Fecha de emisión"), CellKind::Date, [](const SummaryRow& r) { return date_cell(r.fields.fecha_emision); }},
        {QStringLiteral("Tipo"), CellKind::Text, [](const SummaryRow& r) { return text_cell(type_name(r.fields.type)); }},
        {QStringLiteral("Número"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.numero); }},
        {QStringLiteral("RUC del emisor"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.emisor_ruc); }},
        {QStringLiteral("Razón social del emisor"), CellKind::Text,
         [](const SummaryRow& r) { return text_cell(r.fields.emisor_nombre); }},
        {QStringLiteral("Total"), CellKind::Amount,
         [sign](const SummaryRow& r) { return amount_cell(sign(r) * r.fields.total.value_or(0)); }},
    };
    const auto rates = rates_in(rows);
    // The base columns of all rates come first, then their IVA columns in the same order. code is
    // copied into each lambda, which is called later, in fill().
    for (const auto& [code, label] : rates)
        cols.push_back({QStringLiteral("Base ") + label, CellKind::Amount, [sign, code = code](const SummaryRow& r) {
                            const auto it = r.fields.bases_iva.find(code);
                            // A document without this rate gets an empty cell, which is told apart
                            // from a base of 0.00.
                            return it == r.fields.bases_iva.end() ? Cell{} : amount_cell(sign(r) * it->second);
                        }});
    for (const auto& [code, label] : rates) {
        // 0 %, no objeto and exento carry no IVA: their column only when some document says otherwise.
        const bool shown = !untaxed_rate(code) || std::any_of(rows.begin(), rows.end(), [&](const SummaryRow& r) {
            const auto it = r.fields.iva_por_codigo.find(code);
            return it != r.fields.iva_por_codigo.end() && it->second != 0;
        });
        if (shown)
            cols.push_back({QStringLiteral("IVA ") + label, CellKind::Amount, [sign, code = code](const SummaryRow& r) {
                                const auto it = r.fields.iva_por_codigo.find(code);
                                return it == r.fields.iva_por_codigo.end() ? Cell{} : amount_cell(sign(r) * it->second);
                            }});
    }
    cols.push_back({QStringLiteral("ICE"), CellKind::Amount, amount(&DocumentFields::ice)});
    cols.push_back({QStringLiteral("IRBPNR"), CellKind::Amount, amount(&DocumentFields::irbpnr)});
    if (std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return r.fields.otros_impuestos != 0; }))
        cols.push_back({QStringLiteral("Otros impuestos"), CellKind::Amount, amount(&DocumentFields::otros_impuestos)});
    cols.push_back({QStringLiteral("Descuento"), CellKind::Amount, amount(&DocumentFields::descuento)});
    cols.push_back({QStringLiteral("Propina"), CellKind::Amount, amount(&DocumentFields::propina)});
    cols.push_back({QStringLiteral("Diferencia"), CellKind::Amount, [sign](const SummaryRow& r) {
                        const Cents d = r.fields.difference();
                        // A zero difference is left blank, so that the rows with a filled cell
                        // stand out.
                        return d == 0 ? Cell{} : amount_cell(sign(r) * d);
                    }});
    if (std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return !r.fields.modificado.empty(); }))
        cols.push_back({QStringLiteral("Documento modificado"), CellKind::Text, [](const SummaryRow& r) {
                            const DocumentReference& m = r.fields.modificado;
                            return text_cell(reference_text(m.cod_doc, m.numero, m.fecha));
                        }});
    cols.push_back({QStringLiteral("Forma de pago"), CellKind::Text,
                    [](const SummaryRow& r) { return text_cell(payment_text(r.fields.formas_pago)); }});
    add_tail_columns(cols, true, has_own_authorization(rows), true);
    Sheet s = fill(name, cols, rows);
    s.repeated_columns = 5; // date, type, number, issuer's RUC and name
    return s;
}

// The names serve as keys as well: withholding_sums() groups by them, and write_totals() looks for
// "IVA", "Renta" and "ISD" by text. An unknown code keeps its number in the name, so two unknown
// taxes are not mixed.
QString tax_name(const QString& codigo)
{
    if (codigo == QLatin1String("1"))
        return QStringLiteral("Renta");
    if (codigo == QLatin1String("2"))
        return QStringLiteral("IVA");
    if (codigo == QLatin1String("6"))
        return QStringLiteral("ISD");
    return QStringLiteral("Código %1").arg(codigo);
}

// "periodo fiscal 04/2024" for a retención filed in this month for another period; empty otherwise.
QString period_note(const DocumentFields& f, const MonthOfTaxpayer& m)
{
    // The period is compared as text in the form MM/YYYY, hence the padding: for April 2024 own is
    // "04/2024". A document that says "03/2024" gets the note; one that says "04/2024" or nothing
    // does not.
    const QString own = QStringLiteral("%1/%2").arg(m.month, 2, 10, QLatin1Char('0')).arg(m.year);
    return f.periodo_fiscal.isEmpty() || f.periodo_fiscal == own ? QString() : QStringLiteral("periodo fiscal ") + f.periodo_fiscal;
}

// One row per withholding line.
Sheet withholding_sheet(const std::vector<SummaryRow>& docs, const MonthOfTaxpayer& month)
{
    std::vector<SummaryRow> rows; // a copy per line, each holding only that line
    // A document with three withholding lines gives three rows that repeat its date, number and
    // agent. One without lines gives none, and write_month_workbook() drops the sheet when no row
    // is left.
    for (const SummaryRow& d : docs) {
        for (const WithholdingLine& w : d.fields.retenciones) {
            SummaryRow one = d;
            one.fields.retenciones = {w};
            rows.push_back(std::move(one));
        }
    }
    // front() relies on the loop above, which leaves exactly one line in each row; on an empty
    // list it would be undefined behaviour.
    const auto line = [](const SummaryRow& r) -> const WithholdingLine& { return r.fields.retenciones.front(); };
    std::vector<Column> cols = {
        {QStringLiteral("Fecha de emisión"), CellKind::Date, [](const SummaryRow& r) { return date_cell(r.fields.fecha_emision); }},
        {QStringLiteral("Número"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.numero); }},
        {QStringLiteral("RUC del ") + issuer_heading(true), CellKind::Text,
         [](const SummaryRow& r) { return text_cell(r.fields.emisor_ruc); }},
        {QStringLiteral("Razón social del ") + issuer_heading(true), CellKind::Text,
         [](const SummaryRow& r) { return text_cell(r.fields.emisor_nombre); }},
        {QStringLiteral("Periodo fiscal"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.periodo_fiscal); }},
        {QStringLiteral("Impuesto"), CellKind::Text, [line](const SummaryRow& r) { return text_cell(tax_name(line(r).codigo)); }},
        {QStringLiteral("Código de retención"), CellKind::Text,
         [line](const SummaryRow& r) { return text_cell(line(r).codigo_retencion); }},
        {QStringLiteral("Base imponible"), CellKind::Amount, [line](const SummaryRow& r) { return amount_cell(line(r).base); }},
        {QStringLiteral("Porcentaje"), CellKind::Number, [line](const SummaryRow& r) { return number_cell(line(r).porcentaje); }},
        {QStringLiteral("Valor retenido"), CellKind::Amount, [line](const SummaryRow& r) { return amount_cell(line(r).valor); }},
        {QStringLiteral("Documento sustento"), CellKind::Text, [line](const SummaryRow& r) {
             const WithholdingLine& w = line(r);
             return text_cell(reference_text(w.cod_doc_sustento, w.num_doc_sustento, w.fecha_doc_sustento));
         }},
    };
    // The column is there only when some document needs it, so code that reads the sheet has to
    // look for it first, as withholding_sums() and write_totals() do.
    if (std::any_of(docs.begin(), docs.end(), [&](const SummaryRow& r) { return !period_note(r.fields, month).isEmpty(); }))
        cols.push_back({QStringLiteral("Nota"), CellKind::Text,
                        [month](const SummaryRow& r) { return text_cell(period_note(r.fields, month)); }});
    add_tail_columns(cols, false, false, false);
    Sheet s = fill("Retenciones", cols, rows);
    s.frozen_columns = 2;
    s.repeated_columns = 4; // date, number, agent's RUC and name
    // Column 1, Número, repeats on each line of the same document, so the count in the totals row
    // is one of lines and its unit has to say so.
    s.counts_lines = true;
    return s;
}

Sheet guide_sheet(const std::vector<SummaryRow>& rows)
{
    std::vector<Column> cols = {
        {QStringLiteral("Fecha de emisión"), CellKind::Date, [](const SummaryRow& r) { return date_cell(r.fields.fecha_emision); }},
        {QStringLiteral("Número"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.numero); }},
        {QStringLiteral("RUC del emisor"), CellKind::Text, [](const SummaryRow& r) { return text_cell(r.fields.emisor_ruc); }},
        {QStringLiteral("Razón social del emisor"), CellKind::Text,
         [](const SummaryRow& r) { return text_cell(r.fields.emisor_nombre); }},
        {QStringLiteral("Transportista"), CellKind::Text, [](const SummaryRow& r) {
             // trimmed() removes the joining space when either the identification or the name is
             // missing.
             return text_cell(QStringList{r.fields.transportista_ruc, r.fields.transportista_nombre}.join(QLatin1Char(' ')).trimmed());
         }},
        {QStringLiteral("Destinatarios"), CellKind::Text,
         [](const SummaryRow& r) { return text_cell(r.fields.destinatarios.join(QStringLiteral("; "))); }},
        {QStringLiteral("Inicio del transporte"), CellKind::Date,
         [](const SummaryRow& r) { return date_cell(r.fields.inicio_transporte); }},
        {QStringLiteral("Fin del transporte"), CellKind::Date, [](const SummaryRow& r) { return date_cell(r.fields.fin_transporte); }},
    };
    add_tail_columns(cols, true, has_own_authorization(rows), false);
    Sheet s = fill("Guías de remisión", cols, rows);
    s.frozen_columns = 2;
    s.repeated_columns = 4;
    return s;
}

Sheet review_sheet(const std::vector<ReviewRow>& rows)
{
    Sheet s;
    s.name = "En revisión";
    s.headers = {QStringLiteral("Fecha de emisión"), QStringLiteral("Tipo"), QStringLiteral("Número"),
                 QStringLiteral("RUC del emisor"), QStringLiteral("Razón social del emisor"), QStringLiteral("Total"),
                 QStringLiteral("Motivo"), QStringLiteral("Archivo"), QStringLiteral("PDF")};
    s.kinds = {CellKind::Date, CellKind::Text, CellKind::Text, CellKind::Text, CellKind::Text,
               CellKind::Amount, CellKind::Text, CellKind::Link, CellKind::Link};
    // These rows are built by hand and not through Column, so their nine cells must follow the
    // nine headers above. The file link shows the last part of its path: "a/X.xml" appears as
    // "X.xml".
    for (const ReviewRow& r : rows)
        s.rows.push_back({date_cell(r.fecha_emision),
                          text_cell(r.type == DocumentType::Desconocido ? QString() : type_name(r.type)),
                          text_cell(r.numero), text_cell(r.emisor_ruc), text_cell(r.emisor_nombre),
                          r.total ? amount_cell(*r.total) : Cell{}, text_cell(r.motivo),
                          Cell{CellKind::Link, QDir(r.file_name).dirName(), r.file_name, {}, 0},
                          link_cell(QStringLiteral("PDF"), r.pdf_name)});
    // Nothing here is summed: these documents are not part of the month's figures.
    s.totals = false;
    s.frozen_columns = 3;
    return s;
}

// The annex's codes of a document type, of the ones we know; empty for any other.
QString annex_document_code(const QString& cod_doc)
{
    // An empty result tells annex_sheet() to show the code as the XML writes it and to report it.
    static const std::set<QString> known = {QStringLiteral("01"), QStringLiteral("03"), QStringLiteral("04"), QStringLiteral("05")};
    return known.count(cod_doc) ? cod_doc : QString();
}

QString cod_doc_of(DocumentType t)
{
    // There is no default label, so a compiler can warn when a new type is added without a code
    // here. Desconocido breaks out and gives empty text.
    switch (t) {
    case DocumentType::Factura: return QStringLiteral("01");
    case DocumentType::LiquidacionCompra: return QStringLiteral("03");
    case DocumentType::NotaCredito: return QStringLiteral("04");
    case DocumentType::NotaDebito: return QStringLiteral("05");
    case DocumentType::GuiaRemision: return QStringLiteral("06");
    case DocumentType::Retencion: return QStringLiteral("07");
    case DocumentType::Desconocido: break;
    }
    return {};
}

// "001-001-000000321" or "001001000000321" as establishment, emission point and sequence.
std::array<QString, 3> number_parts(const QString& numero)
{
    // printed_number() puts the dashes into a number of fifteen digits, so both forms can be split
    // the same way. A number that does not split in three goes whole into the last part, so none
    // of it is lost.
    const QString n = printed_number(numero);
    const QStringList parts = n.split(QLatin1Char('-'));
    if (parts.size() == 3)
        return {parts[0], parts[1], parts[2]};
    return {QString(), QString(), numero};
}

// One row per purchase document with the annex's own fields and codes, amounts positive (a nota
// de crédito is told by its tipoComprobante). What the XML cannot give is left to the accountant.
Sheet annex_sheet(const std::vector<SummaryRow>& rows, QStringList* codes_said)
{
    std::set<QString> said;
    // A message is added once per sheet, however many documents share the code. With a null
    // codes_said nothing is gathered and the sheet is written the same.
    const auto unknown = [&](const QString& what) {
        if (codes_said && said.insert(what).second)
            *codes_said << what;
    };
    // The rates whose base goes to baseImpGrav: every known rate above 0.
    std::set<QString> taxed;
    for (const auto& [code, _] : known_rates())
        if (!untaxed_rate(code))
            taxed.insert(code);
    // A rate the document does not have counts as 0, so the annex shows 0.00 where the Compras
    // sheet leaves a blank.
    const auto base = [](const DocumentFields& f, const char* code) {
        const auto it = f.bases_iva.find(QString::fromLatin1(code));
        return it == f.bases_iva.end() ? Cents(0) : it->second;
    };

    Sheet s;
    s.name = "ATS compras";
    // The rows pushed below are positional: thirty cells in this order. A column added or moved
    // here must be added or moved there as well, or values land under the wrong header.
    const std::vector<std::pair<const char*, CellKind>> columns = {
        {"codSustento", CellKind::Text}, {"tpIdProv", CellKind::Text}, {"idProv", CellKind::Text},
        {"tipoComprobante", CellKind::Text}, {"parteRel", CellKind::Text}, {"fechaRegistro", CellKind::Date},
        {"establecimiento", CellKind::Text}, {"puntoEmision", CellKind::Text}, {"secuencial", CellKind::Text},
        {"fechaEmision", CellKind::Date}, {"autorizacion", CellKind::Text}, {"baseNoGraIva", CellKind::Amount},
        {"baseImponible", CellKind::Amount}, {"baseImpGrav", CellKind::Amount}, {"baseImpExe", CellKind::Amount},
        {"montoIce", CellKind::Amount}, {"montoIva", CellKind::Amount}, {"valRetBien10", CellKind::Amount},
        {"valRetServ20", CellKind::Amount}, {"valorRetBienes", CellKind::Amount}, {"valRetServ50", CellKind::Amount},
        {"valorRetServicios", CellKind::Amount}, {"valRetServ100", CellKind::Amount}, {"pagoLocExt", CellKind::Text},
        {"formaPago", CellKind::Text}, {"docModificado", CellKind::Text}, {"estabModificado", CellKind::Text},
        {"ptoEmiModificado", CellKind::Text}, {"secModificado", CellKind::Text}, {"autModificado", CellKind::Text},
    };
    for (const auto& [h, kind] : columns) {
        s.headers.push_back(QString::fromLatin1(h));
        s.kinds.push_back(kind);
    }
    const auto accountant = QStringLiteral("Lo llena el contador: el XML del comprobante no lo dice.");
    // A note hangs on its header by the text: a key that matches no header of the sheet shows
    // nowhere and raises no error.
    s.comments = {
        {QStringLiteral("codSustento"), accountant},
        {QStringLiteral("parteRel"), accountant},
        {QStringLiteral("fechaRegistro"), accountant},
        {QStringLiteral("pagoLocExt"), accountant},
        {QStringLiteral("valRetBien10"), QStringLiteral("Las retenciones que este contribuyente hizo al proveedor (de valRetBien10 a "
                                                        "valRetServ100) las llena el contador: no están en el XML recibido.")},
        {QStringLiteral("tpIdProv"), QStringLiteral("01 RUC: el emisor de un comprobante electrónico siempre tiene RUC.")},
        {QStringLiteral("tipoComprobante"),
         QStringLiteral("Código del comprobante (01 factura, 04 nota de crédito, 05 nota de débito). Los valores de las notas de "
                        "crédito se escriben positivos, con tipoComprobante 04, como creemos que los toma el anexo.")},
        {QStringLiteral("baseImpGrav"), QStringLiteral("Suma de las bases de toda tarifa de IVA mayor que 0 %.")},
        {QStringLiteral("autModificado"),
         QStringLiteral("La autorización del documento modificado no está en el XML de la nota: la llena el contador.")},
    };
    for (const SummaryRow& r : rows) {
        const DocumentFields& f = r.fields;
        const auto [estab, pto, sec] = number_parts(f.numero);
        // With a base of 100.00 under code 4 and one of 50.00 under code 5, baseImpGrav is 150.00.
        // Codes 0, 6 and 7 have columns of their own, and an unknown code is reported and goes to
        // none.
        Cents grav = 0;
        for (const auto& [code, b] : f.bases_iva)
            if (taxed.count(code))
                grav += b;
        for (const auto& [code, _] : f.bases_iva)
            if (std::none_of(known_rates().begin(), known_rates().end(), [&](const auto& k) { return k.first == code; }))
                unknown(QStringLiteral("ATS compras: el código de IVA %1 no lo conocemos; su base no se suma en ninguna columna.")
                            .arg(code.isEmpty() ? QStringLiteral("vacío") : code));
        QStringList pagos;
        for (const QString& code : f.formas_pago) {
            // The code goes into the cell whether or not its name is known; an unknown one is
            // reported besides.
            pagos << code;
            if (payment_method_name(code).isEmpty())
                unknown(QStringLiteral("ATS compras: la forma de pago %1 no está en la tabla que conocemos; se muestra como la "
                                       "escribe el XML.")
                            .arg(code));
        }
        // For a document that modifies no other, these stay empty and so do its cells.
        std::array<QString, 3> modified;
        QString modified_code;
        if (!f.modificado.empty()) {
            modified = number_parts(f.modificado.numero);
            modified_code = annex_document_code(f.modificado.cod_doc);
            if (modified_code.isEmpty() && !f.modificado.cod_doc.isEmpty()) {
                modified_code = f.modificado.cod_doc;
                unknown(QStringLiteral("ATS compras: el tipo de documento modificado %1 no lo conocemos; se muestra como lo "
                                       "escribe el XML.")
                            .arg(f.modificado.cod_doc));
            }
        }
        // Amounts come straight from the fields, without the sign that invoice_sheet() applies.
        // The access key stands in when there is no separate authorisation number. The Empty cells
        // hold the place of the columns left to the accountant.
        s.rows.push_back({
            Cell{}, text_cell(QStringLiteral("01")), text_cell(f.emisor_ruc), text_cell(cod_doc_of(f.type)), Cell{}, Cell{},
            text_cell(estab), text_cell(pto), text_cell(sec), date_cell(f.fecha_emision),
            text_cell(f.numero_autorizacion.isEmpty() ? f.clave_acceso : f.numero_autorizacion),
            amount_cell(base(f, "6")), amount_cell(base(f, "0")), amount_cell(grav), amount_cell(base(f, "7")),
            amount_cell(f.ice), amount_cell(f.iva), Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, Cell{},
            text_cell(pagos.join(QStringLiteral(", "))), text_cell(modified_code), text_cell(modified[0]),
            text_cell(modified[1]), text_cell(modified[2]), Cell{},
        });
    }
    // Row by row for the annex: sums belong to Totales.
    s.totals = false;
    s.frozen_columns = 3;
    s.repeated_columns = 3;
    return s;
}

// --- writing -------------------------------------------------------------------------------

struct Formats {
    lxw_format* title;
    lxw_format* header;
    lxw_format* header_amount;
    lxw_format* text;
    lxw_format* note; // an explanation that wraps in its column
    lxw_format* text_wrap;
    lxw_format* date;
    lxw_format* datetime;
    lxw_format* amount;
    lxw_format* link;
    lxw_format* total_label;
    lxw_format* total_documents;
    lxw_format* total_lines;
    lxw_format* total_amount;
    lxw_format* total_blank;
};

// The formats belong to wb, which frees them when it is closed; the struct just carries the
// pointers. They can be used for sheets of this same workbook, and not after it is closed.
Formats make_formats(lxw_workbook* wb)
{
    Formats f{};
    f.title = workbook_add_format(wb);
    format_set_bold(f.title);
    format_set_font_size(f.title, 13);
    f.header = workbook_add_format(wb);
    format_set_bold(f.header);
    format_set_bottom(f.header, LXW_BORDER_THIN);
    // Left-aligned cells start one step in, so that a right-aligned amount just before them
    // never touches their first letter.
    format_set_indent(f.header, 1);
    format_set_text_wrap(f.header);
    f.header_amount = workbook_add_format(wb);
    format_set_bold(f.header_amount);
    format_set_bottom(f.header_amount, LXW_BORDER_THIN);
    format_set_align(f.header_amount, LXW_ALIGN_RIGHT);
    format_set_text_wrap(f.header_amount);
    f.text = workbook_add_format(wb);
    format_set_indent(f.text, 1);
    f.text_wrap = workbook_add_format(wb);
    format_set_indent(f.text_wrap, 1);
    format_set_text_wrap(f.text_wrap);
    f.note = workbook_add_format(wb);
    format_set_indent(f.note, 1);
    format_set_text_wrap(f.note);
    f.date = workbook_add_format(wb);
    format_set_num_format(f.date, "dd/mm/yyyy");
    // A spreadsheet treats dates as numbers and would align them right; the explicit left
    // alignment makes the indent count from the left, as it does for text.
    format_set_align(f.date, LXW_ALIGN_LEFT);
    format_set_indent(f.date, 1);
    f.datetime = workbook_add_format(wb);
    format_set_num_format(f.datetime, "dd/mm/yyyy hh:mm:ss");
    format_set_align(f.datetime, LXW_ALIGN_LEFT);
    format_set_indent(f.datetime, 1);
    f.amount = workbook_add_format(wb);
    format_set_num_format(f.amount, "#,##0.00");
    f.link = workbook_add_format(wb);
    format_set_underline(f.link, LXW_UNDERLINE_SINGLE);
    format_set_font_color(f.link, LXW_COLOR_BLUE);
    format_set_indent(f.link, 1);
    f.total_label = workbook_add_format(wb);
    format_set_bold(f.total_label);
    format_set_top(f.total_label, LXW_BORDER_THIN);
    // The count stays a number; its unit is part of the format.
    for (auto [format, code] : {std::pair{&f.total_documents, "0 \"comprobantes\""}, std::pair{&f.total_lines, "0 \"líneas\""}}) {
        *format = workbook_add_format(wb);
        // A stored 12 is shown as "12 comprobantes" or "12 líneas".
        format_set_bold(*format);
        format_set_top(*format, LXW_BORDER_THIN);
        format_set_align(*format, LXW_ALIGN_LEFT);
        format_set_indent(*format, 1);
        format_set_num_format(*format, code);
    }
    f.total_amount = workbook_add_format(wb);
    format_set_bold(f.total_amount);
    format_set_top(f.total_amount, LXW_BORDER_THIN);
    format_set_num_format(f.total_amount, "#,##0.00");
    f.total_blank = workbook_add_format(wb);
    format_set_top(f.total_blank, LXW_BORDER_THIN);
    return f;
}

QString column_letter(int col)
{
    QString s;
    // Column letters have no zero digit, hence the c - 1 in both places: column 0 gives A, 25
    // gives Z, and 26 goes through c = 27 and then c = 1, giving AA.
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

lxw_datetime to_lxw(const QDateTime& dt)
{
    // The clock fields are copied as the QDateTime shows them, with no change of time zone. dt has
    // to be valid, which date_cell() and the authorisation column check before they make a date
    // cell.
    lxw_datetime d;
    d.year = dt.date().year();
    d.month = dt.date().month();
    d.day = dt.date().day();
    d.hour = dt.time().hour();
    d.min = dt.time().minute();
    d.sec = dt.time().second();
    return d;
}

QString shown_amount(Cents c)
{
    // As "#,##0.00" shows it, for the column widths.
    QString text = amount_text(c);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Commas go in from right to left, so the positions still to come do not shift. In
    // "1234567.00" the point is at 7 and commas go in at 4 and 1, giving "1,234,567.00". For a
    // negative amount the limit of 1 keeps a comma from landing right after the sign: "-123.45"
    // stays as it is.
    for (qsizetype i = point - 3; i > (c < 0 ? 1 : 0); i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

// Measures in characters as the cell is shown, not as it is stored: dd/mm/yyyy takes 10, and with
// hh:mm:ss it takes 19. A link counts its shown text, not its target.
int text_width(const Cell& c)
{
    switch (c.kind) {
    case CellKind::Empty: return 0;
    case CellKind::Text:
    case CellKind::Link: return int(c.text.size());
    case CellKind::Date: return 10;
    case CellKind::DateTime: return 19;
    case CellKind::Amount: return int(shown_amount(c.cents).size());
    case CellKind::Number: return int(c.text.size());
    }
    return 0;
}

// Names wrap within this width.
constexpr int NAME_WIDTH = 30;

// Testing the start of the header covers both the issuer's name and the withholding agent's.
// write_sheet() uses the same answer for the cell format and for the width limit, and the two have
// to agree: a narrowed column without wrapping would cut long names.
bool wraps(const QString& header)
{
    return header.startsWith(QLatin1String("Razón social"));
}

void write_cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Cell& cell, const Formats& f, bool wrap = false)
{
    switch (cell.kind) {
    // The cell is left out of the sheet altogether, so COUNTA and SUBTOTAL(103) do not count it.
    case CellKind::Empty: break;
    case CellKind::Text: worksheet_write_string(ws, r, c, cell.text.toUtf8().constData(), wrap ? f.text_wrap : f.text); break;
    case CellKind::Date: {
        lxw_datetime d = to_lxw(cell.when);
        worksheet_write_datetime(ws, r, c, &d, f.date);
        break;
    }
    case CellKind::DateTime: {
        lxw_datetime d = to_lxw(cell.when);
        worksheet_write_datetime(ws, r, c, &d, f.datetime);
        break;
    }
    // Exact: a cents count over 100 is the nearest double to the two-decimal value.
    case CellKind::Amount: worksheet_write_number(ws, r, c, double(cell.cents) / 100.0, f.amount); break;
    // No number format is given, so 1.75 and 30 show without forced decimals.
    case CellKind::Number: worksheet_write_number(ws, r, c, cell.number, nullptr); break;
    case CellKind::Link:
        // Relative, so the month folder can be moved or copied as a whole.
        worksheet_write_url_opt(ws, r, c, (QStringLiteral("external:") + cell.target).toUtf8().constData(), f.link,
                                cell.text.toUtf8().constData(), nullptr);
        break;
    }
}

// A4 landscape less the side margins, in points: what a page gives the columns at 100 %.
constexpr double MARGIN_SIDE_IN = 0.4;
// 297 mm are 11.69 inches; less 0.8 of margins, at 72 points an inch, that leaves about 784
// points.
constexpr double PRINTABLE_WIDTH_PT = (297.0 / 25.4 - 2 * MARGIN_SIDE_IN) * 72;
// Below this the printed text is too small to read; a wider sheet runs over several pages across.
constexpr int MIN_PRINT_SCALE = 70;

// A column's width in points as a spreadsheet draws it: 7 pixels a character of the default font
// and 5 of padding, at 96 pixels an inch.
double column_points(int width)
{
    // For example, a width of 10 is 75 pixels, or 56.25 points.
    return (width * 7 + 5) * 0.75;
}

// The largest scale at which the columns fit one page across, never under the readable minimum.
int print_scale(const std::vector<int>& widths)
{
    double total = 0;
    for (const int w : widths)
        total += column_points(w);
    // A little kept free for a stand-in font drawn a shade wider.
    const double room = PRINTABLE_WIDTH_PT * 0.97;
    // The room is about 761 points. A sheet of 1000 points prints at 76 %; one of 1200 would need
    // 63 %, gets 70 % and runs on to a second page across.
    if (total <= room)
        return 100;
    return std::max(MIN_PRINT_SCALE, int(std::floor(100 * room / total)));
}

// Printed landscape on A4 at a readable scale (a scale, not "fit to pages", which would override
// it), the numbered footer; repeated_rows and repeated_columns head every page down and across.
void page_setup(lxw_worksheet* ws, const std::vector<int>& widths, int repeated_rows, int repeated_columns)
{
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    worksheet_set_print_scale(ws, uint16_t(print_scale(widths)));
    // The library takes the first and last row counted from 0, hence the - 1: two repeated rows
    // are rows 0 and 1. Passing 0 asks for no repetition.
    if (repeated_rows > 0)
        worksheet_repeat_rows(ws, 0, lxw_row_t(repeated_rows - 1));
    // With no more columns than the repeated ones there is nothing left to head, so repetition is
    // left off.
    if (repeated_columns > 0 && repeated_columns < int(widths.size()))
        worksheet_repeat_columns(ws, 0, lxw_col_t(repeated_columns - 1));
    worksheet_set_footer(ws, "&CPágina &P de &N");
    worksheet_set_margins(ws, MARGIN_SIDE_IN, MARGIN_SIDE_IN, 0.6, 0.6);
}

// Rows count from 0 for the library and from 1 in formula text: FIRST_ROW is row 3 as a formula
// names it.
constexpr lxw_row_t TITLE_ROW = 0;
constexpr lxw_row_t HEADER_ROW = 1;
constexpr lxw_row_t FIRST_ROW = 2;

// Where a written sheet's rows lie, for the formulas of the totals sheet.
struct Written {
    lxw_row_t first = FIRST_ROW, last = FIRST_ROW; // data rows, inclusive; last < first when none
    std::map<QString, int> column;                  // header -> column
    QString range(const QString& header) const
    {
        // Column 6 with first 2 and last 8 gives "G3:G9". at() throws for a header the sheet does
        // not have, so optional columns must be looked up in column before a range is asked for.
        const QString col = column_letter(column.at(header));
        return col + QString::number(first + 1) + QLatin1Char(':') + col + QString::number(last + 1);
    }
};

// Writes title, headers, cells and totals row, and works out the widths on the way. The widths are
// set near the end because the totals row can still widen a column, and page_setup() needs the
// final ones for its scale.
Written write_sheet(lxw_workbook* wb, const Sheet& s, const QString& title, const Formats& f)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, s.name);
    worksheet_write_string(ws, TITLE_ROW, 0, title.toUtf8().constData(), f.title);
    Written w;
    for (size_t c = 0; c < s.headers.size(); ++c) {
        worksheet_write_string(ws, HEADER_ROW, lxw_col_t(c), s.headers[c].toUtf8().constData(),
                               s.kinds[c] == CellKind::Amount ? f.header_amount : f.header);
        // Headers have to be unique within a sheet: a second one with the same text would take
        // over this entry, and formulas would point at the wrong column.
        w.column[s.headers[c]] = int(c);
        if (const auto it = s.comments.find(s.headers[c]); it != s.comments.end())
            worksheet_write_comment(ws, HEADER_ROW, lxw_col_t(c), it->second.toUtf8().constData());
    }
    for (size_t c = 0; c < s.headers.size(); ++c) {
        const bool wrap = wraps(s.headers[c]);
        for (size_t r = 0; r < s.rows.size(); ++r)
            write_cell(ws, lxw_row_t(FIRST_ROW + r), lxw_col_t(c), s.rows[r][c], f, wrap);
    }
    w.first = FIRST_ROW;
    // Without rows this is FIRST_ROW - 1, which lies before first. The totals row is outside the
    // range, so the formulas of Totales do not count it a second time.
    w.last = lxw_row_t(FIRST_ROW + s.rows.size()) - 1;

    // Headers wrap over two lines, so a column is as wide as its values need; names wrap too, so
    // that the identifying columns printed on every page leave room for the rest.
    std::vector<int> widths(s.headers.size());
    for (size_t c = 0; c < s.headers.size(); ++c) {
        // A header breaks between words, so its column needs the longest word or half the length,
        // whichever is more. "Razón social del emisor" has 23 characters: half is 12, its longest
        // word 6, so it starts at 15 with the button's 3.
        int word = 0;
        for (const QString& w : s.headers[c].split(QLatin1Char(' ')))
            word = std::max(word, int(w.size()));
        widths[c] = std::max(word, int(s.headers[c].size() + 1) / 2) + 3; // room for the filter's button
        // The 1000 stands for no limit at this point; the cap of 60 further down still applies.
        for (const auto& row : s.rows)
            widths[c] = std::max(widths[c], std::min(text_width(row[c]), wraps(s.headers[c]) ? NAME_WIDTH : 1000) + 2);
    }
    // Room for the two header lines, at 15 points each.
    worksheet_set_row(ws, HEADER_ROW, 30, nullptr);
    if (s.totals) {
        // Count and sums over the visible rows (SUBTOTAL), each formula with its value stored so
        // that a reader without a formula engine shows the number too.
        const lxw_row_t totals = lxw_row_t(FIRST_ROW + s.rows.size());
        worksheet_write_string(ws, totals, 0, "Total", f.total_label);
        for (size_t c = 1; c < s.headers.size(); ++c) {
            const QString col = column_letter(int(c));
            // totals is a row index from 0, which equals the number from 1 of the last data row.
            // With seven rows it is 9, so column 6 gives G3:G9 and the totals row stays out of its
            // own sum.
            const QString range = col + QString::number(FIRST_ROW + 1) + QLatin1Char(':') + col + QString::number(totals);
            if (int(c) == s.count_column) {
                // Function 103 counts the filled cells that a filter leaves visible, and 109 adds
                // the visible ones. The stored value covers all rows, which fits because no filter
                // condition is set at the time of writing.
                const auto filled = std::count_if(s.rows.begin(), s.rows.end(), [&](const auto& row) {
                    return row[c].kind != CellKind::Empty;
                });
                worksheet_write_formula_num(ws, totals, lxw_col_t(c), ("=SUBTOTAL(103," + range + ")").toUtf8().constData(),
                                            s.counts_lines ? f.total_lines : f.total_documents, double(filled));
                // The unit " comprobantes" takes 13 characters, plus 2 of room.
                widths[c] = std::max(widths[c], int(QString::number(filled).size()) + 15);
            } else if (s.kinds[c] == CellKind::Amount) {
                // The sum is made in whole cents and divided once at the end, so no rounding
                // builds up. Empty cells hold 0 cents and do not disturb it.
                Cents sum = 0;
                for (const auto& row : s.rows)
                    sum += row[c].cents;
                worksheet_write_formula_num(ws, totals, lxw_col_t(c), ("=SUBTOTAL(109," + range + ")").toUtf8().constData(),
                                            f.total_amount, double(sum) / 100.0);
                widths[c] = std::max(widths[c], int(shown_amount(sum).size()) + 2);
            } else {
                // A formatted blank carries the line above the totals across the columns that have
                // none.
                worksheet_write_blank(ws, totals, lxw_col_t(c), f.total_blank);
            }
        }
    }
    for (size_t c = 0; c < s.headers.size(); ++c) {
        // Amounts are right-aligned: a little more room keeps them off the text before them; the
        // text after them gets its indent's room.
        const int extra = s.kinds[c] == CellKind::Amount ? 2 : 1;
        // The cap comes after the extra room, so no column is set wider than 60.
        widths[c] = std::min(widths[c] + extra, 60);
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    }
    // The title and the header stay in view above, together with the frozen columns on the left.
    worksheet_freeze_panes(ws, FIRST_ROW, lxw_col_t(s.frozen_columns));
    // The range ends at the last data row, so that filtering or sorting leaves the totals row
    // alone. max() keeps it from ending above the header.
    worksheet_autofilter(ws, HEADER_ROW, 0, std::max(w.last, HEADER_ROW), lxw_col_t(s.headers.size() - 1));
    page_setup(ws, widths, int(HEADER_ROW) + 1, s.repeated_columns);
    return w;
}

// "G3:G9" of Compras becomes 'Compras'!G3:G9; the quotes allow sheet names with spaces.
QString sheet_ref(const char* sheet, const QString& range)
{
    return QStringLiteral("'%1'!%2").arg(QString::fromUtf8(sheet), range);
}

// The Retenciones sheet's lines summed by tax and code, a retención of another fiscal period on
// a line of its own.
struct WithholdingSums {
    struct Sum {
        Cents base = 0, valor = 0;
    };
    // Both maps are ordered by text, which also sets the order of the code lines in Totales: by
    // code, and within a code the lines without a note first.
    std::map<QString, Sum> by_tax;
    std::map<std::tuple<QString, QString, QString>, Sum> by_code; // tax, code, period note
};

// Reads the cells of the sheet and not the documents, so that the values match what the formulas
// find there. withholding_sheet() writes these four headers in all cases, which at() relies on;
// Nota may be missing and is searched for.
WithholdingSums withholding_sums(const Sheet& s, const Written& w)
{
    const size_t ci = size_t(w.column.at(QStringLiteral("Impuesto")));
    const size_t cc = size_t(w.column.at(QStringLiteral("Código de retención")));
    const size_t cb = size_t(w.column.at(QStringLiteral("Base imponible")));
    const size_t cv = size_t(w.column.at(QStringLiteral("Valor retenido")));
    const auto note = w.column.find(QStringLiteral("Nota"));
    WithholdingSums out;
    for (const auto& r : s.rows) {
        // Each line is added twice, once to its tax and once to its code and period, so the code
        // lines of a tax add up to its total.
        for (auto* sum : {&out.by_tax[r[ci].text],
                          &out.by_code[{r[ci].text, r[cc].text, note == w.column.end() ? QString() : r[size_t(note->second)].text}]}) {
            sum->base += r[cb].cents;
            sum->valor += r[cv].cents;
        }
    }
    return out;
}

// Sums per sheet, never across sheets: purchases, withholdings and liquidaciones mean different
// things. Each block starts a page of its own.
void write_totals(lxw_workbook* wb, const QString& title, const Formats& f, const Sheet* compras, const Written* wc,
                  const Sheet* retenciones, const Written* wr, const Sheet* liquidaciones, const Written* wl)
{
    // Each sheet and its Written come as a pair, both null or both set: the blocks below test the
    // sheet and then use the position without a test of its own.
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Totales");
    worksheet_write_string(ws, TITLE_ROW, 0, title.toUtf8().constData(), f.title);
    lxw_row_t row = HEADER_ROW;
    // Starting widths in characters; widen() raises them as text goes in. The last two columns
    // hold explanations and take their width from note_widths.
    std::vector<int> widths = {10, 8, 15, 15, 6, 6};
    std::vector<lxw_row_t> breaks;
    const auto widen = [&](int col, const QString& text) { widths[size_t(col)] = std::max(widths[size_t(col)], int(text.size()) + 2); };
    const auto heading = [&](const QStringList& texts) {
        // The first block starts right under the title and needs no break. Later ones leave a line
        // free, and the break is noted at the heading's own row, so that the heading opens the new
        // page.
        if (row > HEADER_ROW) {
            ++row; // a blank line, and a new page, between blocks
            breaks.push_back(row);
        }
        for (int c = 0; c < texts.size(); ++c) {
            // Columns 1 to 3 hold amounts unless headed Código; their headers are right-aligned to
            // stand over the figures.
            const bool amount = c > 0 && c < 4 && texts[c] != QLatin1String("Código");
            worksheet_write_string(ws, row, lxw_col_t(c), texts[c].toUtf8().constData(), amount ? f.header_amount : f.header);
            widen(c, texts[c]);
        }
        ++row;
    };
    // The explanations wrap in narrow columns, so that the block fits a page at full size.
    constexpr int note_widths[] = {22, 28};
    std::map<lxw_row_t, int> lines; // rows whose explanation wraps -> its lines
    const auto text = [&](int col, const QString& t) {
        if (t.isEmpty())
            return;
        worksheet_write_string(ws, row, lxw_col_t(col), t.toUtf8().constData(), col >= 4 ? f.note : f.text);
        if (col < 4) {
            widen(col, t);
            return;
        }
        const int width = note_widths[col - 4];
        widths[size_t(col)] = width;
        // A word never breaks: a line holds a little less than the width.
        const int n = int((t.size() + width - 5) / (width - 4));
        // A row has one height, so the longer of its two explanations decides it.
        lines[row] = std::max(lines[row], n);
    };
    const auto formula = [&](int col, const QString& formula, double value, bool amount) {
        // The stored value must be computed from the same cells as the formula, or a reader
        // without a formula engine would show another figure. row is not moved on here: the
        // callers do that once the line is complete.
        worksheet_write_formula_num(ws, row, lxw_col_t(col), formula.toUtf8().constData(), amount ? f.amount : nullptr, value);
    };
    const auto line = [&](const QString& label, const QString& f_text, double value, bool amount) {
        text(0, label);
        formula(1, f_text, value, amount);
    };
    const auto column_sum = [](const Sheet& s, const QString& header) {
        // A header the sheet does not have gives 0 and no error.
        const auto it = std::find(s.headers.begin(), s.headers.end(), header);
        Cents sum = 0;
        if (it == s.headers.end())
            return sum;
        for (const auto& r : s.rows)
            sum += r[size_t(it - s.headers.begin())].cents;
        return sum;
    };
    // "=SUM('Compras'!G3:G9)+SUM(...)" over the columns the sheet has, "=0" when none.
    const auto sum_of = [&](const QStringList& headers) {
        // Formula text and value grow in the same loop, so both leave out the same missing
        // columns. compras and wc are used without a test, so this may be called only when there
        // is a Compras sheet.
        QStringList parts;
        Cents sum = 0;
        for (const QString& h : headers)
            if (wc->column.count(h)) {
                parts << QStringLiteral("SUM(%1)").arg(sheet_ref("Compras", wc->range(h)));
                sum += column_sum(*compras, h);
            }
        return std::pair{QLatin1Char('=') + (parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1Char('+'))), double(sum) / 100.0};
    };

    if (compras) {
        heading({QStringLiteral("Compras (notas de crédito restadas)"), QStringLiteral("Valor")});
        for (size_t c = 0; c < compras->headers.size(); ++c) {
            const QString& h = compras->headers[c];
            // The loop follows the columns the sheet really has, so an optional one such as Otros
            // impuestos gets a line just when it exists. Diferencia is the one amount column left
            // out.
            if (compras->kinds[c] != CellKind::Amount || h == QLatin1String("Diferencia"))
                continue;
            line(h, QStringLiteral("=SUM(%1)").arg(sheet_ref("Compras", wc->range(h))), double(column_sum(*compras, h)) / 100.0,
                 true);
            ++row;
        }
        // These are the three types write_month_workbook() puts into Compras. The type's name is
        // both the cell's text and the criterion of COUNTIF, so the stored count and the formula
        // look for the same thing.
        for (const DocumentType t : {DocumentType::Factura, DocumentType::NotaCredito, DocumentType::NotaDebito}) {
            const QString name = type_name(t);
            const auto n = std::count_if(compras->rows.begin(), compras->rows.end(),
                                         [&](const auto& r) { return r[1].text == name; });
            line(QStringLiteral("Documentos: ") + name,
                 QStringLiteral("=COUNTIF(%1,\"%2\")").arg(sheet_ref("Compras", wc->range(QStringLiteral("Tipo"))), name),
                 double(n), false);
            ++row;
        }
    }

    // Without a Retenciones sheet the sums are empty, so the tests on held further down also keep
    // retenciones and wr from being used when they are null.
    const WithholdingSums held = retenciones ? withholding_sums(*retenciones, *wr) : WithholdingSums{};
    const QString imp = retenciones ? sheet_ref("Retenciones", wr->range(QStringLiteral("Impuesto"))) : QString();
    const QString cod = retenciones ? sheet_ref("Retenciones", wr->range(QStringLiteral("Código de retención"))) : QString();
    // The range of Nota may be asked for only when the column exists, since range() throws
    // otherwise.
    const bool notes = retenciones && wr->column.count(QStringLiteral("Nota"));
    // One tax's withholdings: its total, then one line per code (and fiscal period).
    const auto withholding_lines = [&](const QString& tax) {
        const auto sums_line = [&](const QString& match, const WithholdingSums::Sum& sum) {
            // match is a product of comparisons, each giving 1 or 0 for a row, so SUMPRODUCT adds
            // the amounts of the rows where all of them hold. Code "312" of Renta is the Impuesto
            // column = "Renta" times the code column = "312" times the amounts.
            for (const auto& [col, header, cents] : {std::tuple{2, QStringLiteral("Base imponible"), sum.base},
                                                     std::tuple{3, QStringLiteral("Valor retenido"), sum.valor}})
                formula(col, QStringLiteral("=SUMPRODUCT(%1*%2)").arg(match, sheet_ref("Retenciones", wr->range(header))),
                        double(cents) / 100.0, true);
        };
        // Text compared as text: a code such as "312" is not a number here.
        const QString of_tax = QStringLiteral("(%1=\"%2\")").arg(imp, tax);
        text(0, QStringLiteral("%1: total").arg(tax));
        // at() throws for a tax without lines; the callers check that the tax is present first.
        sums_line(of_tax, held.by_tax.at(tax));
        text(5, QStringLiteral("Todas las líneas de %1 de la hoja Retenciones").arg(tax));
        ++row;
        for (const auto& [key, sum] : held.by_code) {
            // by_code holds the groups of all taxes together, so those of the others are passed
            // over here.
            const auto& [t, code, note] = key;
            if (t != tax)
                continue;
            text(0, tax);
            text(1, code);
            QString match = of_tax + QStringLiteral("*(%1=\"%2\")").arg(cod, code);
            // An empty note is compared with "", which is true for a blank cell. That keeps the
            // lines of the month's own period apart from those of another period under the same
            // code.
            if (notes)
                match += QStringLiteral("*(%1=\"%2\")").arg(sheet_ref("Retenciones", wr->range(QStringLiteral("Nota"))), note);
            sums_line(match, sum);
            text(4, note);
            text(5, QStringLiteral("Líneas de %1 con código %2%3").arg(tax, code, note.isEmpty() ? QString() : QStringLiteral(", ") + note));
            ++row;
        }
    };

    // Purchases and IVA withheld share one block, so either of them is enough to open it, and each
    // half then makes its own test.
    if (compras || held.by_tax.count(QStringLiteral("IVA"))) {
        heading({QStringLiteral("Para la declaración de IVA"), QStringLiteral("Código"), QStringLiteral("Base imponible"),
                 QStringLiteral("IVA"), QStringLiteral("Nota"), QStringLiteral("Suma")});
        if (compras) {
            const QString docs = QStringLiteral("Facturas y notas de débito de Compras, menos notas de crédito");
            const auto rate_line = [&](const QString& label, const QString& code, const QStringList& bases, const QStringList& ivas,
                                       const QString& note, const QString& sums) {
                text(0, label);
                text(1, code);
                const auto [fb, vb] = sum_of(bases);
                formula(2, fb, vb, true);
                // With no IVA headers given, the column stays blank instead of showing 0: the
                // lines for 0 %, no objeto and exento pass none.
                if (!ivas.isEmpty()) {
                    const auto [fi, vi] = sum_of(ivas);
                    formula(3, fi, vi, true);
                }
                text(4, note);
                text(5, sums);
                ++row;
            };
            QStringList taxed_bases, taxed_ivas, taxed_labels;
            std::vector<std::pair<QString, QString>> taxed, unknown;
            // The rates the sheet has a base column for, in its order.
            for (const QString& h : compras->headers) {
                if (!h.startsWith(QLatin1String("Base ")))
                    continue;
                // The code is recovered from the header. "Base 15 %" gives the label "15 %" and so
                // code 4; "Base código 9" gives "código 9", whose text from position 7 on is "9".
                const QString label = h.mid(5);
                const auto k = std::find_if(known_rates().begin(), known_rates().end(), [&](const auto& r) { return r.second == label; });
                if (k == known_rates().end())
                    unknown.emplace_back(label.mid(7), label); // "código 9"
                else if (!untaxed_rate(k->first)) {
                    const QString& code = k->first;
                    taxed.emplace_back(code, label);
                    taxed_bases << QStringLiteral("Base ") + label;
                    // This column exists for each rate above 0 that has a base column, because
                    // invoice_sheet() hides just the IVA of untaxed rates.
                    taxed_ivas << QStringLiteral("IVA ") + label;
                    taxed_labels << label;
                }
            }
            // This line appears even when no purchase has the rate, with "=0" from sum_of(). The
            // same goes for the taxed, no objeto and exento lines; single rates and unknown codes
            // appear only when the sheet has them.
            rate_line(QStringLiteral("Compras tarifa 0 %"), QStringLiteral("0"), {QStringLiteral("Base 0 %")}, {}, {}, docs);
            rate_line(QStringLiteral("Compras tarifa diferente de 0 %"), {}, taxed_bases, taxed_ivas,
                      QStringLiteral("mezcla compras con y sin derecho a crédito tributario: el XML no las distingue"),
                      docs + QStringLiteral("; tarifas ") + (taxed_labels.isEmpty() ? QStringLiteral("ninguna") : taxed_labels.join(QStringLiteral(", "))));
            // These lines break down the one above by rate, so they add up to it and are not to be
            // added to it.
            for (const auto& [code, label] : taxed)
                rate_line(QStringLiteral("  tarifa ") + label, code, {QStringLiteral("Base ") + label}, {QStringLiteral("IVA ") + label}, {},
                          docs);
            rate_line(QStringLiteral("Compras no objeto de IVA"), QStringLiteral("6"), {QStringLiteral("Base no objeto")}, {}, {}, docs);
            rate_line(QStringLiteral("Compras exentas de IVA"), QStringLiteral("7"), {QStringLiteral("Base exento")}, {}, {}, docs);
            for (const auto& [code, label] : unknown)
                rate_line(QStringLiteral("Compras con %1 de IVA").arg(label), code, {QStringLiteral("Base ") + label},
                          {QStringLiteral("IVA ") + label}, QStringLiteral("código que no conocemos: no se suma en ningún grupo"), docs);
        }
        if (held.by_tax.count(QStringLiteral("IVA"))) {
            text(0, QStringLiteral("Retenciones de IVA recibidas"));
            ++row;
            withholding_lines(QStringLiteral("IVA"));
        }
    }
    // IVA is handled in the block above. What remains can include taxes that tax_name() shows only
    // by their code.
    const QStringList income = [&] {
        QStringList taxes;
        for (const auto& [tax, _] : held.by_tax)
            if (tax != QLatin1String("IVA"))
                taxes << tax;
        return taxes;
    }();
    if (!income.isEmpty()) {
        heading({QStringLiteral("Retenciones recibidas de Renta e ISD"), QStringLiteral("Código"), QStringLiteral("Base imponible"),
                 QStringLiteral("Valor retenido"), QStringLiteral("Nota"), QStringLiteral("Suma")});
        // Renta first, then ISD, then a tax code we do not know, never dropped.
        QStringList order = {QStringLiteral("Renta"), QStringLiteral("ISD")};
        // Taxes other than Renta and ISD go to the end in text order, as by_tax gives them.
        for (const QString& t : income)
            if (!order.contains(t))
                order << t;
        for (const QString& t : order)
            if (income.contains(t))
                withholding_lines(t);
    }
    if (liquidaciones) {
        heading({QStringLiteral("Liquidaciones de compra"), QStringLiteral("Valor")});
        line(QStringLiteral("Total"), QStringLiteral("=SUM(%1)").arg(sheet_ref("Liquidaciones", wl->range(QStringLiteral("Total")))),
             double(column_sum(*liquidaciones, QStringLiteral("Total"))) / 100.0, true);
        ++row;
        line(QStringLiteral("Documentos"),
             QStringLiteral("=COUNTA(%1)").arg(sheet_ref("Liquidaciones", wl->range(QStringLiteral("Número")))),
             double(liquidaciones->rows.size()), false);
        ++row;
    }
    for (size_t c = 0; c < widths.size(); ++c) {
        // One character of extra room, then the cap, before page_setup() uses the same widths for
        // the scale.
        widths[c] = std::min(widths[c] + 1, 60);
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    }
    // Rows with wrapped text need their height set, at 15 points a line; an explanation of three
    // lines gives 45. Rows of one line keep the default.
    for (const auto& [r, n] : lines)
        if (n > 1)
            worksheet_set_row(ws, r, 15.0 * n, nullptr);
    if (!breaks.empty()) {
        // The library reads the list up to the first 0, so without this entry it would run past
        // the end of the vector. With a single block there are no breaks and nothing is set.
        breaks.push_back(0); // the list's end
        worksheet_set_h_pagebreaks(ws, breaks.data());
    }
    // Each block heads its own page: no rows repeat.
    page_setup(ws, widths, 0, 0);
}

// libxlsxwriter writes a relative link's separators as backslashes, which only Windows resolves;
// a forward slash opens on every system. The worksheets' relationship parts are rewritten in place.
bool forward_slash_links(const QString& path)
{
    zip_t* z = open_zip(path, 0);
    if (!z)
        return false;
    static const QRegularExpression target(QStringLiteral("Target=\"([^\"]*)\""));
    std::vector<QByteArray> kept; // libzip reads the buffers when the archive is closed
    const zip_int64_t n = zip_get_num_entries(z, 0);
    bool ok = true;
    for (zip_int64_t i = 0; i < n && ok; ++i) {
        const char* name = zip_get_name(z, zip_uint64_t(i), 0);
        // The relationship parts of the worksheets hold the link targets; the other parts of the
        // archive stay as they are.
        if (!name || !QByteArray(name).startsWith("xl/worksheets/_rels/"))
            continue;
        zip_stat_t st;
        zip_file_t* f = zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 ? zip_fopen_index(z, zip_uint64_t(i), 0) : nullptr;
        if (!f) {
            ok = false;
            break;
        }
        QByteArray part(qsizetype(st.size), Qt::Uninitialized);
        // A short read counts as a failure, so that a part is replaced whole or not at all.
        ok = zip_fread(f, part.data(), st.size) == zip_int64_t(st.size);
        zip_fclose(f);
        if (!ok || !part.contains('\\'))
            continue;
        QString xml = QString::fromUtf8(part);
        QString out;
        qsizetype from = 0;
        for (auto it = target.globalMatch(xml); it.hasNext();) {
            const auto m = it.next();
            // The text between matches is copied unchanged and only the attribute's value is
            // altered: Target="a\b.xml" becomes Target="a/b.xml", while a backslash elsewhere in
            // the part is kept.
            out += QStringView(xml).mid(from, m.capturedStart(1) - from);
            out += m.captured(1).replace(QLatin1Char('\\'), QLatin1Char('/'));
            from = m.capturedEnd(1);
        }
        out += QStringView(xml).mid(from);
        // When the vector grows it moves the QByteArray objects but not the data they point to, so
        // the pointers already given to libzip stay valid.
        kept.push_back(out.toUtf8());
        zip_source_t* src = zip_source_buffer(z, kept.back().constData(), zip_uint64_t(kept.back().size()), 0);
        ok = src && zip_file_replace(z, zip_uint64_t(i), src, 0) == 0;
        // Once zip_file_replace() succeeds the archive owns the source; if it fails the source
        // still belongs to this code and has to be freed here.
        if (!ok && src)
            zip_source_free(src);
    }
    if (!ok || kept.empty()) {
        // Discarding leaves the file on disk as it was. With no part to change that is a success,
        // after an error a failure, and ok tells which.
        zip_discard(z);
        return ok;
    }
    // libzip writes the changed archive at this point, so a write error such as a full disk shows
    // up here.
    return zip_close(z) == 0;
}

} // namespace

QString month_name(int month)
{
    static const char* names[] = {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio",
                                  "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"};
    // A number outside 1 to 12 is shown as digits, which also keeps the index inside the table.
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString::number(month);
}

QString month_title(const MonthOfTaxpayer& m, const std::vector<SummaryRow>& rows)
{
    // The name the documents give the taxpayer as buyer, supplier or retained party; a cédula
    // names the same person as its RUC.
    std::map<QString, int> names;
    for (const SummaryRow& r : rows)
        if (r.fields.type != DocumentType::GuiaRemision && !r.fields.contraparte_nombre.isEmpty()
            && r.fields.contraparte_id.left(10) == m.ruc.left(10))
            ++names[r.fields.contraparte_nombre];
    // The spelling used by most documents wins; on a tie max_element() keeps the first, which is
    // the first in text order. When no document names the taxpayer, the title starts at "RUC".
    const auto best = std::max_element(names.begin(), names.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const QString whose = best == names.end() ? QString() : best->first + QStringLiteral(" · ");
    return QStringLiteral("%1RUC %2 · Recibidos · %3 %4").arg(whose, m.ruc, month_name(m.month)).arg(m.year);
}

QString write_month_workbook(const QString& path, const MonthOfTaxpayer& month, const std::vector<SummaryRow>& rows,
                             const std::vector<ReviewRow>& review, const QString& fingerprint, QStringList* codes)
{
    // Rows keep their incoming order within each group, so the sorting done in collect() carries
    // through to the sheets. The order of the write calls below is the order of the tabs, and the
    // returned text is empty on success.
    std::vector<SummaryRow> purchases, withholdings, liquidaciones, guides;
    for (const SummaryRow& r : rows) {
        switch (r.fields.type) {
        case DocumentType::Factura:
        case DocumentType::NotaCredito:
        case DocumentType::NotaDebito: purchases.push_back(r); break;
        case DocumentType::LiquidacionCompra: liquidaciones.push_back(r); break;
        case DocumentType::Retencion: withholdings.push_back(r); break;
        case DocumentType::GuiaRemision: guides.push_back(r); break;
        case DocumentType::Desconocido: break;
        }
    }
    const QString title = month_title(month, rows);
    // The library tells its failures in English on standard error: they go to the support log,
    // the user reads the cause said below.
    const core::StderrCapture library_errors(QStringLiteral("libxlsxwriter"));
    lxw_workbook* wb = new_sealable_workbook(path, title, fingerprint);
    if (!wb)
        return QStringLiteral("no hay memoria suficiente para el libro");

    const Formats f = make_formats(wb);
    // Sheets and positions are kept after they are written, because write_totals() reads the cells
    // for its values and the positions for its formulas.
    std::optional<Sheet> sc, sr, sl;
    std::optional<Written> wc, wr, wl;
    if (!purchases.empty()) {
        sc = invoice_sheet("Compras", purchases);
        wc = write_sheet(wb, *sc, title, f);
    }
    if (!withholdings.empty()) {
        sr = withholding_sheet(withholdings, month);
        // Withholding documents without lines would give a sheet with no rows. Resetting sr leaves
        // the sheet out and also makes write_totals() treat it as absent.
        if (!sr->rows.empty())
            wr = write_sheet(wb, *sr, title, f);
        else
            sr.reset();
    }
    if (!liquidaciones.empty()) {
        sl = invoice_sheet("Liquidaciones", liquidaciones);
        wl = write_sheet(wb, *sl, title, f);
    }
    if (!guides.empty())
        write_sheet(wb, guide_sheet(guides), title, f);
    // Guides have no amounts to sum, so a month of guides alone gets no Totales sheet.
    if (sc || sr || sl)
        write_totals(wb, title, f, sc ? &*sc : nullptr, sc ? &*wc : nullptr, sr ? &*sr : nullptr, sr ? &*wr : nullptr,
                     sl ? &*sl : nullptr, sl ? &*wl : nullptr);
    if (!purchases.empty())
        write_sheet(wb, annex_sheet(purchases, codes), title, f);
    if (!review.empty())
        write_sheet(wb, review_sheet(review), title, f);
    write_runs_sheet(wb, QFileInfo(path).absolutePath(), title);
    return close_sealable_workbook(wb, path);
}

lxw_workbook* new_sealable_workbook(const QString& path, const QString& title, const QString& fingerprint)
{
    QByteArray temp_folder = workbook_temp_folder();
    lxw_workbook_options options{};
    // The library copies the options and texts it is given, so the local byte arrays only need to
    // live until each call returns.
    options.tmpdir = temp_folder.data();
    lxw_workbook* wb = workbook_new_opt(workbook_file_name(path).constData(), &options);
    if (!wb)
        return nullptr;
    const QByteArray title_utf8 = title.toUtf8();
    lxw_doc_properties props{};
    // The struct's members are not const, hence the cast; the library copies the text and does not
    // change it.
    props.title = const_cast<char*>(title_utf8.constData());
    workbook_set_properties(wb, &props);
    const QByteArray stamp_utf8 = fingerprint.toUtf8();
    // The fingerprint is stored inside the file, where needs_update() later reads it back through
    // read_seal(). The second property takes a placeholder, as no sheet has been written at this
    // point.
    workbook_set_custom_property_string(wb, seal_documents_property(), stamp_utf8.constData());
    const QByteArray placeholder = seal_placeholder().toLatin1();
    workbook_set_custom_property_string(wb, seal_content_property(), placeholder.constData());
    return wb;
}

QString close_sealable_workbook(lxw_workbook* wb, const QString& path)
{
    // Cleared first, so that a value left by some earlier call is not taken for the cause of this
    // failure. It is saved right after the failure, before QFileInfo or QFile::remove() can change
    // it.
    errno = 0;
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        // The library's own text is English: the system's cause is said instead when there is one.
        int cause = errno;
        // Windows refuses to open a folder as a file with "access denied": the folder is the cause.
        if (cause != 0 && QFileInfo(path).isDir())
            cause = EISDIR;
        // A file that could not be completed is removed, so that no partial workbook is left at
        // path.
        QFile::remove(path);
        if (cause != 0)
            return core::causa_de_errno(cause);
        return QStringLiteral("el libro no se pudo completar (error %1 de la biblioteca de hojas de cálculo)").arg(int(err));
    }
    // This has to follow workbook_close(), which is what writes the archive to disk. A failure
    // here removes the file too, and the caller gets a text and no half-finished book.
    if (!forward_slash_links(path)) {
        QFile::remove(path);
        return QStringLiteral("no se pudo completar el archivo");
    }
    return {};
}

} // namespace velarix::documents

#include "documents/MonthWorkbook.h"

#include "core/FileErrorText.h"
#include "documents/LibraryFiles.h"
#include "documents/WorkbookSeal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace velarix::documents {

namespace {

enum class CellKind { Empty, Text, Date, DateTime, Amount, Link, Number };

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
    return t.isEmpty() ? Cell{} : Cell{CellKind::Text, t, {}, {}, 0};
}
Cell amount_cell(Cents c)
{
    return Cell{CellKind::Amount, {}, {}, {}, c};
}
Cell date_cell(const QDate& d)
{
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
    return target.isEmpty() ? Cell{CellKind::Text, QStringLiteral("falta"), {}, {}, 0}
                            : Cell{CellKind::Link, shown, target, {}, 0};
}

struct Column {
    QString header;
    CellKind kind;
    // How a document fills the column.
    std::function<Cell(const SummaryRow&)> value;
};

// A sheet as it is written: title, header, one row per entry, and a totals row.
struct Sheet {
    const char* name = "";
    std::vector<QString> headers;
    std::vector<CellKind> kinds;
    std::vector<std::vector<Cell>> rows;
    int frozen_columns = 3;
    int count_column = 1;         // the totals row counts this column's filled cells
    bool counts_lines = false;    // the count is of withholding lines, not documents
    bool totals = true;
};

// IVA rate codes in the order of their rates; codes the table does not know follow.
const std::vector<std::pair<QString, QString>>& known_rates()
{
    static const std::vector<std::pair<QString, QString>> rates = {
        {QStringLiteral("0"), QStringLiteral("0 %")},          {QStringLiteral("5"), QStringLiteral("5 %")},
        {QStringLiteral("8"), QStringLiteral("8 %")},          {QStringLiteral("2"), QStringLiteral("12 %")},
        {QStringLiteral("10"), QStringLiteral("13 %")},        {QStringLiteral("3"), QStringLiteral("14 %")},
        {QStringLiteral("4"), QStringLiteral("15 %")},         {QStringLiteral("6"), QStringLiteral("no objeto")},
        {QStringLiteral("7"), QStringLiteral("exento")},
    };
    return rates;
}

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
    const auto sign = [](const SummaryRow& r) { return r.fields.type == DocumentType::NotaCredito ? -1 : 1; };
    const auto amount = [sign](Cents DocumentFields::*field) {
        return [sign, field](const SummaryRow& r) { return amount_cell(sign(r) * r.fields.*field); };
    };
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
    for (const auto& [code, label] : rates)
        cols.push_back({QStringLiteral("Base ") + label, CellKind::Amount, [sign, code = code](const SummaryRow& r) {
                            const auto it = r.fields.bases_iva.find(code);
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
    return s;
}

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
    const QString own = QStringLiteral("%1/%2").arg(m.month, 2, 10, QLatin1Char('0')).arg(m.year);
    return f.periodo_fiscal.isEmpty() || f.periodo_fiscal == own ? QString() : QStringLiteral("periodo fiscal ") + f.periodo_fiscal;
}

// One row per withholding line.
Sheet withholding_sheet(const std::vector<SummaryRow>& docs, const MonthOfTaxpayer& month)
{
    std::vector<SummaryRow> rows; // a copy per line, each holding only that line
    for (const SummaryRow& d : docs) {
        for (const WithholdingLine& w : d.fields.retenciones) {
            SummaryRow one = d;
            one.fields.retenciones = {w};
            rows.push_back(std::move(one));
        }
    }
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
    if (std::any_of(docs.begin(), docs.end(), [&](const SummaryRow& r) { return !period_note(r.fields, month).isEmpty(); }))
        cols.push_back({QStringLiteral("Nota"), CellKind::Text,
                        [month](const SummaryRow& r) { return text_cell(period_note(r.fields, month)); }});
    add_tail_columns(cols, false, false, false);
    Sheet s = fill("Retenciones", cols, rows);
    s.frozen_columns = 2;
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

// --- writing -------------------------------------------------------------------------------

struct Formats {
    lxw_format* title;
    lxw_format* header;
    lxw_format* header_amount;
    lxw_format* text;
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
    f.header_amount = workbook_add_format(wb);
    format_set_bold(f.header_amount);
    format_set_bottom(f.header_amount, LXW_BORDER_THIN);
    format_set_align(f.header_amount, LXW_ALIGN_RIGHT);
    f.text = workbook_add_format(wb);
    format_set_indent(f.text, 1);
    f.date = workbook_add_format(wb);
    format_set_num_format(f.date, "dd/mm/yyyy");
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
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

lxw_datetime to_lxw(const QDateTime& dt)
{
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
    for (qsizetype i = point - 3; i > (c < 0 ? 1 : 0); i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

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

void write_cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Cell& cell, const Formats& f)
{
    switch (cell.kind) {
    case CellKind::Empty: break;
    case CellKind::Text: worksheet_write_string(ws, r, c, cell.text.toUtf8().constData(), f.text); break;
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
    case CellKind::Number: worksheet_write_number(ws, r, c, cell.number, nullptr); break;
    case CellKind::Link:
        // Relative, so the month folder can be moved or copied as a whole.
        worksheet_write_url_opt(ws, r, c, (QStringLiteral("external:") + cell.target).toUtf8().constData(), f.link,
                                cell.text.toUtf8().constData(), nullptr);
        break;
    }
}

void page_setup(lxw_worksheet* ws, lxw_row_t header_row)
{
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_repeat_rows(ws, 0, header_row);
    worksheet_set_footer(ws, "&CPágina &P de &N");
    worksheet_set_margins(ws, 0.4, 0.4, 0.6, 0.6);
}

constexpr lxw_row_t TITLE_ROW = 0;
constexpr lxw_row_t HEADER_ROW = 1;
constexpr lxw_row_t FIRST_ROW = 2;

// Where a written sheet's rows lie, for the formulas of the totals sheet.
struct Written {
    lxw_row_t first = FIRST_ROW, last = FIRST_ROW; // data rows, inclusive; last < first when none
    std::map<QString, int> column;                  // header -> column
    QString range(const QString& header) const
    {
        const QString col = column_letter(column.at(header));
        return col + QString::number(first + 1) + QLatin1Char(':') + col + QString::number(last + 1);
    }
};

Written write_sheet(lxw_workbook* wb, const Sheet& s, const QString& title, const Formats& f)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, s.name);
    worksheet_write_string(ws, TITLE_ROW, 0, title.toUtf8().constData(), f.title);
    Written w;
    for (size_t c = 0; c < s.headers.size(); ++c) {
        worksheet_write_string(ws, HEADER_ROW, lxw_col_t(c), s.headers[c].toUtf8().constData(),
                               s.kinds[c] == CellKind::Amount ? f.header_amount : f.header);
        w.column[s.headers[c]] = int(c);
    }
    for (size_t r = 0; r < s.rows.size(); ++r)
        for (size_t c = 0; c < s.headers.size(); ++c)
            write_cell(ws, lxw_row_t(FIRST_ROW + r), lxw_col_t(c), s.rows[r][c], f);
    w.first = FIRST_ROW;
    w.last = lxw_row_t(FIRST_ROW + s.rows.size()) - 1;

    std::vector<int> widths(s.headers.size());
    for (size_t c = 0; c < s.headers.size(); ++c) {
        widths[c] = int(s.headers[c].size()) + 3; // room for the filter's button
        for (const auto& row : s.rows)
            widths[c] = std::max(widths[c], text_width(row[c]) + 2);
    }
    if (s.totals) {
        // Count and sums over the visible rows (SUBTOTAL), each formula with its value stored so
        // that a reader without a formula engine shows the number too.
        const lxw_row_t totals = lxw_row_t(FIRST_ROW + s.rows.size());
        worksheet_write_string(ws, totals, 0, "Total", f.total_label);
        for (size_t c = 1; c < s.headers.size(); ++c) {
            const QString col = column_letter(int(c));
            const QString range = col + QString::number(FIRST_ROW + 1) + QLatin1Char(':') + col + QString::number(totals);
            if (int(c) == s.count_column) {
                const auto filled = std::count_if(s.rows.begin(), s.rows.end(), [&](const auto& row) {
                    return row[c].kind != CellKind::Empty;
                });
                worksheet_write_formula_num(ws, totals, lxw_col_t(c), ("=SUBTOTAL(103," + range + ")").toUtf8().constData(),
                                            s.counts_lines ? f.total_lines : f.total_documents, double(filled));
                widths[c] = std::max(widths[c], int(QString::number(filled).size()) + 15);
            } else if (s.kinds[c] == CellKind::Amount) {
                Cents sum = 0;
                for (const auto& row : s.rows)
                    sum += row[c].cents;
                worksheet_write_formula_num(ws, totals, lxw_col_t(c), ("=SUBTOTAL(109," + range + ")").toUtf8().constData(),
                                            f.total_amount, double(sum) / 100.0);
                widths[c] = std::max(widths[c], int(shown_amount(sum).size()) + 2);
            } else {
                worksheet_write_blank(ws, totals, lxw_col_t(c), f.total_blank);
            }
        }
    }
    for (size_t c = 0; c < s.headers.size(); ++c) {
        // Amounts are right-aligned: a little more room keeps them off the text before them; the
        // text after them gets its indent's room.
        const int extra = s.kinds[c] == CellKind::Amount ? 2 : 1;
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), std::min(widths[c] + extra, 60), nullptr);
    }
    worksheet_freeze_panes(ws, FIRST_ROW, lxw_col_t(s.frozen_columns));
    worksheet_autofilter(ws, HEADER_ROW, 0, std::max(w.last, HEADER_ROW), lxw_col_t(s.headers.size() - 1));
    page_setup(ws, HEADER_ROW);
    return w;
}

QString sheet_ref(const char* sheet, const QString& range)
{
    return QStringLiteral("'%1'!%2").arg(QString::fromUtf8(sheet), range);
}

// Sums per sheet, never across sheets: purchases, withholdings and liquidaciones mean different things.
void write_totals(lxw_workbook* wb, const QString& title, const Formats& f, const Sheet* compras, const Written* wc,
                  const Sheet* retenciones, const Written* wr, const Sheet* liquidaciones, const Written* wl)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Totales");
    worksheet_write_string(ws, TITLE_ROW, 0, title.toUtf8().constData(), f.title);
    lxw_row_t row = HEADER_ROW;
    int label_width = 10;
    const auto heading = [&](const QStringList& texts) {
        if (row > HEADER_ROW)
            ++row; // a blank line between sections
        for (int c = 0; c < texts.size(); ++c)
            worksheet_write_string(ws, row, lxw_col_t(c), texts[c].toUtf8().constData(), c == 0 ? f.header : f.header_amount);
        ++row;
    };
    const auto line = [&](const QString& label, const QString& formula, double value, bool amount, lxw_col_t col = 1) {
        worksheet_write_string(ws, row, 0, label.toUtf8().constData(), nullptr);
        worksheet_write_formula_num(ws, row, col, formula.toUtf8().constData(), amount ? f.amount : nullptr, value);
        label_width = std::max(label_width, int(label.size()) + 2);
    };
    const auto column_sum = [](const Sheet& s, const QString& header) {
        const auto it = std::find(s.headers.begin(), s.headers.end(), header);
        Cents sum = 0;
        for (const auto& r : s.rows)
            sum += r[size_t(it - s.headers.begin())].cents;
        return sum;
    };

    if (compras) {
        heading({QStringLiteral("Compras (notas de crédito restadas)"), QStringLiteral("Valor")});
        for (size_t c = 0; c < compras->headers.size(); ++c) {
            const QString& h = compras->headers[c];
            if (compras->kinds[c] != CellKind::Amount || h == QLatin1String("Diferencia"))
                continue;
            line(h, QStringLiteral("=SUM(%1)").arg(sheet_ref("Compras", wc->range(h))), double(column_sum(*compras, h)) / 100.0,
                 true);
            ++row;
        }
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
    if (retenciones) {
        heading({QStringLiteral("Retenciones"), QStringLiteral("Código"), QStringLiteral("Base imponible"),
                 QStringLiteral("Valor retenido")});
        const size_t ci = size_t(wr->column.at(QStringLiteral("Impuesto")));
        const size_t cc = size_t(wr->column.at(QStringLiteral("Código de retención")));
        const size_t cb = size_t(wr->column.at(QStringLiteral("Base imponible")));
        const size_t cv = size_t(wr->column.at(QStringLiteral("Valor retenido")));
        // A retención of another fiscal period is summed where it is filed, on a line of its own.
        const auto note_col = wr->column.find(QStringLiteral("Nota"));
        const bool notes = note_col != wr->column.end();
        std::map<std::tuple<QString, QString, QString>, std::pair<Cents, Cents>> sums;
        for (const auto& r : retenciones->rows) {
            auto& [base, valor] = sums[{r[ci].text, r[cc].text, notes ? r[size_t(note_col->second)].text : QString()}];
            base += r[cb].cents;
            valor += r[cv].cents;
        }
        const QString imp = sheet_ref("Retenciones", wr->range(QStringLiteral("Impuesto")));
        const QString cod = sheet_ref("Retenciones", wr->range(QStringLiteral("Código de retención")));
        for (const auto& [key, value] : sums) {
            const auto& [tax, code, note] = key;
            worksheet_write_string(ws, row, 0, tax.toUtf8().constData(), nullptr);
            worksheet_write_string(ws, row, 1, code.toUtf8().constData(), nullptr);
            // Text compared as text: a code such as "312" is not a number here.
            QString match = QStringLiteral("(%1=\"%2\")*(%3=\"%4\")").arg(imp, tax, cod, code);
            if (notes) {
                match += QStringLiteral("*(%1=\"%2\")").arg(sheet_ref("Retenciones", wr->range(QStringLiteral("Nota"))), note);
                if (!note.isEmpty())
                    worksheet_write_string(ws, row, 4, note.toUtf8().constData(), nullptr);
            }
            for (const auto& [col, header, cents] :
                 {std::tuple{lxw_col_t(2), QStringLiteral("Base imponible"), value.first},
                  std::tuple{lxw_col_t(3), QStringLiteral("Valor retenido"), value.second}})
                worksheet_write_formula_num(
                    ws, row, col,
                    QStringLiteral("=SUMPRODUCT(%1*%2)").arg(match, sheet_ref("Retenciones", wr->range(header))).toUtf8().constData(),
                    f.amount, double(cents) / 100.0);
            ++row;
        }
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
    worksheet_set_column(ws, 0, 0, std::min(label_width, 60), nullptr);
    worksheet_set_column(ws, 1, 3, 18, nullptr);
    page_setup(ws, HEADER_ROW);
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
        if (!name || !QByteArray(name).startsWith("xl/worksheets/_rels/"))
            continue;
        zip_stat_t st;
        zip_file_t* f = zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 ? zip_fopen_index(z, zip_uint64_t(i), 0) : nullptr;
        if (!f) {
            ok = false;
            break;
        }
        QByteArray part(qsizetype(st.size), Qt::Uninitialized);
        ok = zip_fread(f, part.data(), st.size) == zip_int64_t(st.size);
        zip_fclose(f);
        if (!ok || !part.contains('\\'))
            continue;
        QString xml = QString::fromUtf8(part);
        QString out;
        qsizetype from = 0;
        for (auto it = target.globalMatch(xml); it.hasNext();) {
            const auto m = it.next();
            out += QStringView(xml).mid(from, m.capturedStart(1) - from);
            out += m.captured(1).replace(QLatin1Char('\\'), QLatin1Char('/'));
            from = m.capturedEnd(1);
        }
        out += QStringView(xml).mid(from);
        kept.push_back(out.toUtf8());
        zip_source_t* src = zip_source_buffer(z, kept.back().constData(), zip_uint64_t(kept.back().size()), 0);
        ok = src && zip_file_replace(z, zip_uint64_t(i), src, 0) == 0;
        if (!ok && src)
            zip_source_free(src);
    }
    if (!ok || kept.empty()) {
        zip_discard(z);
        return ok;
    }
    return zip_close(z) == 0;
}

} // namespace

QString month_name(int month)
{
    static const char* names[] = {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio",
                                  "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"};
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
    const auto best = std::max_element(names.begin(), names.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const QString whose = best == names.end() ? QString() : best->first + QStringLiteral(" · ");
    return QStringLiteral("%1RUC %2 · Recibidos · %3 %4").arg(whose, m.ruc, month_name(m.month)).arg(m.year);
}

QString write_month_workbook(const QString& path, const MonthOfTaxpayer& month, const std::vector<SummaryRow>& rows,
                             const std::vector<ReviewRow>& review, const QString& fingerprint)
{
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
    QByteArray temp_folder = workbook_temp_folder();
    lxw_workbook_options options{};
    options.tmpdir = temp_folder.data();
    lxw_workbook* wb = workbook_new_opt(workbook_file_name(path).constData(), &options);
    if (!wb)
        return QStringLiteral("no hay memoria suficiente para el libro");
    const QByteArray title_utf8 = title.toUtf8();
    lxw_doc_properties props{};
    props.title = const_cast<char*>(title_utf8.constData());
    workbook_set_properties(wb, &props);
    const QByteArray stamp_utf8 = fingerprint.toUtf8();
    workbook_set_custom_property_string(wb, seal_documents_property(), stamp_utf8.constData());
    const QByteArray placeholder = seal_placeholder().toLatin1();
    workbook_set_custom_property_string(wb, seal_content_property(), placeholder.constData());

    const Formats f = make_formats(wb);
    std::optional<Sheet> sc, sr, sl;
    std::optional<Written> wc, wr, wl;
    if (!purchases.empty()) {
        sc = invoice_sheet("Compras", purchases);
        wc = write_sheet(wb, *sc, title, f);
    }
    if (!withholdings.empty()) {
        sr = withholding_sheet(withholdings, month);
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
    if (sc || sr || sl)
        write_totals(wb, title, f, sc ? &*sc : nullptr, sc ? &*wc : nullptr, sr ? &*sr : nullptr, sr ? &*wr : nullptr,
                     sl ? &*sl : nullptr, sl ? &*wl : nullptr);
    if (!review.empty())
        write_sheet(wb, review_sheet(review), title, f);

    errno = 0;
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        // The library's own text is English: the system's cause is said instead when there is one.
        int cause = errno;
        // Windows refuses to open a folder as a file with "access denied": the folder is the cause.
        if (cause != 0 && QFileInfo(path).isDir())
            cause = EISDIR;
        QFile::remove(path);
        if (cause != 0)
            return core::causa_de_errno(cause);
        return QStringLiteral("el libro no se pudo completar (error %1 de la biblioteca de hojas de cálculo)").arg(int(err));
    }
    if (!forward_slash_links(path)) {
        QFile::remove(path);
        return QStringLiteral("no se pudo completar el archivo");
    }
    return {};
}

} // namespace velarix::documents

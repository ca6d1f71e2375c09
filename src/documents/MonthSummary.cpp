/*
 * Builds a month folder's Excel summary from the XML files in it. collect reads and checks the
 * files and sorts what it could read; build_sheet turns the rows into typed cells; write_rows puts
 * them in a temporary workbook with a filterable list, live totals and a second sheet of totals
 * per type, then renames it over the old one. Cells, columns and types are matched by position, so
 * their order must agree throughout. Credit notes hold positive amounts in the list and are
 * subtracted in the grand totals.
 */
#include "documents/MonthSummary.h"

#include "documents/XmlCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace velarix::documents {

namespace {

enum class CellKind { Empty, Text, Date, DateTime, Amount, Link };

// One value before it is written; kind tells which of the other members count. cents stays 0 for
// kinds other than Amount, which lets the totals add up a column without testing each cell.
struct Cell {
    CellKind kind = CellKind::Empty;
    QString text;   // text, or a link's shown text
    QString target; // a link's relative path
    QDateTime when;
    Cents cents = 0;
};

struct Column {
    QString header;
    CellKind kind; // what the column holds when a cell is not empty
};

// IVA bases in the order of their rates, then the ones the codes table does not know.
const std::vector<std::pair<QString, QString>>& known_bases()
{
    // The first text is the codigoPorcentaje found in the XML, not the rate: code 2 is 12 % and
    // code 10 is 13 %. The order here is the order of the columns.
    static const std::vector<std::pair<QString, QString>> bases = {
        {QStringLiteral("0"), QStringLiteral("Base IVA 0 %")},   {QStringLiteral("5"), QStringLiteral("Base IVA 5 %")},
        {QStringLiteral("8"), QStringLiteral("Base IVA 8 %")},   {QStringLiteral("2"), QStringLiteral("Base IVA 12 %")},
        {QStringLiteral("10"), QStringLiteral("Base IVA 13 %")}, {QStringLiteral("3"), QStringLiteral("Base IVA 14 %")},
        {QStringLiteral("4"), QStringLiteral("Base IVA 15 %")},  {QStringLiteral("6"), QStringLiteral("No objeto de IVA")},
        {QStringLiteral("7"), QStringLiteral("Exento de IVA")},
    };
    return bases;
}

// Tells a tax of zero, shown as 0.00, from a type to which IVA and ICE do not apply, whose cells
// stay blank.
bool has_amounts(DocumentType t)
{
    return t == DocumentType::Factura || t == DocumentType::LiquidacionCompra || t == DocumentType::NotaCredito
        || t == DocumentType::NotaDebito;
}

// libxlsxwriter takes a byte string for the file name, so the encoding has to be the one it opens
// files with on the platform.
QByteArray native_path(const QString& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toUtf8(); // libxlsxwriter opens UTF-8 names on Windows
#else
    return QFile::encodeName(path);
#endif
}

QString column_letter(int col)
{
    QString s;
    // Letters count from 1 with no zero digit, hence the c - 1. Column 7 gives H; column 27 starts
    // with c = 28, gives B, goes on with c = 1 and puts A in front: AB.
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

// Copies the date and clock time as dt holds them, with no time zone conversion.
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

QString amount_text(Cents c)
{
    // As "#,##0.00" shows it, for the column widths.
    QString digits = QString::number(std::llabs(c) / 100);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 cents give
    // 12345, then "12,345" and at last "12,345.00". The decimals are fixed because just the length
    // matters.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return (c < 0 ? QStringLiteral("-") : QString()) + digits + QStringLiteral(".00");
}

int text_width(const Cell& c)
{
    switch (c.kind) {
    case CellKind::Empty: return 0;
    case CellKind::Text:
    case CellKind::Link: return int(c.text.size());
    // The lengths of dd/mm/yyyy and, below, of dd/mm/yyyy hh:mm:ss, the formats set in
    // make_formats.
    case CellKind::Date: return 10;
    case CellKind::DateTime: return 19;
    case CellKind::Amount: return int(amount_text(c.cents).size());
    }
    return 0;
}

// rows[i] and types[i] belong to the same document, and each row has one cell per entry of
// columns, blank ones included. The type must stay the first column, since the totals formula
// looks for it in column A.
struct Sheet {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::vector<DocumentType> types;
    int type_col = 0;
};

Sheet build_sheet(const std::vector<SummaryRow>& rows)
{
    // Codes outside the table get a column each after the known ones, so no base is dropped. The
    // set removes repeats and fixes their order, whatever the order of the documents.
    std::set<QString> other_codes;
    for (const SummaryRow& r : rows)
        for (const auto& [code, _] : r.fields.bases_iva)
            if (std::none_of(known_bases().begin(), known_bases().end(), [&](const auto& b) { return b.first == code; }))
                other_codes.insert(code);
    std::vector<std::pair<QString, QString>> bases = known_bases();
    for (const QString& code : other_codes)
        bases.emplace_back(code, QStringLiteral("Base IVA código %1").arg(code.isEmpty() ? QStringLiteral("vacío") : code));

    Sheet s;
    s.columns = {
        {QStringLiteral("Tipo"), CellKind::Text},
        {QStringLiteral("Número"), CellKind::Text},
        {QStringLiteral("Fecha de emisión"), CellKind::Date},
        {QStringLiteral("RUC emisor"), CellKind::Text},
        {QStringLiteral("Razón social emisor"), CellKind::Text},
        {QStringLiteral("Identificación contraparte"), CellKind::Text},
        {QStringLiteral("Razón social contraparte"), CellKind::Text},
    };
    for (const auto& b : bases)
        s.columns.push_back({b.second, CellKind::Amount});
    for (const char* h : {"IVA", "ICE", "Total", "Retención renta", "Retención IVA"})
        s.columns.push_back({QString::fromUtf8(h), CellKind::Amount});
    s.columns.push_back({QStringLiteral("Clave de acceso"), CellKind::Text});
    s.columns.push_back({QStringLiteral("Fecha de autorización"), CellKind::DateTime});
    s.columns.push_back({QStringLiteral("XML"), CellKind::Link});
    s.columns.push_back({QStringLiteral("PDF"), CellKind::Link});

    const auto text = [](const QString& t) { return t.isEmpty() ? Cell{} : Cell{CellKind::Text, t, {}, {}, 0}; };
    const auto amount = [](Cents c) { return Cell{CellKind::Amount, {}, {}, {}, c}; };
    // Cells are pushed in exactly the order of the columns above; a column added in one place and
    // not in the other would shift the values after it under the wrong headers.
    for (const SummaryRow& r : rows) {
        const DocumentFields& f = r.fields;
        std::vector<Cell> row;
        row.push_back(text(type_name(f.type)));
        row.push_back(text(f.numero));
        // Cell stores a QDateTime, so a plain date takes midnight; the Date kind's format leaves
        // the time out.
        row.push_back(f.fecha_emision.isValid() ? Cell{CellKind::Date, {}, {}, QDateTime(f.fecha_emision, QTime(0, 0)), 0} : Cell{});
        row.push_back(text(f.emisor_ruc));
        row.push_back(text(f.emisor_nombre));
        row.push_back(text(f.contraparte_id));
        row.push_back(text(f.contraparte_nombre));
        for (const auto& b : bases) {
            const auto it = f.bases_iva.find(b.first);
            // A code the document does not have gives a blank cell, while a base of zero that it
            // does have shows as 0.00.
            row.push_back(it != f.bases_iva.end() ? amount(it->second) : Cell{});
        }
        const bool amounts = has_amounts(f.type);
        const bool retencion = f.type == DocumentType::Retencion;
        row.push_back(amounts ? amount(f.iva) : Cell{});
        row.push_back(amounts ? amount(f.ice) : Cell{});
        row.push_back(f.total ? amount(*f.total) : Cell{});
        row.push_back(retencion ? amount(f.retenido_renta) : Cell{});
        row.push_back(retencion ? amount(f.retenido_iva) : Cell{});
        row.push_back(text(f.clave_acceso));
        row.push_back(f.fecha_autorizacion.isValid() ? Cell{CellKind::DateTime, {}, {}, f.fecha_autorizacion, 0} : Cell{});
        row.push_back(Cell{CellKind::Link, QStringLiteral("XML"), r.xml_name, {}, 0});
        // A missing PDF is spelled out as text, so the user can filter this column for it.
        row.push_back(r.pdf_name.isEmpty() ? Cell{CellKind::Text, QStringLiteral("falta"), {}, {}, 0}
                                           : Cell{CellKind::Link, QStringLiteral("PDF"), r.pdf_name, {}, 0});
        s.rows.push_back(std::move(row));
        s.types.push_back(f.type);
    }
    return s;
}

// The workbook owns these formats and frees them in workbook_close; the struct just borrows the
// pointers and must not be used after that.
struct Formats {
    lxw_format* header;
    lxw_format* date;
    lxw_format* datetime;
    lxw_format* amount;
    lxw_format* link;
    lxw_format* total_label;
    lxw_format* total_amount;
};

Formats make_formats(lxw_workbook* wb)
{
    Formats f{};
    f.header = workbook_add_format(wb);
    format_set_bold(f.header);
    format_set_bottom(f.header, LXW_BORDER_THIN);
    f.date = workbook_add_format(wb);
    format_set_num_format(f.date, "dd/mm/yyyy");
    f.datetime = workbook_add_format(wb);
    format_set_num_format(f.datetime, "dd/mm/yyyy hh:mm:ss");
    f.amount = workbook_add_format(wb);
    format_set_num_format(f.amount, "#,##0.00");
    f.link = workbook_add_format(wb);
    format_set_underline(f.link, LXW_UNDERLINE_SINGLE);
    format_set_font_color(f.link, LXW_COLOR_BLUE);
    f.total_label = workbook_add_format(wb);
    format_set_bold(f.total_label);
    format_set_top(f.total_label, LXW_BORDER_THIN);
    f.total_amount = workbook_add_format(wb);
    format_set_bold(f.total_amount);
    format_set_top(f.total_amount, LXW_BORDER_THIN);
    format_set_num_format(f.total_amount, "#,##0.00");
    return f;
}

void write_cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Cell& cell, const Formats& f)
{
    switch (cell.kind) {
    // Nothing is written, so the cell is truly empty and not an empty string.
    case CellKind::Empty: break;
    case CellKind::Text: worksheet_write_string(ws, r, c, cell.text.toUtf8().constData(), nullptr); break;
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
    // Cents become a fraction just here, at the moment of writing; the sums before it were exact.
    case CellKind::Amount: worksheet_write_number(ws, r, c, double(cell.cents) / 100.0, f.amount); break;
    case CellKind::Link:
        // Relative, so the month folder can be moved or copied as a whole.
        worksheet_write_url_opt(ws, r, c, (QStringLiteral("external:") + cell.target).toUtf8().constData(), f.link,
                                cell.text.toUtf8().constData(), nullptr);
        break;
    }
}

// Sizes each column to its longest header, cell or extra width, up to 60 characters. extra carries
// the lengths of the totals, which are not part of rows, and may be shorter than cols. Each row
// must have a cell for every column.
void set_widths(lxw_worksheet* ws, const std::vector<Column>& cols, const std::vector<std::vector<Cell>>& rows,
                const std::vector<int>& extra)
{
    for (size_t c = 0; c < cols.size(); ++c) {
        int w = int(cols[c].header.size()) + 3; // room for the filter's button
        for (const auto& row : rows)
            w = std::max(w, text_width(row[c]) + 2);
        if (c < extra.size())
            w = std::max(w, extra[c] + 2);
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), std::min(w, 60), nullptr);
    }
}

// Adds the sheet with one line per document type present and a grand total. Its amount columns are
// those of the main sheet, in the same order, placed after the type and the count.
void write_totals_by_type(lxw_workbook* wb, const Sheet& s, const Formats& f)
{
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Totales por tipo");
    std::vector<size_t> amount_cols;
    for (size_t c = 0; c < s.columns.size(); ++c)
        if (s.columns[c].kind == CellKind::Amount)
            amount_cols.push_back(c);

    std::vector<Column> cols = {{QStringLiteral("Tipo"), CellKind::Text}, {QStringLiteral("Documentos"), CellKind::Amount}};
    for (size_t c : amount_cols)
        cols.push_back(s.columns[c]);

    std::map<int, std::pair<int, std::vector<Cents>>> by_type; // enum order: Factura first
    std::vector<Cents> signed_total(amount_cols.size(), 0);
    for (size_t r = 0; r < s.rows.size(); ++r) {
        // The first document of a type creates its entry with a count of zero; the resize then
        // gives it its zeroed sums and changes nothing on later rounds.
        auto& [count, sums] = by_type[int(s.types[r])];
        sums.resize(amount_cols.size(), 0);
        ++count;
        const int sign = s.types[r] == DocumentType::NotaCredito ? -1 : 1;
        for (size_t i = 0; i < amount_cols.size(); ++i) {
            // The line of a type keeps plain sums and just the grand total applies the sign: an
            // invoice of 115.00 and a credit note of 15.00 show as 115.00 and 15.00, with a total
            // of 100.00.
            sums[i] += s.rows[r][amount_cols[i]].cents;
            signed_total[i] += sign * s.rows[r][amount_cols[i]].cents;
        }
    }
    std::vector<std::vector<Cell>> out_rows;
    for (const auto& [type, entry] : by_type) {
        // The count travels as text so that its width is that of its digits; an Amount cell would
        // measure it as cents.
        std::vector<Cell> row{{CellKind::Text, type_name(DocumentType(type)), {}, {}, 0}, {CellKind::Text, QString::number(entry.first), {}, {}, 0}};
        for (Cents c : entry.second)
            row.push_back({CellKind::Amount, {}, {}, {}, c});
        out_rows.push_back(std::move(row));
    }

    for (size_t c = 0; c < cols.size(); ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), cols[c].header.toUtf8().constData(), f.header);
    lxw_row_t r = 1;
    for (const auto& row : out_rows) {
        write_cell(ws, r, 0, row[0], f);
        // Turned back into a number and written without the amount format, so 12 documents read 12
        // and not 12.00.
        worksheet_write_number(ws, r, 1, row[1].text.toDouble(), nullptr);
        for (size_t c = 2; c < row.size(); ++c)
            write_cell(ws, r, lxw_col_t(c), row[c], f);
        ++r;
    }
    const QString label = QStringLiteral("Total (notas de crédito en negativo)");
    worksheet_write_string(ws, r, 0, label.toUtf8().constData(), f.total_label);
    worksheet_write_number(ws, r, 1, double(s.rows.size()), f.total_label);
    for (size_t i = 0; i < signed_total.size(); ++i)
        worksheet_write_number(ws, r, lxw_col_t(i + 2), double(signed_total[i]) / 100.0, f.total_amount);
    worksheet_freeze_panes(ws, 1, 0);
    std::vector<int> extra(cols.size(), 0);
    extra[0] = int(label.size());
    // The amounts start at the third column, after type and count, hence the offset of 2 here and
    // in the loop that writes them.
    for (size_t i = 0; i < signed_total.size(); ++i)
        extra[i + 2] = int(amount_text(signed_total[i]).size());
    set_widths(ws, cols, out_rows, extra);
}

// Recognises a base name ending in a number in brackets after an underscore, such as
// "factura_(2)", as a further copy of a file; "factura(2)" does not count.
bool is_copy(const QString& base)
{
    static const QRegularExpression copy(QStringLiteral("_\\(\\d+\\)$"));
    return copy.match(base).hasMatch();
}

} // namespace

std::vector<SummaryRow> MonthSummary::collect(const QString& folder, QStringList* skipped)
{
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // PDFs are indexed first, by the base name they share with their XML. emplace keeps the first
    // of two names that differ just in the case of the suffix, and the comparison of base names is
    // case-sensitive.
    std::map<QString, QString> pdf_by_base;
    for (const QFileInfo& fi : files)
        if (fi.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0 && !is_copy(fi.completeBaseName()))
            pdf_by_base.emplace(fi.completeBaseName(), fi.fileName());

    std::vector<SummaryRow> rows;
    std::set<QString> keys;
    for (const QFileInfo& fi : files) {
        if (fi.suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0 || is_copy(fi.completeBaseName()))
            continue;
        QFile file(fi.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            if (skipped)
                *skipped << QStringLiteral("%1: no se pudo leer (%2)").arg(fi.fileName(), file.errorString());
            continue;
        }
        const XmlCheckResult check = check_xml(file.readAll(), QString());
        // check.xml is dereferenced below, so a failed check has to leave the loop here; its
        // reason goes to skipped, if the caller asked for the list.
        if (!check.ok) {
            if (skipped)
                *skipped << QStringLiteral("%1: %2").arg(fi.fileName(), check.motivo);
            continue;
        }
        SummaryRow row;
        row.fields = read_fields(*check.xml);
        // Two files with the same access key would count the amounts twice. The files come sorted
        // by name, so the first name wins, and the other is left out without an entry in skipped.
        if (!keys.insert(row.fields.clave_acceso).second)
            continue;
        row.xml_name = fi.fileName();
        const auto pdf = pdf_by_base.find(fi.completeBaseName());
        if (pdf != pdf_by_base.end())
            row.pdf_name = pdf->second;
        rows.push_back(std::move(row));
    }
    // Orders by emission date, then by key, so documents of the same day keep the same order from
    // one run to the next whatever their file names.
    std::stable_sort(rows.begin(), rows.end(), [](const SummaryRow& a, const SummaryRow& b) {
        if (a.fields.fecha_emision != b.fields.fecha_emision)
            return a.fields.fecha_emision < b.fields.fecha_emision;
        return a.fields.clave_acceso < b.fields.clave_acceso;
    });
    return rows;
}

bool MonthSummary::needs_update(const QString& folder)
{
    // Judges by modification times alone, without opening a file. A folder with no XML needs no
    // workbook; one with XML files needs a new one when the workbook is missing or older than at
    // least one of them.
    const QDir dir(folder);
    const QFileInfo book(dir.filePath(file_name()));
    const QFileInfoList xmls = dir.entryInfoList({QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files);
    if (xmls.isEmpty())
        return false;
    if (!book.isFile())
        return true;
    return std::any_of(xmls.begin(), xmls.end(),
                       [&](const QFileInfo& x) { return x.lastModified() > book.lastModified(); });
}

SummaryResult MonthSummary::write(const QString& folder)
{
    QStringList skipped;
    const std::vector<SummaryRow> rows = collect(folder, &skipped);
    SummaryResult r = write_rows(folder, rows);
    r.skipped = skipped;
    return r;
}

// Writes to a temporary file in the same folder and renames it at the end, so a failure on the way
// leaves the earlier workbook as it was. Failures come back as a warning text for the user in the
// result.
SummaryResult MonthSummary::write_rows(const QString& folder, const std::vector<SummaryRow>& rows)
{
    SummaryResult result;
    result.path = QDir(folder).filePath(file_name());
    result.documents = int(rows.size());
    // Returns before touching the disk, so a workbook that is already there stays.
    if (rows.empty()) {
        result.status = SummaryResult::Status::NoDocuments;
        result.warning = QStringLiteral("No se escribió %1: la carpeta no tiene comprobantes XML legibles.")
                             .arg(QDir::toNativeSeparators(result.path));
        return result;
    }
    const QString temp = QDir(folder).filePath(QStringLiteral("~Resumen.xlsx.tmp"));
    // An interrupted run may have left its temporary file behind.
    QFile::remove(temp);

    const Sheet s = build_sheet(rows);
    lxw_workbook* wb = workbook_new(native_path(temp).constData());
    if (!wb) {
        result.warning = QStringLiteral("No se pudo escribir %1.").arg(QDir::toNativeSeparators(result.path));
        return result;
    }
    const Formats f = make_formats(wb);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Comprobantes");
    for (size_t c = 0; c < s.columns.size(); ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), s.columns[c].header.toUtf8().constData(), f.header);
    for (size_t r = 0; r < s.rows.size(); ++r)
        for (size_t c = 0; c < s.columns.size(); ++c)
            write_cell(ws, lxw_row_t(r + 1), lxw_col_t(c), s.rows[r][c], f);

    // Totals follow the filter (SUBTOTAL over the visible rows) with credit notes subtracted;
    // each formula carries its value so a reader without a formula engine shows the number.
    const lxw_row_t last = lxw_row_t(s.rows.size());
    // Rows count from 0 here: the header is row 0, the documents are rows 1 to last, and the
    // totals come right below.
    const lxw_row_t totals = last + 1;
    // Formulas count rows from 1, so last + 1 is the last document's row: 60 documents fill rows 2
    // to 61, and the totals stand in row 62.
    const QString n = QString::number(last + 1);
    const QString types = QStringLiteral("A2:A%1").arg(n);
    std::vector<int> extra(s.columns.size(), 0);
    worksheet_write_string(ws, totals, 0, "Total", f.total_label);
    for (size_t c = 1; c < s.columns.size(); ++c) {
        if (s.columns[c].kind != CellKind::Amount) {
            // A formatted blank carries the line above the totals across columns that have no sum.
            worksheet_write_blank(ws, totals, lxw_col_t(c), f.total_label);
            continue;
        }
        const QString col = column_letter(int(c));
        const QString range = col + QStringLiteral("2:") + col + n; // "H2:H61"
        // SUBTOTAL(109) adds the visible rows, credit notes included as positive. OFFSET makes a
        // one-cell reference for each row, for which SUBTOTAL(103) gives 1 when visible and 0 when
        // filtered out; times the test for a credit note, this picks the credits to take off
        // twice, once to cancel them and once to subtract: 115 + 15 - 2 * 15 = 100. The name
        // compared must be the one type_name puts in column A.
        const QString formula = QStringLiteral("=SUBTOTAL(109,%1)-2*SUMPRODUCT(SUBTOTAL(103,OFFSET(A2,ROW(%2)-ROW(A2),0)),--(%2=\"%3\"),%1)")
                                    .arg(range, types, type_name(DocumentType::NotaCredito));
        // The same rule worked out over all rows, which matches the formula because the new
        // workbook has no filter criteria set yet.
        Cents sum = 0;
        for (size_t r = 0; r < s.rows.size(); ++r)
            sum += (s.types[r] == DocumentType::NotaCredito ? -1 : 1) * s.rows[r][c].cents;
        worksheet_write_formula_num(ws, totals, lxw_col_t(c), formula.toUtf8().constData(), f.total_amount,
                                    double(sum) / 100.0);
        extra[c] = int(amount_text(sum).size());
    }
    worksheet_freeze_panes(ws, 1, 0);
    // The range ends at the last document, so filtering or sorting leaves the totals row in place.
    worksheet_autofilter(ws, 0, 0, last, lxw_col_t(s.columns.size() - 1));
    set_widths(ws, s.columns, s.rows, extra);
    write_totals_by_type(wb, s, f);
    worksheet_activate(ws);

    // Assembles the file and frees the workbook with its sheets and formats, so wb, ws and f are
    // not to be used from here on. Write errors come to light at this point.
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        QFile::remove(temp);
        result.warning = QStringLiteral("No se pudo escribir %1: %2.")
                             .arg(QDir::toNativeSeparators(result.path), QString::fromUtf8(lxw_strerror(err)));
        return result;
    }

    std::error_code ec;
    // The paths are built from UTF-16 so that accented folder names survive on Windows. rename
    // replaces an existing target, and with ec it reports a failed replacement instead of
    // throwing.
    std::filesystem::rename(std::filesystem::path(temp.toStdU16String()), std::filesystem::path(result.path.toStdU16String()), ec);
    if (ec) {
        // Usually the workbook is open in a spreadsheet program: it is written again next run.
        result.status = SummaryResult::Status::RenameFailed;
        result.warning = QStringLiteral("No se pudo reemplazar %1 (¿está abierto en otro programa?): se actualizará en la próxima descarga.")
                             .arg(QDir::toNativeSeparators(result.path));
        // The new data is dropped and the old workbook stays, still with its earlier modification
        // time.
        QFile::remove(temp);
        return result;
    }
    result.status = SummaryResult::Status::Written;
    return result;
}

} // namespace velarix::documents

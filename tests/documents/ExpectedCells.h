/*
 * Compares a month workbook, cell by cell, with documents rebuilt from a simulator scenario.
 * check_month_workbook reads the file, rebuilds each document from its scenario row, finds the
 * sheet and row that hold its access key, and passes them to the row checks. Those look cells up
 * by header text through SheetTable, so column order does not matter, and take their expected
 * wording from the small label functions. Differences are gathered as text rather than stopping at
 * the first, and an empty result means agreement.
 */
#pragma once

// What the month workbook must show for the simulator's documents, rebuilt from the simulator's
// own model of each document, never from the reader under test.
#include "XlsxReader.h"

#include "Documents.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cmath>
#include <map>
#include <set>

namespace velarix::test {

// The type a workbook row names for a document the simulator made.
inline QString workbook_type(sim::DocType t)
{
    // Both retención variants share one name, so the workbook does not tell them apart. A value
    // outside the enum falls through to the empty string.
    switch (t) {
    case sim::DocType::Factura: return QStringLiteral("Factura");
    case sim::DocType::Liquidacion: return QStringLiteral("Liquidación de compra");
    case sim::DocType::NotaCredito: return QStringLiteral("Nota de crédito");
    case sim::DocType::NotaDebito: return QStringLiteral("Nota de débito");
    case sim::DocType::GuiaRemision: return QStringLiteral("Guía de remisión");
    case sim::DocType::Retencion1:
    case sim::DocType::Retencion2: return QStringLiteral("Comprobante de retención");
    }
    return {};
}

// The sheet a document's rows are listed on.
inline QString workbook_sheet(sim::DocType t)
{
    // Notas share the Compras sheet with invoices, while liquidaciones, guías and retenciones each
    // have their own. The names must match the sheet tabs exactly, as sheet_named compares them
    // whole.
    switch (t) {
    case sim::DocType::Factura:
    case sim::DocType::NotaCredito:
    case sim::DocType::NotaDebito: return QStringLiteral("Compras");
    case sim::DocType::Liquidacion: return QStringLiteral("Liquidaciones");
    case sim::DocType::GuiaRemision: return QStringLiteral("Guías de remisión");
    case sim::DocType::Retencion1:
    case sim::DocType::Retencion2: return QStringLiteral("Retenciones");
    }
    return {};
}

// Excel's serial date: days since 30 December 1899, the time as a fraction.
inline double excel_serial(const QDateTime& dt)
{
    // A day has 86400000 ms, so noon on 1 January 2027 gives 46388.5.
    return double(QDate(1899, 12, 30).daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// Text for a tax rate code, used to build the "Base ..." and "IVA ..." headers. The code is not
// the percentage: 2 is "12 %" and 4 is "15 %". A code outside the table, such as 9, becomes
// "código 9".
inline QString rate_label(int codigo_porcentaje)
{
    static const std::map<int, QString> labels = {
        {0, QStringLiteral("0 %")},   {5, QStringLiteral("5 %")},   {8, QStringLiteral("8 %")},
        {2, QStringLiteral("12 %")},  {10, QStringLiteral("13 %")}, {3, QStringLiteral("14 %")},
        {4, QStringLiteral("15 %")},  {6, QStringLiteral("no objeto")}, {7, QStringLiteral("exento")}};
    const auto it = labels.find(codigo_porcentaje);
    return it == labels.end() ? QStringLiteral("código %1").arg(codigo_porcentaje) : it->second;
}

// A sheet of the workbook as a table: title in row 1, headers in row 2, data from row 3.
struct SheetTable {
    // Borrowed, not owned: the XlsxSheet, and the book that holds it, must outlive this table.
    const XlsxSheet* sheet = nullptr;
    QStringList headers;
    explicit SheetTable(const XlsxSheet& s) : sheet(&s)
    {
        // Headers are read from column 0 up to the first missing cell in row 2, so a header's
        // index in the list is also its column number.
        for (int c = 0; s.cells.contains(cell_ref(c, 2)); ++c)
            headers << s.text(cell_ref(c, 2));
    }
    // Gives -1 for a header the sheet does not have, which callers use to test whether a column
    // exists.
    int col(const QString& h) const { return int(headers.indexOf(h)); }
    XlsxCell cell(const QString& h, int row) const { return sheet->cells.value(cell_ref(col(h), row)); }
    // A missing column reads as an empty string, which cents() then turns into 0.
    QString text(const QString& h, int row) const { return col(h) < 0 ? QString() : cell(h, row).value; }
    // Cents of an amount cell; the workbook stores the two-decimal value.
    qint64 cents(const QString& h, int row) const { return std::llround(text(h, row).toDouble() * 100); }
    QString link(const QString& h, int row) const { return sheet->links.value(cell_ref(col(h), row)); }
    // Title, header and the totals row aside (a sheet of refused documents has none).
    int rows() const
    {
        // With five documents the data fills rows 3 to 7 and the totals row is 8: 8 - 2 - 1 = 5.
        // Without a totals row the last row is 7, and 7 - 2 gives the same 5.
        const int last = sheet->last_row();
        return last - 2 - (sheet->text(cell_ref(0, last)) == QLatin1String("Total") ? 1 : 0);
    }
};

inline const XlsxSheet* sheet_named(const XlsxBook& book, const QString& name)
{
    // The pointer returned points into the book, so it is valid only while the book lives; null
    // means no sheet has that name.
    for (const XlsxSheet& s : book.sheets)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The document a nota modifies or a retención withholds on, as its printed number.
inline QString sustento(const sim::Document& d)
{
    // A document with no date for the modified one falls back to its own emission date. The number
    // joins the fixed 001-001 to the last nine characters of the document's own serie, so a serie
    // ending in 000000123 gives "Factura 001-001-000000123".
    const QString date = d.fecha_modificado.isEmpty() ? d.fecha_emision : d.fecha_modificado;
    return QStringLiteral("Factura 001-001-%1 del %2").arg(d.serie.right(9), date);
}

// "code name" of each payment, as the SRI's table names them; an unknown code alone.
inline QString payments(const sim::Document& d)
{
    static const std::map<QString, QString> names = {
        {"01", "SIN UTILIZACION DEL SISTEMA FINANCIERO"}, {"15", "COMPENSACIÓN DE DEUDAS"},
        {"16", "TARJETA DE DÉBITO"}, {"17", "DINERO ELECTRÓNICO"}, {"18", "TARJETA PREPAGO"},
        {"19", "TARJETA DE CRÉDITO"}, {"20", "OTROS CON UTILIZACIÓN DEL SISTEMA FINANCIERO"}, {"21", "ENDOSO DE TÍTULOS"}};
    // A document with no payment listed is expected to show code 20.
    const QStringList codes = d.formas_pago.isEmpty() ? QStringList{QStringLiteral("20")} : d.formas_pago;
    QStringList out;
    for (const QString& c : codes) {
        const auto it = names.find(c);
        const QString one = it == names.end() ? c : c + ' ' + it->second;
        // Repeated payments are listed once, in order of first appearance: 01, 20, 01 gives the
        // text for 01, then the one for 20.
        if (!out.contains(one))
            out << one;
    }
    return out.join(QStringLiteral("; "));
}

// Every cell of an invoice-like row (Compras, Liquidaciones) against its document; the differences.
inline QStringList check_invoice_row(const SheetTable& t, int row, const sim::Document& d, bool pdf)
{
    QStringList bad;
    // Records a mismatch and carries on, so one run reports all the wrong cells of the row. The
    // access key in the message leads back to the document.
    const auto expect = [&](bool ok, const QString& what) {
        if (!ok)
            bad << QStringLiteral("%1 row %2: %3").arg(d.clave).arg(row).arg(what);
    };
    // A nota de crédito is listed with negative amounts, so a total of 1150 cents must read as
    // -11.50. The same sign applies to the bases, taxes, tip and discount below.
    const qint64 sign = d.tipo == sim::DocType::NotaCredito ? -1 : 1;
    const QDate emitted = QDate::fromString(d.fecha_emision, QStringLiteral("dd/MM/yyyy"));
    // Exact equality holds here because midnight leaves no fraction: the serial is a whole number
    // of days.
    expect(t.text(QStringLiteral("Fecha de emisión"), row).toDouble() == excel_serial(QDateTime(emitted, QTime(0, 0))), "fecha");
    expect(t.text(QStringLiteral("Tipo"), row) == workbook_type(d.tipo), "tipo");
    expect(t.text(QStringLiteral("Número"), row) == d.serie, "número");
    expect(t.text(QStringLiteral("RUC del emisor"), row) == d.contraparte_ruc, "RUC");
    expect(t.text(QStringLiteral("Razón social del emisor"), row) == d.contraparte_nombre, "razón social");
    expect(t.cents(QStringLiteral("Total"), row) == sign * d.total, "total " + t.text(QStringLiteral("Total"), row));
    std::map<QString, qint64> bases, ivas;
    qint64 ice = 0, irbpnr = 0;
    // Code 2 is split by rate, and lines with the same rate are added together. Code 3 goes to ICE
    // and any other code to IRBPNR.
    for (const sim::TaxLine& l : d.impuestos) {
        if (l.codigo == 2) {
            bases[QStringLiteral("Base ") + rate_label(l.codigo_porcentaje)] += l.base;
            ivas[QStringLiteral("IVA ") + rate_label(l.codigo_porcentaje)] += l.valor;
        } else {
            (l.codigo == 3 ? ice : irbpnr) += l.valor;
        }
    }
    // Walks the rate columns the sheet has. Where the document has no tax at that rate the cell
    // must be blank, not 0, since the column is there for other documents.
    for (const QString& h : t.headers) {
        if (!h.startsWith(QLatin1String("Base ")) && !h.startsWith(QLatin1String("IVA ")))
            continue;
        const auto& m = h.startsWith(QLatin1String("Base ")) ? bases : ivas;
        const auto it = m.find(h);
        expect(it == m.end() ? t.text(h, row).isEmpty() : t.cents(h, row) == sign * it->second, h + " " + t.text(h, row));
    }
    // The loop above sees only existing columns, so a rate whose column is missing altogether has
    // to be caught from the document's side.
    for (const auto& [h, _] : bases)
        expect(t.col(h) >= 0, "no column " + h);
    // A rate's IVA column may be left out only where it holds nothing (0 %, no objeto, exento).
    for (const auto& [h, v] : ivas)
        expect(v == 0 || t.col(h) >= 0, "no column " + h);
    expect(t.cents(QStringLiteral("ICE"), row) == sign * ice, "ICE");
    expect(t.cents(QStringLiteral("IRBPNR"), row) == sign * irbpnr, "IRBPNR");
    expect(t.cents(QStringLiteral("Propina"), row) == sign * d.propina, "propina");
    expect(t.cents(QStringLiteral("Descuento"), row) == sign * d.descuento, "descuento");
    expect(t.text(QStringLiteral("Diferencia"), row).isEmpty(), "diferencia " + t.text(QStringLiteral("Diferencia"), row));
    const bool nota = d.tipo == sim::DocType::NotaCredito || d.tipo == sim::DocType::NotaDebito;
    expect(t.text(QStringLiteral("Documento modificado"), row) == (nota ? sustento(d) : QString()),
           "modificado " + t.text(QStringLiteral("Documento modificado"), row));
    // The payment column is filled for invoices and liquidaciones; for notas it must be blank.
    const bool pays = d.tipo == sim::DocType::Factura || d.tipo == sim::DocType::Liquidacion;
    expect(t.text(QStringLiteral("Forma de pago"), row) == (pays ? payments(d) : QString()),
           "forma de pago " + t.text(QStringLiteral("Forma de pago"), row));
    // Type "s" marks a shared string in xlsx. The key must be stored as text, because a number
    // cell would lose digits of so long a value.
    expect(t.text(QStringLiteral("Clave de acceso"), row) == d.clave && t.cell(QStringLiteral("Clave de acceso"), row).type == "s",
           "clave");
    const bool own_number = d.old_authorization && d.shape != sim::XmlShape::Firmado; // a bare document carries none
    // Only the length is compared: 37 characters when the document has its own authorization
    // number, otherwise an empty cell.
    expect(t.text(QStringLiteral("Número de autorización"), row).size() == (own_number ? 37 : 0), "autorización");
    // A document of shape Firmado is expected to show neither an authorization date nor a status.
    if (d.shape == sim::XmlShape::Firmado) {
        expect(t.text(QStringLiteral("Fecha de autorización"), row).isEmpty() && t.text(QStringLiteral("Estado"), row).isEmpty(),
               "firmado sin autorización");
    } else {
        const QDateTime auth = QDateTime::fromString(d.fecha_autorizacion, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        // The time is a fraction of a day and may not survive storage exactly, so a difference
        // under 1e-6 day, about 0.09 s, is accepted. That is still well below one second, the
        // finest step of the source text.
        expect(std::abs(t.text(QStringLiteral("Fecha de autorización"), row).toDouble() - excel_serial(auth)) < 1e-6,
               "fecha de autorización");
        expect(t.text(QStringLiteral("Estado"), row) == QLatin1String("AUTORIZADO"), "estado");
    }
    expect(t.link(QStringLiteral("XML"), row).compare(d.clave + ".xml", Qt::CaseInsensitive) == 0, "XML link");
    // With a PDF the cell must link to its file name; without one it must say "falta" and carry no
    // link.
    expect(pdf ? t.link(QStringLiteral("PDF"), row) == d.pdf_file_name()
               : t.text(QStringLiteral("PDF"), row) == QLatin1String("falta") && t.link(QStringLiteral("PDF"), row).isEmpty(),
           "PDF");
    return bad;
}

// The lines of a retención, from its first row on; the differences.
inline QStringList check_withholding_rows(const SheetTable& t, int first, const sim::Document& d)
{
    QStringList bad;
    // A retención takes one sheet row per withheld line, so line i is expected at first + i: the
    // rows must be contiguous and in the document's order.
    for (size_t i = 0; i < d.retenciones.size(); ++i) {
        const int row = first + int(i);
        const sim::Withholding& w = d.retenciones[i];
        const auto expect = [&](bool ok, const QString& what) {
            if (!ok)
                bad << QStringLiteral("%1 line %2: %3").arg(d.clave).arg(i).arg(what);
        };
        expect(t.text(QStringLiteral("Número"), row) == d.serie, "número");
        expect(t.text(QStringLiteral("RUC del agente de retención"), row) == d.contraparte_ruc, "agente");
        // Dropping the first three characters removes the day: "15/01/2027" becomes "01/2027".
        expect(t.text(QStringLiteral("Periodo fiscal"), row) == d.fecha_emision.mid(3), "periodo");
        expect(t.text(QStringLiteral("Impuesto"), row)
                   == (w.codigo == 1 ? QStringLiteral("Renta") : w.codigo == 2 ? QStringLiteral("IVA") : QStringLiteral("ISD")),
               "impuesto");
        expect(t.text(QStringLiteral("Código de retención"), row) == w.codigo_retencion, "código");
        expect(t.cents(QStringLiteral("Base imponible"), row) == w.base, "base");
        // An empty type means a plain number cell. Comparing as numbers lets "10" and "10.00"
        // agree.
        expect(t.cell(QStringLiteral("Porcentaje"), row).type.isEmpty()
                   && t.text(QStringLiteral("Porcentaje"), row).toDouble() == w.porcentaje.toDouble(),
               "porcentaje " + t.text(QStringLiteral("Porcentaje"), row));
        expect(t.cents(QStringLiteral("Valor retenido"), row) == w.valor, "valor");
        expect(t.text(QStringLiteral("Documento sustento"), row) == sustento(d),
               "sustento " + t.text(QStringLiteral("Documento sustento"), row));
        expect(t.text(QStringLiteral("Clave de acceso"), row) == d.clave, "clave");
    }
    return bad;
}

// Every row of the workbook's sheets against the documents the simulator made for these rows
// (keyed by access key), with the links to the files filed beside it; empty when all agree.
inline QString check_month_workbook(const QString& path, const sim::Scenario& s, const std::map<QString, int>& rows,
                       const std::set<QString>& without_pdf)
{
    // Without a readable book there is nothing to compare, so this failure returns at once instead
    // of joining the list.
    const XlsxBook book = read_xlsx(path);
    if (!book.ok)
        return QStringLiteral("unreadable workbook: ") + book.error;
    QStringList bad;
    std::map<QString, int> expected_rows; // sheet -> rows
    for (const auto& [key, row] : rows) {
        // This row is the simulator's row number, from which the document is rebuilt; it is
        // unrelated to the sheet row searched for below.
        const sim::Document d = sim::make_document(s, row);
        const QString name = workbook_sheet(d.tipo);
        const bool lines = name == QLatin1String("Retenciones");
        // Counted before the sheet is looked up. A retención with three lines adds 3, any other
        // document 1.
        expected_rows[name] += lines ? int(d.retenciones.size()) : 1;
        const XlsxSheet* sh = sheet_named(book, name);
        if (!sh) {
            bad << "no sheet " + name;
            continue;
        }
        const SheetTable t(*sh);
        // Data starts at row 3, so 0 can stand for "not found". The search ends at the first
        // match, which for a retención is its first line, as check_withholding_rows needs.
        int at = 0;
        for (int r = 3; r < 3 + t.rows() && !at; ++r)
            if (t.text(QStringLiteral("Clave de acceso"), r) == key)
                at = r;
        if (!at) {
            bad << key + " not listed on " + name;
            continue;
        }
        // Guías de remisión are checked only for being listed and for their row count, as their
        // cells do not follow the invoice layout.
        if (lines)
            bad << check_withholding_rows(t, at, d);
        else if (name != QStringLiteral("Guías de remisión"))
            bad << check_invoice_row(t, at, d, !without_pdf.count(key));
    }
    // Looking up each key cannot reveal extra or duplicated rows, but the count per sheet does. A
    // missing sheet is skipped because it was reported above.
    for (const auto& [name, n] : expected_rows)
        if (const XlsxSheet* sh = sheet_named(book, name); sh && SheetTable(*sh).rows() != n)
            bad << QStringLiteral("%1: %2 rows, %3 expected").arg(name).arg(SheetTable(*sh).rows()).arg(n);
    return bad.join(QStringLiteral("; "));
}

} // namespace velarix::test

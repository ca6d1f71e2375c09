// The month's workbook read back from its zip parts, sheet by sheet and cell by cell against the
// simulator's documents, in a folder whose path holds accents and spaces; and the rules that keep
// an accountant's edits.
#include "ExpectedCells.h"
#include "Recalc.h"
#include "XlsxReader.h"

#include "documents/LibraryFiles.h"
#include "core/StderrCapture.h"
#include "core/SupportLog.h"
#include "documents/MonthSummary.h"
#include "documents/WorkbookSeal.h"

#include "Documents.h"
#include "Scenario.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QtTest>

#include <zip.h>

#include <map>

using namespace velarix::documents;
namespace sim = velarix::sim;
namespace test = velarix::test;
using test::cell_ref;
using test::read_xlsx;
using test::SheetTable;
using test::XlsxBook;
using test::XlsxSheet;

namespace {

// Opening with WriteOnly truncates, so writing a name again replaces its contents and renews its
// modification time. When the open fails, QVERIFY2 records the failure but returns from this
// helper alone; the calling test goes on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also proves
// the file is there.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a spreadsheet program's save does to the file: a part rewritten with the user's change.
bool edit_workbook(const QString& path, const QByteArray& from, const QByteArray& to)
{
    zip_t* z = open_zip(path, 0);
    if (!z)
        return false;
    // A workbook keeps its cell texts once in this part and the cells refer to them by index, so
    // one replacement here changes each cell showing that text, such as the title on every sheet.
    const zip_int64_t index = zip_name_locate(z, "xl/sharedStrings.xml", 0);
    zip_stat_t st;
    // The index is tested first because a missing part gives -1, which must not reach the cast to
    // unsigned. Discarding closes the archive and leaves the file as it was.
    if (index < 0 || zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0) {
        zip_discard(z);
        return false;
    }
    QByteArray part(qsizetype(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(index), 0);
    zip_fread(f, part.data(), st.size);
    zip_fclose(f);
    // The zip source borrows these bytes instead of copying them, and the final 0 keeps libzip
    // from freeing them. They are read when the archive is closed, so the buffer has to stay alive
    // and unchanged until then.
    static QByteArray edited;
    edited = part.replace(from, to);
    zip_source_t* src = zip_source_buffer(z, edited.constData(), zip_uint64_t(edited.size()), 0);
    zip_file_replace(z, zip_uint64_t(index), src, 0);
    // Nothing reaches the disk before this call. True means the archive was saved, not that the
    // text was found: without a match the part is written back as it was.
    return zip_close(z) == 0;
}

// Returns the unpacked bytes of one part, or nothing when the archive does not open or has no such
// part.
QByteArray workbook_part(const QString& path, const char* part)
{
    zip_t* z = open_zip(path, ZIP_RDONLY);
    if (!z)
        return {};
    QByteArray out;
    if (zip_file_t* f = zip_fopen(z, part, 0)) {
        char buf[4096];
        // The loop ends on 0 at the end of the part and on a negative result when reading fails,
        // so a failure yields what was read up to then.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
            out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

// The sheet's print scale in percent (100 when it sets none).
int print_scale(const XlsxSheet& s)
{
    // The class [^>]* keeps the match inside the pageSetup element, and the space before the word
    // scale keeps out an attribute whose name merely ends that way.
    static const QRegularExpression scale(QStringLiteral("<pageSetup[^>]* scale=\"(\\d+)\""));
    const auto m = scale.match(QString::fromUtf8(s.xml));
    return m.hasMatch() ? m.captured(1).toInt() : 100;
}

// Rounds instead of truncating, since decimal fractions are inexact in a double: "0.29" times 100
// is slightly under 29 and would be cut to 28. Empty or non-numeric text gives 0.
qint64 cents_of(const QString& v)
{
    return std::llround(v.toDouble() * 100);
}

} // namespace

// Qt Test runs init before and cleanup after each test, and for each data row, so every test
// starts from the same month folder with no workbook in it. Tests may therefore change files,
// times and workbooks freely without depending on each other's order.
class TestMonthSummary : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Created before the paths below, because the month folder lies under this environment's
        // home.
        m_env = std::make_unique<velarix::test::TestEnv>();
        // The path itself carries the taxpayer, the direction, the year and the month, which the
        // workbook's name and title repeat. The scenario's year and month below have to agree with
        // it.
        m_folder = QDir(m_env->home()).filePath(QStringLiteral("Descargas Núñez/1790012345001/recibidos/2024/07"));
        QVERIFY(QDir().mkpath(m_folder));
        m_scenario = sim::Scenario{};
        m_scenario.documents = 21;
        m_scenario.year = 2024;
        m_scenario.month = 7;
        m_scenario.all_document_types = true;
        m_scenario.all_xml_shapes = true;
        m_scenario.old_authorization = {3};
        m_scenario.all_amounts = true;
        m_docs.clear();
        m_pdf.clear();
        for (int row = 0; row < m_scenario.documents; ++row) {
            const sim::Document d = sim::make_document(m_scenario, row);
            // Row 5 is filed under the other form of its name. The link check for the guides uses
            // the same condition, so the two must change together.
            write_file(QDir(m_folder).filePath(d.xml_file_name(row == 5)), sim::document_xml(m_scenario, d));
            // Rows 3, 7, 11, 15 and 19 get no PDF, which gives the invoice check both cases. Tests
            // that delete a PDF use row 1, which has one.
            const bool pdf = row % 4 != 3;
            if (pdf)
                write_file(QDir(m_folder).filePath(d.pdf_file_name()), sim::document_pdf(m_scenario, d));
            m_docs.push_back(d);
            m_pdf.push_back(pdf);
        }
        // Copies of a key stay out; refused files are listed for review, never summed.
        const sim::Document first = sim::make_document(m_scenario, 0);
        // Row 42 lies beyond the filed rows 0 to 20, so this document is not among those in
        // m_docs.
        m_refused = sim::make_document(m_scenario, 42); // a factura
        // The name is a copy of the first document's key, but the contents are the refused
        // document in its authorised form. If the copy were read, that document would turn up in
        // the purchases and change their total.
        write_file(QDir(m_folder).filePath(first.clave + QStringLiteral("_(1).xml")), sim::document_xml(m_scenario, m_refused));
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("_revisar")));
        write_file(QDir(m_folder).filePath(QStringLiteral("_revisar/") + m_refused.xml_file_name(false)),
                   sim::document_xml_not_authorized(m_scenario, m_refused));
        // A refused copy of a document filed authorised since has no row.
        write_file(QDir(m_folder).filePath(QStringLiteral("_revisar/") + first.xml_file_name(false)), "<html>error</html>");
        // This broken file lies in the month folder itself, not in _revisar, so the summary meets
        // it among the filed XML and has to skip it.
        write_file(QDir(m_folder).filePath(QStringLiteral("roto.xml")), "<html><body>No se pudo generar el archivo</body></html>");
        // The expected name is built from the same taxpayer and month as the folder: 1790012345001
        // and 2024/07 give "1790012345001 2024-07".
        m_book = QDir(m_folder).filePath(QStringLiteral("Resumen 1790012345001 2024-07.xlsx"));
    }
    void cleanup() { m_env.reset(); }

    void every_sheet_matches_the_documents()
    {
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QCOMPARE(r.path, m_book);
        // The 21 filed documents plus the two rows under review, the refused document and
        // roto.xml, make 23. Neither the numbered copy nor the refused copy of the first document
        // counts.
        QCOMPARE(r.documents, m_scenario.documents + 2);
        // The refused document in _revisar is not reported here; it shows up in the workbook's
        // review sheet instead.
        QCOMPARE(r.skipped, QStringList{QStringLiteral("roto.xml: es una página HTML, no un XML")});
        QVERIFY(r.notes.isEmpty());
        // Nothing but the workbook is added to the folder.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).filter(QStringLiteral("Resumen")), QStringList{QFileInfo(m_book).fileName()});

        const XlsxBook book = read_xlsx(r.path);
        QVERIFY2(book.ok, qPrintable(book.error));
        QStringList names;
        for (const XlsxSheet& s : book.sheets)
            names << s.name;
        // The order of the tabs is part of the comparison, not just their names.
        QCOMPARE(names, (QStringList{"Compras", "Retenciones", "Liquidaciones", "Guías de remisión", "Totales", "ATS compras",
                                     "En revisión"}));
        const QString title = QStringLiteral("CONTRIBUYENTE 1790012345001 · RUC 1790012345001 · Recibidos · Julio 2024");
        for (const XlsxSheet& s : book.sheets)
            QCOMPARE(s.text("A1"), title);
        QVERIFY(workbook_part(r.path, "docProps/core.xml").contains(("<dc:title>" + title + "</dc:title>").toUtf8()));

        // Row mismatches are gathered and reported together after the loop, so one run shows each
        // wrong cell found and not just the first.
        QStringList bad;
        std::map<QString, int> listed;
        std::map<QString, std::map<QString, qint64>> sums; // sheet -> header -> sum of its rows
        for (size_t i = 0; i < m_docs.size(); ++i) {
            const sim::Document& d = m_docs[i];
            const QString name = test::workbook_sheet(d.tipo);
            const SheetTable t(*test::sheet_named(book, name));
            // Zero stands for not found. It cannot be a real row, because row 1 holds the title,
            // row 2 the headers, and the data starts at row 3.
            int at = 0;
            for (int row = 3; row < 3 + t.rows() && !at; ++row)
                if (t.text(QStringLiteral("Clave de acceso"), row) == d.clave)
                    at = row;
            QVERIFY2(at, qPrintable(d.clave + " on " + name));
            if (name == QLatin1String("Retenciones")) {
                bad << test::check_withholding_rows(t, at, d);
                // A withholding document takes one row for each of its withholdings, so one with
                // two adds 2 to the expected count, and its key is first found on the first of
                // those rows.
                listed[name] += int(d.retenciones.size());
            } else if (name == QStringLiteral("Guías de remisión")) {
                // Identification and name share one cell, parted by a space.
                QCOMPARE(t.text(QStringLiteral("Transportista"), at), d.transportista_ruc + ' ' + d.transportista_nombre);
                QCOMPARE(t.text(QStringLiteral("Destinatarios"), at), d.otra_parte_id + ' ' + d.otra_parte_nombre);
                QCOMPARE(t.link(QStringLiteral("XML"), at), d.xml_file_name(d.row == 5));
                ++listed[name];
            } else {
                bad << test::check_invoice_row(t, at, d, m_pdf[i]);
                ++listed[name];
            }
        }
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));

        // Each sheet lists what it should and nothing else, by date, and ends with its totals.
        for (const auto& [name, n] : listed) {
            const XlsxSheet& sh = *test::sheet_named(book, name);
            const SheetTable t(sh);
            QCOMPARE(t.rows(), n);
            // Dates are stored as serial numbers, so they compare as plain numbers. Equal dates
            // are allowed; a date going backwards is not.
            double previous = 0;
            for (int row = 3; row < 3 + n; ++row) {
                QVERIFY(t.text(QStringLiteral("Fecha de emisión"), row).toDouble() >= previous);
                previous = t.text(QStringLiteral("Fecha de emisión"), row).toDouble();
            }
            // The totals row follows the last data row directly. With 10 rows the data fills rows
            // 3 to 12 and the totals stand in row 13. In cell_ref the column counts from 0 and the
            // row from 1, so cell_ref(1, 13) is B13.
            const int totals = 3 + n;
            QCOMPARE(sh.text(cell_ref(0, totals)), QStringLiteral("Total"));
            // Function 103 counts non-empty cells and skips hidden rows, so the count follows the
            // filter the user sets. For 10 rows the formula is SUBTOTAL(103,B3:B12).
            QCOMPARE(sh.cells.value(cell_ref(1, totals)).formula, QStringLiteral("SUBTOTAL(103,%1:%2)").arg(cell_ref(1, 3), cell_ref(1, totals - 1)));
            QCOMPARE(sh.text(cell_ref(1, totals)).toInt(), n);
            int amounts = 0;
            for (int c = 2; c < t.headers.size(); ++c) {
                const auto cell = sh.cells.value(cell_ref(c, totals));
                // A money column is recognised by the number format of its first data cell.
                // Diferencia is taken by its header, whatever format its cells have.
                const bool amount = book.number_formats.value(sh.cells.value(cell_ref(c, 3)).style) == QLatin1String("#,##0.00")
                    || t.headers[c] == QLatin1String("Diferencia");
                if (!amount)
                    continue;
                ++amounts;
                // Summed in whole cents so that adding many decimals cannot drift away from the
                // stored total.
                qint64 sum = 0;
                for (int row = 3; row < totals; ++row)
                    sum += cents_of(sh.text(cell_ref(c, row)));
                // Function 109 is the sum that skips hidden rows, so a filtered sheet totals what
                // is visible. The formula and the value stored beside it are checked separately,
                // since a reader that does not recalculate shows the stored one.
                QCOMPARE(cell.formula, QStringLiteral("SUBTOTAL(109,%1:%2)").arg(cell_ref(c, 3), cell_ref(c, totals - 1)));
                QCOMPARE(cents_of(cell.value), sum);
                sums[name][t.headers[c]] = sum;
            }
            // The guides carry no money at all, so finding an amount column there is as wrong as
            // finding fewer than two on the other sheets.
            QVERIFY(name == QStringLiteral("Guías de remisión") ? amounts == 0 : amounts >= 2);
            // Frozen title, header and first columns; the filter on the header; A4 landscape at a
            // readable scale, the identifying columns and the header on every page.
            QVERIFY2(sh.xml.contains("ySplit=\"2\"") && sh.xml.contains("state=\"frozen\""), sh.xml.left(600).constData());
            // The filter's range stops at the last data row. If it took in the totals row,
            // filtering or sorting would treat that row as a document.
            QVERIFY(sh.xml.contains(QStringLiteral("<autoFilter ref=\"A2:%1\"").arg(cell_ref(t.headers.size() - 1, totals - 1)).toUtf8()));
            QVERIFY(sh.xml.contains("orientation=\"landscape\"") && sh.xml.contains("paperSize=\"9\""));
            QVERIFY2(!sh.xml.contains("fitToPage"), qPrintable(name)); // it would override the scale
            QVERIFY2(print_scale(sh) >= 70, qPrintable(name));
            // In Compras, columns A to E are the date, type, number, issuer's RUC and issuer's
            // name; the figures begin at F.
            const QString last_identifying = name == QLatin1String("Compras") || name == QLatin1String("Liquidaciones") ? "E" : "D";
            // A sheet name with a space or an accent has to be quoted in a reference. The guides
            // give 'Guías de remisión'!$A:$D,'Guías de remisión'!$1:$2, while Compras stands
            // unquoted.
            const QString quoted = name.contains(' ') || name.contains(QStringLiteral("í")) ? "'" + name + "'" : name;
            QCOMPARE(book.print_titles.value(name), QStringLiteral("%1!$A:$%2,%1!$1:$2").arg(quoted, last_identifying));
            // Unescaped, this is &CPágina &P de &N: a centred footer with the page number and the
            // number of pages.
            QVERIFY(sh.xml.contains("<oddFooter>&amp;CPágina &amp;P de &amp;N</oddFooter>"));
            QVERIFY(sh.column_widths[t.col(QStringLiteral("Clave de acceso"))] >= 49);
        }
        // Only the rates that occur get a column, an unknown code its own; credit notes are
        // negative in their own rows.
        const SheetTable compras(*test::sheet_named(book, "Compras"));
        // The column lookup counts from 0 and is negative for a missing header. Column 0 is the
        // date, so a rate column has to be above 0.
        for (const char* h : {"Base 0 %", "Base 5 %", "Base 8 %", "Base 12 %", "Base 13 %", "Base 15 %",
                              "Base no objeto", "Base exento", "Base código 9", "IVA 8 %", "IVA código 9"})
            QVERIFY2(compras.col(QString::fromUtf8(h)) > 0, h);
        const SheetTable liquidaciones(*test::sheet_named(book, "Liquidaciones"));
        // The rate columns are chosen sheet by sheet: 8 % occurs in Compras and gets a column
        // there, yet none here.
        QVERIFY(liquidaciones.col(QStringLiteral("Base 8 %")) < 0 && liquidaciones.col(QStringLiteral("Base 13 %")) < 0);
        QVERIFY(liquidaciones.col(QStringLiteral("Base 15 %")) > 0 && liquidaciones.col(QStringLiteral("Base 14 %")) > 0);
        QCOMPARE(compras.headers.mid(0, 6), (QStringList{"Fecha de emisión", "Tipo", "Número", "RUC del emisor",
                                                        "Razón social del emisor", "Total"}));
        // Recomputed from the simulator's documents in cents, with credit notes subtracted. An
        // invoice of 112.00 and a credit note of 12.00 would give 11200 - 1200 = 10000.
        qint64 purchases = 0;
        for (const sim::Document& d : m_docs)
            if (test::workbook_sheet(d.tipo) == QLatin1String("Compras"))
                purchases += (d.tipo == sim::DocType::NotaCredito ? -1 : 1) * d.total;
        QCOMPARE(sums["Compras"]["Total"], purchases);

        // Compras is too wide for one page at 70 %: it runs across pages at the minimum; the
        // narrow Totales prints at full size, repeats no rows, and its headings fit their column.
        QCOMPARE(print_scale(*test::sheet_named(book, "Compras")), 70);
        const XlsxSheet& tot = *test::sheet_named(book, "Totales");
        QCOMPARE(print_scale(tot), 100);
        QVERIFY(!book.print_titles.contains(QStringLiteral("Totales")));
        // Column widths are measured in characters, so the length of the text can be compared with
        // the width directly.
        for (int row = 2; row <= tot.last_row(); ++row)
            QVERIFY2(tot.text(cell_ref(0, row)).size() <= tot.column_widths[0], qPrintable(tot.text(cell_ref(0, row))));

        // Totales: each figure from its own sheet, the stored value what the formula gives.
        std::map<QString, std::pair<QString, QString>> by_label; // label -> value, formula
        // emplace keeps the first row for a repeated label, so "Total" means the first one on the
        // sheet, the purchases, and a later one cannot replace it. A label that is absent reads as
        // empty text below and fails its comparison.
        for (int row = 2; row <= tot.last_row(); ++row)
            by_label.emplace(tot.text(cell_ref(0, row)), std::pair{tot.text(cell_ref(1, row)), tot.cells.value(cell_ref(1, row)).formula});
        QCOMPARE(cents_of(by_label["Total"].first), purchases);
        // Column F is Total, the sixth header checked above. The last row is left open here.
        QVERIFY(by_label["Total"].second.startsWith(QStringLiteral("SUM('Compras'!F3:F")));
        QCOMPARE(by_label["Documentos: Nota de crédito"].first.toInt(), 3);
        qint64 renta_312 = 0;
        for (const sim::Document& d : m_docs)
            for (const sim::Withholding& w : d.retenciones)
                if (w.codigo == 1 && w.codigo_retencion == QLatin1String("312"))
                    renta_312 += w.valor;
        // When no document withholds under 312 there is nothing to look for. Otherwise a row must
        // be found with Renta in column A and 312 in column B, its amount in column D.
        bool found = renta_312 == 0;
        for (int row = 2; row <= tot.last_row(); ++row)
            if (tot.text(cell_ref(0, row)) == QLatin1String("Renta") && tot.text(cell_ref(1, row)) == QLatin1String("312")) {
                QCOMPARE(cents_of(tot.text(cell_ref(3, row))), renta_312);
                found = true;
            }
        QVERIFY(found);

        // En revisión: the refused answer with what its XML says and the check's reason, and the
        // broken file by its name; the _revisar copy of a filed document has no row.
        const SheetTable review(*test::sheet_named(book, "En revisión"));
        QCOMPARE(review.rows(), 2);
        // Keyed by file name because the order of the two rows is not part of the check. Looking a
        // name up with at() throws when it is missing, so no wrong row is read by mistake.
        std::map<QString, int> review_rows;
        for (int row = 3; row < 5; ++row)
            review_rows[review.text(QStringLiteral("Archivo"), row)] = row;
        const int refused = review_rows.at(m_refused.xml_file_name(false));
        // The cell shows the bare file name, while its link is relative to the month folder and so
        // includes _revisar.
        QCOMPARE(review.link(QStringLiteral("Archivo"), refused), QStringLiteral("_revisar/") + m_refused.xml_file_name(false));
        QCOMPARE(review.text(QStringLiteral("Motivo"), refused), QStringLiteral("su estado es «NO AUTORIZADO»"));
        QCOMPARE(review.text(QStringLiteral("Número"), refused), m_refused.serie);
        QCOMPARE(review.cents(QStringLiteral("Total"), refused), m_refused.total);
        // No PDF was ever written for the refused document, and the sheet says so in words.
        QCOMPARE(review.text(QStringLiteral("PDF"), refused), QStringLiteral("falta"));
        const int broken = review_rows.at(QStringLiteral("roto.xml"));
        QCOMPARE(review.text(QStringLiteral("Motivo"), broken), QStringLiteral("es una página HTML, no un XML"));
        // An HTML page has no document fields to read, so the row has just its file and reason.
        QVERIFY(review.text(QStringLiteral("Número"), broken).isEmpty());
    }

    // Written again only when the folder changed; an edited workbook is kept beside first, and
    // left alone while nothing changed.
    void edits_are_never_lost()
    {
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Written));
        const QByteArray written = read_file(m_book);
        QVERIFY(is_sealed_and_intact(m_book));
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Unchanged));
        // Unchanged also means that not one byte of the workbook was rewritten.
        QCOMPARE(read_file(m_book), written);
        // Files fetched again with the same bytes: found up to date by the fingerprint, and the
        // workbook's time stays as it was.
        const QDateTime looked_at(QDate(2024, 8, 1), QTime(8, 0));
        {
            QFile f(m_book);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(looked_at, QFileDevice::FileModificationTime));
        }
        write_file(QDir(m_folder).filePath(m_docs[2].xml_file_name(false)), sim::document_xml(m_scenario, m_docs[2]));
        QVERIFY(!MonthSummary::needs_update(m_folder));
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Unchanged));
        QCOMPARE(QFileInfo(m_book).lastModified(), looked_at);

        QVERIFY(edit_workbook(m_book, "Julio 2024", "Julio 2024 (revisado)"));
        const QByteArray edited = read_file(m_book);
        // The edit breaks the seal, yet the next write still answers Unchanged, because that
        // answer is about the folder's documents and not about the state of the workbook.
        QVERIFY(!is_sealed_and_intact(m_book));
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Unchanged));
        QCOMPARE(read_file(m_book), edited);

        // This time ends up in the name of the kept copy: 2 August 2024 at 09:05:41 becomes
        // "editado 2024-08-02 0905", with the seconds dropped.
        const QDateTime modified(QDate(2024, 8, 2), QTime(9, 5, 41));
        {
            QFile f(m_book);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        // Row 30 is outside the 21 filed rows, so it changes the folder's contents and forces a
        // rewrite.
        const sim::Document added = sim::make_document(m_scenario, 30);
        write_file(QDir(m_folder).filePath(added.xml_file_name(false)), sim::document_xml(m_scenario, added));
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const QString copy = QStringLiteral("Resumen 1790012345001 2024-07 (editado 2024-08-02 0905).xlsx");
        QCOMPARE(r.notes, QStringList{QStringLiteral("El resumen había sido modificado; se guardó una copia: %1.").arg(copy)});
        QCOMPARE(read_file(QDir(m_folder).filePath(copy)), edited);
        QVERIFY(is_sealed_and_intact(m_book));
        // The new document must be in the rewritten workbook; any cell of its sheet holding the
        // key will do.
        const XlsxBook again = read_xlsx(m_book);
        bool listed = false;
        for (const auto& c : test::sheet_named(again, test::workbook_sheet(added.tipo))->cells)
            listed = listed || c.value == added.clave;
        QVERIFY(listed);
    }

    // An edit is kept once, however many runs find the workbook in the way.
    void an_edit_is_kept_once()
    {
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Written));
        QVERIFY(edit_workbook(m_book, "Julio 2024", "Julio 2024 (revisado)"));
        const sim::Document added = sim::make_document(m_scenario, 30);
        write_file(QDir(m_folder).filePath(added.xml_file_name(false)), sim::document_xml(m_scenario, added));
        const QString temp = QDir(m_folder).filePath(QStringLiteral("~Resumen 1790012345001 2024-07.xlsx.tmp"));
        // A folder takes the temporary file's name, and the folder inside it keeps a plain delete
        // from clearing it away, so the workbook cannot be written.
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/ocupado")));
        SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Failed));
        // The copy of the edited workbook is made before the write fails, so the first failing run
        // reports it. The second finds the edit already kept and says nothing.
        QCOMPARE(r.notes.size(), 1);
        r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Failed));
        QVERIFY(r.notes.isEmpty());
        QVERIFY(QDir(temp).removeRecursively());
        r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QVERIFY(r.notes.isEmpty());
        // Three runs met the same edited workbook, two failing and one succeeding, and a single
        // copy exists.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("Resumen*editado*")}, QDir::Files).size(), 1);
        QVERIFY(is_sealed_and_intact(m_book));
    }

    // Every link of the workbook, as LibreOffice on this system resolves it, names a file there.
    void every_link_opens()
    {
#ifdef Q_OS_WIN
        QSKIP("LibreOffice is run on the Debian side only");
#endif
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const test::Links links = test::resolved_links(r.path, m_env->root() + QStringLiteral("/lo"));
        QVERIFY2(links.error.isEmpty(), qPrintable(links.error));
        // Links are also counted from the workbook's own parts, so one that LibreOffice drops is
        // noticed and not merely left out of the loop below.
        int written = 0;
        for (const XlsxSheet& s : read_xlsx(r.path).sheets)
            written += int(s.links.size());
        QCOMPARE(int(links.targets.size()), written);
        // Makes sure the loop met at least one link into the subfolder, the kind whose relative
        // path is longer than a file name.
        bool into_review = false;
        for (const QString& t : links.targets) {
            QVERIFY2(QFileInfo(t).isFile(), qPrintable(t));
            into_review = into_review || t.contains(QStringLiteral("/_revisar/"));
        }
        QVERIFY(into_review);
    }

    // The proof of what Velarix wrote travels with the folder.
    void a_copied_folder_keeps_its_workbook_known()
    {
        QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Written));
        const QString moved = QDir(m_env->home()).filePath(QStringLiteral("Copia de José/1790012345001/recibidos/2024/07"));
        QVERIFY(QDir().mkpath(moved + QStringLiteral("/_revisar")));
        // Listing files does not descend into subfolders, so _revisar is copied by a second loop.
        for (const QString& name : QDir(m_folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(m_folder).filePath(name), QDir(moved).filePath(name)));
        for (const QString& name : QDir(m_folder + "/_revisar").entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(m_folder + "/_revisar").filePath(name), QDir(moved + "/_revisar").filePath(name)));
        // The folder has a new path and its files are copies, yet the workbook still counts as up
        // to date, so its proof cannot depend on where the folder lies.
        QCOMPARE(int(MonthSummary::write(moved).status), int(SummaryResult::Status::Unchanged));
        // Removing a PDF changes the folder, so the next call has to write. The absence of notes
        // then shows that the copied workbook was recognised as unedited and no "editado" copy was
        // made.
        QVERIFY(QFile::remove(QDir(moved).filePath(m_docs[1].pdf_file_name())));
        const SummaryResult r = MonthSummary::write(moved);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QVERIFY(r.notes.isEmpty());
        QCOMPARE(QDir(moved).entryList({QStringLiteral("Resumen*")}, QDir::Files).size(), 1);
    }

    // The first versions' workbook may hold edits: it stays as it is, said once.
    void the_old_workbook_is_left_untouched()
    {
        const QString old = QDir(m_folder).filePath(QStringLiteral("Resumen.xlsx"));
        write_file(old, "notas del contador");
        SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QCOMPARE(r.notes, QStringList{QStringLiteral("Resumen.xlsx es de una versión anterior y no se modifica; el resumen "
                                                     "del mes se escribe a su lado: Resumen 1790012345001 2024-07.xlsx.")});
        // The contents are not even a workbook, so the file has to be left alone on the strength
        // of its name.
        QCOMPARE(read_file(old), QByteArray("notas del contador"));
        const sim::Document added = sim::make_document(m_scenario, 30);
        write_file(QDir(m_folder).filePath(added.xml_file_name(false)), sim::document_xml(m_scenario, added));
        // The added document makes this a real write, so the missing note is not owed to a run
        // that had nothing to do.
        r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        QVERIFY(r.notes.isEmpty());
    }

    // What stands in the way of the rename stays as it is; the run only gets a warning, which
    // guesses an open file only when the file is held open.
    void rename_refused_leaves_the_old_one_data()
    {
        QTest::addColumn<bool>("folder"); // a folder in the workbook's place, else the workbook held open
        QTest::addColumn<QString>("cause");
        QTest::newRow("a folder in its place") << true << QStringLiteral("la ruta es una carpeta, no un archivo");
        QTest::newRow("held open by another program") << false << QString();
    }
    void rename_refused_leaves_the_old_one()
    {
        QFETCH(bool, folder);
        QFETCH(QString, cause);
        // Declared outside the branch so that the handle stays open while the summary is written;
        // closing it earlier would let the rename through.
        QFile held(m_book);
        if (folder) {
            // With something inside it, the folder cannot be replaced by a rename.
            QVERIFY(QDir().mkpath(m_book + QStringLiteral("/abierto")));
        } else {
#ifndef _WIN32
            QSKIP("a file held open is replaced on POSIX systems");
#endif
            QCOMPARE(int(MonthSummary::write(m_folder).status), int(SummaryResult::Status::Written));
            // Without a change in the folder the call would answer Unchanged and never reach the
            // rename.
            QVERIFY(QFile::remove(QDir(m_folder).filePath(m_docs[1].pdf_file_name())));
            QVERIFY(held.open(QIODevice::ReadOnly)); // as a spreadsheet program does, without delete sharing
        }
        const QByteArray before = folder ? QByteArray() : read_file(m_book);
        const SummaryResult r = MonthSummary::write(m_folder);
        QCOMPARE(int(r.status), int(SummaryResult::Status::RenameFailed));
        QCOMPARE(r.cause, cause);
        // A known cause is quoted as it is; an empty one turns into the question whether another
        // program has the file open.
        QCOMPARE(r.warning, QStringLiteral("No se pudo reemplazar %1 (%2): se actualizará en la próxima descarga.")
                                .arg(QDir::toNativeSeparators(m_book),
                                     cause.isEmpty() ? QStringLiteral("¿está abierto en otro programa?") : cause));
        if (folder)
            QVERIFY(QFileInfo(m_book + QStringLiteral("/abierto")).isDir());
        else
            QCOMPARE(read_file(m_book), before);
        // The leading asterisk also catches the temporary file, which must be gone. What remains
        // is the workbook itself, or no file at all when a folder stands in its place.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*Resumen*")}, QDir::Files | QDir::Hidden).size(), folder ? 0 : 1);
    }

    // A workbook that cannot be created says why in Spanish, and the folder keeps no half file.
    void an_unwritable_workbook_says_why()
    {
        const QString temp = QDir(m_folder).filePath(QStringLiteral("~Resumen 1790012345001 2024-07.xlsx.tmp"));
        QVERIFY(QDir().mkpath(temp + QStringLiteral("/ocupado")));
        // What reaches standard error is taken here; the library's English belongs in the support log.
        const QString logs = QDir(m_env->home()).filePath(QStringLiteral("registros"));
        velarix::core::SupportLog::instance().open(logs);
        SummaryResult r;
        {
            // Whatever is written to standard error inside this block is taken under the label
            // "terminal". The check below that the log has no "terminal:" shows that nothing went
            // there. The block ends before the log is closed and read.
            const velarix::core::StderrCapture terminal(QStringLiteral("terminal"));
            r = MonthSummary::write(m_folder);
        }
        const QString support_file = velarix::core::SupportLog::instance().file_for(QDate::currentDate());
        velarix::core::SupportLog::instance().close();
        QCOMPARE(int(r.status), int(SummaryResult::Status::Failed));
        // The warning names the workbook the user knows, although the folder in the way has the
        // temporary file's name.
        QCOMPARE(r.warning, QStringLiteral("No se pudo escribir %1: la ruta es una carpeta, no un archivo.")
                                .arg(QDir::toNativeSeparators(m_book)));
        QVERIFY(!QFileInfo::exists(m_book));
        const QString support = QString::fromUtf8(read_file(support_file));
        QVERIFY2(!support.contains(QStringLiteral("terminal:")), qPrintable(support));
        QVERIFY2(support.contains(QStringLiteral("[diagnóstico] libxlsxwriter: [ERROR] workbook_close()")), qPrintable(support));
    }

    // A month whose every XML was refused still lists them; an empty one and a folder that is no
    // month get none.
    void months_without_filed_documents()
    {
        const QString refused = QDir(m_env->home()).filePath(QStringLiteral("x/1790012345001/recibidos/2024/08"));
        QVERIFY(QDir().mkpath(refused + QStringLiteral("/_revisar")));
        // Kept three times by earlier runs, first as a broken answer: one row, the latest reason.
        const QString base = refused + QStringLiteral("/_revisar/") + m_refused.clave;
        // The three files get times ten, nine and eight minutes ago. Written moments apart they
        // might not have a clear order, and the one numbered (2) has to be the latest.
        const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
        const std::pair<QString, QByteArray> kept[] = {
            {base + ".xml", "<html><body>No se pudo generar el archivo</body></html>"},
            {base + "_(1).xml", sim::document_xml_not_authorized(m_scenario, m_refused)},
            {base + "_(2).xml", sim::document_xml_not_authorized(m_scenario, m_refused)}};
        for (int i = 0; i < 3; ++i) {
            write_file(kept[i].first, kept[i].second);
            QFile f(kept[i].first);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(at.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        const SummaryResult r = MonthSummary::write(refused);
        QCOMPARE(int(r.status), int(SummaryResult::Status::Written));
        const XlsxBook book = read_xlsx(r.path);
        // With no filed document there are no document sheets and no Totales either.
        QCOMPARE(book.sheets.size(), 1);
        QCOMPARE(book.sheets[0].name, QStringLiteral("En revisión"));
        // No filed document names the taxpayer: the title says the RUC alone.
        QCOMPARE(book.sheets[0].text("A1"), QStringLiteral("RUC 1790012345001 · Recibidos · Agosto 2024"));
        QCOMPARE(SheetTable(book.sheets[0]).rows(), 1);
        QCOMPARE(book.sheets[0].last_row(), 3); // nothing summed
        QCOMPARE(book.sheets[0].text("G3"), QStringLiteral("su estado es «NO AUTORIZADO»"));
        // One row stands for all three files of the key and names the newest, and its reason is
        // the refusal, not the earlier HTML answer.
        QCOMPARE(SheetTable(book.sheets[0]).text(QStringLiteral("Archivo"), 3), m_refused.clave + QStringLiteral("_(2).xml"));

        const QString empty = QDir(m_env->home()).filePath(QStringLiteral("x/1790012345001/recibidos/2024/09"));
        QVERIFY(QDir().mkpath(empty));
        QCOMPARE(int(MonthSummary::write(empty).status), int(SummaryResult::Status::NoDocuments));
        // A month without documents leaves nothing behind, neither a workbook nor a temporary
        // file.
        QVERIFY(QDir(empty).isEmpty());
        // Paths that must not be taken for a month: one too short, two without a taxpayer's
        // number, one without a year, and one for issued instead of received documents.
        for (const char* nobody : {"x/_sin_periodo", "x/SIN_RUC/recibidos/2024/08", "x/_sin_contribuyente/recibidos/2024/08",
                                   "x/1790012345001/recibidos/_sin_periodo/08", "x/1790012345001/emitidos/2024/08"})
            QVERIFY2(!MonthSummary::month_of(QDir(m_env->home()).filePath(QString::fromUtf8(nobody))), nobody);
        // Backslashes must be understood on every system this runs on, and a ten-digit
        // identification is accepted as well as the thirteen-digit RUC.
        const auto cedula = MonthSummary::month_of(QStringLiteral("C:\\Users\\Ana\\Downloads\\Velarix\\1712345678\\recibidos\\2024\\08"));
        QVERIFY(cedula);
        QCOMPARE(MonthSummary::file_name(*cedula), QStringLiteral("Resumen 1712345678 2024-08.xlsx"));
    }

private:
    std::unique_ptr<velarix::test::TestEnv> m_env;
    QString m_folder, m_book;
    sim::Scenario m_scenario;
    std::vector<sim::Document> m_docs;
    // Runs parallel to m_docs: entry i says whether document i was given a PDF, and init fills
    // both in the same loop.
    std::vector<bool> m_pdf;
    sim::Document m_refused;
};

QTEST_GUILESS_MAIN(TestMonthSummary)
#include "tst_month_summary.moc"

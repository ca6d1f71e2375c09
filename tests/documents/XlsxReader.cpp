/*
 * Reads a workbook by opening its zip and streaming through the XML parts, with no formula engine.
 * read_xlsx takes the parts in order of need: shared strings and styles first, then the sheet
 * names, then for each sheet its relationships before its cells, because cells refer to strings by
 * index and hyperlinks to relationships by id. A part that is absent reads as empty and leaves its
 * fields empty. Just a zip that can't be opened sets the error; ok turns true at the very end.
 */
#include "XlsxReader.h"

#include "documents/LibraryFiles.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <zip.h>

namespace velarix::test {

namespace {

// Gives the part's whole content, or an empty array when the zip has no such part. The stream
// readers find no elements in an empty array, so callers need no check for optional parts.
QByteArray read_part(zip_t* z, const char* name)
{
    zip_file_t* f = zip_fopen(z, name, 0);
    if (!f)
        return {};
    QByteArray out;
    char buf[65536];
    zip_int64_t n;
    // Zero marks the end of the part and a negative count a read error; both end the loop.
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    zip_fclose(f);
    return out;
}

// The position in the list is the index cells use, so each si adds one entry, even when its text
// is empty.
QStringList shared_strings(const QByteArray& xml)
{
    QStringList out;
    QXmlStreamReader r(xml);
    QString current;
    bool in_si = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("si")) {
            in_si = true;
            current.clear();
        } else if (r.isStartElement() && r.name() == QLatin1String("t") && in_si) {
            // A string with mixed formatting is split over several t elements; they are joined
            // into one.
            current += r.readElementText();
        } else if (r.isEndElement() && r.name() == QLatin1String("si")) {
            out << current;
            in_si = false;
        }
    }
    return out;
}

// "A2" -> the text of its note, its runs joined.
void read_comments(const QByteArray& xml, QMap<QString, QString>& out)
{
    QXmlStreamReader r(xml);
    QString ref;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("comment"))
            ref = r.attributes().value(QLatin1String("ref")).toString();
        else if (r.isStartElement() && r.name() == QLatin1String("t"))
            out[ref] += r.readElementText();
    }
}

} // namespace

// Works from the last letter to the first, with A as 1 because there is no zero digit. Column 27
// starts as 28: 27 % 26 gives B, then 27 / 26 = 1 gives A, so the result is "AB". Column 25 gives
// Z and stops.
QString cell_ref(int col, int row)
{
    QString s;
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s + QString::number(row);
}

// Goes through all the cells because the map sorts its keys as text, where "A10" comes before
// "A2". Gives 0 for a sheet without cells.
int XlsxSheet::last_row() const
{
    int last = 0;
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        static const QRegularExpression digits(QStringLiteral("\\d+$"));
        last = std::max(last, digits.match(it.key()).captured().toInt());
    }
    return last;
}

XlsxBook read_xlsx(const QString& path)
{
    XlsxBook book;
    int err = 0;
    zip_t* z = documents::open_zip(path, ZIP_RDONLY, &err);
    if (!z) {
        book.error = QStringLiteral("open_zip %1").arg(err);
        return book;
    }
    const QStringList strings = shared_strings(read_part(z, "xl/sharedStrings.xml"));

    // Number formats by style index, to tell dates and amounts apart.
    QMap<int, QString> custom;
    {
        QXmlStreamReader r(read_part(z, "xl/styles.xml"));
        bool in_xfs = false;
        QStringList fills; // by fill index
        while (!r.atEnd()) {
            r.readNext();
            // Adds an entry for each fill, coloured or not, so that the list index stays equal to
            // fillId.
            if (r.isStartElement() && r.name() == QLatin1String("fill"))
                fills << QString();
            if (r.isStartElement() && r.name() == QLatin1String("fgColor") && !fills.isEmpty()
                && r.attributes().hasAttribute(QLatin1String("rgb")))
                fills.last() = QLatin1Char('#') + r.attributes().value(QLatin1String("rgb")).toString().right(6).toLower();
            // cellStyleXfs holds xf elements too, but a cell's style number counts those in
            // cellXfs alone, hence the flag. An ARGB value such as FF1E6B3A has become "#1e6b3a"
            // by now.
            if (in_xfs && r.isStartElement() && r.name() == QLatin1String("xf"))
                book.fill_colours << fills.value(r.attributes().value(QLatin1String("fillId")).toInt());
            if (r.isStartElement() && r.name() == QLatin1String("numFmt"))
                custom[r.attributes().value(QLatin1String("numFmtId")).toInt()] = r.attributes().value(QLatin1String("formatCode")).toString();
            if (r.isStartElement() && r.name() == QLatin1String("cellXfs"))
                in_xfs = true;
            if (r.isEndElement() && r.name() == QLatin1String("cellXfs"))
                in_xfs = false;
            // Formats are looked up among those the workbook defines itself; a built-in format id
            // is not in that map and comes out as "General".
            if (in_xfs && r.isStartElement() && r.name() == QLatin1String("xf"))
                book.number_formats << custom.value(r.attributes().value(QLatin1String("numFmtId")).toInt(), QStringLiteral("General"));
        }
    }

    QStringList names;
    {
        QXmlStreamReader r(read_part(z, "xl/workbook.xml"));
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("sheet"))
                names << r.attributes().value(QLatin1String("name")).toString();
            if (r.isStartElement() && r.name() == QLatin1String("definedName")
                && r.attributes().value(QLatin1String("name")) == QLatin1String("_xlnm.Print_Titles")) {
                // localSheetId is the sheet's 0-based position. The sheets element comes before
                // the defined names in the part, so names is already filled.
                const int sheet = r.attributes().value(QLatin1String("localSheetId")).toInt();
                book.print_titles[names.value(sheet)] = r.readElementText();
            }
        }
    }
    // Parts are matched to names by position: the first name in the workbook goes with sheet1.xml.
    // A workbook whose parts are numbered in another order would get its sheets mixed up.
    for (int i = 0; i < names.size(); ++i) {
        XlsxSheet sheet;
        sheet.name = names[i];
        sheet.xml = read_part(z, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1).toUtf8().constData());
        const QByteArray rels = read_part(z, QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(i + 1).toUtf8().constData());
        QMap<QString, QString> targets;
        {
            QXmlStreamReader r(rels);
            while (!r.atEnd()) {
                r.readNext();
                if (r.isStartElement() && r.name() == QLatin1String("Relationship")) {
                    const QString target = r.attributes().value(QLatin1String("Target")).toString();
                    targets[r.attributes().value(QLatin1String("Id")).toString()] = target;
                    // Targets are relative to the worksheets folder: ../comments1.xml turns into
                    // xl/comments1.xml.
                    if (r.attributes().value(QLatin1String("Type")).endsWith(QLatin1String("/comments")))
                        read_comments(read_part(z, ("xl/" + QString(target).remove(QStringLiteral("../"))).toUtf8().constData()),
                                      sheet.comments);
                }
            }
        }
        QXmlStreamReader r(sheet.xml);
        QString ref;
        XlsxCell cell;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("col")) {
                const int min = r.attributes().value(QLatin1String("min")).toInt();
                const int max = r.attributes().value(QLatin1String("max")).toInt();
                // One col element may cover a range: min 3 and max 5 set indexes 2 to 4, and
                // columns skipped before it are padded with 0.
                for (int c = min; c <= max; ++c) {
                    while (sheet.column_widths.size() < c)
                        sheet.column_widths << 0;
                    sheet.column_widths[c - 1] = r.attributes().value(QLatin1String("width")).toDouble();
                }
            } else if (r.isStartElement() && r.name() == QLatin1String("c")) {
                ref = r.attributes().value(QLatin1String("r")).toString();
                // Starts afresh, or a cell without a value or formula would keep those of the cell
                // before it.
                cell = XlsxCell{};
                cell.type = r.attributes().value(QLatin1String("t")).toString();
                cell.style = r.attributes().value(QLatin1String("s")).toInt();
            } else if (r.isStartElement() && r.name() == QLatin1String("v")) {
                cell.value = r.readElementText();
                // The stored value is an index into the shared strings; one out of range gives an
                // empty text.
                if (cell.type == QLatin1String("s"))
                    cell.value = strings.value(cell.value.toInt());
            } else if (r.isStartElement() && r.name() == QLatin1String("f")) {
                cell.formula = r.readElementText();
            } else if (r.isEndElement() && r.name() == QLatin1String("c")) {
                // Stored at the closing tag, once the value and formula inside the cell have been
                // read.
                sheet.cells[ref] = cell;
            } else if (r.isStartElement() && r.name() == QLatin1String("hyperlink")) {
                const QString id = r.attributes().value(QLatin1String("r:id")).toString();
                // A link to a place inside the workbook has no relationship id and is kept with an
                // empty target.
                sheet.links[r.attributes().value(QLatin1String("ref")).toString()] = targets.value(id);
            }
        }
        book.sheets << sheet;
    }
    zip_close(z);
    book.ok = true;
    return book;
}

} // namespace velarix::test

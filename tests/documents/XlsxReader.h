#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace velarix::test {

// A workbook read back from its zip parts: what any reader without a formula engine sees.
struct XlsxCell {
    QString type;    // the cell's t attribute: "s" shared string, "" number, "str" formula text...
    QString value;   // shared strings resolved
    QString formula; // without the leading '='
    int style = 0;
};

struct XlsxSheet {
    QString name;
    QMap<QString, XlsxCell> cells;        // "A1" -> cell
    QMap<QString, QString> links;         // "Z2" -> target
    QMap<QString, QString> comments;      // "B2" -> the note's text
    QByteArray xml;                       // the sheet part itself, for pane, filter and columns
    QList<double> column_widths;          // by column, 0 when not set
    int last_row() const;
    QString text(const QString& ref) const { return cells.value(ref).value; }
};

struct XlsxBook {
    bool ok = false;
    QString error;
    QList<XlsxSheet> sheets;
    QStringList number_formats; // by style index: the format code ("General" when none)
    QStringList fill_colours;   // by style index: the solid fill's colour ("#1e6b3a"), empty when none
    QMap<QString, QString> print_titles; // sheet name -> what its pages repeat ("'Compras'!$A:$E,'Compras'!$1:$2")
};

XlsxBook read_xlsx(const QString& path);
QString cell_ref(int col, int row); // 0-based column, 1-based row

} // namespace velarix::test

#pragma once

#include <QString>
#include <QStringList>

namespace velarix::test {

// What a real spreadsheet makes of a workbook: LibreOffice opens it headless with recalculation on
// load forced (it keeps an xlsx's stored values by default), and every sheet's values are compared
// with the values stored in the file.
struct Recalculated {
    QString error;           // LibreOffice could not be run or gave no sheets
    QStringList differences; // "Sheet!A1: stored 1.00, recalculated 2.00", and every error cell
    int formulas = 0;        // formula cells compared
    int amounts = 0;         // amount cells compared
};

Recalculated recalculate(const QString& xlsx, const QString& work_dir);

// Every hyperlink of the workbook as LibreOffice resolves it: local paths, or the link as written
// when it is not a local file.
struct Links {
    QString error;
    QStringList targets;
};
Links resolved_links(const QString& xlsx, const QString& work_dir);

} // namespace velarix::test

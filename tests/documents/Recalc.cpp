/*
 * Runs LibreOffice headless on a workbook and checks or collects what comes out. One path converts
 * the workbook to a CSV per sheet, reads the stored cells with read_xlsx and compares the two cell
 * by cell; the other converts it to flat ODF and gathers the hyperlinks. Both go through
 * run_soffice and keep the profile and an output folder, emptied beforehand, under work_dir. A
 * failure ends the call with its reason in the error field, so callers look at that before the
 * rest.
 */
#include "Recalc.h"

#include "XlsxReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <cmath>

namespace velarix::test {

namespace {

// Recalculate on load, always, whatever the file says.
const char* PROFILE = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)";

// Comma separated, '"' quoting, UTF-8; values as they are, not as formatted.
const char* CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false,-1";

// Inside quotes a comma or a line break belongs to the field; outside them it ends the field or
// the row. A cell with a line break in its text therefore stays within one row, which keeps list
// index n at sheet row n + 1.
QList<QStringList> parse_csv(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one, so "a""b" gives a"b. The second quote
            // is skipped, or it would close the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    // Text that ends without a line break still has its last row pending; text that ends with one
    // has nothing left and gets no extra empty row.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// "AB12" -> column 27, row 12 (0-based column, 1-based row).
std::pair<int, int> position(const QString& ref)
{
    // Letters count in base 26 with A as 1: AB is 1 * 26 + 2 = 28, less one for the 0-based
    // column.
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        col = col * 26 + (ref[i].unicode() - u'A' + 1);
    return {col - 1, ref.mid(i).toInt()};
}

// LibreOffice headless with a profile of its own under work_dir; empty on success, else why.
QString run_soffice(const QString& work_dir, const QStringList& args, QString* output = nullptr)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return QStringLiteral("soffice not found (scripts/setup.sh --tests installs libreoffice-calc-nogui)");
    const QString profile = QDir(work_dir).filePath(QStringLiteral("lo-profile"));
    QDir().mkpath(profile + QStringLiteral("/user"));
    QFile settings(profile + QStringLiteral("/user/registrymodifications.xcu"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(PROFILE) < 0)
        return QStringLiteral("cannot write the LibreOffice profile");
    // Closed here so that the settings are on disk before LibreOffice starts and reads them.
    settings.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                                 QStringLiteral("--headless"), QStringLiteral("--norestore")}
                         + args);
    // Waits three minutes at most. A process that failed to start ends up as a failure too,
    // because waitForFinished then gives false.
    const bool ok = p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        p.kill();
    const QString said = QString::fromUtf8(p.readAll());
    if (output)
        *output = said;
    return ok ? QString() : QStringLiteral("LibreOffice failed: ") + said;
}

} // namespace

Recalculated recalculate(const QString& xlsx, const QString& work_dir)
{
    Recalculated out;
    const QString csv_dir = QDir(work_dir).filePath(QStringLiteral("csv"));
    // A CSV left from an earlier run would otherwise be read as this run's values.
    QDir(csv_dir).removeRecursively();
    QDir().mkpath(csv_dir);
    QString said;
    out.error = run_soffice(work_dir, {QStringLiteral("--convert-to"), QString::fromLatin1(CSV_FILTER), QStringLiteral("--outdir"), csv_dir, xlsx},
                            &said);
    if (!out.error.isEmpty())
        return out;

    const XlsxBook book = read_xlsx(xlsx);
    if (!book.ok) {
        out.error = book.error;
        return out;
    }
    for (const XlsxSheet& sheet : book.sheets) {
        QFile f(QDir(csv_dir).filePath(QStringLiteral("%1-%2.csv").arg(QFileInfo(xlsx).completeBaseName(), sheet.name)));
        if (!f.open(QIODevice::ReadOnly)) {
            out.error = QStringLiteral("no values of sheet %1 from LibreOffice: %2").arg(sheet.name, said);
            return out;
        }
        const QList<QStringList> values = parse_csv(QString::fromUtf8(f.readAll()));
        // Scans the whole sheet, not just the cells compared below, so an error in a cell outside
        // the comparison is listed as well.
        for (const QStringList& row : values)
            for (const QString& v : row)
                if (v.startsWith(QLatin1String("Err:")) || v.startsWith(QLatin1String("#")))
                    out.differences << QStringLiteral("%1: error cell %2").arg(sheet.name, v);
        for (auto it = sheet.cells.begin(); it != sheet.cells.end(); ++it) {
            const XlsxCell& cell = it.value();
            const bool amount = book.number_formats.value(cell.style) == QLatin1String("#,##0.00");
            // Text and numbers in other formats are not compared. A formula formatted as an amount
            // is counted once, as a formula.
            if (cell.formula.isEmpty() && !amount)
                continue;
            (cell.formula.isEmpty() ? out.amounts : out.formulas)++;
            const auto [col, row] = position(it.key());
            const QString recalculated = values.value(row - 1).value(col);
            // Both to cents: the stored values have two decimals, a recalculated sum may carry
            // binary noise beyond them.
            bool ok_stored = false, ok_recalculated = false;
            const double stored = cell.value.toDouble(&ok_stored);
            const double now = recalculated.toDouble(&ok_recalculated);
            // A stored 0.30 and a recalculated 0.30000000000000004 both round to 30 cents and
            // agree. A side that is not a number counts as a difference.
            if (!ok_stored || !ok_recalculated || std::llround(stored * 100) != std::llround(now * 100))
                out.differences << QStringLiteral("%1!%2: stored %3, recalculated %4").arg(sheet.name, it.key(), cell.value, recalculated);
        }
    }
    return out;
}

Links resolved_links(const QString& xlsx, const QString& work_dir)
{
    Links out;
    // Saved as flat ODF elsewhere: LibreOffice resolves each link against the workbook's own place,
    // as a click follows it, and writes it relative to the new file.
    const QString fods_dir = QDir(work_dir).filePath(QStringLiteral("fods"));
    QDir(fods_dir).removeRecursively();
    QDir().mkpath(fods_dir);
    out.error = run_soffice(work_dir, {QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"), fods_dir, xlsx});
    if (!out.error.isEmpty())
        return out;
    QFile f(QDir(fods_dir).filePath(QFileInfo(xlsx).completeBaseName() + QStringLiteral(".fods")));
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("LibreOffice wrote no flat ODF");
        return out;
    }
    QXmlStreamReader r(&f);
    while (!r.atEnd()) {
        r.readNext();
        // name() leaves out the namespace prefix, so a link written as text:a matches.
        if (!r.isStartElement() || r.name() != QLatin1String("a"))
            continue;
        const QString href = r.attributes().value(QLatin1String("http://www.w3.org/1999/xlink"), QLatin1String("href")).toString();
        // Relative to the flat file's folder, as LibreOffice wrote it.
        const QUrl url = QUrl::fromLocalFile(fods_dir + QLatin1Char('/')).resolved(QUrl(href));
        // With /w/fods/ as the base, ../docs/K.xml becomes /w/docs/K.xml. The slash added to the
        // base matters: without it fods would be taken for a file name and dropped.
        out.targets << (url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : href);
    }
    return out;
}

} // namespace velarix::test

#pragma once

#include "documents/MonthWorkbook.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velarix::documents {

struct SummaryResult {
    enum class Status {
        Written,      // the workbook is in place, new or replaced
        Unchanged,    // the month's files are as the workbook lists them: left as it is
        NoDocuments,  // the folder holds no document at all: nothing written
        RenameFailed, // the old workbook could not be replaced (open in a spreadsheet program)
        Failed,       // the workbook could not be written at all
    };
    Status status = Status::Failed;
    QString path;         // the workbook's path
    int documents = 0;    // rows listed, refused ones included
    QString warning;      // Spanish, for the log, when not Written
    QString cause;        // Spanish, when not written or replaced; empty when another program holds it open
    QStringList notes;    // Spanish lines for the log: an older workbook beside, an edited copy kept
    QStringList skipped;  // Spanish lines, one per XML of the folder that is no authorised document
    QStringList codes;    // Spanish, for the log: each code the annex sheet shows as the XML writes it
};

// What a month folder holds, read from disk.
struct MonthContents {
    std::vector<SummaryRow> rows;
    std::vector<ReviewRow> review; // refused files, in _revisar/ or in the folder itself
    QStringList skipped;
    QString fingerprint; // changes whenever a document, its PDF or a refused file changes
};

// The month's workbook "Resumen {RUC} {año}-{mes}.xlsx" of a folder of received documents. It is
// rewritten only when the folder's documents changed, and a copy is kept first when the file is
// not the one written last (the accountant edited it).
class MonthSummary {
public:
    static QString file_name(const MonthOfTaxpayer& month);
    // The workbook the first versions wrote: left where it is, as it may hold edits.
    static QString old_file_name() { return QStringLiteral("Resumen.xlsx"); }
    // From the folder's place: DEST/{ruc}/recibidos/{año}/{mes}.
    static std::optional<MonthOfTaxpayer> month_of(const QString& folder);

    // One row per access key from the folder's own XMLs ("_(n)" copies left out); refused files
    // of _revisar/ and of the folder whose key is not filed authorised are listed for review.
    static MonthContents collect(const QString& folder);
    // Whether the folder's workbook is missing or older than one of its files, so a run writes it.
    static bool needs_update(const QString& folder);
    // collect() and write_contents().
    static SummaryResult write(const QString& folder);
    static SummaryResult write_contents(const QString& folder, const MonthContents& contents);
};

} // namespace velarix::documents

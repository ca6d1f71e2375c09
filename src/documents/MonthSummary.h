#pragma once

#include "documents/DocumentFields.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velarix::documents {

// One listed document: its fields and the files beside it.
struct SummaryRow {
    DocumentFields fields;
    QString xml_name; // file name in the folder
    QString pdf_name; // empty when the folder holds no PDF of that key
};

struct SummaryResult {
    enum class Status {
        Written,      // the workbook is in place
        NoDocuments,  // the folder holds no readable XML: nothing written
        RenameFailed, // written under its temporary name, the old workbook left as it was
        Failed,       // the workbook could not be written at all
    };
    Status status = Status::Failed;
    QString path;         // the workbook's path
    int documents = 0;
    QString warning;      // Spanish, for the log, when not Written
    QStringList skipped;  // Spanish lines, one per XML left out of the summary
};

// The month's workbook "Resumen.xlsx" of a folder of received documents.
class MonthSummary {
public:
    static QString file_name() { return QStringLiteral("Resumen.xlsx"); }

    // One row per access key from the folder's own XMLs: "_(n)" copies and subfolders
    // (such as _revisar/) are left out, and so is a file that is not an authorised document.
    static std::vector<SummaryRow> collect(const QString& folder, QStringList* skipped = nullptr);
    // Whether the folder's workbook is missing or older than one of its XMLs (a run that could
    // not replace it, or documents added since): such a folder is written again.
    static bool needs_update(const QString& folder);
    // collect() and write_rows().
    static SummaryResult write(const QString& folder);
    // Writes the rows to a temporary name in the folder and puts it in place with one rename.
    static SummaryResult write_rows(const QString& folder, const std::vector<SummaryRow>& rows);
};

} // namespace velarix::documents

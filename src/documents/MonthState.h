#pragma once

// The one rule for a month's state, from its record and its folder listing: used by the month
// workbook and the archive's views. Qt Core only.

#include "documents/RunRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velarix::documents {

enum class MonthStateKind {
    Vacio,         // no run recorded and no document: nothing to say
    SinRegistro,   // documents, but no run recorded (an earlier version filed them)
    Completo,      // the latest whole-month queries ended complete and their files are there
    CompletoVacio, // ... and listed no document
    Incompleto,
    Parcial,       // only single-day or single-type queries were run
};

struct MonthState {
    MonthStateKind kind = MonthStateKind::Vacio;
    QString text;           // "Completo al 04/01/2027", "Incompleto (faltan 3)", ...
    int missing = 0;        // documents missing, as the runs deciding it counted them
    QStringList gone;       // files a complete run filed here that are no longer there
    std::optional<RecordLine> latest; // the record's latest line
};

// `files`: the names in the month folder. `has_documents`: it holds an XML or PDF.
MonthState month_state(const MonthRecord& record, const QStringList& files, bool has_documents);
// Reads the folder's record and listing.
MonthState month_state(const QString& month_folder);

// "_(n)" copies are no document's own name: "X_(1).pdf" -> "X.pdf".
QString own_file_name(const QString& name);

} // namespace velarix::documents

#pragma once

// The archive workbook "Estado del archivo.xlsx" at the archive's root: the grids of both
// directions (a row per taxpayer, a column per month, each cell its state's symbol and colour),
// and a sheet "Meses" with one row per taxpayer, direction and month. Qt Core only.

#include "documents/ArchiveScan.h"
#include "documents/MonthSummary.h"

#include <QString>

namespace velarix::documents {

inline const QString ARCHIVE_WORKBOOK_NAME = QStringLiteral("Estado del archivo.xlsx");

// Written from the states already read, only when what it lists changed; an edited copy is kept
// first, as "Estado del archivo (editado …).xlsx". NoDocuments when the archive holds no taxpayer.
SummaryResult write_archive_workbook(const QString& root, const ArchiveState& state);

} // namespace velarix::documents

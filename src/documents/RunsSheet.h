#pragma once

#include <xlsxwriter.h>

#include <QString>

namespace velarix::documents {

// The sheet "Descargas" of a month workbook: the runs its record holds, newest first (date,
// filters, announced count, filed, refused, missing, ending), with the month's state on its title
// line. Nothing when the folder has no record.
void write_runs_sheet(lxw_workbook* wb, const QString& month_folder, const QString& title);

} // namespace velarix::documents

#pragma once

#include "documents/MonthSummary.h"

#include <QString>

#include <functional>

namespace velarix::documents {

// `r` as a write that failed, with why and the warning the user reads.
SummaryResult failed(SummaryResult r, const QString& why);

// Puts a workbook Velarix writes at `path`. One whose seal says it was written from `fingerprint`
// is left as it is, with its time. One edited since it was written (no intact seal) is first kept
// beside it as "{name} (editado {aaaa-mm-dd hhmm}).xlsx". The new one is made by `write` at a
// temporary path beside it (its custom properties carrying `fingerprint` and the seal's
// placeholder; it returns why it failed, empty on success), sealed, then moved over the old one.
// `noun` names the file in the warnings: "resumen", "estado del archivo".
SummaryResult replace_sealed_workbook(const QString& path, const QString& fingerprint, const QString& noun,
                                      const std::function<QString(const QString& temp)>& write);

} // namespace velarix::documents

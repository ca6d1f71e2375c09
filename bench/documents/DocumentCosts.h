#pragma once

#include <QString>

namespace velarix::bench {

// Writes `count` documents of every type and shape to a temporary folder (or under `keep`, left
// there to be looked at), prints what the content checks cost per file and what the month workbook
// of them costs. 0 when the workbook was written.
int print_document_costs(int count = 2000, const QString& keep = {});

} // namespace velarix::bench

#pragma once

// The workbooks Velarix writes and seals (the month's, the archive's): how one is begun and ended.
// For the documents layer's own sources: it names the workbook library.

#include <xlsxwriter.h>

#include <QString>

namespace velarix::documents {

// A new workbook at path whose properties carry its title, the fingerprint of what it lists and
// the seal's placeholder; nullptr when there is no memory for it.
lxw_workbook* new_sealable_workbook(const QString& path, const QString& title, const QString& fingerprint);
// Closes it, its relative links with forward slashes. Empty on success, else why (Spanish), and
// the file is gone.
QString close_sealable_workbook(lxw_workbook* wb, const QString& path);

} // namespace velarix::documents

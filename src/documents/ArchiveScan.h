#pragma once

// What the whole archive (DEST_BASE) holds, month by month, read from the month folders' records
// and listings only (no document is parsed): the ground of the archive window and workbook.
// Qt Core only.

#include "documents/FolderRule.h"
#include "documents/MonthState.h"

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

namespace velarix::documents {

struct ArchiveMonth {
    int year = 0, month = 0;
    QString folder;
    bool sin_acceso = false; // the folder could not be read
    MonthState state;
    int xml = 0, pdf = 0;    // documents' own files (no "_(n)" copies)
    int refused = 0;         // files in _revisar/
    bool has_workbook = false;
    QString workbook;        // its path, when there is one
};

struct ArchiveTaxpayer {
    QString ruc;
    QString name; // as the latest record gives it; empty when none does
    std::map<std::pair<int, int>, ArchiveMonth> months; // by (year, month)
};

// A folder that is no taxpayer's month: "_sin_contribuyente", "SIN_RUC", a "_sin_periodo".
struct ArchiveOther {
    QString path;  // under the archive's root, with '/'
    int files = 0;
};

struct ArchiveState {
    std::vector<ArchiveTaxpayer> recibidos, emitidos; // by RUC
    std::vector<ArchiveOther> otros;
    QStringList sin_acceso; // folders that could not be read, for the log
};

// Whether a folder name is a taxpayer's number (a RUC of 13 digits, or a cédula of 10).
bool is_taxpayer_folder(const QString& name);

// A month as the archive's grids show it, in the window and in the workbook alike.
enum class ArchiveCellKind { Vacia, Completo, Incompleto, Parcial, SinRegistro, SinAcceso };
struct ArchiveCell {
    ArchiveCellKind kind = ArchiveCellKind::Vacia;
    QString text;   // "✓", "⚠ faltan 3", "◐", "?", "sin acceso", empty
    QString detail; // the month's state, its latest run's line and its counts, as plain text
};
ArchiveCell archive_cell(const ArchiveMonth& m);
// The cell's background, readable on the dark theme and on paper; empty for none.
QString cell_colour(ArchiveCellKind k);
// The latest run's line: "04/01/2027 18:38 · todo el mes · 5 anunciados · 5 archivados · Completa".
QString run_line(const RecordLine& l);
// "Mar 2024"
QString month_heading(int year, int month);

ArchiveState scan_archive(const QString& root);

} // namespace velarix::documents

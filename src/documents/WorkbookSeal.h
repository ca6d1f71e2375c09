#pragma once

#include <QString>

#include <optional>

namespace velarix::documents {

// How Velarix knows a workbook is the one it wrote: the workbook's custom properties carry a hash
// of its own parts (all but the properties part itself), so a copy of the folder keeps the proof
// and any save by a spreadsheet program breaks it.
struct WorkbookSeal {
    QString documents; // the month's fingerprint the workbook was written from
    QString content;   // the hash its parts had when written
};

// The custom properties' names, and the placeholder written first and replaced by seal_workbook().
inline const char* seal_documents_property() { return "Velarix documentos"; }
inline const char* seal_content_property() { return "Velarix contenido"; }
QString seal_placeholder();

// SHA-256 over every part's name and bytes but the custom properties; empty when unreadable.
QString workbook_content_hash(const QString& path);
// What the workbook's custom properties say; nothing when it carries no seal or is unreadable.
std::optional<WorkbookSeal> read_seal(const QString& path);
// Puts the hash of the freshly written workbook in place of the placeholder; false on failure.
bool seal_workbook(const QString& path);
// Whether the file at path is sealed and unchanged since.
bool is_sealed_and_intact(const QString& path, WorkbookSeal* seal = nullptr);

} // namespace velarix::documents

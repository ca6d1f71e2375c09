#pragma once

#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QString>

namespace velarix::download {

enum class FileKind { XML, PDF };

// Counters of one run; the file step updates them, the loop reports them.
struct RunTally {
    int total_ok_xml = 0, total_ok_pdf = 0, total_fallidos_xml = 0, total_fallidos_pdf = 0;
};

// Link expressions, relative to a row; they match at any depth, so the first match may be the
// cell that holds the link rather than the link itself.
inline const QString x_xml = QStringLiteral(
    ".//*[contains(@id,':lnkXml') or contains(@id,'RIDE') or contains(translate(@title,'xml','XML'),'XML') "
    "or contains(translate(@title,'ride','RIDE'),'RIDE') or contains(translate(normalize-space(.),'xml','XML'),'XML') "
    "or contains(translate(normalize-space(.),'ride','RIDE'),'RIDE')]");
inline const QString x_pdf = QStringLiteral(
    ".//*[contains(@id,':lnkPdf') or contains(@id,'Documentos') or contains(translate(@title,'pdf','PDF'),'PDF') "
    "or contains(translate(@title,'documentos','DOCUMENTOS'),'DOCUMENTOS') "
    "or contains(translate(normalize-space(.),'pdf','PDF'),'PDF') "
    "or contains(translate(normalize-space(.),'documentos','DOCUMENTOS'),'DOCUMENTOS')]");

inline constexpr int max_reintentos = 3;

// The progress payload after a filed file: "total" null and 0 % when no count was expected.
core::ProgressRecord _registro_progreso(const RunTally& tally, int total_esperado);

// Downloads and files one file of one row, with up to three attempts. Updates the tally so that
// the file counts exactly once (filed or failed). Failures outside the attempts (the first link
// lookup, listing the temporary folder) propagate to the caller.
void descargar_archivo_fila(webdriver::Session& driver, core::LogQueue& log_queue, const webdriver::Element& row,
                            FileKind kind, const QString& filebase, const QString& clave, const QString& ruc_dest,
                            const QString& year_consulta, const QString& month_consulta,
                            const QString& tipo_tabla_actual, int total_esperado, RunTally& tally);

namespace test_hooks {
// Emptying the temporary folder leaves every file for which this answers true, as Windows does
// with a file the browser still holds open. Null: every file is removed.
void set_remove_fails(bool (*fails)(const QString& path));
} // namespace test_hooks

} // namespace velarix::download

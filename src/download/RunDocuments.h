#pragma once

#include "core/LogQueue.h"
#include "documents/FolderRule.h"
#include "download/Destination.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velarix::download {

// What a run learns from the documents it files: where each went, and what disagreed with the page.
struct DocumentosDeCorrida {
    std::set<QString> fuera_de_periodo;                       // keys filed by their own date
    std::map<QString, std::set<QString>> de_otro_contribuyente; // taxpayer named -> keys
    std::set<QString> carpetas;                               // month folders filed into
    // The folder of the latest received XML, which its row's PDF follows.
    QString clave_xml, carpeta_xml;
    // The key the current row's XML carried where its key cell held none (empty otherwise).
    QString clave_de_fila;
    // When the page shows no taxpayer: the one the documents named first (empty until then), and
    // the files filed meanwhile under the root's SIN_CONTRIBUYENTE folder, moved once it is known.
    QString contribuyente;
    std::vector<QString> sin_contribuyente;
    // Files of earlier runs this run counted as filed while it waited for the taxpayer (their
    // waiting paths), counted again against the taxpayer's folder once it is known; those that
    // folder did not hold then, by kind.
    std::vector<QString> ya_sin_contribuyente;
    int ya_fuera_xml = 0, ya_fuera_pdf = 0;
};

// The page's view of a run, as the file step is given it.
struct ContextoDePagina {
    QString ruc, year, month, tipo_tabla;
    // False when the page shows no period: year and month then name no document's month, only
    // where the checks before the run look.
    bool periodo_visible = true;
    // False when the page shows no taxpayer: ruc is then SIN_CONTRIBUYENTE, or the taxpayer the
    // run's documents named.
    bool ruc_visible = true;
    // Where the run's documents go, handed the destination root once by the run.
    Destino destino;
};

// One downloaded file, judged and put where it belongs.
struct Archivado {
    bool ok = false;   // filed under the document's name
    QString ruta;      // where the file now lies (filed, or kept for inspection)
    QString motivo;    // when not ok: the log line that says why
    bool ya_estaba = false; // the same bytes were already filed (or kept for inspection): the new copy went
    bool definitivo = false; // not ok, and another download would not mend it (a row without key,
                             // a document whose portal answer states it is not authorised)
    QString clave_propia;    // the XML's own key, when the row's key cell held no valid key
    QString contribuyente_hallado; // the taxpayer this file named first, on a page that shows none
};

// Checks the file's contents (an authorised XML of this key, a whole PDF) and files it in the
// document's own folder. A file that fails is never filed under the document's name: it is moved,
// never replacing anything, to `_revisar/` in the query's month folder, and `motivo` says why.
// A file whose bytes equal the one already filed under its name is not filed twice: the new copy
// is removed. Failures of the file system throw std::runtime_error as filing does; the file then
// stays put.
Archivado archivar_documento(const QString& descargado, bool es_xml, const QString& filebase, const QString& clave,
                             const ContextoDePagina& pagina, DocumentosDeCorrida& docs);

// What the end of a run hands the completion dialog.
struct CierreDeDocumentos {
    QStringList resumenes;       // workbooks written, or found up to date
    QList<core::ResumenNoActualizado> no_actualizados; // workbooks that could not be written or replaced
    QString carpeta;       // the folder to open; empty when none exists
    // Files the run counted, filed now (ok) or before (ya), that the taxpayer's folder does not
    // hold: they still wait under SIN_CONTRIBUYENTE although the taxpayer is known.
    int ok_fuera_xml = 0, ok_fuera_pdf = 0, ya_fuera_xml = 0, ya_fuera_pdf = 0;
};

// The run's warnings about documents that disagreed with the page, one per kind with its count,
// then the month workbook of every received month folder the run filed into or found already
// filled (the query's own), and of every month of those taxpayers whose workbook is out of date.
// Never throws: a workbook that cannot be written is a warning.
// On a page without taxpayer, once the documents named it, the files still waiting for it are
// moved first. `antes_de_los_resumenes` runs once the files lie where they stay, before any
// workbook is written (the run's record line, which the workbooks list).
CierreDeDocumentos cerrar_documentos(core::LogQueue& q, DocumentosDeCorrida& docs, bool es_emitidos,
                                     const ContextoDePagina& pagina,
                                     const std::function<void(const CierreDeDocumentos&)>& antes_de_los_resumenes = {});

} // namespace velarix::download

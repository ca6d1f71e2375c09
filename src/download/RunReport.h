#pragma once

#include "core/LogQueue.h"
#include "download/Interruption.h"
#include "download/RowFile.h"
#include "download/RunDocuments.h"
#include "download/RunRecording.h"

#include <QString>

#include <optional>

namespace velarix::download {

// "Sin procesar: 3 documentos" ("1 documento"): documents the run never reached.
QString texto_sin_procesar(int documentos);
// "Faltan 3 archivos de los 8 anunciados." ("Falta 1 archivo …").
QString texto_faltan(int faltan, int total);
// "Detenido por el usuario: 3 documentos sin procesar." ("1 documento").
QString texto_detenido(int sin_procesar);

// Files the count announced that are neither filed by the run nor filed before it (0 when no
// count was given).
int archivos_faltantes(const core::StatsRecord& s);
// Whether the run may say that everything matches: every announced file is there, for received
// documents of both kinds (as many XML as PDF when no count was given). Never after a user stop.
bool todo_coincide(const core::StatsRecord& s);

// Whether the run reached its end with every announced file filed (or, without a count, as many
// XML as PDF and none failed).
bool descarga_completa(const core::StatsRecord& s);
// Why a run did not reach its end ("Chrome dejó de responder."); empty when it did, or when it
// was the user who stopped it.
QString razon_del_final(const core::StatsRecord& s);
// The run's tally and how it ended, and the summary that closes it: summary lines, the month
// workbooks and the statistics record for the completion dialog.
class CuentaDeCorrida {
public:
    CuentaDeCorrida(core::LogQueue& q, int total_esperado)
        : q(q)
        , total_esperado(total_esperado)
    {
    }

    // Counted by the file steps.
    RunTally tally;
    // The run's lines in its month's record.
    RegistroDeCorrida registro;

    void de_emitidos(bool emitidos) { es_emitidos = emitidos; }
    void termina_en(core::RunEnd f) { fin = f; }
    // The user stopped the run; told at once.
    void detenido();
    // Ends the run on something that makes every further file pointless; told once.
    void interrumpida(const RunInterrupted& r);
    // The checks before the first file refused the run, with their own (already told) line.
    void no_se_inicia(core::RunEnd f, const QString& motivo_) { fin = f; motivo = motivo_; no_iniciada = true; }
    // The run began on a later page: the pages before it were never worked.
    void no_volvio_a_la_primera() { pagina_1_fallida = true; }

    // A row's steps begin, fetching the PDF and, when `con_xml`, the XML.
    void empieza_fila(bool con_xml);
    void fila_terminada() { fila_con_xml = fila_con_pdf = false; }
    // The files of the row being worked that are counted neither way yet count as failed.
    void contar_pendientes_de_fila();
    // Ends paging early because the table did not show the next page; the rows of the query that
    // were not worked are told as unprocessed, so a short run never looks complete.
    void paginacion_detenida(const QString& motivo);
    // Rows the count announced and the run never worked: the documents left unprocessed.
    void terminar();
    void resumen(const ContextoDePagina& pagina);

private:
    void info(const QString& t) { q.put_line(core::Level::Info, t); }
    void warning(const QString& t) { q.put_line(core::Level::Warning, t); }

    core::LogQueue& q;
    const int total_esperado;
    bool es_emitidos = false;
    bool detenida = false; // by the user
    core::RunEnd fin = core::RunEnd::Completed;
    std::optional<int> contar_sin_procesar();
    int sin_procesar = 0;  // documents the run never reached
    bool sin_procesar_contado = false;
    QString motivo;        // the line that ended the run early
    bool no_iniciada = false;
    // The row being worked: the tally when it began and the kinds it fetches.
    RunTally al_empezar_fila;
    bool fila_con_xml = false, fila_con_pdf = false;
    bool pagina_1_fallida = false;
};

} // namespace velarix::download

#pragma once

#include "core/LogQueue.h"
#include "download/RunDocuments.h"
#include "webdriver/Session.h"

#include <QString>

#include <vector>

namespace velarix::download {

// The files of one worked row as the file steps left them: where each lies now, or nothing.
struct FilaAnotada {
    int fila = 0; // the run's row number (RunTally::filas_trabajadas)
    QString clave;
    QString xml, pdf;           // where the file lies now; empty when not filed
    bool xml_visto = false, pdf_visto = false;
};

struct RunTally;

// A file step's outcome for the record: `ruta` where the file now lies (filed, or kept for
// review), empty when there is none.
void anotar_archivo(RunTally& tally, const QString& clave, bool es_xml, const QString& ruta);

// The row's files an earlier run filed, which this run does not fetch again.
void anotar_ya(RunTally& tally, const ContextoDePagina& pagina, const QString& clave, const QString& base_pdf,
               bool xml_ya, bool pdf_ya);

// The window is closing: a run that ends from now on ended with it.
void avisar_cierre();

// The run's lines in the record of the query's month: its start before the first click, its end
// in the summary, written by the worker before the window hears of the end.
class RegistroDeCorrida {
public:
    // Reads the query's filters from the page. No record when the page shows no period or no
    // taxpayer: there is no month folder to keep it in.
    void empezar(webdriver::Session& d, core::LogQueue& q, const ContextoDePagina& pagina, int total_esperado);
    void terminar(core::LogQueue& q, const ContextoDePagina& pagina, const core::StatsRecord& stats,
                  const RunTally& tally);

private:
    QString id;
    int dia = 0;     // 0: the whole month
    QString tipo;    // empty: every type
};

} // namespace velarix::download

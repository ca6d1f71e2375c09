#pragma once

#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QString>

#include <optional>
#include <utility>

namespace velarix::portal {

std::optional<QString> detectar_ruc_consulta(webdriver::Session& driver);
// Always a (year, month) pair; falls back to the current local date. The run never takes this
// guess: it reads the period through detectar_periodo_consulta below.
std::pair<QString, QString> detectar_anio_mes_consulta(webdriver::Session& driver);
// The period the page shows, year and month both; nothing when it shows none (never today's).
// The reader the run uses.
std::optional<std::pair<QString, QString>> detectar_periodo_consulta(webdriver::Session& driver);
// The query's filters beside its period, when the page has their drop-downs and they name one
// day or one document type; nothing for a drop-down set to all, or missing.
struct FiltrosConsulta {
    std::optional<int> dia;
    std::optional<QString> tipo; // as the drop-down names it
};
FiltrosConsulta detectar_filtros_consulta(webdriver::Session& driver);
bool verificar_error_servidor(webdriver::Session& driver);
// The same check asked from the document the browser is in (the table's frame, or the top
// document), so a run working a framed table need not leave the frame for it. Where the top
// document cannot be read from there, it is verificar_error_servidor itself, and *salio is set:
// the browser is then in the top document.
bool verificar_error_servidor_sin_salir(webdriver::Session& driver, bool* salio = nullptr);
// Messages go to the queue only when one is given.
int contar_total_documentos(webdriver::Session& driver, core::LogQueue* log_queue = nullptr);

} // namespace velarix::portal

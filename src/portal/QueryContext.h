#pragma once

#include "core/LogQueue.h"
#include "webdriver/Session.h"

#include <QString>

#include <optional>
#include <utility>

namespace velarix::portal {

std::optional<QString> detectar_ruc_consulta(webdriver::Session& driver);
// Always a (year, month) pair; falls back to the current local date.
std::pair<QString, QString> detectar_anio_mes_consulta(webdriver::Session& driver);
bool verificar_error_servidor(webdriver::Session& driver);
// Messages go to the queue only when one is given.
int contar_total_documentos(webdriver::Session& driver, core::LogQueue* log_queue = nullptr);

} // namespace velarix::portal

#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "download/FilesPerRow.h"
#include "download/RowFile.h"
#include "webdriver/Session.h"

#include <QString>

#include <memory>

namespace velarix::download {

// The longest access key a row's key cell gives; the rest of the cell is not the key.
inline constexpr int LARGO_CLAVE = 52;

// One whole download run. Every outcome reaches the window through the queue, and the last
// message of every run is exactly one "done".
void ejecutar_descarga(std::shared_ptr<webdriver::Session> driver, core::LogQueue& log_queue,
                       int total_esperado = 0, std::shared_ptr<core::Event> stop_event = {},
                       std::shared_ptr<core::Event> pause_event = {});

} // namespace velarix::download

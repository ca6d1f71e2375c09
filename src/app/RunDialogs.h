#pragma once

#include <optional>

class QWidget;

namespace velarix::app {

// The "Detener Descarga" confirmation; waits (the event loop running) until it is closed.
// true = "Sí, detener", false = "No, continuar", nothing = closed by its close control.
std::optional<bool> preguntar_detener_descarga(QWidget* root);

} // namespace velarix::app

#pragma once

#include "core/LogQueue.h"

#include <optional>

class QString;
class QWidget;

namespace velarix::app {

// The "Detener Descarga" confirmation; waits (the event loop running) until it is closed.
// true = "Sí, detener", false = "No, continuar", nothing = closed by its close control.
std::optional<bool> preguntar_detener_descarga(QWidget* root);

// Opens the folder in the desktop's file manager; without a program for that, a box says so and
// gives the path. Answers whether it opened. Does not wait.
bool abrir_carpeta(QWidget* parent, const QString& carpeta);

// The "Descarga Completada" summary over `root`; does not wait.
void mostrar_resumen_de_descarga(QWidget* root, const core::StatsRecord& estadisticas);

} // namespace velarix::app

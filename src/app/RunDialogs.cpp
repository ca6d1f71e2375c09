#include "app/VelarixGUI.h"

namespace velarix::app {

void VelarixGUI::mostrar_dialogo_finalizacion(const core::StatsRecord&) {}

} // namespace velarix::app

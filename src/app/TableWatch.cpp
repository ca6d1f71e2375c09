#include "app/VelarixGUI.h"

namespace velarix::app {

void VelarixGUI::iniciar_validacion_tabla() {}
void VelarixGUI::validar_tabla() {}

} // namespace velarix::app

#include "app/VelarixGUI.h"

namespace velarix::app {

void VelarixGUI::iniciar_descarga() {}
void VelarixGUI::confirmar_detencion() {}
void VelarixGUI::refrescar_ruc_fin_descarga() {}

} // namespace velarix::app

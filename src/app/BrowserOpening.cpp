#include "app/VelarixGUI.h"

namespace velarix::app {

void VelarixGUI::abrir_chrome() {}
void VelarixGUI::_finalizar_abrir_chrome(bool, bool) {}
void VelarixGUI::cancelar_apertura_chrome() {}
bool VelarixGUI::verificar_chrome_abierto() { return false; }
bool VelarixGUI::limpiar_procesos_chrome_temporal() { return true; }

} // namespace velarix::app

/*
 * Switches the browser into the document a table label names, with a flag that spares needless
 * switches.
 */
#include "download/TableFrame.h"

#include "portal/TableLocator.h"

namespace velarix::download {

void MarcoDeTabla::entrar(webdriver::Session& driver, const QString& tipo_tabla)
{
    driver.switch_to_default_content();
    if (const auto idx = portal::indice_marco(tipo_tabla))
        driver.switch_to_frame(*idx);
}

void MarcoDeTabla::volver()
{
    if (fuera && portal::indice_marco(tipo_tabla))
        entrar(driver, tipo_tabla);
    // Cleared last, so a switch that throws leaves the next call to retry.
    fuera = false;
}

} // namespace velarix::download

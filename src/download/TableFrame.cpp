#include "download/TableFrame.h"

#include "portal/TableLocator.h"

namespace velarix::download {

void MarcoDeTabla::entrar(webdriver::Session& d, const QString& tipo_tabla)
{
    d.switch_to_default_content();
    if (const auto idx = portal::indice_marco(tipo_tabla))
        d.switch_to_frame(*idx);
}

void MarcoDeTabla::volver()
{
    if (fuera && portal::indice_marco(tipo_tabla))
        entrar(d, tipo_tabla);
    fuera = false;
}

} // namespace velarix::download

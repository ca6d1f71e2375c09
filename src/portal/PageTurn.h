#pragma once

#include "portal/TableLocator.h"

#include <QString>

#include <optional>

namespace velarix::portal {

// How long a page turn may take before the table counts as stuck, in the program's seconds
// (scaled through the pacing object like every wait).
inline constexpr double LIMITE_CAMBIO_PAGINA = 30.0;

// What tells the page the table shows from another one: its first data row (the element, to see
// whether the rows were replaced, and its text, which holds the access key) and the paginator's
// current page.
struct MarcaPagina {
    std::optional<webdriver::Element> primera_fila;
    QString texto_primera_fila;
    QString pagina_actual;
    // The same page: the same first row under the same paginator page.
    bool misma_pagina(const MarcaPagina& o) const
    {
        return texto_primera_fila == o.texto_primera_fila && pagina_actual == o.pagina_actual;
    }
};

// Reads the mark of a located table; the browser must be in the table's document (where
// find_table_anywhere left it).
MarcaPagina marca_de_pagina(webdriver::Session& driver, const LocatedTable& t);

enum class CambioPagina {
    Nueva,     // the rows were replaced and show another page
    Repetida,  // the rows were replaced by the same page again
    SinCambio, // nothing changed within the limit
};

// After a click that turns the table (and the fixed wait that follows it): waits until the table
// really shows something else than `antes`, up to `limite` seconds. Leaves the browser in the
// table's document.
CambioPagina esperar_cambio_de_pagina(webdriver::Session& driver, const MarcaPagina& antes,
                                      double limite = LIMITE_CAMBIO_PAGINA);

} // namespace velarix::portal

#pragma once

#include "portal/TableLocator.h"
#include "webdriver/Session.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velarix::portal {

// How long a page turn may take before the table counts as stuck, in the program's seconds
// (scaled through the pacing object like every wait).
inline constexpr double LIMITE_CAMBIO_PAGINA = 30.0;

enum class CambioPagina {
    Nueva,     // the rows were replaced and show another page
    Repetida,  // the rows were replaced by the same page again (or by one already seen)
    SinCambio, // nothing changed within the limit
};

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

// Walks the result table's pages, for the count before a run and for the run itself: the same
// look-ups, clicks and checks for both. What differs between them stays with the caller: the
// fixed waits (given to each call), when the table is searched again, and every message.
// Each step is split at the point where a caller posts a line, so its lines keep their order.
// The browser must be in the table's document (where find_table_anywhere left it).
class Paginator {
public:
    explicit Paginator(webdriver::Session& driver) : m_driver(driver) {}

    enum class Inicio {
        SinPaginador, // no first-page control at all
        EnPrimera,    // the first-page control shows page 1 as current
        EnOtra,       // another page is shown; ir_a_primera() goes back
    };
    Inicio donde_empieza();
    // After EnOtra: clicks the first-page control, waits `espera` seconds, then until the table
    // shows another page, and locates the table again (`tabla`; not found when it is gone).
    CambioPagina ir_a_primera(LocatedTable& tabla, double espera);
    // What a caller raises when ir_a_primera() did not bring another page within the limit.
    static std::runtime_error no_volvio_a_la_primera();

    enum class Siguiente {
        Ultima,   // the next-page control is shown disabled
        SinBoton, // there is no next-page control
        Hay,      // pulsar_siguiente() turns the page
    };
    Siguiente que_sigue();
    // After Hay: remembers the page `tabla` shows as seen, clicks the next-page control and waits
    // `espera` seconds; `en_la_pausa`, when given, runs at the start of that wait (a longer one
    // only lengthens it).
    void pulsar_siguiente(const LocatedTable& tabla, double espera, const std::function<void()>& en_la_pausa = {});
    // After pulsar_siguiente(): waits until the table shows another page and locates it (`tabla`).
    // Nueva only for a page never seen before (a "next" control that never shows as disabled
    // brings a seen page back: Repetida); then the page number goes up. A table that is gone
    // gives Nueva with `tabla` not found.
    CambioPagina esperar_pagina_nueva(LocatedTable& tabla);

    // After the portal's server-error page: the fixed wait, then the table as the page shows it now.
    LocatedTable tras_error_del_servidor(double espera);

    // The number of the page being worked, from 1.
    int pagina() const { return m_pagina; }

private:
    webdriver::Session& m_driver;
    std::optional<webdriver::Element> m_control;
    MarcaPagina m_antes;
    std::vector<MarcaPagina> m_vistas;
    int m_pagina = 1;
};

} // namespace velarix::portal

#include "portal/PageTurn.h"

#include "core/Pacing.h"
#include "portal/Vocabulary.h"

#include <chrono>

namespace velarix::portal {

using webdriver::By;
using webdriver::Element;
using webdriver::Session;

namespace {

// A row the page script has replaced is gone from its document.
bool reemplazada(const Element& fila)
{
    try {
        fila.tag_name();
        return false;
    } catch (const webdriver::StaleElementReferenceError&) {
        return true;
    } catch (const webdriver::NoSuchElementError&) {
        return true;
    }
}

} // namespace

MarcaPagina marca_de_pagina(Session& driver, const LocatedTable& t)
{
    MarcaPagina m;
    if (t.body) {
        const auto filas = t.body->find_elements(By::xpath(vocab::XPATH_DATA_ROWS));
        if (!filas.empty()) {
            m.primera_fila = filas.front();
            m.texto_primera_fila = filas.front().text();
        }
    }
    const auto actual = driver.find_elements(By::css(vocab::CSS_CURRENT_PAGE));
    if (!actual.empty())
        m.pagina_actual = actual.front().text().trimmed();
    return m;
}

CambioPagina esperar_cambio_de_pagina(Session& driver, const MarcaPagina& antes, double limite)
{
    const auto deadline = std::chrono::steady_clock::now() + core::Pacing::limit(limite);
    for (;;) {
        try {
            const LocatedTable t = find_table_anywhere(driver);
            if (t.found() && (!antes.primera_fila || reemplazada(*antes.primera_fila))) {
                const MarcaPagina ahora = marca_de_pagina(driver, t);
                return ahora.misma_pagina(antes) ? CambioPagina::Repetida : CambioPagina::Nueva;
            }
        } catch (const webdriver::StaleElementReferenceError&) {
            // The rows are being replaced at this very moment: look again.
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return CambioPagina::SinCambio;
        core::Pacing::poll(0.5); // a look again, not one of the run's fixed pauses
    }
}

} // namespace velarix::portal

#include "portal/Paginator.h"

#include "core/Pacing.h"
#include "portal/Vocabulary.h"

#include <chrono>
#include <stdexcept>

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
    } catch (const std::exception& e) {
        if (webdriver::element_gone(e))
            return true;
        throw;
    }
}

// Reads the mark of a located table; the browser must be in the table's document.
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

// After a click that turns the table (and the fixed wait that follows it): waits until the table
// really shows something else than `antes`, up to the limit. Leaves the browser in the table's
// document.
CambioPagina esperar_cambio_de_pagina(Session& driver, const MarcaPagina& antes)
{
    const auto deadline = std::chrono::steady_clock::now() + core::Pacing::limit(LIMITE_CAMBIO_PAGINA);
    for (;;) {
        try {
            const LocatedTable t = find_table_anywhere(driver);
            if (t.found() && (!antes.primera_fila || reemplazada(*antes.primera_fila))) {
                const MarcaPagina ahora = marca_de_pagina(driver, t);
                return ahora.misma_pagina(antes) ? CambioPagina::Repetida : CambioPagina::Nueva;
            }
        } catch (const std::exception& e) {
            // The rows are being replaced at this very moment: look again.
            if (!webdriver::element_stale(e))
                throw;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return CambioPagina::SinCambio;
        core::Pacing::poll(0.5); // a look again, not one of the run's fixed pauses
    }
}

} // namespace

Paginator::Inicio Paginator::donde_empieza()
{
    m_control.reset();
    const auto primeros = m_driver.find_elements(By::css(vocab::CSS_FIRST_PAGE));
    if (primeros.empty())
        return Inicio::SinPaginador;
    if (!m_driver.find_elements(By::css(vocab::CSS_FIRST_PAGE_DISABLED)).empty())
        return Inicio::EnPrimera;
    m_control = primeros.front();
    return Inicio::EnOtra;
}

CambioPagina Paginator::ir_a_primera(LocatedTable& tabla, double espera)
{
    if (!m_control)
        throw std::logic_error("ir_a_primera sin control de primera página");
    const MarcaPagina antes = marca_de_pagina(m_driver, tabla);
    click_js(m_driver, *m_control);
    m_control.reset();
    core::Pacing::sleep(espera);
    // Nothing goes on while the click is still turning the page.
    const CambioPagina cambio = esperar_cambio_de_pagina(m_driver, antes);
    tabla = find_table_anywhere(m_driver);
    m_pagina = 1;
    m_vistas.clear();
    return cambio;
}

std::runtime_error Paginator::no_volvio_a_la_primera()
{
    return std::runtime_error(
        QStringLiteral("la tabla no volvió a la página 1 en %1 s").arg(LIMITE_CAMBIO_PAGINA).toStdString());
}

Paginator::Siguiente Paginator::que_sigue()
{
    m_control.reset();
    if (!m_driver.find_elements(By::css(vocab::CSS_NEXT_DISABLED)).empty())
        return Siguiente::Ultima;
    const auto siguientes = m_driver.find_elements(By::css(vocab::CSS_NEXT_CLICK));
    if (siguientes.empty())
        return Siguiente::SinBoton;
    m_control = siguientes.front();
    return Siguiente::Hay;
}

void Paginator::pulsar_siguiente(const LocatedTable& tabla, double espera, const std::function<void()>& en_la_pausa)
{
    if (!m_control)
        throw std::logic_error("pulsar_siguiente sin control de página siguiente");
    m_antes = marca_de_pagina(m_driver, tabla);
    m_vistas.push_back(m_antes);
    click_js(m_driver, *m_control);
    m_control.reset();
    if (en_la_pausa)
        core::Pacing::sleep_with(espera, en_la_pausa, std::chrono::hours(1));
    else
        core::Pacing::sleep(espera);
}

CambioPagina Paginator::esperar_pagina_nueva(LocatedTable& tabla)
{
    // The fixed wait is only the minimum: a loaded portal takes longer to show the next page.
    const CambioPagina cambio = esperar_cambio_de_pagina(m_driver, m_antes);
    if (cambio == CambioPagina::SinCambio)
        return cambio;
    tabla = find_table_anywhere(m_driver);
    if (!tabla.found())
        return CambioPagina::Nueva;
    bool repetida = cambio == CambioPagina::Repetida;
    const MarcaPagina nueva = marca_de_pagina(m_driver, tabla);
    for (const MarcaPagina& vista : m_vistas)
        repetida = repetida || vista.misma_pagina(nueva);
    if (repetida)
        return CambioPagina::Repetida;
    ++m_pagina;
    return CambioPagina::Nueva;
}

LocatedTable Paginator::tras_error_del_servidor(double espera)
{
    core::Pacing::sleep(espera);
    return find_table_anywhere(m_driver);
}

} // namespace velarix::portal

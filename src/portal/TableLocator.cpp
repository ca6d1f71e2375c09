#include "portal/TableLocator.h"

#include "portal/Vocabulary.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace velarix::portal {

using webdriver::By;
using webdriver::Element;
using webdriver::Session;

namespace {

// True for a failed command that still reached the browser (it timed out): our own limit on the
// answer, or the driver's limit on what the click set going. Either way the browser took the click.
bool _clic_entregado(const webdriver::WebDriverError& e)
{
    return dynamic_cast<const webdriver::TimeoutError*>(&e)
        || (dynamic_cast<const webdriver::TransportError*>(&e) && e.error() == QLatin1String("timeout"));
}

std::optional<Element> enclosing_table(const Element& body)
{
    return body.find_element(By::xpath(vocab::XPATH_ANCESTOR_TABLE));
}

// Lookups A, B and C in the browser's current document.
LocatedTable find_table_here(Session& driver)
{
    // A: the received-documents body by id.
    {
        const auto bodies = driver.find_elements(By::id(vocab::ID_TABLA_RECIBIDOS_DATA));
        if (!bodies.empty())
            return {bodies.front(), enclosing_table(bodies.front()), vocab::LABEL_RECIBIDOS};
    }
    // B: the issued-documents body by its id prefix.
    {
        const auto bodies = driver.find_elements(By::xpath(vocab::XPATH_TBODY_EMITIDOS));
        if (!bodies.empty())
            return {bodies.front(), enclosing_table(bodies.front()), vocab::LABEL_EMITIDOS};
    }
    // C: any table whose headers name the access key and the authorisation.
    for (const Element& table : driver.find_elements(By::tag(QStringLiteral("table")))) {
        const auto ths = table.find_elements(By::xpath(vocab::XPATH_HEADER_CELLS));
        if (ths.empty())
            continue;
        bool clave = false;
        bool autorizacion = false;
        for (const Element& th : ths) {
            const QString h = _norm_header(th.text());
            clave = clave || h.contains(QStringLiteral("clave de acceso"));
            autorizacion = autorizacion || h.contains(QStringLiteral("autorizacion"));
        }
        if (!(clave && autorizacion))
            continue;
        const auto bodies = table.find_elements(By::tag(QStringLiteral("tbody")));
        if (!bodies.empty())
            return {bodies.front(), table, vocab::LABEL_POR_ENCABEZADO};
    }
    return {};
}

} // namespace

LocatedTable find_table_anywhere(Session& driver)
{
    driver.switch_to_default_content();
    if (LocatedTable t = find_table_here(driver); t.found())
        return t;

    const auto frames = driver.find_elements(By::tag(QStringLiteral("iframe")));
    const int n = int(frames.size());
    for (int idx = 0; idx < n; ++idx) {
        try {
            driver.switch_to_default_content();
            driver.switch_to_frame(idx);
        } catch (const webdriver::WebDriverError&) {
            continue; // a frame that cannot be entered is passed over
        }
        if (LocatedTable t = find_table_here(driver); t.found()) {
            t.label += QStringLiteral("_iframe[%1]").arg(idx);
            return t;
        }
    }
    return {};
}

bool es_tabla_emitidos(const QString& label)
{
    return label.contains(QStringLiteral("Emitidos"));
}

std::optional<int> indice_marco(const QString& label)
{
    static const QRegularExpression re(QStringLiteral("_iframe\\[(\\d+)\\]$"));
    const auto m = re.match(label);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int idx = m.captured(1).toInt(&ok);
    return ok ? std::optional<int>(idx) : std::nullopt;
}

HeaderMap get_header_index_map(const Element& table_el)
{
    QStringList texts;
    for (const Element& th : table_el.find_elements(By::xpath(vocab::XPATH_HEADER_CELLS)))
        texts.append(th.text());
    return header_map_from_texts(texts);
}

QString cell_text(const Element& td)
{
    const auto wrappers = td.find_elements(By::css(vocab::CSS_CELL_WRAPPER));
    return detail::texto_de_celda(wrappers.empty() ? td.text() : wrappers.front().text());
}

QString detail::texto_de_celda(const QString& visible_text)
{
    QString t = visible_text.trimmed();
    const qsizetype nl = t.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (nl >= 0)
        t.truncate(nl);
    return t.trimmed();
}

void click_js(Session& drv, const Element& el)
{
    try {
        el.click();
        return;
    } catch (const webdriver::ElementClickInterceptedError&) {
    } catch (const webdriver::ElementNotInteractableError&) {
    } catch (const webdriver::StaleElementReferenceError&) {
    } catch (const webdriver::WebDriverError& e) {
        // A click that timed out was delivered: a second, script click would request the same
        // document again. Any other failure is not a refusal and reaches the caller.
        if (_clic_entregado(e))
            return;
        throw;
    }
    // Refused (covered, out of view, not interactable, replaced): fire the element's click handler directly.
    drv.execute_script(QStringLiteral("arguments[0].click();"), QJsonArray{el.to_json()});
}

} // namespace velarix::portal

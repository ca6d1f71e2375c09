#include "portal/QueryContext.h"

#include "core/Pacing.h"
#include "portal/Paginator.h"
#include "portal/QueryPatterns.h"
#include "portal/TableLocator.h"
#include "portal/Vocabulary.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <exception>
#include <stdexcept>

namespace velarix::portal {

using webdriver::By;
using webdriver::Element;
namespace pat = patterns;

namespace {

// Guard for a paginator that never shows its last page: far more pages than any query lists.
constexpr int MAX_PAGINAS_CONTEO = 5000;

// The current value of a form control (what the user sees), empty when it has none.
QString current_value(const Element& el)
{
    const QJsonValue v = el.property(QStringLiteral("value"));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return QString();
}

void post(core::LogQueue* q, core::Level level, const QString& text)
{
    if (q)
        q->put_line(level, text);
}

QString mes_actual()
{
    return QStringLiteral("%1").arg(QDate::currentDate().month(), 2, 10, QLatin1Char('0'));
}

QString anio_actual()
{
    return QString::number(QDate::currentDate().year());
}

bool option_selected(const Element& opt)
{
    const QString attr = opt.attribute(QStringLiteral("selected"));
    if (!attr.isNull() && attr.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (opt.property(QStringLiteral("selected")).toBool())
        return true;
    return opt.outer_html().contains(QStringLiteral("selected"));
}

// Month from a lower-cased text: a month name in `nombres_en`, else a lone number in `t` when
// it holds no date, else the first date in `t` (which may also give the year).
void mes_de_texto(const QString& nombres_en, const QString& t, std::optional<QString>& anio,
                  std::optional<QString>& mes)
{
    if (auto m = pat::buscar_mes_nombre(nombres_en)) {
        mes = m;
    } else if (!t.contains(QLatin1Char('/'))) {
        mes = pat::buscar_mes_numero(t);
    } else if (auto f = pat::buscar_fecha_anio_mes(t)) {
        mes = f->second;
        if (!anio)
            anio = f->first;
    }
}

// What one document tells of the query's period; either part may be missing.
struct Periodo {
    std::optional<QString> anio;
    std::optional<QString> mes;
    bool completo() const { return anio && mes; }
};

// The child frame that holds the result table, when the table lives in one. Leaves the browser
// in the top document.
std::optional<int> marco_de_la_tabla(webdriver::Session& driver)
{
    const LocatedTable t = find_table_anywhere(driver);
    driver.switch_to_default_content();
    return t.found() ? indice_marco(t.label) : std::nullopt;
}

// What a reader's failure means, said once: a command that fails (a page changing under the
// reader, a browser that stopped answering) ends that stage of the reading with what it found,
// silently; the next stage looks its own way. `leer` returns the stage's finding, or
// `si_falla` is the finding.
template <typename T, typename Leer>
T hasta_donde_responda(T si_falla, Leer leer)
{
    try {
        return leer();
    } catch (const std::exception&) {
        return si_falla;
    }
}

// The same for a stage that adds to what it is handed.
template <typename Leer>
void hasta_donde_responda(Leer leer)
{
    try {
        leer();
    } catch (const std::exception&) {
    }
}

// Reads the document of frame `idx` with `leer`, then returns to the top document, also when
// reading fails.
template <typename Leer>
auto en_marco(webdriver::Session& driver, int idx, Leer leer) -> decltype(leer())
{
    try {
        driver.switch_to_frame(idx);
        auto r = leer();
        driver.switch_to_default_content();
        return r;
    } catch (...) {
        hasta_donde_responda([&] { driver.switch_to_default_content(); });
        throw;
    }
}

// The same in the table's frame. Nothing when the table is not in a frame.
template <typename Leer>
auto en_marco_de_la_tabla(webdriver::Session& driver, Leer leer) -> std::optional<decltype(leer())>
{
    const auto idx = marco_de_la_tabla(driver);
    if (!idx)
        return std::nullopt;
    return en_marco(driver, *idx, leer);
}

// A date typed into a field decides the period at once.
std::optional<std::pair<QString, QString>> fecha_en_campos(webdriver::Session& driver)
{
    using Fecha = std::optional<std::pair<QString, QString>>;
    return hasta_donde_responda(Fecha(), [&]() -> Fecha {
        for (const Element& in : driver.find_elements(By::xpath(vocab::XPATH_INPUTS_TEXTO))) {
            const QString v = current_value(in);
            if (v.isEmpty())
                continue;
            if (auto f = pat::buscar_fecha_anio_mes(v))
                return f;
        }
        return std::nullopt;
    });
}

// The selected entries of one drop-down; a failure ends this look only.
void periodo_de_opciones(const Element& sel, Periodo& p)
{
    hasta_donde_responda([&] {
        for (const Element& opt : sel.find_elements(By::tag(vocab::TAG_OPTION))) {
            if (!option_selected(opt))
                continue;
            const QString otext = opt.text();
            const QString ovalue = current_value(opt);
            const QString o = (!otext.isEmpty() ? otext : ovalue).toLower();
            if (!p.anio)
                p.anio = pat::buscar_anio(o + QLatin1Char(' ') + ovalue);
            if (!p.mes)
                mes_de_texto(o, (o + QLatin1Char(' ') + ovalue).toLower(), p.anio, p.mes);
        }
    });
}

// One drop-down: its value and text, then its selected entries for what is still missing.
void periodo_de_desplegable(const Element& sel, Periodo& p)
{
    const QString value = current_value(sel);
    const QString text = sel.text();
    if (!p.anio) {
        if (!value.isEmpty())
            p.anio = pat::buscar_anio(value);
        if (!p.anio && !text.isEmpty())
            p.anio = pat::buscar_anio(text);
    }
    if (!p.mes) {
        const QString t = !value.isEmpty() ? value.toLower() : text.toLower();
        mes_de_texto(t, t, p.anio, p.mes);
    }
    if (!p.completo())
        periodo_de_opciones(sel, p);
}

void periodo_de_desplegables(webdriver::Session& driver, Periodo& p)
{
    hasta_donde_responda([&] {
        for (const Element& sel : driver.find_elements(By::tag(vocab::TAG_SELECT))) {
            // this drop-down could not be read; the next one may
            hasta_donde_responda([&] { periodo_de_desplegable(sel, p); });
            if (p.completo())
                break;
        }
    });
}

// Other input fields holding a lone year or month.
void periodo_de_otros_campos(webdriver::Session& driver, Periodo& p)
{
    hasta_donde_responda([&] {
        for (const Element& in : driver.find_elements(By::xpath(vocab::XPATH_INPUTS_TEXTO))) {
            const QString v = current_value(in);
            if (v.isEmpty() || v.contains(QLatin1Char('/')))
                continue;
            if (!p.anio)
                p.anio = pat::buscar_anio(v);
            if (!p.mes)
                p.mes = pat::buscar_mes_numero(v);
            if (p.completo())
                break;
        }
    });
}

// Texts that mention the period; the page's root comes first.
void periodo_de_textos(webdriver::Session& driver, Periodo& p)
{
    hasta_donde_responda([&] {
        for (const Element& el : driver.find_elements(By::xpath(vocab::XPATH_MENCIONA_PERIODO))) {
            const QString t = el.text();
            if (!p.anio)
                p.anio = pat::buscar_anio(t);
            if (!p.mes) {
                p.mes = pat::buscar_mes_nombre(t);
                if (!p.mes)
                    p.mes = pat::buscar_mes_numero(t);
            }
            if (p.completo())
                break;
        }
    });
}

// The period as the browser's current document shows it.
Periodo periodo_del_documento(webdriver::Session& driver)
{
    if (const auto f = fecha_en_campos(driver))
        return {f->first, f->second};
    Periodo p;
    periodo_de_desplegables(driver, p);
    if (!p.completo())
        periodo_de_otros_campos(driver, p);
    if (!p.completo())
        periodo_de_textos(driver, p);
    return p;
}

// The visible texts of the elements that mention the RUC or the user, in document order, as if
// the result table were not there: its header and rows name the suppliers, never the taxpayer.
// The table is hidden for the length of the script only, which the page never paints.
const QString SCRIPT_TEXTOS_FUERA_DE_TABLA = QStringLiteral(R"JS(/* ruc fuera de la tabla */
var found = document.evaluate(arguments[0], document, null, 7 /* ORDERED_NODE_SNAPSHOT_TYPE */, null);
var tabla = arguments[1];
var before = tabla ? [tabla.style.getPropertyValue('display'), tabla.style.getPropertyPriority('display')] : null;
if (tabla) tabla.style.setProperty('display', 'none', 'important');
var out = [];
try {
    for (var i = 0; i < found.snapshotLength; ++i) {
        var el = found.snapshotItem(i);
        if (tabla && tabla.contains(el)) continue;
        var t = typeof el.innerText === 'string' ? el.innerText : '';
        if (t) out.push(t);
    }
} finally {
    if (tabla) {
        tabla.style.removeProperty('display');
        if (before[0]) tabla.style.setProperty('display', before[0], before[1]);
    }
}
return out;)JS");

// The RUC as the browser's current document shows it: its input fields, then its text outside
// `tabla` (the result table, when it lies in this document). A failure in the text step reaches
// the caller; a page that breaks the script gives none rather than a number from the table.
std::optional<QString> ruc_del_documento(webdriver::Session& driver, const std::optional<Element>& tabla)
{
    const auto en_campos = hasta_donde_responda(std::optional<QString>(), [&]() -> std::optional<QString> {
        for (const Element& in : driver.find_elements(By::xpath(vocab::XPATH_INPUTS_TEXTO))) {
            if (auto ruc = pat::buscar_ruc(current_value(in)))
                return ruc;
        }
        return std::nullopt;
    });
    if (en_campos)
        return en_campos;

    QStringList parts;
    try {
        const QJsonValue v = driver.execute_script(
            SCRIPT_TEXTOS_FUERA_DE_TABLA, QJsonArray{vocab::XPATH_MENCIONA_RUC, tabla ? tabla->to_json() : QJsonValue()});
        for (const QJsonValue& t : v.toArray())
            parts.append(t.toString());
    } catch (const std::exception& e) {
        if (!webdriver::script_failed(e))
            throw;
        if (tabla)
            return std::nullopt;
        for (const Element& el : driver.find_elements(By::xpath(vocab::XPATH_MENCIONA_RUC))) {
            const QString t = el.text();
            if (!t.isEmpty())
                parts.append(t);
        }
    }
    parts.append(driver.title());
    return pat::buscar_ruc_en_textos(parts);
}

} // namespace

std::optional<QString> detectar_ruc_consulta(webdriver::Session& driver)
{
    hasta_donde_responda([&] { driver.switch_to_default_content(); });
    // Where the result table is, so that its cells are never read for the taxpayer.
    LocatedTable t;
    const bool leida = hasta_donde_responda(false, [&] {
        t = find_table_anywhere(driver);
        driver.switch_to_default_content();
        return true;
    });
    if (!leida) {
        t = {};
        hasta_donde_responda([&] { driver.switch_to_default_content(); });
    }
    const std::optional<int> marco = t.found() ? indice_marco(t.label) : std::nullopt;
    if (auto ruc = ruc_del_documento(driver, t.found() && !marco ? t.table : std::nullopt))
        return ruc;
    if (!marco)
        return std::nullopt;
    // A layout that keeps the query, header included, inside the table's frame.
    return en_marco(driver, *marco, [&] { return ruc_del_documento(driver, t.table); });
}

namespace {

// The period as the page shows it: the top document, then what it lacks from the table's frame.
Periodo periodo_de_la_pagina(webdriver::Session& driver)
{
    driver.switch_to_default_content();
    core::Pacing::sleep(1.0);
    Periodo p = periodo_del_documento(driver);
    if (!p.completo()) {
        // The query's filters may live inside the table's frame; a whole period found there
        // wins over a year alone on top.
        hasta_donde_responda([&] {
            if (const auto q = en_marco_de_la_tabla(driver, [&] { return periodo_del_documento(driver); })) {
                if (q->completo())
                    p = *q;
                else if (!p.anio && q->anio)
                    p = {q->anio, std::nullopt}; // a year from one document, no month from another
            }
        });
    }
    return p;
}

} // namespace

std::pair<QString, QString> detectar_anio_mes_consulta(webdriver::Session& driver)
{
    const Periodo p = hasta_donde_responda(Periodo{}, [&] { return periodo_de_la_pagina(driver); });
    if (p.completo())
        return {*p.anio, *p.mes};
    if (p.anio)
        return {*p.anio, mes_actual()};
    return {anio_actual(), mes_actual()}; // a month without its year is no period
}

namespace {

// The day and type drop-downs, by their id or name, read in one exchange.
const QString SCRIPT_FILTROS = QStringLiteral(R"JS(/* filtros de la consulta */
var out = {};
var sels = document.getElementsByTagName('select');
for (var i = 0; i < sels.length; ++i) {
    var s = sels[i];
    var id = String(s.id || s.name || '').toLowerCase();
    var o = s.selectedIndex >= 0 ? s.options[s.selectedIndex] : null;
    if (!o) continue;
    if (/(^|[:_.])dia$/.test(id)) out.dia = String(o.value);
    else if (id.indexOf('tipocomprobante') >= 0) { out.tipo = String(o.text).trim(); out.tipoValor = String(o.value); }
}
return out;)JS");

FiltrosConsulta filtros_del_documento(webdriver::Session& driver)
{
    FiltrosConsulta f;
    const QJsonObject o = driver.execute_script(SCRIPT_FILTROS).toObject();
    bool ok = false;
    const int dia = o.value(QLatin1String("dia")).toString().toInt(&ok);
    if (ok && dia >= 1 && dia <= 31)
        f.dia = dia;
    const QString tipo = o.value(QLatin1String("tipo")).toString();
    const QString valor = o.value(QLatin1String("tipoValor")).toString().trimmed();
    if (!tipo.isEmpty() && !valor.isEmpty() && valor != QLatin1String("0") && !tipo.contains(QLatin1String("todos"), Qt::CaseInsensitive))
        f.tipo = tipo;
    return f;
}

} // namespace

FiltrosConsulta detectar_filtros_consulta(webdriver::Session& driver)
{
    try {
        driver.switch_to_default_content();
        FiltrosConsulta f = filtros_del_documento(driver);
        if (!f.dia && !f.tipo)
            if (auto en_marco = en_marco_de_la_tabla(driver, [&] { return filtros_del_documento(driver); }))
                f = *en_marco;
        return f;
    } catch (const std::exception&) {
        try {
            driver.switch_to_default_content();
        } catch (const std::exception&) {
        }
        return {};
    }
}

std::optional<std::pair<QString, QString>> detectar_periodo_consulta(webdriver::Session& driver)
{
    const Periodo p = hasta_donde_responda(Periodo{}, [&] { return periodo_de_la_pagina(driver); });
    if (p.completo())
        return std::pair{*p.anio, *p.mes};
    return std::nullopt;
}

namespace {

// The server-error rule run inside the page, on the very texts the driver would send back for
// the top document (the serialised document that "page source" answers, and the title); only the
// answer crosses the connection. Lower-casing is the full Unicode mapping on both sides. From a
// frame of the page's own origin it reads the top document just the same.
const QString SCRIPT_ERROR_SERVIDOR = QStringLiteral(R"JS(/* error del servidor */
var doc = window.top.document;
var src = new XMLSerializer().serializeToString(doc).toLowerCase();
var markers = arguments[0];
for (var i = 0; i < markers.length; ++i)
    if (src.indexOf(markers[i]) >= 0) return true;
var t = String(doc.title).toLowerCase();
return t.indexOf('error') >= 0 && (t.indexOf('500') >= 0 || t.indexOf('jboss') >= 0);)JS");

std::optional<bool> error_servidor_por_script(webdriver::Session& driver)
{
    const QJsonValue v =
        driver.execute_script(SCRIPT_ERROR_SERVIDOR, QJsonArray{QJsonArray::fromStringList(pat::errores_servidor())});
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace

bool verificar_error_servidor(webdriver::Session& driver)
{
    return hasta_donde_responda(false, [&] {
        driver.switch_to_default_content();
        try {
            if (const auto e = error_servidor_por_script(driver))
                return *e;
        } catch (const std::exception& e) {
            // a page that breaks the script is read the long way
            if (!webdriver::script_failed(e))
                throw;
        }
        if (pat::es_error_servidor(driver.page_source(), QString()))
            return true;
        return pat::es_error_servidor(QString(), driver.title());
    });
}

bool verificar_error_servidor_sin_salir(webdriver::Session& driver, bool* salio)
{
    // a frame of another origin, a frame that is gone, a page that breaks the script: asked again below
    if (const auto e = hasta_donde_responda(std::optional<bool>(), [&] { return error_servidor_por_script(driver); }))
        return *e;
    if (salio)
        *salio = true;
    return verificar_error_servidor(driver);
}

namespace {

// The count's own pauses after a page turn.
constexpr double ESPERA_PRIMERA_PAGINA_CONTEO = 2.0;
constexpr double ESPERA_SIGUIENTE_PAGINA_CONTEO = 1.5;

// Back to page 1 before counting. False when the table was lost on the way (reported): the count
// is then 0. A failure on the way is reported and counting goes on from the page shown.
bool volver_a_la_primera_para_contar(Paginator& paginador, LocatedTable& t, core::LogQueue* log_queue)
{
    try {
        if (paginador.donde_empieza() != Paginator::Inicio::EnOtra)
            return true;
        post(log_queue, core::Level::Info, QStringLiteral("Conteo: navegando a página 1..."));
        const CambioPagina cambio = paginador.ir_a_primera(t, ESPERA_PRIMERA_PAGINA_CONTEO);
        if (!t.found()) {
            post(log_queue, core::Level::Error,
                 QStringLiteral("No se pudo re-obtener la tabla después de navegar a página 1"));
            return false;
        }
        if (cambio != CambioPagina::Nueva)
            throw Paginator::no_volvio_a_la_primera();
    } catch (const std::exception& e) {
        post(log_queue, core::Level::Warning,
             QStringLiteral("No se pudo navegar a página 1 para contar: %1").arg(webdriver::texto_de_fallo(e)));
    }
    return true;
}

// Counts the rows of one page, then turns to the next one. The total so far when the count
// ends here (the last page, a page that does not come or comes again, a failure).
std::optional<int> contar_pagina(webdriver::Session& driver, Paginator& paginador, int& total,
                                 core::LogQueue* log_queue)
{
    const int pagina = paginador.pagina();
    try {
        driver.switch_to_default_content();
        const LocatedTable t = find_table_anywhere(driver);
        if (!t.body)
            return total;
        const int filas = int(t.body->find_elements(By::xpath(vocab::XPATH_DATA_ROWS)).size());
        total += filas;
        post(log_queue, core::Level::Info,
             QStringLiteral("Contando documentos: página %1, %2 documentos, total acumulado: %3")
                 .arg(pagina)
                 .arg(filas)
                 .arg(total));

        if (paginador.que_sigue() != Paginator::Siguiente::Hay)
            return total;
        if (pagina >= MAX_PAGINAS_CONTEO) {
            post(log_queue, core::Level::Warning,
                 QStringLiteral("El conteo se detuvo en la página %1 (límite de páginas); "
                                "total contado: %2 documentos")
                     .arg(pagina)
                     .arg(total));
            return total;
        }
        paginador.pulsar_siguiente(t, ESPERA_SIGUIENTE_PAGINA_CONTEO);
        // The count never returns while its own click is still turning the page, and never counts
        // a page twice.
        LocatedTable nueva;
        switch (paginador.esperar_pagina_nueva(nueva)) {
        case CambioPagina::SinCambio:
            post(log_queue, core::Level::Warning,
                 QStringLiteral("El paginador no pasó a la página %1 en %2 s; conteo detenido con %3 documentos")
                     .arg(pagina + 1)
                     .arg(LIMITE_CAMBIO_PAGINA)
                     .arg(total));
            return total;
        case CambioPagina::Repetida:
            post(log_queue, core::Level::Warning,
                 QStringLiteral("El paginador no avanzó después de la página %1; "
                                "conteo detenido con %2 documentos")
                     .arg(pagina)
                     .arg(total));
            return total;
        case CambioPagina::Nueva:
            return std::nullopt;
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        post(log_queue, core::Level::Warning,
             QStringLiteral("Error al contar documentos en página %1: %2")
                 .arg(QString::number(pagina), webdriver::texto_de_fallo(e)));
        return total;
    }
}

} // namespace

int contar_total_documentos(webdriver::Session& driver, core::LogQueue* log_queue)
{
    try {
        driver.switch_to_default_content();
        LocatedTable t = find_table_anywhere(driver);
        if (!t.found())
            return 0;
        // The paginator is looked up in the document the table was found in.
        Paginator paginador(driver);
        if (!volver_a_la_primera_para_contar(paginador, t, log_queue))
            return 0;
        int total = 0;
        for (;;) {
            if (const auto fin = contar_pagina(driver, paginador, total, log_queue))
                return *fin;
        }
    } catch (const std::exception& e) {
        post(log_queue, core::Level::Error, QStringLiteral("Error al contar documentos: %1").arg(webdriver::texto_de_fallo(e)));
        return 0;
    }
}

} // namespace velarix::portal

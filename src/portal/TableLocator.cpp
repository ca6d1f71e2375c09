#include "portal/TableLocator.h"

#include "portal/Vocabulary.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <atomic>

namespace velarix::portal {

using webdriver::By;
using webdriver::Element;
using webdriver::Session;

namespace {

// True for a failed command that still reached the browser (it timed out): our own limit on the
// answer, or the driver's limit on what the click set going. Either way the browser took the click.
bool _clic_entregado(const webdriver::WebDriverError& e)
{
    return webdriver::classify(e) == webdriver::Failure::TimedOut;
}

std::optional<Element> enclosing_table(const Element& body)
{
    return body.find_element(By::xpath(vocab::XPATH_ANCESTOR_TABLE));
}

// Lookups A and B: the table by its body's id, which also says received or issued.
LocatedTable find_table_by_id(Session& driver)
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
    return {};
}

// Lookups A, B and C in the browser's current document.
LocatedTable find_table_here(Session& driver)
{
    if (LocatedTable t = find_table_by_id(driver); t.found())
        return t;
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
        if (bodies.empty())
            continue;
        // A page still being parsed may have reached its table's body only after A and B looked:
        // asked again, the body's id keeps an issued table from being read by its headers alone.
        if (LocatedTable t = find_table_by_id(driver); t.found())
            return t;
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

namespace {

std::atomic<int> g_releases_failing{0};
std::atomic<int> g_ultima_marca{0};

// Finds the point of the element's first box in the top document's viewport, brought into view
// when it is not, checks that the point hits the element in its own document and the frame in
// each document above it, and leaves a one-shot listener that tells whether the click reached it.
const QString& js_punto_de_clic()
{
    static const QString js = QStringLiteral(R"JS(/* clic ordinario */
var el = arguments[0], marca = arguments[1];
if (!el || !el.isConnected) return {r: 'desconectado'};
function punto() {
  var rs = el.getClientRects();
  if (!rs.length || !(rs[0].width > 0 && rs[0].height > 0)) return null;
  return {x: rs[0].left + rs[0].width / 2, y: rs[0].top + rs[0].height / 2};
}
function cadena(p) {
  var w = el.ownerDocument.defaultView, x = p.x, y = p.y, pasos = [];
  for (;;) {
    pasos.push({w: w, x: x, y: y});
    if (w === w.top) return pasos;
    var fe = null;
    try { fe = w.frameElement; } catch (e) {}
    if (!fe) return null;
    var r = fe.getBoundingClientRect(), cs = w.parent.getComputedStyle(fe);
    x += r.left + fe.clientLeft + (parseFloat(cs.paddingLeft) || 0);
    y += r.top + fe.clientTop + (parseFloat(cs.paddingTop) || 0);
    w = w.parent;
  }
}
// Inside each viewport without its scroll bars, which take no click.
function a_la_vista(pasos) {
  for (var i = 0; i < pasos.length; ++i) {
    var s = pasos[i], de = s.w.document.documentElement;
    if (!(s.x >= 0 && s.y >= 0 && s.x < de.clientWidth && s.y < de.clientHeight)) return false;
  }
  return true;
}
function acierta(pasos) {
  var hit = pasos[0].w.document.elementFromPoint(pasos[0].x, pasos[0].y);
  if (!hit || !el.contains(hit)) return 'cubierto';
  for (var i = 1; i < pasos.length; ++i)
    if (pasos[i].w.document.elementFromPoint(pasos[i].x, pasos[i].y) !== pasos[i - 1].w.frameElement)
      return 'marco cubierto';
  return 'ok';
}
var p = punto();
if (!p) return {r: 'sin caja'};
var pasos = cadena(p);
if (!pasos) return {r: 'otro origen'};
var r = a_la_vista(pasos) ? acierta(pasos) : 'fuera de la vista';
// Out of view, or under something at an edge of the view (a fixed bar): once more, centred.
if (r !== 'ok') {
  el.scrollIntoView({block: 'center', inline: 'center'});
  p = punto();
  if (!p) return {r: 'sin caja'};
  pasos = cadena(p);
  if (!pasos) return {r: 'otro origen'};
  r = a_la_vista(pasos) ? acierta(pasos) : 'fuera de la vista';
  if (r !== 'ok') return {r: r};
}
var w0 = pasos[0].w, reg = w0.__velarixClics;
// One click is in flight at a time: what an earlier one left behind goes.
if (reg) for (var k in reg) reg[k].el.removeEventListener('click', reg[k].f, true);
reg = w0.__velarixClics = {};
var e = {el: el, visto: false};
e.f = function () { e.visto = true; el.removeEventListener('click', e.f, true); };
el.addEventListener('click', e.f, true);
reg[marca] = e;
var top = pasos[pasos.length - 1];
return {r: 'ok', x: top.x, y: top.y};
)JS");
    return js;
}

// Null when the document that held the listener is gone (the click navigated): it landed.
const QString& js_leer_clic()
{
    static const QString js = QStringLiteral(R"JS(/* clic leido */
var reg = window.__velarixClics, e = reg && reg[arguments[0]];
if (!e) return null;
e.el.removeEventListener('click', e.f, true);
delete reg[arguments[0]];
return e.visto;
)JS");
    return js;
}

QJsonObject evento_raton(const QString& type, double x, double y)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y},
                       {QStringLiteral("button"), QStringLiteral("left")},
                       {QStringLiteral("buttons"), type == QLatin1String("mousePressed") ? 1 : 0},
                       {QStringLiteral("clickCount"), 1}};
}

void clic_de_script(Session& drv, const Element& el)
{
    drv.execute_script(QStringLiteral("arguments[0].click();"), QJsonArray{el.to_json()});
}

} // namespace

ClicPendiente::ClicPendiente(Session& drv, Element el, int marca)
    : m_drv(&drv), m_el(std::move(el)), m_marca(marca)
{
}

bool ClicPendiente::confirmar()
{
    if (m_marca == 0)
        return false;
    const int marca = m_marca;
    m_marca = 0;
    QJsonValue visto;
    try {
        visto = m_drv->execute_script(js_leer_clic(), QJsonArray{marca});
    } catch (const webdriver::WebDriverError&) {
        return false; // the press went out: never a second click on a doubt
    }
    if (!visto.isBool() || visto.toBool())
        return false;
    clic_de_script(*m_drv, m_el);
    return true;
}

ClicPendiente clic_ordinario(Session& drv, const Element& el)
{
    const auto refused = [&] {
        clic_de_script(drv, el);
        return ClicPendiente(drv, el, 0);
    };
    const int marca = ++g_ultima_marca;
    QJsonObject punto;
    try {
        punto = drv.execute_script_on(el, js_punto_de_clic(), QJsonArray{marca}).toObject();
    } catch (const webdriver::WebDriverError& e) {
        if (!webdriver::command_not_done(e))
            throw;
        return refused();
    }
    if (punto.value(QStringLiteral("r")).toString() != QLatin1String("ok"))
        return refused();
    const double x = punto.value(QStringLiteral("x")).toDouble();
    const double y = punto.value(QStringLiteral("y")).toDouble();
    QString release = QStringLiteral("mouseReleased");
    if (g_releases_failing.load() > 0 && g_releases_failing.fetch_sub(1) > 0)
        release = QStringLiteral("mouseReleasedNot");
    try {
        // A release that failed after the press: the click may have been taken, never sent again.
        if (!drv.dispatch_click(evento_raton(QStringLiteral("mousePressed"), x, y), evento_raton(release, x, y)))
            return ClicPendiente(drv, el, 0);
    } catch (const webdriver::WebDriverError& e) {
        if (_clic_entregado(e))
            return ClicPendiente(drv, el, 0);
        if (!webdriver::command_not_done(e))
            throw;
        return refused();
    }
    return ClicPendiente(drv, el, marca);
}

void click_js(Session& drv, const Element& el)
{
    clic_ordinario(drv, el).confirmar();
}

void ClicPendiente::set_releases_failing(int n)
{
    g_releases_failing.store(n);
}

} // namespace velarix::portal

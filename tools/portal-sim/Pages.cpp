/*
 * Builds the HTML that a simulated tax portal serves: start, login and menu pages, the query page
 * with its document table, a frame shell and several error pages. The functions keep no state;
 * what they write follows from the scenario, the query view and their arguments, plus today's date
 * for the list of years. The query page joins a form, a table of rows made from generated
 * documents, a paginator, and a script configured through a JSON object. That script later swaps
 * in new rows and a new paginator, so the row and paginator builders return fragments that fit
 * both the first load and a partial update. Ids, class names and field names are shared between
 * the markup and the script, and have to change together.
 */
#include "Pages.h"

#include "Documents.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace velarix::sim {

namespace {

// Converted with fromLatin1, so the text must stay plain ASCII; that is why the arrows and dots
// are written as CSS escapes such as \00AB. A UTF-8 character typed here would come out garbled.
const char* const STYLE = R"(<style>
body{margin:0;font-family:Tahoma,Arial,sans-serif;font-size:13px;color:#222;background:#f2f4f7}
.sri-cabecera{background:#0b3a6e;color:#fff;padding:10px 24px;display:flex;justify-content:space-between;align-items:center}
.sri-cabecera .marca{font-size:20px;font-weight:bold;letter-spacing:1px}
.sri-contenido{padding:16px 24px}
.sri-panel{background:#fff;border:1px solid #c9d3df;border-radius:4px;padding:16px;margin-bottom:16px}
h1{font-size:18px;color:#0b3a6e;margin:0 0 12px}
a{color:#0b5cad}
label{display:inline-block;min-width:90px}
input[type=text],input[type=password],select{padding:4px;border:1px solid #9aa9bb;border-radius:3px}
button{background:#0b5cad;color:#fff;border:0;border-radius:3px;padding:6px 16px;cursor:pointer}
.aviso{color:#a00000;margin:8px 0}
.ui-datatable table{border-collapse:collapse;width:100%;background:#fff}
.ui-datatable th{background:#dde6f0;border:1px solid #b8c6d6;padding:4px;font-weight:bold}
.ui-datatable td{border:1px solid #d3dce6;padding:3px 4px;vertical-align:top}
.ui-datatable-odd{background:#f6f8fb}
.ui-paginator{padding:6px;text-align:center;background:#dde6f0;border:1px solid #b8c6d6;border-top:0}
.ui-paginator a{display:inline-block;min-width:18px;padding:2px 5px;margin:0 2px;border:1px solid #9aa9bb;border-radius:3px;background:#fff;text-decoration:none;color:#0b3a6e;cursor:pointer;vertical-align:middle}
.ui-paginator .ui-state-active{background:#0b5cad;color:#fff}
.ui-paginator .ui-state-disabled{opacity:.35;cursor:default}
.ui-icon{display:inline-block;width:16px;height:16px;font-size:0;line-height:16px;vertical-align:middle}
.ui-icon::before{font-size:14px}
.ui-icon-seek-first::before{content:"\00AB"}.ui-icon-seek-prev::before{content:"\2039"}
.ui-icon-seek-next::before{content:"\203A"}.ui-icon-seek-end::before{content:"\00BB"}
.ui-paginator-current{margin-right:8px}
.ui-commandlink img{border:0;vertical-align:middle}
iframe{width:100%;border:1px solid #c9d3df;background:#fff}
.sesion-cabecera>*+*::before{content:"\00B7";margin:0 6px;color:#9fc0e6}
.sesion-cabecera a{color:#fff}
</style>)";

// A small document icon, inline so that the page needs nothing from outside.
const char* const ICON_XML = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIyMCIgaGVpZ2h0PSIyNCI+"
                             "PHBhdGggZD0iTTIgMWgxMWw1IDV2MTdIMnoiIGZpbGw9IiNlOGYwZmIiIHN0cm9rZT0iIzBiNWNhZCIvPjxyZWN0IHg9IjUiIHk9IjEwIiB3"
                             "aWR0aD0iMTAiIGhlaWdodD0iNiIgZmlsbD0iIzBiNWNhZCIvPjwvc3ZnPg==";
const char* const ICON_PDF = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIyMCIgaGVpZ2h0PSIyNCI+"
                             "PHBhdGggZD0iTTIgMWgxMWw1IDV2MTdIMnoiIGZpbGw9IiNmYmVhZTgiIHN0cm9rZT0iI2IwMjAyMCIvPjxyZWN0IHg9IjUiIHk9IjEwIiB3"
                             "aWR0aD0iMTAiIGhlaWdodD0iNiIgZmlsbD0iI2IwMjAyMCIvPjwvc3ZnPg==";

// Wraps a body in the common head, style and header bar. Only the title is escaped: body and user
// go in as ready-made HTML, because session_header passes markup, so callers must escape their own
// text first. An empty user leaves out the session span.
QString page(const QString& title, const QString& body, const QString& user = {})
{
    QString h = QStringLiteral("<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>") + html_escape(title)
        + QStringLiteral("</title>") + QString::fromLatin1(STYLE) + QStringLiteral("</head>\n<body>\n");
    h += QStringLiteral("<div class=\"sri-cabecera\"><span class=\"marca\">SRI en línea</span>");
    if (!user.isEmpty())
        h += QStringLiteral("<span class=\"sesion\">") + user + QStringLiteral("</span>");
    h += QStringLiteral("</div>\n<div class=\"sri-contenido\">\n") + body + QStringLiteral("\n</div>\n</body></html>\n");
    return h;
}

// Gives the stem from which the table's ids are built: the container itself, _head, _data,
// _paginator_bottom and the row links, for example frmPrincipal:tablaCompRecibidos:3:lnkXml.
QString table_prefix(const Scenario& s, Kind kind)
{
    // Without ids the containers lose theirs, but the row links still need one, since the script
    // recognises them by the ending of the id and posts it. Both kinds then share this neutral
    // stem, so the id no longer tells which listing it belongs to.
    if (s.no_ids)
        return QStringLiteral("frmPrincipal:listado");
    return kind == Kind::Recibidos ? QStringLiteral("frmPrincipal:tablaCompRecibidos") : QStringLiteral("frmPrincipal:tablaCompEmitidos");
}

// What the page header shows of the session. In the header layout the separators are drawn by the
// style sheet, so the page's text reads "Bienvenido … RUC: {ruc} Cerrar sesión".
QString session_header(const Scenario& s)
{
    // Plain text here, with no link to close the session; the query page then also puts the RUC in
    // a hidden field and in a paragraph of its form.
    if (s.ruc_display == RucDisplay::Input)
        return QStringLiteral("Usuario: ") + s.ruc;
    // The link to close the session stays while the RUC is left out, so the header alone does not
    // tell whose session it is.
    if (s.ruc_display == RucDisplay::None)
        return QStringLiteral("<span class=\"sesion-cabecera\"><span>Bienvenido</span> <a id=\"lnkCerrarSesion\" href=\"")
            + paths::START + QStringLiteral("\">Cerrar sesión</a></span>");
    return QStringLiteral("<span class=\"sesion-cabecera\"><span>Bienvenido CONTRIBUYENTE DE PRUEBA</span> <span>RUC: ")
        + s.ruc + QStringLiteral("</span> <a id=\"lnkCerrarSesion\" href=\"") + paths::START
        + QStringLiteral("\">Cerrar sesión</a></span>");
}

// Content is inserted as HTML, which lets cells hold links and line breaks; text that may contain
// markup has to be escaped by the caller. A null style leaves the attribute out.
QString cell(const QString& content, const char* style = nullptr)
{
    QString c = QStringLiteral("<td role=\"gridcell\"");
    if (style)
        c += QStringLiteral(" style=\"") + QLatin1String(style) + QLatin1Char('"');
    return c + QStringLiteral("><div class=\"ui-dt-c\">") + content + QStringLiteral("</div></td>");
}

// The id does double duty: the script matches its ending (:lnkXml or :lnkPdf) to start a download,
// then posts it as both name and value of a hidden field. The href leads nowhere, so without the
// script a click fetches nothing.
QString link(const QString& id, const char* title, const char* icon, const char* alt)
{
    return QStringLiteral("<a id=\"") + id + QStringLiteral("\" href=\"#\" class=\"ui-commandlink ui-widget\" title=\"")
        + QLatin1String(title) + QStringLiteral("\"><img src=\"") + QLatin1String(icon) + QStringLiteral("\" alt=\"")
        + QLatin1String(alt) + QStringLiteral("\" width=\"20\" height=\"24\"/></a>");
}

// Renders one table row. The ids, data-ri and the shown number come from d.row, the index in the
// scenario, and not from the position in the listing. If a filter leaves rows 4 and 9, their
// numbers read 5 and 10 and their links still point at documents 4 and 9.
QString row_html(const Scenario& s, Kind kind, const Document& d, const std::vector<Column>& cols)
{
    const QString prefix = table_prefix(s, kind) + QLatin1Char(':') + QString::number(d.row) + QLatin1Char(':');
    // The odd or even class follows the scenario index as well, so two neighbours in a filtered
    // listing can have the same shade.
    QString h = QStringLiteral("<tr data-ri=\"%1\" class=\"ui-widget-content %2\" role=\"row\">")
                    .arg(d.row)
                    .arg(d.row % 2 ? QStringLiteral("ui-datatable-odd") : QStringLiteral("ui-datatable-even"));
    // A covered link takes no ordinary click (another element would receive it); a script click still reaches it.
    const bool covered = s.covered_links.count(d.row) > 0;
    // An absolutely placed layer that fills its cell. It depends on the position:relative given to
    // the cell below; without that it would stretch over some outer positioned element or the page
    // instead of one cell.
    const QString capa = covered ? QStringLiteral("<div class=\"capa-cubierta\" style=\"position:absolute;left:0;top:0;"
                                                  "right:0;bottom:0;z-index:5\"></div>")
                                 : QString();
    const char* link_style = covered ? "text-align:center;position:relative" : "text-align:center";
    // One cell is written for each configured column, in the order of the header built from the
    // same s.columns(), so headings and values stay aligned.
    for (const Column& c : cols) {
        switch (c.field) {
        case Field::Numero: h += cell(QString::number(d.row + 1)); break;
        case Field::Contraparte:
            h += cell(d.contraparte_ruc + QStringLiteral("<br/>") + html_escape(d.contraparte_nombre));
            break;
        case Field::TipoSerie: h += cell(html_escape(d.tipo_serie)); break;
        // Shows the cell's version of the key, which may be empty while d.clave still holds the
        // document's real key.
        case Field::Clave: h += cell(d.clave_celda); break;
        case Field::FechaAutorizacion: h += cell(d.fecha_autorizacion); break;
        case Field::FechaEmision: h += cell(d.fecha_emision); break;
        case Field::ValorSinImpuestos: h += cell(d.valor_sin_impuestos, "text-align:right"); break;
        case Field::Iva: h += cell(d.iva, "text-align:right"); break;
        case Field::ImporteTotal: h += cell(d.importe_total, "text-align:right"); break;
        case Field::Xml:
            // The conditional covers link and layer together: a document without the link gets an
            // empty cell with no layer over it. The cell itself is still written, or the later
            // columns would shift to the left.
            h += cell(d.has_xml_link ? link(prefix + QStringLiteral("lnkXml"), "Descargar XML", ICON_XML, "XML") + capa : QString(),
                      link_style);
            break;
        case Field::Pdf:
            h += cell(d.has_pdf_link ? link(prefix + QStringLiteral("lnkPdf"), "Descargar PDF", ICON_PDF, "PDF") + capa : QString(),
                      link_style);
            break;
        // A column with a heading but no data still needs its cell to keep the row as wide as the
        // header.
        case Field::Vacio: h += cell(QString()); break;
        }
    }
    return h + QStringLiteral("</tr>\n");
}

// Builds one of the first, previous, next and last buttons. The target page is written even when
// disabled; what stops the click is the ui-state-disabled class, which the script checks before
// reading data-page. A disabled button also leaves the tab order through tabindex -1.
QString control(const char* cls, const char* icon, int target, bool disabled)
{
    return QStringLiteral("<a href=\"#\" class=\"%1 ui-state-default ui-corner-all%2\" data-page=\"%3\" tabindex=\"%4\">"
                          "<span class=\"ui-icon %5\">p</span></a>")
        .arg(QLatin1String(cls), disabled ? QStringLiteral(" ui-state-disabled") : QString())
        .arg(target)
        .arg(disabled ? -1 : 0)
        .arg(QLatin1String(icon));
}

// The name serves as id too. Options are compared with selected as strings, so "3" matches "3" but
// not "03"; when nothing matches, no option is marked and the browser shows the first. Values and
// texts are not escaped here.
QString select_html(const QString& name, const QList<std::pair<QString, QString>>& options, const QString& selected)
{
    QString h = QStringLiteral("<select id=\"") + name + QStringLiteral("\" name=\"") + name + QStringLiteral("\">");
    for (const auto& [value, text] : options)
        h += QStringLiteral("<option value=\"") + value + QLatin1Char('"')
            + (value == selected ? QStringLiteral(" selected=\"selected\"") : QString()) + QLatin1Char('>') + text
            + QStringLiteral("</option>");
    return h + QStringLiteral("</select>");
}

const char* const MESES[12] = {"Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio",
                               "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// The page's own script: partial updates for paging, form posts for the row links, and the
// server-error panel, which lives in the top document even when the page is in a frame.
const char* const SCRIPT = R"JS(
(function () {
  var busy = false;
  function showError(e) {
    if (!e) return;
    if (e.mode === 'page') { window.top.location.href = e.url; return; }
    var doc = window.top.document;
    var holder = doc.createElement('div');
    holder.innerHTML = e.html;
    var panel = holder.firstElementChild;
    doc.body.appendChild(panel);
    setTimeout(function () { if (panel.parentNode) panel.parentNode.removeChild(panel); }, C.errorMs);
  }
  function turn(page) {
    if (busy || !(page >= 1)) return;
    busy = true;
    var url = C.pageUrl + '?p=' + page + '&anio=' + C.anio + '&mes=' + C.mes + '&dia=' + C.dia + '&tipo=' + C.tipo;
    fetch(url, {credentials: 'same-origin', cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d.sesion === false) { busy = false; window.location.href = C.loginUrl; return; }
        setTimeout(function () {
          busy = false;
          if (d.error && d.error.mode === 'page') { showError(d.error); return; }
          var body = document.querySelector('tbody.ui-datatable-data');
          if (body) body.innerHTML = d.tbody;
          var pag = document.querySelector('.ui-paginator');
          if (pag && d.paginator) pag.outerHTML = d.paginator;
          showError(d.error);
        }, typeof d.delay === 'number' ? d.delay : C.ajaxDelay);
      })
      .catch(function () { busy = false; });
  }
  function poll(token, since) {
    var again = function (ms) { if (Date.now() - since < 300000) setTimeout(function () { poll(token, since); }, ms); };
    fetch(C.estadoUrl + '?t=' + encodeURIComponent(token), {credentials: 'same-origin', cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d.error) { showError(d.error); return; }
        if (d.loop_ms) { var end = Date.now() + d.loop_ms; while (Date.now() < end) {} return; }
        if (d.state === 'done' || d.state === 'failed') return;
        again(Date.now() - since < 10000 ? 40 : 500);
      })
      .catch(function () { again(200); });
  }
  var sent = 0;
  function download(a, ev) {
    var form = document.getElementById('frmPrincipal');
    if (C.reportTrusted) {
      var trust = document.createElement('input');
      trust.type = 'hidden'; trust.name = 'frmPrincipal:confianza'; trust.value = ev.isTrusted ? '1' : '0';
      form.appendChild(trust);
      setTimeout(function () { form.removeChild(trust); }, 0);
    }
    var token = 't' + Date.now().toString(36) + 'n' + (++sent);
    var which = document.createElement('input');
    which.type = 'hidden'; which.name = a.id; which.value = a.id;
    var tok = document.createElement('input');
    tok.type = 'hidden'; tok.name = 'frmPrincipal:token'; tok.value = token;
    form.appendChild(which); form.appendChild(tok);
    form.submit();
    form.removeChild(which); form.removeChild(tok);
    poll(token, Date.now());
  }
  document.addEventListener('click', function (ev) {
    var t = ev.target;
    if (!t.closest) return;
    var a = t.closest('a[id$=":lnkXml"], a[id$=":lnkPdf"]');
    if (a) { ev.preventDefault(); download(a, ev); return; }
    var c = t.closest('.ui-paginator-first, .ui-paginator-prev, .ui-paginator-next, .ui-paginator-last, .ui-paginator-page');
    if (!c) return;
    ev.preventDefault();
    if (c.classList.contains('ui-state-disabled') || c.classList.contains('ui-state-active')) return;
    turn(parseInt(c.getAttribute('data-page'), 10));
  });
  // A re-render under the pointer: the link is covered the moment the button goes down on it.
  if (C.coverOnPress) document.addEventListener('mousedown', function (ev) {
    var a = ev.target.closest && ev.target.closest('a[id$=":lnkXml"], a[id$=":lnkPdf"]');
    var tr = a && a.closest('tr'), td = a && a.closest('td');
    if (!tr || !td || a.cubierto || C.coverOnPress.indexOf(parseInt(tr.getAttribute('data-ri'), 10)) < 0) return;
    a.cubierto = true;
    td.style.position = 'relative';
    var capa = document.createElement('div');
    capa.className = 'capa-cubierta';
    capa.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;z-index:5';
    td.appendChild(capa);
  }, true);
  var initial = document.getElementById('errorServidor');
  if (initial) {
    initial.parentNode.removeChild(initial);
    showError({mode: 'overlay', html: initial.outerHTML});
  }
})();
)JS";

} // namespace

namespace paths {
// Address of the query page for a kind; the menu links to it, and the partial-update address is
// built on top of it.
QString query(Kind kind)
{
    return kind == Kind::Recibidos ? QStringLiteral("/sri-en-linea/consultas/recibidos") : QStringLiteral("/sri-en-linea/consultas/emitidos");
}
// Address the script asks for another page of rows. The script appends "?p=" and the other
// parameters itself, so the path must not carry a query string already.
QString query_page(Kind kind)
{
    return query(kind) + QStringLiteral("/pagina");
}
} // namespace paths

// Escapes <, >, & and the double quote, which covers element text and double-quoted attributes.
// Single quotes pass unchanged, so the result does not fit a single-quoted attribute or script
// string.
QString html_escape(const QString& s)
{
    return s.toHtmlEscaped();
}

// The two states differ in the link's id as well as in its target: lnkMenu with a session,
// lnkIniciarSesion without one.
QString start_page_html(bool logged_in)
{
    QString body = QStringLiteral("<div class=\"sri-panel\"><h1>Servicios en línea para personas naturales</h1>"
                                  "<p>Bienvenido al portal de servicios tributarios.</p>");
    if (logged_in)
        body += QStringLiteral("<p><a id=\"lnkMenu\" href=\"") + paths::MENU + QStringLiteral("\">Ir a mis servicios</a></p>");
    else
        body += QStringLiteral("<p><a id=\"lnkIniciarSesion\" href=\"") + paths::LOGIN + QStringLiteral("\">Iniciar sesión</a></p>");
    body += QStringLiteral("</div>");
    return page(QStringLiteral("SRI en línea"), body);
}

// Builds the login form. The captcha id travels in a hidden field beside the typed answer, so the
// two arrive together and the answer can be matched to its question. The question and the error
// are escaped, while captcha_id is written as it stands and must be plain text.
QString login_page_html(const QString& captcha_id, const QString& question, const QString& error)
{
    QString body = QStringLiteral("<div class=\"sri-panel\" style=\"max-width:420px\"><h1>Iniciar sesión</h1>");
    // An empty error leaves out the whole paragraph, so the presence of avisoLogin tells a refused
    // attempt from a first visit.
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"aviso\" id=\"avisoLogin\">") + html_escape(error) + QStringLiteral("</p>");
    body += QStringLiteral("<form id=\"frmLogin\" method=\"post\" action=\"") + paths::LOGIN + QStringLiteral("\">")
        + QStringLiteral("<p><label for=\"usuario\">RUC / C.I.</label> <input type=\"text\" id=\"usuario\" name=\"usuario\" "
                         "autocomplete=\"off\"/></p>")
        + QStringLiteral("<p><label for=\"password\">Clave</label> <input type=\"password\" id=\"password\" name=\"password\"/></p>")
        + QStringLiteral("<p><label for=\"captcha\">Verificación</label> <span id=\"preguntaCaptcha\" "
                         "style=\"font:bold 16px monospace;background:#eef;padding:2px 8px;letter-spacing:3px\">")
        + html_escape(question)
        + QStringLiteral("</span></p><p><label></label> <input type=\"text\" id=\"captcha\" name=\"captcha\" size=\"6\" "
                         "autocomplete=\"off\"/></p>")
        + QStringLiteral("<input type=\"hidden\" name=\"captchaId\" value=\"") + captcha_id + QStringLiteral("\"/>")
        + QStringLiteral("<p><button type=\"submit\" id=\"btnIngresar\">Ingresar</button></p></form></div>");
    return page(QStringLiteral("SRI en línea - Iniciar sesión"), body);
}

QString menu_page_html(const Scenario& s)
{
    const QString body = QStringLiteral("<div class=\"sri-panel\"><h1>Facturación electrónica</h1><ul>")
        + QStringLiteral("<li><a id=\"lnkRecibidos\" href=\"") + paths::query(Kind::Recibidos)
        + QStringLiteral("\">Comprobantes electrónicos recibidos</a></li>") + QStringLiteral("<li><a id=\"lnkEmitidos\" href=\"")
        + paths::query(Kind::Emitidos) + QStringLiteral("\">Comprobantes electrónicos emitidos</a></li></ul></div>");
    return page(QStringLiteral("SRI en línea - Mis servicios"), body, session_header(s));
}

// Returns the scenario's row indexes that pass the filters, in ascending order. Zero or less in
// dia or tipo means no filter on that field; with both given, a row must satisfy both.
std::vector<int> listed_rows(const Scenario& s, int dia, int tipo)
{
    std::vector<int> out;
    out.reserve(std::size_t(s.documents));
    for (int row = 0; row < s.documents; ++row) {
        // Documents are generated only when a filter has to look at them; an unfiltered listing is
        // just the indexes 0 to documents - 1.
        if (dia > 0 || tipo > 0) {
            const Document d = make_document(s, row);
            // The date is dd/mm/yyyy, so its first two characters are the day: "05/03/2024" gives
            // 5 and passes for dia 5.
            if (dia > 0 && d.fecha_emision.left(2).toInt() != dia)
                continue;
            // Compared as numbers, so the code "01" matches tipo 1, the same form without leading
            // zero that type_options puts in the select.
            if (tipo > 0 && d.cod_doc.toInt() != tipo)
                continue;
        }
        out.push_back(row);
    }
    return out;
}

// Number of pages for a filtered listing. An empty listing still counts as one page, the one with
// the "no data" row, and so does any listing when there is no paginator.
int listing_pages(const Scenario& s, const std::vector<int>& rows)
{
    if (!s.paginator || rows.empty())
        return 1;
    // Integer division rounded up: 25 rows at 10 a page give (25 + 9) / 10 = 3, and 20 rows give
    // 29 / 10 = 2. page_size has to be above zero.
    return (int(rows.size()) + s.page_size - 1) / s.page_size;
}

// Builds the document-type options by walking the enum from 0 to Retencion2. This relies on the
// values being contiguous and on Retencion2 being the last one: a type added after it would not be
// offered.
QList<std::pair<QString, QString>> type_options()
{
    QList<std::pair<QString, QString>> out;
    for (int t = 0; t <= int(DocType::Retencion2); ++t) {
        // Going through a number drops the leading zero, so "01" becomes "1", the value the type
        // filter compares with.
        const QString value = QString::number(type_code(DocType(t)).toInt());
        // Types that share a code would give two options with the same value; the first one met
        // keeps its listing name and later ones are skipped.
        if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.first == value; }))
            out.append({value, type_listing_name(DocType(t))});
    }
    return out;
}

// Produces the rows of one page, used inside the full table and suited to replacing the table
// body's contents. A null rows means the whole scenario, where position and row index are the
// same; otherwise rows maps each listing position to its scenario row. page_no counts from 1, and
// a smaller value would lead to negative indexes.
QString tbody_rows_html(const Scenario& s, Kind kind, bool has_documents, int page_no, const std::vector<int>* rows)
{
    const std::vector<Column> cols = s.columns();
    const int count = rows ? int(rows->size()) : s.documents;
    // An empty result is still one row, a message spanning all the columns, and it carries no
    // data-ri, which sets it apart from a document row.
    if (!has_documents || count == 0)
        return QStringLiteral("<tr class=\"ui-widget-content ui-datatable-empty-message\"><td colspan=\"%1\">"
                              "<div class=\"ui-dt-c\">No existen datos para los parámetros ingresados</div></td></tr>\n")
            .arg(cols.size());
    // For a filtered listing the page count comes from listing_pages, which divides by page_size,
    // so both sizes have to agree when the paginator is on; otherwise rows would be unreachable or
    // pages left blank.
    const int per = s.rows_per_page();
    const int first = (page_no - 1) * per;
    // Cuts the last page short: with 10 per page and 25 rows, page 3 covers positions 20 to 24. A
    // page past the end makes first reach count or more, and the result is an empty string, not
    // the "no data" row.
    const int last = std::min(first + per, count);
    QString h;
    for (int i = first; i < last; ++i)
        h += row_html(s, kind, make_document(s, rows ? (*rows)[std::size_t(i)] : i), cols);
    return h;
}

// Returns the complete paginator element, because the script replaces the old one through
// outerHTML. p is the current page, counted from 1; pages of zero or less means the caller has no
// filtered count, and the scenario's own page_count() is used.
QString paginator_html(const Scenario& s, Kind kind, int p, int pages)
{
    const int n = pages > 0 ? pages : s.page_count();
    QString h = QStringLiteral("<div");
    // The id can be dropped without breaking partial updates, since the script finds the paginator
    // by its class.
    if (!s.no_ids)
        h += QStringLiteral(" id=\"") + table_prefix(s, kind) + QStringLiteral("_paginator_bottom\"");
    h += QStringLiteral(" class=\"ui-paginator ui-paginator-bottom ui-widget-header ui-corner-bottom\" role=\"navigation\">");
    h += QStringLiteral("<span class=\"ui-paginator-current\">(%1 de %2)</span>").arg(p).arg(n);
    h += control("ui-paginator-first", "ui-icon-seek-first", 1, p <= 1);
    // On page 1 the target is held at 1, so a disabled button still carries a valid page number.
    h += control("ui-paginator-prev", "ui-icon-seek-prev", std::max(p - 1, 1), p <= 1);
    h += QStringLiteral("<span class=\"ui-paginator-pages\">");
    // The page links form a window of at most 10 around the current page. With n = 20, page 7
    // gives from 2 and to 11.
    const int links = 10;
    int from = std::max(1, p - links / 2);
    const int to = std::min(n, from + links - 1);
    // Near the end the window is widened backwards to stay at 10 links: for page 20 of 20, from
    // starts as 15, to is 20, and from becomes 11. With fewer than 10 pages the lower bound of 1
    // applies.
    from = std::max(1, to - links + 1);
    // The current page keeps its link but is marked ui-state-active, which makes the script ignore
    // clicks on it.
    for (int k = from; k <= to; ++k)
        h += QStringLiteral("<a href=\"#\" class=\"ui-paginator-page ui-state-default ui-corner-all%1\" data-page=\"%2\">%2</a>")
                 .arg(k == p ? QStringLiteral(" ui-state-active") : QString())
                 .arg(k);
    h += QStringLiteral("</span>");
    // A portal whose "next" never shows as disabled asks for the last page again when clicked there.
    h += control("ui-paginator-next", "ui-icon-seek-next", std::min(p + 1, n), p >= n && !s.next_never_disabled);
    h += control("ui-paginator-last", "ui-icon-seek-end", n, p >= n);
    return h + QStringLiteral("</div>");
}

// Assembles the query page: error panel if asked for, form with filters and results, then the
// script. The order matters, since the script looks for the error panel as soon as it runs and
// needs it to be in the document already. The results lie inside the form, whose fields the script
// posts when a row link is clicked.
QString query_page_html(const Scenario& s, const QueryView& v)
{
    const bool recibidos = v.kind == Kind::Recibidos;
    const QString titulo = recibidos ? QStringLiteral("Comprobantes electrónicos recibidos") : QStringLiteral("Comprobantes electrónicos emitidos");
    QString b;
    // The panel is written into the page itself; on load the script takes it out and shows it in
    // the top document for errorMs milliseconds.
    if (v.error_panel)
        b += jboss_error_panel_html();
    b += QStringLiteral("<div class=\"sri-panel\"><h1>") + titulo + QStringLiteral("</h1>");
    // The action is escaped because an address with several parameters contains &.
    b += QStringLiteral("<form id=\"frmPrincipal\" name=\"frmPrincipal\" method=\"post\" action=\"") + html_escape(v.action)
        + QStringLiteral("\" enctype=\"application/x-www-form-urlencoded\">");
    if (s.ruc_display == RucDisplay::Input)
        b += QStringLiteral("<input type=\"hidden\" id=\"frmPrincipal:txtRucContribuyente\" name=\"frmPrincipal:txtRucContribuyente\" value=\"")
            + s.ruc + QStringLiteral("\"/>");
    // A field named after its form is how JSF recognises which form was submitted.
    b += QStringLiteral("<input type=\"hidden\" name=\"frmPrincipal\" value=\"frmPrincipal\"/>");
    // The configured text goes into two fields, with -sesion in the view state and -clave in the
    // password field; a single arg call fills both places.
    if (!s.secrets.isEmpty())
        b += QStringLiteral("<input type=\"hidden\" id=\"javax.faces.ViewState\" name=\"javax.faces.ViewState\" value=\"%1-sesion\"/>"
                            "<label>Clave de firma <input type=\"password\" id=\"frmPrincipal:txtClave\" "
                            "name=\"frmPrincipal:txtClave\" value=\"%1-clave\"/></label>")
                 .arg(s.secrets);
    if (s.ruc_display == RucDisplay::Input)
        b += QStringLiteral("<p class=\"contribuyente\">RUC: <span id=\"frmPrincipal:lblRuc\">") + s.ruc
            + QStringLiteral("</span></p>");

    // These lists feed the visible selects; when the period is hidden they go unused.
    QList<std::pair<QString, QString>> years, months, days;
    // The range stretches to include the scenario's year on either side: for 2013, with the clock
    // in 2024, it runs from 2013 to 2024. The upper end follows the local date, so the page's
    // content can change from one year to the next.
    const int y_from = std::min(s.year, 2015), y_to = std::max(s.year, QDate::currentDate().year());
    for (int y = y_from; y <= y_to; ++y)
        years.append({QString::number(y), QString::number(y)});
    // The posted value is the month's number and only the text is its name; the array counts from
    // 0, hence m - 1.
    for (int m = 1; m <= 12; ++m)
        months.append({QString::number(m), QString::fromLatin1(MESES[m - 1])});
    // Day 0 is the "all" choice, which listed_rows takes as no filter. Days up to 31 are offered
    // whatever the month.
    days.append({QStringLiteral("0"), QStringLiteral("Todos")});
    for (int d = 1; d <= 31; ++d)
        days.append({QString::number(d), QString::number(d)});
    // The hidden inputs use the same field names as the selects, so a post looks the same in both
    // layouts. The type select is left out in this branch whatever type_select says.
    if (s.period_hidden) {
        // Posted with the form, shown nowhere: number fields that no reader looks into.
        for (const auto& [name, value] : {std::pair{QStringLiteral("frmPrincipal:ano"), v.anio},
                                          {QStringLiteral("frmPrincipal:mes"), v.mes},
                                          {QStringLiteral("frmPrincipal:dia"), v.dia}})
            b += QStringLiteral("<input type=\"number\" style=\"display:none\" name=\"%1\" value=\"%2\"/>").arg(name).arg(value);
    } else {
        b += QStringLiteral("<p><label>Año</label> ") + select_html(QStringLiteral("frmPrincipal:ano"), years, QString::number(v.anio))
            + QStringLiteral(" <label style=\"min-width:40px\">Mes</label> ")
            + select_html(QStringLiteral("frmPrincipal:mes"), months, QString::number(v.mes))
            + QStringLiteral(" <label style=\"min-width:40px\">Día</label> ")
            + select_html(QStringLiteral("frmPrincipal:dia"), days, QString::number(v.dia)) + QStringLiteral("</p>");
        // "0" comes first as the "all" choice; the other values are the codes without leading
        // zeros, so v.tipo can be compared directly as text.
        if (s.type_select) {
            QList<std::pair<QString, QString>> tipos{{QStringLiteral("0"), QStringLiteral("Todos")}};
            tipos += type_options();
            b += QStringLiteral("<p><label>Tipo de comprobante</label> ")
                + select_html(QStringLiteral("frmPrincipal:cmbTipoComprobante"), tipos, QString::number(v.tipo))
                + QStringLiteral("</p>");
        }
    }
    // The button's name is posted only when the button itself submits the form. Downloads call
    // form.submit(), which leaves it out, so the two kinds of post can be told apart.
    b += QStringLiteral("<p><button type=\"submit\" id=\"frmPrincipal:btnConsultar\" name=\"frmPrincipal:btnConsultar\" "
                        "value=\"Consultar\">Consultar</button></p>");

    // Without a result the page holds the form alone, with neither table nor paginator.
    if (v.with_result) {
        const QString prefix = table_prefix(s, v.kind);
        // Only ids disappear with no_ids. The classes stay in both variants, because the script
        // finds the table body through ui-datatable-data.
        b += s.no_ids ? QStringLiteral("<div class=\"ui-datatable ui-widget\">")
                      : QStringLiteral("<div id=\"") + prefix + QStringLiteral("\" class=\"ui-datatable ui-widget\">");
        b += QStringLiteral("<div class=\"ui-datatable-tablewrapper\"><table role=\"grid\">");
        b += s.no_ids ? QStringLiteral("<thead>") : QStringLiteral("<thead id=\"") + prefix + QStringLiteral("_head\">");
        b += QStringLiteral("<tr role=\"row\">");
        const std::vector<Column> cols = s.columns();
        for (size_t i = 0; i < cols.size(); ++i) {
            b += QStringLiteral("<th");
            // Column ids are numbered from 40 in the order of the columns, so the third heading
            // ends in :j_idt42; reordering the columns moves the ids with the positions, not with
            // the titles.
            if (!s.no_ids)
                b += QStringLiteral(" id=\"") + prefix + QStringLiteral(":j_idt%1\"").arg(40 + int(i));
            b += QStringLiteral(" class=\"ui-state-default\" role=\"columnheader\"><div class=\"ui-dt-c\"><span>")
                + html_escape(cols[i].title) + QStringLiteral("</span></div></th>");
        }
        b += QStringLiteral("</tr></thead>\n");
        b += s.no_ids ? QStringLiteral("<tbody class=\"ui-datatable-data ui-widget-content\">\n")
                      : QStringLiteral("<tbody id=\"") + prefix + QStringLiteral("_data\" class=\"ui-datatable-data ui-widget-content\">\n");
        b += tbody_rows_html(s, v.kind, v.has_documents, v.page, v.rows);
        b += QStringLiteral("</tbody></table></div>");
        // Passing 0 when there is no row list makes paginator_html take the scenario's page count;
        // with a list, the count follows the filtered rows.
        if (s.paginator)
            b += paginator_html(s, v.kind, v.page, v.rows ? listing_pages(s, *v.rows) : 0);
        b += QStringLiteral("</div>");
    }
    // Placed inside the form, so it goes along with queries and download posts alike.
    b += QStringLiteral("<input type=\"hidden\" name=\"javax.faces.ViewState\" id=\"javax.faces.ViewState\" value=\"e1s1\"/>");
    b += QStringLiteral("</form></div>");

    // Becomes the script's object C, whose keys are read by exact name. Period and type are those
    // the page was rendered with, so paging stays within that query even if the user has since
    // changed a select without submitting. ajaxDelay applies when an answer carries no numeric
    // delay of its own.
    QJsonObject conf{
        {QStringLiteral("pageUrl"), paths::query_page(v.kind)},
        {QStringLiteral("estadoUrl"), paths::ESTADO},
        {QStringLiteral("loginUrl"), paths::LOGIN},
        {QStringLiteral("anio"), v.anio},
        {QStringLiteral("mes"), v.mes},
        {QStringLiteral("dia"), v.dia},
        {QStringLiteral("tipo"), v.tipo},
        {QStringLiteral("ajaxDelay"), s.ajax_delay_ms},
        {QStringLiteral("errorMs"), s.server_error_ms},
    };
    // The key is left out when off, which the script reads as false. When on, each download also
    // posts whether the browser marked the click as trusted, as "1" or "0".
    if (s.report_trusted)
        conf.insert(QStringLiteral("reportTrusted"), true);
    // The script calls indexOf on this, so it has to be a JSON array, and it holds scenario row
    // indexes because they are compared with data-ri. Without the key the mousedown listener is
    // not installed.
    if (!s.cover_on_press.empty()) {
        QJsonArray rows;
        for (int r : s.cover_on_press)
            rows.append(r);
        conf.insert(QStringLiteral("coverOnPress"), rows);
    }
    // C must be set before the script that uses it. The semicolon is needed too: the script opens
    // with a parenthesis, and without it JavaScript would take the object as a function being
    // called. The script text goes through fromLatin1 and so must stay ASCII.
    b += QStringLiteral("<script>\nvar C = ") + QString::fromUtf8(QJsonDocument(conf).toJson(QJsonDocument::Compact))
        + QStringLiteral(";") + QString::fromLatin1(SCRIPT) + QStringLiteral("</script>");
    return page(QStringLiteral("SRI en línea - ") + titulo, b, session_header(s));
}

// Builds the outer document that holds the query page in an iframe, with notice frames before it
// if the scenario asks. Errors raised inside the frame appear in this outer document, since the
// script works on window.top.
QString frame_shell_html(const Scenario& s, Kind kind, const QString& query_src)
{
    QString b;
    // Puts the RUC and the period in hidden fields of the outer document. The month is padded to
    // two digits, so March 2024 gives "01/03/2024".
    if (s.frame_top == FrameTop::RucPeriod)
        b += QStringLiteral("<input type=\"hidden\" id=\"contribuyente\" value=\"") + s.ruc
            + QStringLiteral("\"/><input type=\"hidden\" id=\"periodo\" value=\"01/%1/%2\"/>").arg(s.month, 2, 10, QLatin1Char('0')).arg(s.year);
    // frame_index is the zero-based position of the content frame: 2 gives marco0 and marco1 first
    // and the content third. When it is not set, the content frame stands alone.
    const int frames = s.frame_index.value_or(0) + 1;
    for (int i = 0; i < frames - 1; ++i)
        b += QStringLiteral("<iframe id=\"marco%1\" name=\"marco%1\" src=\"%2?i=%1\" style=\"height:70px\"></iframe>\n")
                 .arg(i)
                 .arg(paths::AVISO);
    // The source is escaped because its parameters may be joined with &; the fixed name
    // marcoContenido identifies the frame whatever its position.
    b += QStringLiteral("<iframe id=\"marcoContenido\" name=\"marcoContenido\" src=\"") + html_escape(query_src)
        + QStringLiteral("\" style=\"height:760px\"></iframe>");
    const QString user = s.frame_top == FrameTop::None ? QString() : QStringLiteral("Usuario: ") + s.ruc;
    return page(kind == Kind::Recibidos ? QStringLiteral("SRI en línea - Comprobantes recibidos") : QStringLiteral("SRI en línea - Comprobantes emitidos"),
                b, user);
}

// The index counts from 0, as in the i parameter that the shell puts in each notice's address, and
// is shown from 1: index 0 reads "Aviso 1".
QString frame_notice_html(int index)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Aviso</title></head>"
                          "<body style=\"font-family:Tahoma,Arial,sans-serif;font-size:13px\"><p>Aviso %1: recuerde mantener "
                          "sus datos de contacto actualizados.</p></body></html>")
        .arg(index + 1);
}

// Sends the whole window to url even when this page is loaded in a frame, where an ordinary
// redirect would change only the frame. The url is written as it stands into a single-quoted
// script string, so it must contain no single quote, backslash or line break.
QString top_redirect_html(const QString& url)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>...</title></head><body><script>"
                          "window.top.location.href = '")
        + url + QStringLiteral("';</script></body></html>");
}

// A complete document in the style of the application server's own error report. It does not go
// through page(), so it has neither the portal's header nor its style, and a reader finds no
// session data in it.
QString jboss_error_page_html()
{
    return QStringLiteral(
        "<html><head><title>JBoss Web/7.0.13.Final - Error report</title><style><!--H1 {font-family:Tahoma,Arial,sans-serif;"
        "color:white;background-color:#525D76;font-size:22px;} BODY {font-family:Tahoma,Arial,sans-serif;color:black;"
        "background-color:white;} B {font-family:Tahoma,Arial,sans-serif;color:white;background-color:#525D76;} "
        "P {font-family:Tahoma,Arial,sans-serif;background:white;color:black;font-size:12px;}--></style></head>"
        "<body><h1>HTTP Status 500 - </h1><HR size=\"1\" noshade=\"noshade\"><p><b>type</b> Exception report</p>"
        "<p><b>message</b> <u></u></p><p><b>description</b> <u>JBWEB000065: The server encountered an internal error "
        "that prevented it from fulfilling this request.</u></p><p><b>exception</b> <pre>javax.servlet.ServletException: "
        "java.lang.ArithmeticException: / by zero\n\tjavax.faces.webapp.FacesServlet.service(FacesServlet.java:606)\n"
        "</pre></p><HR size=\"1\" noshade=\"noshade\"><h3>JBoss Web/7.0.13.Final</h3></body></html>");
}

// The same kind of error as a floating panel. The script finds it by the id errorServidor, and
// showError keeps just the first element of the HTML it gets, so everything has to stay inside
// this single div. Its inline styles let it look the same in whichever document it is attached to.
QString jboss_error_panel_html()
{
    return QStringLiteral(
        "<div id=\"errorServidor\" style=\"position:fixed;top:6px;left:25%;right:25%;z-index:1000;background:#fff;"
        "border:2px solid #525D76;padding:4px 12px;font-family:Tahoma,Arial,sans-serif;font-size:12px;"
        "box-shadow:0 4px 16px rgba(0,0,0,.4)\"><h1 style=\"color:#fff;background:#525D76;font-size:16px\">HTTP Status "
        "500 - </h1><p><b>description</b> <u>JBWEB000065: The server encountered an internal error that prevented it "
        "from fulfilling this request.</u></p><h3>JBoss Web/7.0.13.Final</h3></div>");
}

// An HTML answer for a download that yields no file: whoever expects an XML or a PDF gets a
// readable web page instead, so the content has to be checked to tell them apart.
QString download_error_page_html()
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>SRI en línea - Aviso</title>"
                          "</head><body style=\"font-family:Tahoma,Arial,sans-serif\"><h1>No se pudo generar el archivo</h1>"
                          "<p>El comprobante solicitado no está disponible en este momento. Intente nuevamente más tarde.</p>"
                          "</body></html>");
}

// Uses the common page without a user, so it needs no scenario or session. The path is escaped
// because it is shown back as text.
QString not_found_page_html(const QString& path)
{
    return page(QStringLiteral("SRI en línea - Página no encontrada"),
                QStringLiteral("<div class=\"sri-panel\"><h1>Página no encontrada</h1><p>La dirección <code>") + html_escape(path)
                    + QStringLiteral("</code> no existe.</p><p><a href=\"") + paths::START
                    + QStringLiteral("\">Volver al inicio</a></p></div>"));
}

} // namespace velarix::sim

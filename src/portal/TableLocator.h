#pragma once

#include "webdriver/Session.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace velarix::portal {

// The result table as found: its body, its table and the kind label ("CompRecibidos",
// "CompEmitidos", "DetectadaPorEncabezado", optionally with "_iframe[{idx}]").
struct LocatedTable {
    std::optional<webdriver::Element> body;
    std::optional<webdriver::Element> table;
    QString label; // null when nothing was found
    bool found() const { return body && table; }
};

// Ordered (normalised header, column position) pairs, in order of first appearance.
using HeaderMap = std::vector<std::pair<QString, int>>;

// Leaves the browser in the document where the table was found.
LocatedTable find_table_anywhere(webdriver::Session& driver);
// The frame index of a label such as "CompRecibidos_iframe[1]", or nothing for a table in the page.
std::optional<int> indice_marco(const QString& label);
// A label that contains "Emitidos" marks an issued-documents table.
bool es_tabla_emitidos(const QString& label);

QString _norm_header(const QString& s);
HeaderMap get_header_index_map(const webdriver::Element& table_el);
// The header map of header cell texts given in column order.
HeaderMap header_map_from_texts(const QStringList& header_texts);
std::optional<int> find_idx(const HeaderMap& header_map, const QStringList& candidates, std::optional<int> default_idx);
QString cell_text(const webdriver::Element& td);

namespace detail {
// What cell_text makes of the visible text of the cell's wrapper (or of the cell itself).
QString texto_de_celda(const QString& visible_text);
} // namespace detail

// The ordinary click, sent as the browser's own mouse input (one script that finds the point and
// checks that it hits the element, then a press and a release). A click that was refused (the
// point hits something else, no box, stale, another origin, no such endpoint in the driver) is
// repeated at once as a script click; one whose press went out is never repeated but may still
// need its landing confirmed: `confirmar()` reads what the element saw and repeats it only when
// nothing reached it.
class PortalTestAccess;

class ClicPendiente {
public:
    ClicPendiente(webdriver::Session& drv, webdriver::Element el, int marca);
    // Nothing left to confirm: refused and repeated, or delivered (a failed release, a time-out).
    bool confirmado() const { return m_marca == 0; }
    // True when the click had not landed and the script click was made now. A failed read counts
    // as a landed click. A failure of the script click reaches the caller.
    bool confirmar();

private:
    friend class PortalTestAccess;
    // The next `n` releases are sent as a mouse event the browser does not know, so the driver
    // answers the release with an error after the press went out. Tests only.
    static void set_releases_failing(int n);

    webdriver::Session* m_drv;
    webdriver::Element m_el;
    int m_marca;
};
ClicPendiente clic_ordinario(webdriver::Session& drv, const webdriver::Element& el);
// The ordinary click confirmed at once (page turns, which bring no download to wait for).
void click_js(webdriver::Session& drv, const webdriver::Element& el);

} // namespace velarix::portal

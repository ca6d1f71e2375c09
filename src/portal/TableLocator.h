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
// An ordinary click; only a click the browser refused (intercepted, not interactable, stale) is
// repeated as a script click. A click whose command timed out counts as delivered.
void click_js(webdriver::Session& drv, const webdriver::Element& el);

namespace detail {
// What cell_text makes of the visible text of the cell's wrapper (or of the cell itself).
QString texto_de_celda(const QString& visible_text);
} // namespace detail

} // namespace velarix::portal

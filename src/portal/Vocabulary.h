/*
 * Holds the ids, XPath and CSS selectors, header names and labels that tie the C++ code to the
 * portal's page. TableLocator tries the received id first, then the issued prefix, then the header
 * cells, and tags its result with one of the labels. A change in the page's markup is answered
 * here, but the labels are also parsed by substring, so their wording matters.
 */
#pragma once

#include <QString>
#include <QStringList>

// The portal's markup names that the readers and the download loop rely on.
namespace velarix::portal::vocab {

inline const QString ID_TABLA_RECIBIDOS_DATA = QStringLiteral("frmPrincipal:tablaCompRecibidos_data");
// Matches on a prefix, so whatever follows tablaCompEmitidos in the id is accepted.
inline const QString XPATH_TBODY_EMITIDOS = QStringLiteral("//tbody[starts-with(@id,'frmPrincipal:tablaCompEmitidos')]");
// The ancestor axis counts outwards, so [1] is the innermost enclosing table.
inline const QString XPATH_ANCESTOR_TABLE = QStringLiteral("ancestor::table[1]");
// The leading dot keeps the search inside the given table; without it every table's headers would
// match.
inline const QString XPATH_HEADER_CELLS = QStringLiteral(".//thead//th");
// Direct children only, so rows of a table nested in a cell are not counted.
inline const QString XPATH_DATA_ROWS = QStringLiteral("./tr[not(contains(@class,'ui-datatable-empty-message'))]");
inline const QString CSS_CELL_WRAPPER = QStringLiteral("div.ui-dt-c");
inline const QString CSS_FIRST_PAGE = QStringLiteral(".ui-paginator-first, .ui-icon-seek-first");
inline const QString CSS_FIRST_PAGE_DISABLED = QStringLiteral(".ui-paginator-first.ui-state-disabled");
inline const QString CSS_NEXT_DISABLED = QStringLiteral(".ui-paginator-next.ui-state-disabled");
inline const QString CSS_NEXT_CLICK = QStringLiteral(".ui-icon.ui-icon-seek-next");
inline const QString CSS_CURRENT_PAGE = QStringLiteral(".ui-paginator-page.ui-state-active");

// What the query readers look at.
inline const QString XPATH_INPUTS_TEXTO = QStringLiteral("//input[@type='text' or @type='hidden']");
// The dot is an element's whole text, descendants included, so the ancestors of a match are
// returned too.
inline const QString XPATH_MENCIONA_RUC = QStringLiteral(
    "//*[contains(translate(., 'RUCUSUARIO', 'rucusuario'),'ruc') or contains(.,'Usuario') or contains(.,'USUARIO')]");
inline const QString XPATH_MENCIONA_PERIODO = QStringLiteral(
    "//*[contains(translate(., 'PERIODOEMISION', 'periodoemision'),'periodo') or "
    "contains(translate(., 'PERIODOEMISION', 'periodoemision'),'emision')]");
inline const QString TAG_SELECT = QStringLiteral("select");
inline const QString TAG_OPTION = QStringLiteral("option");

// The result table's header candidates (normalised form), and the column taken when no header
// matches: the access key, then the document's type and series.
inline const QStringList CANDIDATOS_CLAVE = {
    QStringLiteral("clave de acceso / nro de autorizacion"), QStringLiteral("clave de acceso"),
    QStringLiteral("nro de autorizacion"), QStringLiteral("autorizacion")};
inline constexpr int IDX_CLAVE_DEFECTO = 3;
inline const QStringList CANDIDATOS_TIPO_SERIE = {
    QStringLiteral("tipo y serie de comprobante"), QStringLiteral("tipo y serie"), QStringLiteral("tipo serie"),
    QStringLiteral("tipo"), QStringLiteral("serie"), QStringLiteral("comprobante")};
inline constexpr int IDX_TIPO_SERIE_DEFECTO = 0;

inline const QString LABEL_RECIBIDOS = QStringLiteral("CompRecibidos");
// Must keep "Emitidos", which es_tabla_emitidos looks for, and the other two labels must not
// contain it.
inline const QString LABEL_EMITIDOS = QStringLiteral("CompEmitidos");
inline const QString LABEL_POR_ENCABEZADO = QStringLiteral("DetectadaPorEncabezado");

} // namespace velarix::portal::vocab

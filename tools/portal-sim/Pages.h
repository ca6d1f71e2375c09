#pragma once

#include "Scenario.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velarix::sim {

// Paths of the simulated portal.
namespace paths {
inline const QString START = QStringLiteral("/sri-en-linea/inicio/NAT");
inline const QString LOGIN = QStringLiteral("/sri-en-linea/auth/login");
inline const QString MENU = QStringLiteral("/sri-en-linea/contribuyente/menu");
inline const QString ESTADO = QStringLiteral("/sri-en-linea/consultas/estado");
inline const QString ERROR500 = QStringLiteral("/sri-en-linea/error");
inline const QString AVISO = QStringLiteral("/sri-en-linea/marco/aviso");
QString query(Kind kind);      // "/sri-en-linea/consultas/recibidos"
QString query_page(Kind kind); // its paging answers: query(kind) + "/pagina"
} // namespace paths

QString html_escape(const QString& s);

QString start_page_html(bool logged_in);
QString login_page_html(const QString& captcha_id, const QString& question, const QString& error);
QString menu_page_html(const Scenario& s);

// What one rendering of a query page shows.
struct QueryView {
    Kind kind = Kind::Recibidos;
    QString action;        // where the form posts (downloads and "Consultar")
    int anio = 0, mes = 0, dia = 0;
    int tipo = 0; // the type drop-down's value: 0 every type, else the code of one
    const std::vector<int>* rows = nullptr; // the listing of dia and tipo; none: every row
    bool with_result = false;
    bool has_documents = false; // the query's period is the scenario's
    int page = 1;
    bool error_panel = false;   // the server-error panel shows on load (then goes away)
};
QString query_page_html(const Scenario& s, const QueryView& v);
// The top document of a framed layout: earlier frames are notices, the last holds the query.
QString frame_shell_html(const Scenario& s, Kind kind, const QString& query_src);
QString frame_notice_html(int index);
// The frame's answer when the whole top document must give way to the error page.
QString top_redirect_html(const QString& url);

// The rows a query of the scenario's period lists, in order: every row, or those of one emission
// day (dia 1-31) and of one type (its code as a number, tipo > 0).
std::vector<int> listed_rows(const Scenario& s, int dia, int tipo);
// The pages of that listing.
int listing_pages(const Scenario& s, const std::vector<int>& rows);
// The type drop-down's entries: value (the code as a number) and name, after "Todos" (0).
QList<std::pair<QString, QString>> type_options();

// `rows`: the query's listing (listed_rows); none: every row.
QString tbody_rows_html(const Scenario& s, Kind kind, bool has_documents, int page, const std::vector<int>* rows = nullptr);
QString paginator_html(const Scenario& s, Kind kind, int page, int pages = 0);

QString jboss_error_page_html();
QString jboss_error_panel_html();
QString download_error_page_html();
QString not_found_page_html(const QString& path);

} // namespace velarix::sim

#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace velarix::sim {

// A scenario that cannot be served; the text names the key and what is wrong with it.
class ScenarioError : public std::runtime_error {
public:
    explicit ScenarioError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

enum class Kind { Recibidos, Emitidos };
enum class ErrorMode { Overlay, Page };
enum class HtmlErrorAs { Page, Attachment };
enum class FrameTop { Ruc, None, RucPeriod };
// Where the query page shows its taxpayer: a hidden input and a "RUC:" line, or only a header text.
enum class RucDisplay { Input, Header, None };

// What a column of the result table shows.
enum class Field {
    Numero,
    Contraparte,
    TipoSerie,
    Clave,
    FechaAutorizacion,
    FechaEmision,
    ValorSinImpuestos,
    Iva,
    ImporteTotal,
    Xml,
    Pdf,
    Vacio,
};

// The document types the simulator generates; retention in both schema versions.
enum class DocType { Factura, Liquidacion, NotaCredito, NotaDebito, GuiaRemision, Retencion1, Retencion2 };
// The three shapes in which the portal serves an XML.
enum class XmlShape { Autorizacion, Respuesta, Firmado };

struct Column {
    QString title;
    Field field;
};

struct SlowDownload {
    int before_ms = 0;
    int during_ms = 0;
};

// The error shows when that page is requested for the visit-th time (1 = the first time).
struct PageErrorAt {
    int page = 1;
    int visit = 1;
};

struct Scenario {
    Kind kind = Kind::Recibidos;
    QString ruc = QStringLiteral("1790012345001");
    int year = 2024;
    int month = 3;
    int documents = 7;
    int page_size = 50;
    qint64 seed = 1;
    bool skip_login = false;
    int start_page = 1; // -1 = last page
    std::optional<int> frame_index;
    FrameTop frame_top = FrameTop::Ruc;
    RucDisplay ruc_display = RucDisplay::Input;
    bool period_hidden = false; // the query's period is in no control the page shows or a reader reads
    bool paginator = true;
    int ajax_delay_ms = 300;

    std::vector<PageErrorAt> server_error_before_page;
    std::set<int> server_error_after_download;
    ErrorMode server_error_mode = ErrorMode::Overlay;
    int server_error_ms = 1500;

    std::map<int, SlowDownload> slow_downloads;
    std::optional<SlowDownload> slow_all;
    std::set<int> hang_downloads;
    std::set<int> cut_downloads; // serials: the length and half the body, then the connection is cut
    std::set<int> html_error_downloads;
    HtmlErrorAs html_error_as = HtmlErrorAs::Page;

    std::set<int> rows_without_xml;
    std::set<int> rows_without_pdf;
    std::set<int> rows_empty_key;
    std::map<int, QString> key_cell_texts; // row -> what its access-key cell shows instead of the key
    std::map<int, int> duplicate_of; // row j -> row i whose key it shows
    bool xml_upper_ext = false;
    std::map<int, QString> tipo_serie;
    std::map<int, QString> counterpart_name;
    std::vector<Column> headers; // empty = the portal's own set for the kind
    bool no_ids = false;

    // Paging and clicking faults of a loaded or odd portal.
    std::map<int, int> page_delay_ms; // page -> delay before the page script shows it
    bool next_never_disabled = false;
    // The query page also has a drop-down of document types (frmPrincipal:cmbTipoComprobante).
    bool type_select = false;
    std::set<int> covered_links;      // rows whose links lie under a transparent layer

    // A session that runs out: after this many complete files in one session, every link and page
    // of that session leads to the login page (none = the session never ends).
    std::optional<int> session_ends_after_files;
    // Realistic documents and the faults of their contents.
    std::map<int, DocType> document_types;   // row -> type; rows not listed draw one
    bool all_document_types = false;         // row i takes type i % 7
    std::map<int, XmlShape> xml_shapes;
    bool all_xml_shapes = false;             // row i takes shape i % 3
    std::set<int> old_authorization;         // rows with a 37-digit authorisation number
    // Every kind of amount, by row: each IVA rate and an unknown rate code, propina, descuento,
    // IRBPNR, several payment methods, an ISD withholding, a nota de crédito of another month.
    bool all_amounts = false;
    std::map<int, QString> emission_dates;   // row -> dd/mm/yyyy (the key carries it too)
    std::map<int, QString> buyer_ids;        // row -> the other party's identification in the XML
    std::set<int> html_as_xml_downloads;     // serials: an HTML page under the name KEY.xml
    std::set<int> truncated_downloads;       // serials: half the bytes, no length, connection closed
    std::set<int> not_authorized_downloads;  // serials: the answer "NO AUTORIZADO"
    std::set<int> not_authorized_rows;       // rows whose XML is "NO AUTORIZADO" on every request
    std::set<int> wrong_key_downloads;       // serials: another row's XML under this row's name, or its PDF under its own
    std::set<int> foreign_pdf_downloads;     // serials of PDF requests: another document's PDF under this row's name
    // Files the browser saves oddly.
    std::set<int> empty_downloads;           // serials: 0 bytes under the document's name
    std::map<int, QString> download_names;   // serial -> the name the answer gives the file
    std::set<int> text_downloads;            // serials: a plain-text notice instead of the document
    // How a click reached a link.
    bool report_trusted = false;      // the download record says whether the click was the user's own input
    // What no log may keep: the query page holds a filled password field ("{secrets}-clave") and
    // a hidden session id ("{secrets}-sesion"), and sets the session cookie SRISESION="{secrets}-cookie".
    QString secrets;
    std::set<int> cover_on_press;     // rows whose links get a layer over them when the mouse button goes down
    // A portal that cannot be loaded, and a page that stops answering.
    int start_page_status = 200;           // the first request of the start page answers this status
    bool start_page_hang = false;          // the first request of the start page is never answered
    std::map<int, int> script_loop_after_download; // serial -> ms the page script spins once that file is done

    // Pages of the result; 1 for an empty one, and 1 when there is no paginator (all rows shown).
    int page_count() const;
    int rows_per_page() const;
    // start_page with -1 resolved to the last page.
    int first_page() const;
    QString kind_name() const { return kind == Kind::Recibidos ? QStringLiteral("recibidos") : QStringLiteral("emitidos"); }
    std::vector<Column> columns() const;
    std::optional<SlowDownload> slow_for(int serial) const;
    // How long the page script waits before it shows page p.
    int delay_for_page(int page) const;
};

std::vector<Column> default_columns(Kind kind);
// Which data a column title stands for, by its wording (accents, case and full stops ignored).
Field field_for_title(const QString& title);
QString field_name(Field f);

// Parses a scenario file's content; every key is optional. Throws ScenarioError.
Scenario parse_scenario(const QByteArray& json);

} // namespace velarix::sim

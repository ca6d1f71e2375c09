#include "Scenario.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velarix::sim {

namespace {

const QStringList KNOWN_KEYS = {
    QStringLiteral("kind"), QStringLiteral("ruc"), QStringLiteral("year"), QStringLiteral("month"),
    QStringLiteral("documents"), QStringLiteral("page_size"), QStringLiteral("seed"),
    QStringLiteral("skip_login"), QStringLiteral("start_page"), QStringLiteral("frame_index"),
    QStringLiteral("frame_top"), QStringLiteral("ruc_display"), QStringLiteral("period_display"), QStringLiteral("paginator"), QStringLiteral("ajax_delay_ms"),
    QStringLiteral("server_error_before_page"), QStringLiteral("server_error_after_download"),
    QStringLiteral("server_error_mode"), QStringLiteral("server_error_ms"),
    QStringLiteral("slow_downloads"), QStringLiteral("hang_downloads"), QStringLiteral("cut_downloads"),
    QStringLiteral("html_error_downloads"), QStringLiteral("html_error_as"),
    QStringLiteral("rows_without_xml"), QStringLiteral("rows_without_pdf"),
    QStringLiteral("rows_empty_key"), QStringLiteral("key_cell_texts"), QStringLiteral("duplicate_keys"),
    QStringLiteral("xml_upper_ext"), QStringLiteral("tipo_serie"), QStringLiteral("counterpart_name"),
    QStringLiteral("headers"),
    QStringLiteral("no_ids"),
    QStringLiteral("page_delay_ms"), QStringLiteral("next_never_disabled"), QStringLiteral("covered_links"),
    QStringLiteral("report_trusted"), QStringLiteral("cover_on_press"), QStringLiteral("secrets"),
    QStringLiteral("type_select"),
    // Document contents and their faults.
    QStringLiteral("document_types"), QStringLiteral("xml_shapes"), QStringLiteral("old_authorization"), QStringLiteral("all_amounts"),
    QStringLiteral("emission_dates"), QStringLiteral("buyer_ids"), QStringLiteral("html_as_xml_downloads"),
    QStringLiteral("truncated_downloads"), QStringLiteral("not_authorized_downloads"), QStringLiteral("wrong_key_downloads"),
    QStringLiteral("foreign_pdf_downloads"), QStringLiteral("not_authorized_rows"), QStringLiteral("empty_downloads"), QStringLiteral("download_names"), QStringLiteral("text_downloads"),
    // A portal that cannot be loaded, a page that stops answering.
    QStringLiteral("start_page_status"), QStringLiteral("start_page_hang"), QStringLiteral("script_loop_after_download"),
};

// Keys of a session that runs out, read by read_session_keys().
const QStringList SESSION_KEYS = {
    QStringLiteral("session_ends_after_files"),
};

// Highest download number accepted in the settings that name downloads, which count from 1. It
// also caps session_ends_after_files.
constexpr int MAX_SERIAL = 1000000;
// Upper limit for the download and server-error times, ten minutes. The page delays use a tighter
// limit of 60000.
constexpr int MAX_MS = 600000;

// Being noreturn, it lets the converters carry on after a failed check without a dummy return
// value, and the code below each check can rely on the condition.
[[noreturn]] void fail(const QString& key, const QString& what)
{
    // Passing both texts to one arg() call fills them in a single pass, so a percent sign inside a
    // key from the JSON is not taken for a placeholder.
    throw ScenarioError(QStringLiteral("escenario: \"%1\": %2").arg(key, what));
}

// Both bounds are inclusive. The key is used only for the error message, so callers pass a full
// path such as slow_downloads.3.before_ms.
qint64 to_int(const QString& key, const QJsonValue& v, qint64 lo, qint64 hi)
{
    if (!v.isDouble())
        fail(key, QStringLiteral("se esperaba un número entero"));
    const double d = v.toDouble();
    // JSON numbers arrive as doubles, so 3.0 passes as 3 while 3.5 is refused instead of being cut
    // down to 3.
    if (std::floor(d) != d)
        fail(key, QStringLiteral("se esperaba un número entero, no %1").arg(d));
    if (d < double(lo) || d > double(hi))
        fail(key, QStringLiteral("%1 está fuera del rango %2..%3").arg(qint64(d)).arg(lo).arg(hi));
    // The value is whole and within lo..hi at this point, so the conversion loses nothing.
    return qint64(d);
}

bool to_bool(const QString& key, const QJsonValue& v)
{
    if (!v.isBool())
        fail(key, QStringLiteral("se esperaba true o false"));
    return v.toBool();
}

// The match is exact and case-sensitive. Callers rely on the result being one of the choices,
// which is why they can test all but the last and treat the rest as that one.
QString to_choice(const QString& key, const QJsonValue& v, const QStringList& choices)
{
    if (!v.isString() || !choices.contains(v.toString()))
        fail(key, QStringLiteral("se esperaba uno de: %1").arg(choices.join(QStringLiteral(", "))));
    return v.toString();
}

QJsonArray to_array(const QString& key, const QJsonValue& v)
{
    // Without this check toArray() would return an empty list for a wrong type, and the mistake
    // would look like a setting with no entries. to_object() guards against the same thing.
    if (!v.isArray())
        fail(key, QStringLiteral("se esperaba una lista"));
    return v.toArray();
}

QJsonObject to_object(const QString& key, const QJsonValue& v)
{
    if (!v.isObject())
        fail(key, QStringLiteral("se esperaba un objeto"));
    return v.toObject();
}

// Repeated numbers collapse into one entry. With lo 0 and hi -1, as happens for row lists when
// there are no documents, an empty list still passes but a single element fails.
std::set<int> to_int_set(const QString& key, const QJsonValue& v, int lo, int hi)
{
    std::set<int> out;
    const QJsonArray a = to_array(key, v);
    for (int i = 0; i < a.size(); ++i)
        out.insert(int(to_int(QStringLiteral("%1[%2]").arg(key).arg(i), a[i], lo, hi)));
    return out;
}

// JSON object keys are text, so a row index used as a key has to be parsed. Rows count from 0:
// with 10 documents "9" is accepted and "10" refused, and with 0 documents no key passes.
int row_key(const QString& key, const QString& text, int documents)
{
    bool ok = false;
    const int row = text.toInt(&ok);
    if (!ok || row < 0 || row >= documents)
        fail(key, QStringLiteral("\"%1\" no es un índice de fila 0..%2").arg(text).arg(documents - 1));
    return row;
}

// Either time may be left out and then keeps the default of SlowDownload. An unknown name inside
// the object is an error, as at the top level.
SlowDownload to_slow(const QString& key, const QJsonValue& v)
{
    const QJsonObject o = to_object(key, v);
    SlowDownload s;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString sub = key + QLatin1Char('.') + it.key();
        if (it.key() == QLatin1String("before_ms"))
            s.before_ms = int(to_int(sub, it.value(), 0, MAX_MS));
        else if (it.key() == QLatin1String("during_ms"))
            s.during_ms = int(to_int(sub, it.value(), 0, MAX_MS));
        else
            fail(sub, QStringLiteral("clave desconocida (se admiten before_ms y during_ms)"));
    }
    return s;
}

// The one table between field names and Field values, searched in both directions: by name when
// headers are read, by value in field_name(). A new Field needs a row here before a scenario can
// name it explicitly.
const std::vector<std::pair<QString, Field>>& field_names()
{
    static const std::vector<std::pair<QString, Field>> names = {
        {QStringLiteral("numero"), Field::Numero},
        {QStringLiteral("contraparte"), Field::Contraparte},
        {QStringLiteral("tipo_serie"), Field::TipoSerie},
        {QStringLiteral("clave"), Field::Clave},
        {QStringLiteral("fecha_autorizacion"), Field::FechaAutorizacion},
        {QStringLiteral("fecha_emision"), Field::FechaEmision},
        {QStringLiteral("valor_sin_impuestos"), Field::ValorSinImpuestos},
        {QStringLiteral("iva"), Field::Iva},
        {QStringLiteral("importe_total"), Field::ImporteTotal},
        {QStringLiteral("xml"), Field::Xml},
        {QStringLiteral("pdf"), Field::Pdf},
        {QStringLiteral("vacio"), Field::Vacio},
    };
    return names;
}

// Lower case, no accents, full stops as spaces, single spaces.
QString fold(const QString& s)
{
    // Form D splits an accented letter into its base letter and a combining mark, and the loop
    // drops the mark, so "Fecha emisión" becomes "fecha emision".
    QString d = s.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    for (const QChar c : d) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out += c == QLatin1Char('.') ? QLatin1Char(' ') : c;
    }
    // Removes the blanks that full stops leave behind, so "Nro." ends up as "nro" and can be
    // compared whole.
    return out.simplified();
}

void read_session_keys(const QJsonObject& o, Scenario& s)
{
    const QString key = QStringLiteral("session_ends_after_files");
    // An explicit null counts as not given and leaves the default, while 0 is a real value and is
    // stored.
    if (o.contains(key) && !o.value(key).isNull())
        s.session_ends_after_files = int(to_int(key, o.value(key), 0, MAX_SERIAL));
}

} // namespace

// Only the counterpart title depends on the kind: received documents show the issuer, issued ones
// the receiver. Each title here also leads field_for_title() back to the field beside it, which is
// worth keeping when a title changes.
std::vector<Column> default_columns(Kind kind)
{
    return {
        {QStringLiteral("Nro"), Field::Numero},
        {kind == Kind::Recibidos ? QStringLiteral("RUC y Razón social emisor") : QStringLiteral("RUC y Razón social receptor"),
         Field::Contraparte},
        {QStringLiteral("Tipo y serie de comprobante"), Field::TipoSerie},
        {QStringLiteral("Clave de acceso / Nro. de autorización"), Field::Clave},
        {QStringLiteral("Fecha y hora de autorización"), Field::FechaAutorizacion},
        {QStringLiteral("Fecha emisión"), Field::FechaEmision},
        {QStringLiteral("Valor sin impuestos"), Field::ValorSinImpuestos},
        {QStringLiteral("IVA"), Field::Iva},
        {QStringLiteral("Importe total"), Field::ImporteTotal},
        {QStringLiteral("XML"), Field::Xml},
        {QStringLiteral("PDF"), Field::Pdf},
    };
}

// Guesses a column's field from words in its title. The tests overlap and the first match wins, so
// their order is part of the logic.
Field field_for_title(const QString& title)
{
    const QString t = fold(title);
    const auto has = [&](const char* w) { return t.contains(QLatin1String(w)); };
    if (t.isEmpty())
        return Field::Vacio;
    if (has("xml"))
        return Field::Xml;
    if (has("pdf") || has("ride"))
        return Field::Pdf;
    // Must come before the tests for "autoriz": "Clave de acceso / Nro. de autorización" contains
    // both words and is the key column.
    if (has("clave"))
        return Field::Clave;
    // Must come before the plain date test, which would otherwise take "Fecha y hora de
    // autorización" for the emission date.
    if (has("fecha") && has("autoriz"))
        return Field::FechaAutorizacion;
    if (has("fecha") || has("emision"))
        return Field::FechaEmision;
    // Titles that join a date with the authorization have already returned, so what is left is the
    // authorization number. "Número de autorización" therefore gives Clave and not Numero.
    if (has("autoriz"))
        return Field::Clave;
    if (has("tipo") || has("serie") || has("comprobante"))
        return Field::TipoSerie;
    if (has("ruc") || has("razon") || has("emisor") || has("receptor") || has("proveedor") || has("cliente"))
        return Field::Contraparte;
    if (has("iva"))
        return Field::Iva;
    if (has("importe") || has("total"))
        return Field::ImporteTotal;
    if (has("valor") || has("subtotal") || has("base"))
        return Field::ValorSinImpuestos;
    // The short forms are compared with the whole title, since a substring test for "no" would hit
    // many unrelated words.
    if (t == QLatin1String("nro") || t == QLatin1String("no") || t == QLatin1String("#") || t == QLatin1String("n°")
        || has("numero"))
        return Field::Numero;
    // A title that matches nothing is not an error; the column simply gets the empty field.
    return Field::Vacio;
}

QString field_name(Field f)
{
    for (const auto& [name, field] : field_names())
        if (field == f)
            return name;
    // Reached only for a value that has no row in the table; the caller then gets an empty string.
    return {};
}

int Scenario::rows_per_page() const
{
    // Without a paginator all documents share one page and page_size plays no part. The lower
    // limit of 1 keeps the result positive when there are no documents.
    return paginator ? page_size : std::max(documents, 1);
}

// Rounds up, so a partly filled last page counts: 101 documents at 50 per page give (101 + 49) /
// 50 = 3. An empty result still has one page. The division relies on page_size being at least 1,
// which the parser enforces for values it reads.
int Scenario::page_count() const
{
    if (!paginator || documents == 0)
        return 1;
    return (documents + page_size - 1) / page_size;
}

int Scenario::first_page() const
{
    // The stored -1 stands for the last page and is resolved here on each call, so it follows the
    // current page count.
    return start_page == -1 ? page_count() : start_page;
}

std::vector<Column> Scenario::columns() const
{
    // A custom list replaces the default columns as a whole; the two are not merged. An empty list
    // means that none was given.
    return headers.empty() ? default_columns(kind) : headers;
}

// A delay set for the page replaces the general one; the two are not added.
int Scenario::delay_for_page(int page) const
{
    const auto it = page_delay_ms.find(page);
    return it != page_delay_ms.end() ? it->second : ajax_delay_ms;
}

// An entry for this download wins over "all" as a whole, without merging. If "all" sets before_ms
// and download 3 sets only during_ms, download 3 keeps the default before_ms.
std::optional<SlowDownload> Scenario::slow_for(int serial) const
{
    const auto it = slow_downloads.find(serial);
    if (it != slow_downloads.end())
        return it->second;
    return slow_all;
}

Scenario parse_scenario(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        throw ScenarioError(QStringLiteral("escenario: JSON mal formado en la posición %1: %2")
                                .arg(err.offset)
                                .arg(err.errorString()));
    if (!doc.isObject())
        throw ScenarioError(QStringLiteral("escenario: se esperaba un objeto JSON"));
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!KNOWN_KEYS.contains(it.key()) && !SESSION_KEYS.contains(it.key()))
            fail(it.key(), QStringLiteral("clave desconocida"));

    Scenario s;
    const auto has = [&](const char* k) { return o.contains(QLatin1String(k)); };
    const auto val = [&](const char* k) { return o.value(QLatin1String(k)); };

    if (has("kind"))
        s.kind = to_choice(QStringLiteral("kind"), val("kind"), {QStringLiteral("recibidos"), QStringLiteral("emitidos")})
                     == QLatin1String("recibidos")
            ? Kind::Recibidos
            : Kind::Emitidos;
    if (has("ruc")) {
        const QJsonValue v = val("ruc");
        static const QRegularExpression thirteen(QStringLiteral("^\\d{13}$"));
        if (!v.isString() || !thirteen.match(v.toString()).hasMatch())
            fail(QStringLiteral("ruc"), QStringLiteral("se esperaba un texto de 13 dígitos"));
        s.ruc = v.toString();
    }
    if (has("year"))
        s.year = int(to_int(QStringLiteral("year"), val("year"), 2000, 2099));
    if (has("month"))
        s.month = int(to_int(QStringLiteral("month"), val("month"), 1, 12));
    if (has("documents"))
        s.documents = int(to_int(QStringLiteral("documents"), val("documents"), 0, 100000));
    if (has("page_size"))
        s.page_size = int(to_int(QStringLiteral("page_size"), val("page_size"), 1, 1000));
    if (has("seed"))
        s.seed = to_int(QStringLiteral("seed"), val("seed"), 0, (qint64(1) << 53));
    if (has("skip_login"))
        s.skip_login = to_bool(QStringLiteral("skip_login"), val("skip_login"));
    if (has("paginator"))
        s.paginator = to_bool(QStringLiteral("paginator"), val("paginator"));
    if (has("no_ids"))
        s.no_ids = to_bool(QStringLiteral("no_ids"), val("no_ids"));
    if (has("xml_upper_ext"))
        s.xml_upper_ext = to_bool(QStringLiteral("xml_upper_ext"), val("xml_upper_ext"));
    if (has("start_page")) {
        const int pages = s.page_count();
        const qint64 p = to_int(QStringLiteral("start_page"), val("start_page"), -1, pages);
        if (p == 0)
            fail(QStringLiteral("start_page"), QStringLiteral("0 no es una página (1..%1, o -1 para la última)").arg(pages));
        s.start_page = int(p);
    }
    if (has("frame_index") && !val("frame_index").isNull())
        s.frame_index = int(to_int(QStringLiteral("frame_index"), val("frame_index"), 0, 9));
    if (has("frame_top")) {
        const QString t = to_choice(QStringLiteral("frame_top"), val("frame_top"),
                                    {QStringLiteral("ruc"), QStringLiteral("none"), QStringLiteral("ruc_period")});
        s.frame_top = t == QLatin1String("ruc") ? FrameTop::Ruc : t == QLatin1String("none") ? FrameTop::None : FrameTop::RucPeriod;
    }
    if (has("ruc_display"))
    {
        const QString d = to_choice(QStringLiteral("ruc_display"), val("ruc_display"),
                                    {QStringLiteral("input"), QStringLiteral("header"), QStringLiteral("none")});
        s.ruc_display = d == QLatin1String("input") ? RucDisplay::Input
            : d == QLatin1String("header")          ? RucDisplay::Header
                                                    : RucDisplay::None;
    }
    if (has("period_display"))
        s.period_hidden = to_choice(QStringLiteral("period_display"), val("period_display"),
                                    {QStringLiteral("select"), QStringLiteral("none")})
            == QLatin1String("none");
    if (has("ajax_delay_ms"))
        s.ajax_delay_ms = int(to_int(QStringLiteral("ajax_delay_ms"), val("ajax_delay_ms"), 0, 60000));
    if (has("server_error_ms"))
        s.server_error_ms = int(to_int(QStringLiteral("server_error_ms"), val("server_error_ms"), 0, MAX_MS));
    if (has("server_error_mode"))
        s.server_error_mode = to_choice(QStringLiteral("server_error_mode"), val("server_error_mode"),
                                        {QStringLiteral("overlay"), QStringLiteral("page")})
                == QLatin1String("overlay")
            ? ErrorMode::Overlay
            : ErrorMode::Page;
    if (has("html_error_as"))
        s.html_error_as = to_choice(QStringLiteral("html_error_as"), val("html_error_as"),
                                    {QStringLiteral("page"), QStringLiteral("attachment")})
                == QLatin1String("page")
            ? HtmlErrorAs::Page
            : HtmlErrorAs::Attachment;

    if (has("server_error_before_page")) {
        const QString key = QStringLiteral("server_error_before_page");
        const QJsonArray a = to_array(key, val("server_error_before_page"));
        for (int i = 0; i < a.size(); ++i) {
            const QString k = QStringLiteral("%1[%2]").arg(key).arg(i);
            PageErrorAt at;
            if (a[i].isObject()) {
                const QJsonObject e = a[i].toObject();
                for (auto it = e.begin(); it != e.end(); ++it)
                    if (it.key() != QLatin1String("page") && it.key() != QLatin1String("visit"))
                        fail(k + QLatin1Char('.') + it.key(), QStringLiteral("clave desconocida (se admiten page y visit)"));
                if (!e.contains(QLatin1String("page")))
                    fail(k, QStringLiteral("falta \"page\""));
                at.page = int(to_int(k + QStringLiteral(".page"), e.value(QLatin1String("page")), 1, s.page_count()));
                if (e.contains(QLatin1String("visit")))
                    at.visit = int(to_int(k + QStringLiteral(".visit"), e.value(QLatin1String("visit")), 1, 1000));
            } else {
                at.page = int(to_int(k, a[i], 1, s.page_count()));
            }
            s.server_error_before_page.push_back(at);
        }
    }
    if (has("server_error_after_download"))
        s.server_error_after_download = to_int_set(QStringLiteral("server_error_after_download"),
                                                   val("server_error_after_download"), 1, MAX_SERIAL);
    if (has("hang_downloads"))
        s.hang_downloads = to_int_set(QStringLiteral("hang_downloads"), val("hang_downloads"), 1, MAX_SERIAL);
    if (has("cut_downloads"))
        s.cut_downloads = to_int_set(QStringLiteral("cut_downloads"), val("cut_downloads"), 1, MAX_SERIAL);
    if (has("html_error_downloads"))
        s.html_error_downloads = to_int_set(QStringLiteral("html_error_downloads"), val("html_error_downloads"), 1, MAX_SERIAL);
    if (has("slow_downloads")) {
        const QJsonObject so = to_object(QStringLiteral("slow_downloads"), val("slow_downloads"));
        for (auto it = so.begin(); it != so.end(); ++it) {
            const QString k = QStringLiteral("slow_downloads.") + it.key();
            if (it.key() == QLatin1String("all")) {
                s.slow_all = to_slow(k, it.value());
                continue;
            }
            bool ok = false;
            const int serial = it.key().toInt(&ok);
            if (!ok || serial < 1 || serial > MAX_SERIAL)
                fail(k, QStringLiteral("se esperaba \"all\" o un número de descarga 1..%1").arg(MAX_SERIAL));
            s.slow_downloads[serial] = to_slow(k, it.value());
        }
    }

    const int last_row = std::max(s.documents - 1, -1);
    if (has("rows_without_xml"))
        s.rows_without_xml = to_int_set(QStringLiteral("rows_without_xml"), val("rows_without_xml"), 0, last_row);
    if (has("rows_without_pdf"))
        s.rows_without_pdf = to_int_set(QStringLiteral("rows_without_pdf"), val("rows_without_pdf"), 0, last_row);
    if (has("rows_empty_key"))
        s.rows_empty_key = to_int_set(QStringLiteral("rows_empty_key"), val("rows_empty_key"), 0, last_row);
    if (has("duplicate_keys")) {
        const QString key = QStringLiteral("duplicate_keys");
        const QJsonArray a = to_array(key, val("duplicate_keys"));
        for (int n = 0; n < a.size(); ++n) {
            const QString k = QStringLiteral("%1[%2]").arg(key).arg(n);
            const QJsonArray pair = to_array(k, a[n]);
            if (pair.size() != 2)
                fail(k, QStringLiteral("se esperaba un par [i, j]"));
            const int i = int(to_int(k + QStringLiteral("[0]"), pair[0], 0, last_row));
            const int j = int(to_int(k + QStringLiteral("[1]"), pair[1], 0, last_row));
            if (i == j)
                fail(k, QStringLiteral("una fila no puede repetir su propia clave"));
            if (s.duplicate_of.count(j))
                fail(k, QStringLiteral("la fila %1 ya repite otra clave").arg(j));
            s.duplicate_of[j] = i;
        }
        for (const auto& [j, i] : s.duplicate_of)
            if (s.duplicate_of.count(i))
                fail(key, QStringLiteral("la fila %1 repite una clave y a la vez es repetida por la fila %2").arg(i).arg(j));
    }
    // {"<row>": "text"} maps: tipo_serie, counterpart_name.
    const auto row_texts = [&](const QString& key, std::map<int, QString>& out) {
        if (!o.contains(key))
            return;
        const QJsonObject to = to_object(key, o.value(key));
        for (auto it = to.begin(); it != to.end(); ++it) {
            const QString k = key + QLatin1Char('.') + it.key();
            const int row = row_key(k, it.key(), s.documents);
            if (!it.value().isString())
                fail(k, QStringLiteral("se esperaba un texto"));
            out[row] = it.value().toString();
        }
    };
    row_texts(QStringLiteral("tipo_serie"), s.tipo_serie);
    row_texts(QStringLiteral("counterpart_name"), s.counterpart_name);
    row_texts(QStringLiteral("key_cell_texts"), s.key_cell_texts);
    if (has("headers")) {
        const QString key = QStringLiteral("headers");
        const QJsonArray a = to_array(key, val("headers"));
        if (a.isEmpty())
            fail(key, QStringLiteral("la lista de columnas está vacía"));
        for (int i = 0; i < a.size(); ++i) {
            const QString k = QStringLiteral("%1[%2]").arg(key).arg(i);
            if (a[i].isString()) {
                s.headers.push_back({a[i].toString(), field_for_title(a[i].toString())});
                continue;
            }
            const QJsonObject h = to_object(k, a[i]);
            for (auto it = h.begin(); it != h.end(); ++it)
                if (it.key() != QLatin1String("title") && it.key() != QLatin1String("field"))
                    fail(k + QLatin1Char('.') + it.key(), QStringLiteral("clave desconocida (se admiten title y field)"));
            if (!h.value(QLatin1String("title")).isString())
                fail(k + QStringLiteral(".title"), QStringLiteral("se esperaba un texto"));
            const QString title = h.value(QLatin1String("title")).toString();
            Field f = field_for_title(title);
            if (h.contains(QLatin1String("field"))) {
                QStringList names;
                for (const auto& [n, _] : field_names())
                    names << n;
                const QString fname = to_choice(k + QStringLiteral(".field"), h.value(QLatin1String("field")), names);
                for (const auto& [n, fv] : field_names())
                    if (n == fname)
                        f = fv;
            }
            s.headers.push_back({title, f});
        }
    }
    if (has("page_delay_ms")) {
        const QJsonObject po = to_object(QStringLiteral("page_delay_ms"), val("page_delay_ms"));
        for (auto it = po.begin(); it != po.end(); ++it) {
            const QString k = QStringLiteral("page_delay_ms.") + it.key();
            bool ok = false;
            const int page = it.key().toInt(&ok);
            if (!ok || page < 1 || page > s.page_count())
                fail(k, QStringLiteral("\"%1\" no es una página 1..%2").arg(it.key()).arg(s.page_count()));
            s.page_delay_ms[page] = int(to_int(k, it.value(), 0, 60000));
        }
    }
    if (has("type_select"))
        s.type_select = to_bool(QStringLiteral("type_select"), val("type_select"));
    if (has("next_never_disabled"))
        s.next_never_disabled = to_bool(QStringLiteral("next_never_disabled"), val("next_never_disabled"));
    if (has("not_authorized_rows"))
        s.not_authorized_rows = to_int_set(QStringLiteral("not_authorized_rows"), val("not_authorized_rows"), 0, last_row);
    if (has("covered_links"))
        s.covered_links = to_int_set(QStringLiteral("covered_links"), val("covered_links"), 0, last_row);
    read_session_keys(o, s);

    // Document contents and their faults.
    const auto row_choices = [&](const char* k, const QStringList& names, bool& all, auto& out) {
        if (!has(k))
            return;
        const QString key = QString::fromLatin1(k);
        const QJsonValue v = val(k);
        if (v.isString() && v.toString() == QLatin1String("all")) {
            all = true;
            return;
        }
        const QJsonObject o = to_object(key, v);
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString sub = key + QLatin1Char('.') + it.key();
            const int row = row_key(sub, it.key(), s.documents);
            out[row] = std::remove_reference_t<decltype(out[row])>(names.indexOf(to_choice(sub, it.value(), names)));
        }
    };
    row_choices("document_types",
                {QStringLiteral("factura"), QStringLiteral("liquidacion"), QStringLiteral("nota_credito"),
                 QStringLiteral("nota_debito"), QStringLiteral("guia_remision"), QStringLiteral("retencion_1"),
                 QStringLiteral("retencion_2")},
                s.all_document_types, s.document_types);
    row_choices("xml_shapes", {QStringLiteral("autorizacion"), QStringLiteral("respuesta"), QStringLiteral("firmado")},
                s.all_xml_shapes, s.xml_shapes);
    if (has("all_amounts"))
        s.all_amounts = to_bool(QStringLiteral("all_amounts"), val("all_amounts"));
    if (has("old_authorization"))
        s.old_authorization = to_int_set(QStringLiteral("old_authorization"), val("old_authorization"), 0, last_row);
    const auto row_strings = [&](const char* k, const QRegularExpression& form, const char* what, std::map<int, QString>& out) {
        if (!has(k))
            return;
        const QString key = QString::fromLatin1(k);
        const QJsonObject o = to_object(key, val(k));
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString sub = key + QLatin1Char('.') + it.key();
            const int row = row_key(sub, it.key(), s.documents);
            if (!it.value().isString() || !form.match(it.value().toString()).hasMatch())
                fail(sub, QString::fromUtf8(what));
            out[row] = it.value().toString();
        }
    };
    static const QRegularExpression date_form(QStringLiteral("^(0[1-9]|[12]\\d|3[01])/(0[1-9]|1[0-2])/20\\d\\d$"));
    static const QRegularExpression id_form(QStringLiteral("^[A-Za-z0-9]{5,20}$"));
    row_strings("emission_dates", date_form, "se esperaba una fecha dd/mm/aaaa", s.emission_dates);
    for (const auto& [row, date] : s.emission_dates)
        if (!QDate::fromString(date, QStringLiteral("dd/MM/yyyy")).isValid())
            fail(QStringLiteral("emission_dates.%1").arg(row), QStringLiteral("%1 no es una fecha del calendario").arg(date));
    row_strings("buyer_ids", id_form, "se esperaba una identificación de 5 a 20 letras o dígitos", s.buyer_ids);
    const auto serials = [&](const char* k, std::set<int>& out) {
        if (has(k))
            out = to_int_set(QString::fromLatin1(k), val(k), 1, MAX_SERIAL);
    };
    serials("html_as_xml_downloads", s.html_as_xml_downloads);
    serials("truncated_downloads", s.truncated_downloads);
    serials("not_authorized_downloads", s.not_authorized_downloads);
    serials("wrong_key_downloads", s.wrong_key_downloads);
    serials("foreign_pdf_downloads", s.foreign_pdf_downloads);
    serials("empty_downloads", s.empty_downloads);
    serials("text_downloads", s.text_downloads);
    if (has("download_names")) {
        const QJsonObject no = to_object(QStringLiteral("download_names"), val("download_names"));
        for (auto it = no.begin(); it != no.end(); ++it) {
            const QString k = QStringLiteral("download_names.") + it.key();
            bool ok = false;
            const int serial = it.key().toInt(&ok);
            if (!ok || serial < 1 || serial > MAX_SERIAL)
                fail(k, QStringLiteral("se esperaba un número de descarga 1..%1").arg(MAX_SERIAL));
            const QString name = it.value().toString();
            if (!it.value().isString() || name.isEmpty() || name.size() > 400 || name.contains(QLatin1Char('"')))
                fail(k, QStringLiteral("se esperaba un nombre de 1 a 400 caracteres sin comillas"));
            s.download_names[serial] = name;
        }
    }
    if (has("report_trusted"))
        s.report_trusted = to_bool(QStringLiteral("report_trusted"), val("report_trusted"));
    if (has("secrets")) {
        static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9]{1,40}$"));
        if (!val("secrets").isString() || !word.match(val("secrets").toString()).hasMatch())
            fail(QStringLiteral("secrets"), QStringLiteral("se esperaba un texto de 1 a 40 letras o cifras"));
        s.secrets = val("secrets").toString();
    }
    if (has("cover_on_press"))
        s.cover_on_press = to_int_set(QStringLiteral("cover_on_press"), val("cover_on_press"), 0, last_row);
    if (has("start_page_status")) {
        s.start_page_status = int(to_int(QStringLiteral("start_page_status"), val("start_page_status"), 200, 599));
        if (s.start_page_status != 200 && s.start_page_status < 400)
            fail(QStringLiteral("start_page_status"), QStringLiteral("se esperaba 200 o un estado de error (400..599)"));
    }
    if (has("start_page_hang"))
        s.start_page_hang = to_bool(QStringLiteral("start_page_hang"), val("start_page_hang"));
    if (has("script_loop_after_download")) {
        const QString key = QStringLiteral("script_loop_after_download");
        const QJsonObject o = to_object(key, val("script_loop_after_download"));
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString sub = key + QLatin1Char('.') + it.key();
            bool ok = false;
            const int serial = it.key().toInt(&ok);
            if (!ok || serial < 1 || serial > MAX_SERIAL)
                fail(sub, QStringLiteral("se esperaba un número de descarga 1..%1").arg(MAX_SERIAL));
            s.script_loop_after_download[serial] = int(to_int(sub, it.value(), 1, MAX_MS));
        }
    }
    return s;
}

} // namespace velarix::sim

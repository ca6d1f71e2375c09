#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

// The text patterns the query readers search the page with, kept apart so they can be checked
// on plain strings. Every search takes the first match in the text.
namespace velarix::portal::patterns {

// Spanish month names in the order they are tried, with their two-digit numbers.
const std::array<std::pair<QString, QString>, 12>& meses_map();
// Markers of the portal's server-error page, looked for in the lower-cased page source.
const QStringList& errores_servidor();

// 10 to 13 digits standing alone; a longer run of digits never matches.
std::optional<QString> buscar_ruc(const QString& text);
// Digits split only by spaces (U+0020) joined into one number; every other space stays, so a
// number keeps its boundary against the words around it.
QString unir_digitos(const QString& text);
// The number right after a RUC label ("RUC: n", "RUC n", "R.U.C.: n", any case), if one is there.
std::optional<QString> buscar_ruc_etiquetado(const QString& text);
// The RUC in texts read from the page, in document order, after unir_digitos: the first labelled
// number in any text, else the first number in the texts joined by line breaks. The break keeps
// the end of one text from running into the start of the next.
std::optional<QString> buscar_ruc_en_textos(const QStringList& textos);
// A year 2000..2099 standing alone.
std::optional<QString> buscar_anio(const QString& text);
// A month number 1..12 standing alone (optional leading zero), padded to two digits.
std::optional<QString> buscar_mes_numero(const QString& text);
// The first name of meses_map() that occurs anywhere in the lower-cased text.
std::optional<QString> buscar_mes_nombre(const QString& text);

struct Fecha {
    QString dia;
    QString mes; // as written, one or two digits
    QString anio;
};
// The first day/month/year date in the text, as written.
std::optional<Fecha> buscar_fecha(const QString& text);
// (year, month padded to two digits) of the first date in the text when its month is 1..12;
// a first date with another month gives nothing, later dates are not looked at.
std::optional<std::pair<QString, QString>> buscar_fecha_anio_mes(const QString& text);

// The server-error rule: a marker in the source, or a title naming an error with 500 or jboss.
bool es_error_servidor(const QString& page_source, const QString& title);

// "3" -> "03"
QString pad_mes(const QString& month_number);

} // namespace velarix::portal::patterns

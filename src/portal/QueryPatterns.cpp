/*
 * Turns text read from a page into a RUC, a year, a month or a date, and recognises server-error
 * pages, working on strings alone. The regular expressions are function-local statics, built on
 * first use and shared by later calls; the searches run them and give the first match or nullopt.
 * Results stay strings, so leading zeros survive, and months come out padded to two digits except
 * inside Fecha. No call changes shared state, so they may come in any order.
 */
#include "portal/QueryPatterns.h"

#include <QRegularExpression>

namespace velarix::portal::patterns {

namespace {

const QRegularExpression& re_ruc()
{
    // Letters count as word characters too: "RUC1234567890" has no boundary before the 1 and gives
    // nothing.
    static const QRegularExpression re(QStringLiteral("\\b(\\d{10,13})\\b"));
    return re;
}
// The label as a word of its own, then optional white space (line breaks included: label and
// number may sit in two elements), an optional colon, and a number standing alone.
const QRegularExpression& re_ruc_etiquetado()
{
    static const QRegularExpression re(QStringLiteral("\\bR\\.?U\\.?C\\b\\.?\\s*:?\\s*(\\d{10,13})\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& re_espacios_entre_digitos()
{
    // The lookarounds leave the digits out of the match, so one digit can border two gaps: "1 2 3"
    // becomes "123".
    static const QRegularExpression re(QStringLiteral("(?<=\\d) +(?=\\d)"));
    return re;
}
const QRegularExpression& re_fecha()
{
    // Checks the shape only; the month's range is tested in buscar_fecha_anio_mes.
    static const QRegularExpression re(QStringLiteral("(\\d{1,2})/(\\d{1,2})/(\\d{4})"));
    return re;
}
const QRegularExpression& re_anio()
{
    static const QRegularExpression re(QStringLiteral("\\b(20\\d{2})\\b"));
    return re;
}
const QRegularExpression& re_mes()
{
    // Takes the first small number, whatever it means: "05/03/2024" would give 05, the day, so
    // mes_de_texto sends text with a slash to the date search instead.
    static const QRegularExpression re(QStringLiteral("\\b(0?[1-9]|1[0-2])\\b"));
    return re;
}

// `re` must have a first capture group, as that is the part returned.
std::optional<QString> first_group(const QRegularExpression& re, const QString& text)
{
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

} // namespace

// Names must stay lower case, since they are looked for in lowered text. Table order decides when
// a text names two months: "febrero a enero" gives 01.
const std::array<std::pair<QString, QString>, 12>& meses_map()
{
    static const std::array<std::pair<QString, QString>, 12> table{{
        {QStringLiteral("enero"), QStringLiteral("01")},
        {QStringLiteral("febrero"), QStringLiteral("02")},
        {QStringLiteral("marzo"), QStringLiteral("03")},
        {QStringLiteral("abril"), QStringLiteral("04")},
        {QStringLiteral("mayo"), QStringLiteral("05")},
        {QStringLiteral("junio"), QStringLiteral("06")},
        {QStringLiteral("julio"), QStringLiteral("07")},
        {QStringLiteral("agosto"), QStringLiteral("08")},
        {QStringLiteral("septiembre"), QStringLiteral("09")},
        {QStringLiteral("octubre"), QStringLiteral("10")},
        {QStringLiteral("noviembre"), QStringLiteral("11")},
        {QStringLiteral("diciembre"), QStringLiteral("12")},
    }};
    return table;
}

// Entries must be lower case: both es_error_servidor and the script in QueryContext.cpp compare
// them with lowered source.
const QStringList& errores_servidor()
{
    static const QStringList markers{
        QStringLiteral("http status 500"),
        QStringLiteral("jboss web"),
        QStringLiteral("arithmeticexception"),
        QStringLiteral("servlet exception"),
        QStringLiteral("internal server error"),
        QStringLiteral("error interno del servidor"),
        QStringLiteral("jbweb000065"),
        QStringLiteral("jbweb000069"),
        QStringLiteral("jbweb000145"),
    };
    return markers;
}

QString pad_mes(const QString& month_number)
{
    bool ok = false;
    const int n = month_number.toInt(&ok);
    // Text that is no integer goes back unchanged.
    if (!ok)
        return month_number;
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

std::optional<QString> buscar_ruc(const QString& text)
{
    return first_group(re_ruc(), text);
}

QString unir_digitos(const QString& text)
{
    return QString(text).remove(re_espacios_entre_digitos());
}

std::optional<QString> buscar_ruc_etiquetado(const QString& text)
{
    return first_group(re_ruc_etiquetado(), text);
}

std::optional<QString> buscar_ruc_en_textos(const QStringList& textos)
{
    QStringList parts;
    parts.reserve(textos.size());
    for (const QString& t : textos)
        parts.append(unir_digitos(t));
    // Every text is tried for a label before any bare number counts: {"1234567890", "RUC:
    // 1234567890001"} gives 1234567890001. Searching text by text also stops a label from taking
    // the next text's number, since \s* would cross the joining line break.
    for (const QString& t : parts) {
        if (auto ruc = buscar_ruc_etiquetado(t))
            return ruc;
    }
    return buscar_ruc(parts.join(QLatin1Char('\n')));
}

std::optional<QString> buscar_anio(const QString& text)
{
    return first_group(re_anio(), text);
}

std::optional<QString> buscar_mes_numero(const QString& text)
{
    if (auto m = first_group(re_mes(), text))
        return pad_mes(*m);
    return std::nullopt;
}

std::optional<QString> buscar_mes_nombre(const QString& text)
{
    const QString lower = text.toLower();
    for (const auto& [name, number] : meses_map()) {
        if (lower.contains(name))
            return number;
    }
    return std::nullopt;
}

std::optional<Fecha> buscar_fecha(const QString& text)
{
    const auto m = re_fecha().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return Fecha{m.captured(1), m.captured(2), m.captured(3)};
}

std::optional<std::pair<QString, QString>> buscar_fecha_anio_mes(const QString& text)
{
    const auto f = buscar_fecha(text);
    if (!f)
        return std::nullopt;
    const int mes = f->mes.toInt();
    // "5/3/2024" gives ("2024", "03"); months 00 and 13 give nothing. The day is not checked.
    if (mes < 1 || mes > 12)
        return std::nullopt;
    return std::pair{f->anio, pad_mes(f->mes)};
}

// An empty argument matches nothing, so source and title can be tested in separate calls. The
// script in QueryContext.cpp applies the same rule and must change with this one.
bool es_error_servidor(const QString& page_source, const QString& title)
{
    const QString src = page_source.toLower();
    for (const QString& marker : errores_servidor()) {
        if (src.contains(marker))
            return true;
    }
    const QString t = title.toLower();
    return t.contains(QStringLiteral("error"))
        && (t.contains(QStringLiteral("500")) || t.contains(QStringLiteral("jboss")));
}

} // namespace velarix::portal::patterns

// The parts of table reading that need no browser.
#include "portal/TableLocator.h"

#include <QChar>

namespace velarix::portal {

QString _norm_header(const QString& s)
{
    if (s.isNull())
        return QStringLiteral("");
    const QString lowered = s.trimmed().toLower();

    // Full stops become spaces and every run of white space one space; no trim afterwards, so
    // "Nro." keeps a trailing space.
    QString spaced;
    spaced.reserve(lowered.size());
    bool in_space = false;
    for (QChar c : lowered) {
        if (c == QLatin1Char('.'))
            c = QLatin1Char(' ');
        if (c.isSpace()) {
            if (!in_space)
                spaced.append(QLatin1Char(' '));
            in_space = true;
        } else {
            spaced.append(c);
            in_space = false;
        }
    }

    // Accents go: decompose, then drop the non-spacing marks (whole code points, so marks
    // outside the basic plane are seen too).
    const QList<uint> ucs4 = spaced.normalized(QString::NormalizationForm_D).toUcs4();
    QString out;
    out.reserve(ucs4.size());
    for (uint cp : ucs4) {
        if (QChar::category(char32_t(cp)) == QChar::Mark_NonSpacing)
            continue;
        const char32_t one[1] = {char32_t(cp)};
        out.append(QString::fromUcs4(one, 1));
    }
    return out;
}

HeaderMap header_map_from_texts(const QStringList& header_texts)
{
    HeaderMap map;
    for (int pos = 0; pos < header_texts.size(); ++pos) {
        const QString key = _norm_header(header_texts.at(pos));
        if (key.isEmpty())
            continue; // counted, so later positions still match the row cells
        auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == key; });
        if (it != map.end())
            it->second = pos; // first place, last position
        else
            map.emplace_back(key, pos);
    }
    return map;
}

std::optional<int> find_idx(const HeaderMap& header_map, const QStringList& candidates, std::optional<int> default_idx)
{
    // Header order wins over candidate order.
    for (const auto& [header, pos] : header_map) {
        for (const QString& c : candidates) {
            if (header.contains(c))
                return pos;
        }
    }
    return default_idx;
}

} // namespace velarix::portal

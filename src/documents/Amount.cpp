#include "documents/Amount.h"

#include <limits>

namespace velarix::documents {

std::optional<Cents> parse_amount(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    const QStringView fraction = point < 0 ? QStringView() : text.mid(point + 1);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    // Whole units up to a trillion: far beyond any document, far below the cents' range.
    constexpr Cents max_units = 1'000'000'000'000LL;
    Cents units = 0;
    for (const QChar c : whole) {
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
        units = units * 10 + (c.unicode() - u'0');
        if (units > max_units)
            return std::nullopt;
    }
    int hundredths = 0;
    bool round_up = false;
    for (qsizetype i = 0; i < fraction.size(); ++i) {
        const QChar c = fraction[i];
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (i < 2)
            hundredths = hundredths * 10 + digit;
        else if (i == 2)
            round_up = digit >= 5; // half away from zero: the sign is applied after
    }
    if (fraction.size() == 1)
        hundredths *= 10;
    const Cents cents = units * 100 + hundredths + (round_up ? 1 : 0);
    return negative ? -cents : cents;
}

QString amount_text(Cents cents)
{
    const bool negative = cents < 0;
    const quint64 magnitude = negative ? quint64(-(cents + 1)) + 1 : quint64(cents);
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace velarix::documents

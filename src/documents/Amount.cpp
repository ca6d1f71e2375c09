/*
 * Reads decimal text into scaled integers and writes cents back as text, with integer arithmetic
 * throughout. The two parsers share one digit reader and differ in how many decimals they keep,
 * two or six.
 */
#include "documents/Amount.h"


namespace velarix::documents {

namespace {

// Decimal text to units of 10^-places, rounded half away from zero at that place.
std::optional<qint64> parse_scaled(QStringView text, int places)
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
    // A lone sign or a lone point has no digits and gives nothing, while "5." and ".5" are
    // accepted.
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    // Whole units up to a trillion: far beyond any document, far below the range at six places.
    constexpr qint64 max_units = 1'000'000'000'000LL;
    qint64 units = 0;
    for (const QChar c : whole) {
        // isDigit alone would also let in digits of other scripts, for which subtracting u'0'
        // gives no digit value.
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
        units = units * 10 + (c.unicode() - u'0');
        // Checked after each digit, so the next multiplication by ten cannot overflow.
        if (units > max_units)
            return std::nullopt;
    }
    qint64 part = 0;
    bool round_up = false;
    for (qsizetype i = 0; i < fraction.size(); ++i) {
        const QChar c = fraction[i];
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // "-3.456" at two places gives units 3, part 45 and a round-up from the 6: 346, then -346.
        // Later digits no longer count but must still be digits.
        if (i < places)
            part = part * 10 + digit;
        else if (i == places)
            round_up = digit >= 5; // half away from zero: the sign is applied after
    }
    qint64 scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    // Short fractions are padded: "7.5" at two places turns part 5 into 50.
    for (qsizetype i = fraction.size(); i < places; ++i)
        part *= 10;
    const qint64 value = units * scale + part + (round_up ? 1 : 0);
    return negative ? -value : value;
}

} // namespace

std::optional<Cents> parse_amount(QStringView text)
{
    return parse_scaled(text, 2);
}

std::optional<Micros> parse_exact_amount(QStringView text)
{
    return parse_scaled(text, 6);
}

Cents cents_of(Micros micros)
{
    const Micros half = MICROS_PER_CENT / 2;
    // Integer division cuts toward zero, so the half is added to the magnitude: -15000 becomes
    // -(20000 / 10000) = -2.
    return micros < 0 ? -((-micros + half) / MICROS_PER_CENT) : (micros + half) / MICROS_PER_CENT;
}

QString amount_text(Cents cents)
{
    const bool negative = cents < 0;
    // Adding one before negating keeps the lowest qint64 from overflowing.
    const quint64 magnitude = negative ? quint64(-(cents + 1)) + 1 : quint64(cents);
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace velarix::documents

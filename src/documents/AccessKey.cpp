/*
 * Checks an access key by its length and modulo-11 check digit and reads fields from fixed digit
 * positions. Those reads do no bounds checks: they rely on parse, the public way to turn text into
 * a key, having refused anything but 49 digits.
 */
#include "documents/AccessKey.h"

namespace velarix::documents {

int AccessKey::check_digit(QStringView first48)
{
    if (first48.size() != 48)
        return -1;
    int sum = 0;
    int weight = 2;
    for (qsizetype i = first48.size() - 1; i >= 0; --i) {
        const QChar c = first48[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        sum += (c.unicode() - u'0') * weight;
        // Weights run 2 to 7 from the rightmost digit and start again at 2.
        weight = weight == 7 ? 2 : weight + 1;
    }
    // A sum of 25 leaves 3 and gives 8; remainders 0 and 1 would give 11 and 10, which become the
    // single digits 0 and 1.
    const int d = 11 - sum % 11;
    return d == 11 ? 0 : d == 10 ? 1 : d;
}

bool AccessKey::is_valid(QStringView key)
{
    if (key.size() != 49)
        return false;
    const int d = check_digit(key.left(48));
    return d >= 0 && key[48] == QChar(u'0' + d);
}

std::optional<AccessKey> AccessKey::parse(const QString& text)
{
    if (!is_valid(text))
        return std::nullopt;
    return AccessKey(text);
}

QDate AccessKey::emission_date() const
{
    return QDate(m_text.mid(4, 4).toInt(), m_text.mid(2, 2).toInt(), m_text.left(2).toInt());
}

QString AccessKey::number() const
{
    return establishment() + QLatin1Char('-') + emission_point() + QLatin1Char('-') + sequence();
}

} // namespace velarix::documents

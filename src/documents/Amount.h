#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace velarix::documents {

// Amounts in cents: the documents write decimals, and sums must not drift.
using Cents = qint64;

// Decimal text as the documents write it ("115.00", "-3.456", "7"), read digit by digit and
// rounded half away from zero at the second decimal; never through binary floating point.
// Empty, malformed or out-of-range text gives nothing.
std::optional<Cents> parse_amount(QStringView text);

// Millionths of a unit: the document's own decimals, for checks that must not round first.
using Micros = qint64;
constexpr Micros MICROS_PER_CENT = 10'000;

// As parse_amount, kept to the sixth decimal (a seventh rounds half away from zero).
std::optional<Micros> parse_exact_amount(QStringView text);

// The nearest cents, half away from zero.
Cents cents_of(Micros micros);

// "-1234.50": the exact value of a cents count, with a point and two decimals.
QString amount_text(Cents cents);

} // namespace velarix::documents

#pragma once

#include "Documents.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace velarix::test {

// The type a workbook row names for a document the simulator made.
inline QString workbook_type(sim::DocType t)
{
    switch (t) {
    case sim::DocType::Factura: return QStringLiteral("Factura");
    case sim::DocType::Liquidacion: return QStringLiteral("Liquidación de compra");
    case sim::DocType::NotaCredito: return QStringLiteral("Nota de crédito");
    case sim::DocType::NotaDebito: return QStringLiteral("Nota de débito");
    case sim::DocType::GuiaRemision: return QStringLiteral("Guía de remisión");
    case sim::DocType::Retencion1:
    case sim::DocType::Retencion2: return QStringLiteral("Comprobante de retención");
    }
    return {};
}

// Excel's serial date: days since 30 December 1899, the time as a fraction.
inline double excel_serial(const QDateTime& dt)
{
    return double(QDate(1899, 12, 30).daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace velarix::test

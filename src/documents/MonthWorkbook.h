#pragma once

#include "documents/DocumentFields.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace velarix::documents {

// One listed document: its fields and the files beside it.
struct SummaryRow {
    DocumentFields fields;
    QString xml_name; // file name in the folder
    QString pdf_name; // empty when the folder holds no PDF of that key
};

// A refused file kept for inspection: what could be read of it, and the check's verdict.
struct ReviewRow {
    QDate fecha_emision;
    DocumentType type = DocumentType::Desconocido;
    QString numero, emisor_ruc, emisor_nombre;
    std::optional<Cents> total;
    QString motivo;
    QString file_name; // relative to the month folder: "_revisar/KEY.xml"
    QString pdf_name;  // the row's PDF in the month folder, empty when none
};

// Whose month it is, as its folder says: DEST/{ruc}/recibidos/{año}/{mes}.
struct MonthOfTaxpayer {
    QString ruc;
    int year = 0;
    int month = 0;
};

// "Marzo"
QString month_name(int month);
// "{Razón social} · RUC {ruc} · Recibidos · {Mes} {año}"; the RUC alone when no document names it.
QString month_title(const MonthOfTaxpayer& m, const std::vector<SummaryRow>& rows);

// Writes the month's sheets to path, the fingerprint of the files they were read from among its
// properties; empty on success, else why (Spanish). A code the annex sheet shows as the XML writes
// it, not knowing it, is said once in codes.
QString write_month_workbook(const QString& path, const MonthOfTaxpayer& month, const std::vector<SummaryRow>& rows,
                             const std::vector<ReviewRow>& review, const QString& fingerprint, QStringList* codes = nullptr);

} // namespace velarix::documents

#pragma once

#include "documents/DocumentType.h"

#include <QDate>
#include <QString>

#include <optional>

namespace velarix::documents {

enum class Direction { Recibidos, Emitidos };

struct YearMonth {
    int year = 0;
    int month = 0;
    friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// The other party as a received XML names it.
struct OtherParty {
    QString id;
    QString tipo_id; // tipoIdentificacion: 04 RUC, 05 cédula, 06 pasaporte, 07 consumidor final, 08 exterior
    DocumentType type = DocumentType::Desconocido;
};

struct FolderInput {
    std::optional<QString> page_ruc;         // none when the page showed no taxpayer
    std::optional<YearMonth> page_period;    // none when the page showed no period
    Direction direction = Direction::Recibidos;
    QString clave;                           // the row's access key
    std::optional<OtherParty> other_party;   // received documents whose XML was read
};

struct FolderDecision {
    QString ruc;          // the taxpayer folder; "SIN_RUC" when nothing names one
    YearMonth period;
    bool period_from_key = false;     // the key's emission date chose the month
    bool period_differs = false;      // ... and the page showed another month
    bool period_unknown = false;      // neither page nor key gave one: the current month
    bool taxpayer_differs = false;    // the document names another taxpayer than the page
};

// Where a document is filed: the key's date wins over the page's period, and the document's
// taxpayer over the page's when it can be told for certain.
FolderDecision decide_folder(const FolderInput& in, QDate today = QDate::currentDate());

// A cédula and a RUC name the same person when their first 10 digits agree.
bool same_taxpayer(const QString& a, const QString& b);

// "recibidos" / "emitidos".
QString direction_folder(Direction d);

// The subfolder of a month where files that are no document are kept for inspection.
inline QString review_folder_name() { return QStringLiteral("_revisar"); }

// The run's one warning for documents filed by their own date instead of the page's period.
QString period_warning(int documents);
// The run's one warning for documents filed under the taxpayer they name.
QString taxpayer_warning(int documents, const QString& ruc);

} // namespace velarix::documents

/*
 * Decides the taxpayer and month under which a document is filed, and words the warnings for those
 * filed elsewhere than the page suggests. decide_folder settles the month first, then the
 * taxpayer, each from the document when it can and from the page otherwise. The two choices are
 * independent, and flags in the result tell the caller which source won.
 */
#include "documents/FolderRule.h"

#include "documents/AccessKey.h"

#include <QRegularExpression>

namespace velarix::documents {

namespace {

const QString CONSUMIDOR_FINAL = QStringLiteral("9999999999999");

// Tests the length and the digits only; no check digit is computed.
bool is_cedula_or_ruc(const QString& id)
{
    static const QRegularExpression digits(QStringLiteral("^(\\d{10}|\\d{13})$"));
    return digits.match(id).hasMatch();
}

// Only a party that is surely the taxpayer may move a received document to another folder.
std::optional<QString> certain_taxpayer(const OtherParty& p)
{
    const QString id = p.id.trimmed();
    if (p.type == DocumentType::GuiaRemision)
        return std::nullopt;
    if (p.tipo_id == QLatin1String("06") || p.tipo_id == QLatin1String("07") || p.tipo_id == QLatin1String("08"))
        return std::nullopt;
    // The prefix test also catches ten nines, the cédula-length form of the final consumer's id.
    if (!is_cedula_or_ruc(id) || id == CONSUMIDOR_FINAL || id.startsWith(QLatin1String("9999999999")))
        return std::nullopt;
    return id;
}

} // namespace

bool same_taxpayer(const QString& a, const QString& b)
{
    // Anything shorter than a cédula has no common prefix to trust and must match whole. Otherwise
    // 0102030405 and 0102030405001 are the same taxpayer.
    if (a.size() < 10 || b.size() < 10)
        return a == b;
    return a.left(10) == b.left(10);
}

QString direction_folder(Direction d)
{
    return d == Direction::Emitidos ? QStringLiteral("emitidos") : QStringLiteral("recibidos");
}

QString period_warning(int documents)
{
    if (documents == 1)
        return QStringLiteral("1 documento tiene fecha de emisión fuera del periodo mostrado en la página; "
                              "se guarda según su propia fecha.");
    return QStringLiteral("%1 documentos tienen fecha de emisión fuera del periodo mostrado en la página; "
                          "se guardan según su propia fecha.")
        .arg(documents);
}

QString taxpayer_warning(int documents, const QString& ruc)
{
    if (documents == 1)
        return QStringLiteral("1 documento es de otro contribuyente (%1); se guarda en su carpeta.").arg(ruc);
    return QStringLiteral("%1 documentos son de otro contribuyente (%2); se guardan en su carpeta.").arg(documents).arg(ruc);
}

FolderDecision decide_folder(const FolderInput& in, QDate today)
{
    FolderDecision out;
    const auto key = AccessKey::parse(in.clave);

    const QDate emitted = key ? key->emission_date() : QDate();
    if (emitted.isValid()) {
        out.period = {emitted.year(), emitted.month()};
        out.period_from_key = true;
        // A key of May on a page showing June files under May and sets this; with no page period
        // there is nothing to differ from.
        out.period_differs = in.page_period && !(*in.page_period == out.period);
    } else if (in.page_period) {
        out.period = *in.page_period;
    } else {
        out.period = {today.year(), today.month()};
        out.period_unknown = true;
    }

    std::optional<QString> document_ruc;
    if (in.direction == Direction::Emitidos) {
        // The issuer of an issued document is the taxpayer, so the key alone is enough.
        if (key)
            document_ruc = key->issuer_ruc();
    } else if (in.other_party) {
        document_ruc = certain_taxpayer(*in.other_party);
    }

    const bool page_has_ruc = in.page_ruc && !in.page_ruc->trimmed().isEmpty();
    if (document_ruc && !page_has_ruc && document_ruc->size() == 10) {
        // A cédula names the person whose RUC it begins.
        out.ruc = *document_ruc + QStringLiteral("001");
    } else if (document_ruc && (!page_has_ruc || !same_taxpayer(*document_ruc, *in.page_ruc))) {
        out.ruc = *document_ruc;
        out.taxpayer_differs = page_has_ruc;
    } else if (page_has_ruc) {
        // Reached also when the document names the same person: the page's RUC is kept, so a
        // cédula does not open a second folder beside it.
        out.ruc = *in.page_ruc;
    } else {
        out.ruc = QStringLiteral("SIN_RUC");
    }
    return out;
}

} // namespace velarix::documents

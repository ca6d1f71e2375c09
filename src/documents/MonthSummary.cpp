/*
 * Turns a month folder of received documents into the contents of its summary workbook and writes
 * that workbook when it is out of date. collect() reads the folder, the review subfolder and the
 * run record into accepted rows, review rows and one fingerprint. needs_update() compares that
 * fingerprint with the one sealed in the workbook on disk, and write_contents() hands rows and
 * fingerprint to write_month_workbook() through replace_sealed_workbook(). month_of() judges by
 * the path alone whether a folder is a month. Inside collect() the order matters: PDFs are indexed
 * before the XMLs that look them up, and filed keys are known before refused files are read.
 */
#include "documents/MonthSummary.h"

#include "core/FileErrorText.h"
#include "documents/AccessKey.h"
#include "documents/FolderRule.h"
#include "documents/PdfCheck.h"
#include "documents/RunRecord.h"
#include "documents/SealedWorkbook.h"
#include "documents/WorkbookSeal.h"
#include "documents/XmlCheck.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace velarix::documents {

namespace {

// Bumped when the workbook's layout changes, so an older month is written again.
constexpr const char* LAYOUT = "libro 3";

// Expects a name without its extension, as the pattern is anchored at the end: "X_(1)" matches,
// "X_(1).pdf" does not.
bool is_copy(const QString& base)
{
    static const QRegularExpression copy(QStringLiteral("_\\(\\d+\\)$"));
    return copy.match(base).hasMatch();
}

// "X_(12)" gives "X"; a name without the suffix comes back unchanged. One suffix goes per call, so
// "X_(1)_(2)" gives "X_(1)".
QString without_copy_suffix(const QString& base)
{
    static const QRegularExpression copy(QStringLiteral("_\\(\\d+\\)$"));
    return QString(base).remove(copy);
}

// Case is ignored, so "A.XML" counts as an XML too.
bool has_suffix(const QFileInfo& fi, const char* suffix)
{
    return fi.suffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

// Whatever can be read of a refused XML: the signed document inside a wrapper, or the file itself.
std::optional<DocumentFields> readable_fields(const QByteArray& bytes)
{
    XmlParse outer = parse_xml(bytes);
    if (!outer.root)
        return std::nullopt;
    AuthorizedXml x;
    // Two wrappers are understood: a root that is itself an autorizacion, or a list of them
    // further down, of which the first is taken. The pointer looks into outer, so outer has to
    // stay unmoved while it is in use.
    const XmlElement* autorizacion = outer.root->name == QLatin1String("autorizacion") ? &*outer.root : nullptr;
    if (!autorizacion)
        if (const auto list = outer.root->all(u"autorizaciones/autorizacion"); !list.empty())
            autorizacion = list.front();
    if (autorizacion) {
        x.estado = autorizacion->text_at(u"estado");
        const QString inner = autorizacion->text_at(u"comprobante");
        // The signed document travels as text inside comprobante and needs a parse of its own;
        // when that fails, no field can be given.
        XmlParse parsed = parse_xml(inner.toUtf8());
        if (!parsed.root)
            return std::nullopt;
        x.document = std::move(*parsed.root);
    } else {
        x.document = std::move(*outer.root);
    }
    // A root of no known document type yields no fields, and review_row() then relies on the key.
    if (type_for_root(x.document.name) == DocumentType::Desconocido)
        return std::nullopt;
    x.clave_acceso = x.document.text_at(u"infoTributaria/claveAcceso");
    return read_fields(x);
}

// A refused file's row: what its XML says where it can be read, else what its key says, else its name.
ReviewRow review_row(const QString& relative, const QString& motivo, const std::optional<DocumentFields>& f,
                     const std::optional<AccessKey>& key)
{
    ReviewRow r;
    r.file_name = relative;
    r.motivo = motivo;
    if (f) {
        r.fecha_emision = f->fecha_emision;
        r.type = f->type;
        r.numero = f->numero;
        r.emisor_ruc = f->emisor_ruc;
        r.emisor_nombre = f->emisor_nombre;
        r.total = f->total;
    }
    if (key) {
        // The gaps are filled one by one: an XML with a date but no number keeps its date and
        // takes the number from the key. The issuer's name and the total are not looked for in the
        // key and stay as the XML left them.
        if (!r.fecha_emision.isValid())
            r.fecha_emision = key->emission_date();
        if (r.type == DocumentType::Desconocido)
            r.type = type_for_cod_doc(key->cod_doc());
        if (r.numero.isEmpty())
            r.numero = key->number();
        if (r.emisor_ruc.isEmpty())
            r.emisor_ruc = key->issuer_ruc();
    }
    return r;
}

QByteArray hash_hex(const QByteArray& bytes)
{
    // The hash is used to tell one content from another: collect() feeds it into the month's
    // fingerprint.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// Why a document filed in this folder belongs to another month; empty when it is this one's.
// The access key's date is the document's own: the folder's name may have been changed by hand.
QString other_month(const DocumentFields& f, const std::optional<MonthOfTaxpayer>& folder)
{
    // Outside a recognised month folder there is no month to compare with, so nothing is reported.
    if (!folder)
        return {};
    const auto key = AccessKey::parse(f.clave_acceso);
    const QDate emitted = key && key->emission_date().isValid() ? key->emission_date() : f.fecha_emision;
    // A document without a valid date stays in the month. One emitted on 31/03/2024 in the folder
    // of April 2024 gets "Emitido en marzo de 2024; esta carpeta es de abril de 2024."
    if (!emitted.isValid() || (emitted.year() == folder->year && emitted.month() == folder->month))
        return {};
    return QStringLiteral("Emitido en %1 de %2; esta carpeta es de %3 de %4.")
        .arg(month_name(emitted.month()).toLower())
        .arg(emitted.year())
        .arg(month_name(folder->month).toLower())
        .arg(folder->year);
}

// Documents of the month's latest run that went to another month's or another taxpayer's folder,
// with where they went; a row whose key names nothing readable keeps its key as its number.
std::vector<ReviewRow> filed_elsewhere(const QString& folder)
{
    const MonthRecord record = read_record(folder);
    // Searched from the last line back. A line without an end or without rows is passed over, so
    // an unfinished run does not hide the finished one before it.
    const auto latest = std::find_if(record.lines.rbegin(), record.lines.rend(),
                                     [](const RecordLine& l) { return l.fin && l.has_rows; });
    std::vector<ReviewRow> out;
    if (latest == record.lines.rend())
        return out;
    for (const RecordedRow& row : latest->rows) {
        // The first file that went elsewhere stands for the whole row, so a document whose XML and
        // PDF both moved gives one review row.
        const auto away = std::find_if(row.files.begin(), row.files.end(), [](const RecordedFile& f) {
            return f.went == FileWent::OtroMes || f.went == FileWent::OtroContribuyente;
        });
        if (away == row.files.end())
            continue;
        const QString where = QDir::toNativeSeparators(away->path);
        // The path is taken as relative to the destination root: the four steps up leave the
        // month, the year, recibidos and the taxpayer's folder. The result is also the target of
        // the link in the review sheet.
        ReviewRow r = review_row(QStringLiteral("../../../../") + away->path,
                                 away->went == FileWent::OtroMes
                                     ? QStringLiteral("archivado en otro mes por su clave: %1").arg(where)
                                     : QStringLiteral("archivado en la carpeta de otro contribuyente: %1").arg(where),
                                 std::nullopt, AccessKey::parse(row.clave));
        if (r.numero.isEmpty())
            r.numero = row.clave;
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

QString MonthSummary::file_name(const MonthOfTaxpayer& m)
{
    // The month is padded to two digits, so that month 4 of 2024 ends in "2024-04.xlsx" and the
    // names sort by date.
    return QStringLiteral("Resumen %1 %2-%3.xlsx").arg(m.ruc).arg(m.year).arg(m.month, 2, 10, QLatin1Char('0'));
}

std::optional<MonthOfTaxpayer> MonthSummary::month_of(const QString& folder)
{
    // Either separator: a Windows path reads the same wherever it is handled.
    const QStringList parts = QDir::cleanPath(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))).split(QLatin1Char('/'));
    // The path is read from its end, so whatever lies above the taxpayer's folder is free:
    // {ruc}/recibidos/2024/04 gives month 4 of 2024. Nothing here asks whether the folder exists.
    if (parts.size() < 4)
        return std::nullopt;
    bool year_ok = false, month_ok = false;
    MonthOfTaxpayer m;
    m.month = parts[parts.size() - 1].toInt(&month_ok);
    m.year = parts[parts.size() - 2].toInt(&year_ok);
    m.ruc = parts[parts.size() - 4];
    // A folder of documents whose taxpayer is unknown ("SIN_RUC", "_sin_…") is nobody's month.
    static const QRegularExpression taxpayer(QStringLiteral("^\\d{10}(\\d{3})?$"));
    if (!year_ok || !month_ok || m.month < 1 || m.month > 12 || !taxpayer.match(m.ruc).hasMatch()
        || parts[parts.size() - 3] != direction_folder(Direction::Recibidos))
        return std::nullopt;
    return m;
}

MonthContents MonthSummary::collect(const QString& folder)
{
    // The fingerprint depends on the order in which files are added, so both listings are sorted
    // by name: the same files have to give the same result on each call.
    MonthContents out;
    QCryptographicHash fingerprint(QCryptographicHash::Sha256);
    fingerprint.addData(QByteArray(LAYOUT));
    // The zero byte and the newline keep entries apart. Without them, name "a" with content "bc"
    // would hash like name "ab" with content "c".
    const auto note_file = [&](const QString& name, const QByteArray& what) {
        fingerprint.addData(name.toUtf8());
        fingerprint.addData(QByteArray(1, '\0'));
        fingerprint.addData(what);
        fingerprint.addData(QByteArray(1, '\n'));
    };

    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    std::map<QString, QString> pdf_by_base;
    for (const QFileInfo& fi : files)
        if (has_suffix(fi, "pdf") && !is_copy(fi.completeBaseName())) {
            // A PDF enters the fingerprint by name and size, without being read. emplace() keeps
            // the first file when A.PDF and A.pdf share a base name.
            pdf_by_base.emplace(fi.completeBaseName(), fi.fileName());
            note_file(fi.fileName(), QByteArray::number(fi.size()));
        }
    const auto pdf_of = [&](const QString& base) {
        const auto it = pdf_by_base.find(base);
        return it == pdf_by_base.end() ? QString() : it->second;
    };

    const auto month = month_of(folder);
    std::set<QString> keys;
    for (const QFileInfo& fi : files) {
        if (!has_suffix(fi, "xml") || is_copy(fi.completeBaseName()))
            continue;
        QFile file(fi.filePath());
        // An XML that cannot be opened gets a line in skipped but no row and no fingerprint entry,
        // and the rest of the folder is still read.
        if (!file.open(QIODevice::ReadOnly)) {
            out.skipped << QStringLiteral("%1: no se pudo leer (%2)").arg(fi.fileName(), file.errorString());
            continue;
        }
        const QByteArray bytes = file.readAll();
        note_file(fi.fileName(), hash_hex(bytes));
        const XmlCheckResult check = check_xml(bytes, QString());
        if (!check.ok) {
            out.skipped << QStringLiteral("%1: %2").arg(fi.fileName(), check.motivo);
            // A refused file still becomes a row. The key is tried from the file's name, because
            // the XML itself may be unreadable.
            ReviewRow r = review_row(fi.fileName(), check.motivo, readable_fields(bytes), AccessKey::parse(fi.completeBaseName()));
            r.pdf_name = pdf_of(fi.completeBaseName());
            out.review.push_back(std::move(r));
            continue;
        }
        SummaryRow row;
        row.fields = read_fields(*check.xml);
        // Files come in name order, so the first name wins when two XMLs hold the same key. The
        // key is noted before the month is checked: a document of another month also counts as
        // filed when the review folder is read below.
        if (!keys.insert(row.fields.clave_acceso).second)
            continue;
        if (const QString why = other_month(row.fields, month); !why.isEmpty()) {
            // Listed, never summed into a month it is not of.
            ReviewRow r = review_row(fi.fileName(), why, row.fields, AccessKey::parse(row.fields.clave_acceso));
            r.pdf_name = pdf_of(fi.completeBaseName());
            out.review.push_back(std::move(r));
            continue;
        }
        row.xml_name = fi.fileName();
        row.pdf_name = pdf_of(fi.completeBaseName());
        out.rows.push_back(std::move(row));
    }

    // What was refused and kept for inspection, unless the document was filed authorised since:
    // one row per document, from its latest refused XML (its PDF's only when no XML was refused).
    struct Latest {
        QDateTime when;
        bool xml = false;
        ReviewRow row;
    };
    std::map<QString, Latest> latest;
    // An XML replaces a PDF whatever their times, a PDF does not replace an XML, and between two
    // of a kind the later one wins. With X.xml of 10:00, X_(1).xml of 12:00 and X.pdf of 13:00,
    // the row of X_(1).xml stays. On equal times the one read last wins.
    const auto keep = [&](const QString& base, const QFileInfo& fi, bool xml, ReviewRow r) {
        const QDateTime when = fi.lastModified();
        const auto it = latest.find(base);
        if (it == latest.end() || (xml && !it->second.xml) || (xml == it->second.xml && when >= it->second.when))
            latest[base] = {when, xml, std::move(r)};
    };
    const QDir review(dir.filePath(review_folder_name()));
    for (const QFileInfo& fi : review.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const bool xml = has_suffix(fi, "xml");
        if (!xml && !has_suffix(fi, "pdf"))
            continue;
        // Copies share one entry here, unlike in the month folder, where they are left out: X.xml
        // and X_(1).xml both count as X.
        const QString base = without_copy_suffix(fi.completeBaseName());
        const auto key = AccessKey::parse(base);
        // The document has been filed, so its refused leftovers are dropped before they are read
        // and do not enter the fingerprint.
        if (key && keys.count(key->text()))
            continue;
        const QString relative = review_folder_name() + QLatin1Char('/') + fi.fileName();
        QFile file(fi.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (xml) {
            const QByteArray bytes = file.readAll();
            note_file(relative, hash_hex(bytes));
            const XmlCheckResult check = check_xml(bytes, key ? key->text() : QString());
            // An XML that passes the check is listed too when its key is not among the filed ones,
            // with a reason of its own in place of the check's.
            ReviewRow r = review_row(relative, check.ok ? QStringLiteral("comprobante autorizado, copia de otro archivo") : check.motivo,
                                     check.ok ? std::optional(read_fields(*check.xml)) : readable_fields(bytes), key);
            if (check.ok && keys.count(check.xml->clave_acceso))
                continue; // the same document under another name is filed
            // The linked PDF is the one in the month folder, not one lying in the review folder.
            r.pdf_name = pdf_of(base);
            keep(base, fi, true, std::move(r));
        } else {
            note_file(relative, QByteArray::number(fi.size()));
            if (pdf_file_is_complete(fi.filePath()))
                continue; // a whole PDF kept aside is no refused document
            ReviewRow r = review_row(relative, QStringLiteral("el PDF está incompleto"), std::nullopt, key);
            r.pdf_name = pdf_of(base);
            keep(base, fi, false, std::move(r));
        }
    }
    for (auto& [base, l] : latest)
        out.review.push_back(std::move(l.row));

    // The record of the month's runs: a new run's line makes a new workbook.
    if (QFile record(dir.filePath(RECORD_FILE_NAME)); record.open(QIODevice::ReadOnly))
        note_file(RECORD_FILE_NAME, hash_hex(record.readAll()));
    for (ReviewRow& r : filed_elsewhere(folder))
        out.review.push_back(std::move(r));

    // An invalid QDate compares lower than any valid one, so rows without a date come first. The
    // key breaks ties, which keeps the order independent of file names.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const SummaryRow& a, const SummaryRow& b) {
        if (a.fields.fecha_emision != b.fields.fecha_emision)
            return a.fields.fecha_emision < b.fields.fecha_emision;
        return a.fields.clave_acceso < b.fields.clave_acceso;
    });
    // Here the file name breaks ties, because a refused file may have neither a readable key nor a
    // number.
    std::stable_sort(out.review.begin(), out.review.end(), [](const ReviewRow& a, const ReviewRow& b) {
        if (a.fecha_emision != b.fecha_emision)
            return a.fecha_emision < b.fecha_emision;
        return a.file_name < b.file_name;
    });
    out.fingerprint = QString::fromLatin1(fingerprint.result().toHex());
    return out;
}

bool MonthSummary::needs_update(const QString& folder)
{
    const auto month = month_of(folder);
    if (!month)
        return false;
    const QDir dir(folder);
    const QFileInfo book(dir.filePath(file_name(*month)));
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.xml"), QStringLiteral("*.XML"), QStringLiteral("*.pdf")},
                                                  QDir::Files);
    if (files.isEmpty())
        return false;
    if (!book.isFile())
        return true;
    // Times are compared before anything is opened: when no listed file is newer than the
    // workbook, the cost of collect() is saved.
    if (std::none_of(files.begin(), files.end(), [&](const QFileInfo& x) { return x.lastModified() > book.lastModified(); }))
        return false;
    // A newer file may hold the same bytes (fetched again): the fingerprint decides, so the
    // workbook's own time never has to be moved to say it was looked at.
    const auto seal = read_seal(book.filePath());
    // A workbook whose seal cannot be read counts as out of date.
    return !seal || seal->documents != collect(folder).fingerprint;
}

SummaryResult MonthSummary::write(const QString& folder)
{
    return write_contents(folder, collect(folder));
}

SummaryResult MonthSummary::write_contents(const QString& folder, const MonthContents& contents)
{
    SummaryResult result;
    result.skipped = contents.skipped;
    result.documents = int(contents.rows.size() + contents.review.size());
    const auto month = month_of(folder);
    if (!month) {
        // Without a month there is no taxpayer or date to build a name from, so the result carries
        // the fixed old name as its path.
        result.path = QDir(folder).filePath(old_file_name());
        return failed(result, QStringLiteral("la carpeta no es la de un mes de comprobantes recibidos"));
    }
    const QDir dir(folder);
    result.path = dir.filePath(file_name(*month));
    if (contents.rows.empty() && contents.review.empty()) {
        result.status = SummaryResult::Status::NoDocuments;
        result.warning = QStringLiteral("No se escribió %1: la carpeta no tiene comprobantes.")
                             .arg(QDir::toNativeSeparators(result.path));
        return result;
    }

    // The note is given only while the new workbook does not exist yet, so later runs do not
    // repeat it.
    if (!QFileInfo(result.path).isFile() && QFileInfo::exists(dir.filePath(old_file_name())))
        result.notes << QStringLiteral("%1 es de una versión anterior y no se modifica; el resumen del mes se escribe a su lado: %2.")
                            .arg(old_file_name(), file_name(*month));
    SummaryResult put = replace_sealed_workbook(result.path, contents.fingerprint, QStringLiteral("resumen"), [&](const QString& temp) {
        return write_month_workbook(temp, *month, contents.rows, contents.review, contents.fingerprint, &result.codes);
    });
    // replace_sealed_workbook() returns a result of its own, so what was gathered before is copied
    // onto it. codes is filled while the callback runs and must be read after the call; the
    // earlier notes go first.
    put.skipped = result.skipped;
    put.documents = result.documents;
    put.codes = result.codes;
    put.notes = result.notes + put.notes;
    return put;
}

} // namespace velarix::documents

/*
 * Seals a workbook by storing a hash of its zip parts in its custom properties, and later tells
 * whether those parts still match. seal_workbook runs once on a finished file that holds the
 * placeholder, and swaps the placeholder for the hash. is_sealed_and_intact reads the stored
 * values back with read_seal and computes the hash again to compare. Both sides use hash_of, so a
 * change to it makes existing seals stop matching.
 */
#include "documents/WorkbookSeal.h"

#include "documents/LibraryFiles.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <zip.h>

#include <map>

namespace velarix::documents {

namespace {

// Left out of the hash because the hash is written into this part; including it would change the
// very value being stored.
constexpr const char* PROPERTIES_PART = "docProps/custom.xml";

struct Archive {
    zip_t* z = nullptr;
    explicit Archive(const QString& path, int flags)
    {
        z = open_zip(path, flags);
    }
    // Discarding closes the archive without writing changes, so each early return in seal_workbook
    // leaves the file as it was.
    ~Archive()
    {
        if (z)
            zip_discard(z);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Needs an open archive. A part of unknown size, one above 256 MiB or a short read gives
    // nothing, and hash_of then gives up with an empty string instead of hashing partial content.
    std::optional<QByteArray> read(zip_uint64_t index) const
    {
        zip_stat_t st;
        if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > 256u * 1024 * 1024)
            return std::nullopt;
        zip_file_t* f = zip_fopen_index(z, index, 0);
        if (!f)
            return std::nullopt;
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t n = zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        if (n != zip_int64_t(st.size))
            return std::nullopt;
        return bytes;
    }
};

QString hash_of(const Archive& a)
{
    // By part name, so the order the parts were stored in does not matter.
    std::map<QByteArray, zip_uint64_t> parts;
    const zip_int64_t n = zip_get_num_entries(a.z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(a.z, zip_uint64_t(i), 0);
        if (name && qstrcmp(name, PROPERTIES_PART) != 0)
            parts.emplace(QByteArray(name), zip_uint64_t(i));
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const auto& [name, index] : parts) {
        const auto bytes = a.read(index);
        if (!bytes)
            return {};
        h.addData(name);
        h.addData(QByteArray::number(bytes->size()));
        h.addData(*bytes);
    }
    return QString::fromLatin1(h.result().toHex());
}

// A property that is absent and one that is empty both give an empty string, which read_seal
// treats as no seal.
QString property(const QByteArray& xml, const char* name)
{
    const QRegularExpression re(QStringLiteral("name=\"%1\"><vt:lpwstr>([^<]*)</vt:lpwstr>")
                                    .arg(QRegularExpression::escape(QString::fromUtf8(name))));
    const auto m = re.match(QString::fromUtf8(xml));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

// SHA-256 gives 32 bytes, or 64 hex digits, so the hash fits the placeholder's place exactly.
QString seal_placeholder()
{
    return QString(64, QLatin1Char('0'));
}

QString workbook_content_hash(const QString& path)
{
    const Archive a(path, ZIP_RDONLY);
    return a.z ? hash_of(a) : QString();
}

std::optional<WorkbookSeal> read_seal(const QString& path)
{
    const Archive a(path, ZIP_RDONLY);
    if (!a.z)
        return std::nullopt;
    const zip_int64_t index = zip_name_locate(a.z, PROPERTIES_PART, 0);
    if (index < 0)
        return std::nullopt;
    const auto xml = a.read(zip_uint64_t(index));
    if (!xml)
        return std::nullopt;
    WorkbookSeal s{property(*xml, seal_documents_property()), property(*xml, seal_content_property())};
    if (s.documents.isEmpty() || s.content.isEmpty())
        return std::nullopt;
    return s;
}

bool seal_workbook(const QString& path)
{
    Archive a(path, 0);
    if (!a.z)
        return false;
    const zip_int64_t index = zip_name_locate(a.z, PROPERTIES_PART, 0);
    const QString hash = hash_of(a);
    if (index < 0 || hash.isEmpty())
        return false;
    const auto xml = a.read(zip_uint64_t(index));
    if (!xml)
        return false;
    const QByteArray placeholder = seal_placeholder().toLatin1();
    // Exactly one match is required, so a file already sealed is refused, as is one where the
    // placeholder appears twice.
    if (xml->count(placeholder) != 1)
        return false;
    // libzip reads the buffer when the archive is closed: it must outlive zip_close.
    QByteArray sealed = *xml;
    sealed.replace(placeholder, hash.toLatin1());
    zip_source_t* src = zip_source_buffer(a.z, sealed.constData(), zip_uint64_t(sealed.size()), 0);
    if (!src)
        return false;
    // On success the archive takes over src; only after a failure must it be freed here.
    if (zip_file_replace(a.z, zip_uint64_t(index), src, ZIP_FL_ENC_UTF_8) != 0) {
        zip_source_free(src);
        return false;
    }
    const bool ok = zip_close(a.z) == 0;
    // A successful zip_close has freed the handle, so it is cleared to keep the destructor from
    // discarding it again.
    if (ok)
        a.z = nullptr;
    return ok;
}

// seal is filled as soon as one is read, even if the content no longer matches and the result is
// false. replace_sealed_workbook relies on this to compare the fingerprint of an edited workbook.
bool is_sealed_and_intact(const QString& path, WorkbookSeal* seal)
{
    const auto s = read_seal(path);
    if (!s)
        return false;
    if (seal)
        *seal = *s;
    const QString now = workbook_content_hash(path);
    return !now.isEmpty() && now == s->content;
}

} // namespace velarix::documents

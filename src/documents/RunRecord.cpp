/*
 * Turns the runs of a month into JSON lines and back, and keeps the record file made of them. On
 * the write path, append_record serialises one line with line_json, adds it at the end of the file
 * and calls compact once the file has grown too large. On the read path, read_record splits the
 * bytes with raw_lines, decodes them with parse_line and counts what fails. Both paths share the
 * two word tables. The only state kept between calls is the mutex-guarded set of files already
 * warned about.
 */
#include "documents/RunRecord.h"

#include "core/FileErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#if defined(_WIN32)
#include "win/WinFiles.h"
#endif

namespace velarix::documents {

namespace {

// parse_line rejects a line whose "v" differs, so raising this number makes the lines already on
// disk count as unreadable, and compact carries them over as raw text.
constexpr int VERSION = 1;

// These words are what the file stores. Renaming one makes parse_line refuse the older end lines
// that carry it, and a new ending needs an entry here as well as a case in ending_text.
const std::array<std::pair<RunEnding, const char*>, 8> ENDINGS{{
    {RunEnding::Completa, "completa"},
    {RunEnding::Incompleta, "incompleta"},
    {RunEnding::Detenida, "detenida"},
    {RunEnding::SesionTerminada, "sesion_terminada"},
    {RunEnding::NavegadorPerdido, "navegador_perdido"},
    {RunEnding::NavegadorCongelado, "navegador_congelado"},
    {RunEnding::Cerrada, "cerrada"},
    {RunEnding::NoIniciada, "no_iniciada"},
}};

// An unknown word is treated more softly than in ENDINGS: parse_line reads it as Falta and keeps
// the line.
const std::array<std::pair<FileWent, const char*>, 5> WENT{{
    {FileWent::Aqui, "aqui"},
    {FileWent::OtroMes, "otro_mes"},
    {FileWent::OtroContribuyente, "otro_contribuyente"},
    {FileWent::Revisar, "revisar"},
    {FileWent::Falta, "falta"},
}};

template <typename E, std::size_t N>
QString word_of(const std::array<std::pair<E, const char*>, N>& table, E e)
{
    for (const auto& [v, w] : table)
        if (v == e)
            return QString::fromLatin1(w);
    return {};
}

template <typename E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, const char*>, N>& table, const QString& w)
{
    for (const auto& [v, word] : table)
        if (w == QLatin1String(word))
            return v;
    return std::nullopt;
}

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// The dot hides it on Linux; Windows needs the attribute.
void hide(const QString& path)
{
#if defined(_WIN32)
    win::set_hidden(QDir::toNativeSeparators(path).toStdWString(), true);
#else
    (void)path;
#endif
}

// Files already warned about in this process: one warning each.
std::mutex warned_lock;
std::set<QString> warned;

// A count of zero returns before the path is stored, so a file that gains foreign lines later can
// still warn. Otherwise the first call for a path gets the text and later ones an empty string.
QString warn_once(const QString& path, int foreign)
{
    if (foreign == 0)
        return {};
    std::lock_guard lock(warned_lock);
    if (!warned.insert(QFileInfo(path).absoluteFilePath()).second)
        return {};
    return QStringLiteral("%1 tiene líneas que no escribió Velarix; se omiten.").arg(QDir::toNativeSeparators(path));
}

// The raw lines of the file, without their line breaks; a last line without one included.
QList<QByteArray> raw_lines(const QByteArray& bytes)
{
    QList<QByteArray> out = bytes.split('\n');
    // Bytes that end in a line break split into one extra empty piece, so two complete lines give
    // three pieces. Dropping the last one leaves two, and empty input gives an empty list.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    for (QByteArray& l : out)
        if (l.endsWith('\r'))
            l.chop(1);
    return out;
}

// Only the presence of "v" counts, not its value, so a line from another version is still ours
// even though parse_line returns nothing for it.
bool is_ours(const QByteArray& raw)
{
    const QJsonDocument d = QJsonDocument::fromJson(raw);
    return d.isObject() && d.object().contains(QLatin1String("v"));
}

// The file rewritten with rows only in its latest runs; lines not ours are kept as they were.
QString compact(const QString& path, const QByteArray& bytes)
{
    const QList<QByteArray> lines = raw_lines(bytes);
    std::vector<std::optional<RecordLine>> parsed;
    parsed.reserve(lines.size());
    for (const QByteArray& l : lines)
        parsed.push_back(parse_line(l));
    int keep = RECORD_RUNS_WITH_ROWS;
    // Walks back from the newest line. Each end line uses up one of the kept places, whether or
    // not it has rows; start lines use none. With 3 places and five end lines, the last three keep
    // their rows and the first two lose them.
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) {
        if (!*it || !(*it)->fin)
            continue;
        // Clearing has_rows makes line_json leave out "filas" altogether, which reads back as rows
        // not kept rather than as a run with an empty list.
        if (keep > 0) {
            --keep;
        } else if ((*it)->has_rows) {
            (*it)->has_rows = false;
            (*it)->rows.clear();
        }
    }
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += parsed[std::size_t(i)] ? line_json(*parsed[std::size_t(i)]) : lines[i];
        out += '\n';
    }

    // The temporary file sits in the same folder, so the old record remains in place until the new
    // one is fully written and can be renamed over it.
    const QString temp = path + QStringLiteral(".tmp");
    QFile t(temp);
    if (!t.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return core::no_se_pudo_escribir(temp, core::causa_de_archivo(t));
    if (t.write(out) != out.size() || !t.flush()) {
        const QString why = core::no_se_pudo_escribir(temp, core::causa_de_archivo(t));
        t.close();
        QFile::remove(temp);
        return why;
    }
    t.close();
#if defined(_WIN32)
    win::set_hidden(QDir::toNativeSeparators(path).toStdWString(), false);
#endif
    std::error_code ec;
    std::filesystem::rename(fs_path(temp), fs_path(path), ec);
    // Runs before ec is looked at: after a failed rename the old file is still at path and has to
    // be hidden again too.
    hide(path);
    if (ec) {
        QFile::remove(temp);
        return QStringLiteral("No se pudo reemplazar %1.").arg(QDir::toNativeSeparators(path));
    }
    return {};
}

QJsonValue optional_int(const std::optional<int>& v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

} // namespace

QString ending_word(RunEnding e)
{
    return word_of(ENDINGS, e);
}

std::optional<RunEnding> ending_from_word(const QString& w)
{
    return value_of(ENDINGS, w);
}

QString ending_text(RunEnding e)
{
    switch (e) {
    case RunEnding::Completa: return QStringLiteral("Completa");
    case RunEnding::Incompleta: return QStringLiteral("Incompleta");
    case RunEnding::Detenida: return QStringLiteral("Detenida por el usuario");
    case RunEnding::SesionTerminada: return QStringLiteral("Sesión del SRI terminada");
    case RunEnding::NavegadorPerdido: return QStringLiteral("Chrome perdido");
    case RunEnding::NavegadorCongelado: return QStringLiteral("Chrome dejó de responder");
    case RunEnding::Cerrada: return QStringLiteral("Velarix cerrado");
    case RunEnding::NoIniciada: return QStringLiteral("No iniciada");
    }
    return {};
}

QString went_word(FileWent w)
{
    return word_of(WENT, w);
}

std::optional<FileWent> went_from_word(const QString& w)
{
    return value_of(WENT, w);
}

QString filters_text(const RunFilters& f)
{
    QStringList parts;
    if (f.day)
        parts << QStringLiteral("día %1").arg(*f.day);
    if (f.type)
        parts << *f.type;
    return parts.isEmpty() ? QStringLiteral("todo el mes") : parts.join(QStringLiteral(", "));
}

// Compact JSON has no line breaks of its own and escapes those inside strings, so the result is
// one physical line, which raw_lines depends on. The caller adds the line break.
QByteArray line_json(const RecordLine& l)
{
    QJsonObject o;
    o.insert(QStringLiteral("v"), VERSION);
    o.insert(QStringLiteral("linea"), l.fin ? QStringLiteral("fin") : QStringLiteral("inicio"));
    o.insert(QStringLiteral("corrida"), l.run);
    // Fixing the offset makes Qt print it: 14:30 local time at UTC-5 is stored with the time
    // 14:30:00-05:00, which keeps both the wall clock time and the instant. Milliseconds are
    // dropped.
    o.insert(QStringLiteral("fecha"), l.when.toOffsetFromUtc(l.when.offsetFromUtc()).toString(Qt::ISODate));
    o.insert(QStringLiteral("direccion"), l.emitidos ? QStringLiteral("emitidos") : QStringLiteral("recibidos"));
    QJsonObject f;
    f.insert(QStringLiteral("anio"), l.filters.year);
    f.insert(QStringLiteral("mes"), l.filters.month);
    if (l.filters.day)
        f.insert(QStringLiteral("dia"), *l.filters.day);
    if (l.filters.type)
        f.insert(QStringLiteral("tipo"), *l.filters.type);
    o.insert(QStringLiteral("filtros"), f);
    o.insert(QStringLiteral("anunciados"), optional_int(l.announced));
    // parse_line wants this to be true and "anunciados" to be a number before it sets announced,
    // so a count of 0 and a count that was not read stay apart.
    o.insert(QStringLiteral("conteo_leido"), l.announced.has_value());
    if (l.fin) {
        o.insert(QStringLiteral("final"), ending_word(l.ending));
        o.insert(QStringLiteral("motivo"), l.reason);
        o.insert(QStringLiteral("contribuyente"), l.taxpayer);
        o.insert(QStringLiteral("archivados"), l.filed);
        o.insert(QStringLiteral("rechazados"), l.refused);
        o.insert(QStringLiteral("faltan"), l.missing);
        o.insert(QStringLiteral("en_otra_carpeta"), l.elsewhere);
        if (l.has_rows) {
            QJsonArray rows;
            for (const RecordedRow& r : l.rows) {
                QJsonArray files;
                for (const RecordedFile& x : r.files) {
                    QJsonObject fo{{QStringLiteral("tipo"), x.kind}, {QStringLiteral("destino"), went_word(x.went)}};
                    if (!x.path.isEmpty())
                        fo.insert(QStringLiteral("ruta"), x.path);
                    files.append(fo);
                }
                rows.append(QJsonObject{{QStringLiteral("clave"), r.clave}, {QStringLiteral("archivos"), files}});
            }
            o.insert(QStringLiteral("filas"), rows);
        }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Broken JSON, another version, an unknown "linea" or an end line with an unknown ending gives
// nothing. Other missing fields do not reject the line; they take defaults such as 0 or an empty
// string.
std::optional<RecordLine> parse_line(const QByteArray& text)
{
    QJsonParseError err{};
    const QJsonDocument d = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !d.isObject())
        return std::nullopt;
    const QJsonObject o = d.object();
    if (o.value(QLatin1String("v")).toInt() != VERSION)
        return std::nullopt;
    const QString kind = o.value(QLatin1String("linea")).toString();
    if (kind != QLatin1String("inicio") && kind != QLatin1String("fin"))
        return std::nullopt;
    RecordLine l;
    l.fin = kind == QLatin1String("fin");
    l.run = o.value(QLatin1String("corrida")).toString();
    l.when = QDateTime::fromString(o.value(QLatin1String("fecha")).toString(), Qt::ISODate);
    l.emitidos = o.value(QLatin1String("direccion")).toString() == QLatin1String("emitidos");
    const QJsonObject f = o.value(QLatin1String("filtros")).toObject();
    l.filters.year = f.value(QLatin1String("anio")).toInt();
    l.filters.month = f.value(QLatin1String("mes")).toInt();
    if (f.value(QLatin1String("dia")).isDouble())
        l.filters.day = f.value(QLatin1String("dia")).toInt();
    if (f.value(QLatin1String("tipo")).isString())
        l.filters.type = f.value(QLatin1String("tipo")).toString();
    if (o.value(QLatin1String("conteo_leido")).toBool() && o.value(QLatin1String("anunciados")).isDouble())
        l.announced = o.value(QLatin1String("anunciados")).toInt();
    if (!l.fin)
        return l;
    const auto ending = ending_from_word(o.value(QLatin1String("final")).toString());
    if (!ending)
        return std::nullopt;
    l.ending = *ending;
    l.reason = o.value(QLatin1String("motivo")).toString();
    l.taxpayer = o.value(QLatin1String("contribuyente")).toString();
    l.filed = o.value(QLatin1String("archivados")).toInt();
    l.refused = o.value(QLatin1String("rechazados")).toInt();
    l.missing = o.value(QLatin1String("faltan")).toInt();
    l.elsewhere = o.value(QLatin1String("en_otra_carpeta")).toInt();
    l.has_rows = o.value(QLatin1String("filas")).isArray();
    for (const QJsonValue& rv : o.value(QLatin1String("filas")).toArray()) {
        const QJsonObject ro = rv.toObject();
        RecordedRow r;
        r.clave = ro.value(QLatin1String("clave")).toString();
        for (const QJsonValue& fv : ro.value(QLatin1String("archivos")).toArray()) {
            const QJsonObject fo = fv.toObject();
            RecordedFile x;
            x.kind = fo.value(QLatin1String("tipo")).toString();
            x.went = went_from_word(fo.value(QLatin1String("destino")).toString()).value_or(FileWent::Falta);
            x.path = fo.value(QLatin1String("ruta")).toString();
            r.files.push_back(std::move(x));
        }
        l.rows.push_back(std::move(r));
    }
    return l;
}

// A file that cannot be opened gives the same result as no file, with exists false. Lines that
// fail to parse are counted but not returned, and blank lines are not counted at all.
MonthRecord read_record(const QString& month_folder)
{
    MonthRecord out;
    QFile f(QDir(month_folder).filePath(RECORD_FILE_NAME));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    out.exists = true;
    for (const QByteArray& raw : raw_lines(f.readAll())) {
        if (raw.trimmed().isEmpty())
            continue;
        if (auto l = parse_line(raw))
            out.lines.push_back(std::move(*l));
        else if (is_ours(raw))
            ++out.unreadable; // ours, of a later version or damaged
        else if (QJsonDocument::fromJson(raw).isObject())
            ++out.foreign;
        else
            ++out.unreadable;
    }
    return out;
}

// A returned error does not always mean the line is missing: when only the rewrite fails, the line
// has already been appended and the old file stays.
QString append_record(const QString& month_folder, const RecordLine& line, QString* warning)
{
    if (!QDir().mkpath(month_folder))
        return QStringLiteral("No se pudo crear la carpeta %1.").arg(QDir::toNativeSeparators(month_folder));
    const QString path = QDir(month_folder).filePath(RECORD_FILE_NAME);

    // Read in full up front because it serves three uses: counting foreign lines, seeing whether
    // the last line is torn, and giving compact the content without another read.
    QByteArray before;
    {
        QFile r(path);
        if (r.exists() && r.open(QIODevice::ReadOnly))
            before = r.readAll();
    }
    if (warning) {
        int foreign = 0;
        for (const QByteArray& raw : raw_lines(before))
            if (!raw.trimmed().isEmpty() && !is_ours(raw) && QJsonDocument::fromJson(raw).isObject())
                ++foreign;
        *warning = warn_once(path, foreign);
    }

    QByteArray out;
    if (!before.isEmpty() && !before.endsWith('\n'))
        out += '\n'; // a torn last line stays as it is, alone on its line
    out += line_json(line);
    out += '\n';

    // Asked before the open below, which creates the file.
    const bool is_new = !QFileInfo::exists(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return core::no_se_pudo_escribir(path, core::causa_de_archivo(f));
    // One write: a reader never sees half of it, and a kill leaves at most a torn last line.
    if (f.write(out) != out.size() || !f.flush())
        return core::no_se_pudo_escribir(path, core::causa_de_archivo(f));
    const qint64 size = f.size();
    f.close();
    if (is_new)
        hide(path);
    // The limit is 2 x 1024 x 1024 = 2097152 bytes, and a file of exactly that size is left alone.
    if (size > RECORD_MAX_BYTES)
        return compact(path, before + out);
    return {};
}

} // namespace velarix::documents

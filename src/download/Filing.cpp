/*
 * Files downloaded documents into their folders without replacing what lies there. A raw name is
 * cleaned, cut to the byte limit together with its counter and extension, and tried against the
 * folder until one is free. The move then has the last word, since a name can be taken between the
 * look and the move, and a refusal leads back to a new look. Two checks that only read tell
 * whether a destination holds a document and whether its bytes equal a new download's.
 */
#include "download/Filing.h"

#include "core/FileErrorText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#  include "win/WinFiles.h"
#else
#  include <cerrno>
#  include <cstdio>
#  include <cstring>
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace velarix::download {

namespace {

bool path_taken(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink(); // a dangling link still blocks the name
}

// Expects the part of a name before its first dot, in upper or lower case. COM and LPT count with
// exactly one digit from 1 to 9 or a superscript 1, 2 or 3: "com1" is a device, "COM0" and "COM10"
// are not.
bool is_windows_device_name(QString stem)
{
    // Windows ignores trailing spaces here: "CON .txt" is the console too.
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                   QStringLiteral("NUL")};
    if (plain.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))) {
        const QChar d = stem.at(3);
        return (d >= QLatin1Char('1') && d <= QLatin1Char('9')) || d == QChar(0x00B9) || d == QChar(0x00B2)
            || d == QChar(0x00B3);
    }
    return false;
}

// A base Windows would refuse or rename (a device name, a trailing dot or space) gets a "_",
// on every platform alike so the filed tree is the same everywhere.
QString safe_base(QString base)
{
    // A leading dot would hide the file (and the workbook would leave it out).
    if (base.startsWith(QLatin1Char('.')))
        base[0] = QLatin1Char('_');
    // Windows goes by the part before the first dot, so the "_" is put there and not at the end:
    // "nul.2024" becomes "nul_.2024".
    const qsizetype dot = base.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? base : base.left(dot);
    if (is_windows_device_name(stem))
        base.insert(stem.size(), QLatin1Char('_'));
    if (base.endsWith(QLatin1Char('.')) || base.endsWith(QLatin1Char(' ')))
        base.append(QLatin1Char('_'));
    return base;
}

// The result is never empty: a name of blanks alone is trimmed to nothing and becomes "_".
QString filing_base(const QString& filebase)
{
    const QString b = normalize_filename(filebase);
    return b.isEmpty() ? QStringLiteral("_") : b;
}

// "{base}{suffix}.{ext}" cut in the base so the whole name fits MAX_FILENAME_BYTES.
QString fit_name(const QString& base, const QString& suffix, const QString& ext)
{
    const QString tail = ext.isEmpty() ? suffix : suffix + QLatin1Char('.') + ext;
    // The suffix and extension stay whole and the base gives way: with "_(12)" and "pdf" the tail
    // takes 9 bytes, which leaves 246 for the base.
    const qsizetype budget = MAX_FILENAME_BYTES - tail.toUtf8().size();
    if (base.toUtf8().size() <= budget || budget <= 0)
        return base + tail;
    // Cut by whole code points, because a cut in bytes or UTF-16 units could split a character.
    // Each one dropped gives back its 1 to 4 UTF-8 bytes, 2 for an "ñ".
    QList<uint> cps = base.toUcs4();
    qsizetype bytes = base.toUtf8().size();
    while (!cps.isEmpty() && bytes > budget) {
        const uint cp = cps.takeLast();
        bytes -= cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    QString cut = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size());
    // The cut must not leave an end Windows would strip.
    while (cut.endsWith(QLatin1Char(' ')) || cut.endsWith(QLatin1Char('.')))
        cut.chop(1);
    if (cut.isEmpty())
        cut = QStringLiteral("_");
    return cut + tail;
}

// Takes the extension with or without its dot: ".PDF" and "pdf" both give "pdf", and fit_name adds
// the one dot.
QString clean_ext(const QString& ext)
{
    QString e = ext.toLower();
    while (e.startsWith(QLatin1Char('.')))
        e.remove(0, 1);
    return e;
}

// Copy into a file that did not exist before, check it byte for byte, then drop the source.
detail::MoveResult copy_no_replace(const QString& src, const QString& dst, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return detail::MoveResult::Failed;
    };
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return fail(core::causa_de_archivo(in));
    QFile out(dst);
    // NewOnly makes the creation itself fail on an existing name, so a file that appeared
    // meanwhile is not overwritten. The name is looked at only afterwards, to tell a taken name,
    // which the caller answers with another look, from a real error.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (path_taken(dst))
            return detail::MoveResult::TargetExists;
        return fail(core::causa_de_archivo(out));
    }
    QCryptographicHash src_hash(QCryptographicHash::Sha256);
    qint64 copied = 0;
    bool ok = true;
    QString why;
    while (ok) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty read is either the end or an error. Without asking error(), a source that broke
        // off halfway would pass for a complete one.
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                ok = false;
                why = core::causa_de_archivo(in);
            }
            break;
        }
        src_hash.addData(chunk);
        if (out.write(chunk) != chunk.size()) {
            ok = false;
            why = core::causa_de_archivo(out);
        }
        copied += chunk.size();
    }
    if (ok && !out.flush()) {
        ok = false;
        why = core::causa_de_archivo(out);
    }
    // A rename keeps the modification time, so the copy is given the source's as well. It is set
    // after the flush because a later write would change it again.
    const QDateTime mtime = QFileInfo(src).lastModified();
    if (ok && mtime.isValid())
        out.setFileTime(mtime, QFileDevice::FileModificationTime);
    // Closed first, so that the check opens the finished file anew and compares its size and hash
    // with what was read from the source.
    out.close();
    if (ok) {
        QFile check(dst);
        QCryptographicHash dst_hash(QCryptographicHash::Sha256);
        if (!check.open(QIODevice::ReadOnly) || !dst_hash.addData(&check) || check.size() != copied
            || dst_hash.result() != src_hash.result()) {
            ok = false;
            why = QStringLiteral("la copia no coincide con el original");
        }
    }
    if (!ok) {
        // The open above created this dst, so no earlier file is removed here. The source is still
        // in place for another try.
        QFile::remove(dst);
        return fail(why);
    }
    // Windows does not remove a file that is still open here, so the handle goes first.
    in.close();
    // The document is filed; a source that cannot be removed is emptied with the temporary folder.
    QFile::remove(src);
    return detail::MoveResult::Moved;
}

} // namespace

// Separators and reserved characters become "_", a run of white space (tabs and line breaks too)
// becomes one space, and the ends are trimmed before safe_base looks at them: " a:b \t c" gives
// "a_b c". The result can be empty; filing_base covers that case.
QString normalize_filename(const QString& name)
{
    QString out;
    out.reserve(name.size());
    bool in_space = false;
    for (QChar c : name) {
        switch (c.unicode()) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
            c = QLatin1Char('_');
            break;
        default:
            // Other control characters are refused by Windows in a name as well.
            if (c.unicode() < 0x20 && !c.isSpace())
                c = QLatin1Char('_');
        }
        if (c.isSpace()) {
            if (!in_space)
                out.append(QLatin1Char(' '));
            in_space = true;
        } else {
            out.append(c);
            in_space = false;
        }
    }
    return safe_base(out.trimmed());
}

namespace {

// "{base}.{ext}", or "{base}_({counter}).{ext}" from counter 1 on.
QString nombre_con_contador(const QString& filebase, const QString& ext, long long counter)
{
    return fit_name(filing_base(filebase), counter > 0 ? QStringLiteral("_(%1)").arg(counter) : QString(),
                    clean_ext(ext));
}

} // namespace

// ".." comes out as "_._": the leading dot is replaced and the trailing one gets a "_", so it no
// longer means the parent folder.
QString nombre_de_carpeta(const QString& nombre)
{
    return filing_base(nombre);
}

// Tries "x.pdf", "x_(1).pdf", "x_(2).pdf" and so on. The base is cut anew for each counter, so a
// long name still fits when the counter gains a digit. The answer reserves nothing: it holds for
// the moment of the look.
QString get_unique_filename(const QString& dst_dir, const QString& filebase, const QString& ext)
{
    const QDir dir(dst_dir);
    QString path = dir.filePath(nombre_con_contador(filebase, ext, 0));
    for (long long counter = 1; path_taken(path); ++counter)
        path = dir.filePath(nombre_con_contador(filebase, ext, counter));
    return path;
}

// An empty file does not count as filed, though path_taken still sees its name as used.
bool ya_archivado(const DestinoArchivo& destino)
{
    const QFileInfo fi(destino.ruta());
    return fi.isFile() && fi.size() > 0;
}

QString nombre_archivado(const QString& filebase, const QString& ext)
{
    return nombre_con_contador(filebase, ext, 0);
}

bool mismos_bytes_que_archivado(const DestinoArchivo& destino, const QString& descargado)
{
    QFile a(destino.ruta());
    QFile b(descargado);
    // A different size settles the answer before any byte is read; a file that cannot be opened
    // counts as different.
    if (!QFileInfo(a.fileName()).isFile() || a.size() != b.size() || !a.open(QIODevice::ReadOnly)
        || !b.open(QIODevice::ReadOnly))
        return false;
    while (!a.atEnd()) {
        const QByteArray x = a.read(1 << 16);
        // Nothing read before the end means a read error, which must count as a difference and not
        // as a match.
        if (x.isEmpty() || x != b.read(x.size()))
            return false;
    }
    return b.atEnd();
}

QString archivar_en_carpeta(const QString& src, const QString& folder, const QString& filebase, const QString& ext)
{
    if (const QString why = core::crear_carpeta(folder); !why.isEmpty())
        throw std::runtime_error(QStringLiteral("No se pudo crear la carpeta de destino %1: %2.")
                                     .arg(QDir::toNativeSeparators(folder), why)
                                     .toStdString());

    // A name that is taken by the time of the move is passed over for the next counter.
    constexpr int max_attempts = 1000;
    // If "x.pdf" was free at the look but taken at the move, the next turn looks again and finds
    // "x_(1).pdf". The limit keeps the loop finite when names go on being taken; a real failure
    // ends it at once.
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const QString target = get_unique_filename(folder, filebase, ext);
        FilingTestPoints::before_move(target);
        QString why;
        switch (detail::move_no_replace(src, target, &why)) {
        case detail::MoveResult::Moved:
            return target;
        case detail::MoveResult::TargetExists:
            continue;
        case detail::MoveResult::Failed:
            throw std::runtime_error(QStringLiteral("No se pudo mover %1 a %2: %3")
                                         .arg(QDir::toNativeSeparators(src), QDir::toNativeSeparators(target), why)
                                         .toStdString());
        }
    }
    throw std::runtime_error(QStringLiteral("No se encontró un nombre libre para %1 en %2")
                                 .arg(QDir::toNativeSeparators(src), QDir::toNativeSeparators(folder))
                                 .toStdString());
}

namespace detail {

// The ways are tried from cheap to costly, and the target is refused by the system call itself,
// since a check beforehand would leave a gap. The copy is reached when a test forces it, when the
// volumes differ, or when the file system offers neither the rename flag nor hard links.
MoveResult move_no_replace(const QString& src, const QString& dst, QString* error)
{
    if (!FilingTestPoints::force_copy()) {
#ifdef _WIN32
        // win/WinFiles: the long-path form and no MOVEFILE_REPLACE_EXISTING (tested under Wine).
        unsigned long e = 0;
        switch (win::move_no_replace(src.toStdWString(), dst.toStdWString(), &e)) {
        case win::MoveOutcome::Moved:
            return MoveResult::Moved;
        case win::MoveOutcome::TargetExists:
            return MoveResult::TargetExists;
        case win::MoveOutcome::OtherVolume:
            break; // copied below
        case win::MoveOutcome::Failed:
            if (error)
                *error = core::causa_de_error_windows(e);
            return MoveResult::Failed;
        }
#else
        const QByteArray s = QFile::encodeName(src);
        const QByteArray d = QFile::encodeName(dst);
        auto failed = [&](int e) {
            if (error)
                *error = core::causa_de_errno(e);
            return MoveResult::Failed;
        };
        bool try_link = true;
#  ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
            return MoveResult::Moved;
        {
            const int e = errno;
            if (e == EEXIST)
                return MoveResult::TargetExists;
            // A hard link cannot cross volumes either, so it is skipped and the copy comes next.
            if (e == EXDEV)
                try_link = false;
            else if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP)
                return failed(e);
            // otherwise the file system lacks the flag: a hard link gives the same guarantee
        }
#  endif
        if (try_link) {
            // A taken name makes link() fail as the rename would. The old name is dropped only
            // once the new one exists, so the document is at no moment without a name.
            if (::link(s.constData(), d.constData()) == 0) {
                ::unlink(s.constData());
                return MoveResult::Moved;
            }
            const int e = errno;
            if (e == EEXIST)
                return MoveResult::TargetExists;
            // These errors mean that a link cannot be made here, not that filing is impossible, so
            // they lead to the copy. Others, such as a full disk, are reported.
            if (e != EXDEV && e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS)
                return failed(e);
        }
#endif
    }
    return copy_no_replace(src, dst, error);
}

} // namespace detail

} // namespace velarix::download

#include "documents/SealedWorkbook.h"

#include "core/FileErrorText.h"
#include "documents/WorkbookSeal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace velarix::documents {

namespace {

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

bool same_bytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    return fa.readAll() == fb.readAll();
}

// The copy an edited workbook is kept under, never replacing another file; empty when this very
// edit was kept already (a run that then could not replace the workbook).
QString edited_copy_name(const QString& workbook)
{
    const QFileInfo fi(workbook);
    const QString stem = QStringLiteral("%1 (editado %2)")
                             .arg(fi.completeBaseName(), fi.lastModified().toString(QStringLiteral("yyyy-MM-dd HHmm")));
    const QDir folder = fi.absoluteDir();
    QString name = stem + QStringLiteral(".xlsx");
    for (int n = 2; QFileInfo::exists(folder.filePath(name)); ++n) {
        if (same_bytes(folder.filePath(name), workbook))
            return {};
        name = stem + QStringLiteral(" %1.xlsx").arg(n);
    }
    return name;
}

// Whether a refused replacement means another program has the workbook open. POSIX replaces an
// open file; Windows refuses one opened without delete sharing (a spreadsheet program), and the
// temporary file beside it was just written, so the folder itself takes writes.
bool held_open(const std::error_code& ec)
{
    if (ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy)
        return true;
#ifdef _WIN32
    if (ec.category() == std::system_category() && (ec.value() == 5 || ec.value() == 32 || ec.value() == 33))
        return true;
    return ec == std::errc::permission_denied || ec == std::errc::io_error;
#else
    return false;
#endif
}

} // namespace

SummaryResult failed(SummaryResult r, const QString& why)
{
    r.status = SummaryResult::Status::Failed;
    r.cause = why;
    r.warning = QStringLiteral("No se pudo escribir %1: %2.").arg(QDir::toNativeSeparators(r.path), why);
    return r;
}

SummaryResult replace_sealed_workbook(const QString& path, const QString& fingerprint, const QString& noun,
                                      const std::function<QString(const QString& temp)>& write)
{
    SummaryResult result;
    result.path = path;
    const QFileInfo existing(path);
    const QDir dir = existing.absoluteDir();
    if (existing.isFile()) {
        WorkbookSeal seal;
        const bool ours = is_sealed_and_intact(path, &seal);
        if (seal.documents == fingerprint) {
            // Nothing changed in what it lists: the workbook, its edits and its time stay as they are.
            result.status = SummaryResult::Status::Unchanged;
            return result;
        }
        const QString copy = ours ? QString() : edited_copy_name(path);
        if (!copy.isEmpty()) {
            QFile edited(path);
            if (!edited.copy(dir.filePath(copy))) {
                result.status = SummaryResult::Status::RenameFailed;
                result.cause = core::causa_de_archivo(edited);
                result.warning = QStringLiteral("No se pudo guardar una copia del %1 modificado %2 (%3); no se reemplaza.")
                                     .arg(noun, QDir::toNativeSeparators(path), result.cause);
                return result;
            }
            result.notes << QStringLiteral("El %1 había sido modificado; se guardó una copia: %2.").arg(noun, copy);
        }
    }

    const QString temp = dir.filePath(QStringLiteral("~%1.tmp").arg(existing.fileName()));
    QFile::remove(temp);
    if (const QString error = write(temp); !error.isEmpty())
        return failed(result, error);
    if (!seal_workbook(temp)) {
        QFile::remove(temp);
        return failed(result, QStringLiteral("no se pudo completar el archivo"));
    }

    std::error_code ec;
    std::filesystem::rename(fs_path(temp), fs_path(path), ec);
    if (ec) {
        // It is written again next run. Windows refuses to replace a folder as access denied:
        // the folder is named as the cause, not an open file.
        result.status = SummaryResult::Status::RenameFailed;
        // A read-only workbook is refused the same way: its attribute is named, not a guess.
        const QFileInfo target(path);
        const std::error_code why = target.isDir()                         ? std::make_error_code(std::errc::is_a_directory)
                                    : target.exists() && !target.isWritable() ? std::make_error_code(std::errc::permission_denied)
                                                                              : ec;
        if (why == ec && held_open(ec)) {
            result.warning = QStringLiteral("No se pudo reemplazar %1 (¿está abierto en otro programa?): se actualizará en la próxima descarga.")
                                 .arg(QDir::toNativeSeparators(path));
        } else {
            result.cause = core::causa_de_error(why);
            result.warning = QStringLiteral("No se pudo reemplazar %1 (%2): se actualizará en la próxima descarga.")
                                 .arg(QDir::toNativeSeparators(path), result.cause);
        }
        QFile::remove(temp);
        return result;
    }
    result.status = SummaryResult::Status::Written;
    return result;
}

} // namespace velarix::documents

#include "webdriver/DriverFetch.h"

#include "webdriver/Chrome.h"
#include "webdriver/Errors.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <zip.h>

#include <memory>
#include <mutex>

#ifdef _WIN32
#include "win/WinFiles.h"
#endif

namespace velarix::webdriver {

namespace {

constexpr qint64 kMaxIndexBytes = 64ll << 20;
constexpr qint64 kMaxArchiveBytes = 256ll << 20;

std::mutex g_hooks_mutex;
QString g_index_url;
// One fetch at a time: an abandoned start attempt may still be fetching when the next one asks.
std::mutex g_fetch_mutex;

struct FetchFailure {
    QString what;
};

[[noreturn]] void fail(const QString& what)
{
    throw FetchFailure{what};
}

// GET with redirects followed, at most `limit` bytes; `progress` sees (received, total or 0) and
// stops the download by answering false. Qt Network brings the platform's TLS (schannel on Windows,
// OpenSSL loaded on first use elsewhere) and the system's proxy settings, which offices need.
QByteArray http_get(const QString& address, qint64 limit, const std::function<bool(qint64, qint64)>& progress)
{
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        fail(QStringLiteral("la dirección %1 no es válida").arg(address));
    const QString base = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded)
        + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());

    static std::once_flag proxies;
    std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    // The fetch runs on a worker thread with no event loop of its own: this one is its.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(60'000); // no byte for a minute
    QNetworkReply* reply = manager.get(request);
    // Declared after `manager`, so the reply is deleted before the manager that is its parent; in
    // the other order the manager would delete it first and this pointer a second time.
    const std::unique_ptr<QNetworkReply> owner(reply);

    // The lambdas below hold references to locals and use `loop` as their context, so they are
    // disconnected when it is destroyed, which happens before the reply goes.
    QEventLoop loop;
    QByteArray body;
    qint64 total = 0;
    bool too_big = false;
    bool stopped = false;
    bool connect_timed_out = false;
    bool answered = false;
    // The reason is recorded before abort(), which can emit finished() at once; a later `take`
    // then sees too_big or stopped and adds nothing.
    auto stop = [&](bool& why) {
        why = true;
        reply->abort();
    };
    auto take = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || too_big || stopped)
            return;
        // Tested before the append, so `body` never exceeds `limit`; exactly `limit` bytes still
        // pass.
        if (body.size() + chunk.size() > limit)
            return stop(too_big);
        body.append(chunk);
        if (progress && !progress(body.size(), total))
            stop(stopped);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        answered = true;
        // Zero stands for an unknown length: the progress log then shows amounts instead of
        // percentages, and the completeness test at the end is skipped.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        total = length.isValid() ? length.toLongLong() : 0;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A server that never answers is given 15 s, as a connection.
    QTimer connect_limit;
    connect_limit.setSingleShot(true);
    QObject::connect(&connect_limit, &QTimer::timeout, &loop, [&] {
        if (!answered)
            stop(connect_timed_out);
    });
    connect_limit.start(15'000);
    // A cancel is noticed while the server is silent too, not only when bytes come.
    QTimer ask;
    QObject::connect(&ask, &QTimer::timeout, &loop, [&] {
        if (progress && !progress(body.size(), total))
            stop(stopped);
    });
    ask.start(200);
    // If the reply has already finished, its quit() came before the loop was running and had no
    // effect; exec() would then wait for a signal that does not come again.
    if (!reply->isFinished())
        loop.exec();
    take();

    // Our own aborts also leave an error on the reply, so the flags are tested first; otherwise a
    // cancel or an oversized body would be reported as a network failure.
    if (stopped)
        fail(QStringLiteral("descarga cancelada"));
    if (too_big)
        fail(QStringLiteral("la respuesta de %1 es demasiado grande").arg(address));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || connect_timed_out)
        fail(QStringLiteral("no se pudo conectar con %1 (%2); revisa tu conexión a internet")
                 .arg(base, connect_timed_out ? QStringLiteral("sin respuesta en 15 s") : reply->errorString()));
    if (status.toInt() != 200)
        fail(QStringLiteral("%1 respondió con el código %2").arg(address).arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError || (total > 0 && body.size() != total))
        fail(QStringLiteral("la descarga de %1 quedó incompleta").arg(address));
    return body;
}

struct Choice {
    QString version;
    QString url;
};

// The driver for this Chrome: its exact version, else the newest of the same build, else the
// newest of the same major version.
Choice choose(const QByteArray& index, const QString& chrome_version, const QString& platform)
{
    const QJsonDocument doc = QJsonDocument::fromJson(index);
    if (!doc.isObject())
        fail(QStringLiteral("el índice de versiones no es válido"));
    const QVersionNumber want = QVersionNumber::fromString(chrome_version);
    const QJsonArray versions = doc.object().value(QLatin1String("versions")).toArray();
    Choice best;
    QVersionNumber best_v;
    int best_rank = 0;
    for (const QJsonValue& v : versions) {
        const QJsonObject o = v.toObject();
        const QString text = o.value(QLatin1String("version")).toString();
        const QVersionNumber n = QVersionNumber::fromString(text);
        if (n.majorVersion() != want.majorVersion() || n.segmentCount() < 3)
            continue;
        QString url;
        for (const QJsonValue& d : o.value(QLatin1String("downloads")).toObject().value(QLatin1String("chromedriver")).toArray()) {
            if (d.toObject().value(QLatin1String("platform")).toString() == platform)
                url = d.toObject().value(QLatin1String("url")).toString();
        }
        if (url.isEmpty())
            continue;
        const bool same_build = want.segmentCount() >= 3 && n.minorVersion() == want.minorVersion()
            && n.microVersion() == want.microVersion();
        // For Chrome 156.0.7000.50, the entries 156.0.7000.20 and 156.0.7000.90 both rank 2 and
        // 156.0.7100.1 ranks 1, so 156.0.7000.90 is chosen although 7100 is newer: the version
        // decides only between equal ranks. An exact 156.0.7000.50 would rank 3 and beat them all.
        const int rank = n == want ? 3 : same_build ? 2 : 1;
        if (rank > best_rank || (rank == best_rank && n > best_v)) {
            best = {text, url};
            best_v = n;
            best_rank = rank;
        }
    }
    if (best.url.isEmpty())
        fail(QStringLiteral("el índice no tiene ChromeDriver %1 para %2").arg(want.majorVersion()).arg(platform));
    return best;
}

// Writes the archive's chromedriver entry to `target`. libzip checks each entry's CRC as it reads.
void unpack_driver(const QByteArray& archive, const QString& target)
{
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 leaves ownership of the bytes with `archive`; they are read in place, so it must
    // outlive the open ZIP.
    zip_source_t* src = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &zerr);
    zip_t* zip = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr) : nullptr;
    if (!zip) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zerr));
        // Only a successful open takes over the source; after a failed one it is still ours to
        // free. The error text was copied first because it belongs to `zerr`.
        if (src)
            zip_source_free(src);
        zip_error_fini(&zerr);
        fail(QStringLiteral("el archivo descargado no es un ZIP válido (%1)").arg(why));
    }
    zip_error_fini(&zerr);
    // fail() throws, so a destructor closes the ZIP on the way out; zip_discard does it without
    // writing anything back.
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};

    const QString wanted = driver_file_name();
    zip_int64_t index = -1;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        // Only the last part of the name counts: chromedriver-linux64/chromedriver matches on
        // Linux, while a folder entry, which ends in a slash, does not. The first match wins.
        if (!name.endsWith(QLatin1Char('/')) && name.section(QLatin1Char('/'), -1) == wanted) {
            index = i;
            break;
        }
    }
    if (index < 0)
        fail(QStringLiteral("el archivo descargado no contiene %1").arg(wanted));

    zip_file_t* entry = zip_fopen_index(zip, zip_uint64_t(index), 0);
    if (!entry)
        fail(QStringLiteral("no se pudo leer %1 del ZIP (%2)").arg(wanted, QString::fromUtf8(zip_strerror(zip))));
    QFile out(target);
    // NewOnly refuses to overwrite, so `target` must not exist yet; the caller's fresh staging
    // folder sees to that.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        zip_fclose(entry);
        fail(QStringLiteral("no se pudo escribir %1 (%2)").arg(QDir::toNativeSeparators(target), out.errorString()));
    }
    char buf[1 << 16];
    bool ok = true;
    QString why;
    while (true) {
        // A negative count is a read or checksum error and 0 the end of the entry; both leave the
        // loop, so the entry and the output are closed before anything is thrown.
        const zip_int64_t n = zip_fread(entry, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            why = QString::fromUtf8(zip_file_strerror(entry));
            break;
        }
        if (n == 0)
            break;
        if (out.write(buf, n) != n) {
            ok = false;
            why = out.errorString();
            break;
        }
    }
    if (zip_fclose(entry) != 0 && ok) {
        ok = false;
        why = QStringLiteral("ZIP dañado");
    }
    if (!out.flush())
        ok = false;
    out.close();
    if (!ok)
        fail(QStringLiteral("el ZIP descargado está dañado (%1)").arg(why));
    // On Unix a newly written file has no execute bit, and fetch_chromedriver runs this one next.
    // The bits are added to those the file already has.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther
                                      | QFile::ReadOwner);
}

// Staging folders of a fetch that was killed midway.
void remove_stale_staging(const QString& cache)
{
    const QDir dir(cache);
    for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral(".staging-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Ten minutes of grace keep this from deleting the folder of another process that is still
        // unpacking, since g_fetch_mutex covers only this one.
        if (fi.lastModified().secsTo(QDateTime::currentDateTime()) > 600)
            QDir(fi.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

QString driver_cache_dir()
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(QString::fromStdWString(win::driver_cache_folder()));
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir::cleanPath(base + QStringLiteral("/Velarix/chromedriver"));
#endif
}

QString driver_platform()
{
#if defined(_WIN32)
#  if defined(_WIN64)
    return QStringLiteral("win64");
#  else
    return QStringLiteral("win32");
#  endif
#elif defined(__APPLE__)
#  if defined(__aarch64__)
    return QStringLiteral("mac-arm64");
#  else
    return QStringLiteral("mac-x64");
#  endif
#else
    return QStringLiteral("linux64");
#endif
}

QString chrome_version(const QString& chrome_path)
{
#ifdef _WIN32
    return QString::fromStdWString(win::chrome_version_of(QDir::toNativeSeparators(chrome_path).toStdWString()));
#else
    return version_in(version_output(chrome_path));
#endif
}

QString driver_file_name()
{
#ifdef _WIN32
    return QStringLiteral("chromedriver.exe");
#else
    return QStringLiteral("chromedriver");
#endif
}

QString cached_chromedriver(int major)
{
    // Folder names that are not versions, staging ones included, parse to major 0, so 0 must not
    // be searched for.
    if (major <= 0)
        return {};
    const QDir dir(driver_cache_dir());
    QString best;
    QVersionNumber best_v;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber v = QVersionNumber::fromString(fi.fileName());
        const QFileInfo exe(fi.absoluteFilePath() + QLatin1Char('/') + driver_file_name());
        // Compared as versions and not as text, so 156.0.7000.100 beats 156.0.7000.90. A folder
        // without an executable driver is passed over, whatever its name says.
        if (int(v.majorVersion()) == major && exe.isFile() && exe.isExecutable() && v > best_v) {
            best = exe.absoluteFilePath();
            best_v = v;
        }
    }
    return best;
}

QString fetch_failure_text(const QString& what, const QString& version)
{
    const QString major = version.isEmpty() ? QStringLiteral("de la misma versión que Chrome")
                                            : QStringLiteral("%1 (tu Chrome es %2)").arg(major_version(version)).arg(version);
    QString text = QStringLiteral("No se pudo obtener ChromeDriver automáticamente: %1. Instálalo a mano: descarga "
                                  "ChromeDriver %2 desde https://googlechromelabs.github.io/chrome-for-testing/, "
                                  "descomprímelo y coloca %3 junto a Velarix.")
                       .arg(what, major, driver_file_name());
#ifndef _WIN32
    text += QStringLiteral(" En Debian: apt install chromium-driver.");
#endif
    return text;
}

QString fetch_chromedriver(const QString& chrome_path, const core::LogCallback& log, const std::function<bool()>& cancelled)
{
    std::lock_guard lock(g_fetch_mutex);
    const QString version = chrome_version(chrome_path);
    try {
        if (version.isEmpty())
            fail(QStringLiteral("no se pudo leer la versión de Chrome (%1)").arg(QDir::toNativeSeparators(chrome_path)));
        const int major = major_version(version);
        const QString cached = cached_chromedriver(major);
        if (!cached.isEmpty())
            return cached;

        const QString platform = driver_platform();
        core::log_to(log, QStringLiteral("No se encontró ChromeDriver. Buscando ChromeDriver %1 para Chrome %2 (%3)...")
                     .arg(major).arg(version, platform),
            core::Level::Info);
        const Choice choice = choose(http_get(DriverIndex::url(), kMaxIndexBytes,
                                              [&](qint64, qint64) { return !(cancelled && cancelled()); }),
                                     version, platform);

        int last_step = -1;
        const QByteArray archive = http_get(choice.url, kMaxArchiveBytes, [&](qint64 got, qint64 total) {
            if (cancelled && cancelled())
                return false;
            const int step = total > 0 ? int(got * 10 / total) : int(got >> 20);
            if (step != last_step) {
                last_step = step;
                core::log_to(log,
                    total > 0 ? QStringLiteral("Descargando ChromeDriver %1: %2% (%3 de %4 KB)")
                                    .arg(choice.version).arg(got * 100 / total).arg(got / 1024).arg(total / 1024)
                              : QStringLiteral("Descargando ChromeDriver %1: %2 KB").arg(choice.version).arg(got / 1024),
                    core::Level::Info);
            }
            return true;
        });

        const QString cache = driver_cache_dir();
        if (!QDir().mkpath(cache))
            fail(QStringLiteral("no se pudo crear la carpeta %1").arg(QDir::toNativeSeparators(cache)));
        remove_stale_staging(cache);
        // Unpacked and checked in a staging folder, then renamed into place whole.
        QTemporaryDir staging(cache + QStringLiteral("/.staging-XXXXXX"));
        if (!staging.isValid())
            fail(QStringLiteral("no se pudo escribir en %1").arg(QDir::toNativeSeparators(cache)));
        const QString staged = staging.filePath(driver_file_name());
        unpack_driver(archive, staged);

        const QString reported = version_in(version_output(staged, std::chrono::seconds(15)));
        if (reported.isEmpty())
            fail(QStringLiteral("el ChromeDriver descargado no se pudo ejecutar"));
        if (major_version(reported) != major)
            fail(QStringLiteral("el ChromeDriver descargado es de la versión %1 y Chrome es de la %2")
                     .arg(reported, version));

        const QString final_dir = cache + QLatin1Char('/') + choice.version;
        const QString driver = final_dir + QLatin1Char('/') + driver_file_name();
        if (QFileInfo(driver).isExecutable())
            return driver; // another Velarix has just put the same one there
        if (QFileInfo::exists(final_dir))
            QDir(final_dir).removeRecursively(); // an earlier copy that did not pass the checks
        if (!QDir().rename(staging.path(), final_dir))
            fail(QStringLiteral("no se pudo guardar ChromeDriver en %1").arg(QDir::toNativeSeparators(final_dir)));
        staging.setAutoRemove(false);
        core::log_to(log, QStringLiteral("ChromeDriver %1 descargado en %2").arg(reported, QDir::toNativeSeparators(driver)),
            core::Level::Success);
        return driver;
    } catch (const FetchFailure& f) {
        const QString text = fetch_failure_text(f.what, version);
        core::log_to(log, text, core::Level::Error);
        throw LaunchError(LAUNCH_ERROR, text);
    }
}

void DriverIndex::set_url(const QString& url)
{
    std::lock_guard lock(g_hooks_mutex);
    g_index_url = url;
}

QString DriverIndex::url()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_index_url.isEmpty() ? QString::fromLatin1(CHROMEDRIVER_INDEX_URL) : g_index_url;
}

} // namespace velarix::webdriver

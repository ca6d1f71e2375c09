#include "browser/BuildDriver.h"

#include "browser/ProcessTools.h"
#include "browser/ProfileFolder.h"
#include "core/ErrorText.h"
#include "core/Pacing.h"
#include "core/Worker.h"
#include "webdriver/DriverFetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace velarix::browser {

namespace fs = std::filesystem;
using core::Pacing;

namespace {

constexpr int ERROR_HEAD_LENGTH = 100;
constexpr int PAUSE_STEPS = 20;
constexpr double PAUSE_STEP_S = 0.1;

// The start of a long text, never cut inside a word ("presionar 'I..."): the last whole word
// within the limit, or, when that would drop much of a long word (a folder's path), that word whole.
QString error_head(const QString& text)
{
    constexpr qsizetype MOST_DROPPED = 20;
    if (text.size() <= ERROR_HEAD_LENGTH || text.at(ERROR_HEAD_LENGTH) == QLatin1Char(' '))
        return text.left(ERROR_HEAD_LENGTH);
    const qsizetype before = text.lastIndexOf(QLatin1Char(' '), ERROR_HEAD_LENGTH);
    if (before > 0 && ERROR_HEAD_LENGTH - before <= MOST_DROPPED)
        return text.left(before);
    const qsizetype after = text.indexOf(QLatin1Char(' '), ERROR_HEAD_LENGTH);
    return after < 0 ? text : text.left(after);
}

QString one_decimal(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool is_cancelled(const std::shared_ptr<core::Event>& ev)
{
    return ev && ev->is_set();
}

[[noreturn]] void throw_cancelled()
{
    throw BuildDriverError(cancel_text());
}

// No ChromeDriver anywhere: one matching the installed Chrome is fetched once, before the attempts,
// so that a slow download is not cut by an attempt's time limit. A missing Chrome or a wrong
// VELARIX_CHROMEDRIVER is left to the attempts, which report it as before.
void obtain_missing_driver(const core::LogCallback& cb, const std::shared_ptr<core::Event>& cancel_event)
{
    try {
        webdriver::find_chromedriver();
        return;
    } catch (const webdriver::LaunchError&) {
        // None found: one is fetched below.
    }
    if (!qEnvironmentVariableIsEmpty("VELARIX_CHROMEDRIVER"))
        return;
    QString chrome;
    try {
        chrome = webdriver::find_chrome();
    } catch (const webdriver::LaunchError&) {
        return;
    }
    try {
        webdriver::fetch_chromedriver(chrome, cb, [&] { return is_cancelled(cancel_event); });
    } catch (const webdriver::LaunchError& e) {
        if (is_cancelled(cancel_event))
            throw_cancelled();
        throw BuildDriverError(e.message());
    }
}

void quit_quietly(const std::shared_ptr<webdriver::Session>& driver)
{
    if (!driver)
        return;
    try {
        driver->quit();
    } catch (...) {
        // A half-started browser that does not answer the quit is left to the clean-up.
    }
}

void make_folder(const QString& path)
{
    std::error_code ec;
    const fs::path p = fs_path(path);
    fs::create_directories(p, ec);
    std::error_code ec2;
    if (!fs::is_directory(p, ec2)) {
        const QString reason = QString::fromLocal8Bit(ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message());
        throw BuildDriverError(QStringLiteral("No se pudo crear la carpeta %1: %2").arg(QDir::toNativeSeparators(path), reason));
    }
}

bool marker_present(const QString& path)
{
    // Chrome's SingletonLock on Linux is a symbolic link to "host-pid", which points nowhere.
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

} // namespace

void detail::registrar_diagnostico(const std::exception_ptr& error, const core::LogCallback& cb)
{
    const QString solution = QStringLiteral("Solución: Cierra todas las ventanas de Chrome y vuelve a intentar.");
    const webdriver::Failure kind = webdriver::classify(error);
    bool link_failed = false; // the link to the driver dropped or was refused before a session stood
    try {
        std::rethrow_exception(error);
    } catch (const webdriver::TransportError&) {
        link_failed = kind != webdriver::Failure::TimedOut;
    } catch (...) {
        // Every other failure is told apart below by what it means.
    }
    if (link_failed) {
        core::log_to(cb, QStringLiteral("Error: Chrome se cerró antes de conectarse."), core::Level::Error);
        core::log_to(cb, QStringLiteral("Posibles causas:"), core::Level::Warning);
        core::log_to(cb, QStringLiteral("1. Chrome está bloqueado por antivirus o firewall"), core::Level::Info);
        core::log_to(cb, QStringLiteral("2. El perfil temporal está corrupto"), core::Level::Info);
        core::log_to(cb, QStringLiteral("3. Chrome necesita actualizarse"), core::Level::Info);
        core::log_to(cb, solution, core::Level::Warning);
        return;
    }
    if (kind == webdriver::Failure::BrowserGone) {
        // The driver answered, and says Chrome has ended or cannot be reached.
        core::log_to(cb, QStringLiteral("Error: No se pudo conectar a Chrome."), core::Level::Error);
        core::log_to(cb, solution, core::Level::Warning);
        return;
    }
    const QString text = core::error_text(error, QStringLiteral("Error desconocido"));
    if (text == cancel_text())
        core::log_to(cb, cancel_text(), core::Level::Warning);
    else
        core::log_to(cb, QStringLiteral("Error detallado: ") + text, core::Level::Error);
}

namespace {

void remove_profile(const QString& temp_profile, const core::LogCallback& cb)
{
    if (!marker_present(temp_profile))
        return;
    try {
        remove_profile_tree(temp_profile);
        core::log_to(cb, QStringLiteral("Perfil temporal limpiado. Intenta ejecutar la aplicación nuevamente."), core::Level::Info);
    } catch (const std::exception& e) {
        core::log_to(cb, QStringLiteral("No se pudo limpiar el perfil temporal: ") + core::error_text(e),
            core::Level::Warning);
    }
}

// After a timed-out attempt: only the program's own processes, never the user's Chrome windows.
void terminate_hung_processes(const QString& temp_profile)
{
    terminate_own_processes(ProcessKind::ChromeDriver, temp_profile);
    terminate_own_processes(ProcessKind::Chrome, temp_profile);
}

} // namespace

QString detail::comprobar_versiones()
{
    try {
        return webdriver::version_mismatch_text(webdriver::read_versions(webdriver::find_chrome(), webdriver::find_chromedriver()));
    } catch (const std::exception&) {
        // A missing browser or driver is told by the start itself.
        return {};
    }
}

BuildDriverError::BuildDriverError(const QString& text)
    : std::runtime_error(text.toStdString())
{
}

QString cancel_text()
{
    return QStringLiteral("Proceso cancelado por el usuario");
}

QString user_agent()
{
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/119.0.0.0 Safari/537.36");
}

webdriver::ChromeOptions _create_chrome_options(const QString& download_dir, const QString& temp_profile,
                                                const QString& user_agent)
{
    webdriver::ChromeOptions o;
    o.arguments = {
        QStringLiteral("--user-data-dir=") + temp_profile,
        QStringLiteral("--profile-directory=Default"),
        QStringLiteral("--start-maximized"),
        QStringLiteral("--user-agent=") + user_agent,
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--disable-blink-features=AutomationControlled"),
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-backgrounding-occluded-windows"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-infobars"),
    };
    o.prefs.insert(QStringLiteral("download.default_directory"),
                   QDir::toNativeSeparators(QFileInfo(download_dir).absoluteFilePath()));
    o.prefs.insert(QStringLiteral("download.prompt_for_download"), false);
    o.prefs.insert(QStringLiteral("download.directory_upgrade"), true);
    o.prefs.insert(QStringLiteral("safebrowsing.enabled"), true);
    o.prefs.insert(QStringLiteral("plugins.always_open_pdf_externally"), true);
    o.prefs.insert(QStringLiteral("profile.default_content_setting_values.notifications"), 2);
    o.prefs.insert(QStringLiteral("profile.default_content_settings.popups"), 0);
    // A download started by a script click has no user gesture; without this Chrome asks
    // "Download multiple files" and holds that download and every later one.
    o.prefs.insert(QStringLiteral("profile.default_content_setting_values.automatic_downloads"), 1);
    // Chrome opens its downloads bubble on each finished download, and while downloads keep coming
    // it stays open and gains a row for each one: after a few thousand files every new download
    // waits behind the bubble's redrawing. The toolbar icon still shows them.
    o.prefs.insert(QStringLiteral("download_bubble.partial_view_enabled"), false);
    return o;
}

bool _verificar_perfil_bloqueado(const QString& temp_profile, const core::LogCallback& log_callback)
{
    try {
        const QDir dir(temp_profile);
        const QString markers[] = {dir.filePath(QStringLiteral("Default/SingletonLock")),
                                   dir.filePath(QStringLiteral("SingletonLock")),
                                   dir.filePath(QStringLiteral("lockfile"))};
        for (const QString& m : markers) {
            if (marker_present(m)) {
                core::log_to(log_callback, QStringLiteral("Archivo de bloqueo encontrado: ") + QFileInfo(m).fileName(),
                    core::Level::Warning);
                return true;
            }
        }
        QFile probe(dir.filePath(QStringLiteral(".test_write")));
        bool written = probe.open(QIODevice::WriteOnly);
        if (written) {
            probe.close();
            written = probe.remove();
        }
        if (!written) {
            core::log_to(log_callback, QStringLiteral("No se puede escribir en el perfil temporal (puede estar bloqueado)"),
                core::Level::Warning);
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

int _limpiar_procesos_previos(const QString& temp_profile, const core::LogCallback& log_callback)
{
    core::log_to(log_callback, QStringLiteral("Verificando y limpiando procesos previos..."), core::Level::Info);
    int procesos_encontrados = 0;

    // Our own Chrome: every termination that ran to its end counts, whatever it found.
    if (const auto own = find_own_processes(ProcessKind::Chrome, temp_profile, Pacing::limit(PROCESS_TOOL_LIMIT_S))) {
        for (qint64 pid : *own) {
            if (terminate_process(pid, Pacing::limit(PROCESS_TOOL_LIMIT_S)))
                ++procesos_encontrados;
        }
    }

    // Our own ChromeDriver only (its log lives in the profile); all of them count once.
    if (const auto drivers =
            find_own_processes(ProcessKind::ChromeDriver, temp_profile, Pacing::limit(DRIVER_PRESENCE_LIMIT_S))) {
        if (!drivers->empty() && terminate_processes(*drivers, Pacing::limit(PROCESS_TOOL_LIMIT_S)))
            ++procesos_encontrados;
    }

    if (procesos_encontrados > 0) {
        core::log_to(log_callback,
            QStringLiteral("Se encontraron y cerraron %1 proceso(s) bloqueando").arg(procesos_encontrados),
            core::Level::Warning);
        Pacing::sleep(2.0);
    } else {
        core::log_to(log_callback, QStringLiteral("No se encontraron procesos bloqueando"), core::Level::Info);
    }
    return procesos_encontrados;
}

namespace detail {

void crear_driver(webdriver::ChromeOptions options, std::shared_ptr<ConstructionResult> result)
{
    std::shared_ptr<webdriver::Session> driver;
    std::exception_ptr error;
    try {
        driver = webdriver::start_chrome(options);
    } catch (...) {
        error = std::current_exception();
    }
    bool abandoned = false;
    {
        std::lock_guard lock(result->mutex);
        abandoned = result->abandoned;
        if (!abandoned) {
            result->driver = driver;
            result->error = error;
        }
        result->completed = true;
    }
    result->cond.notify_all();
    if (abandoned)
        quit_quietly(driver);
}

} // namespace detail

namespace {

// Everything before the first attempt: folders, the profile, the version check, leftovers of an
// earlier run and a missing ChromeDriver. Answers the profile folder.
QString preparar_entorno(const QString& download_dir, const core::LogCallback& cb,
                         const std::shared_ptr<core::Event>& cancel_event)
{
    make_folder(download_dir);
    const QString temp_profile = prepare_temp_profile(cb);

    core::log_to(cb, QStringLiteral("Usando perfil temporal separado para evitar conflictos"), core::Level::Info);
    core::log_to(cb, QStringLiteral("Nota: Tendrás que iniciar sesión en el SRI (esto es normal)"), core::Level::Info);
    core::log_to(cb, QStringLiteral("Preparando entorno para iniciar Chrome..."), core::Level::Info);

    // A driver of another major version fails every attempt alike; say so once, plainly.
    if (const QString mismatch = detail::comprobar_versiones(); !mismatch.isEmpty()) {
        core::log_to(cb, mismatch, core::Level::Error);
        throw BuildDriverError(mismatch);
    }

    if (_verificar_perfil_bloqueado(temp_profile, cb)) {
        core::log_to(cb, QStringLiteral("Perfil temporal bloqueado detectado. Limpiando procesos..."), core::Level::Warning);
        _limpiar_procesos_previos(temp_profile, cb);
        Pacing::sleep(1.0);
    } else if (_limpiar_procesos_previos(temp_profile, cb) > 0) {
        Pacing::sleep(1.0);
    }

    obtain_missing_driver(cb, cancel_event);
    return temp_profile;
}

struct Construccion {
    bool completed = false;
    std::shared_ptr<webdriver::Session> driver;
    std::exception_ptr error;
};

// Starts the construction worker and waits for it at most timeout_seconds (a cancel does not
// shorten the wait). A late worker is abandoned: the record is given up in the same step under
// its lock, so a driver it makes afterwards is quit by the worker itself.
Construccion construir_con_limite(webdriver::ChromeOptions options, int timeout_seconds)
{
    auto record = std::make_shared<detail::ConstructionResult>();
    core::Worker construccion([options = std::move(options), record]() mutable {
        detail::crear_driver(std::move(options), record);
    });
    Construccion out;
    {
        std::unique_lock lock(record->mutex);
        record->cond.wait_for(lock, Pacing::limit(timeout_seconds), [&] { return record->completed; });
        out.completed = record->completed;
        out.driver = record->driver;
        out.error = record->error;
        if (!out.completed)
            record->abandoned = true;
    }
    construccion.abandon();
    return out;
}

void anunciar_inicio(int n, int timeout_seconds, const core::LogCallback& cb)
{
    if (n == 1)
        core::log_to(cb, QStringLiteral("Iniciando Chrome (intento %1/%2, timeout: %3s)...").arg(n).arg(max_intentos).arg(timeout_seconds),
            core::Level::Info);
    else
        core::log_to(cb, QStringLiteral("Reintento %1/%2 (timeout: %3s)...").arg(n).arg(max_intentos).arg(timeout_seconds),
            core::Level::Warning);
}

void anunciar_exito(int n, double tiempo_transcurrido, const core::LogCallback& cb)
{
    if (n == 1)
        core::log_to(cb, QStringLiteral("Chrome iniciado correctamente (tiempo: %1s)").arg(one_decimal(tiempo_transcurrido)),
            core::Level::Success);
    else
        core::log_to(cb, QStringLiteral("Conexión exitosa en el reintento (tiempo: %1s)").arg(one_decimal(tiempo_transcurrido)),
            core::Level::Success);
}

void maximizar(webdriver::Session& driver, const core::LogCallback& cb)
{
    try {
        driver.maximize_window();
        core::log_to(cb, QStringLiteral("Chrome maximizado en monitor principal"), core::Level::Info);
    } catch (const std::exception& e) {
        core::log_to(cb, QStringLiteral("No se pudo maximizar Chrome: ") + core::error_text(e), core::Level::Warning);
    }
}

// One start attempt: a live, connected and maximized session, or a throw.
std::shared_ptr<webdriver::Session> intento(int n, const QString& download_dir, const QString& temp_profile,
                                            const core::LogCallback& cb, const std::shared_ptr<core::Event>& cancel_event)
{
    const int timeout_seconds = n == 1 ? int(FIRST_ATTEMPT_TIMEOUT_S) : int(RETRY_TIMEOUT_S);
    const auto start = std::chrono::steady_clock::now();
    anunciar_inicio(n, timeout_seconds, cb);

    const Construccion c =
        construir_con_limite(_create_chrome_options(download_dir, temp_profile, user_agent()), timeout_seconds);
    const double tiempo_transcurrido = seconds_since(start);

    if (is_cancelled(cancel_event)) {
        quit_quietly(c.driver);
        throw_cancelled();
    }
    if (!c.completed) {
        core::log_to(cb,
            QStringLiteral("Timeout: Chrome no inició en %1 segundos (tiempo transcurrido: %2s)")
                .arg(timeout_seconds)
                .arg(one_decimal(tiempo_transcurrido)),
            core::Level::Error);
        core::log_to(cb, QStringLiteral("Limpiando procesos colgados..."), core::Level::Warning);
        terminate_hung_processes(temp_profile);
        throw BuildDriverError(QStringLiteral("Timeout: Chrome no inició en %1 segundos").arg(timeout_seconds));
    }
    if (c.error)
        std::rethrow_exception(c.error);
    if (is_cancelled(cancel_event)) {
        quit_quietly(c.driver);
        throw_cancelled();
    }
    bool connected = false;
    if (c.driver) {
        try {
            c.driver->current_url();
            connected = true;
        } catch (...) {
            // Whatever the probe met, the session is not usable: said just below.
        }
    }
    if (!connected) {
        quit_quietly(c.driver);
        throw BuildDriverError(QStringLiteral("Driver creado pero no conectado"));
    }

    anunciar_exito(n, tiempo_transcurrido, cb);
    maximizar(*c.driver, cb);
    return c.driver;
}

// After a failed attempt: the short line and the cancellable pause before the next one, or the
// diagnosis after the last.
void tras_fallo(int n, double tiempo_error, const std::exception_ptr& error, const core::LogCallback& cb,
                const std::shared_ptr<core::Event>& cancel_event)
{
    if (n < max_intentos) {
        const QString error_msg = core::error_text(error, QStringLiteral("Error desconocido"));
        core::log_to(cb,
            QStringLiteral("Intento %1 falló después de %2s: %3...")
                .arg(n)
                .arg(one_decimal(tiempo_error), error_head(error_msg)),
            core::Level::Warning);
        for (int step = 0; step < PAUSE_STEPS; ++step) {
            if (is_cancelled(cancel_event))
                throw_cancelled();
            Pacing::sleep(PAUSE_STEP_S);
        }
    } else {
        detail::registrar_diagnostico(error, cb);
    }
}

} // namespace

std::shared_ptr<webdriver::Session> build_driver(const QString& download_dir, const core::LogCallback& log_callback,
                                                 const std::shared_ptr<core::Event>& cancel_event)
{
    const auto& cb = log_callback;
    const QString temp_profile = preparar_entorno(download_dir, cb, cancel_event);

    std::exception_ptr last_error;
    for (int n = 1; n <= max_intentos; ++n) {
        if (is_cancelled(cancel_event))
            throw_cancelled();
        const auto start = std::chrono::steady_clock::now();
        try {
            return intento(n, download_dir, temp_profile, cb, cancel_event);
        } catch (...) {
            if (is_cancelled(cancel_event))
                throw_cancelled();
            last_error = std::current_exception();
            tras_fallo(n, seconds_since(start), last_error, cb, cancel_event);
        }
    }

    core::log_to(cb, QStringLiteral("Todos los intentos fallaron. Limpiando perfil temporal..."), core::Level::Warning);
    remove_profile(temp_profile, cb);
    std::rethrow_exception(last_error);
}

} // namespace velarix::browser

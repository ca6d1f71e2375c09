#include "webdriver/Chrome.h"

#include "core/Pacing.h"
#include "core/Platform.h"
#include "core/UserFolders.h"
#include "webdriver/Connection.h"
#include "webdriver/DriverFetch.h"
#include "webdriver/HttpLink.h"
#include "webdriver/SocketOps.h"
#include "webdriver/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include "win/WinFiles.h"
#else
#include <unistd.h>
#endif

namespace velarix::webdriver {

using namespace std::chrono;

namespace {

std::mutex g_hooks_mutex;
QStringList g_extra_args;

bool usable_program(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile() && fi.isExecutable();
}

QString on_path(const QStringList& names)
{
    for (const QString& n : names) {
        const QString p = QStandardPaths::findExecutable(n);
        if (!p.isEmpty())
            return p;
    }
    return {};
}

// The program the test and demo override names, or nothing when it is not set. The user reads
// "{what} en la ruta configurada para Velarix (...)" and what to do, never the variable's name.
std::optional<QString> overridden_program(const char* variable, const QString& what, const QString& remedy)
{
    const QString env = qEnvironmentVariable(variable);
    if (env.isEmpty())
        return std::nullopt;
    if (usable_program(env))
        return QFileInfo(env).absoluteFilePath();
    throw LaunchError(LAUNCH_ERROR,
                      QStringLiteral("No se encontró %1 en la ruta configurada para Velarix (%2). %3").arg(what, env, remedy));
}

QString executable_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    if (n == 0 || n >= std::size(buf))
        return {};
    return QFileInfo(QString::fromWCharArray(buf, int(n))).absolutePath();
#else
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
#endif
}

QString profile_of(const QStringList& arguments)
{
    QString profile;
    for (const QString& a : arguments) {
        if (a.startsWith(QLatin1String("--user-data-dir=")))
            profile = a.mid(int(qstrlen("--user-data-dir=")));
    }
    if (profile.startsWith(QLatin1Char('"')) && profile.endsWith(QLatin1Char('"')) && profile.size() >= 2)
        profile = profile.mid(1, profile.size() - 2);
    return profile;
}

// Chrome writes the port it bound into {profile}/DevToolsActivePort once DevTools listens. The
// file is left readable to its owner alone (the folder already is).
int read_devtools_port(const QString& profile)
{
    QFile f(profile + QStringLiteral("/DevToolsActivePort"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray first = f.readLine().trimmed();
    bool ok = false;
    const int port = first.toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : 0;
}

// A remote-debugging port alone makes Chrome report navigator.webdriver true; the Blink feature
// behind it is switched off, merged into a --disable-blink-features= the caller already gave (Chrome
// keeps only the last copy of a switch).
QStringList with_automation_flag_hidden(QStringList args)
{
    const QString key = QStringLiteral("--disable-blink-features=");
    const QString feature = QStringLiteral("AutomationControlled");
    for (int i = int(args.size()) - 1; i >= 0; --i) {
        if (!args[i].startsWith(key))
            continue;
        QStringList features = args[i].mid(key.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!features.contains(feature)) {
            features << feature;
            args[i] = key + features.join(QLatin1Char(','));
        }
        return args;
    }
    args << key + feature;
    return args;
}

// ChromeDriver logs "... started successfully on port N" once it listens.
bool log_names_port(const QString& log_path, int port)
{
    QFile f(log_path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(64 * 1024);
    return head.contains("port " + QByteArray::number(port));
}

// Chrome on Linux puts its single-instance socket at $TMPDIR/<app>.XXXXXX/SingletonSocket and
// aborts when that path is longer than a socket address holds (107 bytes); a deep temporary folder
// is then swapped for /tmp, where Chrome makes its own private folder anyway.
std::vector<std::pair<QString, QString>> chrome_environment()
{
#ifdef _WIN32
    return {};
#else
    // A TMPDIR that names no folder would leave Chrome without its socket as well.
    QString tmp;
    try {
        tmp = core::temp_folder();
    } catch (const core::FolderError&) {
        return {};
    }
    const int needed = int(tmp.toLocal8Bit().size()) + int(qstrlen("/org.chromium.Chromium.XXXXXX/SingletonSocket"));
    if (needed >= 100)
        return {{QStringLiteral("TMPDIR"), QStringLiteral("/tmp")}};
    if (tmp != QDir::cleanPath(qEnvironmentVariable("TMPDIR")))
        return {{QStringLiteral("TMPDIR"), tmp}};
    return {};
#endif
}

class LaunchedChromeSession : public Session {
public:
    LaunchedChromeSession(std::shared_ptr<Connection> conn, QString id, std::unique_ptr<Process> chrome,
                          std::unique_ptr<Process> driver, int devtools_port, const QString& browser_path,
                          QString profile, const QString& download_folder)
        : Session(std::move(conn), std::move(id))
        , m_chrome(std::move(chrome))
        , m_driver(std::move(driver))
        , m_profile(std::move(profile))
    {
        set_devtools_port(devtools_port, browser_path);
        set_download_folder(download_folder);
    }

    ~LaunchedChromeSession() override
    {
        try {
            quit();
        } catch (...) {
            // Nothing may leave a destructor; the processes are closed just below either way.
        }
        close_processes();
    }

    static QString open(Connection& conn, const QJsonObject& caps) { return open_session(conn, caps); }

    // A second caller waits until the first has closed the processes.
    void quit() override
    {
        std::lock_guard lock(m_quit_mutex);
        Session::quit();
    }

protected:
    void on_quit() override { close_processes(); }

private:
    void close_processes()
    {
        std::lock_guard lock(m_mutex);
        // ChromeDriver leaves a browser it attached to running, so the browser is ours to close.
        if (m_chrome) {
            m_chrome->terminate_tree(seconds(5));
            m_chrome.reset();
        }
        if (m_driver) {
            m_driver->terminate_tree(seconds(3));
            m_driver.reset();
            clear_profile_traces(m_profile);
        }
    }

    std::mutex m_quit_mutex;
    std::mutex m_mutex;
    std::unique_ptr<Process> m_chrome;
    std::unique_ptr<Process> m_driver;
    const QString m_profile;
};

// Sets a dotted preference ("download.default_directory") inside nested objects, keeping siblings.
void set_dotted(QJsonObject& root, const QStringList& parts, int i, const QJsonValue& value)
{
    const QString& key = parts[i];
    if (i == parts.size() - 1) {
        root[key] = value;
        return;
    }
    QJsonObject child = root.value(key).toObject();
    set_dotted(child, parts, i + 1, value);
    root[key] = child;
}

} // namespace

QString version_output(const QString& program, std::optional<std::chrono::milliseconds> limit_override)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments({QStringLiteral("--version")});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef _WIN32
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= core::CREATE_NO_WINDOW; });
#endif
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(5000))
        return {};
    // Chrome's launcher script alone can take over a second to print its version on a busy
    // machine: a sped-up pace must not shrink the limit below that.
    const int limit = limit_override ? int(limit_override->count())
                                     : int(std::max<qint64>(3000, core::Pacing::limit(5.0).count()));
    if (!p.waitForFinished(limit)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput().left(4096));
}

QString version_in(const QString& text)
{
    static const QRegularExpression rx(QStringLiteral("(?<![\\d.])(\\d+)(\\.\\d+){1,3}(?![\\d.])"));
    const auto m = rx.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

int major_version(const QString& version)
{
    const QString v = version_in(version);
    return v.isEmpty() ? -1 : v.section(QLatin1Char('.'), 0, 0).toInt();
}

BrowserVersions read_versions(const QString& chrome_path, const QString& driver_path)
{
    BrowserVersions v;
    v.chrome = chrome_version(chrome_path);
    v.driver = version_in(version_output(driver_path));
    return v;
}

QString version_mismatch_text(const BrowserVersions& v)
{
    const int chrome = major_version(v.chrome);
    const int driver = major_version(v.driver);
    if (chrome < 0 || driver < 0 || chrome == driver)
        return {};
#ifdef _WIN32
    const QString how = QStringLiteral("descarga ChromeDriver %1 desde https://googlechromelabs.github.io/chrome-for-testing/ "
                                       "y colócalo junto a Velarix")
                            .arg(chrome);
#else
    const QString how = QStringLiteral("instala ChromeDriver %1 (en Debian: apt install chromium-driver, de la misma "
                                       "versión que chromium)")
                            .arg(chrome);
#endif
    return QStringLiteral("ChromeDriver %1 no corresponde a Chrome %2 (versión %3 frente a %4): %5.")
        .arg(v.driver, v.chrome)
        .arg(driver)
        .arg(chrome)
        .arg(how);
}

bool running_as_root()
{
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

void write_chrome_preferences(const QString& profile, const QJsonObject& prefs)
{
    const QString dir = profile + QStringLiteral("/Default");
    if (!QDir().mkpath(dir))
        throw LaunchError(LAUNCH_ERROR, QStringLiteral("No se pudo crear la carpeta del perfil de Chrome: %1").arg(dir));
    const QString path = dir + QStringLiteral("/Preferences");
    QJsonObject root;
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        // A corrupt file is replaced: Chrome would discard it anyway.
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
        if (doc.isObject())
            root = doc.object();
    }
    in.close();
    for (auto it = prefs.constBegin(); it != prefs.constEnd(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            set_dotted(root, parts, 0, it.value());
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0
        || !out.commit())
        throw LaunchError(LAUNCH_ERROR, QStringLiteral("No se pudieron escribir las preferencias de Chrome en %1").arg(path));
}

QString find_chrome()
{
    if (auto p = overridden_program("VELARIX_CHROME", QStringLiteral("Google Chrome"),
                                    QStringLiteral("Corrige esa ruta o instala Chrome desde https://www.google.com/chrome/.")))
        return *p;
    // Where Velarix looked, for the log: in words a user or support can check, no setting's name.
    QStringList looked;
#ifdef _WIN32
    // The install folders and the "App Paths" registration (win/WinFiles, tested under Wine).
    const QString installed = QString::fromStdWString(win::find_installed_chrome());
    if (!installed.isEmpty())
        return installed;
    const QString found = on_path({QStringLiteral("chrome")});
    for (const std::wstring& c : win::chrome_install_candidates())
        looked << QDir::toNativeSeparators(QString::fromStdWString(c));
    looked << QStringLiteral("el registro de aplicaciones de Windows (App Paths)")
           << QStringLiteral("chrome.exe en las carpetas de programas del sistema");
#else
    const QStringList names{QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"),
                            QStringLiteral("chromium"), QStringLiteral("chromium-browser")};
    const QString found = on_path(names);
    looked << names.join(QStringLiteral(", ")) + QStringLiteral(" en las carpetas de programas del sistema");
#endif
    if (!found.isEmpty())
        return found;
    throw ChromeMissingError(LAUNCH_ERROR, QStringLiteral("No se encontró Google Chrome. Instálalo desde "
                                                          "https://www.google.com/chrome/ y vuelve a presionar "
                                                          "'Iniciar sesión'. Se buscó en: %1.")
                                               .arg(looked.join(QStringLiteral("; "))));
}

QString find_chromedriver()
{
    if (auto p = overridden_program(
            "VELARIX_CHROMEDRIVER", QStringLiteral("ChromeDriver"),
            QStringLiteral("Corrige esa ruta o instala ChromeDriver de la misma versión que Chrome.")))
        return *p;
    const QString dir = executable_dir();
    if (!dir.isEmpty()) {
        const QString beside = dir + QLatin1Char('/') + driver_file_name();
        if (usable_program(beside))
            return beside;
    }
    const QString found = on_path({QStringLiteral("chromedriver")});
    if (!found.isEmpty())
        return found;
    // One fetched earlier for this Chrome (DriverFetch).
    try {
        const QString cached = cached_chromedriver(major_version(chrome_version(find_chrome())));
        if (!cached.isEmpty())
            return cached;
    } catch (const LaunchError&) {
        // No Chrome: nothing to match a cached driver to.
    }
#ifdef _WIN32
    throw LaunchError(LAUNCH_ERROR,
                      QStringLiteral("No se encontró ChromeDriver. Descárgalo, de la misma versión que tu Chrome, desde "
                                     "https://googlechromelabs.github.io/chrome-for-testing/ y colócalo junto a "
                                     "Velarix (en la carpeta de velarix.exe)."));
#else
    throw LaunchError(LAUNCH_ERROR,
                      QStringLiteral("No se encontró ChromeDriver. Instálalo (en Debian: apt install chromium-driver, de la "
                                     "misma versión que Chrome) o colócalo junto a Velarix."));
#endif
}

namespace {

// The profile folder named by --user-data-dir=, made and holding our preferences.
QString prepare_profile(const ChromeOptions& options)
{
    const QString profile = profile_of(options.arguments);
    if (profile.isEmpty())
        throw LaunchError(LAUNCH_ERROR, QStringLiteral("Falta la carpeta de perfil de Chrome (--user-data-dir=)."));
    if (!QDir().mkpath(profile))
        throw LaunchError(LAUNCH_ERROR, QStringLiteral("No se pudo crear la carpeta del perfil de Chrome: %1").arg(profile));
    write_chrome_preferences(profile, options.prefs);
    return profile;
}

struct LaunchedBrowser {
    std::unique_ptr<Process> process;
    int devtools_port = 0;
    QString browser_path; // of the browser-wide DevTools socket
};

// "ws://127.0.0.1:{port}/devtools/browser/{id}" of /json/version, as a path; empty otherwise.
QString browser_socket_path(const std::string& version_body)
{
    const QString url = QJsonDocument::fromJson(QByteArray::fromStdString(version_body))
                            .object()
                            .value(QStringLiteral("webSocketDebuggerUrl"))
                            .toString();
    static const QRegularExpression rx(QStringLiteral("^ws://127\\.0\\.0\\.1:\\d+(/devtools/browser/[A-Za-z0-9-]+)$"));
    const auto m = rx.match(url);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Chrome with the caller's switches and ours, once its DevTools port answers. Port 0: Chrome binds
// a free loopback port itself and names it in DevToolsActivePort, so two launches never race.
LaunchedBrowser launch_browser(const QString& chrome_path, const ChromeOptions& options, const QString& profile)
{
    QFile::remove(profile + QStringLiteral("/DevToolsActivePort"));
    QStringList args = with_automation_flag_hidden(options.arguments);
    args << QStringLiteral("--remote-debugging-port=0") << QStringLiteral("--remote-debugging-address=127.0.0.1");
    if (running_as_root())
        args << QStringLiteral("--no-sandbox");
    args << ExtraChromeArguments::get();
    args << QStringLiteral("about:blank");

    LaunchedBrowser b;
    b.process = Process::start(chrome_path, args, {.hide_console = false, .environment = chrome_environment()});
    const auto deadline = steady_clock::now() + seconds(30);
    while (true) {
        if (!b.process->running())
            throw LaunchError(LAUNCH_ERROR, QStringLiteral("Chrome se cerró al iniciar (¿el perfil %1 ya está en uso?).")
                                           .arg(QDir::toNativeSeparators(profile)));
        if (b.devtools_port == 0)
            b.devtools_port = read_devtools_port(profile);
        if (b.devtools_port != 0) {
            if (const auto version = local_get(b.devtools_port, "/json/version", seconds(3))) {
                b.browser_path = browser_socket_path(*version);
                return b;
            }
        }
        if (steady_clock::now() >= deadline)
            throw LaunchError(LAUNCH_ERROR, QStringLiteral("Chrome no abrió su puerto de control a tiempo."));
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Waits until the driver on `port` is ready and is ours. Empty when it is; else what went wrong.
QString wait_for_driver(Process& candidate, int port, const QString& log_path)
{
    const auto deadline = steady_clock::now() + seconds(20);
    while (true) {
        if (!candidate.running())
            return QStringLiteral("ChromeDriver se cerró al iniciar.");
        if (auto body = local_get(port, "/status", seconds(3))) {
            try {
                // The port was free a moment ago; the driver that answers must be ours and not one
                // that took the port meanwhile (ours then exits, having failed to bind).
                if (parse_reply(*body, 200).toObject().value(QLatin1String("ready")).toBool()
                    && log_names_port(log_path, port))
                    return candidate.running() ? QString() : QStringLiteral("ChromeDriver se cerró al iniciar.");
            } catch (const WebDriverError&) {
                // Something else answers on that port: try another.
                return QStringLiteral("Otro programa responde en el puerto de ChromeDriver.");
            }
        }
        if (steady_clock::now() >= deadline)
            return QStringLiteral("ChromeDriver no respondió a tiempo.");
        std::this_thread::sleep_for(milliseconds(50));
    }
}

struct StartedDriver {
    std::unique_ptr<Process> process;
    int port = 0;
};

// ChromeDriver on a free loopback port, with its log inside the profile; three ports are tried.
StartedDriver start_driver(const QString& driver_path, const QString& profile)
{
    QString last_problem;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = free_loopback_port();
        if (port == 0)
            continue;
        const QString log_path = profile + QStringLiteral("/chromedriver.log");
        QFile::remove(log_path);
        const QStringList args = {QStringLiteral("--port=%1").arg(port), QStringLiteral("--log-path=%1").arg(log_path)};
        auto candidate = Process::start(driver_path, args, {.hide_console = true, .environment = {}});
        last_problem = wait_for_driver(*candidate, port, log_path);
        if (last_problem.isEmpty())
            return {std::move(candidate), port};
    }
    throw LaunchError(LAUNCH_ERROR, last_problem.isEmpty() ? QStringLiteral("No se pudo iniciar ChromeDriver.") : last_problem);
}

} // namespace

std::shared_ptr<Session> start_chrome(const ChromeOptions& options)
{
    const QString chrome_path = find_chrome();
    const QString driver_path = find_chromedriver();
    const QString profile = prepare_profile(options);
    clear_profile_traces(profile);
    LaunchedBrowser browser = launch_browser(chrome_path, options, profile);
    StartedDriver driver = start_driver(driver_path, profile);

    auto conn = std::make_shared<Connection>(QStringLiteral("127.0.0.1"), driver.port);
    const QJsonObject caps{
        {QStringLiteral("browserName"), QStringLiteral("chrome")},
        {QStringLiteral("pageLoadStrategy"), QStringLiteral("normal")},
        {QStringLiteral("goog:chromeOptions"),
         QJsonObject{{QStringLiteral("debuggerAddress"), QStringLiteral("127.0.0.1:%1").arg(browser.devtools_port)}}}};
    const QString id = LaunchedChromeSession::open(*conn, caps);
    // The session carries the folder Chrome was told to save in, so whoever runs downloads on it
    // watches that very folder.
    const QString downloads = options.prefs.value(QStringLiteral("download.default_directory")).toString();
    return std::make_shared<LaunchedChromeSession>(
        std::move(conn), id, std::move(browser.process), std::move(driver.process), browser.devtools_port,
        browser.browser_path, profile,
        downloads.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(downloads)));
}

void clear_profile_traces(const QString& profile)
{
    if (profile.isEmpty())
        return;
    QFile log(profile + QStringLiteral("/chromedriver.log"));
    if (log.exists() && log.open(QIODevice::ReadWrite))
        log.resize(0);
    // Chrome keeps its cookies in Default/Cookies, newer versions in Default/Network/Cookies.
    for (const char* store : {"Default/Cookies", "Default/Network/Cookies"})
        for (const char* tail : {"", "-journal", "-wal", "-shm"})
            QFile::remove(profile + QLatin1Char('/') + QLatin1String(store) + QLatin1String(tail));
}

void ExtraChromeArguments::set(const QStringList& args)
{
    std::lock_guard lock(g_hooks_mutex);
    g_extra_args = args;
}

QStringList ExtraChromeArguments::get()
{
    std::lock_guard lock(g_hooks_mutex);
    return g_extra_args;
}

} // namespace velarix::webdriver

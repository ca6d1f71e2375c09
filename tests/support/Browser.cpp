/*
 * Starts a real Chrome for the tests on a private profile folder, and finds that browser's
 * processes again to kill, stop or resume them. The profile path links the two halves:
 * start_test_browser() passes it as --user-data-dir, and the helpers for Chrome scan /proc for
 * that same text, so its spelling must match in both places. The shared browser wraps this for a
 * suite and creates its test folder before the browser that downloads into it. On Windows the kill
 * and freeze helpers do nothing and return 0.
 */
#include "support/Browser.h"
#include "support/WebDriverTestAccess.h"

#include "webdriver/Chrome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#  include <csignal>
#  include <unistd.h>
#endif

namespace velarix::test {

void SharedTestBrowser::start(const QString& folder)
{
    // The test folder comes first because the download path is built from its root, and m_env
    // keeps it for as long as this object lives.
    m_env = std::make_unique<TestEnv>();
    downloads = m_env->root() + QLatin1Char('/') + folder;
    session = start_test_browser(downloads);
}

void SharedTestBrowser::quit()
{
    // Null when start() failed or was not called. The pointer is kept after quitting, so a
    // non-null session does not mean that the browser still runs.
    if (session)
        session->quit();
}

void SharedTestBrowser::empty_downloads() const
{
    // The folder is recreated at the same path because the running browser was given that path in
    // its preferences at launch.
    QDir(downloads).removeRecursively();
    QDir().mkpath(downloads);
}

void use_test_chrome_switches()
{
    webdriver::WebDriverTestAccess::set_extra_chrome_arguments({
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints"),
        QStringLiteral("--disable-default-apps"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--use-mock-keychain"),
        QStringLiteral("--metrics-recording-only"),
        QStringLiteral("--no-pings"),
        // Nothing here has a network: names other than the simulator's fail at once instead of
        // waiting out the machine's resolver (Chrome's download check asks Google for each file).
        QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost"),
    });
}

namespace {

// Processes whose command line holds `needle` and, with `without`, not that.
int kill_matching(const QByteArray& needle, const QByteArray& without)
{
    int killed = 0;
#ifndef _WIN32
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int n = pid.toInt(&numeric);
        // Entries such as "self" or "sys" are not process numbers, and the test's own process is
        // skipped so that it cannot kill itself.
        if (!numeric || n == ::getpid())
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmd = f.readAll();
        if (cmd.contains(needle) && (without.isEmpty() || !cmd.contains(without)) && ::kill(n, SIGKILL) == 0)
            ++killed;
    }
#endif
    return killed;
}

// The parent of a process, from /proc/{pid}/stat (its command name may hold spaces and brackets).
int parent_of(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Cutting after the last bracket copes with brackets in the name: "812 (a b) c) S 790 ..."
    // leaves "S 790 ...", so fields[1] is the parent, 790.
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

} // namespace

int freeze_chrome(const QString& profile, bool frozen)
{
    int signalled = 0;
#ifndef _WIN32
    const QByteArray needle = ("--user-data-dir=" + profile).toLocal8Bit();
    QList<int> all, tree;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int n = pid.toInt(&numeric);
        if (!numeric || n == ::getpid())
            continue;
        all << n;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray cmd = f.readAll();
            if (cmd.contains(needle) && !cmd.contains("--type="))
                tree << n;
        }
    }
    // Everything under the browser process: its zygotes, renderers and helpers.
    for (bool grew = true; grew;) {
        // One pass can miss a grandchild visited before its parent, so passes repeat until one
        // adds nothing. With browser 990, zygote 998 and renderer 1002 visited as 1002, 990, 998,
        // the first pass adds 998 and the second adds 1002. A process that has ended meanwhile
        // gives parent -1, which matches nothing in the tree.
        grew = false;
        for (int n : all)
            if (!tree.contains(n) && tree.contains(parent_of(n))) {
                tree << n;
                grew = true;
            }
    }
    for (int n : tree)
        if (::kill(n, frozen ? SIGSTOP : SIGCONT) == 0)
            ++signalled;
#else
    (void)profile;
    (void)frozen;
#endif
    return signalled;
}

int kill_test_chrome()
{
    // The browser process itself: its helpers carry "--type=".
    return kill_matching(("--user-data-dir=" + test_profile_dir()).toLocal8Bit(), "--type=");
}

int kill_test_chromedriver()
{
    return kill_matching(("--log-path=" + test_profile_dir() + "/chromedriver.log").toLocal8Bit(), {});
}

QString test_profile_dir()
{
    return QDir::tempPath() + QStringLiteral("/velarix_test_profile");
}

std::shared_ptr<webdriver::Session> start_test_browser(const QString& download_dir, bool safe_browsing)
{
    // This has to come before start_chrome() below, or this launch would go without the switches.
    use_test_chrome_switches();
    QDir().mkpath(download_dir);
    webdriver::ChromeOptions o;
    o.arguments = {
        QStringLiteral("--user-data-dir=") + test_profile_dir(),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-dev-shm-usage"),
    };
    // The path is made absolute so that it does not depend on a working directory. With
    // always_open_pdf_externally Chrome downloads a PDF instead of showing it in its viewer.
    o.prefs = QJsonObject{
        {QStringLiteral("download.default_directory"), QFileInfo(download_dir).absoluteFilePath()},
        {QStringLiteral("download.prompt_for_download"), false},
        {QStringLiteral("download.directory_upgrade"), true},
        {QStringLiteral("plugins.always_open_pdf_externally"), true},
        {QStringLiteral("safebrowsing.enabled"), safe_browsing},
        {QStringLiteral("download_bubble.partial_view_enabled"), false},
    };
    return webdriver::start_chrome(o);
}

} // namespace velarix::test

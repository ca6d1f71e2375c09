// Finding Chrome and ChromeDriver, the profile's preferences, and launches that cannot start.
#include "support/RunSuites.h"
#include "support/StandIn.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"
#include "support/WebDriverTestAccess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

using namespace velarix;
using namespace velarix::webdriver;

namespace {


QString make_file(const QString& path, bool executable, int exit_code = 0)
{
    // Only a program Windows can start counts as one there: the stand-in under a .exe name.
    if (executable)
        return test::write_stand_in_program(path, test::StandIn{{}, {}, exit_code});
    // QFile creates the file but not its folders, so the parent has to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The content is a valid script on purpose: only the missing execute permission keeps this
    // file from being a program.
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// A file that is missing, unparsable or not an object comes back as an empty object. The expected
// objects here all have keys, so such a file fails the comparison instead of passing unnoticed.
QJsonObject read_json(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// Lookup, version and launch tests. They change environment variables of the whole process, so
// each ScopedEnv has to be a named local that lives until the call under test has returned.
class TestChromeDiscovery : public QObject {
    Q_OBJECT

private slots:
    void chrome_override_data()
    {
        // The word picks what the test creates, and it also becomes part of the file name, as in
        // chrome-plain.
        QTest::addColumn<QString>("what"); // "missing", "not executable", "directory", "good"
        QTest::addColumn<bool>("found");
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("not executable") << "plain" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("executable") << "good" << true;
    }

    // PATH is left as it is, so an override that points at nothing usable has to fail even on a
    // machine where a browser could be found another way.
    void chrome_override()
    {
        QFETCH(QString, what);
        QFETCH(bool, found);
        test::TestEnv env;
        // For "missing" no branch below creates anything, so this path stays a name without a
        // file.
        QString path = env.root() + "/bin/chrome-" + what;
        if (what == "plain")
            make_file(path, false);
        else if (what == "good")
            path = make_file(path, true);
        else if (what == "folder")
            QDir().mkpath(path);
        test::ScopedEnv o("VELARIX_CHROME", path);
        if (found) {
            QCOMPARE(find_chrome(), path);
            return;
        }
        // Reaching QFAIL means that the lookup accepted a file that cannot be started.
        try {
            find_chrome();
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            QVERIFY2(e.message().startsWith("No se encontró Google Chrome"), qPrintable(e.message()));
            // The rejected path must be in the message, or the user could not tell which file was
            // tried.
            QVERIFY(e.message().contains(path));
            QVERIFY(e.message().contains("https://www.google.com/chrome/"));
        }
    }

    // One row for each program name, so that a name dropped from the search fails under its own
    // label.
    void chrome_on_path_data()
    {
        QTest::addColumn<QString>("name");
#ifdef _WIN32
        QTest::newRow("chrome") << "chrome";
#else
        QTest::newRow("google-chrome") << "google-chrome";
        QTest::newRow("google-chrome-stable") << "google-chrome-stable";
        QTest::newRow("chromium") << "chromium";
        QTest::newRow("chromium-browser") << "chromium-browser";
#endif
    }

    // PATH holds a single folder with a single program in it, so a match can only come from the
    // name in the row. The expected value is the path make_file returned, with its suffix if it
    // has one.
    void chrome_on_path()
    {
        QFETCH(QString, name);
        test::TestEnv env;
        const QString dir = env.root() + "/pathbin";
        const QString program = make_file(dir + "/" + name, true);
        // nullopt, not an empty string, stands for no override. With an override in force the
        // search through PATH would not be what is tested.
        test::ScopedEnv o("VELARIX_CHROME", std::nullopt);
        test::ScopedEnv p("PATH", dir);
        QCOMPARE(find_chrome(), program);
    }

    void chrome_missing_everywhere()
    {
        test::TestEnv env;
        // The folder exists but holds nothing, so PATH is valid and still offers no browser.
        const QString empty = env.root() + "/emptybin";
        QDir().mkpath(empty);
        test::ScopedEnv o("VELARIX_CHROME", std::nullopt);
        test::ScopedEnv p("PATH", empty);
        // What to do, then where Velarix looked, in words a user can check: no setting's name.
        try {
            find_chrome();
            QFAIL("no ChromeMissingError");
        } catch (const ChromeMissingError& e) {
            // The fixed opening is kept apart because its length is used below to cut off the list
            // of places searched.
            const QString head = QStringLiteral("No se encontró Google Chrome. Instálalo desde https://www.google.com/chrome/ "
                                                "y vuelve a presionar 'Iniciar sesión'. Se buscó en: ");
            QVERIFY2(e.message().startsWith(head) && e.message().endsWith('.'), qPrintable(e.message()));
#ifdef _WIN32
            // The folders in front of this tail differ between machines, so only the tail is
            // compared. The "; " after it shows that another place follows in the list.
            QVERIFY2(e.message().contains("\\Google\\Chrome\\Application\\chrome.exe; "), qPrintable(e.message()));
            QVERIFY(e.message().contains("el registro de aplicaciones de Windows (App Paths)"));
#else
            // What is left after the opening is compared whole, which also fixes the order of the
            // names and the closing words.
            QCOMPARE(e.message().mid(head.size()),
                     QStringLiteral("google-chrome, google-chrome-stable, chromium, chromium-browser en las carpetas de "
                                    "programas del sistema."));
#endif
            // The comparison is case sensitive, so the "App Paths" of the Windows text does not
            // count as a mention of PATH.
            QVERIFY(!e.message().contains("VELARIX") && !e.message().contains("PATH "));
            // The error code is a fixed English word for programs to compare, separate from the
            // Spanish message shown to the user.
            QCOMPARE(e.error(), QStringLiteral("launch error"));
        }
    }

    // The rows fix the order of precedence: the override first, then PATH, then an error.
    void driver_lookup_data()
    {
        QTest::addColumn<QString>("override"); // "", "missing", "good"
        QTest::addColumn<bool>("on_path");
        QTest::addColumn<QString>("expect"); // "override", "path", "error"
        QTest::newRow("override wins over PATH") << "good" << true << "override";
        // A good driver is on PATH here and must not be used: a wrong override is reported, never
        // replaced by the next candidate.
        QTest::newRow("override missing") << "missing" << true << "error";
        QTest::newRow("PATH") << "" << true << "path";
        QTest::newRow("nowhere") << "" << false << "error";
    }

    // The override and the driver on PATH lie in different folders under different names, so the
    // returned path tells which rule won.
    void driver_lookup()
    {
        QFETCH(QString, override);
        QFETCH(bool, on_path);
        QFETCH(QString, expect);
        test::TestEnv env;
        const QString dir = env.root() + "/pathbin";
        // Made even when no driver goes into it, so that PATH names a real folder in the row where
        // nothing is found.
        QDir().mkpath(dir);
        if (on_path)
            make_file(dir + "/chromedriver", true);
        // Built by hand because make_file runs only in some rows. The suffix must be added here to
        // equal the path the lookup gives back.
        const QString on_path_driver = dir + "/chromedriver" + test::program_suffix();
        QString over;
        if (override == "good")
            over = make_file(env.root() + "/custom/my-driver", true);
        else if (override == "missing")
            over = env.root() + "/custom/none";
        // An empty word in the table means that the variable is absent. In the "missing" row it is
        // set, to a path where no file was made.
        test::ScopedEnv o("VELARIX_CHROMEDRIVER", override.isEmpty() ? std::nullopt : std::optional(over));
        test::ScopedEnv p("PATH", dir);
        if (expect == "error") {
            try {
                find_chromedriver();
                QFAIL("no LaunchError");
            } catch (const LaunchError& e) {
                // Both error rows share this opening; what follows depends on whether an override
                // was given. Without one the user is told how to get a driver, with one which path
                // failed.
                QVERIFY2(e.message().startsWith("No se encontró ChromeDriver"), qPrintable(e.message()));
                if (override.isEmpty())
#ifdef _WIN32
                    QVERIFY(e.message().contains("https://googlechromelabs.github.io/chrome-for-testing/"));
#else
                    QVERIFY(e.message().contains("apt install chromium-driver"));
#endif
                else {
                    QVERIFY(e.message().contains(over));
                    // The override is for tests and demos: the user reads the path, not the setting's name.
                    QVERIFY2(!e.message().contains("VELARIX"), qPrintable(e.message()));
                }
            }
            return;
        }
        QCOMPARE(find_chromedriver(), expect == "override" ? over : on_path_driver);
    }

    // The copy is started with the flag that main() handles, so the search runs in a process whose
    // own folder is the one prepared here.
    void driver_beside_the_program()
    {
        // A copy of this program in a folder of its own, with a driver beside it, reports what it
        // finds; nothing is put beside the real binary, which other tests run next to.
        test::TestEnv env;
        const QString dir = env.root() + "/app";
        QDir().mkpath(dir);
        const QString copy = dir + "/velarix-probe" + test::program_suffix();
        // QFile::copy carries the permissions over, so the copy can be started. If it failed, the
        // probe below would have nothing to run.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        // The file has to be there before the probe starts, since the probe searches once and
        // exits.
        const QString beside = make_file(dir + "/chromedriver", true);
        const QString empty = env.root() + "/emptybin";
        QDir().mkpath(empty);
        // The probe inherits this process's environment, so the override has to be out of the way
        // here for the search to get as far as the program's folder.
        test::ScopedEnv o("VELARIX_CHROMEDRIVER", std::nullopt);
#ifdef _WIN32
        // The copy still loads its DLLs through the PATH; no folder of it holds a driver.
        test::ScopedEnv p("PATH", QDir::toNativeSeparators(empty) + ";" + qEnvironmentVariable("PATH"));
#else
        // With an empty folder as the whole PATH, a driver can only come from beside the copy.
        test::ScopedEnv p("PATH", empty);
#endif
        QProcess probe;
        probe.start(copy, {"--print-chromedriver"});
        // The wait is bounded, so a probe that hangs fails this test instead of stopping the run.
        QVERIFY(probe.waitForFinished(30000));
        // Separators are made alike and the line end is cut before comparing. When the lookup
        // fails the probe prints "error: ..." on the same stream, so the reason shows up in the
        // failed comparison.
        QCOMPARE(QDir::fromNativeSeparators(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed()), beside);
    }

    // A start that fails for want of a browser must leave no trace on disk, so the profile folder
    // is checked after the error.
    void launch_without_chrome_starts_nothing()
    {
        test::TestEnv env;
        test::ScopedEnv o("VELARIX_CHROME", env.root() + "/nothing-here");
        ChromeOptions opt;
        // A profile is named so that its absence cannot be the reason for the error, and so that
        // there is a path to look at afterwards.
        opt.arguments = {"--user-data-dir=" + env.tmp() + "/profile"};
        try {
            start_chrome(opt);
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            QVERIFY(e.message().startsWith("No se encontró Google Chrome"));
        }
        // The folder would exist if preferences had been written or a browser started before the
        // lookup failed.
        QVERIFY(!QFile::exists(env.tmp() + "/profile"));
    }

    // Both programs can be found and started, but the browser ends at once with code 3. The error
    // has to say that Chrome closed, not that it is missing.
    void launch_of_a_browser_that_exits()
    {
        test::TestEnv env;
        // Chrome hands over to a running instance of the same profile and exits at once; a
        // browser that quits before opening its control port is the same failure.
        test::ScopedEnv o("VELARIX_CHROME", make_file(env.root() + "/bin/chrome", true, 3));
        test::ScopedEnv d("VELARIX_CHROMEDRIVER", make_file(env.root() + "/bin/chromedriver", true));
        ChromeOptions opt;
        opt.arguments = {"--user-data-dir=" + env.tmp() + "/profile"};
        QElapsedTimer t;
        t.start();
        try {
            start_chrome(opt);
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            QVERIFY2(e.message().contains("Chrome se cerró al iniciar"), qPrintable(e.message()));
        }
        // The exit has to be noticed while waiting for the browser; sitting out a long limit would
        // break this bound.
        QVERIFY(t.elapsed() < 20000);
    }

    // Both programs resolve, so the lookup is not what fails. The only argument given names no
    // --user-data-dir, and such a start must be refused.
    void launch_needs_a_profile()
    {
        test::TestEnv env;
        test::ScopedEnv o("VELARIX_CHROME", make_file(env.root() + "/bin/chrome", true));
        test::ScopedEnv d("VELARIX_CHROMEDRIVER", make_file(env.root() + "/bin/chromedriver", true));
        QVERIFY_THROWS_EXCEPTION(LaunchError, start_chrome(ChromeOptions{{"--no-first-run"}, {}}));
    }

    // The arguments are set through one class and read through another, so this checks that both
    // reach the same list.
    void test_hook_is_kept()
    {
        test::TestEnv env;
        WebDriverTestAccess::set_extra_chrome_arguments({"--a", "--b"});
        QCOMPARE(ExtraChromeArguments::get(), QStringList({"--a", "--b"}));
        // The list outlives this function, so it is emptied again; otherwise later starts in this
        // process would be given --a and --b.
        WebDriverTestAccess::set_extra_chrome_arguments({});
        QVERIFY(ExtraChromeArguments::get().isEmpty());
    }

    // Both versions read before a start; majors that differ give one Spanish line naming both.
    void versions_data()
    {
        // The first two columns are what the programs print, the next two the version to be cut
        // out of that, and the last whether the pair is to be reported.
        QTest::addColumn<QString>("chrome_says");
        QTest::addColumn<QString>("driver_says");
        QTest::addColumn<QString>("chrome");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("mismatch");
        // Only the first number counts: 156.0.8078.149 and 156.0.8078.10 differ in the last part
        // and still belong together.
        QTest::newRow("same major") << "Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)"
                                    << "ChromeDriver 156.0.8078.10 (9f3bdf99-refs/branch-heads/8078@{#2633})"
                                    << "156.0.8078.149" << "156.0.8078.10" << false;
        // The driver is one major behind, 156 against 157. The space at the end of Chrome's line
        // must not end up in the version.
        QTest::newRow("driver left behind an update") << "Google Chrome 157.0.8100.2 "
                                                      << "ChromeDriver 156.0.8078.149 (9f3bdf99)" << "157.0.8100.2"
                                                      << "156.0.8078.149" << true;
        QTest::newRow("newer driver") << "Chromium 119.0.6045.199" << "ChromeDriver 120.0.6099.71 (x)" << "119.0.6045.199"
                                      << "120.0.6099.71" << true;
        // With no driver version there is nothing to compare, so the pair is not reported as a
        // mismatch.
        QTest::newRow("driver says nothing") << "Chromium 119.0.6045.199" << "" << "119.0.6045.199" << "" << false;
    }
    void versions()
    {
        QFETCH(QString, chrome_says);
        QFETCH(QString, driver_says);
        QFETCH(QString, chrome);
        QFETCH(QString, driver);
        QFETCH(bool, mismatch);
        test::TestEnv env;
        // An empty text makes a program that prints nothing and exits with 1. The others also
        // carry "noise 1.2.3", which looks like a version and must not be taken for one.
        auto program = [&](const QString& name, const QString& says) {
            return test::write_stand_in_program(env.root() + "/bin/" + name,
                                                says.isEmpty() ? test::StandIn{{}, {}, 1}
                                                               : test::StandIn{{says}, {QStringLiteral("noise 1.2.3")}});
        };
        BrowserVersions v = read_versions(program("chrome", chrome_says), program("chromedriver", driver_says));
#ifdef _WIN32
        // Windows' Chrome is asked through its version resource (the Windows layer's tests), not
        // its output: the stand-in has none.
        QCOMPARE(v.chrome, QString());
        // Filled in by hand so that the rest of the test, the mismatch text, is checked on Windows
        // with the same numbers.
        v.chrome = chrome;
#else
        QCOMPARE(v.chrome, chrome);
#endif
        QCOMPARE(v.driver, driver);
        const QString text = version_mismatch_text(v);
        // An empty text is how the function says that the pair is fine, so there is no sentence to
        // compare.
        if (!mismatch) {
            QVERIFY(text.isEmpty());
            return;
        }
#ifdef _WIN32
        const QString how = QStringLiteral("descarga ChromeDriver %4 desde https://googlechromelabs.github.io/chrome-for-testing/ "
                                           "y colócalo junto a Velarix");
#else
        const QString how = QStringLiteral("instala ChromeDriver %4 (en Debian: apt install chromium-driver, de la misma "
                                           "versión que chromium)");
#endif
        // The two-argument call fills %1 and %2 together; each later call fills the lowest marker
        // left, so the driver's major must come before Chrome's. With driver 156.0.8078.149 and
        // Chrome 157.0.8100.2 the text reads "versión 156 frente a 157", and the %4 inside the
        // advice becomes 157 too.
        QCOMPARE(text, (QStringLiteral("ChromeDriver %1 no corresponde a Chrome %2 (versión %3 frente a %4): ") + how + ".")
                           .arg(driver, chrome)
                           .arg(major_version(driver))
                           .arg(major_version(chrome)));
    }

    // The one test here that uses the real programs: it sets no variables and needs both
    // installed, since either lookup throws when it finds nothing.
    void installed_pair_matches()
    {
#ifdef _WIN32
        QSKIP("No Chrome or ChromeDriver is installed in the Wine prefix");
#endif
        const BrowserVersions v = read_versions(find_chrome(), find_chromedriver());
        // Checked first because an unread version also gives an empty mismatch text, and the next
        // line would then pass without having compared anything.
        QVERIFY2(major_version(v.chrome) > 0 && major_version(v.driver) > 0, qPrintable(v.chrome + " / " + v.driver));
        QVERIFY(version_mismatch_text(v).isEmpty());
    }

    void a_silent_program_is_given_up()
    {
        test::TestEnv env;
        const QString hangs = test::write_stand_in_program(env.root() + "/bin/hangs", test::StandIn{{}, {}, 0, true});
        QElapsedTimer t;
        t.start();
        QCOMPARE(read_versions(hangs, hangs).driver, QString());
        // The bound covers the whole call, which is given the hanging program for both roles.
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    }
};

// Tests the merge of settings into a profile's Preferences file: the keys passed in win, and other
// content survives as long as the file holds a JSON object.
class TestChromePreferences : public QObject {
    Q_OBJECT

private slots:
    void written_data()
    {
        QTest::addColumn<QByteArray>("existing"); // empty: no file
        QTest::addColumn<QByteArray>("expected");
        // The result when nothing can be kept from before. It serves the fresh profile as well as
        // the two files that have to be replaced.
        const QByteArray ours = R"({"download":{"default_directory":"/dl","prompt_for_download":false},
                                    "plugins":{"always_open_pdf_externally":true}})";
        QTest::newRow("fresh profile") << QByteArray() << ours;
        // The merge goes down into "download": default_directory changes from /old to /dl, while
        // "extra" beside it and the unrelated "browser" stay.
        QTest::newRow("merged, other keys kept")
            << QByteArray(R"({"download":{"default_directory":"/old","extra":1},"browser":{"x":true}})")
            << QByteArray(R"({"download":{"default_directory":"/dl","prompt_for_download":false,"extra":1},
                              "plugins":{"always_open_pdf_externally":true},"browser":{"x":true}})");
        // "download" is the number 7, which cannot hold keys, so it gives way to an object while
        // "kept" survives.
        QTest::newRow("scalar where an object goes")
            << QByteArray(R"({"download":7,"kept":"yes"})")
            << QByteArray(R"({"download":{"default_directory":"/dl","prompt_for_download":false},
                              "plugins":{"always_open_pdf_externally":true},"kept":"yes"})");
        QTest::newRow("corrupt file replaced") << QByteArray("{\"download\": {oops") << ours;
        // This is valid JSON, so parsing alone does not reject it; the array at the top has no
        // place for named keys.
        QTest::newRow("not an object replaced") << QByteArray("[1,2,3]") << ours;
    }

    void written()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, expected);
        test::TestEnv env;
        const QString profile = env.tmp() + "/profile";
        // Without existing content not even the profile folder is made, so the function has to
        // create the folders itself.
        if (!existing.isEmpty()) {
            QDir().mkpath(profile + "/Default");
            // The file object ends with this block, which closes it and flushes the content before
            // the function under test reads it.
            QFile f(profile + "/Default/Preferences");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }
        // The keys are dotted paths: "download.default_directory" has to land as default_directory
        // inside a "download" object, not as one key with a dot in it.
        write_chrome_preferences(profile, QJsonObject{{"download.default_directory", "/dl"},
                                                      {"download.prompt_for_download", false},
                                                      {"plugins.always_open_pdf_externally", true}});
        // Parsed objects are compared, so the order of keys and the white space in the file do not
        // matter.
        QCOMPARE(read_json(profile + "/Default/Preferences"), QJsonDocument::fromJson(expected).object());
    }

    // An ordinary file stands where a parent folder is needed, so the profile cannot be created
    // whatever rights the user running the tests has.
    void unwritable_profile_is_a_launch_error()
    {
        test::TestEnv env;
        const QString blocker = env.tmp() + "/file";
        make_file(blocker, false);
        QVERIFY_THROWS_EXCEPTION(LaunchError, write_chrome_preferences(blocker + "/profile", QJsonObject{{"a", 1}}));
    }
};

// Runs the tests, or acts as the probe that driver_beside_the_program starts.
int main(int argc, char** argv)
{
    // Created before either mode, since the path of the running program is asked of the
    // application object.
    QCoreApplication app(argc, argv);
    // Handled before the test runner sees the arguments, as the flag is not one of Qt Test's.
    if (argc > 1 && qstrcmp(argv[1], "--print-chromedriver") == 0) {
        try {
            std::printf("%s\n", qPrintable(find_chromedriver()));
        } catch (const LaunchError& e) {
            // Goes to standard output like a found path, because that is the stream the waiting
            // test reads.
            std::printf("error: %s\n", e.what());
        }
        // The code is 0 in both cases, so the caller has to judge by the text printed.
        return 0;
    }
    return velarix::test::run_suites<TestChromeDiscovery, TestChromePreferences>(argc, argv);
}

#include "tst_discovery.moc"

#include "BrowserTestSupport.h"
#include "core/Worker.h"
#include "browser/ProcessTools.h"
#include "core/Event.h"
#include "support/StandIn.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;
using namespace std::chrono_literals;

namespace {

// The name a listing shows for a program started as `name`.
QString listed_name(const QString& name)
{
#ifdef _WIN32
    return name + QStringLiteral(".exe");
#else
    // Linux keeps at most 15 characters of a process name: "google-chrome-stable" is listed as
    // "google-chrome-s", while "listed-one" fits whole.
    return name.left(15);
#endif
}

bool same_name(const QString& a, const QString& b)
{
#ifdef _WIN32
    // Windows file names ignore case, so a listing that spells the name differently still means
    // the same program.
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

} // namespace

// Process listing, the selection of the program's own Chrome and ChromeDriver processes, and
// forced termination. Stand-in scripts carry the names the tools look for.
class TestProcessTools : public QObject {
    Q_OBJECT

private slots:
    void listing_has_name_and_full_command_line()
    {
        test::TestEnv env;
        const QString script = test::forever_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("listed-one"));
        test::StartedProgram p(script, {QStringLiteral("--alpha=1"), QStringLiteral("two words")});
        QVERIFY(p.running());
        std::optional<ProcessInfo> found;
        // The pid alone is not enough: a listing taken while the program is still starting may not
        // show its final command line, so the loop also waits for the first argument. A listing
        // that gives no result just leads to another try.
        QVERIFY(test::eventually([&] {
            const auto all = list_processes(10s);
            if (!all)
                return false;
            for (const auto& info : *all) {
                if (info.pid == p.pid())
                    found = info;
            }
            return found.has_value() && found->command_line.contains(QLatin1String("--alpha"));
        }));
        QVERIFY2(same_name(found->name, listed_name(QStringLiteral("listed-one"))), qPrintable(found->name));
#ifdef _WIN32
        // Windows keeps the command line as it was written, quotes included.
        QCOMPARE(split_windows_command_line(found->command_line),
                 QStringList({QDir::toNativeSeparators(script), QStringLiteral("--alpha=1"), QStringLiteral("two words")}));
#else
        // Arguments are joined with single spaces, in order, after the interpreter and the script.
        QVERIFY2(found->command_line.endsWith(script + QStringLiteral(" --alpha=1 two words")),
                 qPrintable(found->command_line));
#endif
        // Our own process is never listed: nothing can select and end it.
        const auto all = list_processes(10s);
        // No value means the listing itself failed or ran out of time, which must not pass for a
        // list without our process.
        QVERIFY(all.has_value());
        for (const auto& info : *all)
            QVERIFY(info.pid != QCoreApplication::applicationPid());
    }

    // Stand-ins started here with the argv of each case; only ours may be selected and ended.
    // In the arguments: {P} our profile, {T} the temporary folder, {R} the test's root, {L} a
    // symbolic link to the temporary folder. A "title" row runs the program with its whole
    // command line rewritten into one text, as Chrome's helper processes do.
    void selection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind"); // ProcessKind
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("profile"); // the profile as the program names it
        QTest::addColumn<bool>("title");
        QTest::addColumn<bool>("selected");

        const int chrome = int(ProcessKind::Chrome), driver = int(ProcessKind::ChromeDriver);
        // A name the platform knows as Chrome's.
#ifdef _WIN32
        const QString chromium = QStringLiteral("chrome");
#else
        const QString chromium = QStringLiteral("chromium");
#endif
        // Placeholders stand in for paths because the table is built before the test function
        // creates the environment whose folders they name.
        const QString ours = QStringLiteral("{P}");
        const QStringList own{QStringLiteral("--user-data-dir={P}")};
        const QStringList own_log{QStringLiteral("--port=1"), QStringLiteral("--log-path={P}/chromedriver.log")};
        QTest::newRow("chrome, our profile") << "chrome" << chrome << own << ours << false << true;
#ifndef _WIN32
        QTest::newRow("chromium, our profile") << "chromium" << chrome << own << ours << false << true;
        QTest::newRow("google-chrome-stable, our profile") << "google-chrome-stable" << chrome << own << ours << false << true;
        QTest::newRow("chromium-browser (name cut by the kernel)") << "chromium-browser" << chrome << own << ours << false << true;
#endif
        // This name is unknown to the platform and counts as Chrome only because the test points
        // VELARIX_CHROME at a program so called.
        QTest::newRow("the configured browser's name") << "velarix-test-browser" << chrome << own << ours << false << true;
        QTest::newRow("our profile with a trailing slash and a dot")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={T}/./velarix_chrome_profile/")} << ours
            << false << true;
#ifndef _WIN32
        // The switch and the profile spell the same folder differently, so comparing the texts
        // would miss it; the link has to be resolved first. The next row has the link on the other
        // side.
        QTest::newRow("ours through a link to the temporary folder")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={L}/velarix_chrome_profile")} << ours
            << false << true;
        QTest::newRow("profile named through the link, Chrome on the real path")
            << chromium << chrome << own << QStringLiteral("{L}/velarix_chrome_profile") << false << true;
        // The whole text becomes a single argument, so the switch has to be found inside it and
        // its value has to stop before " --lang=en-US".
        QTest::newRow("helper process with a rewritten title")
            << chromium << chrome
            << QStringList{QStringLiteral("chromium --type=renderer --enable-crash-reporter=,built on Debian --user-data-dir={P} --lang=en-US")}
            << ours << true << true;
#endif
        // Our path is a prefix of this one, so a comparison that only looks at how the value
        // starts would end the user's browser.
        QTest::newRow("user's backup profile beside ours")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={P}_backup")} << ours << false << false;
#ifndef _WIN32
        // The hardest mix: one rewritten text whose value starts with our path. The match has to
        // continue up to the next switch to see "_backup".
        QTest::newRow("backup profile, rewritten title")
            << chromium << chrome << QStringList{QStringLiteral("chromium --type=renderer --user-data-dir={P}_backup --lang=en-US")}
            << ours << true << false;
        QTest::newRow("Velarix_Chrome_Profile is another folder here")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={T}/Velarix_Chrome_Profile")} << ours
            << false << false;
#else
        QTest::newRow("our profile in other case and separators")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={T}\\VELARIX_CHROME_PROFILE")} << ours
            << false << true;
#endif
        // The profile path is absolute, so the value becomes the root, then "/other", then our
        // full path. A comparison by ending alone would wrongly accept it.
        QTest::newRow("longer path that ends with ours")
            << chromium << chrome << QStringList{QStringLiteral("--user-data-dir={R}/other{P}")} << ours << false << false;
        // Our path occurs twice in these arguments, but the browser's own profile is another
        // folder. Only the value of --user-data-dir may decide.
        QTest::newRow("browser viewing a file inside our profile")
            << chromium << chrome
            << QStringList{QStringLiteral("--user-data-dir={T}/users_profile"), QStringLiteral("{P}/Default/Preferences"),
                           QStringLiteral("file://{P}/chromedriver.log")}
            << ours << false << false;
        QTest::newRow("our profile in another switch")
            << chromium << chrome << QStringList{QStringLiteral("--disk-cache-dir={P}")} << ours << false << false;
        QTest::newRow("chromium, no profile") << chromium << chrome << QStringList{} << ours << false << false;
        QTest::newRow("unrelated name, our profile") << "editor" << chrome << own << ours << false << false;
        // Its log lies in our profile, but the question is asked for Chrome: kind and path must
        // both match.
        QTest::newRow("chromedriver is not Chrome") << "chromedriver" << chrome << own_log << ours << false << false;
        QTest::newRow("chromedriver, log in our profile") << "chromedriver" << driver << own_log << ours << false << true;
#ifndef _WIN32
        QTest::newRow("chromedriver, log through the link")
            << "chromedriver" << driver << QStringList{QStringLiteral("--log-path={L}/velarix_chrome_profile/chromedriver.log")}
            << ours << false << true;
#endif
        // The driver's counterpart to the backup row: the log's folder merely begins with our
        // profile's path.
        QTest::newRow("chromedriver logging into an _old folder")
            << "chromedriver" << driver << QStringList{QStringLiteral("--log-path={P}_old/chromedriver.log")} << ours << false
            << false;
        QTest::newRow("chromedriver, log elsewhere")
            << "chromedriver" << driver << QStringList{QStringLiteral("--log-path={T}/users_profile/x.log")} << ours << false
            << false;
        QTest::newRow("Chrome is not ChromeDriver") << chromium << driver << own << ours << false << false;
    }
    void selection()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QStringList, args);
        QFETCH(QString, profile);
        QFETCH(bool, title);
        QFETCH(bool, selected);

        test::TestEnv env;
        const QString real_profile = env.tmp() + QStringLiteral("/velarix_chrome_profile");
        const QString link = env.root() + QStringLiteral("/tmplink");
#ifndef _WIN32
        // The rows that use the link are left out on Windows, so it is created only where they
        // run.
        QVERIFY(QFile::link(env.tmp(), link));
#endif
        // The folders really exist, so paths and links can be resolved on disk. mkpath also
        // succeeds for a folder that is already there, as happens where names ignore case and two
        // of these are one.
        for (const QString& d : {real_profile, real_profile + QStringLiteral("_backup"), real_profile + QStringLiteral("_old"),
                                 env.tmp() + QStringLiteral("/Velarix_Chrome_Profile"), env.tmp() + QStringLiteral("/users_profile")})
            QVERIFY(QDir().mkpath(d));
        // Takes its text by value because replace changes the string in place.
        auto fill = [&](QString t) {
            return t.replace(QLatin1String("{P}"), real_profile)
                .replace(QLatin1String("{T}"), env.tmp())
                .replace(QLatin1String("{R}"), env.root())
                .replace(QLatin1String("{L}"), link);
        };
        for (QString& a : args)
            a = fill(a);
        // Added last, so the first argument remains the one from the table; a title row uses only
        // that one.
        args << QStringLiteral("about:blank");
        profile = fill(profile);

        const QString bin = env.root() + QStringLiteral("/bin");
        test::ScopedEnv chrome_override("VELARIX_CHROME", bin + "/velarix-test-browser" + test::program_suffix());
        if (name != QStringLiteral("velarix-test-browser"))
            test::write_stand_in_program(bin + QStringLiteral("/velarix-test-browser"), test::StandIn{});
        std::unique_ptr<test::StartedProgram> p;
        if (title) {
            // A real executable under the name, run with argv[0] set to the whole title.
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), bin + QLatin1Char('/') + name));
            // With bash -c, the first word after the script is $0, here the title, and the next is
            // $1, the copied program. exec replaces bash without changing the pid, so p still
            // refers to the right process, and the listed name comes from the copied file.
            p = std::make_unique<test::StartedProgram>(
                QStringLiteral("/bin/bash"),
                QStringList{QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" \"$1\" 1000"), args.first(),
                            bin + QLatin1Char('/') + name});
        } else {
            p = std::make_unique<test::StartedProgram>(test::forever_stand_in(bin, name), args);
        }
        QVERIFY(p->running());
        // Waits for the name as well as the pid: in a title row the same pid belongs to bash until
        // the exec has happened.
        QVERIFY(test::eventually([&] {
            const auto all = list_processes(10s);
            return all && std::any_of(all->begin(), all->end(), [&](const ProcessInfo& i) {
                       return i.pid == p->pid() && same_name(i.name, listed_name(name));
                   });
        }));

        const auto k = ProcessKind(kind);
        // This step only selects and ends nothing, so the choice can be checked before the next
        // call acts on it.
        const auto own = find_own_processes(k, profile, 10s);
        QVERIFY(own.has_value());
        const bool has = std::find(own->begin(), own->end(), p->pid()) != own->end();
        QCOMPARE(has, selected);

        // The returned number is just a lower bound; what settles the row is whether p itself ends
        // within five seconds or is still alive after 300 ms.
        const int ended = terminate_own_processes(k, profile);
        QVERIFY(ended >= (selected ? 1 : 0));
        if (selected)
            QVERIFY(p->ended_within(5000));
        else
            QVERIFY(p->alive_for(300));
    }

    void kind_by_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("chrome");
        QTest::addColumn<bool>("driver");
#ifdef _WIN32
        QTest::newRow("chrome.exe") << "chrome.exe" << "chrome.exe" << true << false;
        // The executable is empty here, so the name alone has to be enough.
        QTest::newRow("case is ignored") << "CHROME.EXE" << "" << true << false;
        QTest::newRow("chromedriver.exe") << "chromedriver.exe" << "chromedriver.exe" << false << true;
        QTest::newRow("chromium.exe is not Chrome's name here") << "chromium.exe" << "chromium.exe" << false << false;
        QTest::newRow("lookalike") << "mychrome.exe" << "mychrome.exe" << false << false;
#else
        QTest::newRow("chromium") << "chromium" << "chromium" << true << false;
        // The 15 characters left of "google-chrome-beta". With no executable to consult, the
        // shortened form itself must be recognised.
        QTest::newRow("google-chrome-beta") << "google-chrome-b" << "" << true << false;
        // "chrome_crashpad" is also exactly 15 characters, the listed form of the longer
        // executable name beside it.
        QTest::newRow("crash handler") << "chrome_crashpad" << "chrome_crashpad_handler" << true << false;
        // The reverse case: the listed name says nothing, and the executable alone identifies
        // Chrome.
        QTest::newRow("executable only") << "sh" << "chrome" << true << false;
        QTest::newRow("chromedriver") << "chromedriver" << "chromedriver" << false << true;
        // Neither "chromiumx" nor "mychrome" may pass, so names are compared whole and not by
        // their beginning or ending.
        QTest::newRow("lookalike") << "chromiumx" << "mychrome" << false << false;
        QTest::newRow("case matters here") << "Chromium" << "" << false << false;
#endif
    }
    void kind_by_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, executable);
        QFETCH(bool, chrome);
        QFETCH(bool, driver);
        test::TestEnv env;
        // A hand-made record with an arbitrary pid; no such process has to exist, as the kind is
        // judged from the fields given.
        const ProcessInfo p{42, name, executable, QStringLiteral("x"), {QStringLiteral("x")}};
        QCOMPARE(is_process_kind(p, ProcessKind::Chrome), chrome);
        QCOMPARE(is_process_kind(p, ProcessKind::ChromeDriver), driver);
    }

    // The same rules on Windows' terms (separators, case, quoting), where no process can be run here.
    void selection_by_rules_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("selected");
        const int chrome = int(ProcessKind::Chrome), driver = int(ProcessKind::ChromeDriver);
        const QString win = QStringLiteral("C:\\Users\\Ana B\\AppData\\Local\\Temp\\velarix_chrome_profile");
        const QString exe = QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" ");
        // After C++ escaping, the value ends in two backslashes and a quote. The splitter turns
        // the pair into one backslash and lets the quote close the argument, leaving a trailing
        // separator that must be ignored along with the case and the forward slashes.
        QTest::newRow("windows: quoted, other case and separators")
            << exe + "--user-data-dir=\"c:/users/ana b/appdata/local/temp/VELARIX_CHROME_PROFILE\\\\\" --type=renderer" << win
            << chrome << true << true;
        QTest::newRow("windows: backup folder")
            << exe + "\"--user-data-dir=" + win + "_backup\"" << win << chrome << true << false;
        // Drive and first folder differ while the rest equals our path, so the comparison has to
        // start at the drive.
        QTest::newRow("windows: longer path ending with ours")
            << exe + "--user-data-dir=\"D:\\x\\Users\\Ana B\\AppData\\Local\\Temp\\velarix_chrome_profile\"" << win << chrome
            << true << false;
        QTest::newRow("windows: driver log in the profile")
            << "chromedriver.exe --port=9515 \"--log-path=" + win + "\\chromedriver.log\"" << win << driver << true << true;
        QTest::newRow("windows: driver log in an _old folder")
            << "chromedriver.exe --port=9515 \"--log-path=" + win + "_old\\chromedriver.log\"" << win << driver << true << false;
        QTest::newRow("posix: case matters")
            << "chromium --user-data-dir=/TMP/X/VELARIX_CHROME_PROFILE" << "/tmp/x/velarix_chrome_profile" << chrome << false
            << false;
        // On these terms the value names an entry "x\velarix_chrome_profile" inside /tmp, not a
        // folder inside /tmp/x.
        QTest::newRow("posix: backslash is a character")
            << "chromium --user-data-dir=/tmp/x\\velarix_chrome_profile" << "/tmp/x/velarix_chrome_profile" << chrome << false
            << false;
        // Even identical text is refused: a relative path depends on each process's current
        // directory, so equal spelling does not prove the same folder.
        QTest::newRow("posix: a relative profile is never ours")
            << "chromium --user-data-dir=velarix_chrome_profile" << "velarix_chrome_profile" << chrome << false << false;
    }
    void selection_by_rules()
    {
        QFETCH(QString, command_line);
        QFETCH(QString, profile);
        QFETCH(int, kind);
        QFETCH(bool, windows);
        QFETCH(bool, selected);
#ifdef _WIN32
        // Qt's path cleaning on Windows always reads a backslash as a separator; only Linux uses this rule.
        if (!windows && command_line.contains(QLatin1Char('\\')))
            QSKIP("Linux's backslash rule cannot be applied by Windows' Qt path functions");
#endif
        const PathRules rules{windows, windows};
        // The posix rows go through the same splitter without harm: they contain no quotes, and a
        // backslash that does not precede a quote is kept as it is.
        const QStringList args = split_windows_command_line(command_line);
        QCOMPARE(is_own_process(args, ProcessKind(kind), profile, rules), selected);
    }

    void windows_command_line_split_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QStringList>("arguments");
        // The two spaces before "b" yield no empty argument; a run of blanks counts as one
        // separator.
        QTest::newRow("quoted program with backslashes")
            << "\"C:\\Program Files\\chrome.exe\" --a=1  b"
            << QStringList{"C:\\Program Files\\chrome.exe", "--a=1", "b"};
        // Quotes in mid-argument only protect the space and are dropped: the switch and its value
        // stay one argument.
        QTest::newRow("quotes inside an argument") << "x --user-data-dir=\"C:\\A B\\p\"" << QStringList{"x", "--user-data-dir=C:\\A B\\p"};
        // Unescaped, the line reads x a\\"b c" d\"e \\server. Two backslashes before a quote give
        // one backslash and the quote opens; one backslash makes the quote literal; the pair
        // before "server" precedes no quote, so both stay.
        QTest::newRow("escaped quote and doubled backslashes")
            << "x a\\\\\"b c\" d\\\"e \\\\server" << QStringList{"x", "a\\b c", "d\"e", "\\\\server"};
        // Only quotes can express an empty argument, and it has to keep its place so that later
        // ones do not shift.
        QTest::newRow("empty quoted argument") << "x \"\" y" << QStringList{"x", "", "y"};
    }
    void windows_command_line_split()
    {
        QFETCH(QString, command_line);
        QFETCH(QStringList, arguments);
        QCOMPARE(split_windows_command_line(command_line), arguments);
    }

    void terminate_ends_exactly_the_named_process()
    {
        test::TestEnv env;
        const QString bin = env.root() + QStringLiteral("/bin");
        test::StartedProgram target(test::forever_stand_in(bin, QStringLiteral("target")), {});
        // Started the same way from the same folder, so only the pid tells the two apart.
        test::StartedProgram bystander(test::forever_stand_in(bin, QStringLiteral("bystander")), {});
        QVERIFY(target.running() && bystander.running());
        QVERIFY(terminate_process(target.pid(), 5s));
        QVERIFY(target.ended_within(5000));
        QVERIFY(bystander.alive_for(200));
        // A process that is gone already: the call still runs to its end.
        QVERIFY(terminate_process(target.pid(), 5s));
    }

    void stuck_call_is_abandoned_after_its_limit()
    {
        // The helper blocks until released; the caller gives up at the limit and the late
        // result lands in state the helper still owns.
        auto release = std::make_shared<core::Event>();
        // Tells the test that the helper ran to its end, which the abandoned call can no longer
        // report.
        auto finished = std::make_shared<core::Event>();
        const auto got = core::run_with_limit<int>(
            [release, finished]() -> std::optional<int> {
                release->wait();
                finished->set();
                return 7;
            },
            100ms);
        QVERIFY(!got.has_value());
        // Still unset, so the caller came back while the helper was blocked and not because it had
        // finished.
        QVERIFY(!finished->is_set());
        // Lets the helper go; otherwise it would stay blocked in wait() after the test.
        release->set();
        QVERIFY(finished->wait_for(5s));

        // The other two outcomes: a call that finishes in time hands its value over, with -1
        // standing for none, and one that throws gives no value, just like a call that ran out of
        // time.
        QCOMPARE(core::run_with_limit<int>([]() -> std::optional<int> { return 7; }, 5s).value_or(-1), 7);
        QVERIFY(!core::run_with_limit<int>([]() -> std::optional<int> { throw std::runtime_error("x"); }, 5s).has_value());
    }

    void presence_of_any_driver()
    {
        test::TestEnv env;
        // Its arguments name no profile or log, so the find below has to rest on the program's
        // name alone.
        test::StartedProgram d(test::forever_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("chromedriver")),
                               {QStringLiteral("--port=1")});
        QVERIFY(d.running());
        QVERIFY(test::eventually([&] { return is_any_running(ProcessKind::ChromeDriver, 3s); }));
    }
};

QTEST_GUILESS_MAIN(TestProcessTools)
#include "tst_process_tools.moc"

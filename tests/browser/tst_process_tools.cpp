#include "BrowserTestSupport.h"
#include "browser/BoundedCall.h"
#include "browser/ProcessTools.h"
#include "core/Event.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;
using namespace std::chrono_literals;

// Process listing, the selection of the program's own Chrome and ChromeDriver processes, and
// forced termination. Stand-in scripts carry the names the tools look for.
class TestProcessTools : public QObject {
    Q_OBJECT

private slots:
    void listing_has_name_and_full_command_line()
    {
        test::TestEnv env;
        const QString script = test::write_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("listed-one"),
                                                    test::forever_body());
        test::StartedProgram p(script, {QStringLiteral("--alpha=1"), QStringLiteral("two words")});
        QVERIFY(p.running());
        std::optional<ProcessInfo> found;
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
        QCOMPARE(found->name, QStringLiteral("listed-one"));
        // Arguments are joined with single spaces, in order, after the interpreter and the script.
        QVERIFY2(found->command_line.endsWith(script + QStringLiteral(" --alpha=1 two words")),
                 qPrintable(found->command_line));
        // Our own process is never listed: nothing can select and end it.
        const auto all = list_processes(10s);
        QVERIFY(all.has_value());
        for (const auto& info : *all)
            QVERIFY(info.pid != QCoreApplication::applicationPid());
    }

    void selection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mention"); // "own", "OWN" (upper-cased path), "other", "log", "none"
        QTest::addColumn<int>("kind");        // ProcessKind
        QTest::addColumn<bool>("selected");

        const int chrome = int(ProcessKind::Chrome), driver = int(ProcessKind::ChromeDriver);
        QTest::newRow("chromium, our profile") << "chromium" << "own" << chrome << true;
        QTest::newRow("chrome, our profile") << "chrome" << "own" << chrome << true;
        QTest::newRow("google-chrome-stable, our profile") << "google-chrome-stable" << "own" << chrome << true;
        QTest::newRow("chromium-browser (name cut by the kernel)") << "chromium-browser" << "own" << chrome << true;
        QTest::newRow("profile compared lower-cased") << "chromium" << "OWN" << chrome << true;
        QTest::newRow("chromium, other profile") << "chromium" << "other" << chrome << false;
        QTest::newRow("chromium, no profile") << "chromium" << "none" << chrome << false;
        QTest::newRow("unrelated name, our profile") << "editor" << "own" << chrome << false;
        QTest::newRow("chromedriver is not Chrome") << "chromedriver" << "log" << chrome << false;
        QTest::newRow("chromedriver, log in our profile") << "chromedriver" << "log" << driver << true;
        QTest::newRow("chromedriver, other log") << "chromedriver" << "other" << driver << false;
        QTest::newRow("Chrome is not ChromeDriver") << "chromium" << "own" << driver << false;
        QTest::newRow("the configured browser's name") << "velarix-test-browser" << "own" << chrome << true;
    }
    void selection()
    {
        QFETCH(QString, name);
        QFETCH(QString, mention);
        QFETCH(int, kind);
        QFETCH(bool, selected);

        test::TestEnv env;
        const QString profile = env.tmp() + QStringLiteral("/velarix_chrome_profile");
        const QString other = env.tmp() + QStringLiteral("/another_profile");
        const QString script = test::write_stand_in(env.root() + QStringLiteral("/bin"), name, test::forever_body());
        test::ScopedEnv chrome_override("VELARIX_CHROME", env.root() + "/bin/velarix-test-browser");
        if (name != QStringLiteral("velarix-test-browser"))
            test::write_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("velarix-test-browser"), QStringLiteral("exit 0\n"));

        QStringList args;
        if (mention == QStringLiteral("own"))
            args << QStringLiteral("--user-data-dir=") + profile;
        else if (mention == QStringLiteral("OWN"))
            args << QStringLiteral("--user-data-dir=") + profile.toUpper();
        else if (mention == QStringLiteral("log"))
            args << QStringLiteral("--port=1") << QStringLiteral("--log-path=") + profile + QStringLiteral("/chromedriver.log");
        else if (mention == QStringLiteral("other"))
            args << QStringLiteral("--user-data-dir=") + other << QStringLiteral("--log-path=") + other + QStringLiteral("/x.log");
        args << QStringLiteral("about:blank");

        test::StartedProgram p(script, args);
        QVERIFY(p.running());
        QVERIFY(test::eventually([&] { return test::process_listed(p.pid()); }));

        const auto k = ProcessKind(kind);
        const auto own = find_own_processes(k, profile, 10s);
        QVERIFY(own.has_value());
        const bool has = std::find(own->begin(), own->end(), p.pid()) != own->end();
        QCOMPARE(has, selected);

        const int ended = terminate_own_processes(k, profile);
        QVERIFY(ended >= (selected ? 1 : 0));
        if (selected)
            QVERIFY(p.ended_within(5000));
        else
            QVERIFY(p.alive_for(300));
    }

    void kind_by_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("chrome");
        QTest::addColumn<bool>("driver");
        QTest::newRow("chromium") << "chromium" << "chromium" << true << false;
        QTest::newRow("google-chrome-beta") << "google-chrome-b" << "" << true << false;
        QTest::newRow("crash handler") << "chrome_crashpad" << "chrome_crashpad_handler" << true << false;
        QTest::newRow("executable only") << "sh" << "chrome" << true << false;
        QTest::newRow("chromedriver") << "chromedriver" << "chromedriver" << false << true;
        QTest::newRow("lookalike") << "chromiumx" << "mychrome" << false << false;
        QTest::newRow("case matters here") << "Chromium" << "" << false << false;
    }
    void kind_by_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, executable);
        QFETCH(bool, chrome);
        QFETCH(bool, driver);
        test::TestEnv env;
        const ProcessInfo p{42, name, executable, QStringLiteral("x")};
        QCOMPARE(is_process_kind(p, ProcessKind::Chrome), chrome);
        QCOMPARE(is_process_kind(p, ProcessKind::ChromeDriver), driver);
    }

    void command_line_mentions_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("mentions");
        QTest::newRow("exact") << "chromium --user-data-dir=/tmp/a/velarix_chrome_profile" << "/tmp/a/velarix_chrome_profile" << true;
        QTest::newRow("case") << "CHROME --USER-DATA-DIR=/TMP/A/VELARIX_CHROME_PROFILE" << "/tmp/a/Velarix_Chrome_Profile" << true;
        QTest::newRow("inside a log path") << "chromedriver --log-path=/t/velarix_chrome_profile/chromedriver.log"
                                           << "/t/velarix_chrome_profile" << true;
        QTest::newRow("other folder") << "chromium --user-data-dir=/tmp/b/velarix_chrome_profile"
                                      << "/tmp/a/velarix_chrome_profile" << false;
        QTest::newRow("empty command line") << "" << "/tmp/a/velarix_chrome_profile" << false;
        QTest::newRow("empty profile never matches") << "chromium" << "" << false;
    }
    void command_line_mentions()
    {
        QFETCH(QString, command_line);
        QFETCH(QString, profile);
        QFETCH(bool, mentions);
        QCOMPARE(browser::command_line_mentions(command_line, profile), mentions);
    }

    void terminate_ends_exactly_the_named_process()
    {
        test::TestEnv env;
        const QString bin = env.root() + QStringLiteral("/bin");
        test::StartedProgram target(test::write_stand_in(bin, QStringLiteral("target"), test::forever_body()), {});
        test::StartedProgram bystander(test::write_stand_in(bin, QStringLiteral("bystander"), test::forever_body()), {});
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
        auto finished = std::make_shared<core::Event>();
        const auto got = run_with_limit<int>(
            [release, finished]() -> std::optional<int> {
                release->wait();
                finished->set();
                return 7;
            },
            100ms);
        QVERIFY(!got.has_value());
        QVERIFY(!finished->is_set());
        release->set();
        QVERIFY(finished->wait_for(5s));

        QCOMPARE(run_with_limit<int>([]() -> std::optional<int> { return 7; }, 5s).value_or(-1), 7);
        QVERIFY(!run_with_limit<int>([]() -> std::optional<int> { throw std::runtime_error("x"); }, 5s).has_value());
    }

    void presence_of_any_driver()
    {
        test::TestEnv env;
        test::StartedProgram d(test::write_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("chromedriver"),
                                                    test::forever_body()),
                               {QStringLiteral("--port=1")});
        QVERIFY(d.running());
        QVERIFY(test::eventually([&] { return is_any_running(ProcessKind::ChromeDriver, 3s); }));
    }
};

QTEST_GUILESS_MAIN(TestProcessTools)
#include "tst_process_tools.moc"

/*
 * Starts real Chromium and ChromeDriver processes on our profile and on a neighbouring one, runs
 * _limpiar_procesos_previos on ours, and checks the returned count, the two log lines and which
 * processes survive. A data table decides which of ours exist, while the user's pair runs in every
 * row. Each run first waits for the processes to be up and notes the user's pids, since the
 * clean-up has to meet them running and the final comparison needs that earlier list.
 */
#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "support/Browser.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"

#include <QtTest>


using namespace velarix;
using namespace velarix::browser;

namespace {

// Chromium has opened its control port (and so started its helper processes).
bool chromium_up(const QString& profile)
{
    // A missing file has size 0, so "not there yet" and "created but still empty" both count as
    // not up.
    return QFileInfo(profile + QStringLiteral("/DevToolsActivePort")).size() > 0;
}

} // namespace

// The clean-up before a start: the program's own leftover Chrome and ChromeDriver (real ones,
// started here with our profile in their command line) are ended; the user's are not.
class TestLeftoverCleanup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::use_test_chrome_switches(); }
    // The scale is shared by the whole process, hence the reset to 1.0 after each row.
    void init() { core::Pacing::set_scale(0.1); }
    void cleanup() { core::Pacing::set_scale(1.0); }

    void limpiar_procesos_previos_data()
    {
        QTest::addColumn<bool>("own_chrome");
        QTest::addColumn<bool>("own_driver");
        QTest::newRow("our Chrome and ChromeDriver") << true << true;
        QTest::newRow("only our ChromeDriver") << false << true;
        QTest::newRow("only our Chrome") << true << false;
        QTest::newRow("nothing of ours") << false << false;
    }
    void limpiar_procesos_previos()
    {
        QFETCH(bool, own_chrome);
        QFETCH(bool, own_driver);

        test::TestEnv env;
        const QString profile = temp_profile_path();
        // The user's own profile beside ours, its name starting with ours.
        const QString users = profile + QStringLiteral("_backup");
        QVERIFY(QDir().mkpath(profile));
        QVERIFY(QDir().mkpath(users));
        // Declared before the started programs, so it runs after their destructors and catches
        // helper processes that outlived them, also when a check fails midway.
        auto leftovers = qScopeGuard([&] {
            test::clear_own_processes(profile);
            test::clear_own_processes(users);
        });
        const QString chromium = webdriver::find_chrome();
        const QString chromedriver = webdriver::find_chromedriver();

        // The user's own browser and driver, running beside ours.
        test::StartedProgram users_chrome(chromium, test::users_chromium_args(users));
        test::StartedProgram users_driver(chromedriver, {QStringLiteral("--port=%1").arg(test::free_port()),
                                                         QStringLiteral("--log-path=") + users + QStringLiteral("/d.log")});
        std::unique_ptr<test::StartedProgram> our_chrome, our_driver;
        if (own_chrome)
            our_chrome = std::make_unique<test::StartedProgram>(chromium, test::users_chromium_args(profile));
        if (own_driver)
            our_driver = std::make_unique<test::StartedProgram>(
                chromedriver, QStringList{QStringLiteral("--port=%1").arg(test::free_port()),
                                          QStringLiteral("--log-path=") + profile + QStringLiteral("/chromedriver.log")});
        // Waits for the browsers on both profiles. Without our Chrome the second half is skipped,
        // as its port file would never appear.
        QVERIFY(test::eventually([&] { return chromium_up(users) && (!own_chrome || chromium_up(profile)); }, 30000));
        QVERIFY(test::eventually([&] {
            return test::process_listed(users_driver.pid()) && (!our_driver || test::process_listed(our_driver->pid()));
        }));
        // Taken before the clean-up: this list is what the user must still have afterwards.
        // Finding the started browser in it shows that the listing works for this profile.
        const auto users_processes = test::own_processes(ProcessKind::Chrome, users);
        QVERIFY(std::find(users_processes.begin(), users_processes.end(), users_chrome.pid()) != users_processes.end());

        test::LogRecorder rec;
        const int count = _limpiar_procesos_previos(profile, rec.callback());

        // Chrome brings a varying number of helper processes, so only a lower bound holds: 1 for
        // the browser, 2 with the driver. Without Chrome the count is exact, because ChromeDriver
        // is a single process here.
        if (own_chrome)
            QVERIFY(count >= (own_driver ? 2 : 1));
        else
            QCOMPARE(count, own_driver ? 1 : 0);
        const auto lines = rec.lines();
        QCOMPARE(lines.size(), size_t(2));
        QCOMPARE(lines[0].message, QStringLiteral("Verificando y limpiando procesos previos..."));
        QCOMPARE(lines[0].level, QStringLiteral("info"));
        if (count > 0) {
            QCOMPARE(lines[1].message, QStringLiteral("Se encontraron y cerraron %1 proceso(s) bloqueando").arg(count));
            QCOMPARE(lines[1].level, QStringLiteral("warning"));
        } else {
            QCOMPARE(lines[1].message, QStringLiteral("No se encontraron procesos bloqueando"));
            QCOMPARE(lines[1].level, QStringLiteral("info"));
        }

        // Ours are gone ...
        if (our_chrome)
            QVERIFY(our_chrome->ended_within(10000));
        if (our_driver)
            QVERIFY(our_driver->ended_within(10000));
        // Helper processes may take a moment to disappear after the main one, so the empty listing
        // is polled for rather than expected at once.
        QVERIFY(test::eventually([&] {
            return test::own_processes(ProcessKind::Chrome, profile).empty()
                && test::own_processes(ProcessKind::ChromeDriver, profile).empty();
        }));
        // ... the user's still run.
        QVERIFY(users_chrome.alive_for(200));
        QVERIFY(users_driver.running());
        // Every process of the user's browser, its helpers included.
        QVERIFY(users_processes.size() > 1);
        // Only the loss of an earlier pid fails; helpers the user's browser has started since then
        // are allowed.
        const auto users_after = test::own_processes(ProcessKind::Chrome, users);
        for (qint64 pid : users_processes)
            QVERIFY2(std::find(users_after.begin(), users_after.end(), pid) != users_after.end(), qPrintable(QString::number(pid)));
    }
};

QTEST_GUILESS_MAIN(TestLeftoverCleanup)
#include "tst_leftover_cleanup.moc"

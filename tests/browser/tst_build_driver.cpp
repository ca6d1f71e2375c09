#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "support/Browser.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"

#include <QJsonDocument>
#include <QtTest>


using namespace velarix;
using namespace velarix::browser;

// build_driver starting real Chromium through real ChromeDriver on the private profile.
class TestBuildDriver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::use_test_chrome_switches(); }

    void starts_chrome_data()
    {
        QTest::addColumn<QString>("situation"); // "fresh", "lockfile", "second attempt"
        QTest::newRow("fresh profile") << "fresh";
        QTest::newRow("leftover lockfile") << "lockfile";
        QTest::newRow("first start fails, second succeeds") << "second attempt";
    }
    void starts_chrome()
    {
        QFETCH(QString, situation);
        test::TestEnv env;
        const QString profile = temp_profile_path();
        const QString dl = env.root() + QStringLiteral("/downloads/here");
        QVERIFY(!QFileInfo::exists(profile));
        auto leftovers = qScopeGuard([&] { test::clear_own_processes(profile); });

        test::ScopedEnv chrome_override("VELARIX_CHROME");
        if (situation == QStringLiteral("lockfile")) {
            QVERIFY(QDir().mkpath(profile));
            QVERIFY(QFile(profile + QStringLiteral("/lockfile")).open(QIODevice::WriteOnly));
        }
        if (situation == QStringLiteral("second attempt")) {
            // Exits the first time it is started, then becomes the real browser; it tells its
            // version as the real one does.
            const QString real = webdriver::find_chrome();
            const QString marker = env.root() + QStringLiteral("/first-run-done");
            const QString script = test::write_stand_in(
                env.root() + QStringLiteral("/bin"), QStringLiteral("chrome-once"),
                QStringLiteral("if [ \"$1\" != --version ] && [ ! -e '%1' ]; then : > '%1'; exit 1; fi\nexec '%2' \"$@\"\n")
                    .arg(marker, real));
            qputenv("VELARIX_CHROME", script.toUtf8());
        }

        test::LogRecorder rec;
        std::shared_ptr<webdriver::Session> driver;
        try {
            driver = build_driver(dl, rec.callback(), std::make_shared<core::Event>());
        } catch (const std::exception& e) {
            QFAIL(qPrintable(QStringLiteral("build_driver failed: %1 | %2")
                                 .arg(QString::fromUtf8(e.what()), rec.messages().join(QLatin1Char('|')))));
        }
        QVERIFY(driver);
        auto quit = qScopeGuard([&] { driver->quit(); });
        // The session carries the folder its start gave Chrome: the run watches that one.
        QCOMPARE(driver->download_folder(), QDir::cleanPath(QFileInfo(dl).absoluteFilePath()));

        std::vector<test::Expected> want = {
            {QStringLiteral("Usando perfil temporal separado para evitar conflictos"), QStringLiteral("info")},
            {QStringLiteral("Nota: Tendrás que iniciar sesión en el SRI (esto es normal)"), QStringLiteral("info")},
            {QStringLiteral("Preparando entorno para iniciar Chrome..."), QStringLiteral("info")},
        };
        if (situation == QStringLiteral("lockfile")) {
            want.push_back({QStringLiteral("Archivo de bloqueo encontrado: lockfile"), QStringLiteral("warning")});
            want.push_back({QStringLiteral("Perfil temporal bloqueado detectado. Limpiando procesos..."), QStringLiteral("warning")});
        }
        want.push_back({QStringLiteral("Verificando y limpiando procesos previos..."), QStringLiteral("info")});
        want.push_back({QStringLiteral("No se encontraron procesos bloqueando"), QStringLiteral("info")});
        want.push_back({QStringLiteral("Iniciando Chrome (intento 1/3, timeout: 45s)..."), QStringLiteral("info")});
        if (situation == QStringLiteral("second attempt")) {
            const auto msgs = rec.messages().filter(QStringLiteral("Intento 1 falló"));
            QCOMPARE(msgs.size(), 1);
            // The text after the time is the client's, cut to 100 characters.
            const QString head = msgs[0].section(QStringLiteral("s: "), 1);
            QVERIFY(head.endsWith(QStringLiteral("...")));
            QVERIFY(head.size() <= 103);
            want.push_back({QStringLiteral("Intento 1 falló después de {t}s: ") + head, QStringLiteral("warning")});
            want.push_back({QStringLiteral("Reintento 2/3 (timeout: 30s)..."), QStringLiteral("warning")});
            want.push_back({QStringLiteral("Conexión exitosa en el reintento (tiempo: {t}s)"), QStringLiteral("success")});
        } else {
            want.push_back({QStringLiteral("Chrome iniciado correctamente (tiempo: {t}s)"), QStringLiteral("success")});
        }
        // ChromeDriver cannot maximize on a display without a window manager; that failure is
        // only a warning and the driver is returned all the same.
        const QString maximize_failed = QStringLiteral("No se pudo maximizar Chrome: ");
        const auto logged = rec.lines();
        if (!logged.empty() && logged.back().message.startsWith(maximize_failed)) {
            QVERIFY(logged.back().message.size() > maximize_failed.size());
            want.push_back({logged.back().message, QStringLiteral("warning")});
        } else {
            want.push_back({QStringLiteral("Chrome maximizado en monitor principal"), QStringLiteral("info")});
        }
        QString why;
        QVERIFY2(test::lines_match(rec.lines(), want, &why), qPrintable(why));

        // A live session on our profile, with the product's switches and download folder.
        QCOMPARE(driver->current_url(), QStringLiteral("about:blank"));
        QCOMPARE(driver->execute_script(QStringLiteral("return navigator.userAgent")).toString(),
                 QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                "(KHTML, like Gecko) Chrome/119.0.0.0 Safari/537.36"));
        // The running browser got the product's switches, together and in their order.
        const auto processes = list_processes(std::chrono::seconds(10));
        QVERIFY(processes);
        QStringList browser_args;
        for (const ProcessInfo& info : *processes) {
            if (info.arguments.contains(QStringLiteral("--user-data-dir=") + profile)
                && !info.arguments.filter(QRegularExpression(QStringLiteral("^--type="))).size())
                browser_args = info.arguments;
        }
        const QStringList switches = {
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--profile-directory=Default"),
            QStringLiteral("--start-maximized"),
            QStringLiteral("--user-agent=") + user_agent(),
            QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--disable-blink-features=AutomationControlled"),
            QStringLiteral("--disable-background-timer-throttling"),
            QStringLiteral("--disable-backgrounding-occluded-windows"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-infobars"),
        };
        // (Debian's launcher puts switches of its own ahead of them.)
        QCOMPARE(browser_args.mid(browser_args.indexOf(switches.first()), switches.size()), switches);
        QCOMPARE(driver->execute_script(QStringLiteral("return navigator.webdriver")).toBool(), false);
        QVERIFY(QFileInfo(dl).isDir());
        QFile prefs(profile + QStringLiteral("/Default/Preferences"));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QJsonObject download = QJsonDocument::fromJson(prefs.readAll()).object().value(QStringLiteral("download")).toObject();
        QCOMPARE(download.value(QStringLiteral("default_directory")).toString(), QDir::toNativeSeparators(dl));
        QVERIFY(!test::own_processes(ProcessKind::Chrome, profile).empty());
        QVERIFY(!test::own_processes(ProcessKind::ChromeDriver, profile).empty());
        if (situation == QStringLiteral("lockfile"))
            QVERIFY(QFileInfo::exists(profile + QStringLiteral("/lockfile")));
#ifndef _WIN32
        // Nobody but the user reads the profile, or the file that names the DevTools port.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString& path : {profile, profile + QStringLiteral("/DevToolsActivePort")}) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
        }
#endif

        // Quitting leaves no process of ours behind.
        quit.dismiss();
        driver->quit();
        QVERIFY(test::eventually([&] {
            return test::own_processes(ProcessKind::Chrome, profile).empty()
                && test::own_processes(ProcessKind::ChromeDriver, profile).empty();
        }));
        // The profile is kept for the next run.
        QVERIFY(QFileInfo(profile).isDir());
    }

    void construction_thread_data()
    {
        QTest::addColumn<bool>("abandoned");
        QTest::addColumn<bool>("browser_missing");
        QTest::newRow("started, waited for") << false << false;
        QTest::newRow("started after the attempt gave up") << true << false;
        QTest::newRow("client error") << false << true;
    }
    void construction_thread()
    {
        QFETCH(bool, abandoned);
        QFETCH(bool, browser_missing);
        test::TestEnv env;
        const QString profile = temp_profile_path();
        auto leftovers = qScopeGuard([&] { test::clear_own_processes(profile); });
        test::ScopedEnv chrome_override("VELARIX_CHROME");
        if (browser_missing)
            qputenv("VELARIX_CHROME", env.root().toUtf8() + "/no-such-browser");

        auto record = std::make_shared<detail::ConstructionResult>();
        record->abandoned = abandoned;
        detail::crear_driver(_create_chrome_options(env.root() + QStringLiteral("/dl"), profile, user_agent()), record);

        std::lock_guard lock(record->mutex);
        QVERIFY(record->completed);
        if (browser_missing) {
            QVERIFY(!record->driver);
            QVERIFY(record->error);
            try {
                std::rethrow_exception(record->error);
            } catch (const webdriver::LaunchError& e) {
                QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("no-such-browser")));
            } catch (...) {
                QFAIL("not the client's error");
            }
        } else if (abandoned) {
            // Nobody will read the record: the thread itself closed what it started.
            QVERIFY(!record->driver);
            QVERIFY(!record->error);
            QVERIFY(test::eventually([&] {
                return test::own_processes(ProcessKind::Chrome, profile).empty()
                    && test::own_processes(ProcessKind::ChromeDriver, profile).empty();
            }));
        } else {
            QVERIFY(!record->error);
            QVERIFY(record->driver);
            QCOMPARE(record->driver->current_url(), QStringLiteral("about:blank"));
            QVERIFY(!test::own_processes(ProcessKind::Chrome, profile).empty());
            record->driver->quit();
        }
    }

    void limits_shorter_than_the_start_leave_nothing_behind()
    {
        // Limits of a few milliseconds: every attempt times out while the real Chrome is still
        // starting. Whatever the abandoned starts produce later is closed by themselves, and the
        // user's Chromium (another profile) is never touched.
        test::TestEnv env;
        const QString profile = temp_profile_path();
        const QString users = env.tmp() + QStringLiteral("/users_profile");
        auto leftovers = qScopeGuard([&] {
            core::Pacing::set_scale(1.0);
            test::clear_own_processes(profile);
            test::clear_own_processes(users);
        });
        test::StartedProgram users_chrome(webdriver::find_chrome(), test::users_chromium_args(users));
        QVERIFY(users_chrome.running());

        core::Pacing::set_scale(0.0005);
        test::LogRecorder rec;
        bool threw = false;
        try {
            build_driver(env.root() + QStringLiteral("/dl"), rec.callback(), nullptr)->quit();
        } catch (const BuildDriverError& e) {
            threw = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Timeout: Chrome no inició en 30 segundos"));
        }
        QVERIFY(threw);
        QCOMPARE(rec.messages().filter(QStringLiteral("Limpiando procesos colgados...")).size(), 3);
        const auto ours = [&] {
            auto pids = test::own_processes(ProcessKind::Chrome, profile);
            const auto drivers = test::own_processes(ProcessKind::ChromeDriver, profile);
            pids.insert(pids.end(), drivers.begin(), drivers.end());
            return pids;
        };
        // Empty once nothing of ours runs; else their command lines, to show what was left.
        // A driver that an abandoned attempt started just before its browser was ended waits for that
        // browser up to its own one-minute connect limit before the attempt ends it.
        const auto left_behind = [&] {
            if (test::eventually([&] { return ours().empty(); }, 150000))
                return QString();
            QStringList lines;
            const auto pids = ours();
            for (const auto& p : browser::list_processes(std::chrono::seconds(10)).value_or(std::vector<browser::ProcessInfo>{}))
                if (std::find(pids.begin(), pids.end(), p.pid) != pids.end())
                    lines << QStringLiteral("%1 %2").arg(p.pid).arg(p.command_line.left(400));
            return lines.join(QLatin1Char('\n'));
        };
        QString left = left_behind();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        // And it stays so: no late start comes back to life.
        QVERIFY(users_chrome.alive_for(3000));
        left = left_behind();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

QTEST_GUILESS_MAIN(TestBuildDriver)
#include "tst_build_driver.moc"

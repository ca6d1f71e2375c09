#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;

Q_DECLARE_METATYPE(std::exception_ptr)

namespace {


// Chrome that exits at once with status 1, or hangs without opening its port.
QString chrome_stand_in(const QString& bin, const QString& standin)
{
    const QString name = QStringLiteral("chrome-") + standin;
    if (standin == QStringLiteral("hangs"))
        return test::forever_stand_in(bin, name);
#ifdef _WIN32
    return test::write_stand_in_program(bin + QLatin1Char('/') + name, test::StandIn{{}, {}, 1});
#else
    return test::write_stand_in(bin, name, QStringLiteral("exit 1\n"));
#endif
}

struct Outcome {
    bool threw = false;
    QString text;
    bool launch_error = false;
    bool own_error = false;
};

Outcome run_build_driver(const QString& download_dir, test::LogRecorder& rec, std::shared_ptr<core::Event> cancel)
{
    Outcome o;
    try {
        auto driver = build_driver(download_dir, rec.callback(), std::move(cancel));
        if (driver)
            driver->quit();
    } catch (const std::exception& e) {
        o.threw = true;
        o.text = QString::fromUtf8(e.what());
        o.launch_error = dynamic_cast<const webdriver::LaunchError*>(&e) != nullptr;
        o.own_error = dynamic_cast<const BuildDriverError*>(&e) != nullptr;
    }
    return o;
}

QString detailed_error(const test::LogRecorder& rec)
{
    const QString prefix = QStringLiteral("Error detallado: ");
    for (const auto& l : rec.lines()) {
        if (l.message.startsWith(prefix))
            return l.message.mid(prefix.size());
    }
    return {};
}

const QString kInfo = QStringLiteral("info");
const QString kWarning = QStringLiteral("warning");
const QString kError = QStringLiteral("error");

// Program seconds: waits run at a tenth, time limits too (45 s -> 4.5 s).
constexpr double kScale = 0.1;

} // namespace

// build_driver when Chrome cannot be started: a browser that exits at once, one that never opens
// its control port, a missing one; cancellation; and the folder failures that come before any log.
class TestBuildDriverFailures : public QObject {
    Q_OBJECT

private slots:
    void init() { core::Pacing::set_scale(kScale); }
    void cleanup() { core::Pacing::set_scale(1.0); }

    void all_attempts_fail_data()
    {
        QTest::addColumn<QString>("standin");  // "exits" or "hangs"
        QTest::addColumn<QString>("leftover"); // "none", "driver", "lockfile"
        QTest::addColumn<double>("slept");     // program seconds paused by build_driver itself
        // Two 2-s pauses between attempts; a terminated leftover adds 2 s + 1 s, a lock 1 s.
        QTest::newRow("exits at once") << "exits" << "none" << 4.0;
        QTest::newRow("exits at once, our old ChromeDriver left") << "exits" << "driver" << 7.0;
        QTest::newRow("exits at once, leftover lockfile") << "exits" << "lockfile" << 5.0;
        QTest::newRow("never opens its port") << "hangs" << "none" << 4.0;
    }
    void all_attempts_fail()
    {
        QFETCH(QString, standin);
        QFETCH(QString, leftover);
        QFETCH(double, slept);

        test::TestEnv env;
        const QString bin = env.root() + QStringLiteral("/bin");
        const QString other_bin = env.root() + QStringLiteral("/otherbin");
        const QString profile = temp_profile_path();
        const QString other_profile = env.tmp() + QStringLiteral("/users_own_profile");
        const bool hangs = standin == QStringLiteral("hangs");
        test::ScopedEnv chrome("VELARIX_CHROME", chrome_stand_in(bin, standin));
#ifdef _WIN32
        // No Windows ChromeDriver here; the stand-in Chrome fails before a driver would be used.
        test::ScopedEnv driver("VELARIX_CHROMEDRIVER", test::write_stand_in_program(bin + QStringLiteral("/chromedriver"), {}));
#endif

        // The user's own Chrome and ChromeDriver: never touched.
        test::StartedProgram users_chrome(test::forever_stand_in(other_bin, QStringLiteral("chromium")),
                                          {QStringLiteral("--user-data-dir=") + other_profile});
        test::StartedProgram users_driver(
            test::forever_stand_in(other_bin, QStringLiteral("chromedriver")),
            {QStringLiteral("--port=9"), QStringLiteral("--log-path=") + other_profile + QStringLiteral("/d.log")});
        QVERIFY(users_chrome.running() && users_driver.running());

        std::unique_ptr<test::StartedProgram> old_driver;
        if (leftover == QStringLiteral("driver")) {
            old_driver = std::make_unique<test::StartedProgram>(
                test::forever_stand_in(bin, QStringLiteral("chromedriver")),
                QStringList{QStringLiteral("--port=9"), QStringLiteral("--log-path=") + profile + QStringLiteral("/chromedriver.log")});
            QVERIFY(old_driver->running());
            QVERIFY(test::eventually([&] { return !test::own_processes(ProcessKind::ChromeDriver, profile).empty(); }));
        }
        if (leftover == QStringLiteral("lockfile")) {
            QVERIFY(QDir().mkpath(profile));
            QVERIFY(QFile(profile + QStringLiteral("/lockfile")).open(QIODevice::WriteOnly));
        }
        QVERIFY(test::eventually([&] { return test::process_listed(users_driver.pid()); }));

        test::LogRecorder rec;
        core::Pacing::reset_slept();
        const Outcome out = run_build_driver(env.root() + QStringLiteral("/dl"), rec, std::make_shared<core::Event>());
        const double slept_program_s = core::Pacing::slept_seconds() / kScale;

        QVERIFY(out.threw);
        const QString third = hangs ? QStringLiteral("Timeout: Chrome no inició en 30 segundos") : detailed_error(rec);
        QVERIFY2(!third.isEmpty(), qPrintable(rec.messages().join(QLatin1Char('|'))));
        QCOMPARE(out.text, third);
        // The client's own error reaches the caller as it was raised.
        QCOMPARE(out.launch_error, !hangs);
        QCOMPARE(out.own_error, hangs);

        std::vector<test::Expected> want = {
            {QStringLiteral("Usando perfil temporal separado para evitar conflictos"), kInfo},
            {QStringLiteral("Nota: Tendrás que iniciar sesión en el SRI (esto es normal)"), kInfo},
            {QStringLiteral("Preparando entorno para iniciar Chrome..."), kInfo},
        };
        if (leftover == QStringLiteral("lockfile")) {
            want.push_back({QStringLiteral("Archivo de bloqueo encontrado: lockfile"), kWarning});
            want.push_back({QStringLiteral("Perfil temporal bloqueado detectado. Limpiando procesos..."), kWarning});
        }
        want.push_back({QStringLiteral("Verificando y limpiando procesos previos..."), kInfo});
        if (leftover == QStringLiteral("driver"))
            want.push_back({QStringLiteral("Se encontraron y cerraron 1 proceso(s) bloqueando"), kWarning});
        else
            want.push_back({QStringLiteral("No se encontraron procesos bloqueando"), kInfo});

        for (int n = 1; n <= 3; ++n) {
            const int limit = n == 1 ? 45 : 30;
            if (n == 1)
                want.push_back({QStringLiteral("Iniciando Chrome (intento 1/3, timeout: 45s)..."), kInfo});
            else
                want.push_back({QStringLiteral("Reintento %1/3 (timeout: 30s)...").arg(n), kWarning});
            const QString error = hangs ? QStringLiteral("Timeout: Chrome no inició en %1 segundos").arg(limit) : third;
            if (hangs) {
                want.push_back({QStringLiteral("Timeout: Chrome no inició en %1 segundos (tiempo transcurrido: {t}s)").arg(limit), kError});
                want.push_back({QStringLiteral("Limpiando procesos colgados..."), kWarning});
            }
            // The profile's path is not cut: it is longer than the rest of the head.
            const QString perfil = QStringLiteral("Chrome se cerró al iniciar (¿el perfil ") + QDir::toNativeSeparators(profile);
            if (!hangs)
                QVERIFY2(perfil.size() >= 80 && error.startsWith(perfil + QLatin1Char(' ')), qPrintable(error));
            if (n < 3)
                want.push_back({QStringLiteral("Intento %1 falló después de {t}s: ").arg(n) + (hangs ? error : perfil)
                                    + QStringLiteral("..."),
                                kWarning});
        }
        want.push_back({QStringLiteral("Error detallado: ") + third, kError});
        want.push_back({QStringLiteral("Todos los intentos fallaron. Limpiando perfil temporal..."), kWarning});
        want.push_back({QStringLiteral("Perfil temporal limpiado. Intenta ejecutar la aplicación nuevamente."), kInfo});

        QString why;
        QVERIFY2(test::lines_match(rec.lines(), want, &why), qPrintable(why));

        if (hangs) {
            // Each timed-out attempt really waited out its (scaled) limit before giving up.
            int n = 0;
            for (const auto& l : rec.lines()) {
                if (!l.message.startsWith(QLatin1String("Timeout: ")))
                    continue;
                const double limit = core::Pacing::scaled(n++ == 0 ? 45.0 : 30.0);
                QVERIFY2(test::times_in(l.message).value(0) >= limit - 0.05, qPrintable(l.message));
            }
            QCOMPARE(n, 3);
        }
        QVERIFY2(qAbs(slept_program_s - slept) < 0.01, qPrintable(QString::number(slept_program_s)));

        QVERIFY(!QFileInfo::exists(profile));
        QVERIFY(QFileInfo(env.root() + QStringLiteral("/dl")).isDir());
        if (old_driver)
            QVERIFY(old_driver->ended_within(5000));
        // Nothing of ours is left running; the user's programs are.
        QVERIFY(test::eventually([&] { return test::own_processes(ProcessKind::Chrome, profile).empty(); }, 5000));
        QVERIFY(users_chrome.alive_for(100));
        QVERIFY(users_driver.alive_for(100));
    }

    void cancel_data()
    {
        QTest::addColumn<QString>("standin");
        QTest::addColumn<QString>("trigger"); // the log line on which the user presses "Detener"
        QTest::newRow("during attempt 1, Chrome exits") << "exits" << "Iniciando Chrome (intento 1/3";
        QTest::newRow("during attempt 1, Chrome hangs") << "hangs" << "Iniciando Chrome (intento 1/3";
        QTest::newRow("during the pause after attempt 1") << "exits" << "Intento 1 falló";
        QTest::newRow("during attempt 2") << "exits" << "Reintento 2/3";
    }
    void cancel()
    {
        QFETCH(QString, standin);
        QFETCH(QString, trigger);

        test::TestEnv env;
        const QString profile = temp_profile_path();
        test::ScopedEnv chrome("VELARIX_CHROME", chrome_stand_in(env.root() + QStringLiteral("/bin"), standin));
#ifdef _WIN32
        test::ScopedEnv driver("VELARIX_CHROMEDRIVER",
                               test::write_stand_in_program(env.root() + QStringLiteral("/bin/chromedriver"), {}));
#endif
        auto cancel = std::make_shared<core::Event>();
        test::LogRecorder rec;
        rec.on_line = [&](const test::LoggedLine& l) {
            if (l.message.startsWith(trigger))
                cancel->set();
        };

        const Outcome out = run_build_driver(env.root() + QStringLiteral("/dl"), rec, cancel);
        const bool cleared = test::clear_own_processes(profile);

        QVERIFY(out.threw);
        QVERIFY(out.own_error);
        QCOMPARE(out.text, QStringLiteral("Proceso cancelado por el usuario"));
        // Nothing more is logged after the line on which the cancel came.
        const auto lines = rec.lines();
        QVERIFY(!lines.empty());
        QVERIFY2(lines.back().message.startsWith(trigger), qPrintable(lines.back().message));
        for (const QString& absent : {QStringLiteral("Timeout: "), QStringLiteral("Error"), QStringLiteral("Todos los intentos"),
                                      QStringLiteral("Perfil temporal limpiado"), QStringLiteral("Proceso cancelado")}) {
            QVERIFY2(!rec.any_starts_with(absent), qPrintable(absent));
        }
        QCOMPARE(rec.any_starts_with(QStringLiteral("Intento 1 falló")), trigger != QStringLiteral("Iniciando Chrome (intento 1/3"));
        QVERIFY(!rec.any_starts_with(QStringLiteral("Intento 2 falló")));
        // The profile is kept for the next opening.
        QVERIFY(QFileInfo(profile).isDir());
        QVERIFY(cleared);
    }

    void long_error_is_cut_at_a_word_in_the_warning()
    {
        test::TestEnv env;
        // A missing browser: find the length of the client's text around the path, then pick a
        // (relative, absent) path that makes it 150 characters long.
        int fixed = 0;
        {
            test::ScopedEnv probe("VELARIX_CHROME", QStringLiteral("p"));
            try {
                webdriver::find_chrome();
                QFAIL("a missing browser was found");
            } catch (const webdriver::LaunchError& e) {
                fixed = int(QString::fromUtf8(e.what()).size()) - 1;
            }
        }
        const int target = qMax(150, fixed + 1);
        test::ScopedEnv chrome("VELARIX_CHROME", QString(target - fixed, QLatin1Char('x')));

        test::LogRecorder rec;
        const Outcome out = run_build_driver(env.root() + QStringLiteral("/dl"), rec, nullptr);
        QVERIFY(out.threw);
        QVERIFY(out.launch_error);
        const QString text = out.text;
        QCOMPARE(text.size(), target);
        const auto msgs = rec.messages();
        for (int n = 1; n <= 2; ++n) {
            const auto hits = msgs.filter(QStringLiteral("Intento %1 falló después de ").arg(n));
            QCOMPARE(hits.size(), 1);
            // "Intento 1 falló después de 0.0s: No se encontró Google Chrome. ... presionar 'I...":
            // the head ends with the last whole word within 100 characters.
            const QString head = hits[0].section(QStringLiteral("s: "), 1).chopped(3);
            QVERIFY2(hits[0].endsWith(QStringLiteral("...")) && text.startsWith(head), qPrintable(hits[0]));
            QVERIFY2(head.size() <= 100 && text.at(head.size()) == QLatin1Char(' '), qPrintable(hits[0]));
            const qsizetype next_space = text.indexOf(QLatin1Char(' '), head.size() + 1);
            QVERIFY2(next_space < 0 || next_space > 100, qPrintable(hits[0]));
            QVERIFY2(!hits[0].contains(QStringLiteral("'I...")), qPrintable(hits[0]));
        }
        QVERIFY(msgs.contains(QStringLiteral("Error detallado: ") + text));
    }

    // The advice after the third failure follows what the failure means, not its wording.
    void diagnosis_data()
    {
        using namespace webdriver;
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QStringList>("lines"); // "level|text"
        const QStringList closed = {
            "error|Error: Chrome se cerró antes de conectarse.", "warning|Posibles causas:",
            "info|1. Chrome está bloqueado por antivirus o firewall", "info|2. El perfil temporal está corrupto",
            "info|3. Chrome necesita actualizarse",
            "warning|Solución: Cierra todas las ventanas de Chrome y vuelve a intentar."};
        const QStringList unreachable = {"error|Error: No se pudo conectar a Chrome.",
                                         "warning|Solución: Cierra todas las ventanas de Chrome y vuelve a intentar."};
        QTest::newRow("driver refuses the connection")
            << std::make_exception_ptr(TransportError("connection refused", "cannot connect to the driver on 127.0.0.1:9515"))
            << closed;
        QTest::newRow("driver drops the link")
            << std::make_exception_ptr(TransportError("invalid response", "the driver closed the connection without an answer"))
            << closed;
        QTest::newRow("driver cannot connect to chrome")
            << std::make_exception_ptr(SessionNotCreatedError(
                   "session not created", "session not created: cannot connect to chrome at 127.0.0.1:9222"))
            << unreachable;
        QTest::newRow("chrome not reachable")
            << std::make_exception_ptr(UnknownError("unknown error", "unknown error: Chrome Not Reachable")) << unreachable;
        QTest::newRow("no connection in time, whatever its words")
            << std::make_exception_ptr(TransportError("timeout", "no connection to the driver within 10000 ms"))
            << QStringList{"error|Error detallado: no connection to the driver within 10000 ms"};
        QTest::newRow("cancelled") << std::make_exception_ptr(BuildDriverError(cancel_text()))
                                   << QStringList{"warning|Proceso cancelado por el usuario"};
        QTest::newRow("refused for another reason")
            << std::make_exception_ptr(SessionNotCreatedError(
                   "session not created", "session not created: This version of ChromeDriver only supports Chrome 120"))
            << QStringList{"error|Error detallado: session not created: This version of ChromeDriver only supports Chrome 120"};
        QTest::newRow("anything else")
            << std::make_exception_ptr(BuildDriverError(QStringLiteral("Timeout: Chrome no inició en 30 segundos")))
            << QStringList{"error|Error detallado: Timeout: Chrome no inició en 30 segundos"};
        QTest::newRow("no text at all") << std::make_exception_ptr(42)
                                        << QStringList{"error|Error detallado: Error desconocido"};
    }
    void diagnosis()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QStringList, lines);
        test::LogRecorder rec;
        detail::registrar_diagnostico(error, rec.callback());
        QStringList got;
        for (const auto& l : rec.lines())
            got << l.level + QLatin1Char('|') + l.message;
        QCOMPARE(got, lines);
    }

    // After Chrome updated itself the driver found is of another major version: one clear line
    // before any attempt, instead of three failed starts in ChromeDriver's own words.
    void driver_of_another_major_version()
    {
#ifdef _WIN32
        QSKIP("No Chrome is installed in the Wine prefix");
#endif
        test::TestEnv env;
        QProcess chromium;
        chromium.start(webdriver::find_chrome(), {QStringLiteral("--version")});
        QVERIFY(chromium.waitForFinished(30000));
        const QString chrome_version =
            QRegularExpression(QStringLiteral("\\d+\\.\\d+\\.\\d+\\.\\d+")).match(QString::fromUtf8(chromium.readAllStandardOutput())).captured(0);
        QVERIFY(!chrome_version.isEmpty());
        const int chrome_major = chrome_version.section('.', 0, 0).toInt();
        const QString driver_version = QStringLiteral("%1.0.6099.71").arg(chrome_major - 1);
        test::ScopedEnv driver("VELARIX_CHROMEDRIVER",
                               test::write_stand_in(env.root() + QStringLiteral("/bin"), QStringLiteral("chromedriver"),
                                                    QStringLiteral("echo 'ChromeDriver %1 (abc-refs/branch-heads/6099)'\n").arg(driver_version)));

        test::LogRecorder rec;
        const Outcome out = run_build_driver(env.root() + QStringLiteral("/dl"), rec, nullptr);
        QVERIFY(out.threw && out.own_error);
        const auto lines = rec.lines();
        QCOMPARE(lines.size(), size_t(4));
        QCOMPARE(lines[2].message, QStringLiteral("Preparando entorno para iniciar Chrome..."));
        QCOMPARE(lines[3].level, kError);
        QCOMPARE(lines[3].message, out.text);
        QVERIFY2(out.text.startsWith(QStringLiteral("ChromeDriver %1 no corresponde a Chrome %2 (versión %3 frente a %4): instala ChromeDriver %4 ")
                                         .arg(driver_version, chrome_version)
                                         .arg(chrome_major - 1)
                                         .arg(chrome_major)),
                 qPrintable(out.text));
    }

    // The profile's place taken by a file is another case: a private folder is used instead.
    void download_folder_failure_comes_before_any_line()
    {
        test::TestEnv env;
        const QString file = env.root() + QStringLiteral("/plain");
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));

        test::LogRecorder rec;
        const Outcome out = run_build_driver(file + QStringLiteral("/dl"), rec, nullptr);
        QVERIFY(out.threw);
        QVERIFY(out.own_error);
        QVERIFY2(out.text.startsWith(QStringLiteral("No se pudo crear la carpeta")), qPrintable(out.text));
        QVERIFY2(rec.lines().empty(), qPrintable(rec.messages().join(QLatin1Char('|'))));
        // The download folder comes first: a blocked one stops before the profile is made.
        QVERIFY(!QFileInfo::exists(temp_profile_path()));
    }
};

QTEST_GUILESS_MAIN(TestBuildDriverFailures)
#include "tst_build_driver_failures.moc"

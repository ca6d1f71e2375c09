#include "SessionTest.h"

#include "app/SingleInstance.h"
#include "browser/BuildDriver.h"
#include "browser/ProcessTools.h"
#include "core/UserFolders.h"
#include "download/Interruption.h"
#include "support/DownloadHarness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

#include <csignal>

using namespace velarix;

namespace {
const QString RUC = QStringLiteral("1790012345001");
const QString LOST = QStringLiteral(
    "warning: Se perdió la conexión con Chrome durante la descarga. Pulsa «Iniciar sesión» para abrirlo de nuevo: "
    "los documentos ya guardados se conservan y no se descargan otra vez.");
const QString OK_LINE = QStringLiteral("✓ Verificación: Todas las descargas coinciden");

// A received query of 6 documents (12 files) over two pages, each file slow enough to be caught
// in the middle of the run.
QJsonObject slow_query()
{
    return {{"documents", 6}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 0},
            {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 700}}}}}};
}

// The files on disk that the simulator serves for the query, and how many of them are XML.
struct Filed {
    std::vector<test::ExpectedFile> files;
    int xml = 0;
    int documents = 0; // documents with at least one file filed
};
Filed filed_of(const test::PortalSim& sim, const QString& dir)
{
    Filed f;
    QSet<int> rows;
    for (const auto& e : test::expected_all(sim, false)) {
        if (QFileInfo::exists(dir + "/" + e.name)) {
            f.files.push_back(e);
            f.xml += e.kind == "xml" ? 1 : 0;
            rows.insert(e.row);
        }
    }
    f.documents = int(rows.size());
    return f;
}
} // namespace

// A run that does not go as planned, seen from the window: the browser dies under it, the user
// stops it, a second Velarix is started meanwhile. What was filed stays, byte for byte, and the
// completion dialog says what is missing.
class TestSessionFaults : public QObject {
    Q_OBJECT

    test::SessionSuite suite;

private slots:
    void initTestCase() { QVERIFY(suite.start()); }
    void cleanupTestCase()
    {
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        suite.finish();
    }
    void init() { test::clear_dest_base(); }

    void browser_dies_mid_run_data()
    {
        QTest::addColumn<int>("killed");
        QTest::newRow("Chrome killed") << int(browser::ProcessKind::Chrome);
        QTest::newRow("ChromeDriver killed") << int(browser::ProcessKind::ChromeDriver);
    }
    void browser_dies_mid_run()
    {
        QFETCH(int, killed);
        test::PortalSim sim(slow_query());
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));

        const auto r = win.run(240000, [&, done = false]() mutable {
            if (!done && test::files_done(win.progress_line()) >= 3) {
                done = true;
                QVERIFY(browser::terminate_own_processes(browser::ProcessKind(killed), browser::temp_profile_path()) > 0);
            }
        });
        QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));

        const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
        const Filed f = filed_of(sim, dir);
        QVERIFY2(f.files.size() >= 3 && f.files.size() < 12, qPrintable(QString::number(f.files.size())));
        const QString problems = test::check_filed(sim, dir, f.files);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // Every file is counted: what came, and what is missing from the 12 announced.
        const QString joined = r.dialog.join('|');
        QVERIFY2(r.dialog.contains(QStringLiteral("XML descargados: %1").arg(f.xml)), qPrintable(joined));
        QVERIFY2(r.dialog.contains(QStringLiteral("PDF descargados: %1").arg(int(f.files.size()) - f.xml)), qPrintable(joined));
        QVERIFY2(!r.dialog.contains(OK_LINE), qPrintable(joined));
        const QString missing = QStringLiteral("Faltan %1 archivos de los 12 anunciados.").arg(12 - int(f.files.size()));
        QVERIFY2(r.dialog.contains(missing), qPrintable(joined));
        QCOMPARE(r.colours.value(missing), ui::theme_color(ui::Role::Warning));
        // The dialog says the run is short, and why, first.
        QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        QCOMPARE(r.dialog.mid(0, 2), QStringList({"Descarga incompleta", "Se perdió la conexión con Chrome."}));
        QCOMPARE(r.colours.value("Se perdió la conexión con Chrome."), ui::theme_color(ui::Role::Warning));
        QCOMPARE(win.count_line(LOST), 1);

        // The window is left with "Iniciar sesión" only, and nothing of the dead browser runs; the
        // status line keeps what is missing, and says why.
        const int left = 12 - int(f.files.size());
        const QString status = QStringLiteral("Estado: Descarga incompleta - %1 (Chrome se cerró)")
                                   .arg(left == 1 ? QStringLiteral("falta 1 archivo") : QStringLiteral("faltan %1 archivos").arg(left));
        QVERIFY2(test::wait_until([&] { return win.status() == status; }, 10000), qPrintable(win.status()));
        QVERIFY(!g.get_driver());
        QVERIFY(!g.session().is_downloading());
        QVERIFY(!ctl.btn_iniciar->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        QCOMPARE(ui::classic_button_bg(ctl.btn_detener), app::ControlPanel::COLOR_NORMAL);
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
        QVERIFY(suite.users->alive());
    }

    // Chrome stops answering in the middle of a run: the run ends on it, and its end never waits on
    // that browser on the main thread (the look at the browser and the taxpayer's read run on
    // workers), so the summary opens at once and the window answers while Chrome stays stopped.
    void frozen_browser_does_not_hold_the_run_end()
    {
        static std::atomic<int> on_main{0};
        static std::atomic<QThread*> main_thread{nullptr};
        on_main = 0;
        main_thread = QThread::currentThread();
        webdriver::Session::set_command_observer([](const webdriver::CommandTrace&) {
            if (QThread::currentThread() == main_thread.load())
                ++on_main;
        });
        auto unhook = qScopeGuard([] { webdriver::Session::set_command_observer(nullptr); });
        test::PortalSim sim(slow_query());
        test::Window win(sim.base_url());
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        bool frozen = false;
        auto thaw = qScopeGuard([&] {
            if (frozen)
                test::freeze_chrome(browser::temp_profile_path(), false);
        });
        QElapsedTimer since_end;
        const auto r = win.run(240000, [&] {
            if (!frozen && test::files_done(win.progress_line()) >= 3) {
                frozen = true;
                test::freeze_chrome(browser::temp_profile_path(), true);
            }
            if (!since_end.isValid() && win.logged("error: " + download::TEXTO_CHROME_SIN_RESPUESTA))
                since_end.start();
        });
        QVERIFY(frozen);
        QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));
        if (since_end.isValid())
            qInfo("the summary opened %.1f s after the run's error line", since_end.elapsed() / 1000.0);
        QCOMPARE(r.dialog.mid(0, 2), QStringList({"Descarga incompleta", "Chrome dejó de responder."}));
        // The run's end is handled (the status says how it ended) with Chrome still stopped.
        QVERIFY2(test::wait_until([&] { return win.status().startsWith("Estado: Descarga incompleta"); }, 10000),
                 qPrintable(win.status()));
        QTest::qWait(4000); // longer than a frozen browser holds one command
        QCOMPARE(on_main.load(), 0);
    }

    // The portal's session ends in the middle of the run: the dialog says the run is short and why,
    // the status line says how many files are missing, and "Iniciar descarga" waits until the
    // table is back (the user logs in again) instead of offering a run on the login page. A press
    // on a page without the table says so.
    void session_that_ends_leaves_the_window_waiting_for_the_table()
    {
        QJsonObject scenario{{"documents", 4}, {"skip_login", true}, {"ajax_delay_ms", 0}, {"session_ends_after_files", 3}};
        test::PortalSim sim(scenario);
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        const auto r = win.run();
        QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));
        QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        QCOMPARE(r.dialog.mid(0, 2), QStringList({"Descarga incompleta", "La sesión del SRI terminó durante la descarga."}));
        QCOMPARE(r.colours.value("La sesión del SRI terminó durante la descarga."), ui::theme_color(ui::Role::Warning));
        // Row 1 lost its PDF to the login page; rows 2 and 3 were never tried, so they are not failures.
        QCOMPARE(r.dialog.mid(2, 7),
                 QStringList({"XML descargados: 2", "PDF descargados: 1", "Advertencias:", "PDF fallidos: 1",
                              "Sin procesar: 2 documentos", "⚠ Advertencia: Las cantidades no coinciden",
                              "Faltan 5 archivos de los 8 anunciados."}));
        QCOMPARE(r.colours.value("Sin procesar: 2 documentos"), ui::theme_color(ui::Role::Warning));
        const int filed = int(filed_of(sim, test::dest_dir(RUC, "recibidos", 2024, 3)).files.size());
        QCOMPARE(filed, 3);
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga incompleta - faltan 5 archivos"));
        QVERIFY(!ctl.btn_iniciar->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        // The watch runs meanwhile without hiding how the run ended.
        QTest::qWait(1500);
        QVERIFY(g.table_watch().validation_running());
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga incompleta - faltan 5 archivos"));
        QVERIFY(!ctl.btn_iniciar->isEnabled());

        // A new session (the start page again, as a new login): the table is back, and with it the button.
        win.browser()->navigate(sim.start_url());
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));

        // The table gone before the press (a page without it): the press says so, and no run starts.
        win.browser()->navigate(sim.base_url() + "/sri-en-linea/no-hay-tabla");
        win.click(ctl.btn_iniciar);
        QVERIFY2(test::wait_until([&] { return win.status() == QStringLiteral("Estado: Error - Tabla no encontrada"); }, 30000),
                 qPrintable(win.status() + "\n" + win.dump_log()));
        QVERIFY(!ctl.btn_iniciar->isEnabled());
    }

    void stopped_run_counts_what_was_left()
    {
        test::PortalSim sim(slow_query());
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        win.click(ctl.btn_iniciar);
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 3; }));
        {
            test::DialogAnswer answer("Detener Descarga", "Sí, detener");
            win.click(ctl.btn_detener);
            QVERIFY(answer.answered());
        }
        const auto r = win.follow_run();
        QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));

        const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
        const Filed f = filed_of(sim, dir);
        const QString problems = test::check_filed(sim, dir, f.files);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY2(f.documents >= 2 && f.documents < 6, qPrintable(QString::number(f.documents)));

        // What the user chose not to fetch is neither a failure nor a match.
        const int left = 6 - f.documents;
        const QString stopped = left == 1 ? QStringLiteral("Detenido por el usuario: 1 documento sin procesar.")
                                          : QStringLiteral("Detenido por el usuario: %1 documentos sin procesar.").arg(left);
        const QString joined = r.dialog.join('|');
        QVERIFY2(r.dialog.contains(stopped), qPrintable(joined));
        QCOMPARE(r.colours.value(stopped), ui::theme_color(ui::Role::Info));
        QVERIFY2(!r.dialog.contains(OK_LINE), qPrintable(joined));
        QVERIFY2(!joined.contains("Faltan") && !joined.contains("fallidos"), qPrintable(joined));
        // A stop is no finished month: the status line keeps saying so while the watch finds the
        // table again, which then offers "Iniciar descarga" once more.
        QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga detenida por el usuario"));
        QVERIFY(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));
        QVERIFY(g.get_driver());
    }

    // A second Velarix started during a run (a double click on the icon): it says so and ends,
    // and the first run goes on untouched to its last file.
    void second_start_during_a_run()
    {
        app::SingleInstance first; // what main() of the window holds
        QVERIFY(first.acquire());
        QSignalSpy forward(&first, &app::SingleInstance::activation_requested);

        test::PortalSim sim(slow_query());
        test::Window win(sim.base_url());
        auto& g = win.gui();
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        const auto browser = g.get_driver();
        QString said;
        int exit_code = -1;
        const auto r = win.run(240000, [&, started = false]() mutable {
            if (started || test::files_done(win.progress_line()) < 2)
                return;
            started = true;
            QProcess second;
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(QStringLiteral(DEMO_RUN), {});
            // Events keep running meanwhile, so that the first one's socket answers.
            QVERIFY(test::wait_until([&] { return second.state() == QProcess::NotRunning; }, 30000));
            said = QString::fromUtf8(second.readAll());
            exit_code = second.exitCode();
        });
        QVERIFY2(said.contains(QStringLiteral("[info] ") + app::SingleInstance::ALREADY_OPEN), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Chrome")), qPrintable(said));
        QCOMPARE(exit_code, 3);
        QVERIFY(forward.count() >= 1 || forward.wait(5000));

        QCOMPARE(r.dialog, QStringList({"Descarga completada", "XML descargados: 6", "PDF descargados: 6", OK_LINE,
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2024, 3)),
                                        "Abrir carpeta", "Aceptar"}));
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "recibidos", 2024, 3), test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(g.get_driver(), browser);
        browser->current_url();
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga completada"));
    }

    // The terminal runner cut off in the middle of the run, by a browser that stops answering or
    // by Ctrl+C: it says so, ends with its summary and exit code 1 without waiting for Chrome to
    // come back; what was filed stays.
    void terminal_runner_cut_off_data()
    {
        QTest::addColumn<bool>("frozen_browser"); // else Ctrl+C
        QTest::addColumn<QString>("said");
        QTest::newRow("frozen browser")
            << true
            << "[error] Chrome dejó de responder: la descarga se detuvo. Espera a que Chrome responda y presiona "
               "'Iniciar descarga', o ciérralo y presiona 'Iniciar sesión'.";
        QTest::newRow("Ctrl+C") << false << "[resumen] Detenido por el usuario: ";
    }
    void terminal_runner_cut_off()
    {
        QFETCH(bool, frozen_browser);
        QFETCH(QString, said);
        QJsonObject scenario = slow_query();
        scenario.insert("documents", 4);
        test::PortalSim sim(scenario);
        test::ScopedEnv portal("VELARIX_PORTAL_URL", sim.base_url());
        QProcess runner;
        runner.setProcessChannelMode(QProcess::MergedChannels);
        QString out;
        bool cut = false;
        QElapsedTimer since_cut;
        QObject::connect(&runner, &QProcess::readyRead, [&] {
            out += QString::fromUtf8(runner.readAll());
            if (!cut && out.count(" OK -> ") >= 3) {
                cut = true;
                since_cut.start();
                if (frozen_browser)
                    test::freeze_chrome(browser::temp_profile_path(), true);
                else
                    ::kill(pid_t(runner.processId()), SIGINT);
            }
        });
        runner.start(QStringLiteral(DEMO_RUN), {});
        const bool ended = runner.waitForFinished(240000);
        if (cut)
            qInfo("the runner exited %.1f s after it was cut off", since_cut.elapsed() / 1000.0);
        if (frozen_browser)
            test::freeze_chrome(browser::temp_profile_path(), false);
        if (!ended)
            runner.kill();
        out += QString::fromUtf8(runner.readAll());
        QVERIFY(cut);
        QVERIFY2(ended, qPrintable(out));
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runner.exitCode(), 1);
        QVERIFY2(out.contains(said), qPrintable(out));
        QVERIFY2(out.contains("[resumen] Descarga incompleta"), qPrintable(out));
        for (const char* foreign : {"velarix::", "Tipo:", "no whole answer"})
            QVERIFY2(!out.contains(QLatin1String(foreign)), qPrintable(out));
        const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
        const Filed filed = filed_of(sim, dir);
        QVERIFY(filed.files.size() >= 3);
        const QString problems = test::check_filed(sim, dir, filed.files);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
    }

    // The terminal runner ends with the same lines as the window, and its exit code tells a script
    // how the run ended: whole, short of a file, never started (a portal it cannot reach, a
    // destination it cannot write).
    void terminal_runner_end_lines_data()
    {
        QTest::addColumn<QJsonObject>("scenario"); // empty: no portal at the address
        QTest::addColumn<bool>("destination_blocked");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("filed");
        const QJsonObject query{{"documents", 3}, {"page_size", 2}, {"skip_login", true}, {"ajax_delay_ms", 0}};
        QJsonObject missing_pdf = query;
        missing_pdf.insert("rows_without_pdf", QJsonArray{1});
        QTest::newRow("whole run") << query << false << 0
                                   << QStringList{"[resumen] Descarga completada", "[resumen] XML descargados: 3",
                                                  "[resumen] PDF descargados: 3", "[resumen] " + OK_LINE}
                                   << 6;
        QTest::newRow("a PDF missing") << missing_pdf << false << 1
                                       << QStringList{"[resumen] Descarga incompleta", "[resumen] XML descargados: 3",
                                                      "[resumen] PDF descargados: 2", "[resumen] Advertencias:",
                                                      "[resumen] PDF fallidos: 1",
                                                      "[resumen] ⚠ Advertencia: Las cantidades no coinciden",
                                                      "[resumen] Falta 1 archivo de los 6 anunciados."}
                                       << 5;
        QTest::newRow("no portal") << QJsonObject() << false << 2
                                   << QStringList{"[error] No se pudo cargar el portal del SRI (el servidor rechazó la conexión): revisa tu "
                                                  "conexión a internet o intenta más tarde; el portal puede estar fuera de servicio."}
                                   << 0;
        QTest::newRow("destination is a file") << query << true << 2
                                               << QStringList{"[error] No se puede escribir en la carpeta de destino "
                                                              + QDir::toNativeSeparators(test::dest_dir(RUC, "recibidos", 2024, 3))
                                                              + ": " + QDir::toNativeSeparators(core::DEST_BASE() + "/" + RUC)
                                                              + " es un archivo, no una carpeta.",
                                                              "[resumen] Descarga incompleta"}
                                               << 0;
    }
    void terminal_runner_end_lines()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(bool, destination_blocked);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        QFETCH(int, filed);
        std::unique_ptr<test::PortalSim> sim;
        if (!scenario.isEmpty())
            sim = std::make_unique<test::PortalSim>(scenario);
        if (destination_blocked) {
            QVERIFY(QDir().mkpath(core::DEST_BASE()));
            QFile in_the_way(core::DEST_BASE() + "/" + RUC);
            QVERIFY(in_the_way.open(QIODevice::WriteOnly));
        }
        test::ScopedEnv portal("VELARIX_PORTAL_URL",
                               sim ? sim->base_url() : QStringLiteral("http://127.0.0.1:%1").arg(test::free_port()));
        QProcess runner;
        runner.setProcessChannelMode(QProcess::MergedChannels);
        runner.start(QStringLiteral(DEMO_RUN), {});
        QVERIFY(runner.waitForFinished(240000));
        QStringList out;
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        for (const QString& l : QString::fromUtf8(runner.readAll()).split('\n'))
            out << QString(l).remove(stamp);
        QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
        QVERIFY2(runner.exitCode() == code, qPrintable(QString::number(runner.exitCode()) + "\n" + out.join('\n')));
        const QString why = test::missing_in_order(out, lines);
        QVERIFY2(why.isEmpty(), qPrintable(why + "\n" + out.join('\n')));
        QCOMPARE(out.join('\n').contains(OK_LINE), code == 0);
        if (sim) {
            const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
            const QString problems = test::check_filed(*sim, dir, filed_of(*sim, dir).files);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
            QCOMPARE(int(filed_of(*sim, dir).files.size()), filed);
        }
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
    }

    // A run on a page without taxpayer, killed while its XMLs are refused and its PDFs wait; the
    // next run in the same home names the taxpayer and ends with every file of the month under
    // it once, the killed run's included, before it says that all matches.
    void run_after_a_killed_run_without_taxpayer()
    {
        const QJsonObject month{{"documents", 4}, {"skip_login", true}, {"ajax_delay_ms", 0}, {"ruc_display", "none"}};
        QJsonObject refused = month;
        refused.insert("not_authorized_rows", QJsonArray{0, 1, 2, 3});
        refused.insert("slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 700}}}});
        const QString waiting = QDir::cleanPath(core::DEST_BASE() + "/_sin_contribuyente");
        {
            test::PortalSim first(refused);
            test::ScopedEnv portal("VELARIX_PORTAL_URL", first.base_url());
            QProcess runner;
            runner.setProcessChannelMode(QProcess::MergedChannels);
            QString out;
            QObject::connect(&runner, &QProcess::readyRead, [&] {
                out += QString::fromUtf8(runner.readAll());
                if (out.count("PDF OK -> ") >= 2 && runner.state() == QProcess::Running)
                    runner.kill();
            });
            runner.start(QStringLiteral(DEMO_RUN), {});
            QVERIFY2(runner.waitForFinished(240000), qPrintable(out));
            QCOMPARE(runner.exitStatus(), QProcess::CrashExit);
            QVERIFY2(!out.contains("PROCESO FINALIZADO"), qPrintable(out));
        }
        const int waited = int(test::files_under(waiting).filter(QRegularExpression("^recibidos/2024/03/[^/]*\\.pdf$")).size());
        QVERIFY2(waited >= 2, qPrintable(test::files_under(waiting).join('\n')));

        test::PortalSim second(month);
        test::ScopedEnv portal("VELARIX_PORTAL_URL", second.base_url());
        QProcess runner;
        runner.setProcessChannelMode(QProcess::MergedChannels);
        runner.start(QStringLiteral(DEMO_RUN), {});
        const bool ended = runner.waitForFinished(240000);
        if (!ended)
            runner.kill();
        const QString out = QString::fromUtf8(runner.readAll());
        QVERIFY2(ended && runner.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains("[resumen] " + OK_LINE), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("[resumen] Ya descargados antes: %1").arg(waited)), qPrintable(out));
        QVERIFY2(!QFileInfo::exists(waiting), qPrintable(test::files_under(waiting).join('\n')));
        // Only what the killed run had not filed was fetched.
        QCOMPARE(int(second.served().size()), 8 - waited);

        const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
        QStringList present = test::files_under(dir);
        for (const QString& kept : present.filter(QRegularExpression("^_revisar/")))
            present.removeAll(kept);
        QStringList names{QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName()};
        for (const auto& e : test::expected_all(second, false)) {
            names << e.name;
            QFile f(dir + "/" + e.name);
            QVERIFY2(f.open(QIODevice::ReadOnly) && f.readAll() == second.document(e.row, e.kind), qPrintable(e.name));
        }
        names.sort();
        QCOMPARE(present, names);
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionFaults)
#include "tst_session_faults.moc"

#include "SessionTest.h"

#include "core/Pacing.h"
#include "core/SupportLog.h"
#include "app/BrowserOpening.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace velarix;

// Openings that fail: Chrome that cannot start at all, and a start page that cannot be loaded.
// Neither leaves anything to stop, so "Detener" is neither enabled nor red afterwards.
class TestSessionOpenFails : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;

    static void nothing_to_stop(test::Window& win)
    {
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY(!ctl.btn_detener->isEnabled());
        QCOMPARE(ui::classic_button_bg(ctl.btn_detener), app::ControlPanel::COLOR_NORMAL);
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
    }

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        core::Pacing::set_scale(0.1);
        test::use_test_chrome_switches();
    }
    void cleanupTestCase() { env.reset(); }

    void chrome_does_not_start()
    {
        const QString fake = test::write_stand_in(env->root() + "/bin", "chromium", "exit 1\n");
        test::ScopedEnv chrome("VELARIX_CHROME", fake);
        test::Window win(QStringLiteral("http://127.0.0.1:9"));
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        win.click(ctl.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 120000), qPrintable(win.dump_log()));
        const QString why = test::missing_in_order(
            win.log_lines(), {"info: Abriendo Chrome con perfil temporal...", "info: Abriendo Chrome...",
                              "info: Iniciando Chrome (intento 1/3, timeout: 45s)...",
                              "warning: Todos los intentos fallaron. Limpiando perfil temporal...",
                              "error: No se pudo abrir Chrome. Revisa los mensajes anteriores."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(win.status(), QStringLiteral("Estado: Error al abrir Chrome"));
        QVERIFY(!g.get_driver());
        QVERIFY(!g.table_watch().validation_running());
        QVERIFY(!win.dump_log().contains("Proceso de abrir Chrome cancelado"));
        // Chrome is there, it failed: no word of installing it.
        QVERIFY(!chrome_missing_box());
        nothing_to_stop(win);
    }

    // The error box titled "Chrome no encontrado" that is open now, or null.
    static ui::ThemedMessageBox* chrome_missing_box()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<ui::ThemedMessageBox*>(w); b && b->isVisible() && b->windowTitle() == app::CHROME_NO_ENCONTRADO)
                return b;
        return nullptr;
    }

    // No Chrome anywhere Velarix looks: after the attempts, the log says where it looked and the
    // user gets the box that says what to do; "Iniciar sesión" is on again meanwhile.
    void chrome_not_installed()
    {
        const QString empty = env->root() + "/no-programs";
        QDir().mkpath(empty);
        test::ScopedEnv chrome("VELARIX_CHROME", std::nullopt);
        test::ScopedEnv path("PATH", empty);
        test::Window win(QStringLiteral("http://127.0.0.1:9"));
        auto& g = win.gui();
        win.click(app::controls(g).btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return chrome_missing_box() != nullptr; }, 120000), qPrintable(win.dump_log()));
        ui::ThemedMessageBox* box = chrome_missing_box();
        QCOMPARE(box->findChild<QLabel*>("message")->text(),
                 QStringLiteral("Velarix necesita Google Chrome. Instálalo desde https://www.google.com/chrome/ y "
                                "vuelve a presionar 'Iniciar sesión'."));
        QCOMPARE(box->findChild<QLabel*>("glyph")->text(), ui::ThemedMessageBox::glyph_for("error"));
        const QString why = test::missing_in_order(
            win.log_lines(), {"warning: Todos los intentos fallaron. Limpiando perfil temporal...",
                              "error: No se pudo abrir Chrome. Revisa los mensajes anteriores."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString log = win.dump_log();
        QVERIFY2(log.contains("error: Error detallado: No se encontró Google Chrome. Instálalo desde "
                              "https://www.google.com/chrome/ y vuelve a presionar 'Iniciar sesión'. Se buscó en: "),
                 qPrintable(log));
        QVERIFY2(!log.contains("VELARIX"), qPrintable(log));
        QVERIFY(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 10000));
        QCOMPARE(win.status(), QStringLiteral("Estado: Error al abrir Chrome"));
        nothing_to_stop(win);
        box->on_button_click(0);
    }

    // The box with the cause that is open now, or null.
    static ui::ThemedMessageBox* portal_box()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<ui::ThemedMessageBox*>(w);
                b && b->isVisible() && b->windowTitle() == QStringLiteral("No se pudo cargar el portal del SRI"))
                return b;
        return nullptr;
    }

    // The portal cannot be loaded: nothing listens at the address, its name does not resolve, Chrome
    // refuses the port and shows its own error page, the portal answers an error, or it accepts and
    // never answers. Chrome itself is fine, and the user is told so, in Spanish, in the log and in a
    // box that does not wait; Chrome's code goes to the support log only. A portal that never
    // answers is given the page-load limit, not taken for a frozen Chrome.
    void start_page_cannot_be_loaded_data()
    {
        QTest::addColumn<QString>("url"); // empty: the simulator's, with the fault below
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QString>("code"); // what only the support log says
        QTest::addColumn<double>("scale");
        const QString tail = QStringLiteral(": revisa tu conexión a internet o intenta más tarde; el portal puede estar "
                                            "fuera de servicio.");
        const QString head = QStringLiteral("No se pudo cargar el portal del SRI (");
        const QString reload = QStringLiteral("Chrome está abierto. Revisa tu conexión a internet y vuelve a cargar la "
                                              "página del SRI en Chrome.");
        QTest::newRow("nothing listening") << QStringLiteral("http://127.0.0.1:%1").arg(test::free_port()) << QJsonObject{}
                                           << head + "el servidor rechazó la conexión)" + tail << reload
                                           << "net::ERR_CONNECTION_REFUSED" << 0.5;
        QTest::newRow("name not resolved") << QStringLiteral("http://portal-sri.invalid") << QJsonObject{}
                                           << head + "no se encontró la dirección del portal)" + tail << reload
                                           << "net::ERR_NAME_NOT_RESOLVED" << 0.5;
        QTest::newRow("Chrome's error page") << QStringLiteral("http://127.0.0.1:6000") << QJsonObject{}
                                             << head + "error de red)" + tail << reload << "net::ERR_UNSAFE_PORT" << 0.5;
        QTest::newRow("error answer") << QString() << QJsonObject{{"start_page_status", 500}} << head + "HTTP 500)"
                                      << "El portal del SRI respondió con un error (HTTP 500); intenta más tarde."
                                      << QString() << 0.5;
        // Half the pace, so that a Chrome slow to start on a loaded machine is not given up, and,
        // for a portal that never answers, the load's limit (30 s x 0.5) outlasts the two looks
        // the freeze watch takes at a page after 5 s.
        QTest::newRow("no answer") << QString() << QJsonObject{{"start_page_hang", true}}
                                   << head + "tiempo agotado)" + tail << reload << QString() << 0.5;
    }
    void start_page_cannot_be_loaded()
    {
        QFETCH(QString, url);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, line);
        QFETCH(QString, advice);
        QFETCH(QString, code);
        QFETCH(double, scale);
        core::Pacing::set_scale(scale);
        auto pace = qScopeGuard([] { core::Pacing::set_scale(0.1); });
        auto& support = core::SupportLog::instance();
        support.open(env->root() + "/registros");
        auto closed = qScopeGuard([&] { support.close(); });
        QJsonObject scenario{{"documents", 1}, {"skip_login", true}, {"ajax_delay_ms", 0}};
        for (auto it = fault.begin(); it != fault.end(); ++it)
            scenario.insert(it.key(), it.value());
        // Down at the first load, back for the reload.
        test::PortalSim sim(scenario);
        test::Window win(url.isEmpty() ? sim.base_url() : url);
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        win.click(ctl.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 90000), qPrintable(win.dump_log()));
        const QString why = test::missing_in_order(
            win.log_lines(), {"info: Navegando a la página principal del SRI...", "error: " + line, "info: " + advice});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString log = win.dump_log();
        QVERIFY2(!log.contains("No se pudo abrir Chrome"), qPrintable(log));
        QVERIFY2(!log.contains("ERR_"), qPrintable(log));
        QVERIFY2(!win.logged("success: Chrome abierto correctamente"), qPrintable(log));
        QVERIFY(!win.logged(test::instruction_lines().first()));
        nothing_to_stop(win);
        if (!code.isEmpty()) {
            QFile f(support.file_for(QDate::currentDate()));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString kept = QString::fromUtf8(f.readAll());
            QVERIFY2(kept.contains(code), qPrintable(kept));
        }

        // Where the user looks: the box with the cause and what to do, which waits for nobody.
        QVERIFY(test::wait_until([&] { return portal_box() != nullptr; }, 10000));
        QCOMPARE(portal_box()->findChild<QLabel*>("message")->text(), line + "\n\n" + advice);

        // Chrome stays open on that page, and the watch runs without hiding why the table is not there.
        const auto d = g.get_driver();
        QVERIFY(d);
        d->current_url();
        QVERIFY(test::own_chrome_count() > 0);
        QVERIFY(g.table_watch().validation_running());
        // After a load that took too long Chrome shows its own page at the portal's address, and
        // loads it again by itself a moment later: the simulator answers that second request.
        const bool timed_out = fault.contains("start_page_hang");
        if (!timed_out) {
            QTest::qWait(1500); // several checks of the watch
            QCOMPARE(win.status(), QStringLiteral("Estado: No se pudo cargar el portal del SRI"));
            QVERIFY(!ctl.btn_iniciar->isEnabled());
        }
        portal_box()->on_button_click(0);

        // Once the portal answers, the user reloads it (F5: Chrome stayed on its address) and
        // carries on from there; a portal at another address is typed in.
        if (!test::wait_until([&] { return timed_out && ctl.btn_iniciar->isEnabled(); }, 5000)) {
            if (url.isEmpty())
                d->command(QStringLiteral("POST"), QStringLiteral("/refresh"), QJsonObject{});
            else
                d->navigate(sim.start_url());
        }
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));

        // A later press finds the browser answering and keeps it; the watch, which ended once the
        // table was seen, looks again.
        win.click(ctl.btn_abrir_chrome);
        QVERIFY(win.logged("info: Chrome ya está abierto. Usando la instancia existente."));
        QCOMPARE(g.get_driver(), d);
        nothing_to_stop(win);
        QCOMPARE(win.status(), QStringLiteral("Estado: Chrome ya está abierto"));
        QVERIFY2(test::wait_until([&] { return win.status() == QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"); },
                                  30000),
                 qPrintable(win.status()));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionOpenFails)
#include "tst_session_open_fails.moc"

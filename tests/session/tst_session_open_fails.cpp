#include "SessionTest.h"

#include "core/Pacing.h"
#include "app/BrowserOpening.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QDir>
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

    // The portal cannot be loaded: nothing listens at the address, its name does not resolve, Chrome
    // refuses the port and shows its own error page, the portal answers an error, or it accepts and
    // never answers. Chrome itself is fine, and the user is told so.
    void start_page_cannot_be_loaded_data()
    {
        QTest::addColumn<QString>("url");     // empty: the simulator's, with the fault below
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("line");
        const QString tail = QStringLiteral(": revisa tu conexión a internet o intenta más tarde; el portal puede estar "
                                            "fuera de servicio.");
        const QString head = QStringLiteral("No se pudo cargar el portal del SRI (");
        QTest::newRow("nothing listening") << QStringLiteral("http://127.0.0.1:%1").arg(test::free_port()) << QJsonObject{}
                                           << head + "net::ERR_CONNECTION_REFUSED)" + tail;
        QTest::newRow("name not resolved") << QStringLiteral("http://portal-sri.invalid") << QJsonObject{}
                                           << head + "net::ERR_NAME_NOT_RESOLVED)" + tail;
        QTest::newRow("Chrome's error page") << QStringLiteral("http://127.0.0.1:6000") << QJsonObject{}
                                             << head + "net::ERR_UNSAFE_PORT)" + tail;
        QTest::newRow("error answer") << QString() << QJsonObject{{"start_page_status", 500}} << head + "HTTP 500)";
        QTest::newRow("no answer") << QString() << QJsonObject{{"start_page_hang", true}}
                                   << head + "tiempo agotado)" + tail;
    }
    void start_page_cannot_be_loaded()
    {
        QFETCH(QString, url);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, line);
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
            win.log_lines(), {"info: Navegando a la página principal del SRI...", "error: " + line,
                              "info: Chrome está abierto. Revisa tu conexión a internet y vuelve a cargar la página del "
                              "SRI en Chrome."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(!win.dump_log().contains("No se pudo abrir Chrome"), qPrintable(win.dump_log()));
        QVERIFY2(!win.logged("success: Chrome abierto correctamente"), qPrintable(win.dump_log()));
        QVERIFY(!win.logged(test::instruction_lines().first()));
        nothing_to_stop(win);

        // Chrome stays open on that page, and the watch runs without hiding why the table is not there.
        const auto d = g.get_driver();
        QVERIFY(d);
        d->current_url();
        QVERIFY(test::own_chrome_count() > 0);
        QVERIFY(g.table_watch().validation_running());
        QTest::qWait(1500); // several checks of the watch
        QCOMPARE(win.status(), QStringLiteral("Estado: No se pudo cargar el portal del SRI"));
        QVERIFY(!ctl.btn_iniciar->isEnabled());

        // Once the portal answers, the user loads it again and carries on from there.
        d->navigate(sim.start_url());
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));

        // A later press finds the browser answering and keeps it.
        win.click(ctl.btn_abrir_chrome);
        QVERIFY(win.logged("info: Chrome ya está abierto. Usando la instancia existente."));
        QCOMPARE(g.get_driver(), d);
        nothing_to_stop(win);
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionOpenFails)
#include "tst_session_open_fails.moc"

/*
 * Makes an opening fail in two ways and checks the log, the status and the buttons the window is
 * left with. A program that exits at once stands in for Chrome in the first case; in the second,
 * Chrome starts but its start page gives a network error, once for each data row. The two end
 * differently: the first leaves no session and no table watch, the second keeps both, so the test
 * can go on to a working portal in the same browser.
 */
#include "SessionTest.h"

#include "core/Pacing.h"
#include "ui/Theme.h"

#include <QPushButton>

using namespace velarix;

// Openings that fail: Chrome that cannot start at all, and a start page that cannot be loaded.
// Neither leaves anything to stop, so "Detener" is neither enabled nor red afterwards.
class TestSessionOpenFails : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;

    // A failed check here returns from this helper only, not from the slot that called it; QtTest
    // still records the failure.
    static void nothing_to_stop(test::Window& win)
    {
        auto& g = win.gui();
        QVERIFY(!g.btn_detener->isEnabled());
        QCOMPARE(ui::classic_button_bg(g.btn_detener), g.COLOR_NORMAL);
        QVERIFY(g.btn_abrir_chrome->isEnabled());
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
        // A script that ends at once with code 1 takes Chrome's place, so each attempt to start it
        // fails. The variable that points to it is put in place before the window is made and
        // lasts until the slot ends.
        const QString fake = test::write_stand_in(env->root() + "/bin", "chromium", "exit 1\n");
        test::ScopedEnv chrome("VELARIX_CHROME", fake);
        test::Window win(QStringLiteral("http://127.0.0.1:9"));
        auto& g = win.gui();
        win.click(g.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 120000), qPrintable(win.dump_log()));
        // Other lines may stand between these; only their presence and order are required.
        const QString why = test::missing_in_order(
            win.log_lines(), {"info: Abriendo Chrome con perfil temporal...", "info: Abriendo Chrome...",
                              "info: Iniciando Chrome (intento 1/3, timeout: 45s)...",
                              "warning: Todos los intentos fallaron. Limpiando perfil temporal...",
                              "error: No se pudo abrir Chrome. Revisa los mensajes anteriores."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(win.status(), QStringLiteral("Estado: Error al abrir Chrome"));
        QVERIFY(!g.get_driver());
        QVERIFY(!g.table_watch().validation_running());
        // A failed opening must not be reported as one that the user cancelled.
        QVERIFY(!win.dump_log().contains("Proceso de abrir Chrome cancelado"));
        nothing_to_stop(win);
    }

    // The portal cannot be reached: nothing listens at the address, or its name does not resolve.
    void start_page_cannot_be_reached_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        // A free port has no listener, so the connection is refused at once.
        QTest::newRow("nothing listening")
            << QStringLiteral("http://127.0.0.1:%1").arg(test::free_port()) << QStringLiteral("net::ERR_CONNECTION_REFUSED");
        // The .invalid ending is reserved and never resolves, so this row does not depend on a
        // real host being down.
        QTest::newRow("name not resolved") << QStringLiteral("http://portal-sri.invalid")
                                           << QStringLiteral("net::ERR_NAME_NOT_RESOLVED");
    }
    void start_page_cannot_be_reached()
    {
        QFETCH(QString, url);
        QFETCH(QString, code);
        test::Window win(url);
        auto& g = win.gui();
        win.click(g.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 90000), qPrintable(win.dump_log()));
        const QString why = test::missing_in_order(
            win.log_lines(),
            {"info: Navegando a la página principal del SRI...",
             "error: No se pudo cargar el portal del SRI (" + code
                 + "): revisa tu conexión a internet o intenta más tarde; el portal puede estar fuera de servicio.",
             "error: No se pudo abrir Chrome. Revisa los mensajes anteriores."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Chrome itself did start, but the opening counts as failed when the page does not load,
        // so neither the success line nor the instructions may appear.
        QVERIFY2(!win.logged("success: Chrome abierto correctamente"), qPrintable(win.dump_log()));
        QVERIFY(!win.logged(test::instruction_lines().first()));
        nothing_to_stop(win);

        // Chrome stays open on that page, the program's, and the table watch runs all the same.
        const auto d = g.get_driver();
        QVERIFY(d);
        // The address returned is not used; the call is there to make the browser answer.
        d->current_url();
        QVERIFY(test::own_chrome_count() > 0);
        QVERIFY(test::wait_until([&] { return win.status() == QStringLiteral("Estado: Esperando tabla de comprobantes..."); }));
        QVERIFY(g.table_watch().validation_running());
        QVERIFY(!g.btn_iniciar->isEnabled());

        // Once the portal answers, the user loads it again and carries on from there.
        test::PortalSim sim({{"documents", 1}, {"skip_login", true}, {"ajax_delay_ms", 0}});
        // The window still holds the address that failed, so the test takes the same browser to
        // the simulator itself. The watch that is already running must find the table there,
        // without another opening.
        d->navigate(sim.start_url());
        QVERIFY2(test::wait_until([&] { return g.btn_iniciar->isEnabled(); }, 30000), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));

        // A later press finds the browser answering and keeps it.
        win.click(g.btn_abrir_chrome);
        QVERIFY(win.logged("info: Chrome ya está abierto. Usando la instancia existente."));
        // The same session object as before the press, so no second browser has replaced it.
        QCOMPARE(g.get_driver(), d);
        nothing_to_stop(win);
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionOpenFails)
#include "tst_session_open_fails.moc"

#include "SessionTest.h"

#include "core/Pacing.h"
#include "ui/Theme.h"

#include <QPushButton>

using namespace velarix;

// Openings that fail: Chrome that cannot start at all, and a start page that cannot be loaded.
// The error ending leaves "Detener" red and enabled; pressing it then finds nothing to stop.
class TestSessionOpenFails : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;

    static void detener_finds_nothing(test::Window& win)
    {
        auto& g = win.gui();
        QVERIFY(g.btn_detener->isEnabled());
        QCOMPARE(ui::classic_button_bg(g.btn_detener), g.COLOR_DETENER_ACTIVO);
        win.click(g.btn_detener);
        QVERIFY(win.logged("info: No hay proceso en curso para detener"));
        QVERIFY(!g.btn_detener->isEnabled());
        QCOMPARE(ui::classic_button_bg(g.btn_detener), g.COLOR_NORMAL);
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
        win.click(g.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 120000), qPrintable(win.dump_log()));
        const QString why = test::missing_in_order(
            win.log_lines(), {"info: Abriendo Chrome con perfil temporal...", "info: Abriendo Chrome...",
                              "info: Iniciando Chrome (intento 1/3, timeout: 45s)...",
                              "warning: Todos los intentos fallaron. Limpiando perfil temporal...",
                              "error: No se pudo abrir Chrome. Revisa los mensajes anteriores."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(win.status(), QStringLiteral("Estado: Error al abrir Chrome"));
        QVERIFY(g.btn_abrir_chrome->isEnabled());
        QVERIFY(!g.get_driver());
        QVERIFY(!g.table_watch().validation_running());
        QVERIFY(!win.dump_log().contains("Proceso de abrir Chrome cancelado"));
        detener_finds_nothing(win);
    }

    void start_page_cannot_be_loaded()
    {
        // Nothing listens there: the browser comes up, the navigation fails.
        test::Window win(QStringLiteral("http://127.0.0.1:%1").arg(test::free_port()));
        auto& g = win.gui();
        win.click(g.btn_abrir_chrome);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome(); }, 90000), qPrintable(win.dump_log()));
        QVERIFY2(win.logged("error: No se pudo abrir Chrome. Revisa los mensajes anteriores."), qPrintable(win.dump_log()));
        QVERIFY(!win.logged(test::instruction_lines().first()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Error al abrir Chrome"));
        // The browser stays open and stays the program's.
        const auto d = g.get_driver();
        QVERIFY(d);
        d->current_url();
        QVERIFY(test::own_chrome_count() > 0);
        QVERIFY(!g.table_watch().validation_running());

        // A later press finds it answering and keeps it; the watch is not started.
        win.click(g.btn_abrir_chrome);
        QVERIFY(win.logged("info: Chrome ya está abierto. Usando la instancia existente."));
        QCOMPARE(win.status(), QStringLiteral("Estado: Chrome ya está abierto"));
        QCOMPARE(g.get_driver(), d);
        QVERIFY(!g.table_watch().validation_running());
        QVERIFY(!g.opening().is_opening_chrome());
        detener_finds_nothing(win);
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionOpenFails)
#include "tst_session_open_fails.moc"

#include "SessionTest.h"

#include "core/Pacing.h"
#include "download/DownloadHarness.h"

#include <QPushButton>
#include <QSignalSpy>

using namespace velarix;

// Closing the main window during a run: asked first; "Cancelar" keeps everything running, "OK"
// closes the program's browser and lets the window go, leaving no process of ours behind.
class TestSessionClose : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;
    std::unique_ptr<test::UsersChromium> users;

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        core::Pacing::set_scale(0.15);
        test::use_test_chrome_switches();
        users = std::make_unique<test::UsersChromium>(env->root() + "/users-profile");
        QVERIFY(test::eventually([&] { return users->alive(); }));
    }
    void cleanupTestCase()
    {
        users.reset();
        env.reset();
    }

    void close_during_a_run()
    {
        test::PortalSim sim({{"documents", 8}, {"page_size", 4}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 600}}}}}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        win.click(g.btn_iniciar);
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 1; }));
        QSignalSpy closed(&win.root(), &app::MainWindow::closed);

        QString question;
        {
            test::DialogAnswer answer("Salir", "Cancelar", [&](QWidget* w) { question = test::texts_in(w).join('|'); });
            QVERIFY(!win.root().close());
            QVERIFY(answer.answered());
        }
        QVERIFY2(question.contains("La descarga está en curso. ¿Deseas salir de todos modos?"), qPrintable(question));
        QCOMPARE(closed.count(), 0);
        QVERIFY(win.root().isVisible());
        QVERIFY(g.is_downloading);
        const int before = test::files_done(win.progress_line());
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) > before; }));

        {
            test::DialogAnswer answer("Salir", "OK");
            QVERIFY(win.root().close());
            QVERIFY(answer.answered());
        }
        QCOMPARE(closed.count(), 1);
        QVERIFY(win.logged("info: Ventana de Chrome del script cerrada"));
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
        QVERIFY2(users->alive(), "the user's own Chromium was closed");
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionClose)
#include "tst_session_close.moc"

/*
 * Closes the main window twice while a slowed download runs, first declining and then accepting
 * the question it raises, and checks the run, the closed signal and the remaining processes after
 * each answer.
 */
#include "SessionTest.h"

#include "core/Pacing.h"
#include "support/DownloadHarness.h"

#include <QPushButton>
#include <QSignalSpy>

using namespace velarix;

// Closing the main window during a run: asked first; "Cancelar" keeps everything running, "OK"
// closes the program's browser and lets the window go, leaving no process of ours behind.
class TestSessionClose : public QObject {
    Q_OBJECT

    test::SessionSuite suite;

private slots:
    void initTestCase()
    {
        QVERIFY(suite.start());
    }
    void cleanupTestCase()
    {
        suite.finish();
    }

    void close_during_a_run()
    {
        // Eight documents make 16 files, each slowed by 600 ms, to keep the run going through both
        // close attempts.
        test::PortalSim sim({{"documents", 8}, {"page_size", 4}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 600}}}}}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        win.click(ctl.btn_iniciar);
        // files_done() gives -1 until a progress line with counts shows, so this waits for a first
        // filed file.
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 1; }));
        QSignalSpy closed(&win.root(), &app::MainWindow::closed);

        QString question;
        {
            // Set up before close(), which does not return until the dialog is answered; the texts
            // are copied while the dialog still exists.
            test::DialogAnswer answer("Salir", "Cancelar", [&](QWidget* w) { question = test::texts_in(w).join('|'); });
            QVERIFY(!win.root().close());
            QVERIFY(answer.answered());
        }
        QVERIFY2(question.contains("La descarga está en curso. ¿Deseas salir de todos modos?"), qPrintable(question));
        QCOMPARE(closed.count(), 0);
        QVERIFY(win.root().isVisible());
        QVERIFY(g.session().is_downloading());
        const int before = test::files_done(win.progress_line());
        // A rising count proves that the run really goes on after "Cancelar", beyond what
        // is_downloading() reports.
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) > before; }));

        {
            test::DialogAnswer answer("Salir", "OK");
            QVERIFY(win.root().close());
            QVERIFY(answer.answered());
        }
        QCOMPARE(closed.count(), 1);
        QVERIFY(win.logged("info: Ventana de Chrome del script cerrada"));
        // Checked while `win` is still in scope, so the close itself must have ended the browser,
        // not the harness's destructor.
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionClose)
#include "tst_session_close.moc"

/*
 * Checks what the main window does with a close request when idle, during a download and after the
 * browser has gone. Each row of close_request_data() feeds one run of close_request(), which joins
 * a window and its controller to a test browser, sets the download flag by hand and closes the
 * window. answer_box() has to be armed before that, because the results are checked as soon as
 * close() returns.
 */
#include "AppTestAccess.h"
#include "app/MainWindow.h"
#include "app/VelarixGUI.h"
#include "support/Browser.h"
#include "support/TestEnv.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace velarix;

namespace {

// Answers the box that the close opens: a button by label, or the close control ("").
void answer_box(const QString& label, QStringList* seen_texts)
{
    // Looks again every 10 ms until a box is visible, then answers it and stops. `seen_texts` is
    // written from the timer, so it must still exist by then.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<ui::ThemedMessageBox*>(w); b && b->isVisible()) {
                *seen_texts << b->windowTitle() << b->findChild<QLabel*>("message")->text();
                if (label.isEmpty()) {
                    b->close();
                    return;
                }
                for (QPushButton* btn : b->button_widgets)
                    if (btn->text() == label)
                        QTest::mouseClick(btn, Qt::LeftButton);
                return;
            }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(10, *poll);
}

// Compares the whole message, so a change of wording in the log fails the test.
bool logged(app::VelarixGUI& gui, const QString& message)
{
    for (const auto& e : gui.run_log().entries())
        if (e.message == message)
            return true;
    return false;
}

} // namespace

class TestClosing : public QObject {
    Q_OBJECT
private slots:
    void close_request_data()
    {
        // An empty answer closes the box in a download row; in the other rows no box is expected
        // and it goes unused.
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("browser_gone_before");
        QTest::addColumn<bool>("closes");
        QTest::newRow("idle") << false << QString() << false << true;
        QTest::newRow("run, Cancelar") << true << "Cancelar" << false << false;
        QTest::newRow("run, box closed") << true << QString() << false << false;
        QTest::newRow("run, OK") << true << "OK" << false << true;
        QTest::newRow("browser closed by the user") << false << QString() << true << true;
    }
    void close_request()
    {
        QFETCH(bool, downloading);
        QFETCH(QString, answer);
        QFETCH(bool, browser_gone_before);
        QFETCH(bool, closes);
        test::TestEnv env;
        auto browser = test::start_test_browser(env.root() + "/dl");
        // Shows that the browser answers at first, so that the same check after a refused close
        // means something.
        QVERIFY(!browser->current_url().isEmpty());
        if (browser_gone_before)
            browser->quit();

        app::MainWindow root;
        app::VelarixGUI gui(&root);
        root.controller = &gui;
        gui.set_driver(browser);
        app::DownloadSessionTestAccess::set_downloading(gui.session(), downloading);
        root.show();
        // Has to listen before the close, or the signal would be missed.
        QSignalSpy closed(&root, &app::MainWindow::closed);

        QStringList seen;
        if (downloading)
            answer_box(answer, &seen);
        root.close(); // the window manager's close request takes this path
        QCOMPARE(closed.count(), closes ? 1 : 0);
        if (downloading)
            QCOMPARE(seen, (QStringList{"Salir", QString::fromUtf8("La descarga está en curso. ¿Deseas salir de todos modos?")}));
        else
            QVERIFY(seen.isEmpty());

        // True for "idle" and "run, OK" only. When the user has already closed the browser, the
        // window must still close but log no such message.
        const bool should_quit = closes && !browser_gone_before;
        QCOMPARE(logged(gui, "Ventana de Chrome del script cerrada"), should_quit);
        if (closes) {
            QVERIFY(browser->is_quit());
            QVERIFY(!root.isVisible());
        } else {
            QVERIFY(root.isVisible());
            QVERIFY(!browser->current_url().isEmpty()); // untouched, still answering
            QVERIFY(gui.session().is_downloading());
            // A refused close leaves the browser running, so the test ends it itself.
            browser->quit();
        }
    }
};

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"

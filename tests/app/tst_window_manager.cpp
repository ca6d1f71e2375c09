// The built program under a real window manager (openbox in the test's Xvfb), read back with
// xdotool and xprop as a user's desktop would see it.
#include "support/TestEnv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

QSize window_size(const QString& wid)
{
    const QString g = velarix::test::run_tool("xdotool", {"getwindowgeometry", wid});
    const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(g);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT
private slots:
    void window_on_a_desktop()
    {
        velarix::test::TestEnv env;
        QProcess wm;
        wm.start("openbox", {});
        QVERIFY(wm.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 10000);

        QProcess app;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(e);
        app.start(VELARIX_EXE, {});
        QVERIFY(app.waitForStarted());
        const QString wid = velarix::test::run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Velarix by Tavrenco$"}, 20000)
                                .section('\n', 0, 0);
        QVERIFY2(!wid.isEmpty(), "the main window was not mapped");

        QCOMPARE(window_size(wid), QSize(580, 130));
        QTRY_VERIFY(velarix::test::run_tool("xprop", {"-id", wid, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"));
        const QString hints = velarix::test::run_tool("xprop", {"-id", wid, "WM_NORMAL_HINTS"});
        QVERIFY2(hints.contains("program specified minimum size: 580 by 130"), qPrintable(hints));
        QVERIFY2(hints.contains("program specified maximum size: 580 by 130"), qPrintable(hints));
        // Near the lower right corner of the 1600 x 1000 screen of with-xvfb.sh.
        QVERIFY2(hints.contains("user specified location: 1000, 820"), qPrintable(hints));

        // The window manager cannot make it bigger.
        velarix::test::run_tool("xdotool", {"windowsize", wid, "900", "400"});
        QTest::qWait(500);
        QCOMPARE(window_size(wid), QSize(580, 130));

        // Close from the window manager (its Alt+F4 binding sends the close request). On a loaded
        // machine a key sent right after the activation can reach the window manager before the
        // focus has moved, so the key is sent again while the program runs; with nothing going
        // on the program asks nothing, and a repeat finds no window.
        QString focused;
        for (int attempt = 0; attempt < 3 && app.state() != QProcess::NotRunning; ++attempt) {
            velarix::test::run_tool("xdotool", {"windowactivate", "--sync", wid});
            focused = velarix::test::run_tool("xdotool", {"getactivewindow", "getwindowname"});
            velarix::test::run_tool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
            app.waitForFinished(5000);
        }
        QVERIFY2(app.state() == QProcess::NotRunning,
                 qPrintable("the program did not end after three close requests; active window: " + focused));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        wm.terminate();
        wm.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestWindowManager)
#include "tst_window_manager.moc"

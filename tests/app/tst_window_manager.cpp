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

// "a, b, c, d" of a property of cardinals, as numbers.
QList<int> cardinals(const QString& xprop_line)
{
    QList<int> out;
    const QString values = xprop_line.section('=', 1);
    for (const QString& v : values.split(',', Qt::SkipEmptyParts))
        out << v.trimmed().toInt();
    return out;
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

    // The window stands in the screen's work area, with its margins inside it: a panel that
    // reserves the bottom of the screen (a task bar) never covers its last line, also at 150 %.
    void placed_inside_the_work_area_data()
    {
        QTest::addColumn<int>("panel");
        QTest::addColumn<QString>("scale");
        QTest::newRow("no panel") << 0 << "1";
        QTest::newRow("task bar of 48 px") << 48 << "1";
        QTest::newRow("task bar of 72 px at 150 %") << 72 << "1.5";
    }
    void placed_inside_the_work_area()
    {
        QFETCH(int, panel);
        QFETCH(QString, scale);
        velarix::test::TestEnv env;
        QProcess wm;
        wm.start("openbox", {});
        QVERIFY(wm.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 10000);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.remove("QT_SCALE_FACTOR");
        QProcess bar;
        if (panel > 0) {
            bar.setProcessEnvironment(e);
            bar.start(PANEL_HELPER, {QString::number(panel)});
            QVERIFY(bar.waitForReadyRead(20000));
        }
        // The work area the window manager gives out: x, y, width, height.
        QList<int> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = cardinals(velarix::test::run_tool("xprop", {"-root", "_NET_WORKAREA"}))).size() >= 4
                                     && area[3] == 1000 - panel,
                                 20000);

        QProcess app;
        e.insert("QT_SCALE_FACTOR", scale);
        app.setProcessEnvironment(e);
        app.start(VELARIX_EXE, {});
        QVERIFY(app.waitForStarted());
        const QString wid = velarix::test::run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Velarix by Tavrenco$"}, 20000)
                                .section('\n', 0, 0);
        QVERIFY2(!wid.isEmpty(), "the main window was not mapped");
        // The window with its frame, as it stands on the screen.
        QList<int> frame;
        QTRY_VERIFY((frame = cardinals(velarix::test::run_tool("xprop", {"-id", wid, "_NET_FRAME_EXTENTS"}))).size() == 4);
        const QString g = velarix::test::run_tool("xdotool", {"getwindowgeometry", wid});
        const auto m = QRegularExpression("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)",
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(g);
        QVERIFY2(m.hasMatch(), qPrintable(g));
        const double f = scale.toDouble();
        QCOMPARE(QSize(m.captured(3).toInt(), m.captured(4).toInt()), QSize(qRound(580 * f), qRound(130 * f)));
        const QRect outer(m.captured(1).toInt() - frame[0], m.captured(2).toInt() - frame[2],
                          m.captured(3).toInt() + frame[0] + frame[1], m.captured(4).toInt() + frame[2] + frame[3]);
        const QRect work(area[0], area[1], area[2], area[3]);
        const QString where = QStringLiteral("window %1,%2 %3x%4 in the work area %5,%6 %7x%8")
                                  .arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())
                                  .arg(work.x()).arg(work.y()).arg(work.width()).arg(work.height());
        QVERIFY2(work.contains(outer), qPrintable(where));
        // Near its lower right corner, the design's margins (20 and 50 at 100 %) from the work area's edge.
        const QString hints = velarix::test::run_tool("xprop", {"-id", wid, "WM_NORMAL_HINTS"});
        const auto at = QRegularExpression("user specified location: (\\d+), (\\d+)").match(hints);
        QVERIFY2(at.hasMatch(), qPrintable(hints));
        QVERIFY2(qAbs(at.captured(1).toInt() - (work.x() + work.width() - qRound(600 * f))) <= 1, qPrintable(hints + where));
        QVERIFY2(qAbs(at.captured(2).toInt() - (work.y() + work.height() - qRound(180 * f))) <= 1, qPrintable(hints + where));

        app.kill();
        app.waitForFinished(5000);
        if (panel > 0) {
            bar.kill();
            bar.waitForFinished(5000);
        }
        wm.terminate();
        wm.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestWindowManager)
#include "tst_window_manager.moc"

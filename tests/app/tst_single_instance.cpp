// One Velarix per user: the lock and the request to come forward between real processes, a lock
// left by a killed process, separate folders, and the two real programs.
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

namespace {

const QString kNotice = QStringLiteral("Velarix ya está abierto.");

QString lock_name()
{
#ifdef _WIN32
    return QStringLiteral("velarix.lock");
#else
    return QStringLiteral("velarix-%1.lock").arg(::geteuid());
#endif
}

// A started program whose standard output is kept as it comes.
struct Started {
    QProcess p;
    QString out;

    explicit Started(const QString& program, const QStringList& args = {})
    {
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        QObject::connect(&p, &QProcess::readyReadStandardOutput, [this] { out += QString::fromUtf8(p.readAllStandardOutput()); });
        p.start(program, args);
        p.waitForStarted(10000);
    }
    ~Started()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    // The output after the process ended (or after `ms`).
    QString finish(int ms = 20000)
    {
        p.waitForFinished(ms);
        out += QString::fromUtf8(p.readAllStandardOutput());
        return out;
    }
    // The lock path that a helper printed once it held the lock, or empty.
    QString held_lock() const
    {
        const int at = out.indexOf(QLatin1String("primera "));
        return at < 0 ? QString() : out.mid(at + 8).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
};

bool iconified(const QString& wid)
{
    return velarix::test::run_tool(QStringLiteral("xprop"), {QStringLiteral("-id"), wid, QStringLiteral("_NET_WM_STATE")})
        .contains(QLatin1String("_NET_WM_STATE_HIDDEN"));
}

bool above_all(const QString& wid)
{
    return velarix::test::run_tool(QStringLiteral("xprop"), {QStringLiteral("-id"), wid, QStringLiteral("_NET_WM_STATE")})
        .contains(QLatin1String("_NET_WM_STATE_ABOVE"));
}

// Where the window lies among the managed ones, 0 the bottom; -1 when it is not among them.
int stacking_place(const QString& wid)
{
    const QString list = velarix::test::run_tool(QStringLiteral("xprop"),
                                                 {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    const QStringList ids = list.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < ids.size(); ++i) {
        bool ok = false;
        if (ids[i].trimmed().toULongLong(&ok, 16) == wid.toULongLong() && ok)
            return i;
    }
    return -1;
}

QString visible_window(const QString& title_pattern)
{
    return velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), title_pattern},
               20000)
        .section(QLatin1Char('\n'), 0, 0);
}

std::unique_ptr<Started> start_first()
{
    auto s = std::make_unique<Started>(QStringLiteral(HELPER));
    (void)QTest::qWaitFor([&] { return !s->held_lock().isEmpty() || s->p.state() == QProcess::NotRunning; }, 15000);
    return s;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void a_second_start_asks_the_first_and_ends()
    {
        velarix::test::TestEnv env;
        const auto first = start_first();
        QCOMPARE(first->held_lock(), env.tmp() + QLatin1Char('/') + lock_name());
        QVERIFY(QFileInfo::exists(first->held_lock()));
        for (int n = 1; n <= 2; ++n) {
            Started second(QStringLiteral(HELPER));
            const QString said = second.finish();
            QCOMPARE(second.p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.p.exitCode(), 3);
            QVERIFY2(said.contains(QStringLiteral("segunda: ") + kNotice), qPrintable(said));
            QTRY_COMPARE_WITH_TIMEOUT(first->out.count(QStringLiteral("activada")), n, 10000);
        }
        QCOMPARE(first->p.state(), QProcess::Running);
    }

    void a_lock_left_by_a_killed_process_is_taken_over()
    {
        velarix::test::TestEnv env;
        QString lock;
        {
            const auto dead = start_first();
            lock = dead->held_lock();
            QVERIFY(!lock.isEmpty());
            dead->p.kill();
            QVERIFY(dead->p.waitForFinished(5000));
        }
        QVERIFY2(QFileInfo::exists(lock), "the killed process left no lock behind");
        const auto next = start_first();
        QCOMPARE(next->held_lock(), lock);
        // Its socket replaced the dead one's: a later start still reaches it.
        Started third(QStringLiteral(HELPER));
        QVERIFY(third.finish().contains(kNotice));
        QCOMPARE(third.p.exitCode(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(next->out.count(QStringLiteral("activada")), 1, 10000);
    }

    void separate_folders_never_block_each_other_data()
    {
        QTest::addColumn<bool>("own_folders");
        QTest::newRow("same folders") << false;
        QTest::newRow("own HOME, TMPDIR and LOCALAPPDATA") << true;
    }
    void separate_folders_never_block_each_other()
    {
        QFETCH(bool, own_folders);
        velarix::test::TestEnv env;
        const auto first = start_first();
        QVERIFY(!first->held_lock().isEmpty());
        std::unique_ptr<velarix::test::TestEnv> other;
        if (own_folders)
            other = std::make_unique<velarix::test::TestEnv>();
        const auto second = start_first();
        if (own_folders) {
            QCOMPARE(second->held_lock(), other->tmp() + QLatin1Char('/') + lock_name());
            QCOMPARE(second->p.state(), QProcess::Running);
        } else {
            QVERIFY(second->held_lock().isEmpty());
            QCOMPARE(second->finish(), QStringLiteral("segunda: ") + kNotice + QLatin1Char('\n'));
        }
        QTest::qWait(300);
        QCOMPARE(first->out.count(QStringLiteral("activada")), own_folders ? 0 : 1);
    }

#ifndef _WIN32
    // A link (or another user's file) where the lock would go is never written through: the lock
    // moves to the user's own cache folder, and every start agrees on that.
    void a_foreign_entry_in_the_temporary_folder_is_avoided()
    {
        velarix::test::TestEnv env;
        velarix::test::ScopedEnv no_xdg("XDG_CACHE_HOME", std::nullopt);
        const QString target = env.root() + QStringLiteral("/someone-elses");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        QVERIFY(QFile::link(target, env.tmp() + QLatin1Char('/') + lock_name()));
        const auto first = start_first();
        QCOMPARE(first->held_lock(), env.home() + QStringLiteral("/.cache/velarix/") + lock_name());
        Started second(QStringLiteral(HELPER));
        QVERIFY(second.finish().contains(kNotice));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep"));
    }
#endif

    // The window holds the lock from its start and frees it at a normal end; the terminal runner,
    // started meanwhile, prints the notice and ends without touching a browser.
    void the_window_and_the_terminal_runner_share_the_lock()
    {
        velarix::test::TestEnv env;
        const QString lock = env.tmp() + QLatin1Char('/') + lock_name();
        Started window(QStringLiteral(VELARIX_EXE));
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(lock); }, 20000), qPrintable(window.out));
        QTest::qWait(500); // past its socket's start

        Started runner(QStringLiteral(DEMO_RUN));
        const QString said = runner.finish();
        QCOMPARE(runner.p.exitCode(), 3);
        QVERIFY2(said.contains(QStringLiteral("[info] ") + kNotice), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Chrome")), qPrintable(said));
        QCOMPARE(window.p.state(), QProcess::Running);

#ifndef _WIN32
        ::kill(window.p.processId(), SIGINT);
        QVERIFY(window.p.waitForFinished(15000));
        QCOMPARE(window.p.exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(lock), "the lock outlived a normal end");
#endif
    }

#ifndef _WIN32
    // On a desktop (openbox in the test's own X display): a second start of the window shows the
    // notice in its themed box and brings the first window back from the task bar; its "OK" ends it.
    void a_second_window_start_shows_the_notice_and_brings_the_first_forward()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display of its own (the test runs under with-xvfb.sh)");
        velarix::test::TestEnv env;
        velarix::test::ScopedEnv xcb("QT_QPA_PLATFORM", QStringLiteral("xcb"));
        QProcess wm;
        wm.start(QStringLiteral("openbox"), {});
        QVERIFY(wm.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(velarix::test::run_tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                     .contains(QLatin1String("window id")),
                                 10000);

        Started first(QStringLiteral(VELARIX_EXE));
        const QString main_window = visible_window(QStringLiteral("^Velarix by Tavrenco$"));
        QVERIFY2(!main_window.isEmpty(), "the first window did not show");
        velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), main_window});
        QTRY_VERIFY_WITH_TIMEOUT(iconified(main_window), 10000);
        // The user's browser, over the whole screen and active, as Chrome is when the user starts Velarix again.
        Started cover(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("Navegador"), QStringLiteral("pagina")});
        const QString browser = visible_window(QStringLiteral("^Navegador$"));
        QVERIFY2(!browser.isEmpty(), "the stand-in browser did not show");
        velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), browser, QStringLiteral("0"), QStringLiteral("0")});
        velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), browser, QStringLiteral("100%"), QStringLiteral("100%")});
        velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), browser});

        Started second(QStringLiteral(VELARIX_EXE));
        const QString box = visible_window(QStringLiteral("^Velarix$"));
        QVERIFY2(!box.isEmpty(), "the second start showed no notice");
        QCOMPARE(velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), box}).toLongLong(), second.p.processId());
        QTRY_VERIFY_WITH_TIMEOUT(!iconified(main_window), 10000);
        // Both stand above the browser, the box above the window it speaks for.
        QVERIFY(above_all(box));
        QTRY_VERIFY_WITH_TIMEOUT(stacking_place(main_window) > stacking_place(browser), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(stacking_place(box) > stacking_place(main_window), 10000);
        // Which one has the input is the window manager's call; the run says what it chose.
        const QString active = velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
        qInfo("active after the second start: %s",
              active == box ? "the notice" : active == main_window ? "the first window" : "another window");

        // The box's first button has the focus: the space bar presses "OK".
        for (int attempt = 0; attempt < 3 && second.p.state() != QProcess::NotRunning; ++attempt) {
            velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
            velarix::test::run_tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("space")});
            second.p.waitForFinished(3000);
        }
        QCOMPARE(second.p.state(), QProcess::NotRunning);
        QCOMPARE(second.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.p.exitCode(), 0);
        QCOMPARE(first.p.state(), QProcess::Running);

        ::kill(first.p.processId(), SIGINT);
        QVERIFY(first.p.waitForFinished(15000));
        wm.terminate();
        wm.waitForFinished(5000);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"

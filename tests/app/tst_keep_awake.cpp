#include "app/DesktopCalls.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#ifdef Q_OS_WIN
#include "win/WinDesktop.h"

#include <windows.h>
#else
#include "app/LogindInhibitor.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QTemporaryDir>
#endif

using namespace velarix;

// The system's own calls that keep the computer awake during a run and show its progress on the
// task bar. On Windows (under Wine when cross-built): the execution state read back, and the
// task-bar calls made on a real window. On Linux: logind's inhibitor over a private bus, with a
// stand-in for logind that sees the request and the descriptor's release.
class TestKeepAwake : public QObject {
    Q_OBJECT
private slots:
#ifdef Q_OS_WIN
    void execution_state_is_held_then_cleared()
    {
        QWidget w;
        w.show();
        const auto calls = app::DesktopCalls::del_sistema(&w);
        calls->impedir_suspension();
        // Each call answers with the state set before it: the one our request left.
        QCOMPARE(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
        calls->permitir_suspension();
        QCOMPARE(SetThreadExecutionState(ES_CONTINUOUS), EXECUTION_STATE(ES_CONTINUOUS));
        // The Windows layer's own answers.
        win::keep_system_awake();
        QCOMPARE(win::allow_sleep(), (unsigned long)(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
        QCOMPARE(win::allow_sleep(), (unsigned long)ES_CONTINUOUS);
    }

    void taskbar_calls_succeed_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::newRow("normal") << int(win::TaskbarProgress::State::Normal) << 3 << 10;
        QTest::newRow("error") << int(win::TaskbarProgress::State::Error) << 7 << 10;
        QTest::newRow("cleared") << int(win::TaskbarProgress::State::None) << 0 << 0;
    }
    void taskbar_calls_succeed()
    {
        // Windows shows nothing under Wine: the calls link, reach the task bar and succeed.
        QFETCH(int, state);
        QFETCH(int, done);
        QFETCH(int, total);
        QWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        win::TaskbarProgress bar(reinterpret_cast<void*>(w.winId()));
        QVERIFY(bar.set(win::TaskbarProgress::State(state), done, total));
        // And through the program's own calls, which find the window themselves.
        const auto calls = app::DesktopCalls::del_sistema(&w);
        calls->barra_de_tareas(app::DesktopCalls::Barra(state), done, total);
    }
#else
    void inhibitor_held_until_released_data()
    {
        QTest::addColumn<int>("reply_delay_ms");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("release_before_reply");
        QTest::newRow("held, then released") << 0 << 1 << false;
        QTest::newRow("asked twice, one inhibitor") << 0 << 2 << false;
        QTest::newRow("released before logind answers") << 600 << 1 << true;
    }
    void inhibitor_held_until_released()
    {
        QFETCH(int, reply_delay_ms);
        QFETCH(int, requests);
        QFETCH(bool, release_before_reply);
        QTemporaryDir dir;
        test::PrivateBus bus(dir.path(), {true, reply_delay_ms});
        QVERIFY2(bus.problem().isEmpty(), qPrintable(bus.problem()));
        const QString name = QStringLiteral("keep-awake-%1").arg(QTest::currentDataTag());
        {
            app::LogindInhibitor inhibitor(QDBusConnection::connectToBus(bus.address(), name));
            for (int i = 0; i < requests; ++i)
                inhibitor.pedir();
            QVERIFY(bus.wait_events(1));
            QCOMPARE(bus.events().first(),
                     QStringLiteral("inhibit sleep|Velarix|Descarga de comprobantes en curso|block"));
            if (release_before_reply) {
                inhibitor.soltar();
                // The descriptor that comes afterwards is closed on arrival.
                QVERIFY2(bus.wait_events(2), qPrintable(bus.events().join('|')));
                QVERIFY(!inhibitor.retenido());
            } else {
                QTRY_VERIFY(inhibitor.retenido());
                QTest::qWait(200); // a second request would have reached logind by now
                QCOMPARE(bus.events().size(), 1);
                QCOMPARE(bus.held(), 1);
                inhibitor.soltar();
                QVERIFY2(bus.wait_events(2), qPrintable(bus.events().join('|')));
                QVERIFY(!inhibitor.retenido());
            }
            QCOMPARE(bus.events().last(), QStringLiteral("released sleep|Velarix|Descarga de comprobantes en curso|block"));
            // Asked again after the release, for the next run.
            inhibitor.pedir();
            QVERIFY(bus.wait_events(3));
            QTRY_VERIFY(inhibitor.retenido());
        }
        // Gone with its owner.
        QVERIFY2(bus.wait_events(4), qPrintable(bus.events().join('|')));
        QCOMPARE(bus.held(), 0);
        QDBusConnection::disconnectFromBus(name);
    }

    void nothing_without_logind_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a bus without logind") << true;
        QTest::newRow("no system bus") << false;
    }
    void nothing_without_logind()
    {
        QFETCH(bool, bus);
        QTemporaryDir dir;
        std::unique_ptr<test::PrivateBus> daemon;
        QString address = QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/no-bus");
        if (bus) {
            daemon = std::make_unique<test::PrivateBus>(dir.path(), test::PrivateBus::Opciones{false, 0});
            QVERIFY2(daemon->problem().isEmpty(), qPrintable(daemon->problem()));
            address = daemon->address();
        }
        const QString name = QStringLiteral("no-logind-%1").arg(bus);
        QDBusConnection connection = QDBusConnection::connectToBus(address, name);
        QCOMPARE(connection.isConnected(), bus);
        {
            app::LogindInhibitor inhibitor(connection);
            inhibitor.pedir();
            QTest::qWait(300); // the bus's refusal comes back meanwhile
            QVERIFY(!inhibitor.retenido());
            inhibitor.soltar();
            inhibitor.pedir();
        }
        QDBusConnection::disconnectFromBus(name);
    }
#endif
};

QTEST_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"

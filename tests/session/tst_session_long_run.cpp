#include "SessionTest.h"

#include "app/DesktopCalls.h"
#include "app/RunDesktop.h"
#include "support/DownloadHarness.h"
#include "support/PrivateBus.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

using namespace velarix;

namespace {

// Stands between the window and the system's own calls, which it still makes (logind answers on
// the suite's private bus): it notes each call, and any made off the main thread, where Windows
// would drop the execution state with the thread.
class Recorder : public app::DesktopCalls {
public:
    Recorder(QStringList* notes, std::unique_ptr<app::DesktopCalls> real) : m_notes(notes), m_real(std::move(real)) {}

    void impedir_suspension() override
    {
        note(QStringLiteral("impedir"));
        m_real->impedir_suspension();
    }
    void permitir_suspension() override
    {
        note(QStringLiteral("permitir"));
        m_real->permitir_suspension();
    }
    void barra_de_tareas(Barra estado, int hechos, int total) override
    {
        note(estado == Barra::Ninguna ? QStringLiteral("barra ninguna")
             : QStringLiteral("barra %1 %2/%3")
                   .arg(estado == Barra::Error ? QStringLiteral("error") : QStringLiteral("normal"))
                   .arg(hechos)
                   .arg(total));
        m_real->barra_de_tareas(estado, hechos, total);
    }
    void avisar() override
    {
        note(QStringLiteral("avisar"));
        m_real->avisar();
    }

private:
    void note(const QString& what)
    {
        *m_notes << (QThread::currentThread() == qApp->thread() ? what : what + QStringLiteral(" (fuera del hilo principal)"));
    }
    QStringList* m_notes;
    std::unique_ptr<app::DesktopCalls> m_real;
};

// The calls without the task bar's values, one "barra normal" for a row of them.
QStringList without_values(const QStringList& notes)
{
    QStringList out;
    for (QString n : notes) {
        if (n.startsWith(QLatin1String("barra normal ")) || n.startsWith(QLatin1String("barra error ")))
            n = n.section(QLatin1Char(' '), 0, 1);
        if (out.isEmpty() || out.back() != n || n != QLatin1String("barra normal"))
            out << n;
    }
    return out;
}

} // namespace

// A run a person leaves: the computer is kept awake from the run's start to its end, whichever way
// it ends (logind's inhibitor is given back: the stand-in sees its descriptor closed), the task-bar
// button follows the run, red after one that ended short, and the window's entry flashes when the
// run ends behind another window.
class TestSessionLongRun : public QObject {
    Q_OBJECT

    test::SessionSuite suite;
    std::unique_ptr<test::StartedProgram> wm;
    std::unique_ptr<test::PrivateBus> bus;
    QStringList notes;

private slots:
    void initTestCase()
    {
        QVERIFY(suite.start());
        // A window manager decides what is in front, and shows the flash as the entry's state.
        wm = std::make_unique<test::StartedProgram>(QStringLiteral("openbox"), QStringList{});
        QVERIFY(test::eventually([&] {
            return test::run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
        }));
        bus = std::make_unique<test::PrivateBus>(suite.env->root() + QStringLiteral("/bus"));
        QVERIFY2(bus->problem().isEmpty(), qPrintable(bus->problem()));
        // Before anything asks for the system bus: the program's is the suite's.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().toUtf8());
        app::DesktopCalls::usar([this](QWidget* w) {
            return std::make_unique<Recorder>(&notes, app::DesktopCalls::del_sistema(w));
        });
    }
    void cleanupTestCase()
    {
        app::DesktopCalls::usar({});
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        bus.reset();
        wm.reset();
        suite.finish();
    }
    void init()
    {
        test::clear_dest_base();
        notes.clear();
    }

    void every_ending_gives_the_computer_back_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("behind");
        QTest::addColumn<QStringList>("calls");
        const QStringList whole{"impedir", "barra normal", "permitir", "barra ninguna"};
        const QStringList short_run{"impedir", "barra normal", "permitir", "barra error", "avisar"};
        QTest::newRow("whole run, window in front") << "whole" << false << whole;
        QTest::newRow("whole run, window behind") << "whole" << true << (QStringList(whole) << "avisar");
        QTest::newRow("run short of a PDF, window behind") << "short" << true << short_run;
        QTest::newRow("Detener, window behind") << "stop" << true << short_run;
        QTest::newRow("window closed mid-run") << "close" << false
                                               << QStringList{"impedir", "barra normal", "permitir", "barra ninguna"};
    }
    void every_ending_gives_the_computer_back()
    {
        QFETCH(QString, ending);
        QFETCH(bool, behind);
        QFETCH(QStringList, calls);
        QJsonObject scenario{{"documents", 6}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 400}}}}}};
        if (ending == "short")
            scenario["rows_without_pdf"] = QJsonArray{4};
        test::PortalSim sim(scenario);
        const int before = bus->events().size();
        test::Window win(sim.base_url());
        const auto ctl = app::controls(win.gui());
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        QVERIFY(notes.isEmpty()); // nothing is held before a run
        QVERIFY2(bus->held() == 0, qPrintable(bus->events().join('|')));

        // Another window in front: the person turned to other work.
        QWidget other;
        other.setWindowTitle(QStringLiteral("Otra ventana"));
        const auto to_front = [&](QWidget* w) {
            w->show();
            w->raise();
            w->activateWindow();
            return test::wait_until([&] { return QApplication::activeWindow() == w; }, 5000);
        };
        if (!behind && ending != "close")
            QVERIFY(to_front(&win.root()));
        QStringList held_during;
        bool moved = !behind;
        // The window's state as the window manager keeps it, once the summary shows.
        QString wm_state;
        const auto at_the_summary = [&] {
            if (wm_state.isEmpty()
                && (test::find_window("Descarga Completada") || test::find_window("Descarga Incompleta")))
                wm_state = test::run_tool("xprop", {"-id", QString::number(win.root().winId()), "_NET_WM_STATE"});
        };
        const auto while_running = [&] {
            // The person keeps the window in front, whatever else comes forward meanwhile.
            if (!behind && !win.root().isActiveWindow())
                to_front(&win.root());
            if (held_during.isEmpty() && test::files_done(win.progress_line()) >= 2) {
                held_during << QString::number(bus->held());
                if (behind)
                    moved = to_front(&other);
            }
            at_the_summary();
        };

        if (ending == "close") {
            win.click(ctl.btn_iniciar);
            QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 2; }));
            QCOMPARE(bus->held(), 1);
            test::DialogAnswer answer("Salir", "OK");
            QVERIFY(win.root().close());
            QVERIFY(answer.answered());
        } else if (ending == "stop") {
            win.click(ctl.btn_iniciar);
            QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 2; }));
            QCOMPARE(bus->held(), 1);
            {
                test::DialogAnswer answer("Detener Descarga", "Sí, detener");
                win.click(ctl.btn_detener);
                QVERIFY(answer.answered());
            }
            QVERIFY(to_front(&other));
            const auto r = win.follow_run(150000, at_the_summary);
            QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        } else {
            const auto r = win.run(150000, while_running);
            QCOMPARE(r.title, ending == "whole" ? QStringLiteral("Descarga Completada") : QStringLiteral("Descarga Incompleta"));
            QCOMPARE(held_during, QStringList{"1"});
            QVERIFY(moved);
        }

        QCOMPARE(without_values(notes), calls);
        if (ending != "close")
            QVERIFY2(wm_state.contains("_NET_WM_STATE_DEMANDS_ATTENTION") == behind, qPrintable(wm_state));
        // The task bar followed the files: some value between none and all of them.
        bool between = false;
        for (const QString& n : notes)
            if (n.startsWith(QLatin1String("barra normal "))) {
                const QStringList v = n.mid(13).split('/');
                between |= v[0].toInt() > 0 && v[0].toInt() < v[1].toInt();
            }
        QVERIFY2(between, qPrintable(notes.join('|')));
        // Red where the run stopped.
        for (const QString& n : notes)
            if (n.startsWith(QLatin1String("barra error ")))
                QVERIFY2(n.mid(12).section('/', 0, 0).toInt() >= 2, qPrintable(n));
        // logind was asked once, and its descriptor closed by the end.
        QVERIFY(bus->wait_events(before + 2));
        QCOMPARE(bus->events().mid(before),
                 (QStringList{"inhibit sleep|Velarix|Descarga de comprobantes en curso|block",
                              "released sleep|Velarix|Descarga de comprobantes en curso|block"}));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionLongRun)
#include "tst_session_long_run.moc"

#include "SessionTest.h"

#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "ui/ThemedMessageBox.h"

#include <QProcess>
#include <QPushButton>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace velarix;

namespace {

// One xdotool call; its standard output, trimmed (empty when it failed).
QString xdo(const QStringList& args, int ms = 20000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(ms) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Asked again until it shows: a search can fail outright while windows come and go.
QString window_named(const QString& title, int within_ms = 60000)
{
    QString id;
    test::wait_until(
        [&] {
            id = xdo({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"}).section('\n', 0, 0);
            return !id.isEmpty();
        },
        within_ms);
    return id;
}

// What a window manager sends when the title bar's close control is used: WM_DELETE_WINDOW.
// Sent straight to the window, so it does not depend on which window has the focus.
bool send_close_request(const QString& window)
{
    bool ok = false;
    const xcb_window_t id = window.toUInt(&ok);
    if (!ok)
        return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Waited for: a connection closed right after the flush can lose the event on its way.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
    ok = error == nullptr;
    free(error);
    xcb_disconnect(c);
    return ok;
}

} // namespace

// The built program as a user runs it, under a window manager: "Iniciar sesión", "Iniciar
// descarga", then the window's close control during the run, "Cancelar", then "OK".
class TestSessionProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;
    QMap<QString, QPoint> m_question;

    // Where the controller's buttons sit in the window (the same code lays them out here).
    QMap<QString, QPoint> button_centres()
    {
        QMap<QString, QPoint> out;
        auto* root = new app::MainWindow;
        auto* gui = new app::VelarixGUI(root);
        root->controller = gui;
        root->show();
        if (!QTest::qWaitForWindowExposed(root))
            qWarning("the reference window was not exposed");
        const auto ctl = app::controls(*gui);
        for (QPushButton* b : {ctl.btn_abrir_chrome, ctl.btn_iniciar, ctl.btn_detener})
            out[b->text()] = b->mapTo(root, b->rect().center());
        root->controller = nullptr;
        delete gui;
        delete root;
        return out;
    }

    void click_at(const QString& window, const QPoint& p)
    {
        xdo({"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y())});
        xdo({"click", "1"});
    }

    // Makes the window the active one (the window manager may take a moment).
    bool activate(const QString& window)
    {
        return test::wait_until(
            [&] {
                xdo({"windowactivate", "--sync", window}, 5000);
                return xdo({"getactivewindow"}) == window;
            },
            20000);
    }

    // Where "OK" and "Cancelar" sit in the closing question (the same code lays the box out here).
    QMap<QString, QPoint> question_button_centres()
    {
        QMap<QString, QPoint> out;
        auto* box = new ui::ThemedMessageBox(nullptr, QStringLiteral("Salir"),
                                             QStringLiteral("La descarga está en curso. ¿Deseas salir de todos modos?"),
                                             QStringLiteral("warning"), {QStringLiteral("OK"), QStringLiteral("Cancelar")});
        if (!QTest::qWaitForWindowExposed(box))
            qWarning("the reference box was not exposed");
        for (QPushButton* b : box->button_widgets)
            out.insert(b->text(), b->mapTo(box, b->rect().center()));
        box->on_button_click(0);
        return out;
    }

    // The window's close control during the run, answered by a click on the question's button;
    // the box is raised and clicked again while it stays (another window may have come over it).
    // Empty once the box has taken the answer and gone, else what went wrong.
    QString close_and_answer(const QString& window, bool ok)
    {
        // Sent again while no question shows: the window ignores it while anything holds it
        // modal, and a request that arrives as the window is busy can be lost.
        QString box;
        for (int attempt = 0; attempt < 6 && box.isEmpty(); ++attempt) {
            if (!send_close_request(window))
                return QStringLiteral("the close request could not be sent");
            box = window_named("Salir", 10000);
        }
        if (box.isEmpty())
            return QStringLiteral("the question did not show; visible windows: ") +
                   xdo({"search", "--onlyvisible", "--name", "."}).replace('\n', ' ');
        const QPoint at = m_question.value(ok ? QStringLiteral("OK") : QStringLiteral("Cancelar"));
        const bool gone = test::wait_until(
            [&] {
                if (window_named_now("Salir").isEmpty())
                    return true;
                xdo({"windowraise", box});
                activate(box);
                click_at(box, at);
                return test::wait_until([&] { return window_named_now("Salir").isEmpty(); }, 3000);
            },
            30000);
        return gone ? QString() : QStringLiteral("the question did not take the answer");
    }

    static QString window_named_now(const QString& title)
    {
        return xdo({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"}).section('\n', 0, 0);
    }

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        test::use_test_chrome_switches();
    }
    void cleanupTestCase() { env.reset(); }
    // A failure kills the program half-way; what it started would outlive the test.
    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        test::end_own_browser();
    }

    void close_during_a_run_leaves_nothing_behind()
    {
        const QString exe = qEnvironmentVariable("VELARIX_EXE");
        QVERIFY2(QFileInfo::exists(exe), "VELARIX_EXE names no program");
        test::StartedProgram wm(QStringLiteral("openbox"), {});
        QVERIFY(test::eventually([&] { return wm.running(); }));
        QTest::qWait(500);
        test::UsersChromium users(env->root() + "/users-profile");
        QVERIFY(test::eventually([&] { return users.alive(); }));
        const auto centres = button_centres();
        m_question = question_button_centres();

        // Long enough that the run is still going at the second close, however slowly the first
        // answer is taken: once it ends, its closing dialog would hold the close request back.
        test::PortalSim sim({{"documents", 40}, {"page_size", 4}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 1500}}}}}});
        QProcess program;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("VELARIX_PORTAL_URL", sim.base_url());
        pe.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(pe);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(exe, {});
        QVERIFY(program.waitForStarted(10000));
        const QString w = window_named("Velarix by Tavrenco");
        QVERIFY2(!w.isEmpty(), "the main window did not show");
        QTest::qWait(500);

        click_at(w, centres.value("Iniciar sesión"));
        QVERIFY2(test::eventually([] { return test::own_chrome_count() > 0; }, 60000), "no browser of ours");
        // "Iniciar descarga" is enabled once the watch has seen the table; until then a click does nothing.
        QVERIFY2(test::wait_until(
                     [&] {
                         if (!sim.downloads().isEmpty())
                             return true;
                         click_at(w, centres.value("Iniciar descarga"));
                         QTest::qWait(1500);
                         return false;
                     },
                     120000),
                 qPrintable(QString::fromUtf8(program.readAll())));

        {
            const QString why = close_and_answer(w, false);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        QVERIFY(!program.waitForFinished(3000));
        const qsizetype asked = sim.downloads().size();
        QVERIFY2(test::wait_until([&] { return sim.downloads().size() > asked; }, 30000), "the run did not go on");

        {
            const QString why = close_and_answer(w, true);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        QVERIFY2(program.waitForFinished(30000), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }, 20000));
        QVERIFY2(users.alive(), "the user's own Chromium was closed");
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionProgram)
#include "tst_session_program.moc"

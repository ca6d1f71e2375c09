#pragma once

#include "browser/BrowserTestSupport.h"
#include "core/Pacing.h"
#include "session/SessionHarness.h"
#include "support/Browser.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QtTest>

// The window on the test's own X display (with-xvfb.sh), beside the browser; offscreen without one.
#define VELARIX_SESSION_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        if (qEnvironmentVariableIsSet("DISPLAY"))                                                  \
            qputenv("QT_QPA_PLATFORM", "xcb");                                                     \
        QApplication app(argc, argv);                                                              \
        velarix::ui::apply_darkly(app);                                                            \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

namespace velarix::test {

// "The user's own" Chromium on a profile of its own, which nothing of ours may touch.
class UsersChromium {
public:
    explicit UsersChromium(const QString& profile)
        : m_program(webdriver::find_chrome(), users_chromium_args(profile))
    {
    }
    bool alive() { return m_program.running(); }
    qint64 pid() const { return m_program.pid(); }

private:
    StartedProgram m_program;
};

// What each session suite sets up once: its own folders, a quick pace, the test switches, and a
// Chromium of "the user's own" on another profile, which nothing of ours may touch.
struct SessionSuite {
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<UsersChromium> users;

    // True once the user's Chromium runs.
    bool start()
    {
        env = std::make_unique<TestEnv>();
        core::Pacing::set_scale(0.15);
        use_test_chrome_switches();
        users = std::make_unique<UsersChromium>(env->root() + "/users-profile");
        return eventually([&] { return users->alive(); });
    }
    // Empty when no process of ours is left and the user's Chromium still runs; else what is wrong.
    QString leftovers()
    {
        if (!eventually([] { return own_chrome_count() == 0 && own_driver_count() == 0; }))
            return QStringLiteral("a Chrome or ChromeDriver of ours was left behind");
        return users->alive() ? QString() : QStringLiteral("the user's own Chromium was closed");
    }
    void finish()
    {
        users.reset();
        env.reset();
    }
};

// Lines of `all` that hold every wanted line in this order; empty when they all do.
inline QString missing_in_order(const QStringList& all, const QStringList& wanted)
{
    int at = 0;
    for (const QString& w : wanted) {
        const int i = all.indexOf(w, at);
        if (i < 0)
            return QStringLiteral("missing or out of order: %1\n--- log:\n%2").arg(w, all.join(QLatin1Char('\n')));
        at = i + 1;
    }
    return {};
}

inline QStringList instruction_lines()
{
    return {
        "success: Página principal del SRI cargada.",
        "warning: INSTRUCCIONES:",
        "info: 1. Inicia sesión en el SRI desde esta página",
        "info: 2. Resuelve el captcha si aparece",
        "info: 3. Navega manualmente a la página de comprobantes (Recibidos o Emitidos)",
        "info: 4. Configura los filtros de tu consulta (año, mes, etc.)",
        "info: 5. Presiona 'Consultar' para ver la tabla de comprobantes",
        "info: 6. Una vez que veas la tabla, el botón 'Iniciar Descarga' se habilitará automáticamente",
        "warning: IMPORTANTE: No cierres esta ventana de Chrome mientras el script esté ejecutándose.",
    };
}

} // namespace velarix::test

namespace velarix::test {

// Files filed so far, as the progress line says ("12% (3 de 24 archivos)"); -1 before any.
inline int files_done(const QString& progress_line)
{
    static const QRegularExpression rx(QStringLiteral("\\((\\d+) de \\d+ archivos\\)"));
    const auto m = rx.match(progress_line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace velarix::test

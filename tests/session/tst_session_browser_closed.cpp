/*
 * Plays one long scenario against a simulated portal: the window opens its browser, Chrome is
 * killed from outside, a second opening replaces it, and a scripted user logs in so that a
 * five-document download can run to its end. Each stage starts from the state the previous one
 * left, so the checks cannot be reordered. The simulator and the window are locals of the test,
 * destroyed before the suite looks for leftover processes and then releases its environment.
 */
#include "SessionTest.h"

#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "support/DownloadHarness.h"

#include <QPushButton>

using namespace velarix;
using webdriver::By;

namespace {
const QString RUC = QStringLiteral("1790012345001");
}

// The user closes the program's browser while the table watch waits (the window notices and is
// left with "Iniciar sesión" only), presses it again, logs in to the portal by hand and downloads the query.
class TestSessionBrowserClosed : public QObject {
    Q_OBJECT

    test::SessionSuite suite;

    // What the user does in Chrome: log in (the captcha is a sum), open the received documents
    // and run the query.
    static bool log_in_and_query(webdriver::Session& b)
    {
        const auto present = [&](const QString& id) { return !b.find_elements(By::id(id)).empty(); };
        const auto fill = [&](const QString& id, const QString& value) {
            // The element and the text travel as script arguments, so the value needs no quoting
            // inside the JavaScript.
            b.execute_script(QStringLiteral("arguments[0].value = arguments[1];"), {b.find_element(By::id(id)).to_json(), value});
        };
        b.find_element(By::id("lnkIniciarSesion")).click();
        // Each click is followed by a wait of up to 20 s for an element of the next page; a
        // timeout returns false, which the caller's QVERIFY turns into a failure.
        if (!test::wait_until([&] { return present("frmLogin"); }, 20000))
            return false;
        const QStringList parts = b.find_element(By::id("preguntaCaptcha")).text().split(' ');
        fill("usuario", RUC);
        fill("password", "secreta");
        // The sum takes the first and third space-separated pieces of the question: "3 + 4" gives
        // 3 and 4, so "7" is typed. A missing or non-numeric piece counts as 0.
        fill("captcha", QString::number(parts.value(0).toInt() + parts.value(2).toInt()));
        b.find_element(By::id("btnIngresar")).click();
        if (!test::wait_until([&] { return present("lnkRecibidos"); }, 20000))
            return false;
        b.find_element(By::id("lnkRecibidos")).click();
        if (!test::wait_until([&] { return present("frmPrincipal:btnConsultar"); }, 20000))
            return false;
        b.find_element(By::id("frmPrincipal:btnConsultar")).click();
        // Returns without waiting for the table; the caller waits for the download button to be
        // enabled instead.
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(suite.start());
    }
    void cleanupTestCase()
    {
        // Must come before finish(), which destroys the user's Chromium that this check asks
        // about.
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        suite.finish();
    }

    void closed_browser_then_open_again_and_download()
    {
        // Five documents at two per page make three pages (2, 2 and 1), so the download has to
        // page through the table.
        test::PortalSim sim({{"documents", 5}, {"page_size", 2}, {"ajax_delay_ms", 0}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        win.click(ctl.btn_abrir_chrome);
        // The start page has no table: the watch waits.
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome() && g.table_watch().validation_running(); }, 90000),
                 qPrintable(win.dump_log()));
        QVERIFY(test::wait_until([&] { return win.status() == QStringLiteral("Estado: Esperando tabla de comprobantes..."); }));
        // Holding this pointer keeps the first session object alive, so the later comparison
        // cannot be fooled by a new session at the same address.
        const auto first = g.get_driver();
        QVERIFY(first);

        // The user closes the browser: the watch finds it gone, ends what is left of it and
        // leaves only "Iniciar sesión" to press.
        QVERIFY(browser::terminate_own_processes(browser::ProcessKind::Chrome, browser::temp_profile_path()) > 0);
        QVERIFY2(test::wait_until([&] { return win.status() == QStringLiteral("Estado: Chrome se cerró - pulsa Iniciar sesión"); }, 30000),
                 qPrintable(win.dump_log()));
        QVERIFY(!g.get_driver());
        QVERIFY(!g.table_watch().validation_running());
        QVERIFY(!ctl.btn_iniciar->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
        // Polled, since processes may take a moment to disappear after they are told to end.
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
        QVERIFY(suite.users->alive());

        // "Iniciar sesión" again: a new opening starts at once.
        const int announced = win.count_line("info: Chrome ya está abierto. Usando la instancia existente.");
        // The press waits until limpiando() is false, because the checks right after the click
        // expect the opening to be under way already.
        QVERIFY(test::wait_until([&] { return !g.opening().limpiando(); }, 10000));
        win.click(ctl.btn_abrir_chrome);
        QCOMPARE(win.status(), QStringLiteral("Estado: Abriendo Chrome..."));
        QVERIFY(g.opening().is_opening_chrome());
        // An unchanged count shows that the press did not fall back on the closed browser as an
        // existing instance.
        QCOMPARE(win.count_line("info: Chrome ya está abierto. Usando la instancia existente."), announced);
        QVERIFY2(test::wait_until([&] { return !g.opening().is_opening_chrome() && g.get_driver(); }, 90000), qPrintable(win.dump_log()));
        QVERIFY(g.get_driver() != first);
        // The log spans both openings, so the line appears once for each.
        QCOMPARE(win.count_line(test::instruction_lines().first()), 2);

        QVERIFY(log_in_and_query(*win.browser()));
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));
        QCOMPARE(win.count_line("success: Tabla detectada: CompRecibidos. Puedes iniciar la descarga."), 1);

        const auto r = win.run();
        // The whole list is compared, so an extra warning line in the dialog fails the test too.
        QCOMPARE(r.dialog, QStringList({"Descarga completada", "XML descargados: 5", "PDF descargados: 5",
                                        "✓ Verificación: Todas las descargas coinciden",
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2024, 3)),
                                        "Abrir carpeta", "Aceptar"}));
        // Ten files are five documents with an XML and a PDF each.
        QCOMPARE(r.progress_lines.back(), QStringLiteral("100% (10 de 10 archivos)"));
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "recibidos", 2024, 3),
                                                   test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(suite.users->alive());
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionBrowserClosed)
#include "tst_session_browser_closed.moc"

/*
 * Drives whole download runs through the window against simulated portals and checks what the user
 * would see (status, log, dialog, progress) as well as what ends up on disk. The tests share one
 * window, one browser and one log, and Qt Test runs them in declaration order, so each leaves
 * state for the next. The first test opens the browser; the ones after it navigate that browser to
 * a short-lived portal of their own and start a run there. The taxpayer remembered by the session
 * and the cumulative log counts carry over, so reordering the tests or running one alone changes
 * what they meet.
 */
#include "SessionTest.h"

#include "browser/BuildDriver.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/Filing.h"
#include "support/DownloadHarness.h"
#include "support/RunChecks.h"

#include <QPushButton>

using namespace velarix;

namespace {
// Has to differ from RUC: the runs before it leave RUC in the session, and the change warning is
// expected because the two values differ.
const QString OTRO_RUC = QStringLiteral("0990011223001");
}

// Whole runs started from the window: the opening, the table watch, the count, the run, the
// completion dialog and the filed files, a received, an issued and another taxpayer's query.
class TestSessionRun : public QObject {
    Q_OBJECT

    test::SessionSuite suite;
    // Kept for the whole class rather than for one test: the window is built on its address, and
    // the last test expects a reopened browser to land on its start page again.
    std::unique_ptr<test::PortalSim> sim;
    std::unique_ptr<test::Window> win;

private slots:
    // The portal is created before the window because the window takes its base URL. Eleven
    // documents at four per page make pages of 4, 4 and 3. July 2023 keeps these files apart from
    // the later tests, whose files go mostly under March 2024.
    void initTestCase()
    {
        QVERIFY(suite.start());
        sim = std::make_unique<test::PortalSim>(QJsonObject{{"kind", "recibidos"}, {"documents", 11}, {"page_size", 4},
                                                            {"skip_login", true}, {"ajax_delay_ms", 0},
                                                            {"year", 2023}, {"month", 7}});
        win = std::make_unique<test::Window>(sim->base_url());
    }
    // The window goes first, so that the check for leftovers looks at what remains once its owner
    // is gone. The portal is still up during that check and is dropped just before the suite
    // finishes.
    void cleanupTestCase()
    {
        win.reset();
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        sim.reset();
        suite.finish();
    }

    // Follows the buttons through a complete cycle: "Iniciar descarga" stays disabled until the
    // table is detected, while "Detener" is enabled during the opening and disabled after it. The
    // browser opened here is the one the following tests navigate.
    void received_run_over_three_pages()
    {
        auto& g = win->gui();
        const auto ctl = app::controls(g);
        QCOMPARE(win->status(), QStringLiteral("Estado: Esperando tabla de comprobantes..."));
        QVERIFY(!ctl.btn_iniciar->isEnabled());

        // The status and buttons below are read straight after the click, without waiting, so the
        // opening state has to be set before the click handler returns.
        win->click(ctl.btn_abrir_chrome);
        QCOMPARE(win->status(), QStringLiteral("Estado: Abriendo Chrome..."));
        QVERIFY(!ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(ctl.btn_detener->isEnabled());
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 90000), qPrintable(win->dump_log()));
        QCOMPARE(win->status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());

        QStringList want{"info: Abriendo Chrome con perfil temporal...",
                         // the user's Chromium runs
                         "info: Chrome detectado abierto. Abriendo nueva ventana con perfil temporal...",
                         "info: Abriendo Chrome...", "info: Navegando a la página principal del SRI...",
                         // only once the start page has loaded
                         "success: Chrome abierto correctamente", "info: Esperando a que la página cargue..."};
        want << test::instruction_lines() << "success: Tabla detectada: CompRecibidos. Puedes iniciar la descarga.";
        QString why = test::missing_in_order(win->log_lines(), want);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The nine instruction lines come together.
        const QStringList all = win->log_lines();
        // Taking nine consecutive lines from the first instruction onwards fails if another
        // message slips in between them, which an order check alone is not meant to show.
        const int first = int(all.indexOf(test::instruction_lines().first()));
        QCOMPARE(all.mid(first, 9), test::instruction_lines());
        // This count is also the starting point of the last test, which expects one announcement
        // before it reopens the browser and two afterwards.
        QCOMPARE(win->count_line("success: Tabla detectada: CompRecibidos. Puedes iniciar la descarga."), 1);

        // A second press while the first one is still counting only logs its first line.
        QTimer again;
        // Limits the timer to a single extra press. The counting status can last for many 5 ms
        // ticks, and a click on each would push the start line beyond the two expected below.
        bool pressed_again = false;
        again.setInterval(5);
        QObject::connect(&again, &QTimer::timeout, [&] {
            if (!pressed_again && win->status() == QStringLiteral("Estado: Contando documentos...")) {
                pressed_again = true;
                win->click(ctl.btn_iniciar);
            }
        });
        // Started before the run because run() returns only when the run is over; the timer has to
        // fire from the events handled meanwhile.
        again.start();
        const auto r = win->run();
        again.stop();
        QVERIFY(pressed_again);
        // Two start lines but one "Iniciando descarga" line: the second press reached the handler
        // and went no further.
        QCOMPARE(win->count_line("info: === INICIO iniciar_descarga() ==="), 2);
        QCOMPARE(win->count_line("info: Iniciando descarga de comprobantes..."), 1);
        const QString month = test::dest_dir(RUC, "recibidos", 2023, 7);
        QCOMPARE(r.dialog, QStringList({"Descarga completada", "XML descargados: 11", "PDF descargados: 11",
                                        "✓ Verificación: Todas las descargas coinciden",
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2023, 7)),
                                        "Abrir carpeta", "Aceptar"}));
        // All the documents belong to one month, so the month's own folder is opened. With several
        // months it is the taxpayer's folder, as a later test checks.
        QCOMPARE(r.opened, QList<QUrl>{QUrl::fromLocalFile(month)});
        QCOMPARE(r.colours.value("Descarga completada"), ui::theme_color(ui::Role::Info));
        QCOMPARE(r.colours.value("✓ Verificación: Todas las descargas coinciden"), ui::theme_color(ui::Role::Success));
        // The window answered while the count walked the pages (the status was seen meanwhile).
        QVERIFY2(r.statuses.contains("Estado: Contando documentos..."), qPrintable(r.statuses.join('|')));
        QVERIFY2(r.statuses.contains("Estado: Descargando..."), qPrintable(r.statuses.join('|')));
        QCOMPARE(r.statuses.back(), QStringLiteral("Estado: Descarga completada"));
        QVERIFY2(r.progress_lines.contains("Iniciando..."), qPrintable(r.progress_lines.join('|')));
        // Progress counts files, not documents: 11 documents with an XML and a PDF each give 22.
        QCOMPARE(r.progress_lines.back(), QStringLiteral("100% (22 de 22 archivos)"));
        QVERIFY(ctl.btn_iniciar->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        // The next runs compare their taxpayer with this remembered value, so the change test
        // further down depends on it.
        QCOMPARE(g.session().ruc_anterior(), std::optional<QString>(RUC));
        why = test::missing_in_order(win->log_lines(), {"info: === INICIO iniciar_descarga() ===",
                                                         "info: Iniciando descarga de comprobantes..."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(!win->dump_log().contains("Cambio de contribuyente"), qPrintable(win->dump_log()));

        // With false, the expected list holds both kinds of file for each document; the issued run
        // passes true and expects PDFs alone.
        const QString problems = test::check_filed(*sim, test::dest_dir(RUC, "recibidos", 2023, 7),
                                                   test::expected_all(*sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // The bar goes back to rest two seconds after the end.
        QVERIFY(test::wait_until([&] { return win->progress_line() == QStringLiteral("En espera..."); }, 10000));

        // Pressed again with the browser answering: the same browser is kept.
        win->click(ctl.btn_abrir_chrome);
        QCOMPARE(win->status(), QStringLiteral("Estado: Chrome ya está abierto"));
        QVERIFY(win->logged("info: Chrome ya está abierto. Usando la instancia existente."));
        QVERIFY(!g.opening().is_opening_chrome());
    }

    // Issued documents are filed as PDFs only, so five documents make five files and the dialog
    // has neither an XML line nor a verification line.
    void issued_run_files_pdfs_only()
    {
        // Local to this test, so it goes away at the end; the next test moves the browser to
        // another portal before it starts a run.
        test::PortalSim emitidos({{"kind", "emitidos"}, {"documents", 5}, {"page_size", 2}, {"skip_login", true},
                                  {"ajax_delay_ms", 0}});
        // The user goes to the issued documents' query in the same browser.
        win->browser()->navigate(emitidos.start_url());
        const auto r = win->run();
        // Issued months get no workbook; the folder still opens.
        QCOMPARE(r.dialog, QStringList({"Descarga completada", "PDF descargados: 5", "Abrir carpeta", "Aceptar"}));
        QCOMPARE(r.opened, QList<QUrl>{QUrl::fromLocalFile(test::dest_dir(RUC, "emitidos", 2024, 3))});
        QCOMPARE(r.progress_lines.back(), QStringLiteral("100% (5 de 5 archivos)"));
        QCOMPARE(r.statuses.back(), QStringLiteral("Estado: Descarga completada"));
        const QString problems = test::check_filed(emitidos, test::dest_dir(RUC, "emitidos", 2024, 3),
                                                   test::expected_all(emitidos, true));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Relies on the earlier runs having left RUC in the session. The warning has to come before
    // "Iniciando descarga", meaning the change is noticed before the download begins.
    void another_taxpayer_is_noticed()
    {
        test::PortalSim otro({{"ruc", OTRO_RUC}, {"documents", 3}, {"page_size", 2}, {"skip_login", true},
                              {"ajax_delay_ms", 0}});
        win->browser()->navigate(otro.start_url());
        const auto r = win->run();
        QCOMPARE(r.dialog, QStringList({"Descarga completada", "XML descargados: 3", "PDF descargados: 3",
                                        "✓ Verificación: Todas las descargas coinciden",
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(OTRO_RUC, 2024, 3)),
                                        "Abrir carpeta", "Aceptar"}));
        const QString why = test::missing_in_order(
            win->log_lines(), {"info: === INICIO iniciar_descarga() ===",
                               "warning: Cambio de contribuyente detectado: " + RUC + " -> " + OTRO_RUC
                                   + ". Refrescando tabla...",
                               "info: Iniciando descarga de comprobantes..."});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(win->gui().session().ruc_anterior(), std::optional<QString>(OTRO_RUC));
        const QString problems = test::check_filed(otro, test::dest_dir(OTRO_RUC, "recibidos", 2024, 3),
                                                   test::expected_all(otro, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A page that shows no taxpayer: the one its documents named is the taxpayer the window
    // remembers for the next start's change check.
    void taxpayer_named_by_the_documents_is_kept()
    {
        // A third number, different from the OTRO_RUC left by the previous test, so finding it in
        // the session afterwards shows that this run stored it.
        const QString tercero = QStringLiteral("0991234567001");
        test::PortalSim sin({{"ruc", tercero}, {"ruc_display", "none"}, {"documents", 2}, {"skip_login", true},
                             {"ajax_delay_ms", 0}});
        win->browser()->navigate(sin.start_url());
        const auto r = win->run();
        QCOMPARE(r.statuses.back(), QStringLiteral("Estado: Descarga completada"));
        QCOMPARE(win->count_line("info: RUC no visible en la página; se toma de los documentos: " + tercero), 1);
        QCOMPARE(win->gui().session().ruc_anterior(), std::optional<QString>(tercero));
        const QString problems = test::check_filed(sin, test::dest_dir(tercero, "recibidos", 2024, 3),
                                                   test::expected_all(sin, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Rows are numbered from zero, so row 1 is the second document. Three documents announce 6
    // files; without that PDF, 3 XML and 2 PDF arrive, which leaves 1 missing.
    void missing_pdf_shows_the_warnings()
    {
        test::PortalSim sim({{"documents", 3}, {"page_size", 2}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"rows_without_pdf", QJsonArray{1}}});
        win->browser()->navigate(sim.start_url());
        const auto r = win->run();
        QCOMPARE(r.dialog, QStringList({"Descarga incompleta", "XML descargados: 3", "PDF descargados: 2",
                                        "Advertencias:", "PDF fallidos: 1", "⚠ Advertencia: Las cantidades no coinciden",
                                        "Falta 1 archivo de los 6 anunciados.",
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2024, 3)),
                                        "Abrir carpeta", "Aceptar"}));
        // Its tallest form still shows every line whole.
        QVERIFY2(r.crowded.isEmpty(), qPrintable(r.crowded));
        const QString warning = ui::theme_color(ui::Role::Warning);
        QCOMPARE(r.colours.value("Advertencias:"), warning);
        QCOMPARE(r.colours.value("PDF fallidos: 1"), warning);
        QCOMPARE(r.colours.value("⚠ Advertencia: Las cantidades no coinciden"), warning);
        QCOMPARE(r.colours.value("Falta 1 archivo de los 6 anunciados."), warning);
        // The XML of row 1 is still expected: a missing PDF must not cost the document its other
        // file.
        const QString problems = test::check_filed(
            sim, test::dest_dir(RUC, "recibidos", 2024, 3),
            expected_rows(sim, {{0, "xml"}, {0, "pdf"}, {1, "xml"}, {2, "xml"}, {2, "pdf"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Documents of five months: a workbook line for each, the warnings, and the dialog grown to
    // show them all; its button opens the taxpayer's folder.
    void documents_of_several_months_fill_a_taller_dialog()
    {
        // Earlier tests filed documents under the same keys, which a run would not fetch again.
        QDir(velarix::core::DEST_BASE()).removeRecursively();
        // Row 0 has no date of its own and falls in the portal's default month, March 2024; the
        // other four each get a different month. Row 0 also lacks its PDF, so 9 of the 10
        // announced files arrive.
        test::PortalSim sim({{"documents", 5}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"rows_without_pdf", QJsonArray{0}},
                             {"emission_dates", QJsonObject{{"1", "28/02/2024"}, {"2", "02/01/2024"},
                                                            {"3", "15/12/2023"}, {"4", "30/11/2023"}}}});
        win->browser()->navigate(sim.start_url());
        const auto r = win->run();
        QStringList want{"Descarga incompleta", "XML descargados: 5", "PDF descargados: 4", "Advertencias:",
                         "PDF fallidos: 1", "⚠ Advertencia: Las cantidades no coinciden",
                         "Falta 1 archivo de los 10 anunciados."};
        // The summary lines run from the oldest month to the newest, across the change of year,
        // although the rows list the newest first.
        for (const auto& [year, month] : {std::pair{2023, 11}, {2023, 12}, {2024, 1}, {2024, 2}, {2024, 3}})
            want << "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, year, month));
        want << "Abrir carpeta" << "Aceptar";
        QCOMPARE(r.dialog, want);
        QVERIFY2(r.crowded.isEmpty(), qPrintable(r.crowded));
        QCOMPARE(r.opened, QList<QUrl>{QUrl::fromLocalFile(velarix::core::DEST_BASE() + "/" + RUC)});
    }

    // A new opening after the browser went away announces the table again.
    void reopening_announces_the_table_again()
    {
        auto& g = win->gui();
        const auto ctl = app::controls(g);
        const QString announced = "success: Tabla detectada: CompRecibidos. Puedes iniciar la descarga.";
        QCOMPARE(win->count_line(announced), 1);
        // A result above zero proves that the browser was still running until now. The wait that
        // follows matters too: with the old browser still answering, the press would just report
        // that Chrome is already open.
        QVERIFY(browser::terminate_own_processes(browser::ProcessKind::Chrome, browser::temp_profile_path()) > 0);
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0; }));
        // As after a lost browser: the watch alone enables "Iniciar descarga" again.
        g.panel().cambiar(app::Estado::NavegadorCerrado);
        // Confirms that the button starts out disabled; otherwise the wait below could succeed at
        // once on the state left by the previous run.
        QVERIFY(!ctl.btn_iniciar->isEnabled());
        win->click(ctl.btn_abrir_chrome);
        QCOMPARE(win->status(), QStringLiteral("Estado: Abriendo Chrome..."));
        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 90000), qPrintable(win->dump_log()));
        QCOMPARE(win->count_line(announced), 2);
        QCOMPARE(win->count_line(test::instruction_lines().first()), 2);
        // The new browser opens on the portal the window was built with, not on the one the
        // previous test navigated to.
        QCOMPARE(win->browser()->current_url(), sim->start_url());
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionRun)
#include "tst_session_run.moc"

#include "SessionTest.h"

#include "core/Pacing.h"
#include "support/DownloadHarness.h"

#include <QPushButton>

using namespace velarix;

namespace {
const QString RUC = QStringLiteral("1790012345001");
const QString CANCELADO = QStringLiteral("warning: Proceso de abrir Chrome cancelado");
const QString LIMPIADOS = QStringLiteral("info: Procesos de Chrome del perfil temporal limpiados");
const QString PRIMER_INTENTO = QStringLiteral("info: Iniciando Chrome (intento 1/3, timeout: 45s)...");
}

// "Detener": during a run (resume, then stop) and during a browser opening (also followed at
// once by a new opening, which the abandoned one must leave alone).
class TestSessionStop : public QObject {
    Q_OBJECT

    test::SessionSuite suite;

private slots:
    void initTestCase()
    {
        QVERIFY(suite.start());
    }
    void cleanupTestCase()
    {
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        suite.finish();
    }
    void init() { test::clear_dest_base(); }

    void stop_during_a_run_continue_then_stop()
    {
        test::PortalSim sim({{"documents", 6}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 700}}}}}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));

        win.click(ctl.btn_iniciar); // returns once the run is started (the count ran inside)
        QVERIFY(g.session().is_downloading());
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= 2; }));

        QStringList seen;
        QSize size;
        QString status_asking;
        bool paused = true;
        {
            test::DialogAnswer answer("Detener Descarga", "No, continuar", [&](QWidget* w) {
                seen = test::texts_in(w);
                size = w->size();
                status_asking = win.status();
                paused = !g.session().pause_download_event()->is_set();
            });
            win.click(ctl.btn_detener); // waits in the confirmation until answered
            QVERIFY(answer.answered());
        }
        QCOMPARE(seen, QStringList({"⚠️ ¿Está seguro de que desea detener la descarga en curso?",
                                    "Los documentos descargados hasta el momento se conservarán.", "No, continuar",
                                    "Sí, detener"}));
        QCOMPARE(size, QSize(400, 180));
        QCOMPARE(status_asking, QStringLiteral("Estado: Descarga pausada, esperando confirmación..."));
        QVERIFY(paused);
        QCOMPARE(win.status(), QStringLiteral("Estado: Descargando..."));
        QVERIFY(win.logged("info: Descarga reanudada."));
        QVERIFY(g.session().pause_download_event()->is_set());

        // Closing the question by its close control resumes as well, with its own line.
        {
            test::DialogAnswer answer("Detener Descarga", "");
            win.click(ctl.btn_detener);
            QVERIFY(answer.answered());
        }
        QCOMPARE(win.status(), QStringLiteral("Estado: Descargando..."));
        QVERIFY(win.logged("info: Descarga reanudada (ventana cerrada)."));
        QVERIFY(g.session().pause_download_event()->is_set());

        // The run goes on, then the stop is confirmed.
        const int before = test::files_done(win.progress_line());
        QVERIFY(test::wait_until([&] { return test::files_done(win.progress_line()) >= before + 2; }));
        {
            test::DialogAnswer answer("Detener Descarga", "Sí, detener");
            win.click(ctl.btn_detener);
            QVERIFY(answer.answered());
        }
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga detenida por el usuario"));
        QVERIFY(win.logged("warning: Descarga detenida por el usuario."));
        QVERIFY(!ctl.btn_detener->isEnabled());
        QVERIFY(!ctl.btn_iniciar->isEnabled());
        QCOMPARE(win.progress_line(), QStringLiteral("En espera..."));
        QVERIFY(g.session().stop_download_event()->is_set());

        const auto r = win.follow_run();
        QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));
        // A stopped run is no finished month: its status stays until the watch sees the table.
        QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga detenida por el usuario"));
        QVERIFY(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 30000));

        // What was filed before the stop stays, byte for byte; the rest was never fetched.
        const QString dir = test::dest_dir(RUC, "recibidos", 2024, 3);
        std::vector<test::ExpectedFile> filed;
        for (const auto& e : test::expected_all(sim, false)) {
            if (QFileInfo::exists(dir + "/" + e.name))
                filed.push_back(e);
        }
        QVERIFY2(filed.size() >= 4 && filed.size() < 12, qPrintable(QString::number(filed.size())));
        const QString problems = test::check_filed(sim, dir, filed);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        int xml = 0;
        for (const auto& e : filed)
            xml += e.kind == "xml" ? 1 : 0;
        QVERIFY2(r.dialog.contains(QStringLiteral("XML descargados: %1").arg(xml)), qPrintable(r.dialog.join('|')));
        QVERIFY2(r.dialog.contains(QStringLiteral("PDF descargados: %1").arg(int(filed.size()) - xml)),
                 qPrintable(r.dialog.join('|')));
    }

    // The last row's files finish while the question is open: the run ends behind it, and the
    // answer that comes afterwards has nothing left to stop or resume.
    void answer_after_the_run_ended_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("continuar") << QStringLiteral("No, continuar");
        QTest::newRow("detener") << QStringLiteral("Sí, detener");
    }
    void answer_after_the_run_ended()
    {
        QFETCH(QString, answer);
        test::PortalSim sim({{"documents", 1}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 1500}}}}}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
        win.click(ctl.btn_iniciar);
        QVERIFY(test::wait_until([&] { return !sim.downloads().isEmpty() || !sim.served().isEmpty(); }, 30000));

        QStringList summary;
        test::DialogAnswer question("Detener Descarga", answer, [&](QWidget*) {
            // As a user would: read the summary that came up meanwhile, close it, then answer.
            QWidget* done = nullptr;
            test::wait_until([&] { return (done = test::find_window("Descarga Completada")) != nullptr; }, 60000);
            if (!done)
                return;
            summary = test::texts_in(done);
            QTest::mouseClick(test::button_in(done, "Aceptar"), Qt::LeftButton);
            test::wait_until([] { return !test::find_window("Descarga Completada"); }, 5000);
        });
        win.click(ctl.btn_detener);
        QVERIFY(question.answered());
        QCOMPARE(summary, QStringList({"Descarga completada", "XML descargados: 1", "PDF descargados: 1",
                                       "✓ Verificación: Todas las descargas coinciden",
                                       "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2024, 3)),
                                       "Abrir carpeta", "Aceptar"}));
        QCOMPARE(win.status(), QStringLiteral("Estado: Descarga completada"));
        QVERIFY(ctl.btn_iniciar->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        QVERIFY(g.session().pause_download_event()->is_set());
        QVERIFY2(!win.logged("info: Descarga reanudada.") && !win.logged("warning: Descarga detenida por el usuario."),
                 qPrintable(win.dump_log()));
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "recibidos", 2024, 3),
                                                   test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void stop_during_an_opening()
    {
        test::PortalSim sim({{"skip_login", true}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        win.click(ctl.btn_abrir_chrome);
        QVERIFY2(win.wait_logged(PRIMER_INTENTO), qPrintable(win.dump_log()));
        win.click(ctl.btn_detener);
        // The cancellation itself, once its clean-up has run off the main thread; meanwhile the
        // opening still stands.
        QVERIFY(g.opening().is_opening_chrome());
        QVERIFY2(win.wait_logged(CANCELADO), qPrintable(win.dump_log()));
        QCOMPARE(win.status(), QStringLiteral("Estado: Cancelado"));
        QVERIFY(!g.opening().is_opening_chrome());
        QVERIFY(!ctl.btn_detener->isEnabled());
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
        QString why = test::missing_in_order(win.log_lines(), {"warning: Cancelando proceso de abrir Chrome...",
                                                                LIMPIADOS, CANCELADO});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The worker notices and ends the opening a second time.
        QVERIFY2(win.wait_logged(CANCELADO, 2), qPrintable(win.dump_log()));
        // Its clean-up follows the line, off the main thread.
        QVERIFY2(win.wait_logged(LIMPIADOS, 2), qPrintable(win.dump_log()));
        QCOMPARE(win.log_lines().lastIndexOf(LIMPIADOS) > win.log_lines().lastIndexOf(CANCELADO), true);
        QCOMPARE(win.status(), QStringLiteral("Estado: Cancelado"));
        QVERIFY(!g.get_driver());
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));
        QVERIFY2(!win.dump_log().contains("No se pudo abrir Chrome") && !win.dump_log().contains("Error al abrir Chrome"),
                 qPrintable(win.dump_log()));
        QVERIFY(suite.users->alive());
        // Nothing runs any more: the table watch never started.
        QTest::qWait(500);
        QVERIFY(!g.table_watch().validation_running());
        QVERIFY(!ctl.btn_iniciar->isEnabled());
    }

    void cancelled_opening_leaves_the_next_one_alone()
    {
        test::PortalSim sim({{"documents", 2}, {"skip_login", true}, {"ajax_delay_ms", 0}});
        test::Window win(sim.base_url());
        auto& g = win.gui();
        const auto ctl = app::controls(g);
        win.click(ctl.btn_abrir_chrome);
        QVERIFY2(win.wait_logged(PRIMER_INTENTO), qPrintable(win.dump_log()));
        win.click(ctl.btn_detener);
        // As soon as the cancellation lets it: the abandoned worker may still be building.
        QVERIFY(!ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(test::wait_until([&] { return ctl.btn_abrir_chrome->isEnabled(); }, 10000));
        const int cancelled_before = win.count_line(CANCELADO);
        win.click(ctl.btn_abrir_chrome);
        // When the abandoned worker's own ending came first, its second clean-up runs before the
        // new opening starts, so it can never end the new browser.
        const bool worker_ended_first = cancelled_before == 2;
        QVERIFY(test::wait_until([&] { return g.opening().is_opening_chrome(); }, 5000));
        QCOMPARE(win.status(), QStringLiteral("Estado: Abriendo Chrome..."));

        QVERIFY2(test::wait_until([&] { return ctl.btn_iniciar->isEnabled(); }, 90000), qPrintable(win.dump_log()));
        // The abandoned worker's own ending has come by now, or comes within its attempt's limit.
        QVERIFY2(win.wait_logged(CANCELADO, 2, 30000), qPrintable(win.dump_log()));
        const QStringList log = win.log_lines();
        qInfo("the abandoned opening ended %s the new one",
              log.lastIndexOf(CANCELADO) > log.indexOf(test::instruction_lines().last()) ? "after" : "before");

        // None of it touched the new opening: its fields, buttons, status and browser are its own.
        QTest::qWait(500);
        QVERIFY(!g.opening().is_opening_chrome());
        QVERIFY(ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(!ctl.btn_detener->isEnabled());
        QCOMPARE(win.status(), QStringLiteral("Estado: Listo - Tabla CompRecibidos detectada"));
        // Only the cancellation's own clean-up ran, and the worker's second one if it ended first.
        QCOMPARE(win.count_line(LIMPIADOS), worker_ended_first ? 2 : 1);
        auto d = g.get_driver();
        QVERIFY(d);
        QCOMPARE(d->current_url(), sim.start_url());
        QCOMPARE(test::own_chrome_count() > 0, true);
        QCOMPARE(win.count_line(test::instruction_lines().first()), 1);

        const auto r = win.run();
        QCOMPARE(r.dialog, QStringList({"Descarga completada", "XML descargados: 2", "PDF descargados: 2",
                                        "✓ Verificación: Todas las descargas coinciden",
                                        "Resumen: " + QDir::toNativeSeparators(test::workbook_path(RUC, 2024, 3)),
                                        "Abrir carpeta", "Aceptar"}));
        const QString problems = test::check_filed(sim, test::dest_dir(RUC, "recibidos", 2024, 3),
                                                   test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionStop)
#include "tst_session_stop.moc"

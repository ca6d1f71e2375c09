#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "core/Event.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include <chrono>

using namespace velarix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
std::vector<test::ExpectedFile> first_rows(const test::PortalSim& sim, int rows)
{
    std::vector<test::ExpectedFile> all = test::expected_all(sim, false);
    all.resize(size_t(2 * rows));
    return all;
}
} // namespace

// Stop and pause through the two events, as the window drives them: a stop is seen only at the
// row and page checks, a paused run blocks there until the pause event is set again.
class TestDownloadControl : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase()
    {
        suite.start(0.15);
    }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void stop_during_a_file_step()
    {
        // The first download crawls, so the stop surely arrives while the step waits for it.
        test::PortalSim sim({{"documents", 4}, {"page_size", 2}, {"skip_login", true}, {"ajax_delay_ms", 0},
                             {"slow_downloads", QJsonObject{{"1", QJsonObject{{"during_ms", 1500}}}}}});
        suite.h->open(sim);
        auto stop = std::make_shared<core::Event>();
        auto pause = std::make_shared<core::Event>();
        pause->set();
        bool stopped_while_downloading = false;
        const QDir temp(core::TEMP_DOWNLOADS_DIR());
        const test::RunLog log = suite.h->run(8, stop, pause, [&](const core::QueueEvent* m) {
            if (m || stop->is_set())
                return;
            if (!temp.entryList({"*.crdownload"}, QDir::Files).isEmpty()) {
                stop->set();
                stopped_while_downloading = true;
            }
        });
        QVERIFY(stopped_while_downloading);
        // The XML step finishes, the rest of the row (its PDF) too; then the next row check stops.
        VERIFY_SUMMARY_END(log, false, 1, 1, 0, 0);
        // The three rows never worked are left for later, not failed, and no ✓ is shown.
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{1, 1, 0, 0, false, 8, 0, 3, core::RunEnd::StoppedByUser}));
        QCOMPARE(log.lines().last(), "info: Detenido por el usuario: 3 documentos sin procesar.");
        QVERIFY(log.texts("success").filter("✓").isEmpty());
        const QString missing = missing_in_order(
            log, {"success: XML OK -> *", "success: PDF OK -> *", "warning: Descarga detenida por el usuario.",
                  "info: PROCESO FINALIZADO"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(log.texts("info").filter("Verificando paginación").isEmpty());
        QCOMPARE(sim.downloads().size(), 2);
        const QString problems = test::check_filed(sim, dir_recibidos(), first_rows(sim, 1));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void pause_then_go_on_data()
    {
        QTest::addColumn<QString>("trigger");     // the pause is requested when a text starting so arrives
        QTest::addColumn<QString>("blocked_after"); // the last text before the worker blocks
        QTest::addColumn<int>("served_while_paused");
        QTest::addColumn<bool>("stop");           // confirm a stop before lifting the pause
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("rows_filed");

        const QString paused = "info: Descarga pausada, esperando confirmación...";
        const QString resumed = "info: Descarga reanudada.";
        const QString stopped = "warning: Descarga detenida por el usuario.";
        // Requested while the first row is worked: the row finishes, the next row check blocks silently.
        QTest::newRow("at a row, then resume")
            << "XML OK -> " << "PDF OK -> *" << 2 << false
            << QStringList{"success: PDF OK -> *", "success: XML OK -> *", "info: Página 2: 2 filas | XML: 2 | PDF: 2"}
            << QStringList{paused, resumed, stopped} << 4;
        QTest::newRow("at a row, then stop")
            << "XML OK -> " << "PDF OK -> *" << 2 << true
            << QStringList{"success: PDF OK -> *", stopped, "info: PROCESO FINALIZADO"}
            << QStringList{paused, resumed, "info: Verificando paginación (Total descargado: 2)..."} << 1;
        // Requested while paging: the paging completes, the page start blocks with its message.
        QTest::newRow("at a page start, then resume")
            << "Paginando a página 2..." << paused.mid(6) << 4 << false
            << QStringList{"info: Paginación exitosa. Procesando página 2...", paused, resumed,
                           "info: Página 2: 2 filas | XML: 2 | PDF: 2"}
            << QStringList{stopped} << 4;
        QTest::newRow("at a page start, then stop")
            << "Paginando a página 2..." << paused.mid(6) << 4 << true
            << QStringList{"info: Paginación exitosa. Procesando página 2...", paused, stopped, "info: PROCESO FINALIZADO"}
            << QStringList{resumed, "info: Página 2: 2 filas | XML: 2 | PDF: 2"} << 2;
    }
    void pause_then_go_on()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, blocked_after);
        QFETCH(int, served_while_paused);
        QFETCH(bool, stop);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, absent);
        QFETCH(int, rows_filed);

        test::PortalSim sim({{"documents", 4}, {"page_size", 2}, {"skip_login", true}, {"ajax_delay_ms", 0}});
        suite.h->open(sim);
        auto stop_ev = std::make_shared<core::Event>();
        auto pause_ev = std::make_shared<core::Event>();
        pause_ev->set();

        enum { Waiting, Paused, Released } state = Waiting;
        auto last_msg = Clock::now();
        QString last_text;
        int served_at_release = -1;
        const test::RunLog log = suite.h->run(8, stop_ev, pause_ev, [&](const core::QueueEvent* m) {
            if (m) {
                last_msg = Clock::now();
                if (velarix::core::is_line(*m))
                    last_text = velarix::core::text_of(*m);
                if (state == Waiting && velarix::core::is_line(*m) && velarix::core::text_of(*m).startsWith(trigger)) {
                    pause_ev->clear();
                    state = Paused;
                }
                return;
            }
            // At its blocking point and quiet for a while: the worker is blocked; let it go on.
            const bool at_block = blocked_after.endsWith('*') ? last_text.startsWith(blocked_after.chopped(1))
                                                              : last_text == blocked_after;
            if (state == Paused && at_block && Clock::now() - last_msg > 600ms) {
                served_at_release = int(sim.downloads().size());
                state = Released;
                if (stop)
                    stop_ev->set();
                pause_ev->set();
            }
        });
        QCOMPARE(int(state), int(Released));
        QCOMPARE(served_at_release, served_while_paused);
        VERIFY_SUMMARY_END(log, false, rows_filed, rows_filed, 0, 0);
        const QString missing = missing_in_order(log, lines);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        for (const QString& a : absent)
            QVERIFY2(!log.lines().contains(a), qPrintable(a + "\n" + log.dump()));
        const QString problems = test::check_filed(sim, dir_recibidos(), first_rows(sim, rows_filed));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_GUILESS_MAIN(TestDownloadControl)
#include "tst_download_control.moc"

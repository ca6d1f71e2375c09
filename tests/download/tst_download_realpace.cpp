#include "DownloadHarness.h"
#include "RunChecks.h"

#include "core/Pacing.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <cmath>

using namespace velarix;

// One whole run at the program's own pace (no scaling of its waits), end to end.
class TestDownloadRealPace : public QObject {
    Q_OBJECT

private slots:
    void received_query_at_real_pace()
    {
        test::TestEnv env;
        core::Pacing::set_scale(1.0);
        test::PortalSim sim({{"documents", 3}, {"page_size", 2}, {"start_page", -1}, {"skip_login", true}});
        test::DownloadHarness h;
        h.open(sim);
        core::Pacing::reset_slept();
        const test::RunLog log = h.run(6);
        VERIFY_SUMMARY_END(log, false, 3, 3, 0, 0);
        QCOMPARE(log.count_kind("warning") + log.count_kind("error"), 0);
        const QString missing = missing_in_order(
            log, {"info: No estamos en página 1, navegando...", "info: Navegación a página 1 completada",
                  "info: Página 1: 2 filas | XML: 0 | PDF: 0", "info: Paginando a página 2...",
                  "info: Página 2: 1 filas | XML: 2 | PDF: 2",
                  "info: No hay más páginas (botón siguiente deshabilitado)."});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString problems = test::check_filed(sim, test::dest_dir("1790012345001", "recibidos", 2024, 3),
                                                   test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // The fixed waits of this run, each once and whole: 2 s after the first-page click, 1 s in
        // the period reader, 0.8 s after each of 6 files, 0.5 s between the XML and the PDF of 3
        // rows, 2.5 s after the page turn. Reads made inside a pause do not shorten it.
        const qint64 fixed_us = 2'000'000 + 1'000'000 + 6 * 800'000 + 3 * 500'000 + 2'500'000;
        QCOMPARE(std::llround(core::Pacing::slept_seconds() * 1e6), fixed_us);
    }
};

QTEST_GUILESS_MAIN(TestDownloadRealPace)
#include "tst_download_realpace.moc"

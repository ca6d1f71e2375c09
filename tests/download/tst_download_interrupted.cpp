// Runs that break: the portal's page changes under a download, the browser dies, the destination
// cannot take the files, the disk fills; and the run after one of them. Each ends with its one
// line, its summary and a record that counts every announced file; what was filed stays whole.
#include "DownloadSuite.h"
#include "support/Browser.h"
#include "support/DownloadHarness.h"
#include "support/DownloadTestAccess.h"
#include "support/RunChecks.h"

#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/Filing.h"
#include "download/Interruption.h"
#include "download/Preflight.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <atomic>
#include <functional>

#include <unistd.h>

using namespace velarix;
using velarix::core::RunEnd;

namespace {

// The (row, kind) of every complete document the simulator served, from the n-th record on.
QList<QPair<int, QString>> served_files(const test::PortalSim& sim, int from = 0)
{
    QList<QPair<int, QString>> out;
    const QJsonArray served = sim.served();
    for (int i = from; i < served.size(); ++i)
        out.append({served[i].toObject().value("row").toInt(), served[i].toObject().value("kind").toString()});
    return out;
}

std::vector<std::pair<int, QString>> as_rows(const QList<QPair<int, QString>>& files)
{
    std::vector<std::pair<int, QString>> out;
    for (const auto& f : files)
        out.push_back({f.first, f.second});
    return out;
}

// The summary of a received run that did not get every file, as the user reads it.
QStringList broken_summary(int ox, int op, int fx, int fp, int total, int never_reached)
{
    return test::summary_lines(false, ox, op, fx, fp, test::SummaryEnd{total, 0, 0, 0, false, never_reached});
}

// A tmpfs of its own on a folder, unmounted with the object; only root may mount.
class Tmpfs {
public:
    Tmpfs(const QString& path, const QString& size) : m_path(path)
    {
        QDir().mkpath(path);
        QProcess p;
        p.start("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path});
        m_mounted = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~Tmpfs()
    {
        if (m_mounted) {
            QProcess p;
            p.start("umount", {"-l", m_path});
            p.waitForFinished(10000);
        }
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// Writes into a new file until the disk refuses: a full disk.
bool fill_disk(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(64 * 1024, 'x');
    while (f.write(chunk) == chunk.size() && f.flush()) {
    }
    QByteArray small(512, 'x');
    while (f.write(small) > 0 && f.flush()) {
    }
    return true;
}

// The disk of the download folder filled up as the first file is moved out of it, for good: that
// file's blocks stay taken by a second name, so its move frees nothing for the next download.
QString s_filler;
std::atomic<int> s_filled{0};
void fill_before_first_move(const QString&)
{
    if (s_filler.isEmpty() || s_filled.load() != 0)
        return;
    const QDir temp(core::TEMP_DOWNLOADS_DIR());
    for (const QString& name : temp.entryList(QDir::Files | QDir::Hidden))
        ::link(QFile::encodeName(temp.filePath(name)).constData(),
               QFile::encodeName(QFileInfo(s_filler).absolutePath() + "/" + name).constData());
    s_filled = fill_disk(s_filler) ? 1 : -1;
}

} // namespace

class TestDownloadInterrupted : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase() { suite.start(); }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    // The page leaves the table while a file is awaited: the run ends at that file, once, with
    // every file not filed counted, and no retries of a page that is gone.
    void page_changes_under_a_download_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("filed"); // files filed before the page changed (received, in row order)
        QTest::addColumn<int>("asked"); // download requests the simulator answered
        QTest::newRow("the session runs out after 5 files")
            << QJsonObject{{"documents", 6}, {"page_size", 3}, {"session_ends_after_files", 5}} << 5 << 6;
        QTest::newRow("an error page instead of the 2nd file")
            << QJsonObject{{"documents", 2}, {"paginator", false}, {"html_error_downloads", QJsonArray{2}},
                           {"html_error_as", "page"}}
            << 1 << 2;
        // The page goes while the 3rd file is still coming; Chromium drops that download with the page.
        QTest::newRow("the server's error page during the 3rd file")
            << QJsonObject{{"documents", 4}, {"paginator", false}, {"server_error_after_download", QJsonArray{3}},
                           {"server_error_mode", "page"}}
            << 2 << 3;
    }
    void page_changes_under_a_download()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, filed);
        QFETCH(int, asked);
        core::Pacing::set_scale(0.05);
        scenario.insert("skip_login", true);
        scenario.insert("ajax_delay_ms", 30);
        test::PortalSim sim(scenario);
        const int total = 2 * scenario.value("documents").toInt();
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(total);

        // Each row asks for its XML, then its PDF: the rows that asked were tried, their files not
        // filed failed; the rows after them were never reached.
        const int ox = (filed + 1) / 2, op = filed / 2, tried = (asked + 1) / 2;
        VERIFY_SUMMARY_END(log, false, ox, op, tried - ox, tried - op);
        const QStringList summary = broken_summary(ox, op, tried - ox, tried - op, total, total / 2 - tried);
        QCOMPARE(log.lines().mid(log.lines().size() - summary.size()), summary);
        QCOMPARE(log.lines().last(), QString("warning: Faltan %1 archivos de los %2 anunciados.").arg(total - filed).arg(total));
        QCOMPARE(log.texts("warning").filter(download::TEXTO_PAGINA_CAMBIO).size(), 1);
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{ox, op, tried - ox, tried - op, false, total, 0,
                                                             total / 2 - tried, RunEnd::PageChanged}));
        // Noticed in the wait: no retry, no row error, nothing asked after the page went.
        const QString all = log.lines().join('\n');
        QVERIFY2(!all.contains("reintento") && !all.contains("Error procesando fila"), qPrintable(all));
        // A request the page dropped is told by the simulator once its answer ends, which may be after the run.
        QTRY_COMPARE_WITH_TIMEOUT(int(sim.downloads().size()), asked, 5000);
        const QString problems =
            test::check_filed(sim, dir_recibidos(), expected_rows(sim, as_rows(served_files(sim).mid(0, filed))));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // Chrome or its driver killed while the run works: the run ends at once with its one line.
    void browser_dies_mid_run_data()
    {
        QTest::addColumn<bool>("driver"); // which process dies
        QTest::addColumn<bool>("in_wait"); // during a download wait, else right after a file
        QTest::newRow("Chrome killed during a wait") << false << true;
        QTest::newRow("Chrome killed after a file") << false << false;
        QTest::newRow("ChromeDriver killed during a wait") << true << true;
        QTest::newRow("ChromeDriver killed after a file") << true << false;
    }
    void browser_dies_mid_run()
    {
        QFETCH(bool, driver);
        QFETCH(bool, in_wait);
        core::Pacing::set_scale(0.1);
        // The 4th file takes 8 s to come, so a kill at its wait's first notice (3 s) lands inside the wait.
        test::PortalSim sim({{"documents", 4}, {"skip_login", true}, {"paginator", false},
                             {"slow_downloads", QJsonObject{{"4", QJsonObject{{"during_ms", 8000}}}}}});
        std::unique_ptr<test::DownloadHarness> own = suite.take_browser();
        own->open(sim);
        int ok_lines = 0;
        bool killed = false;
        const test::RunLog log = own->run(8, {}, {}, [&](const core::QueueEvent* m) {
            if (!m || killed)
                return;
            const QString t = core::text_of(*m);
            ok_lines += t.contains(" OK -> ") ? 1 : 0;
            if ((in_wait && t.startsWith("Esperando la descarga del PDF")) || (!in_wait && ok_lines == 3)) {
                killed = true;
                QVERIFY((driver ? test::kill_test_chromedriver() : test::kill_test_chrome()) >= 1);
            }
        });
        own.reset();
        QVERIFY(killed);
        // Row 1 lost its PDF; rows 2 and 3 were never reached.
        VERIFY_SUMMARY_END(log, false, 2, 1, 0, 1);
        QCOMPARE(log.texts("warning").filter(download::TEXTO_CHROME_PERDIDO).size(), 1);
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{2, 1, 0, 1, false, 8, 0, 2, RunEnd::BrowserLost}));
        QCOMPARE(log.lines().last(), "warning: Faltan 5 archivos de los 8 anunciados.");
        const QString all = log.lines().join('\n');
        QVERIFY2(!all.contains("reintento") && !all.contains("Error procesando fila"), qPrintable(all));
        const QString problems = test::check_filed(sim, dir_recibidos(),
                                                   expected_rows(sim, {{0, "xml"}, {0, "pdf"}, {1, "xml"}}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A browser that stops answering: its processes stopped whole, during a download wait or right
    // after a file, or its page stuck in a script loop. The watch on the page's own DevTools socket
    // says it within seconds, where every command would wait out its minute; what was filed stays.
    void browser_freezes_mid_run_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("freeze_at"); // the line on which the test stops Chrome; empty: the page does it
        QTest::newRow("stopped during a wait")
            << QJsonObject{{"slow_downloads", QJsonObject{{"4", QJsonObject{{"during_ms", 8000}}}}}}
            << QStringLiteral("Esperando la descarga del PDF");
        QTest::newRow("stopped after a file") << QJsonObject{} << QStringLiteral(" OK -> ");
        QTest::newRow("page in a script loop") << QJsonObject{{"script_loop_after_download", QJsonObject{{"3", 120000}}}}
                                               << QString();
    }
    void browser_freezes_mid_run()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, freeze_at);
        core::Pacing::set_scale(0.1);
        QJsonObject scenario{{"documents", 4}, {"skip_login", true}, {"paginator", false}};
        for (auto it = fault.begin(); it != fault.end(); ++it)
            scenario.insert(it.key(), it.value());
        test::PortalSim sim(scenario);
        std::unique_ptr<test::DownloadHarness> own = suite.take_browser();
        own->open(sim);
        int ok_lines = 0;
        bool frozen = false;
        QElapsedTimer since_freeze;
        const test::RunLog log = own->run(8, {}, {}, [&](const core::QueueEvent* m) {
            if (!m || frozen || freeze_at.isEmpty())
                return;
            const QString t = core::text_of(*m);
            ok_lines += t.contains(" OK -> ") ? 1 : 0;
            if (t.contains(freeze_at) && (!t.contains(" OK -> ") || ok_lines == 3)) {
                frozen = true;
                since_freeze.start();
                QVERIFY(test::freeze_test_chrome(true) >= 2);
            }
        });
        if (frozen) {
            qInfo("the run ended %.1f s after Chrome was stopped", since_freeze.elapsed() / 1000.0);
            test::freeze_test_chrome(false);
        }
        own.reset();
        QVERIFY(frozen || freeze_at.isEmpty());
        const auto st = log.stats();
        QVERIFY2(st, qPrintable(log.dump()));
        QCOMPARE(st->fin, RunEnd::BrowserFrozen);
        QCOMPARE(log.texts("error").filter(download::TEXTO_CHROME_SIN_RESPUESTA).size(), 1);
        // The user reads Spanish only: no driver words, no type names, no retry of a frozen step.
        const QString all = log.lines().join('\n');
        for (const char* foreign : {"velarix::", "Tipo:", "timeout", "driver", "Error procesando fila", "reintento"})
            QVERIFY2(!all.contains(QLatin1String(foreign)), qPrintable(all));
        const int filed = st->xml + st->pdf;
        QVERIFY2(filed >= 2 && filed < 8, qPrintable(all));
        QCOMPARE(log.lines().last(), QStringLiteral("warning: Faltan %1 archivos de los 8 anunciados.").arg(8 - filed));
        const QString problems = test::check_filed(sim, dir_recibidos(), expected_rows(sim, as_rows(served_files(sim).mid(0, filed))));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // An issued query has no XML and no coincidence line: its PDFs are held against the count. A
    // row without a key is named and counted; a whole run says nothing more.
    void issued_pdfs_against_the_count_data()
    {
        QTest::addColumn<bool>("empty_key");
        QTest::newRow("every row readable") << false;
        QTest::newRow("a row without its key") << true;
    }
    void issued_pdfs_against_the_count()
    {
        QFETCH(bool, empty_key);
        core::Pacing::set_scale(0.1);
        QJsonObject scenario{{"kind", "emitidos"}, {"documents", 3}, {"skip_login", true}, {"paginator", false}};
        if (empty_key)
            scenario.insert("rows_empty_key", QJsonArray{1});
        test::PortalSim sim(scenario);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(3);
        const int ok = empty_key ? 2 : 3;
        VERIFY_SUMMARY_END(log, true, 0, ok, 0, 3 - ok);
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{0, ok, 0, 3 - ok, true, 3, 0, 0, RunEnd::Completed}));
        const QStringList warnings = log.texts("warning");
        if (empty_key)
            QCOMPARE(warnings, (QStringList{"Fila 2: sin clave de acceso legible; se cuenta como fallida.",
                                            "PDF fallidos: 1", "Falta 1 archivo de los 3 anunciados."}));
        else
            QCOMPARE(warnings, QStringList{});
        QCOMPARE(log.lines().last(), empty_key ? "warning: Falta 1 archivo de los 3 anunciados."
                                               : "info: Total procesado: 3 archivos");
        std::vector<test::ExpectedFile> want;
        for (const test::ExpectedFile& f : test::expected_all(sim, true))
            if (!empty_key || f.row != 1)
                want.push_back(f);
        const QString problems =
            test::check_filed(sim, test::dest_dir(RUC, "emitidos", 2024, 3), want);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // After a run the session cut short, the same query fetches only what is missing.
    void the_next_run_fetches_only_what_is_missing()
    {
        core::Pacing::set_scale(0.05);
        test::PortalSim sim({{"documents", 4}, {"skip_login", true}, {"paginator", false},
                             {"session_ends_after_files", 5}});
        suite.h->open(sim);
        const test::RunLog first = suite.h->run(8);
        QCOMPARE(first.stats()->fin, RunEnd::PageChanged);
        QCOMPARE(int(sim.served().size()), 5);
        const int asked_first = int(sim.downloads().size());

        // A new session: the start page again.
        suite.h->open(sim);
        const test::RunLog second = suite.h->run(8);
        QVERIFY2(second.finished, qPrintable(second.dump()));
        // Rows 0 and 1 (both) and 2 (XML) were filed: only the other three files are asked for.
        const QJsonArray asked = sim.downloads();
        QList<QPair<int, QString>> asked_again;
        for (int i = asked_first; i < asked.size(); ++i)
            asked_again.append({asked[i].toObject().value("row").toInt(), asked[i].toObject().value("kind").toString()});
        if (asked_again.size() != 3)
            qWarning("%s\n---\n%s", qPrintable(first.dump()), qPrintable(second.dump()));
        QCOMPARE(asked_again, (QList<QPair<int, QString>>{{2, "pdf"}, {3, "xml"}, {3, "pdf"}}));
        QCOMPARE(served_files(sim, 5), asked_again);
        QCOMPARE(test::summary_lines(false, 1, 2, 0, 0, test::SummaryEnd{8, 5, 3, 2}),
                 second.lines().mid(second.lines().size() - 8));
        QCOMPARE(second.lines().last(), "success: Verificación: XML y PDF coinciden (4 de cada uno)");
        QCOMPARE(counts_of(*second.stats()), (core::StatsRecord{1, 2, 0, 0, false, 8, 5, 0, RunEnd::Completed}));
        QCOMPARE(second.progress().back().actual, 8);
        // Every document once, byte for byte, no "_(1)".
        const QString problems = test::check_filed(sim, dir_recibidos(), test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The same query twice. Files filed under a real key are not asked for again; where the key
    // column holds no key the files are fetched, and identical bytes are not filed a second time.
    void the_same_query_again_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::newRow("rows with their keys") << true;
        QTest::newRow("rows without a readable key") << false;
    }
    void the_same_query_again()
    {
        QFETCH(bool, keys);
        core::Pacing::set_scale(0.1);
        QJsonObject scenario{{"documents", 2}, {"skip_login", true}, {"paginator", false}};
        if (!keys)
            scenario.insert("headers", QJsonArray{"Nro", QJsonObject{{"title", "Clave de acceso / Nro. de autorización"},
                                                                      {"field", "numero"}},
                                                  "XML", "PDF"});
        test::PortalSim sim(scenario);
        for (int run = 0; run < 2; ++run) {
            suite.h->open(sim);
            const test::RunLog log = suite.h->run(4);
            QVERIFY2(log.finished, qPrintable(log.dump()));
            QCOMPARE(log.lines().last(), "success: Verificación: XML y PDF coinciden (2 de cada uno)");
            QCOMPARE(int(log.texts("success").filter(" OK -> ").size()), run == 0 ? 4 : 0);
            if (run == 1 && keys) {
                QVERIFY(log.has("info", "Ya descargados antes: 4"));
                QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{0, 0, 0, 0, false, 4, 4, 0, RunEnd::Completed}));
            } else if (!keys) {
                // The cells show the row's number: each row goes by its XML's own key, and is found
                // filed under it the second time.
                QCOMPARE(log.texts("warning"),
                         (QStringList{QStringLiteral("Fila 1: la celda de clave de acceso no es una clave válida («1»); "
                                                     "se usa la clave del XML: %1.").arg(clave_of(sim, 0)),
                                      QStringLiteral("Fila 2: la celda de clave de acceso no es una clave válida («2»); "
                                                     "se usa la clave del XML: %1.").arg(clave_of(sim, 1))}));
                if (run == 1) {
                    for (int r = 0; r < 2; ++r)
                        for (const char* ext : {".xml", ".pdf"})
                            QVERIFY2(log.has("info", clave_of(sim, r) + ext + ": ya estaba guardado"), qPrintable(log.dump()));
                    QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{2, 2, 0, 0, false, 4, 0, 0, RunEnd::Completed}));
                }
            }
        }
        QCOMPARE(int(sim.downloads().size()), keys ? 4 : 8);
        const std::vector<test::ExpectedFile> want = test::expected_all(sim, false);
        const QString problems = test::check_filed(sim, dir_recibidos(), want);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY(QDir(core::TEMP_DOWNLOADS_DIR()).entryList(QDir::Files).filter(".xml").isEmpty());
    }

    // A destination that cannot take files: found before the first click, or when it turns bad
    // during the run; either way once, not file by file.
    void a_destination_that_cannot_be_written_data()
    {
        QTest::addColumn<int>("after_files"); // files filed before it turns bad; 0: bad from the start
        QTest::newRow("before the run") << 0;
        QTest::newRow("during the run") << 1;
    }
    void a_destination_that_cannot_be_written()
    {
        QFETCH(int, after_files);
        core::Pacing::set_scale(0.05);
        test::PortalSim sim({{"documents", 3}, {"skip_login", true}, {"paginator", false}});
        const QString dir = dir_recibidos();
        const QString aside = dir + ".aparte";
        QDir(aside).removeRecursively();
        const auto block = [&] {
            if (QFileInfo(dir).isDir())
                QVERIFY(QDir().rename(dir, aside));
            QVERIFY(QDir().mkpath(QFileInfo(dir).absolutePath()));
            QFile f(dir);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no soy una carpeta");
        };
        if (after_files == 0)
            block();
        suite.h->open(sim);
        // On the run's own thread, as the file after the first is about to be filed.
        static std::function<void()> s_block;
        static std::atomic<int> s_moves{0};
        s_block = after_files ? std::function<void()>(block) : nullptr;
        s_moves = 0;
        download::DownloadTestAccess::set_before_move([](const QString&) {
            if (++s_moves == 2 && s_block)
                s_block();
        });
        const test::RunLog log = suite.h->run(6);
        download::DownloadTestAccess::set_before_move(nullptr);
        s_block = nullptr;
        const QString said = "No se puede escribir en la carpeta de destino " + dir + ": en su lugar hay un archivo.";
        QCOMPARE(log.texts("error"), QStringList{said});
        // During the run row 0 loses its PDF, the file that could not be filed; the rows after it,
        // like every row of a run refused before its first click, were never reached.
        const int tried = after_files ? 1 : 0;
        VERIFY_SUMMARY_END(log, false, after_files, 0, 0, tried);
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{after_files, 0, 0, tried, false, 6, 0, 3 - tried, RunEnd::Error}));
        QCOMPARE(log.lines().last(), QString("warning: Faltan %1 archivos de los 6 anunciados.").arg(6 - after_files));
        // Asked once each: before the run nothing, during it only the file that could not be filed.
        QCOMPARE(int(sim.downloads().size()), after_files == 0 ? 0 : after_files + 1);
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("no soy una carpeta"));
        const QString problems = test::check_filed(sim, aside, expected_rows(sim, after_files ? std::vector<std::pair<int, QString>>{{0, "xml"}} : std::vector<std::pair<int, QString>>{}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QFile::remove(dir);
        QDir(aside).removeRecursively();
    }

    // The temporary download folder that cannot take the browser's files: found before the first
    // click, or when its disk turns read-only during the run, which ends it instead of waiting out
    // every file.
    void a_download_folder_that_cannot_be_written_data()
    {
        QTest::addColumn<bool>("during");
        QTest::newRow("before the run") << false;
        QTest::newRow("during the run") << true;
    }
    void a_download_folder_that_cannot_be_written()
    {
        QFETCH(bool, during);
        if (::geteuid() != 0)
            QSKIP("a read-only disk needs a tmpfs mount, which only root may make (chmod does not stop root)");
        core::Pacing::set_scale(0.05);
        test::PortalSim sim({{"documents", 3}, {"skip_login", true}, {"paginator", false}});
        const QString temp = core::TEMP_DOWNLOADS_DIR();
        Tmpfs disk(temp, during ? "200m" : "200m,ro");
        if (!disk.mounted())
            QSKIP("the tmpfs mount was refused");
        suite.h->open(sim);
        // Turned read-only on the run's own thread as the first file leaves the folder.
        static QString s_temp;
        static std::atomic<int> s_turned{0};
        s_temp = during ? temp : QString();
        s_turned = 0;
        download::DownloadTestAccess::set_before_move([](const QString&) {
            if (s_temp.isEmpty() || s_turned.load() != 0)
                return;
            QProcess p;
            p.start("mount", {"-o", "remount,ro", s_temp});
            s_turned = p.waitForFinished(10000) && p.exitCode() == 0 ? 1 : -1;
        });
        const test::RunLog log = suite.h->run(6);
        download::DownloadTestAccess::set_before_move(nullptr);
        if (during)
            QCOMPARE(s_turned.load(), 1);
        const QString said = "No se puede escribir en la carpeta temporal de descargas " + temp + ": el disco es de solo lectura.";
        QCOMPARE(log.texts("error"), QStringList{said});
        // Row 0's PDF is the click that could not be written; the other rows were never reached.
        const int ox = during ? 1 : 0;
        VERIFY_SUMMARY_END(log, false, ox, 0, 0, ox);
        QCOMPARE(log.stats()->sin_procesar, 3 - ox);
        QCOMPARE(log.lines().last(), QString("warning: Faltan %1 archivos de los 6 anunciados.").arg(6 - ox));
        // Before the run nothing is asked; during it the one click whose file could not be written.
        QCOMPARE(int(sim.downloads().size()), during ? 2 : 0);
        // No download wait ran out: the run ends within a few looks at the folder.
        QVERIFY(log.texts("info").filter("Esperando la descarga").isEmpty());
        const QString problems = test::check_filed(
            sim, dir_recibidos(),
            expected_rows(sim, during ? std::vector<std::pair<int, QString>>{{0, "xml"}} : std::vector<std::pair<int, QString>>{}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // A disk without room: the destination's, found before the run; the download folder's, filling
    // up during it, which ends the run instead of waiting out every file.
    void a_full_disk_data()
    {
        QTest::addColumn<bool>("during");
        QTest::newRow("destination disk too small") << false;
        QTest::newRow("download disk full during the run") << true;
    }
    void a_full_disk()
    {
        QFETCH(bool, during);
        if (::geteuid() != 0)
            QSKIP("a small disk needs a tmpfs mount, which only root may make");
        core::Pacing::set_scale(0.05);
        test::PortalSim sim({{"documents", 3}, {"skip_login", true}, {"paginator", false}});
        const QString on_small = during ? core::TEMP_DOWNLOADS_DIR() : core::DEST_BASE();
        Tmpfs disk(on_small, during ? "104m" : "2m");
        if (!disk.mounted())
            QSKIP("the tmpfs mount was refused");
        // In a folder of its own: the emptying before each file leaves subfolders alone.
        const QString filler = on_small + "/relleno/relleno.bin";
        QVERIFY(QDir().mkpath(QFileInfo(filler).absolutePath()));
        suite.h->open(sim);
        // Filled on the run's own thread as the first file is filed, before the next download.
        s_filler = during ? filler : QString();
        s_filled = 0;
        download::DownloadTestAccess::set_before_move(&fill_before_first_move);
        const test::RunLog log = suite.h->run(6);
        download::DownloadTestAccess::set_before_move(nullptr);
        if (during)
            QCOMPARE(s_filled.load(), 1);
        QDir(QFileInfo(filler).absolutePath()).removeRecursively();
        const QStringList errors = log.texts("error");
        QCOMPARE(errors.size(), 1);
        const int ox = during ? 1 : 0;
        if (during)
            QVERIFY2(errors[0].startsWith("No hay espacio suficiente en el disco de " + on_small + ": quedan ")
                         && errors[0].endsWith(", se necesitan al menos 100,0 MB."),
                     qPrintable(errors[0]));
        else
            QCOMPARE(errors[0], "No hay espacio suficiente en el disco de " + dir_recibidos() +
                                    ": quedan 2,0 MB, se necesitan al menos 101,5 MB.");
        VERIFY_SUMMARY_END(log, false, ox, 0, 0, ox);
        QCOMPARE(counts_of(*log.stats()), (core::StatsRecord{ox, 0, 0, ox, false, 6, 0, 3 - ox, RunEnd::NoSpace}));
        QCOMPARE(log.lines().last(), QString("warning: Faltan %1 archivos de los 6 anunciados.").arg(6 - ox));
        QVERIFY(!log.lines().join('\n').contains("reintento"));
        QCOMPARE(int(sim.downloads().size()), during ? 2 : 0);
        const QString problems = test::check_filed(
            sim, dir_recibidos(), during ? expected_rows(sim, {{0, "xml"}}) : std::vector<test::ExpectedFile>{});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_GUILESS_MAIN(TestDownloadInterrupted)
#include "tst_download_interrupted.moc"

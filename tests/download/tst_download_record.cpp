#include "support/DownloadHarness.h"
#include "DownloadSuite.h"
#include "support/RunChecks.h"

#include "../documents/XlsxReader.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "documents/AccessKey.h"
#include "documents/MonthState.h"
#include "documents/MonthSummary.h"
#include "documents/RunRecord.h"
#include "download/Filing.h"
#include "session/SessionSteps.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace velarix;
using documents::FileWent;
using documents::RunEnding;

namespace {

QString month_dir(int year = 2024, int month = 3, const QString& direction = QStringLiteral("recibidos"))
{
    return test::dest_dir(RUC, direction, year, month);
}

QString record_path(const QString& dir)
{
    return dir + QLatin1Char('/') + documents::RECORD_FILE_NAME;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The fin lines of a record, in order.
std::vector<documents::RecordLine> fins(const documents::MonthRecord& r)
{
    std::vector<documents::RecordLine> out;
    for (const auto& l : r.lines)
        if (l.fin)
            out.push_back(l);
    return out;
}

// Serves the test thread's events meanwhile (a runner's output arrives through them).
bool until(const std::function<bool()>& cond, int ms)
{
    QDeadlineTimer limit(ms);
    while (!cond()) {
        if (limit.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
}

// Shows the query again with the page's own drop-downs set, as the user does before "Consultar".
void query_with(webdriver::Session& d, const QJsonObject& selects)
{
    d.switch_to_default_content();
    d.execute_script(QStringLiteral("var s = arguments[0];"
                                    "for (var k in s) document.getElementById(k).value = String(s[k]);"
                                    "document.getElementById('frmPrincipal:btnConsultar').click();"),
                     QJsonArray{selects});
    QVERIFY(until(
        [&] {
            try {
                const QJsonValue v = d.execute_script(QStringLiteral(
                    "var s = arguments[0];"
                    "if (document.readyState !== 'complete') return false;"
                    "for (var k in s) { var e = document.getElementById(k); if (!e || e.value !== String(s[k])) return false; }"
                    "return !!document.querySelector('tbody.ui-datatable-data');"),
                    QJsonArray{selects});
                return v.toBool();
            } catch (const std::exception&) {
                return false;
            }
        },
        20000));
}

// The rows of the simulator's listing whose key starts with an emission day.
QList<int> rows_of_day(const test::PortalSim& sim, int day)
{
    QList<int> out;
    for (const auto& v : sim.documents()) {
        const QJsonObject o = v.toObject();
        if (o.value("clave").toString().left(2).toInt() == day)
            out << o.value("row").toInt();
    }
    return out;
}

} // namespace

// Each month folder's record of the runs that worked it, and the month's state, after real runs.
class TestDownloadRecord : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase() { suite.start(0.1); }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    // A whole month: a start and an end line of one run, every row with its two files here, and
    // the month complete as of today, on its workbook's "Descargas" sheet too.
    void a_month_run_whole()
    {
        test::PortalSim sim({{"documents", 5}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 0}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(10);
        QVERIFY2(log.finished && log.stats()->fin == core::RunEnd::Completed, qPrintable(log.dump()));

        const QString dir = month_dir();
        const QByteArray raw = read_all(record_path(dir));
        QCOMPARE(raw.count('\n'), 2);
        QVERIFY(raw.endsWith('\n'));
        const documents::MonthRecord rec = documents::read_record(dir);
        QCOMPARE(int(rec.lines.size()), 2);
        QCOMPARE(rec.unreadable + rec.foreign, 0);
        const auto& inicio = rec.lines[0];
        const auto& fin = rec.lines[1];
        QVERIFY(!inicio.fin && fin.fin);
        QCOMPARE(fin.run, inicio.run);
        QVERIFY(!fin.run.isEmpty());
        QCOMPARE(fin.filters, (documents::RunFilters{2024, 3, std::nullopt, std::nullopt}));
        QCOMPARE(fin.announced, std::optional<int>(5));
        QCOMPARE(inicio.announced, std::optional<int>(5));
        QCOMPARE(fin.ending, RunEnding::Completa);
        QCOMPARE(fin.reason, QString());
        QCOMPARE(fin.taxpayer, QStringLiteral("CONTRIBUYENTE %1").arg(RUC));
        QCOMPARE(fin.filed, 5);
        QCOMPARE(fin.missing, 0);
        QCOMPARE(fin.refused, 0);
        QVERIFY(qAbs(fin.when.secsTo(QDateTime::currentDateTime())) < 600);
        // One entry per row, in the listing's order, with the names the portal gave.
        std::vector<documents::RecordedRow> want;
        for (const auto& v : sim.documents()) {
            const QString clave = v.toObject().value("clave").toString();
            want.push_back({clave, {{"xml", FileWent::Aqui, clave + ".xml"}, {"pdf", FileWent::Aqui, clave + ".pdf"}}});
        }
        QVERIFY(fin.has_rows);
        QCOMPARE(fin.rows, want);

        const documents::MonthState st = documents::month_state(dir);
        QCOMPARE(st.kind, documents::MonthStateKind::Completo);
        QCOMPARE(st.text, "Completo al " + today());

        // A file the run filed that is gone leaves the month short, and says which.
        const QString gone = want[2].files[1].path;
        QVERIFY(QFile::remove(dir + "/" + gone));
        const documents::MonthState short_of_one = documents::month_state(dir);
        QCOMPARE(short_of_one.kind, documents::MonthStateKind::Incompleto);
        QCOMPARE(short_of_one.gone, QStringList{gone});
        QCOMPARE(short_of_one.text, "Incompleto (ya no están: " + gone + ")");
    }

    // A run whose portal session ran out, then the same query again to its end: two runs in the
    // record, the month incomplete between them, complete after, and the workbook rewritten for
    // the second run's line although no document changed.
    void a_session_ended_then_run_again()
    {
        test::PortalSim sim({{"documents", 4}, {"skip_login", true}, {"paginator", false},
                             {"session_ends_after_files", 5}});
        suite.h->open(sim);
        const test::RunLog first = suite.h->run(8);
        QCOMPARE(first.stats()->fin, core::RunEnd::PageChanged);
        const QString dir = month_dir();
        {
            const auto f = fins(documents::read_record(dir));
            QCOMPARE(int(f.size()), 1);
            QCOMPARE(f[0].ending, RunEnding::SesionTerminada);
            QCOMPARE(f[0].reason, QStringLiteral("La sesión del SRI terminó durante la descarga."));
            QCOMPARE(f[0].filed, 2);
            QCOMPARE(f[0].missing, 2);
            // Row 2's XML came, its PDF did not; row 3 was never reached.
            QCOMPARE(int(f[0].rows.size()), 3);
            QCOMPARE(f[0].rows[2].files[0].went, FileWent::Aqui);
            QCOMPARE(f[0].rows[2].files[1].went, FileWent::Falta);
        }
        QCOMPARE(documents::month_state(dir).text, QStringLiteral("Incompleto (faltan 2)"));
        const QString workbook = test::workbook_path(RUC, 2024, 3);
        const test::XlsxBook book1 = test::read_xlsx(workbook);
        QVERIFY(book1.ok);

        suite.h->open(sim);
        const test::RunLog second = suite.h->run(8);
        QVERIFY2(second.stats()->fin == core::RunEnd::Completed, qPrintable(second.dump()));
        const documents::MonthRecord rec = documents::read_record(dir);
        QCOMPARE(int(rec.lines.size()), 4);
        const auto f = fins(rec);
        QCOMPARE(f[1].ending, RunEnding::Completa);
        QCOMPARE(f[1].filed, 4);
        // Files filed by the first run are the second's too: here, not fetched again.
        for (const auto& row : f[1].rows)
            for (const auto& x : row.files)
                QCOMPARE(x.went, FileWent::Aqui);
        QCOMPARE(documents::month_state(dir).text, "Completo al " + today());

        // Newest first, with the month's state on the title line.
        const test::XlsxBook book = test::read_xlsx(workbook);
        QVERIFY2(book.ok, qPrintable(book.error));
        const auto sheet = std::find_if(book.sheets.begin(), book.sheets.end(),
                                        [](const test::XlsxSheet& s) { return s.name == QLatin1String("Descargas"); });
        QVERIFY(sheet != book.sheets.end());
        QVERIFY2(sheet->text("A1").endsWith(" · Completo al " + today()), qPrintable(sheet->text("A1")));
        QCOMPARE(sheet->text("G4"), QStringLiteral("Completa"));
        QCOMPARE(sheet->text("G5"), QStringLiteral("Sesión del SRI terminada"));
        QCOMPARE(sheet->text("F5"), QStringLiteral("2"));
        QCOMPARE(sheet->text("H5"), QStringLiteral("La sesión del SRI terminó durante la descarga."));
        QCOMPARE(sheet->last_row(), 5);
    }

    // Queries of one day or one type: their filters as the page showed them, and the month partial.
    void single_day_or_type_data()
    {
        QTest::addColumn<bool>("by_type");
        QTest::newRow("a day") << false;
        QTest::newRow("a type") << true;
    }
    void single_day_or_type()
    {
        QFETCH(bool, by_type);
        test::PortalSim sim({{"documents", 12}, {"skip_login", true}, {"ajax_delay_ms", 0}, {"type_select", true},
                             {"document_types", "all"}});
        suite.h->open(sim);
        const QString first_key = sim.documents()[0].toObject().value("clave").toString();
        const int day = first_key.left(2).toInt();
        QList<int> listed;
        if (by_type) {
            query_with(*suite.h->driver(), {{"frmPrincipal:cmbTipoComprobante", 1}});
            for (int r = 0; r < 12; r += 7)
                listed << r; // every seventh row is a factura
        } else {
            query_with(*suite.h->driver(), {{"frmPrincipal:dia", day}});
            listed = rows_of_day(sim, day);
        }
        QVERIFY(!listed.isEmpty() && listed.size() < 12);
        const test::RunLog log = suite.h->run(2 * int(listed.size()));
        QVERIFY2(log.stats()->fin == core::RunEnd::Completed, qPrintable(log.dump()));

        const QString dir = month_dir();
        const auto f = fins(documents::read_record(dir));
        QCOMPARE(int(f.size()), 1);
        const documents::RunFilters want =
            by_type ? documents::RunFilters{2024, 3, std::nullopt, QStringLiteral("Factura")}
                    : documents::RunFilters{2024, 3, day, std::nullopt};
        QCOMPARE(f[0].filters, want);
        QCOMPARE(f[0].announced, std::optional<int>(int(listed.size())));
        QCOMPARE(int(f[0].rows.size()), int(listed.size()));
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(f[0].rows[std::size_t(i)].clave, sim.documents()[listed[i]].toObject().value("clave").toString());
        const documents::MonthState st = documents::month_state(dir);
        QCOMPARE(st.kind, documents::MonthStateKind::Parcial);
        QCOMPARE(st.text, by_type ? QStringLiteral("Parcial (Factura)") : QStringLiteral("Parcial (día %1)").arg(day));
    }

    // A query that lists nothing still records its month: the folder holds the record alone.
    void a_query_that_lists_nothing()
    {
        test::PortalSim sim({{"documents", 0}, {"skip_login", true}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(0);
        QVERIFY2(log.finished, qPrintable(log.dump()));
        const QString dir = month_dir();
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{documents::RECORD_FILE_NAME});
        const auto f = fins(documents::read_record(dir));
        QCOMPARE(int(f.size()), 1);
        QCOMPARE(f[0].announced, std::optional<int>(0));
        QCOMPARE(f[0].ending, RunEnding::Completa);
        QCOMPARE(documents::month_state(dir).text, QStringLiteral("Completo (0 documentos)"));
    }

    // Lines not written by this version are skipped on reading, never rewritten, and ours go on
    // being appended: a torn last line first gets its line break, a foreign line one warning.
    void lines_already_there_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<int>("foreign");
        QTest::addColumn<int>("warnings");
        QTest::newRow("a torn last line") << QByteArray("{\"v\":1,\"linea\":\"fin\",\"corrida\":\"x\",\"fecha\":\"2024-0") << 1 << 0
                                          << 0;
        QTest::newRow("a foreign line") << QByteArray("{\"programa\":\"otro\",\"nota\":\"hola\"}\n") << 0 << 1 << 1;
    }
    void lines_already_there()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, unreadable);
        QFETCH(int, foreign);
        QFETCH(int, warnings);
        const QString dir = month_dir();
        QVERIFY(write_file(record_path(dir), before));
        test::PortalSim sim({{"documents", 2}, {"skip_login", true}, {"paginator", false}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        QVERIFY2(log.stats()->fin == core::RunEnd::Completed, qPrintable(log.dump()));

        const QByteArray raw = read_all(record_path(dir));
        QVERIFY(raw.startsWith(before));
        const QList<QByteArray> lines = raw.split('\n');
        QCOMPARE(lines.size(), 4); // the old line, two of ours, and nothing after the last break
        QCOMPARE(lines[0], before.endsWith('\n') ? before.chopped(1) : before);
        const documents::MonthRecord rec = documents::read_record(dir);
        QCOMPARE(int(rec.lines.size()), 2);
        QCOMPARE(rec.unreadable, unreadable);
        QCOMPARE(rec.foreign, foreign);
        int said = 0;
        for (const QString& w : log.texts("warning"))
            said += w.contains("líneas que no escribió Velarix") ? 1 : 0;
        QCOMPARE(said, warnings);
        QCOMPARE(documents::month_state(dir).text, "Completo al " + today());
    }

    // Past 2 MB the record is rewritten whole through a file beside it: the latest three runs keep
    // their rows, the older ones their counts alone.
    void a_record_past_two_megabytes()
    {
        const QString dir = month_dir();
        documents::RecordLine big;
        big.fin = true;
        big.when = QDateTime::currentDateTime().addDays(-30);
        big.filters = {2024, 3, std::nullopt, std::nullopt};
        big.announced = 2000;
        big.ending = RunEnding::Incompleta;
        big.filed = 1990;
        big.missing = 10;
        big.has_rows = true;
        for (int i = 0; i < 2000; ++i) {
            const QString clave = QStringLiteral("%1").arg(i, 49, 10, QLatin1Char('0'));
            big.rows.push_back({clave, {{"xml", FileWent::Aqui, clave + ".xml"}, {"pdf", FileWent::Aqui, clave + ".pdf"}}});
        }
        const QByteArray one = documents::line_json(big);
        qInfo("a fin line for 2,000 received documents: %lld bytes", qlonglong(one.size()));
        QByteArray before;
        for (int i = 0; i < 6; ++i) {
            big.run = QStringLiteral("antes-%1").arg(i);
            before += documents::line_json(big) + '\n';
        }
        QVERIFY(before.size() > documents::RECORD_MAX_BYTES);
        QVERIFY(write_file(record_path(dir), before));

        test::PortalSim sim({{"documents", 2}, {"skip_login", true}, {"paginator", false}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(4);
        QVERIFY2(log.stats()->fin == core::RunEnd::Completed, qPrintable(log.dump()));

        const QByteArray after = read_all(record_path(dir));
        QVERIFY2(after.size() < documents::RECORD_MAX_BYTES, qPrintable(QString::number(after.size())));
        QCOMPARE(QDir(dir).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
        const auto f = fins(documents::read_record(dir));
        QCOMPARE(int(f.size()), 7);
        for (int i = 0; i < 7; ++i) {
            // Rewritten at the start line: the three runs before it and this one keep their rows.
            QCOMPARE(f[std::size_t(i)].has_rows, i >= 3);
            QCOMPARE(f[std::size_t(i)].filed, i < 6 ? 1990 : 2);
        }
        QCOMPARE(int(f[3].rows.size()), 2000);
        QCOMPARE(int(f[6].rows.size()), 2);
        QCOMPARE(documents::month_state(dir).text, "Completo al " + today());
    }

    // A run whose program is killed between its start line and its end line: the month reads as
    // a download that did not end.
    void a_kill_between_start_and_end()
    {
        QJsonObject scenario{{"documents", 4}, {"skip_login", true}, {"paginator", false},
                             {"slow_downloads", QJsonObject{{"3", QJsonObject{{"before_ms", 20000}}}}}};
        test::PortalSim sim(scenario);
        test::ScopedEnv portal("VELARIX_PORTAL_URL", sim.base_url());
        // The runner builds a browser of its own on the program's profile.
        suite.take_browser().reset();
        QProcess runner;
        runner.setProcessChannelMode(QProcess::MergedChannels);
        QString out;
        QObject::connect(&runner, &QProcess::readyRead, [&] { out += QString::fromUtf8(runner.readAll()); });
        runner.start(QStringLiteral(DEMO_RUN), {});
        const bool filing = until([&] { return out.count(" OK -> ") >= 2; }, 120000);
        runner.kill();
        runner.waitForFinished(10000);
        session::terminar_procesos_propios();
        QVERIFY2(filing, qPrintable(out));

        const QString dir = month_dir();
        const documents::MonthRecord rec = documents::read_record(dir);
        QCOMPARE(int(rec.lines.size()), 1);
        QVERIFY(!rec.lines[0].fin);
        const documents::MonthState st = documents::month_state(dir);
        QCOMPARE(st.kind, documents::MonthStateKind::Incompleto);
        QCOMPARE(st.text, QStringLiteral("Incompleto (la descarga no terminó)"));
    }

    // Documents filed in another month by their key are named in the query month's record with
    // their path, and listed in its workbook's "En revisión", never summed. The copied folder
    // keeps its state and its sheets, read back cell by cell.
    void a_copied_folder()
    {
        test::PortalSim sim({{"documents", 3}, {"skip_login", true}, {"paginator", false},
                             {"emission_dates", QJsonObject{{"1", "15/02/2024"}}}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(6);
        QVERIFY2(log.stats()->fin == core::RunEnd::Completed, qPrintable(log.dump()));
        const QString moved = sim.documents()[1].toObject().value("clave").toString();
        const auto f = fins(documents::read_record(month_dir()));
        QCOMPARE(f[0].elsewhere, 2);
        const QString away = QStringLiteral("%1/recibidos/2024/02/%2").arg(RUC, moved);
        QCOMPARE(f[0].rows[1].files,
                 (std::vector<documents::RecordedFile>{{"xml", FileWent::OtroMes, away + ".xml"},
                                                       {"pdf", FileWent::OtroMes, away + ".pdf"}}));

        // The whole archive copied elsewhere, as an office hands it over.
        const QString copy = QDir(core::DEST_BASE()).absoluteFilePath("../copia/Velarix");
        QDirIterator it(core::DEST_BASE(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = copy + "/" + QDir(core::DEST_BASE()).relativeFilePath(from);
            QDir().mkpath(QFileInfo(to).absolutePath());
            QVERIFY(QFile::copy(from, to));
        }
        const QString copied = copy + QStringLiteral("/%1/recibidos/2024/03").arg(RUC);
        QCOMPARE(documents::month_state(copied).text, "Completo al " + today());
        QCOMPARE(documents::MonthSummary::write(copied).status, documents::SummaryResult::Status::Unchanged);

        const test::XlsxBook book = test::read_xlsx(copied + "/" + documents::MonthSummary::file_name({RUC, 2024, 3}));
        QVERIFY2(book.ok, qPrintable(book.error));
        const auto sheet_named = [&](const char* name) {
            return std::find_if(book.sheets.begin(), book.sheets.end(),
                                [&](const test::XlsxSheet& s) { return s.name == QString::fromUtf8(name); });
        };
        const auto review = sheet_named("En revisión");
        QVERIFY(review != book.sheets.end());
        int listed = 0;
        for (int r = 1; r <= review->last_row(); ++r)
            for (int c = 0; c < 12; ++c)
                if (review->text(test::cell_ref(c, r)) == "archivado en otro mes por su clave: " + away + ".xml") {
                    ++listed;
                    QCOMPARE(review->text(test::cell_ref(2, r)), documents::AccessKey::parse(moved)->number());
                }
        QCOMPARE(listed, 1);
        const auto runs = sheet_named("Descargas");
        QVERIFY(runs != book.sheets.end());
        const QStringList header{"Fecha", "Filtros", "Anunciados", "Archivados", "Rechazados", "Faltan", "Final", "Motivo"};
        for (int c = 0; c < header.size(); ++c)
            QCOMPARE(runs->text(test::cell_ref(c, 3)), header[c]);
        const QStringList row{"todo el mes", "3", "3", "0", "0", "Completa"};
        for (int c = 0; c < row.size(); ++c)
            QCOMPARE(runs->text(test::cell_ref(c + 1, 4)), row[c]);
        QCOMPARE(runs->last_row(), 4);
        QVERIFY(runs->text("A1").endsWith(" · Completo al " + today()));
    }
};

QTEST_GUILESS_MAIN(TestDownloadRecord)
#include "tst_download_record.moc"

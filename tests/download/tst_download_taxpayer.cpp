// Whole runs on a page that shows no taxpayer: the documents name it, and every file ends under it,
// checked on disk byte for byte.
#include "DownloadSuite.h"
#include "support/DownloadHarness.h"
#include "support/RunChecks.h"

#include "core/UserFolders.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

using namespace velarix;
using velarix::test::ExpectedFile;

namespace {

QString waiting_root()
{
    return QDir::cleanPath(core::DEST_BASE() + QStringLiteral("/_sin_contribuyente"));
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString learned_line(const QString& ruc)
{
    return QStringLiteral("RUC no visible en la página; se toma de los documentos: ") + ruc;
}

} // namespace

class TestDownloadTaxpayer : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase() { suite.start(0.15); }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    // Files filed before the taxpayer is known wait under _sin_contribuyente and move under it as
    // soon as a document names it; nothing stays behind and the user's own documents are not
    // another taxpayer's.
    void taxpayer_from_the_documents_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("taxpayer");
        QTest::addColumn<int>("refused_row"); // a row whose XML is refused every time, or -1
        // Row 0 is a guía, which names nobody; row 1's XML never passes, so its PDF and the
        // refused copies wait too until row 2's XML names the buyer.
        QTest::newRow("received, guía first and a refused XML")
            << QJsonObject{{"documents", 4},
                           {"document_types", QJsonObject{{"0", "guia_remision"}, {"2", "retencion_2"}}},
                           {"not_authorized_rows", QJsonArray{1}}}
            << RUC << 1;
        QTest::newRow("received, the buyer's cédula")
            << QJsonObject{{"documents", 2}, {"ruc", "1712345678001"},
                           {"buyer_ids", QJsonObject{{"0", "1712345678"}, {"1", "1712345678"}}}}
            << "1712345678001" << -1;
        QTest::newRow("issued: the key's RUC")
            << QJsonObject{{"kind", "emitidos"}, {"documents", 3}} << RUC << -1;
    }
    void taxpayer_from_the_documents()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, taxpayer);
        QFETCH(int, refused_row);
        scenario.insert("skip_login", true);
        scenario.insert("ajax_delay_ms", 0);
        scenario.insert("ruc_display", "none");
        test::PortalSim sim(scenario);
        const bool emitidos = scenario.value("kind").toString() == "emitidos";
        const int docs = scenario.value("documents").toInt();
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(docs * (emitidos ? 1 : 2));

        const int refused = refused_row >= 0 ? 1 : 0;
        VERIFY_SUMMARY_END(log, emitidos, emitidos ? 0 : docs - refused, docs, refused, 0);
        QCOMPARE(log.texts("info").count(learned_line(taxpayer)), 1);
        QVERIFY2(log.texts("warning").filter("otro contribuyente").isEmpty(), qPrintable(log.dump()));
        QVERIFY2(log.texts("warning").filter("No se pudo saber el contribuyente").isEmpty(), qPrintable(log.dump()));
        QVERIFY2(!QFileInfo::exists(waiting_root()), qPrintable(test::files_under(waiting_root()).join('\n')));

        const QString dir = test::dest_dir(taxpayer, emitidos ? "emitidos" : "recibidos", 2024, 3);
        std::vector<ExpectedFile> expected;
        for (const ExpectedFile& e : test::expected_all(sim, emitidos))
            if (e.row != refused_row || e.kind != "xml")
                expected.push_back(e);
        if (refused_row >= 0) {
            // The refused answer moved with the rest; its identical copies were not kept twice.
            const QString path = dir + "/_revisar/" + clave_of(sim, refused_row) + ".xml";
            QCOMPARE(test::files_under(dir + "/_revisar"), QStringList{QFileInfo(path).fileName()});
            QVERIFY2(read_file(path).contains("NO AUTORIZADO"), qPrintable(path));
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir(dir).rmdir("_revisar"));
        }
        const QString problems = test::check_filed(sim, dir, expected);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        if (!emitidos)
            QVERIFY2(log.has("info", "Resumen: " + QDir::toNativeSeparators(test::workbook_path(taxpayer, 2024, 3))),
                     qPrintable(log.dump()));
        // Nothing went under any other taxpayer.
        QCOMPARE(QDir(core::DEST_BASE()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{taxpayer});
    }

    // Two runs of one month in one home, on a page that shows no taxpayer. The first one's XMLs
    // are all refused, so its PDFs wait; the second one's name the taxpayer, and every file of the
    // month, the first run's included, ends under it once. Only then is the run whole.
    void an_earlier_runs_waiting_files_data()
    {
        QTest::addColumn<int>("first_rows"); // rows the first run worked before it ended
        QTest::newRow("first run whole") << 3;
        QTest::newRow("first run stopped after a row") << 1;
    }
    void an_earlier_runs_waiting_files()
    {
        QFETCH(int, first_rows);
        const QJsonObject month{{"skip_login", true}, {"ajax_delay_ms", 0}, {"ruc_display", "none"}, {"documents", 3}};
        QJsonObject refused = month;
        refused.insert("not_authorized_rows", QJsonArray{0, 1, 2});
        {
            test::PortalSim first(refused);
            suite.h->open(first);
            auto stop = std::make_shared<core::Event>();
            const test::RunLog log = suite.h->run(6, stop, {}, [&](const core::QueueEvent* m) {
                const auto* line = m ? std::get_if<core::LogLine>(m) : nullptr;
                if (first_rows < 3 && line && line->text.startsWith(QLatin1String("PDF OK")))
                    stop->set();
            });
            QVERIFY2(log.finished, qPrintable(log.dump()));
            QCOMPARE(log.stats()->pdf, first_rows);
            QCOMPARE(log.stats()->xml, 0);
        }
        QCOMPARE(test::files_under(waiting_root()).filter(QRegularExpression("^recibidos/2024/03/[^/]*\\.pdf$")).size(),
                 first_rows);

        test::PortalSim second(month);
        suite.h->open(second);
        const test::RunLog log = suite.h->run(6);

        const int fetched_pdf = 3 - first_rows;
        const QStringList want = test::summary_lines(false, 3, fetched_pdf, 0, 0, {6, first_rows, 0, first_rows});
        const QStringList lines = log.lines();
        QVERIFY2(lines.size() >= want.size() && lines.mid(lines.size() - want.size()) == want, qPrintable(log.dump()));
        QVERIFY2(!QFileInfo::exists(waiting_root()), qPrintable(test::files_under(waiting_root()).join('\n')));
        // The first run's PDFs were not fetched again.
        QCOMPARE(second.served().size(), 3 + fetched_pdf);

        const QString dir = dir_recibidos();
        QStringList present = test::files_under(dir);
        // The refused answers moved with the rest, under _revisar/.
        for (const QString& kept : present.filter(QRegularExpression("^_revisar/"))) {
            QVERIFY2(read_file(dir + "/" + kept).contains("NO AUTORIZADO"), qPrintable(kept));
            present.removeAll(kept);
        }
        QStringList names{QFileInfo(test::workbook_path(RUC, 2024, 3)).fileName()};
        for (int row = 0; row < 3; ++row)
            for (const QString kind : {"xml", "pdf"}) {
                const QString name = clave_of(second, row) + "." + kind;
                names << name;
                QCOMPARE(read_file(dir + "/" + name), second.document(row, kind));
            }
        names.sort();
        QCOMPARE(present, names);
        QCOMPARE(QDir(core::DEST_BASE()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{RUC});
    }

    // Documents that never name the taxpayer (a guía, consumidor final, a passport) stay where they
    // wait, filed byte for byte, and one warning says where.
    void documents_that_name_no_taxpayer()
    {
        test::PortalSim sim({{"skip_login", true}, {"ajax_delay_ms", 0}, {"ruc_display", "none"}, {"documents", 3},
                             {"document_types", QJsonObject{{"0", "guia_remision"}}},
                             {"buyer_ids", QJsonObject{{"1", "9999999999999"}, {"2", "P12345678"}}}});
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(6);

        VERIFY_SUMMARY_END(log, false, 3, 3, 0, 0);
        const QString root = waiting_root();
        QCOMPARE(log.texts("warning"),
                 QStringList{QStringLiteral("No se pudo saber el contribuyente de 6 archivos: quedan en %1.")
                                 .arg(QDir::toNativeSeparators(root))});
        QVERIFY2(log.texts("info").filter("RUC no visible").isEmpty(), qPrintable(log.dump()));
        const QString problems =
            test::check_filed(sim, root + "/recibidos/2024/03", test::expected_all(sim, false));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(QDir(core::DEST_BASE()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"_sin_contribuyente"});
    }
};

QTEST_GUILESS_MAIN(TestDownloadTaxpayer)
#include "tst_download_taxpayer.moc"

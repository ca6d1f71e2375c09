// A whole run's month workbook opened by a real spreadsheet: LibreOffice recalculates every formula
// and each must give the value stored in the file, every amount the one its XML says; a workbook
// whose stored total was altered is caught.
#include "DownloadSuite.h"
#include "support/DownloadHarness.h"
#include "support/RunChecks.h"

#include "../documents/ExpectedCells.h"
#include "../documents/Recalc.h"
#include "../documents/XlsxReader.h"
#include "documents/LibraryFiles.h"

#include "Documents.h"
#include "Scenario.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <zip.h>

using namespace velarix;

namespace {

// The stored value of a formula cell replaced, as a program that writes values without
// recalculating would leave it.
bool alter_stored_value(const QString& xlsx, const char* part, const QString& ref, const QString& value)
{
    zip_t* z = documents::open_zip(xlsx, 0);
    if (!z)
        return false;
    const zip_int64_t index = zip_name_locate(z, part, 0);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0) {
        zip_discard(z);
        return false;
    }
    QByteArray xml(qsizetype(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(index), 0);
    zip_fread(f, xml.data(), st.size);
    zip_fclose(f);
    const QRegularExpression cell(QStringLiteral("(<c r=\"%1\"[^>]*>(?:<f>[^<]*</f>)?<v>)[^<]*(</v>)").arg(ref));
    static QByteArray altered;
    const QString text = QString::fromUtf8(xml);
    if (!cell.match(text).hasMatch()) {
        zip_discard(z);
        return false;
    }
    altered = QString(text).replace(cell, QStringLiteral("\\1%1\\2").arg(value)).toUtf8();
    zip_source_t* src = zip_source_buffer(z, altered.constData(), zip_uint64_t(altered.size()), 0);
    zip_file_replace(z, zip_uint64_t(index), src, 0);
    return zip_close(z) == 0;
}

} // namespace

class TestDocumentsRecalc : public QObject {
    Q_OBJECT

    test::DownloadSuite suite;

private slots:
    void initTestCase() { suite.start(0.15); }
    void cleanupTestCase() { suite.finish(); }
    void init() { suite.next_test(); }

    void a_whole_run_recalculates_to_its_stored_values()
    {
        const QJsonObject json{{"skip_login", true},     {"ajax_delay_ms", 0},     {"documents", 21},
                               {"page_size", 10},        {"document_types", "all"}, {"xml_shapes", "all"},
                               {"all_amounts", true},    {"old_authorization", QJsonArray{3, 10}},
                               {"rows_without_pdf", QJsonArray{4}}};
        test::PortalSim sim(json);
        suite.h->open(sim);
        const test::RunLog log = suite.h->run(42);
        VERIFY_SUMMARY_END(log, false, 21, 20, 0, 1);

        const QString book = test::workbook_path(RUC, 2024, 3);
        std::map<QString, int> rows;
        for (int r = 0; r < 21; ++r)
            rows[clave_of(sim, r)] = r;
        const QString problems =
            test::check_month_workbook(book, sim::parse_scenario(QJsonDocument(json).toJson()), rows, {clave_of(sim, 4)});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        const test::Recalculated r = test::recalculate(book, suite.env->root() + QStringLiteral("/recalc"));
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY2(r.differences.isEmpty(), qPrintable(r.differences.join('\n')));
        // Every sheet's totals row and the totals sheet: far more than a handful of formulas.
        QVERIFY2(r.formulas >= 60, qPrintable(QString::number(r.formulas)));
        QVERIFY2(r.amounts >= 100, qPrintable(QString::number(r.amounts)));
        qInfo("%d formulas and %d amounts as LibreOffice recalculates them", r.formulas, r.amounts);

        // The same workbook with one stored total altered: the check names that cell.
        const test::XlsxBook read = test::read_xlsx(book);
        const test::XlsxSheet* compras = test::sheet_named(read, QStringLiteral("Compras"));
        QVERIFY(compras);
        const QString total = test::cell_ref(5, compras->last_row()); // F: Total
        QVERIFY(compras->cells.value(total).formula.startsWith(QStringLiteral("SUBTOTAL(109,")));
        const QString altered = suite.env->root() + QStringLiteral("/alterado.xlsx");
        QVERIFY(QFile::copy(book, altered));
        QVERIFY(alter_stored_value(altered, "xl/worksheets/sheet1.xml", total,
                                   QString::number(compras->text(total).toDouble() + 0.01, 'f', 2)));
        const test::Recalculated bad = test::recalculate(altered, suite.env->root() + QStringLiteral("/recalc-alterado"));
        QVERIFY2(bad.error.isEmpty(), qPrintable(bad.error));
        QCOMPARE(bad.differences.size(), 1);
        QVERIFY2(bad.differences[0].startsWith(QStringLiteral("Compras!") + total + QStringLiteral(": stored ")),
                 qPrintable(bad.differences[0]));
    }
};

QTEST_GUILESS_MAIN(TestDocumentsRecalc)
#include "tst_documents_recalc.moc"

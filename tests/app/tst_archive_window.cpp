#include "app/ArchiveWindow.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "documents/RunRecord.h"
#include "support/DownloadHarness.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <unistd.h>

using namespace velarix;

namespace {

const QString RUC_A = QStringLiteral("1790012345001");
const QString RUC_B = QStringLiteral("0990012345001");
const QString RUC_C = QStringLiteral("1710012345001");

// The row of a taxpayer in a grid, -1 when absent.
int row_of(const QTableWidget* t, const QString& ruc)
{
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 1) && t->item(r, 1)->text() == ruc)
            return r;
    return -1;
}

// The column of a month, -1 when the view does not show it.
int column_of(const QTableWidget* t, const QString& month)
{
    for (int c = 0; c < t->columnCount(); ++c)
        if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == month)
            return c;
    return -1;
}

void select_year(app::ArchiveWindow& w, int year)
{
    const int i = w.anio->findData(year);
    QVERIFY2(i >= 0, "the year selector has no such year");
    w.anio->setCurrentIndex(i);
    QSignalSpy read(&w, &app::ArchiveWindow::leido);
    w.refrescar();
    QVERIFY(read.wait(30000));
}

} // namespace

// The archive window's grid, read back after real runs of three taxpayers: a month run whole, a
// month cut short, a day query and an issued month.
class TestArchiveWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnv> env;

private slots:
    void initTestCase()
    {
        env = std::make_unique<test::TestEnv>();
        core::Pacing::set_scale(0.1);
        test::DownloadHarness h;
        const auto run = [&](QJsonObject scenario, int files) {
            scenario.insert("skip_login", true);
            scenario.insert("paginator", false);
            test::PortalSim sim(scenario);
            h.open(sim);
            const test::RunLog log = h.run(files);
            QVERIFY2(log.finished, qPrintable(log.dump()));
        };
        run({{"ruc", RUC_A}, {"documents", 3}, {"year", 2024}, {"month", 3}}, 6);
        run({{"ruc", RUC_A}, {"documents", 3}, {"year", 2024}, {"month", 4}, {"session_ends_after_files", 3}}, 6);
        run({{"ruc", RUC_C}, {"documents", 2}, {"year", 2024}, {"month", 3}, {"kind", "emitidos"}}, 2);
        {
            // A day query: the page's own drop-down set to the first document's day.
            test::PortalSim sim({{"ruc", RUC_B}, {"documents", 6}, {"year", 2024}, {"month", 3}, {"skip_login", true}});
            h.open(sim);
            const int day = sim.documents()[0].toObject().value("clave").toString().left(2).toInt();
            h.driver()->execute_script(QStringLiteral("document.getElementById('frmPrincipal:dia').value = String(arguments[0]);"
                                                      "document.getElementById('frmPrincipal:btnConsultar').click();"),
                                       QJsonArray{day});
            QTest::qWait(3000);
            int listed = 0;
            for (const auto& v : sim.documents())
                listed += v.toObject().value("clave").toString().left(2).toInt() == day ? 1 : 0;
            const test::RunLog log = h.run(2 * listed);
            QVERIFY2(log.finished, qPrintable(log.dump()));
        }
        // Folders of no taxpayer, a taxpayer with no month yet, and a record whose texts are markup.
        const QString base = core::DEST_BASE();
        QDir().mkpath(base + "/_sin_contribuyente/recibidos/2024/03");
        QFile waiting(base + "/_sin_contribuyente/recibidos/2024/03/x.xml");
        QVERIFY(waiting.open(QIODevice::WriteOnly));
        waiting.close();
        QVERIFY(QDir().mkpath(base + "/1790099999001"));
        documents::RecordLine odd;
        odd.fin = true;
        odd.run = "x";
        odd.when = QDateTime(QDate(2024, 5, 2), QTime(10, 0));
        odd.filters = {2024, 5, std::nullopt, QStringLiteral("<b>Factura</b>")};
        odd.announced = 1;
        odd.ending = documents::RunEnding::Completa;
        QCOMPARE(documents::append_record(base + "/" + RUC_B + "/recibidos/2024/05", odd), QString());
    }
    void cleanupTestCase() { env.reset(); }

    void grid_cell_by_cell()
    {
        app::ArchiveWindow w(nullptr);
        QSignalSpy read(&w, &app::ArchiveWindow::leido);
        QVERIFY(read.wait(30000));
        select_year(w, 2024);

        const QTableWidget* rec = w.recibidos;
        const int mar = column_of(rec, "Mar 2024"), apr = column_of(rec, "Abr 2024"), may = column_of(rec, "May 2024");
        QVERIFY(mar > 1 && apr == mar + 1 && may == mar + 2);
        QCOMPARE(column_of(rec, "Ene 2024"), 2);
        const int a = row_of(rec, RUC_A), b = row_of(rec, RUC_B), c = row_of(rec, RUC_C), empty = row_of(rec, "1790099999001");
        QVERIFY(a >= 0 && b >= 0 && c >= 0 && empty >= 0);
        QCOMPARE(rec->item(a, 0)->text(), "CONTRIBUYENTE " + RUC_A);

        const QString today = QDate::currentDate().toString("dd/MM/yyyy");
        struct Want {
            const QTableWidget* grid;
            int row, col;
            QString text, colour, tip_start;
        };
        const std::vector<Want> want{
            {rec, a, mar, "✓", "#1e6b3a", "Completo al " + today},
            {rec, a, apr, "⚠ faltan 2", "#8a5a00", "Incompleto (faltan 2)"},
            {rec, b, may, "◐", "#1f4f7a", "Parcial (&lt;b&gt;Factura&lt;/b&gt;)"},
            {rec, c, mar, "", "", ""},
            {w.emitidos, row_of(w.emitidos, RUC_C), mar, "✓", "#1e6b3a", "Completo al " + today},
        };
        for (const Want& x : want) {
            const QTableWidgetItem* item = x.grid->item(x.row, x.col);
            QVERIFY(item);
            QCOMPARE(item->text(), x.text);
            QCOMPARE(item->background().color().isValid() && item->background().style() != Qt::NoBrush
                         ? item->background().color().name() : QString(),
                     x.colour);
            QVERIFY2(item->toolTip().contains(x.tip_start), qPrintable(item->toolTip()));
        }
        // The day query's month: partial, and its day said.
        const QTableWidgetItem* day = rec->item(b, mar);
        QCOMPARE(day->text(), QStringLiteral("◐"));
        QVERIFY2(day->toolTip().contains("Parcial (día "), qPrintable(day->toolTip()));
        // The latest run's line is in the tooltip.
        QVERIFY2(rec->item(a, apr)->toolTip().contains("Sesión del SRI terminada"), qPrintable(rec->item(a, apr)->toolTip()));
        // A taxpayer with no month has only empty cells.
        for (int col = 2; col < rec->columnCount(); ++col)
            QCOMPARE(rec->item(empty, col)->text(), QString());

        // Folders of no taxpayer, apart, with their file counts.
        bool apart = false;
        for (int r = 0; r < w.otros->rowCount(); ++r)
            apart = apart || (w.otros->item(r, 0)->text() == "_sin_contribuyente" && w.otros->item(r, 1)->text() == "1");
        QVERIFY(apart);

        // The filter box narrows the rows by name or RUC.
        w.filtro->setText(RUC_B.left(6));
        QVERIFY(!rec->isRowHidden(b));
        QVERIFY(rec->isRowHidden(a));
        w.filtro->setText("contribuyente " + RUC_A.left(6));
        QVERIFY(!rec->isRowHidden(a));
        QVERIFY(rec->isRowHidden(b));
    }

    // A month folder that cannot be read says so in its cell, and the read names it.
    void unreadable_folder()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder whatever its permissions");
        const QString folder = core::DEST_BASE() + "/" + RUC_A + "/recibidos/2024/04";
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        app::ArchiveWindow w(nullptr);
        QSignalSpy read(&w, &app::ArchiveWindow::leido);
        QVERIFY(read.wait(30000));
        select_year(w, 2024);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QTableWidget* rec = w.recibidos;
        QCOMPARE(rec->item(row_of(rec, RUC_A), column_of(rec, "Abr 2024"))->text(), QStringLiteral("sin acceso"));
        QVERIFY(read.last().at(0).toStringList().contains(folder));
    }
};

QTEST_MAIN(TestArchiveWindow)
#include "tst_archive_window.moc"

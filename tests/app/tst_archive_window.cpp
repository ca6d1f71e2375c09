#include "../documents/Recalc.h"
#include "../documents/XlsxReader.h"
#include "app/ArchiveWindow.h"
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "documents/LibraryFiles.h"
#include "documents/RunRecord.h"
#include "session/ArchiveView.h"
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

const test::XlsxSheet* sheet_named(const test::XlsxBook& book, const QString& name)
{
    for (const test::XlsxSheet& s : book.sheets)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The row of a taxpayer in a workbook grid (RUC in column B from row 4), 0 when absent.
int sheet_row_of(const test::XlsxSheet& s, const QString& ruc)
{
    for (int r = 4; r <= s.last_row(); ++r)
        if (s.text(test::cell_ref(1, r)) == ruc)
            return r;
    return 0;
}

// A spreadsheet program's save: any part changed breaks the seal.
bool edit_workbook(const QString& path)
{
    zip_t* z = documents::open_zip(path, 0);
    if (!z)
        return false;
    static const QByteArray note("revisado");
    zip_source_t* src = zip_source_buffer(z, note.constData(), zip_uint64_t(note.size()), 0);
    if (!src || zip_file_add(z, "docProps/nota.txt", src, ZIP_FL_OVERWRITE) < 0) {
        zip_discard(z);
        return false;
    }
    return zip_close(z) == 0;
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

    // The archive workbook beside the taxpayers' folders: the window's grids with the same texts
    // and colours, one row per taxpayer, direction and month with its links, recalculated by
    // LibreOffice; left as it is when nothing changed; an edited one kept; one that cannot be
    // replaced said once.
    void archive_workbook()
    {
        const session::EstadoDelArchivoEscrito first = session::escribir_estado_del_archivo();
        QVERIFY2(first.escrito, qPrintable(first.aviso));
        QCOMPARE(QFileInfo(first.ruta).absoluteFilePath(), QFileInfo(core::DEST_BASE() + "/Estado del archivo.xlsx").absoluteFilePath());
        const test::XlsxBook book = test::read_xlsx(first.ruta);
        QVERIFY2(book.ok, qPrintable(book.error));
        QStringList names;
        for (const test::XlsxSheet& s : book.sheets)
            names << s.name;
        QCOMPARE(names, (QStringList{"Recibidos", "Emitidos", "Meses", "Otras carpetas"}));

        // Cell by cell against the window's grid for 2024: text and colour.
        app::ArchiveWindow w(nullptr);
        QSignalSpy read(&w, &app::ArchiveWindow::leido);
        QVERIFY(read.wait(30000));
        select_year(w, 2024);
        int compared = 0;
        for (const auto& [grid, sheet_name] : {std::pair{w.recibidos, QStringLiteral("Recibidos")}, std::pair{w.emitidos, QStringLiteral("Emitidos")}}) {
            const test::XlsxSheet* sheet = sheet_named(book, sheet_name);
            QVERIFY(sheet);
            QCOMPARE(sheet->text("C3"), QStringLiteral("Mar 2024")); // the archive's first month
            QCOMPARE(sheet->text("E3"), QStringLiteral("May 2024"));
            QCOMPARE(sheet->text("F3"), QString());                // and its last
            for (int r = 0; r < grid->rowCount(); ++r) {
                const int row = sheet_row_of(*sheet, grid->item(r, 1)->text());
                QVERIFY2(row > 0, qPrintable(grid->item(r, 1)->text()));
                QCOMPARE(sheet->text(test::cell_ref(0, row)), grid->item(r, 0)->text());
                for (int c = 2; c < 5; ++c) {
                    const QTableWidgetItem* item = grid->item(r, column_of(grid, sheet->text(test::cell_ref(c, 3))));
                    const test::XlsxCell cell = sheet->cells.value(test::cell_ref(c, row));
                    QCOMPARE(cell.value, item->text());
                    const QString colour = item->background().style() != Qt::NoBrush ? item->background().color().name() : QString();
                    QCOMPARE(cell.value.isEmpty() ? QString() : book.fill_colours.value(cell.style), colour);
                    compared += colour.isEmpty() ? 0 : 1;
                }
            }
        }
        QCOMPARE(compared, 5); // A's March and April, B's March and May, C's issued March

        // One row per taxpayer, direction and month.
        const test::XlsxSheet* months = sheet_named(book, "Meses");
        QVERIFY(months);
        const QStringList heads{"RUC", "Contribuyente", "Dirección", "Año", "Mes", "Anunciados", "XML", "PDF",
                                "Rechazados", "Faltan", "Última descarga", "Final", "Estado", "Carpeta", "Resumen"};
        for (int c = 0; c < heads.size(); ++c)
            QCOMPARE(months->text(test::cell_ref(c, 3)), heads[c]);
        QCOMPARE(months->last_row(), 3 + 5);
        const QString today = QDate::currentDate().toString("dd/MM/yyyy");
        struct Want {
            QString ruc, direction, month;
            QStringList counts; // announced, XML, PDF, refused, missing
            QString ending, state, folder, workbook;
        };
        const std::vector<Want> want{
            {RUC_A, "Recibidos", "3", {"3", "3", "3", "0", "0"}, "Completa", "Completo al " + today,
             RUC_A + "/recibidos/2024/03", RUC_A + "/recibidos/2024/03/Resumen " + RUC_A + " 2024-03.xlsx"},
            {RUC_A, "Recibidos", "4", {"3", "2", "1", "0", "2"}, "Sesión del SRI terminada", "Incompleto (faltan 2)",
             RUC_A + "/recibidos/2024/04", RUC_A + "/recibidos/2024/04/Resumen " + RUC_A + " 2024-04.xlsx"},
            {RUC_C, "Emitidos", "3", {"2", "0", "2", "0", "0"}, "Completa", "Completo al " + today,
             RUC_C + "/emitidos/2024/03", QString()},
        };
        for (const Want& x : want) {
            int row = 0;
            for (int r = 4; r <= months->last_row() && !row; ++r)
                if (months->text(test::cell_ref(0, r)) == x.ruc && months->text(test::cell_ref(2, r)) == x.direction
                    && months->text(test::cell_ref(4, r)) == x.month)
                    row = r;
            QVERIFY2(row, qPrintable(x.ruc + " " + x.direction + " " + x.month));
            QCOMPARE(months->text(test::cell_ref(3, row)), QStringLiteral("2024"));
            for (int c = 0; c < 5; ++c)
                QCOMPARE(months->text(test::cell_ref(5 + c, row)), x.counts[c]);
            QCOMPARE(months->text(test::cell_ref(11, row)), x.ending);
            QCOMPARE(months->text(test::cell_ref(12, row)), x.state);
            QCOMPARE(months->links.value(test::cell_ref(13, row)), x.folder);
            QCOMPARE(months->links.value(test::cell_ref(14, row)), QString(x.workbook).replace(' ', "%20")); // as written in links
        }

        // What a spreadsheet program makes of it: the same values, every link to something there.
#ifndef Q_OS_WIN
        const QString work = QDir(core::DEST_BASE()).absoluteFilePath("../lo");
        const test::Recalculated again = test::recalculate(first.ruta, work);
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QVERIFY2(again.differences.isEmpty(), qPrintable(again.differences.join('\n')));
        const test::Links links = test::resolved_links(first.ruta, work);
        QVERIFY2(links.error.isEmpty(), qPrintable(links.error));
        QCOMPARE(int(links.targets.size()), 5 + 3); // a folder a month, and the three month workbooks
        for (const QString& t : links.targets)
            QVERIFY2(QFileInfo::exists(t), qPrintable(t));
#endif

        // Nothing changed: left as it is, with its time.
        const QDateTime written = QFileInfo(first.ruta).lastModified();
        const session::EstadoDelArchivoEscrito same = session::escribir_estado_del_archivo();
        QVERIFY(!same.escrito && same.aviso.isEmpty());
        QCOMPARE(QFileInfo(first.ruta).lastModified(), written);

        // Edited, then a month changes: the edit is kept beside it, the new one written.
        QVERIFY(edit_workbook(first.ruta));
        QVERIFY(!session::escribir_estado_del_archivo().escrito); // an edit alone changes nothing listed
        documents::RecordLine later;
        later.run = "y";
        later.when = QDateTime::currentDateTime();
        later.filters = {2024, 3, std::nullopt, std::nullopt};
        QCOMPARE(documents::append_record(core::DEST_BASE() + "/" + RUC_C + "/emitidos/2024/03", later), QString());
        const session::EstadoDelArchivoEscrito after_edit = session::escribir_estado_del_archivo();
        QVERIFY2(after_edit.escrito, qPrintable(after_edit.aviso));
        QCOMPARE(after_edit.notas.size(), 1);
        QVERIFY2(after_edit.notas[0].contains("(editado "), qPrintable(after_edit.notas[0]));
        const QStringList copies = QDir(core::DEST_BASE()).entryList({"Estado del archivo (editado *).xlsx"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(QFile(QDir(core::DEST_BASE()).filePath(copies[0])).size() > 0);
        const test::XlsxBook rewritten = test::read_xlsx(first.ruta);
        const test::XlsxSheet* now = sheet_named(rewritten, "Emitidos");
        QVERIFY(now);
        QCOMPARE(now->text(test::cell_ref(2, sheet_row_of(*now, RUC_C))), QStringLiteral("⚠"));

        // A file in the way: one warning, and the archive's files untouched.
        QVERIFY(QFile::remove(first.ruta));
        QVERIFY(QDir().mkpath(first.ruta));
        QCOMPARE(documents::append_record(core::DEST_BASE() + "/" + RUC_C + "/emitidos/2024/03", later), QString());
        const session::EstadoDelArchivoEscrito refused = session::escribir_estado_del_archivo();
        QVERIFY(!refused.escrito);
        QVERIFY2(refused.aviso.startsWith("No se pudo reemplazar"), qPrintable(refused.aviso));
        QVERIFY(!refused.aviso.contains('\n'));
        QVERIFY(QDir(first.ruta).removeRecursively());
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

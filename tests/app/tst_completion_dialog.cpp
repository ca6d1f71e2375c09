/*
 * Feeds made-up run records to the main window's log queue and reads the completion dialog back as
 * the user would see it. Each table row pairs a record with the expected title and "tone|text"
 * lines; the test queues the record, lets the event loop run until a matching top-level window
 * appears, and lists its labels and buttons by height on screen. A second test follows the "Abrir
 * carpeta" button to the message box it opens. Both tests wait for the dialog to vanish before
 * they end, because it is found by title among all the application's windows. The program's own
 * main() picks the offscreen platform and the theme before any window exists.
 */
#include "app/MainWindow.h"
#include "app/VelarixGUI.h"
#include "core/LogQueue.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace velarix;
using core::RunEnd;
using core::StatsRecord;

// QTest's table keeps its cells as meta-types, so addColumn and QFETCH need the record known
// there. The macro specialises a Qt template, which is why it stands at global scope and ahead of
// the first use.
Q_DECLARE_METATYPE(core::StatsRecord)

namespace {

// Finds the dialog by the start of its title, which "Descarga Completada" and "Descarga
// Incompleta" share. The visibility check makes a closed window count as gone even if its object
// still lives, so the tests use the same call to wait for opening and for closing.
QWidget* summary_window()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Descarga ")))
            return w;
    return nullptr;
}

// The window's labels and buttons, top to bottom.
QList<QWidget*> items_in(QWidget* w)
{
    QList<QWidget*> items;
    // findChildren goes through nested containers too and returns them in object-tree order, which
    // need not be the order on screen; hence the sort below.
    for (QWidget* c : w->findChildren<QWidget*>())
        if ((qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c)) && c->isVisible())
            items << c;
    // Positions are mapped to the window because a widget's own y is relative to its parent. The
    // sort is stable, so two widgets at the same height keep their order in the tree and the
    // result does not vary between runs.
    std::stable_sort(items.begin(), items.end(),
                     [w](QWidget* a, QWidget* b) { return a->mapTo(w, QPoint(0, 0)).y() < b->mapTo(w, QPoint(0, 0)).y(); });
    return items;
}

// Takes only what items_in() lets through, a label or a button: whatever is not a label is cast to
// a button and used without a null check.
QString text_of(QWidget* c)
{
    if (auto* l = qobject_cast<QLabel*>(c))
        return l->text();
    return qobject_cast<QAbstractButton*>(c)->text();
}

// "" for a label with no colour of its own (and for the button), else the theme role whose
// colour it has.
QString tone_of(QWidget* c)
{
    if (!qobject_cast<QLabel*>(c))
        return {};
    // Captures the first "color:" value that a semicolon ends; a style sheet without one gives an
    // empty capture and so no tone.
    static const QRegularExpression rx(QStringLiteral("color:\\s*([^;]+);"));
    const QString colour = rx.match(c->styleSheet()).captured(1).trimmed();
    if (colour.isEmpty())
        return {};
    for (const auto& [name, role] : {std::pair{"info", ui::Role::Info}, std::pair{"success", ui::Role::Success},
                                     std::pair{"warning", ui::Role::Warning}})
        if (colour == ui::theme_color(role))
            return QString::fromLatin1(name);
    // A colour that is none of the three roles is returned as it is, so a failed comparison shows
    // the actual value in the test's output.
    return colour;
}

// `total` counts files, not documents: three received documents announce 6, an XML and a PDF each,
// while three issued ones announce 3, as only their PDF is expected. `sin_procesar` counts
// documents. Fields not set here keep the defaults of StatsRecord.
StatsRecord record(int xml, int pdf, int fx, int fp, int total, int ya = 0, RunEnd fin = RunEnd::Completed,
                   int sin_procesar = 0, bool emitidos = false)
{
    StatsRecord s;
    s.xml = xml;
    s.pdf = pdf;
    s.fallidos_xml = fx;
    s.fallidos_pdf = fp;
    s.total_esperado = total;
    s.ya_descargados = ya;
    s.fin = fin;
    s.sin_procesar = sin_procesar;
    s.es_emitidos = emitidos;
    return s;
}

} // namespace

// The completion dialog's lines from the run's record, as the window's pump shows them: what came,
// what failed, and whether what was announced is all there.
class TestCompletionDialog : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before lines_from_the_record() because of the shared name and the _data
    // ending. Each row's values must follow the order of the columns: record, title, lines.
    void lines_from_the_record_data()
    {
        QTest::addColumn<StatsRecord>("s");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines"); // "tone|text", "Aceptar" left out
        const QString ok = QStringLiteral("success|✓ Verificación: Todas las descargas coinciden");
        const QString differ = QStringLiteral("warning|⚠ Advertencia: Las cantidades no coinciden");
        const QString done = QStringLiteral("info|Descarga completada");
        const QString short_of = QStringLiteral("info|Descarga incompleta");
        const QString whole = QStringLiteral("Descarga Completada");
        const QString broken = QStringLiteral("Descarga Incompleta");
        // Takes the record by value and returns the changed copy. `no_iniciada` selects the
        // sentence before the reason: "No se inició la descarga" when true, "La descarga se
        // interrumpió" when false.
        const auto ended = [](StatsRecord s, const QString& motivo, bool no_iniciada) {
            s.motivo = motivo;
            s.no_iniciada = no_iniciada;
            return s;
        };
        const QString full = QStringLiteral("No hay espacio suficiente en el disco de C:\\Velarix.");

        QTest::newRow("received, all filed") << record(3, 3, 0, 0, 6) << whole
                                             << QStringList{done, "|XML descargados: 3", "|PDF descargados: 3", ok};
        // Files from earlier runs count towards the total: 1 + 2 + 3 = 6, so the run is complete
        // although this time the XML and PDF counts differ.
        QTest::newRow("received, some filed before")
            << record(1, 2, 0, 0, 6, 3) << whole
            << QStringList{done, "|XML descargados: 1", "|PDF descargados: 2", "|Ya descargados antes: 3", ok};
        // The missing files are the total less those filed: 6 - 2 - 2 = 2, here the same two that
        // failed.
        QTest::newRow("browser lost")
            << record(2, 2, 1, 1, 6, 0, RunEnd::BrowserLost) << broken
            << QStringList{short_of, "warning|Se perdió la conexión con Chrome.", "|XML descargados: 2", "|PDF descargados: 2",
                           "warning|Advertencias:", "warning|XML fallidos: 1", "warning|PDF fallidos: 1",
                           "warning|Faltan 2 archivos de los 6 anunciados."};
        QTest::newRow("browser frozen")
            << record(3, 2, 0, 0, 8, 0, RunEnd::BrowserFrozen) << broken
            << QStringList{short_of, "warning|Chrome dejó de responder.", "|XML descargados: 3", "|PDF descargados: 2", differ,
                           "warning|Faltan 3 archivos de los 8 anunciados."};
        // Equal counts that fall short: the "Faltan" line says it, no "no coinciden".
        QTest::newRow("session ended, equal kinds")
            << record(2, 2, 0, 0, 8, 0, RunEnd::PageChanged) << broken
            << QStringList{short_of, "warning|La sesión del SRI terminó durante la descarga.", "|XML descargados: 2",
                           "|PDF descargados: 2", "warning|Faltan 4 archivos de los 8 anunciados."};
        // Documents never tried are no failures: told apart, and still in the "Faltan" line.
        QTest::newRow("session ended, documents never tried")
            << record(2, 1, 0, 1, 8, 0, RunEnd::PageChanged, 2) << broken
            << QStringList{short_of, "warning|La sesión del SRI terminó durante la descarga.", "|XML descargados: 2",
                           "|PDF descargados: 1", "warning|Advertencias:", "warning|PDF fallidos: 1",
                           "warning|Sin procesar: 2 documentos", differ, "warning|Faltan 5 archivos de los 8 anunciados."};
        QTest::newRow("one document never tried")
            << record(2, 2, 0, 0, 6, 0, RunEnd::BrowserFrozen, 1) << broken
            << QStringList{short_of, "warning|Chrome dejó de responder.", "|XML descargados: 2", "|PDF descargados: 2",
                           "warning|Advertencias:", "warning|Sin procesar: 1 documento",
                           "warning|Faltan 2 archivos de los 6 anunciados."};
        // Four of the 8 files are absent, yet no "Faltan" line is expected: after a stop by the
        // user, one informative line with the documents left takes its place.
        QTest::newRow("stopped by the user")
            << record(2, 2, 0, 0, 8, 0, RunEnd::StoppedByUser, 2) << broken
            << QStringList{short_of, "|XML descargados: 2", "|PDF descargados: 2",
                           "info|Detenido por el usuario: 2 documentos sin procesar."};
        QTest::newRow("stopped by the user, one document left")
            << record(3, 3, 0, 0, 8, 0, RunEnd::StoppedByUser, 1) << broken
            << QStringList{short_of, "|XML descargados: 3", "|PDF descargados: 3",
                           "info|Detenido por el usuario: 1 documento sin procesar."};
        QTest::newRow("issued, all filed") << record(0, 3, 0, 0, 3, 0, RunEnd::Completed, 0, true) << whole
                                           << QStringList{done, "|PDF descargados: 3"};
        QTest::newRow("issued, one missing")
            << record(0, 2, 0, 1, 3, 0, RunEnd::Completed, 0, true) << broken
            << QStringList{short_of, "|PDF descargados: 2", "warning|Advertencias:", "warning|PDF fallidos: 1",
                           "warning|Falta 1 archivo de los 3 anunciados."};
        // 4 + 2 reaches the announced 6, so there is no "Faltan" line; the failed PDF and the
        // unequal kinds still make the run incomplete.
        QTest::newRow("as many files as announced, but of one kind too few")
            << record(4, 2, 0, 1, 6) << broken
            << QStringList{short_of, "|XML descargados: 4", "|PDF descargados: 2", "warning|Advertencias:",
                           "warning|PDF fallidos: 1", differ};
        // With a total of 0 there is nothing to subtract from, so only the comparison of XML with
        // PDF can tell that something is missing.
        QTest::newRow("no count, kinds differ")
            << record(3, 2, 0, 0, 0) << broken << QStringList{short_of, "|XML descargados: 3", "|PDF descargados: 2", differ};
        QTest::newRow("not started") << ended(record(0, 0, 0, 0, 6, 0, RunEnd::NoSpace, 3), full, true) << broken
                                     << QStringList{short_of, "warning|No se inició la descarga: " + full,
                                                    "|XML descargados: 0", "|PDF descargados: 0", "warning|Advertencias:",
                                                    "warning|Sin procesar: 3 documentos",
                                                    "warning|Faltan 6 archivos de los 6 anunciados."};
        // The documents are complete: the verification line stays, the workbook waits for the next run.
        const QString book = QStringLiteral("/datos/1790012345001/recibidos/2024/03/Resumen 1790012345001 2024-03.xlsx");
        StatsRecord locked = record(3, 3, 0, 0, 6);
        locked.resumenes_no_actualizados = {{book, QString()}};
        QTest::newRow("workbook open elsewhere")
            << locked << whole
            << QStringList{done, "|XML descargados: 3", "|PDF descargados: 3", ok,
                           "warning|⚠ Resumen no actualizado: " + QDir::toNativeSeparators(book)
                               + " (¿está abierto?). Se actualizará en la próxima descarga."};
        // A full or read-only disk is no open file: its cause is said instead of the guess.
        StatsRecord no_room = record(3, 3, 0, 0, 6);
        // The pair holds the workbook's path and the cause, and the expected line puts that cause
        // in the parentheses.
        no_room.resumenes_no_actualizados = {{book, QStringLiteral("no queda espacio en el disco")}};
        QTest::newRow("workbook on a full disk")
            << no_room << whole
            << QStringList{done, "|XML descargados: 3", "|PDF descargados: 3", ok,
                           "warning|⚠ Resumen no actualizado: " + QDir::toNativeSeparators(book)
                               + " (no queda espacio en el disco). Se actualizará en la próxima descarga."};
        // Fixes the order of the lines when nearly all appear together. The missing files are 14 -
        // 4 - 3 - 2 = 5.
        QTest::newRow("every kind of line")
            << ended(record(4, 3, 2, 3, 14, 2, RunEnd::NoSpace), full, false) << broken
            << QStringList{short_of, "warning|La descarga se interrumpió: " + full, "|XML descargados: 4",
                           "|PDF descargados: 3", "|Ya descargados antes: 2", "warning|Advertencias:",
                           "warning|XML fallidos: 2", "warning|PDF fallidos: 3", differ,
                           "warning|Faltan 5 archivos de los 14 anunciados."};
    }
    void lines_from_the_record()
    {
        QFETCH(StatsRecord, s);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        // Declared before the controller that is given its address, so it is destroyed after it.
        app::MainWindow root;
        app::VelarixGUI gui(&root);
        root.controller = &gui;
        root.show();
        gui.log_queue().put(core::CompletionDialogRequest{s});
        QWidget* w = nullptr;
        // The dialog is not there right after put(): the window's pump has to take the request
        // first, and qWaitFor runs the event loop meanwhile. The lambda also leaves the window
        // found in `w`.
        QVERIFY(QTest::qWaitFor([&] { return (w = summary_window()) != nullptr; }, 5000));

        const QList<QWidget*> items = items_in(w);
        QStringList seen;
        for (QWidget* c : items)
            seen << tone_of(c) + "|" + text_of(c);
        QCOMPARE(w->windowTitle(), title);
        // The whole list is compared, so an extra line or a changed order fails as well as a
        // missing one. No row sets `carpeta`; a visible "Abrir carpeta" button would turn up here
        // as an unexpected item.
        QCOMPARE(seen, lines + QStringList{"|Aceptar"});

        // Every line fits: the window grows downwards from its 300 pixels when it must.
        QCOMPARE(w->width(), 400);
        QVERIFY(w->height() >= 300);
        for (QWidget* c : items) {
            // QRect::bottom() is the last pixel row inside, top + height - 1: a 20-pixel label at
            // y 280 ends at 299 and just fits a window 300 high. The size hint catches a line that
            // lies inside but was squeezed.
            const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
            QVERIFY2(r.bottom() < w->height() && r.height() >= c->sizeHint().height(),
                     qPrintable(QStringLiteral("%1 cut off in a window %2 high").arg(text_of(c)).arg(w->height())));
        }
        qInfo("%d lines in a window %d high", int(items.size()), w->height());

        // The lowest item is the "Aceptar" button, which the comparison above has established;
        // without that the cast could give null.
        QTest::mouseClick(qobject_cast<QPushButton*>(items.back()), Qt::LeftButton);
        // The next row looks for its dialog by title, and would find this one if it were still
        // open.
        QVERIFY(QTest::qWaitFor([] { return summary_window() == nullptr; }, 5000));
    }

    // Without a program to open folders (none on this platform plugin), "Abrir carpeta" says so
    // and gives the path, which the user can select and copy.
    void open_folder_without_a_program()
    {
        app::MainWindow root;
        app::VelarixGUI gui(&root);
        root.controller = &gui;
        root.show();
        StatsRecord s = record(3, 3, 0, 0, 6);
        s.carpeta = QStringLiteral("/datos/José/Velarix/1790012345001/recibidos/2024/03");
        gui.log_queue().put(core::CompletionDialogRequest{s});
        QWidget* w = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (w = summary_window()) != nullptr; }, 5000));
        QPushButton* abrir = nullptr;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Abrir carpeta"))
                abrir = b;
        QVERIFY(abrir);
        // The click is delivered before this call returns, so the test relies on the box opening
        // without an event loop of its own; otherwise the wait below would not start until the box
        // was closed.
        QTest::mouseClick(abrir, Qt::LeftButton);
        QWidget* box = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->isVisible() && t->windowTitle() == QStringLiteral("Abrir carpeta"))
                    box = t;
            return box != nullptr;
        }, 5000));
        auto* message = box->findChild<QLabel*>(QStringLiteral("message"));
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("No hay un programa para abrir carpetas en este equipo. Ábrela a mano: ")
                                      + QDir::toNativeSeparators(s.carpeta));
        QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Also destroys the label `message` points to, so both pointers are finished with here.
        delete box;
        w->close();
        QVERIFY(QTest::qWaitFor([] { return summary_window() == nullptr; }, 5000));
    }
};

int main(int argc, char** argv)
{
    // Must come before the QApplication, which chooses its platform plugin while it is
    // constructed. It replaces any value set outside, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Applied before the first window is built, as in tone_of() the labels' colours are matched
    // against the theme's.
    ui::apply_darkly(app);
    TestCompletionDialog tc;
    // qExec returns the number of failed tests, so the exit code is zero only when none failed.
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_completion_dialog.moc"

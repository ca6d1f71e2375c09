#include "AppTestAccess.h"
#include "app/DownloadSession.h"
#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/VelarixGUI.h"
#include "ui/LogWindow.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QDesktopServices>
#include <QTest>
#include <QTextBlock>

#include <algorithm>

#include <thread>

using namespace velarix;
using core::ProgressRecord;

namespace {

// Samples the middle of the second pixel row, since the centre of the button could hit a letter of
// its caption.
QColor button_colour(QPushButton* b)
{
    const QImage img = b->grab().toImage();
    return img.pixelColor(img.width() / 2, 1);
}

// Takes the first entry with exactly this text, or null. Each action in the menu bar must have a
// menu, as it is dereferenced directly.
QAction* menu_entry(QMainWindow& w, const QString& text)
{
    for (QAction* a : w.menuBar()->actions())
        for (QAction* e : a->menu()->actions())
            if (e->text() == text)
                return e;
    return nullptr;
}

struct Window : app::TestWindow {
    std::vector<app::LogEntry> entries() { return gui.run_log().entries(); }
    void set_downloading(bool downloading) { app::DownloadSessionTestAccess::set_downloading(gui.session(), downloading); }
};

} // namespace

// Stands in for the system browser: records what would be opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by its name, so this has to remain a slot that takes one
    // QUrl.
    void open(const QUrl& u) { opened.append(u); }
};

// addColumn and QFETCH carry these types in a QVariant, which needs them declared.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(velarix::core::Level)

class TestPump : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, when QTEST_MAIN has already made the application. The
    // colour checks depend on this theme.
    void initTestCase() { ui::apply_darkly(*qApp); }

    void initial_window()
    {
        Window w;
        QCOMPARE(w.root.windowTitle(), QStringLiteral("Velarix by Tavrenco"));
        QCOMPARE(w.root.size(), QSize(580, 130));
        QCOMPARE(w.root.minimumSize(), QSize(580, 130));
        QCOMPARE(w.root.maximumSize(), QSize(580, 130));
        QVERIFY(w.root.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w.ctl.estado_label->text(), QStringLiteral("Estado: Esperando tabla de comprobantes..."));
        QCOMPARE(w.ctl.progress_label->text(), QStringLiteral("En espera..."));
        QVERIFY(w.ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(!w.ctl.btn_iniciar->isEnabled());
        QVERIFY(!w.ctl.btn_detener->isEnabled());
        for (QPushButton* b : {w.ctl.btn_abrir_chrome, w.ctl.btn_iniciar, w.ctl.btn_detener})
            QCOMPARE(button_colour(b), QColor("#0d6efd"));
        QVERIFY(w.gui.session().pause_download_event()->is_set());
        QVERIFY(menu_entry(w.root, QStringLiteral("Acerca de...")));
        QVERIFY(menu_entry(w.root, QStringLiteral("Ver Registro Detallado")));
    }

    void text_kinds_are_logged_data()
    {
        QTest::addColumn<core::Level>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("info") << core::Level::Info << "info";
        QTest::newRow("success") << core::Level::Success << "success";
        QTest::newRow("warning") << core::Level::Warning << "warning";
        QTest::newRow("error") << core::Level::Error << "error";
    }
    void text_kinds_are_logged()
    {
        QFETCH(core::Level, level);
        QFETCH(QString, name);
        Window w;
        w.gui.log_queue().put_line(level, QStringLiteral("linea de ") + name);
        // Relies on the log of a new window being empty: a line written at start would end the
        // wait early, and back() could return that line instead.
        QTRY_VERIFY(!w.entries().empty());
        const app::LogEntry e = w.entries().back();
        QCOMPARE(e.message, QStringLiteral("linea de ") + name);
        QCOMPARE(core::level_name(e.level), name);
    }

    void progress_line_data()
    {
        QTest::addColumn<int>("actual");
        QTest::addColumn<std::optional<int>>("total");
        QTest::addColumn<double>("porcentaje");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("bar");
        QTest::newRow("half to even down") << 25 << std::optional<int>(200) << 12.5 << "12% (25 de 200 archivos)" << 12;
        QTest::newRow("half to even up") << 27 << std::optional<int>(200) << 13.5 << "14% (27 de 200 archivos)" << 14;
        QTest::newRow("nearest") << 2 << std::optional<int>(3) << 66.666 << "67% (2 de 3 archivos)" << 67;
        QTest::newRow("total 0") << 25 << std::optional<int>(0) << 0.0 << "25 archivos descargados" << 0;
        QTest::newRow("no total") << 25 << std::optional<int>() << 0.0 << "25 archivos descargados" << 0;
        QTest::newRow("first message") << 0 << std::optional<int>(0) << 0.0 << "0 archivos descargados" << 0;
    }
    void progress_line()
    {
        QFETCH(int, actual);
        QFETCH(std::optional<int>, total);
        QFETCH(double, porcentaje);
        QFETCH(QString, line);
        QFETCH(int, bar);
        Window w;
        w.ctl.progress->setValue(50);
        w.gui.log_queue().put(ProgressRecord{actual, total, porcentaje});
        QTRY_COMPARE(w.ctl.progress_label->text(), line);
        QCOMPARE(w.ctl.progress->value(), bar);
    }

    void events_are_handled_in_queue_order()
    {
        Window w;
        w.gui.log_queue().put_line(core::Level::Info, "antes");
        w.gui.log_queue().put(ProgressRecord{1, 2, 50.0});
        w.gui.log_queue().put_line(core::Level::Warning, "despues");
        QTRY_COMPARE(w.entries().size(), std::size_t(2));
        QCOMPARE(w.entries()[0].message, QStringLiteral("antes"));
        QCOMPARE(w.entries()[1].message, QStringLiteral("despues"));
        QCOMPARE(w.ctl.progress_label->text(), QStringLiteral("50% (1 de 2 archivos)"));
    }

    // How the run ended decides what "done" leaves: a whole run offers "Iniciar descarga" again at
    // once; one that fell short, or found no table at all, leaves its own status line and the
    // button to the table watch.
    void done_after_a_short_run_data()
    {
        QTest::addColumn<bool>("with_record");
        QTest::addColumn<int>("expected"); // files the run announced (it filed three)
        QTest::addColumn<bool>("chrome_closed");
        QTest::addColumn<QString>("status");
        QTest::newRow("no table, no record") << false << 0 << false << QStringLiteral("Estado: Error - Tabla no encontrada");
        QTest::newRow("one file short") << true << 4 << false << QStringLiteral("Estado: Descarga incompleta - falta 1 archivo");
        // Chrome went during the run: the count stays, with the reason.
        QTest::newRow("Chrome closed, one file short")
            << true << 4 << true << QStringLiteral("Estado: Descarga incompleta - falta 1 archivo (Chrome se cerró)");
        QTest::newRow("Chrome closed, three files short")
            << true << 6 << true << QStringLiteral("Estado: Descarga incompleta - faltan 3 archivos (Chrome se cerró)");
    }
    void done_after_a_short_run()
    {
        QFETCH(bool, with_record);
        QFETCH(int, expected);
        QFETCH(bool, chrome_closed);
        QFETCH(QString, status);
        Window w;
        w.set_downloading(true);
        w.gui.panel().cambiar(app::Estado::Descargando);
        if (with_record) {
            core::StatsRecord s;
            s.xml = 2;
            s.pdf = 1;
            s.fallidos_pdf = 1;
            s.total_esperado = expected;
            if (chrome_closed)
                s.fin = core::RunEnd::BrowserLost;
            w.gui.log_queue().put(core::CompletionDialogRequest{s});
        }
        w.gui.log_queue().put(core::RunDone{});
        QTRY_VERIFY(!w.gui.session().is_downloading());
        QCOMPARE(w.ctl.estado_label->text(), status);
        QVERIFY(!w.ctl.btn_iniciar->isEnabled());
        QVERIFY(!w.ctl.btn_detener->isEnabled());
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->windowTitle() == QStringLiteral("Descarga Incompleta"))
                t->close();
    }

    void done_resets_window()
    {
        Window w;
        // The downloading state as the run's start leaves it, and the record of a whole run.
        w.set_downloading(true);
        w.gui.panel().cambiar(app::Estado::Descargando);
        w.gui.log_queue().put(ProgressRecord{3, 4, 75.0});
        core::StatsRecord whole;
        whole.xml = 2;
        whole.pdf = 2;
        whole.total_esperado = 4;
        w.gui.log_queue().put(core::CompletionDialogRequest{whole});
        w.gui.log_queue().put(core::RunDone{});
        QTRY_VERIFY(!w.gui.session().is_downloading());
        QVERIFY(w.ctl.btn_iniciar->isEnabled());
        QVERIFY(!w.ctl.btn_detener->isEnabled());
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor("#0d6efd"));
        QCOMPARE(w.ctl.estado_label->text(), QStringLiteral("Estado: Descarga completada"));
        QCOMPARE(w.ctl.progress->value(), 100);
        QCOMPARE(w.ctl.progress->maximum(), 100);
        QTest::qWait(1000);
        QCOMPARE(w.ctl.progress->value(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(w.ctl.progress->value(), 0, 3000);
        QCOMPARE(w.ctl.progress_label->text(), QStringLiteral("En espera..."));
    }

    void reset_after_done_leaves_a_new_run_alone()
    {
        Window w;
        w.gui.log_queue().put(core::RunDone{});
        QTRY_COMPARE(w.ctl.progress->value(), 100);
        // A new run starts within the two seconds.
        w.set_downloading(true);
        w.gui.log_queue().put(ProgressRecord{1, 10, 10.0});
        QTRY_COMPARE(w.ctl.progress_label->text(), QStringLiteral("10% (1 de 10 archivos)"));
        QTest::qWait(2500);
        QCOMPARE(w.ctl.progress_label->text(), QStringLiteral("10% (1 de 10 archivos)"));
        QCOMPARE(w.ctl.progress->value(), 10);
    }

    void log_is_bounded_and_ordered_across_threads()
    {
        Window w;
        QAction* ver = menu_entry(w.root, QStringLiteral("Ver Registro Detallado"));
        ver->trigger();
        QVERIFY(w.gui.run_log().log_window());
        // 6 * 400 = 2400 lines against a buffer of 1000, so the oldest 1400 have to go.
        constexpr int threads = 6, per_thread = 400;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i)
                    w.gui.log(QStringLiteral("t%1 %2").arg(t).arg(i), core::Level::Info);
            });
        // No events run on the main thread during the join, so a log() that waited for that thread
        // would hang here.
        for (auto& th : workers)
            th.join();
        // Read before any event is processed: the workers must have filled the buffer themselves,
        // not through the main thread's queue.
        const auto entries = w.entries();
        QCOMPARE(entries.size(), std::size_t(1000));
        std::vector<int> last(threads, -1);
        for (const auto& e : entries) {
            const QStringList parts = e.message.split(' ');
            const int t = parts[0].mid(1).toInt(), i = parts[1].toInt();
            // Only growth is required within a thread, because its earliest lines may have been
            // dropped.
            QVERIFY(i > last[t]);
            last[t] = i;
        }
        // The newest 1000 of all, oldest first.
        QCOMPARE(entries.back().seq, std::uint64_t(threads * per_thread));
        // Steps of one back from 2400 make 1401 the first number kept, with no gap or repeat.
        for (std::size_t k = 1; k < entries.size(); ++k)
            QCOMPARE(entries[k].seq, entries[k - 1].seq + 1);
        // Every line reaches the open window, on the main thread, in the order logged.
        QPlainTextEdit* text = w.gui.run_log().log_window()->log_text;
        // The extra block is the empty one after the last line break.
        QTRY_COMPARE(text->document()->blockCount(), threads * per_thread + 1);
        std::vector<int> seen(threads, -1);
        for (QTextBlock b = text->document()->firstBlock(); b.isValid() && !b.text().isEmpty(); b = b.next()) {
            const QStringList parts = b.text().section("] ", 1).split(' ');
            const int t = parts[0].mid(1).toInt(), i = parts[1].toInt();
            // Stricter than the buffer check: the window drops nothing, so each thread's numbers
            // must run from 0 without a gap.
            QCOMPARE(i, seen[t] + 1);
            seen[t] = i;
        }
        // A main-thread line goes straight to the window.
        w.gui.log("principal", core::Level::Success);
        // Checked with no wait in between, so a line that went through the event queue would not
        // be there yet.
        QVERIFY(text->toPlainText().endsWith(QString::fromUtf8("\u2713 principal\n")));
    }

    void replay_of_the_buffer()
    {
        Window w;
        for (int i = 0; i < 1500; ++i)
            w.gui.log(QStringLiteral("linea %1").arg(i), i % 2 ? core::Level::Warning : core::Level::Info);
        // Stored stamps, not the clock at opening.
        app::RunLogTestAccess::set_oldest_timestamp(w.gui.run_log(), "01:02:03");
        QAction* ver = menu_entry(w.root, QStringLiteral("Ver Registro Detallado"));
        ver->trigger();
        // Turns null when the window is destroyed, which is how the wait after the close button
        // notices it.
        QPointer<ui::LogWindow> first = w.gui.run_log().log_window();
        QVERIFY(first);
        QStringList lines = first->log_text->toPlainText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1000);
        QCOMPARE(lines.first(), QStringLiteral("[01:02:03] linea 500"));
        QCOMPARE(lines.last().section("] ", 1), QStringLiteral("ADVERTENCIA: linea 1499"));

        ver->trigger(); // a second opening: the same window, nothing repeated
        QCOMPARE(w.gui.run_log().log_window(), first.data());
        QCOMPARE(first->log_text->toPlainText().split('\n', Qt::SkipEmptyParts).size(), 1000);
        const auto tops = QApplication::topLevelWidgets();
        // Counts the visible log windows, so a second one would show up even if log_window() still
        // returned the first.
        QCOMPARE(std::count_if(tops.begin(), tops.end(),
                               [](QWidget* x) { return qobject_cast<ui::LogWindow*>(x) && x->isVisible(); }),
                 1);

        // Empties the view alone; the reopened window below is filled again from the buffer.
        QTest::mouseClick(first->btn_clear, Qt::LeftButton);
        QCOMPARE(first->log_text->toPlainText(), QString());
        QTest::mouseClick(first->btn_close, Qt::LeftButton);
        QTRY_VERIFY(first.isNull());
        w.gui.log("tras cerrar"); // no window: only the buffer
        ver->trigger();
        lines = w.gui.run_log().log_window()->log_text->toPlainText().split('\n', Qt::SkipEmptyParts);
        // 999 older lines and the one logged while no window was open.
        QCOMPARE(lines.size(), 1000);
        QVERIFY(lines.last().endsWith("] tras cerrar"));
    }

    void detener_with_nothing_running()
    {
        Window w;
        // Enabled and red with nothing behind it (as an older opening error left it).
        w.gui.panel().cambiar(app::Estado::Abriendo);
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor("#dc3545"));
        QTest::mouseClick(w.ctl.btn_detener, Qt::LeftButton);
        QCOMPARE(w.entries().back().message, QStringLiteral("No hay proceso en curso para detener"));
        QCOMPARE(w.entries().back().level, core::Level::Info);
        QVERIFY(!w.ctl.btn_detener->isEnabled());
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor("#0d6efd"));
    }

    void hover_colours()
    {
        Window w;
        w.set_downloading(true); // "Detener" has something to stop
        w.gui.panel().cambiar(app::Estado::Descargando);
        struct Case {
            QPushButton* b;
            QString rest;
        };
        for (const Case& c : {Case{w.ctl.btn_abrir_chrome, "#0d6efd"}, Case{w.ctl.btn_detener, "#dc3545"}}) {
            QEvent enter(QEvent::Enter), leave(QEvent::Leave);
            QApplication::sendEvent(c.b, &enter);
            QCOMPARE(button_colour(c.b), QColor("#1C0F82"));
            QApplication::sendEvent(c.b, &leave);
            QCOMPARE(button_colour(c.b), QColor(c.rest));
        }
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(w.ctl.btn_iniciar, &enter); // disabled: keeps its colour
        QCOMPARE(button_colour(w.ctl.btn_iniciar), QColor("#0d6efd"));

        // Once nothing can be stopped, leaving "Detener" never paints it red again.
        w.set_downloading(false);
        QEvent enter_again(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(w.ctl.btn_detener, &enter_again);
        QApplication::sendEvent(w.ctl.btn_detener, &leave);
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor("#0d6efd"));
    }

    void about_window_and_link()
    {
        Window w;
        UrlCatcher catcher;
        // Set before the window opens, so the click on the link reaches the catcher and no browser
        // starts.
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        // trigger() has to return with the window still open: one that blocked in its own loop
        // would never let the checks below run.
        menu_entry(w.root, QStringLiteral("Acerca de..."))->trigger();
        QWidget* about = QApplication::activeModalWidget();
        QVERIFY(about);
        QCOMPARE(about->windowTitle(), QStringLiteral("Acerca de Velarix"));
        QCOMPARE(about->size(), QSize(450, 350));
        QStringList texts;
        for (QLabel* l : about->findChildren<QLabel*>())
            texts << l->text();
        for (const char* t : {"Velarix", "Versión 1.0.0", "Desarrollado por:", "Tavrenco", "Sitio web:",
                              "https://tavrenco.example"})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
        QCOMPARE(std::count_if(texts.begin(), texts.end(),
                               [](const QString& s) { return s.startsWith(QString::fromUtf8("• ")); }),
                 2);
        // Starts as whichever label is found first; the loop then replaces it with the one that
        // has the link's text, which the check above proved to exist.
        auto* link = about->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
        for (QLabel* l : about->findChildren<QLabel*>())
            if (l->text() == "https://tavrenco.example")
                link = l;
        QTest::mouseClick(link, Qt::RightButton);
        QCOMPARE(catcher.opened.size(), 0);
        QTest::mouseClick(link, Qt::LeftButton);
        // The whole list is compared, so one left click must open the link exactly once.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl("https://tavrenco.example")});
        QVERIFY(about->isVisible()); // stays open
        // The catcher is a local object, so the handler is removed before it goes out of scope.
        QDesktopServices::unsetUrlHandler("https");
        about->close();
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

QTEST_MAIN(TestPump)
#include "tst_pump.moc"

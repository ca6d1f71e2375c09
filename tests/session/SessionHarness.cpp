/*
 * Drives the application's main window from tests as a user would, with simulated clicks, and
 * reads back what it shows. Window builds the controller and main window, starts a run by
 * clicking, and gathers the progress, statuses and closing dialog into a RunResult while the event
 * loop keeps turning. The free functions search and measure widgets, and DialogAnswer replies to a
 * dialog from a timer. Waiting goes through wait_until, so timers and queued work proceed
 * meanwhile. The process helpers count and end the browser processes tied to the temporary
 * profile.
 */
#include "session/SessionHarness.h"

#include "browser/BuildDriver.h"
#include "browser/ProcessTools.h"
#include "support/Browser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace velarix::test {

QWidget* find_window(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    }
    return nullptr;
}

// Labels and buttons of a window that are cut short, stick out of it or overlap one another.
QString crowded_in(QWidget* w)
{
    // Hidden widgets are left out, since they take no room on screen. The filter also lets the
    // name lambda cast whatever is not a label straight to a button.
    QList<QWidget*> items;
    for (QWidget* c : w->findChildren<QWidget*>())
        if ((qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c)) && c->isVisible())
            items << c;
    QStringList out;
    const auto name = [](QWidget* c) {
        if (auto* l = qobject_cast<QLabel*>(c))
            return l->text();
        return static_cast<QAbstractButton*>(c)->text();
    };
    for (int i = 0; i < items.size(); ++i) {
        QWidget* c = items[i];
        // Widgets may sit in nested containers, so positions are mapped into the window's
        // coordinates before they are compared.
        const QRect g(c->mapTo(w, QPoint(0, 0)), c->size());
        // Wrapped text needs more height the narrower it gets, so the need is asked for the
        // current width. A label 16 px high that needs 32 is reported as "text (16 of 32 px)".
        const int needed = c->hasHeightForWidth() ? c->heightForWidth(c->width()) : c->minimumSizeHint().height();
        if (!w->rect().contains(g) || g.height() < needed)
            out << QStringLiteral("%1 (%2 of %3 px)").arg(name(c)).arg(g.height()).arg(needed);
        // Starting at i + 1 reports a pair once and never compares a widget with itself. Widgets
        // that merely touch do not count: one at y 0 with height 20 covers rows 0 to 19, so a
        // neighbour at y 20 is clear.
        for (int j = i + 1; j < items.size(); ++j)
            if (g.intersects(QRect(items[j]->mapTo(w, QPoint(0, 0)), items[j]->size())))
                out << QStringLiteral("%1 over %2").arg(name(c), name(items[j]));
    }
    return out.join(QStringLiteral("; "));
}

QStringList texts_in(QWidget* w)
{
    QList<QWidget*> items;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if ((qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c)) && c->isVisible())
            items << c;
    }
    // Gives reading order, top to bottom and then left to right: widgets at (10,40), (100,40) and
    // (10,5) come out as third, first, second. One pixel of difference in y outweighs x.
    std::stable_sort(items.begin(), items.end(), [w](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(w, QPoint(0, 0)), pb = b->mapTo(w, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QWidget* c : items) {
        if (auto* l = qobject_cast<QLabel*>(c))
            out << l->text();
        else
            out << static_cast<QAbstractButton*>(c)->text();
    }
    return out;
}

QPushButton* button_in(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QString colour_of(QWidget* w, const QString& label_text)
{
    // The character before "color:" must be the start, a semicolon or white space, so
    // "background-color: #fff; color: #c00;" yields "#c00" and not "#fff". A label without a
    // colour of its own gives an empty string.
    static const QRegularExpression rx(QStringLiteral("(?:^|[;\\s])color:\\s*([^;]+);?"));
    for (QLabel* l : w->findChildren<QLabel*>()) {
        if (l->text() == label_text)
            return rx.match(l->styleSheet()).captured(1).trimmed();
    }
    return {};
}

bool wait_until(const std::function<bool()>& cond, int ms)
{
    return QTest::qWaitFor(cond, ms);
}

// Polls every 20 ms for a window with this title. Create it before the action that opens a modal
// dialog, because that call may not return until the dialog is answered; the timer still fires
// inside the dialog's own event loop. An empty answer closes the window instead of pressing a
// button.
DialogAnswer::DialogAnswer(const QString& title, const QString& answer, std::function<void(QWidget*)> look)
{
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this, title, answer, look] {
        QWidget* w = find_window(title);
        if (!w)
            return;
        // Guarded pointer, because look runs arbitrary code that may destroy the button before the
        // click.
        QPointer<QPushButton> b = button_in(w, answer);
        if (!answer.isEmpty() && !b)
            return;
        // Stopped before look and the click, as either may turn the event loop and would otherwise
        // let this handler run again for the same dialog.
        m_timer.stop();
        if (look)
            look(w);
        if (answer.isEmpty())
            w->close();
        else if (b)
            QTest::mouseClick(b, Qt::LeftButton);
        m_answered = true;
    });
    m_timer.start();
}

Window::Window(const QString& portal_url)
{
    use_test_chrome_switches();
    // Set before the window and controller are built, so the variable is already in place for
    // anything they read while being constructed.
    m_portal = std::make_unique<ScopedEnv>("VELARIX_PORTAL_URL", portal_url);
    m_root = new app::MainWindow;
    m_gui = new app::VelarixGUI(m_root);
    m_root->controller = m_gui;
    m_root->show();
    if (!QTest::qWaitForWindowExposed(m_root))
        qWarning("the main window was not exposed");
}

Window::~Window()
{
    if (auto d = m_gui->get_driver()) {
        // An exception leaving a destructor would end the test program, so a failed quit is
        // swallowed; end_own_browser below still goes after the processes.
        try {
            d->quit();
        } catch (...) {
        }
    }
    // As at the program's end: the controller ends and joins its workers, then the window goes.
    m_root->controller = nullptr;
    delete m_gui;
    delete m_root;
    end_own_browser();
}

void Window::click(QPushButton* b)
{
    QTest::mouseClick(b, Qt::LeftButton);
}

QString Window::status() const
{
    return app::controls(*m_gui).estado_label->text();
}

QString Window::progress_line() const
{
    return app::controls(*m_gui).progress_label->text();
}

QStringList Window::log_lines() const
{
    QStringList out;
    for (const auto& e : m_gui->run_log().entries())
        out << core::level_name(e.level) + QStringLiteral(": ") + e.message;
    return out;
}

// Compares the whole line, level prefix included, as log_lines builds it.
int Window::count_line(const QString& line) const
{
    return int(log_lines().count(line));
}

// Counts over the entire log, not just new entries: to wait for a second occurrence when one is
// already there, pass 2.
bool Window::wait_logged(const QString& line, int times, int ms)
{
    return wait_until([&] { return count_line(line) >= times; }, ms);
}

QString Window::dump_log() const
{
    return log_lines().join(QLatin1Char('\n'));
}

// The start button becoming enabled is the sign that the table was found.
bool Window::open_until_table(int ms)
{
    click(app::controls(*m_gui).btn_abrir_chrome);
    return wait_until([&] { return app::controls(*m_gui).btn_iniciar->isEnabled(); }, ms);
}

Window::RunResult Window::run(int ms, const std::function<void()>& while_running)
{
    RunResult r;
    // Sampled by a timer, so what the window shows while the click is still being handled (the
    // count runs inside it, the window answering) is seen too.
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { sample(r); });
    sampler.start();
    // As a user does: after a run that fell short the button comes back once the watch sees the table.
    wait_until([&] { return app::controls(*m_gui).btn_iniciar->isEnabled(); }, 30000);
    click(app::controls(*m_gui).btn_iniciar);
    follow(r, ms, while_running);
    return r;
}

Window::RunResult Window::follow_run(int ms, const std::function<void()>& while_running)
{
    RunResult r;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { sample(r); });
    sampler.start();
    follow(r, ms, while_running);
    return r;
}

// Keeps changes only: readings A, A, B, A are stored as A, B, A.
void Window::sample(RunResult& r) const
{
    const auto note = [](QStringList& list, const QString& t) {
        if (list.isEmpty() || list.back() != t)
            list << t;
    };
    note(r.progress_lines, progress_line());
    note(r.statuses, status());
}

void Window::follow(RunResult& r, int ms, const std::function<void()>& while_running)
{
    QWidget* dialog = nullptr;
    wait_until(
        [&] {
            sample(r);
            // Called on every poll, so the callback must bear being run many times and do one-off
            // work just once itself.
            if (while_running)
                while_running();
            dialog = find_window(QStringLiteral("Descarga Completada"));
            if (!dialog)
                dialog = find_window(QStringLiteral("Descarga Incompleta"));
            return dialog != nullptr;
        },
        ms);
    // On a timeout the result holds only the sampled lines.
    if (!dialog)
        return;
    // The "done" handling follows the dialog within the same pump pass.
    wait_until([&] { return !m_gui->session().is_downloading(); }, 5000);
    sample(r);
    // Everything is read before "Aceptar" is pressed, while the dialog is still there.
    r.title = dialog->windowTitle();
    r.dialog = texts_in(dialog);
    r.crowded = crowded_in(dialog);
    for (const QString& t : r.dialog)
        r.colours[t] = colour_of(dialog, t);
    if (QPushButton* abrir = button_in(dialog, QStringLiteral("Abrir carpeta"))) {
        // The desktop's handler for files is stood in for, so nothing opens a file manager.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QTest::mouseClick(abrir, Qt::LeftButton);
        // The catcher lives on the stack, so the handler must be unset before this block ends.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        r.opened = catcher.urls;
    }
    if (QPushButton* ok = button_in(dialog, QStringLiteral("Aceptar")))
        QTest::mouseClick(ok, Qt::LeftButton);
    // Without this wait, the next run could take the old dialog for its own.
    wait_until([] { return !find_window(QStringLiteral("Descarga Completada")) && !find_window(QStringLiteral("Descarga Incompleta")); },
               5000);
}

// A search that returns no value counts as 0, the same as finding no process.
int own_chrome_count()
{
    return int(browser::find_own_processes(browser::ProcessKind::Chrome, browser::temp_profile_path(),
                                           std::chrono::seconds(10))
                   .value_or(std::vector<qint64>{})
                   .size());
}

void end_own_browser()
{
    browser::terminate_own_processes(browser::ProcessKind::ChromeDriver, browser::temp_profile_path());
    browser::terminate_own_processes(browser::ProcessKind::Chrome, browser::temp_profile_path());
}

int own_driver_count()
{
    return int(browser::find_own_processes(browser::ProcessKind::ChromeDriver, browser::temp_profile_path(),
                                           std::chrono::seconds(10))
                   .value_or(std::vector<qint64>{})
                   .size());
}

} // namespace velarix::test

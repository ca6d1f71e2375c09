#pragma once

// The real main window in the test process, pressed and read as a user would: its buttons are
// clicked with the mouse, its dialogs are found among the top-level windows and answered with
// their own buttons, its log is read from the controller's buffer.

#include "app/AppTestAccess.h"
#include "app/BrowserOpening.h"
#include "app/DownloadSession.h"
#include "app/MainWindow.h"
#include "app/RunLog.h"
#include "app/TableWatch.h"
#include "app/VelarixGUI.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QPushButton;
class QWidget;

namespace velarix::test {

// A visible top-level window with this title, or null.
QWidget* find_window(const QString& title);
// The texts of a window's labels and buttons, top to bottom.
QStringList texts_in(QWidget* w);
// Its labels and buttons that are cut short, stick out of it or overlap; empty when all fit.
QString crowded_in(QWidget* w);
QPushButton* button_in(QWidget* w, const QString& text);
// The text colour a label of the window was given ("" when none or no such label).
QString colour_of(QWidget* w, const QString& label_text);
// Waits (events running) for the condition; real milliseconds.
bool wait_until(const std::function<bool()>& cond, int ms = 60000);

// Answers a dialog that the code under test opens (and waits on) once it shows: `look` sees it
// first, then its button `answer` is clicked (an empty answer closes the window instead, as its
// close control does). Lives until answered or destroyed.
// Takes the place of the desktop's handler of an address scheme (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class DialogAnswer {
public:
    DialogAnswer(const QString& title, const QString& answer, std::function<void(QWidget*)> look = {});
    bool answered() const { return m_answered; }

private:
    QTimer m_timer;
    bool m_answered = false;
};

class Window {
public:
    // Needs the TestEnv in place; points the program at the simulator's portal.
    explicit Window(const QString& portal_url);
    ~Window();

    app::VelarixGUI& gui() { return *m_gui; }
    app::MainWindow& root() { return *m_root; }
    void click(QPushButton* b);

    QString status() const;
    QString progress_line() const;
    // "level: message" for every line logged so far.
    QStringList log_lines() const;
    int count_line(const QString& level_and_message) const;
    bool logged(const QString& level_and_message) const { return count_line(level_and_message) > 0; }
    // Waits for the line to have been logged `times` times.
    bool wait_logged(const QString& level_and_message, int times = 1, int ms = 60000);
    QString dump_log() const;

    // "Iniciar sesión" and the wait for the table watch to enable "Iniciar descarga".
    bool open_until_table(int ms = 90000);
    // The browser as the user sees it (the test plays the user in it).
    std::shared_ptr<webdriver::Session> browser() const { return m_gui->get_driver(); }

    // The lines of the completion dialog once it shows (then closed with "Aceptar"), and every
    // progress line seen meanwhile.
    struct RunResult {
        QString title;      // the dialog's window title
        QStringList dialog;
        QList<QUrl> opened; // what its "Abrir carpeta" asked the desktop to open, when it has one
        QString crowded;    // the dialog's lines that do not fit in it whole, or overlap; empty when all fit
        QMap<QString, QString> colours; // label text -> its colour
        QStringList progress_lines;
        QStringList statuses;
    };
    // Presses "Iniciar descarga" and follows the run to its completion dialog.
    RunResult run(int ms = 150000, const std::function<void()>& while_running = {});
    // Follows a run already started to its completion dialog.
    RunResult follow_run(int ms = 150000, const std::function<void()>& while_running = {});

private:
    void sample(RunResult& r) const;
    void follow(RunResult& r, int ms, const std::function<void()>& while_running);

    std::unique_ptr<ScopedEnv> m_portal;
    app::MainWindow* m_root = nullptr;
    app::VelarixGUI* m_gui = nullptr;
};

// The program's own Chrome / ChromeDriver processes (those on its private profile).
int own_chrome_count();
int own_driver_count();
// Ends them, the driver first, so that nothing a test started outlives it.
void end_own_browser();

} // namespace velarix::test

#pragma once

#include "webdriver/By.h"
#include "webdriver/DevToolsInput.h"
#include "webdriver/Element.h"
#include "webdriver/Errors.h"
#include "webdriver/FreezeWatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velarix::webdriver {

class Connection;

// One command as sent, for benchmarks that want to see where a run's time goes.
struct CommandTrace {
    const QString& method;
    const QString& path;  // after "/session/{id}"
    const QJsonValue& body;
    std::chrono::steady_clock::time_point start, end;
    bool ok;
};
using CommandObserver = void (*)(const CommandTrace&);

// One WebDriver session. Shared by every thread that drives the browser. Driver commands are sent
// under the connection's lock, one at a time; the DevTools input channel has a lock of its own, so
// a mouse event or a click's script may go out on the browser's socket while a driver command is
// in flight.
class Session : public std::enable_shared_from_this<Session> {
public:
    // Creates a session on a running ChromeDriver at http://host:port with the given capabilities
    // (the "capabilities" object of the W3C New Session command).
    static std::shared_ptr<Session> create(const QString& host, int port, const QJsonObject& capabilities);
    virtual ~Session();

    const QString& session_id() const { return m_session_id; }

    // Returns when the browser reports the page loaded.
    void navigate(const QString& url);
    QString current_url();
    QString title();
    QString page_source();

    // Synchronous script. Arguments may be plain JSON values or Element::to_json(); the result keeps
    // element references in wire form: use as_element()/as_elements() to turn them into Elements.
    QJsonValue execute_script(const QString& script, const QJsonArray& args = {});
    // The same with the element as its first argument, run on the browser's own DevTools socket
    // when the session has one and the element's document is still the one its frame shows, which
    // saves the driver's round trip; otherwise, and whenever the socket cannot say (an error of the
    // script too), through the driver, which then answers as it always does. The script answers
    // plain JSON (an element in its answer does not come back as a reference).
    QJsonValue execute_script_on(const Element& el, const QString& script, const QJsonArray& more_args = {});
    // Finds the element's node on the socket ahead of the next execute_script_on for it, which then
    // takes one exchange instead of two (the check that its document is still current stays
    // there). One element at a time; nothing to do without a socket. Never throws.
    void prepare_script_on(const Element& el);
    std::optional<Element> as_element(const QJsonValue& v);
    std::vector<Element> as_elements(const QJsonValue& v);

    Element find_element(const By& by);
    std::vector<Element> find_elements(const By& by);

    // A Chrome DevTools command through ChromeDriver's own endpoint (POST .../goog/cdp/execute);
    // answers the command's result. A driver without it answers "unknown command".
    QJsonValue execute_cdp_command(const QString& cmd, const QJsonObject& params = {});
    // Input.dispatchMouseEvent on the browser's own DevTools socket when the session has one (a
    // browser we started), which saves the driver's round trip; otherwise, or when that socket
    // cannot be opened, through the driver's endpoint. Throws as execute_cdp_command does; an
    // event that went out on the socket and got no answer is a TimeoutError (it may have acted),
    // and is never sent again.
    QJsonValue dispatch_mouse_event(const QJsonObject& params);
    // A click's press and release (Input.dispatchMouseEvent parameters). On the socket both go out
    // together, one round trip, and the browser takes them in that order; through the driver one
    // after the other, the release once the press was taken. Throws for the press as
    // dispatch_mouse_event does (a release that went with a refused press finds nothing to end).
    // False when the release failed: the press may have acted, so that click is never sent again.
    bool dispatch_click(const QJsonObject& press, const QJsonObject& release);

    // The browser's DevTools port on 127.0.0.1 and the path of its browser-wide socket, for a
    // browser we started; port 0 otherwise.
    struct DevToolsEndpoint {
        int port = 0;
        QString browser_path;
    };
    DevToolsEndpoint devtools_endpoint() const { return m_devtools; }
    // The folder the browser saves its downloads in, as its start gave it to Chrome (clean, with
    // forward slashes); empty for a session we did not start.
    const QString& download_folder() const { return m_download_folder; }

    void switch_to_default_content();
    void switch_to_frame(int index);
    void maximize_window();

    // Ends the session; for a browser we launched, also closes that Chrome and stops that
    // ChromeDriver. Never waits behind a command in flight, which then fails with
    // InvalidSessionIdError (as every later command does). Safe to call twice; never throws.
    virtual void quit();
    // How long quit() waits for the driver to answer its delete (while another command is in
    // flight, and otherwise).
    static constexpr std::chrono::milliseconds QUIT_DELETE_LIMIT_BUSY{300};
    static constexpr std::chrono::milliseconds QUIT_DELETE_LIMIT{2000};
    bool is_quit() const;

    // A browser we started is watched while a command waits on it (FreezeWatch): when its page no
    // longer answers its DevTools socket, the command fails with BrowserFrozenError, and so does
    // every later one for as long as the page stays silent (each asks it once, PROBE_LIMIT at
    // most). A short command that ran out of its own limit asks the page at once. One thread's
    // command at a time is watched, as the run is the browser's one user while it lasts.
    // Whether the page answers a trivial evaluation within `limit` (true when there is nothing to
    // ask: no socket, no page).
    bool page_answers(std::chrono::milliseconds limit);
    // Leaves the tab on `url` with Chrome's own page for a site that took too long to answer, so
    // that the address bar shows it and a reload by hand asks for it again; the request is never
    // sent. False when that could not be done (no DevTools socket, a browser that does not answer).
    bool show_timed_out_page(const QString& url, std::chrono::milliseconds limit);
    // How long the probe may take besides, to see whether a page that did not answer is loading.
    static constexpr std::chrono::milliseconds NAVIGATION_CHECK_LIMIT{1000};
    // For the DevTools input channel, whose commands are watched the same way: fails at once while
    // the page stays silent after a freeze, then watches the one command the guard is held for.
    FreezeWatch::Watching watch_freeze();
    // The failure a frozen browser gives (and the mark that makes later commands ask first).
    [[noreturn]] void frozen();
    void mark_frozen() { m_frozen = true; }
    bool marked_frozen() const { return m_frozen.load(); }

    // Low level: one command, answers the "value" member. Throws WebDriverError subclasses.
    QJsonValue command(const QString& method, const QString& path_after_session, const QJsonValue& body = {});
    // The same within a limit of its own (a short check that must not wait out the command timeout).
    QJsonValue command(const QString& method, const QString& path_after_session, const QJsonValue& body,
                       std::chrono::milliseconds limit);

    // Bounded time for one exchange with the driver (a dead driver never hangs a caller forever).
    void set_command_timeout(std::chrono::milliseconds t);
    std::chrono::milliseconds command_timeout() const;

    // Called after every command of every session; none by default. Benchmarks only.
    static void set_command_observer(CommandObserver observer);
    static CommandObserver command_observer();

protected:
    Session(std::shared_ptr<Connection> conn, QString session_id);
    // POST /session on the connection; answers the new session id (and sets the connection's
    // page-load limit from the granted capabilities).
    static QString open_session(Connection& conn, const QJsonObject& capabilities);
    // Called by quit() after the session is deleted; the launched browser closes its processes here.
    virtual void on_quit() {}
    // The browser's DevTools port on 127.0.0.1 and its browser-wide socket's path (see
    // devtools_endpoint); set once, before the session is handed to anyone.
    void set_devtools_port(int port, const QString& browser_path = QString());
    // The download folder its start gave the browser; set once, like the port.
    void set_download_folder(const QString& folder) { m_download_folder = folder; }

private:
    // The DevTools path of the driver's tab (else of the first page that is not Chrome's own);
    // empty when there is none, nothing when the browser does not answer within `limit`.
    std::optional<QString> page_path(std::chrono::milliseconds limit);
    // The tab on that DevTools path is going to another address than the one it shows.
    bool navigation_in_flight(int port, const QString& page_path, std::chrono::milliseconds limit);

    std::shared_ptr<Connection> m_conn;
    QString m_session_id;
    std::atomic<bool> m_quit{false};
    DevToolsEndpoint m_devtools;
    QString m_download_folder;
    DevToolsInput m_input{*this};
    std::atomic<bool> m_frozen{false};
    // Last: its thread asks this session's page, so it ends before anything else goes.
    std::unique_ptr<FreezeWatch> m_freeze;
};

} // namespace velarix::webdriver

#pragma once

#include "webdriver/DevToolsLink.h"
#include "webdriver/Element.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velarix::webdriver {

class Session;
class WebDriverTestAccess;

// The browser's own DevTools socket to the driver's current tab, for the mouse events and the
// scripts of a click, which it carries without the driver's round trip. It has a lock of its own,
// apart from the driver link's, and is opened on first use. Every call answers nothing when the
// command did not go out on the socket (no socket to be had): the session then sends it through
// the driver, which carries this and every later one.
class DevToolsInput {
public:
    explicit DevToolsInput(Session& session);
    ~DevToolsInput();
    DevToolsInput(const DevToolsInput&) = delete;
    DevToolsInput& operator=(const DevToolsInput&) = delete;

    // The browser's DevTools port on 127.0.0.1; 0: none, and everything goes through the driver.
    void set_port(int port);

    // Input.dispatchMouseEvent. An event that went out and got no answer is a TimeoutError (it
    // may have acted); it is never sent again.
    std::optional<QJsonValue> mouse_event(const QJsonObject& params);
    // A press and its release in one exchange, taken by the browser in that order. Throws for the
    // press as mouse_event does; false when the release failed.
    std::optional<bool> click(const QJsonObject& press, const QJsonObject& release);
    // The script with the element as its first argument, when the element's document is still
    // the one its frame shows and the script answered; nothing otherwise.
    std::optional<QJsonValue> script_on(const Element& el, const QString& script, const QJsonArray& more_args);
    // Finds the element's node ahead of the next script_on for it. Never throws.
    void prepare(const Element& el);

    // From any thread: the command in flight fails at once.
    void abort();
    // From any thread: only the command in flight fails; the next one opens the socket again.
    void interrupt();
    // The driver's current tab as a DevTools target, once the socket was sought; empty before.
    QString page_handle();

private:
    friend class WebDriverTestAccess;
    // The path of a tab's socket before the target's id; tests give another to make the
    // handshake fail, as it fails for a browser that refuses the socket.
    static void set_path_prefix(const std::string& prefix);

    // The socket to the driver's current tab (its window handle is the DevTools target), or null
    // when there is none to be had.
    std::shared_ptr<DevToolsLink> link();
    void drop_link();

    Session& m_session;
    std::mutex m_mutex;
    int m_port = 0;
    bool m_failed = false;
    std::shared_ptr<DevToolsLink> m_link;
    QString m_handle;
    // The node prepare() found: the element, the browser's handle on the node, and the group that
    // holds it until it is released.
    struct PreparedNode {
        QString element_id, object, group;
    };
    std::optional<PreparedNode> m_prepared;
};

} // namespace velarix::webdriver

#pragma once

#include "Scenario.h"

#include <QJsonArray>

#include <memory>

namespace velarix::sim {

// The simulated portal: an HTTP server on 127.0.0.1 with its own thread pool, so a download that
// hangs or crawls never holds up page requests.
class PortalServer {
public:
    explicit PortalServer(Scenario scenario);
    ~PortalServer();
    PortalServer(const PortalServer&) = delete;
    PortalServer& operator=(const PortalServer&) = delete;

    // Binds 127.0.0.1:port (0 = a free port) and serves on a background thread.
    // Answers the bound port; throws std::runtime_error when the port cannot be had.
    int start(int port);
    // Wakes every slow or hanging answer and stops serving. Safe to call twice.
    void stop();

    QJsonArray served() const;
    QJsonArray documents() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace velarix::sim

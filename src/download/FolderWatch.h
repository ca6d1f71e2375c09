#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace velarix::download {

// Wakes a waiting thread as soon as a name in one folder appears, changes or goes, or a file in
// it has been written (inotify on Linux, a change notification on Windows). Changes made after construction are never missed:
// one made while nobody waits makes the next wait() return at once. Where the system offers no
// notification, wait() sleeps a short fixed step instead, so the caller's loop is a fine poll.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Blocks until a change or until `max` has passed; true when something changed (or may have).
    bool wait(std::chrono::milliseconds max);
    // False when the notification could not be set up and wait() only sleeps.
    bool notifies() const;

    // The step of the fine poll used without a notification.
    static constexpr std::chrono::milliseconds POLL_STEP{20};

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

} // namespace velarix::download

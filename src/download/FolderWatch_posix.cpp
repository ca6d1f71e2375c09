#include "download/FolderWatch.h"

#include <QFile>

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace velarix::download {

struct FolderWatch::Impl {
    int fd = -1;
};

FolderWatch::FolderWatch(const QString& folder)
    : m(std::make_unique<Impl>())
{
#ifdef __linux__
    m->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m->fd < 0)
        return;
    // The browser creates the marker, renames it to the final name, and filing moves the file
    // away; a file written under its own name (created empty first) counts once it is closed.
    constexpr uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE;
    if (inotify_add_watch(m->fd, QFile::encodeName(folder).constData(), mask) < 0) {
        ::close(m->fd);
        m->fd = -1;
    }
#else
    (void)folder;
#endif
}

FolderWatch::~FolderWatch()
{
#ifdef __linux__
    if (m->fd >= 0)
        ::close(m->fd);
#endif
}

bool FolderWatch::notifies() const
{
    return m->fd >= 0;
}

bool FolderWatch::wait(std::chrono::milliseconds max)
{
    max = std::max(max, std::chrono::milliseconds(0));
#ifdef __linux__
    if (m->fd >= 0) {
        pollfd p{m->fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<std::chrono::milliseconds::rep>(max.count(), 1 << 30)));
        if (r == 0)
            return false;
        if (r < 0)
            return errno == EINTR;
        // Take every queued event; the caller looks at the folder itself.
        alignas(inotify_event) char buf[4096];
        while (::read(m->fd, buf, sizeof buf) > 0) {
        }
        return true;
    }
#endif
    std::this_thread::sleep_for(std::min(max, POLL_STEP));
    return true;
}

} // namespace velarix::download

/*
 * Hands the folder, in native form, to a win::FolderChanges and lets wait() block on it while it
 * is valid; otherwise wait() sleeps at most POLL_STEP and answers true, so the caller looks again.
 */
#include "download/FolderWatch.h"

#include "win/WinFiles.h"

#include <QDir>

#include <algorithm>
#include <thread>

namespace velarix::download {

struct FolderWatch::Impl {
    explicit Impl(const QString& folder)
        : changes(QDir::toNativeSeparators(folder).toStdWString())
    {
    }
    win::FolderChanges changes;
};

FolderWatch::FolderWatch(const QString& folder)
    : m(std::make_unique<Impl>(folder))
{
}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::notifies() const
{
    return m->changes.valid();
}

bool FolderWatch::wait(std::chrono::milliseconds max)
{
    max = std::max(max, std::chrono::milliseconds(0));
    // Cut to 0x7FFFFFFF, so the cast to a 32-bit unsigned long keeps the value.
    if (m->changes.valid())
        return m->changes.wait(static_cast<unsigned long>(std::min<std::chrono::milliseconds::rep>(max.count(), 0x7FFFFFFF)));
    std::this_thread::sleep_for(std::min(max, POLL_STEP));
    return true;
}

} // namespace velarix::download

#include "download/FolderWatch.h"

#include <QDir>

#include <algorithm>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velarix::download {

struct FolderWatch::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

FolderWatch::FolderWatch(const QString& folder)
    : m(std::make_unique<Impl>())
{
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    // The browser creates the marker, renames it to the final name, and filing moves the file
    // away (FILE_NAME: creation, renaming, deletion); SIZE covers a file written under its own name.
    m->handle = FindFirstChangeNotificationW(path.c_str(), FALSE,
                                             FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
}

FolderWatch::~FolderWatch()
{
    if (m->handle != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(m->handle);
}

bool FolderWatch::notifies() const
{
    return m->handle != INVALID_HANDLE_VALUE;
}

bool FolderWatch::wait(std::chrono::milliseconds max)
{
    max = std::max(max, std::chrono::milliseconds(0));
    if (m->handle != INVALID_HANDLE_VALUE) {
        const DWORD ms = DWORD(std::min<std::chrono::milliseconds::rep>(max.count(), 0x7FFFFFFF));
        const DWORD r = WaitForSingleObject(m->handle, ms);
        if (r == WAIT_TIMEOUT)
            return false;
        // Re-armed before the caller looks, so a change made after the look signals again.
        if (r != WAIT_OBJECT_0 || !FindNextChangeNotification(m->handle)) {
            FindCloseChangeNotification(m->handle);
            m->handle = INVALID_HANDLE_VALUE;
        }
        return true;
    }
    std::this_thread::sleep_for(std::min(max, POLL_STEP));
    return true;
}

} // namespace velarix::download

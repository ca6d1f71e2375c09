#pragma once

// What the window tests set up beyond the buttons: a run's state without a real run, and a
// stored time stamp. The controller's parts name these as friends.

#include "app/DownloadSession.h"
#include "app/RunLog.h"

namespace velarix::app {

class DownloadSessionTestAccess {
public:
    static void set_downloading(DownloadSession& s, bool downloading) { s.m_is_downloading = downloading; }
};

class RunLogTestAccess {
public:
    static void set_oldest_timestamp(RunLog& log, const QString& stamp)
    {
        std::lock_guard lock(log.m_log_mutex);
        log.m_log_buffer.front().timestamp = stamp;
    }
};

} // namespace velarix::app

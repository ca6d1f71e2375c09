#pragma once

#include "core/LogQueue.h"

#include <QString>

#include <functional>

namespace velarix::core {

using LogCallback = std::function<void(const QString& message, Level level)>;

// Posts through `cb` when there is one; a broken sink must not change what the caller does.
inline void log_to(const LogCallback& cb, const QString& message, Level level)
{
    if (!cb)
        return;
    try {
        cb(message, level);
    } catch (...) {
        // A line that could not be shown is lost; the step it reported goes on.
    }
}

} // namespace velarix::core

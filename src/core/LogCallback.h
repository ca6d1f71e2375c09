#pragma once

#include <QString>

#include <functional>

namespace velarix::core {

// (message, level). A null level means "info": a few lines are logged without one.
using LogCallback = std::function<void(const QString& message, const QString& level)>;

// Posts through `cb` when there is one; a broken sink must not change what the caller does.
inline void log_to(const LogCallback& cb, const QString& message, const QString& level)
{
    if (!cb)
        return;
    try {
        cb(message, level);
    } catch (...) {
    }
}

inline QString level_or_info(const QString& level)
{
    return level.isNull() ? QStringLiteral("info") : level;
}

} // namespace velarix::core

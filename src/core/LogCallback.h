#pragma once

#include <QString>

#include <functional>

namespace velarix::core {

// (message, level). A null level means "info": a few lines are logged without one.
using LogCallback = std::function<void(const QString& message, const QString& level)>;

inline QString level_or_info(const QString& level)
{
    return level.isNull() ? QStringLiteral("info") : level;
}

} // namespace velarix::core

#pragma once

#include <QString>

#include <exception>

namespace velarix::core {

// The text a failure carries, as the user reads it in the log.
inline QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The same for a caught failure of any type; `unknown` when it carries no text.
inline QString error_text(const std::exception_ptr& e, const QString& unknown)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return error_text(x);
    } catch (...) {
        return unknown;
    }
}

} // namespace velarix::core

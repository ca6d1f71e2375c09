#pragma once

#include <QString>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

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

// The failure's own type, readable ("velarix::webdriver::TimeoutError"), for diagnostics.
inline QString type_name(const std::exception& e)
{
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char* dem = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && dem) {
        QString name = QString::fromUtf8(dem);
        std::free(dem);
        return name;
    }
    std::free(dem);
#endif
    return QString::fromUtf8(raw);
}

} // namespace velarix::core

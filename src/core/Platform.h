#pragma once

namespace velarix::core {

// Process-creation flag that keeps a console program from opening a console window.
#ifdef _WIN32
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0;
#endif

} // namespace velarix::core

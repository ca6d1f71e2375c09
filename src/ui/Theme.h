#pragma once

#include <QString>

namespace velarix::ui {

// The one colour theme of the program ("darkly").
QString darkly_style_sheet();

} // namespace velarix::ui

#include "ui/Theme.h"

namespace velarix::ui {

QString darkly_style_sheet()
{
    return QStringLiteral("QWidget { background-color: #222222; color: #ffffff; }"
                          "QPushButton { background-color: #0d6efd; color: #ffffff; border: none; padding: 4px 10px; }"
                          "QPushButton:disabled { background-color: #444444; color: #aaaaaa; }");
}

} // namespace velarix::ui

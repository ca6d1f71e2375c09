#pragma once

#include <QFont>
#include <QString>

class QApplication;
class QPushButton;

namespace velarix::ui {

// Named colour roles of the one theme ("darkly").
enum class Role { Primary, Secondary, Success, Info, Warning, Danger, Light, Dark };

QString theme_color(Role r);
inline constexpr const char* THEME_BACKGROUND = "#222222";
inline constexpr const char* THEME_FOREGROUND = "#ffffff";
inline constexpr const char* THEME_INPUT_BACKGROUND = "#2f2f2f";
inline constexpr const char* THEME_SELECTION = "#555555";

// The application style sheet of the theme.
QString darkly_style_sheet();
// Palette and style sheet of the theme on the whole application.
void apply_darkly(QApplication& app);

// "Arial" / "Consolas" where installed, else the platform's sans-serif / monospace family.
QFont arial_font(int point_size, bool bold = false);
QFont consolas_font(int point_size);
// The theme's default font family at the given size.
QFont default_font(int point_size, bool bold = false);

// Classic push button with directly set colours: flat, white text, hand pointer. width_chars 0
// keeps the natural width. disabled_fg is the text colour while disabled.
void style_classic_button(QPushButton* b, const QString& bg, const QString& pressed_bg,
                          const QFont& font, int pad_x, int pad_y, int width_chars,
                          int border = 0, const QString& disabled_fg = QStringLiteral("#999999"));
// Changes the resting background of a classic button, keeping the rest of its look.
void set_classic_button_bg(QPushButton* b, const QString& bg);
QString classic_button_bg(const QPushButton* b);

// Themed button in a role's colours (e.g. "Aceptar" primary).
void style_themed_button(QPushButton* b, Role r, int width_chars);

} // namespace velarix::ui

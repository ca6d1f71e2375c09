#include "ui/Theme.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPushButton>

namespace velarix::ui {

QString theme_color(Role r)
{
    switch (r) {
    case Role::Primary: return QStringLiteral("#375a7f");
    case Role::Secondary: return QStringLiteral("#444444");
    case Role::Success: return QStringLiteral("#00bc8c");
    case Role::Info: return QStringLiteral("#3498db");
    case Role::Warning: return QStringLiteral("#f39c12");
    case Role::Danger: return QStringLiteral("#e74c3c");
    case Role::Light: return QStringLiteral("#adb5bd");
    case Role::Dark: return QStringLiteral("#303030");
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new role lacks a case.
    return QStringLiteral("#ffffff");
}

QString darkly_style_sheet()
{
    const QString bg = THEME_BACKGROUND, fg = THEME_FOREGROUND;
    return QStringLiteral(
               "QWidget { background-color: %1; color: %2; }"
               "QMenuBar { background-color: %3; color: %2; }"
               "QMenuBar::item:selected { background-color: %4; }"
               "QMenu { background-color: %3; color: %2; border: 1px solid %5; }"
               "QMenu::item:selected { background-color: %4; }"
               "QPlainTextEdit, QTextEdit, QLineEdit { background-color: %6; color: %2;"
               " selection-background-color: %7; }"
               "QScrollBar:vertical { background: %3; width: 12px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %5; min-height: 20px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar:horizontal { background: %3; height: 12px; margin: 0; }"
               "QScrollBar::handle:horizontal { background: %5; min-width: 20px; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
               // Windows' own style draws these light whatever the palette says: light text on white.
               "QHeaderView::section { background-color: %3; color: %2; border: 1px solid %5; padding: 2px 4px; }"
               "QTableCornerButton::section { background-color: %3; border: 1px solid %5; }"
               "QTabWidget::pane { border: 1px solid %5; }"
               "QTabBar::tab { background-color: %3; color: %2; border: 1px solid %5; padding: 4px 10px; }"
               "QTabBar::tab:selected { background-color: %5; }"
               "QFrame[frameShape=\"4\"] { color: %5; background-color: %5; max-height: 1px; }"
               "QProgressBar { background-color: %3; border: none; }"
               "QToolTip { background-color: %3; color: %2; border: 1px solid %5; }")
        .arg(bg, fg, theme_color(Role::Dark), theme_color(Role::Primary), theme_color(Role::Secondary),
             THEME_INPUT_BACKGROUND, THEME_SELECTION);
}

void apply_darkly(QApplication& app)
{
    QPalette p;
    const QColor bg(THEME_BACKGROUND), fg(THEME_FOREGROUND);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Base, QColor(THEME_INPUT_BACKGROUND));
    p.setColor(QPalette::AlternateBase, QColor(theme_color(Role::Dark)));
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::Button, QColor(theme_color(Role::Secondary)));
    p.setColor(QPalette::ButtonText, fg);
    p.setColor(QPalette::Highlight, QColor(THEME_SELECTION));
    p.setColor(QPalette::HighlightedText, fg);
    p.setColor(QPalette::ToolTipBase, QColor(theme_color(Role::Dark)));
    p.setColor(QPalette::ToolTipText, fg);
    p.setColor(QPalette::Link, QColor(theme_color(Role::Info)));
    // The calls above set a role for every colour group, disabled included, so these overrides
    // must come after them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(theme_color(Role::Light)));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(theme_color(Role::Light)));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(theme_color(Role::Light)));
    app.setPalette(p);
    app.setStyleSheet(darkly_style_sheet());
}

namespace {

// Builds the sheet purely from the button's velarix_ properties, so they must be set before this
// is called. A border of 1 with background #0d6efd gives "border: 1px outset #0d6efd;", while 0 or
// a missing value gives no border.
QString classic_sheet(const QPushButton* b)
{
    const QString bg = b->property("velarix_bg").toString();
    const QString pressed = b->property("velarix_pressed_bg").toString();
    const int border = b->property("velarix_border").toInt();
    const QString border_rule = border > 0
        ? QStringLiteral("border: %1px outset %2;").arg(border).arg(bg)
        : QStringLiteral("border: none;");
    // Each arg call fills the lowest markers still left, so the order of the chain matters.
    // Vertical padding comes first, as in style sheets: pad_y 6 and pad_x 12 become "padding: 6px
    // 12px".
    return QStringLiteral("QPushButton { background-color: %1; color: white; %2 padding: %3px %4px; }"
                          "QPushButton:pressed { background-color: %5; color: white; }"
                          "QPushButton:disabled { color: %6; }")
        .arg(bg, border_rule)
        .arg(b->property("velarix_pad_y").toInt())
        .arg(b->property("velarix_pad_x").toInt())
        .arg(pressed, b->property("velarix_disabled_fg").toString());
}

} // namespace

// The style hint makes font matching fall back to the platform's sans-serif or monospace family
// where the named one is missing, without walking the whole font database at start.
QFont arial_font(int point_size, bool bold)
{
    QFont f(QStringLiteral("Arial"), point_size);
    f.setStyleHint(QFont::SansSerif);
    f.setBold(bold);
    return f;
}

QFont consolas_font(int point_size)
{
    QFont f(QStringLiteral("Consolas"), point_size);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

// Starts from a copy of the application's font, so a later change of that font does not reach the
// result.
QFont default_font(int point_size, bool bold)
{
    QFont f = QApplication::font();
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

void style_classic_button(QPushButton* b, const QString& bg, const QString& pressed_bg,
                          const QFont& font, int pad_x, int pad_y, int width_chars, int border,
                          const QString& disabled_fg)
{
    b->setFlat(true);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("velarix_bg", bg);
    b->setProperty("velarix_pressed_bg", pressed_bg);
    b->setProperty("velarix_pad_x", pad_x);
    b->setProperty("velarix_pad_y", pad_y);
    b->setProperty("velarix_border", border);
    b->setProperty("velarix_disabled_fg", disabled_fg);
    // Must follow the setProperty calls, since the sheet is read back from them.
    b->setStyleSheet(classic_sheet(b));
    // The width is counted in digits of the given font plus padding and border on both sides. With
    // digits 7 pixels wide, 10 characters, pad_x 12 and border 1, the minimum is 70 + 26 = 96.
    if (width_chars > 0) {
        const QFontMetrics fm(font);
        b->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * width_chars + 2 * (pad_x + border));
    }
}

// An unchanged colour returns early and spares the button a new style sheet. The outset border
// follows the new background because the sheet derives it from the same property; the pressed
// colour stays as first given.
void set_classic_button_bg(QPushButton* b, const QString& bg)
{
    if (b->property("velarix_bg").toString() == bg)
        return;
    b->setProperty("velarix_bg", bg);
    b->setStyleSheet(classic_sheet(b));
}

QString classic_button_bg(const QPushButton* b)
{
    return b->property("velarix_bg").toString();
}

// Leaves the velarix_ properties unset, so set_classic_button_bg is not for buttons styled only
// here: it would replace this sheet with one built from missing values.
void style_themed_button(QPushButton* b, Role r, int width_chars)
{
    const QColor base(theme_color(r));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %1;"
                                    " padding: 5px 12px; }"
                                    "QPushButton:hover { background-color: %2; }"
                                    "QPushButton:pressed { background-color: %3; }"
                                    "QPushButton:disabled { background-color: %4; color: #999999; }")
                         .arg(base.name(), base.lighter(115).name(), base.darker(115).name(),
                              theme_color(Role::Secondary)));
    if (width_chars > 0) {
        const QFontMetrics fm(b->font());
        // The 24 is the 12px side padding of the sheet above, taken twice.
        b->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * width_chars + 24);
    }
}

} // namespace velarix::ui

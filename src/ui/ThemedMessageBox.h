#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class QPushButton;

namespace velarix::ui {

// A modal notice or question in the theme, with a glyph per kind and a row of coloured buttons.
// Construction shows it and returns at once; show() waits (the event loop running) until it is gone.
class ThemedMessageBox : public QWidget {
    Q_OBJECT
public:
    ThemedMessageBox(QWidget* parent, const QString& title, const QString& message,
                     const QString& dialog_type = QStringLiteral("info"),
                     const QStringList& buttons = {QStringLiteral("OK")});

    // The index of the button used, or nothing when the box was destroyed some other way.
    std::optional<int> show();
    void on_button_click(int button_index);

    std::optional<int> result;
    QList<QPushButton*> button_widgets;

    // Glyph and colour of a kind; any unknown kind is "info".
    static QString glyph_for(const QString& dialog_type);
    static QString color_for(const QString& dialog_type);
    static bool is_affirmative(const QString& label);

signals:
    void answered(int button_index);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool m_closing = false;
};

void show_info(QWidget* parent, const QString& title, const QString& message);
void show_error(QWidget* parent, const QString& title, const QString& message);
void show_warning(QWidget* parent, const QString& title, const QString& message);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& message);
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& message);

// Waits, with the event loop running, until the window is destroyed (at once when it is null).
void wait_until_destroyed(QWidget* w);

// Centres a window of the given size on its screen (divisions rounding down).
void centre_on_screen(QWidget* w, int width, int height);

} // namespace velarix::ui

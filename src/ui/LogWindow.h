#pragma once

#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velarix::ui {

// The detailed running log: one coloured line per entry, newest at the bottom. Not modal.
class LogWindow : public QWidget {
    Q_OBJECT
public:
    explicit LogWindow(QWidget* master);

    // Appends one line and scrolls to it; no timestamp means the current time.
    void add_log(const QString& message, const QString& level = QStringLiteral("info"),
                 std::optional<QString> timestamp = {});
    void clear_logs();

    // The line text and its colour for a level.
    static QString format_line(const QString& timestamp, const QString& message, const QString& level);
    static QString color_for(const QString& level);

    QLabel* heading = nullptr;
    QFrame* button_strip = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_close = nullptr;
};

} // namespace velarix::ui

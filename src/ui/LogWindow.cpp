/*
 * Shows the activity log in a read-only text area with buttons to clear and close it. Lines come
 * in through add_log, which takes the text from format_line and the colour from color_for, appends
 * the result and scrolls to it. Like other widget code it must run on the GUI thread. Closing
 * deletes the window, so whoever feeds it must stop using the pointer then.
 */
#include "ui/LogWindow.h"

#include "ui/Resources.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace velarix::ui {

// Levels are compared exactly, in lower case, and an unknown one gets the plain form. "10:15:00",
// "Sin red" and "error" give "[10:15:00] ERROR: Sin red". Both values go into a single arg call so
// that a "%1" or "%2" inside the message is left as it is; chained calls would replace it.
QString LogWindow::format_line(const QString& timestamp, const QString& message, const QString& level)
{
    if (level == QLatin1String("error"))
        return QStringLiteral("[%1] ERROR: %2").arg(timestamp, message);
    if (level == QLatin1String("warning"))
        return QStringLiteral("[%1] ADVERTENCIA: %2").arg(timestamp, message);
    if (level == QLatin1String("success"))
        return QStringLiteral("[%1] \u2713 %2").arg(timestamp, message);
    return QStringLiteral("[%1] %2").arg(timestamp, message);
}

// Tests the same level names as format_line, so a new level needs a branch in both. Unknown levels
// are grey.
QString LogWindow::color_for(const QString& level)
{
    if (level == QLatin1String("error"))
        return QStringLiteral("#dc3545");
    if (level == QLatin1String("warning"))
        return QStringLiteral("#ffc107");
    if (level == QLatin1String("success"))
        return QStringLiteral("#28a745");
    return QStringLiteral("#6c757d");
}

LogWindow::LogWindow(QWidget* master) : QWidget(master, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Registro Detallado - Velarix"));
    resize(800, 500);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    heading = new QLabel(QStringLiteral("Registro de Actividad"), this);
    heading->setFont(default_font(12, true));
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    outer->addWidget(heading);
    outer->addSpacing(10);

    // The strip is given the window's own background by name, because its style sheet needs an
    // explicit colour; the dark fallback serves a palette without a valid one.
    QColor strip_bg = palette().color(QPalette::Window);
    if (!strip_bg.isValid())
        strip_bg = QColor(QStringLiteral("#2b2b2b"));

    log_text = new QPlainTextEdit(this);
    log_text->setReadOnly(true);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WordWrap);
    log_text->setFont(consolas_font(9));
    log_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #2b2b2b; color: #f8f9fa; border: none; }"));
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Must come after setReadOnly, which sets interaction flags of its own and would replace
    // these. Keyboard selection is added so that text can be selected and copied without the
    // mouse.
    log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    outer->addWidget(log_text, 1);

    // Fixed height, so the text area is what gives up space when the window shrinks.
    button_strip = new QFrame(this);
    button_strip->setFixedHeight(65);
    button_strip->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(strip_bg.name()));
    auto* strip = new QHBoxLayout(button_strip);
    // The margins of 10 above and below leave 45 of the strip's 65 pixels for the buttons.
    strip->setContentsMargins(0, 10, 0, 10);
    btn_clear = new QPushButton(QStringLiteral("Limpiar"), button_strip);
    btn_close = new QPushButton(QStringLiteral("Cerrar"), button_strip);
    style_classic_button(btn_clear, QStringLiteral("#6c757d"), QStringLiteral("#5a6268"), arial_font(10, true),
                         20, 10, 14, 2, QStringLiteral("white"));
    style_classic_button(btn_close, QStringLiteral("#0d6efd"), QStringLiteral("#0b5ed7"), arial_font(10, true),
                         20, 10, 14, 2, QStringLiteral("white"));
    // Neither button takes keyboard focus, so a stray Space cannot clear the log or close the
    // window.
    btn_clear->setFocusPolicy(Qt::NoFocus);
    btn_close->setFocusPolicy(Qt::NoFocus);
    strip->addWidget(btn_clear);
    strip->addSpacing(15);
    strip->addStretch(1);
    strip->addWidget(btn_close);
    outer->addSpacing(10);
    outer->addWidget(button_strip);

    connect(btn_clear, &QPushButton::clicked, this, &LogWindow::clear_logs);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    // Works out the layout now, before the window is centred and shown.
    outer->activate();
    centre_on_screen(this, 800, 500);
    setup_window_icon_for_toplevel(this);
    show();
}

void LogWindow::add_log(const QString& message, const QString& level, std::optional<QString> timestamp)
{
    // The current time is used only when no timestamp is passed; an empty string that is passed is
    // kept.
    const QString ts = timestamp ? *timestamp : QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    QTextCharFormat fmt;
    fmt.setForeground(QColor(color_for(level)));
    // A cursor of its own on the document leaves the user's selection in the view alone. Read-only
    // mode stops typing, not edits made through such a cursor.
    QTextCursor c(log_text->document());
    c.movePosition(QTextCursor::End);
    // Every line ends with a break, so the document keeps one empty block at its end.
    c.insertText(format_line(ts, message, level) + QLatin1Char('\n'), fmt);
    // Each new line scrolls the view to the end, even if the user had scrolled up.
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
    // Tests of the packaged program read its log from a file (Wine draws the window's text in pixels).
    static const QString mirror = qEnvironmentVariable("VELARIX_TEST_LOG_FILE");
    if (!mirror.isEmpty()) {
        // Opened and closed for each line, so a reader sees it at once. A file that cannot be
        // opened is skipped and the window still gets its line.
        QFile f(mirror);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write((format_line(ts, message, level) + QLatin1Char('\n')).toUtf8());
    }
}

void LogWindow::clear_logs()
{
    // Empties the view only; lines already written to the mirror file stay there.
    log_text->clear();
}

} // namespace velarix::ui

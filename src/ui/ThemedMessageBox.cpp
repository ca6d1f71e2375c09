#include "ui/ThemedMessageBox.h"

#include "ui/Resources.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace velarix::ui {

// The window must still exist at the call and be destroyed later, as hiding alone does not end the
// loop. Callers must not touch it afterwards.
void wait_until_destroyed(QWidget* w)
{
    if (!w)
        return;
    QEventLoop loop;
    QPointer<QWidget> guard(w);
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (guard)
        loop.exec();
}

void centre_on_screen(QWidget* w, int width, int height)
{
    // The screen's own offset is added, so the window stays on its monitor. A 400 x 200 window on
    // a 1920 x 1080 screen at the origin lands at 760, 440. With no screen at all, the stand-by
    // rectangle puts it at 0, 0.
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect g = s ? s->geometry() : QRect(0, 0, width, height);
    w->setGeometry(g.x() + g.width() / 2 - width / 2, g.y() + g.height() / 2 - height / 2, width, height);
}

// The trailing U+FE0F asks for the emoji form of characters that also have a plain text form.
QString ThemedMessageBox::glyph_for(const QString& t)
{
    if (t == QLatin1String("error"))
        return QString::fromUtf8("\u274C");
    if (t == QLatin1String("warning"))
        return QString::fromUtf8("\u26A0\uFE0F");
    if (t == QLatin1String("question"))
        return QString::fromUtf8("\u2753");
    return QString::fromUtf8("\u2139\uFE0F");
}

QString ThemedMessageBox::color_for(const QString& t)
{
    if (t == QLatin1String("error"))
        return theme_color(Role::Danger);
    if (t == QLatin1String("warning"))
        return theme_color(Role::Warning);
    if (t == QLatin1String("question"))
        return theme_color(Role::Primary);
    return theme_color(Role::Info);
}

// "OK" reads as Qt's own standard button does: "Aceptar" once Qt's Spanish texts are loaded.
static QString shown_label(const QString& label)
{
    return label == QLatin1String("OK") ? QCoreApplication::translate("QPlatformTheme", "OK") : label;
}

// Matches the whole label regardless of case. It decides the button colour here; the ask_ helpers
// judge the answer by index instead.
bool ThemedMessageBox::is_affirmative(const QString& label)
{
    static const QStringList yes = {QString::fromUtf8("sí"), QStringLiteral("si"), QStringLiteral("yes"),
                                    QStringLiteral("ok"), QStringLiteral("aceptar")};
    return yes.contains(label.toLower());
}

ThemedMessageBox::ThemedMessageBox(QWidget* parent, const QString& title, const QString& message,
                                   const QString& dialog_type, const QStringList& buttons)
    // A box of no window (the second start's notice) would fall behind the main window, which stays
    // on top, and behind a maximised Chrome: it stays on top too.
    : QWidget(parent, parent ? Qt::WindowFlags(Qt::Dialog) : Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setup_window_icon_for_toplevel(this);

    const QStringList labels = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(15);
    auto* content = new QHBoxLayout;
    content->setSpacing(15);
    auto* glyph = new QLabel(glyph_for(dialog_type), this);
    glyph->setObjectName(QStringLiteral("glyph"));
    glyph->setFont(default_font(24));
    glyph->setStyleSheet(QStringLiteral("color: %1;").arg(color_for(dialog_type)));
    glyph->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse); // a path in it can be copied
    text->setMaximumWidth(350);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content->addWidget(glyph, 0);
    content->addWidget(text, 1);
    outer->addLayout(content, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    row->addStretch(1);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QPushButton(shown_label(labels[i]), this);
        const QString bg = is_affirmative(labels[i]) ? QStringLiteral("#0d6efd") : QStringLiteral("#6c757d");
        style_classic_button(b, bg, bg, arial_font(9, true), 12, 6, 10, 1, QStringLiteral("white"));
        connect(b, &QPushButton::clicked, this, [this, i] { on_button_click(i); });
        row->addWidget(b);
        button_widgets.append(b);
    }
    row->addStretch(1);
    outer->addLayout(row);

    outer->activate();
    const QSize hint = outer->sizeHint();
    // Text wrapping makes the frame's height depend on its width; ask for the height at the width used.
    const int width = std::max(400, hint.width() + 40);
    const int height = (outer->hasHeightForWidth() ? outer->totalHeightForWidth(width) : hint.height()) + 40;
    setFixedSize(width, height);
    centre_on_screen(this, width, height);

    // The application-wide input grab: other windows get no input until the box closes.
    setWindowModality(Qt::ApplicationModal);
    QWidget::show();
    if (!parent) {
        raise();
        activateWindow();
    }
    button_widgets.first()->setFocus();
}

void ThemedMessageBox::on_button_click(int button_index)
{
    // A second click or a close after the first answer is dropped, so answered is emitted at most
    // once.
    if (m_closing)
        return;
    m_closing = true;
    result = button_index;
    emit answered(button_index);
    hide(); // releases the modal grab now
    deleteLater();
}

void ThemedMessageBox::closeEvent(QCloseEvent* e)
{
    // The close control counts as the last button.
    e->ignore();
    // Ignoring the event leaves hiding and deletion to this call. Closing a Sí/No box thus yields
    // index 1, the same as No.
    on_button_click(int(button_widgets.size()) - 1);
}

std::optional<int> ThemedMessageBox::show()
{
    // Shared storage outlives the box, whose result member is gone after the wait. It starts from
    // result in case a button was used before this call.
    auto answer = std::make_shared<std::optional<int>>(result);
    connect(this, &ThemedMessageBox::answered, this, [answer](int i) { *answer = i; });
    wait_until_destroyed(this);
    return *answer;
}

namespace {

std::optional<int> run_box(QWidget* parent, const QString& title, const QString& message, const QString& kind,
                           const QStringList& buttons)
{
    auto* box = new ThemedMessageBox(parent, title, message, kind, buttons);
    return box->show();
}

} // namespace

void show_info(QWidget* parent, const QString& title, const QString& message)
{
    run_box(parent, title, message, QStringLiteral("info"), {QStringLiteral("OK")});
}

void show_error(QWidget* parent, const QString& title, const QString& message)
{
    run_box(parent, title, message, QStringLiteral("error"), {QStringLiteral("OK")});
}

void show_warning(QWidget* parent, const QString& title, const QString& message)
{
    run_box(parent, title, message, QStringLiteral("warning"), {QStringLiteral("OK")});
}

// Sí is index 0. An empty result, as when the parent is destroyed with the box open, compares
// unequal to 0 and so counts as no.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& message)
{
    return run_box(parent, title, message, QStringLiteral("question"),
                   {QString::fromUtf8("Sí"), QStringLiteral("No")}) == 0;
}

bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& message)
{
    return run_box(parent, title, message, QStringLiteral("warning"),
                   {QStringLiteral("OK"), QStringLiteral("Cancelar")}) == 0;
}

} // namespace velarix::ui

/*
 * Builds a fixed-size modal dialog from top to bottom in its constructor and shows it at once, so
 * creating the object is all a caller does. The address is a plain label: an event filter turns a
 * left press on it into a call of the function given at construction. Closing deletes the window,
 * so it must be created with new and its pointer not used afterwards.
 */
#include "ui/AboutWindow.h"

#include "ui/Resources.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velarix::ui {

namespace {

// Labels appear in the order of the calls, and parent owns them. align gives the horizontal part
// only, since vertical centring is added here.
QLabel* add_label(QWidget* parent, QVBoxLayout* into, const QString& text, const QFont& font,
                  Qt::Alignment align = Qt::AlignHCenter)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    into->addWidget(l);
    return l;
}

} // namespace

AboutWindow::AboutWindow(QWidget* master, std::function<void()> on_link)
    : QWidget(master, Qt::Dialog), m_on_link(std::move(on_link))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Acerca de Velarix"));
    setFixedSize(450, 350);
    setWindowModality(Qt::ApplicationModal);
    centre_on_screen(this, 450, 350);
    setup_window_icon_for_toplevel(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);

    add_label(this, outer, QStringLiteral("Velarix"), default_font(18, true));
    outer->addSpacing(10);
    add_label(this, outer, QString::fromUtf8("Versión 1.0.0"), default_font(12));
    outer->addSpacing(20);

    add_label(this, outer, QStringLiteral("Desarrollado por:"), default_font(10, true), Qt::AlignLeft);
    for (const char* credit : {"• Desarrollo: Equipo de ingeniería de Tavrenco",
                               "• Diseño y pruebas: Equipo de producto de Tavrenco"}) {
        QLabel* l = add_label(this, outer, QString::fromUtf8(credit), default_font(10), Qt::AlignLeft);
        l->setContentsMargins(10, 0, 0, 0);
    }
    outer->addSpacing(10);

    // The layout's own spacing is 0, so gaps are just these sums: 10 + 15 = 25 pixels above the
    // rule and 15 below it.
    outer->addSpacing(15);
    auto* sep = new QFrame(this);
    sep->setFrameShape(QFrame::HLine);
    sep->setFixedHeight(1);
    outer->addWidget(sep);
    outer->addSpacing(15);

    add_label(this, outer, QStringLiteral("Tavrenco"), default_font(10, true));
    outer->addSpacing(10);

    outer->addSpacing(10);
    add_label(this, outer, QStringLiteral("Sitio web:"), default_font(9));
    link_label = add_label(this, outer, SITIO_WEB_URL, arial_font(9));
    link_label->setStyleSheet(QStringLiteral("color: #0066cc;"));
    link_label->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so its mouse events are watched from this window.
    link_label->installEventFilter(this);
    // Takes up the spare height, which keeps the rows together at the top.
    outer->addStretch(1);

    show();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == link_label && e->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (m_on_link)
            m_on_link();
        // The press is consumed even when no callback was given; other buttons and events go on to
        // the base class.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace velarix::ui

/*
 * Paints a progress bar by hand: a dark track, a filled part in the given colour, and lighter
 * slanted stripes clipped to that part.
 */
#include "ui/StripedProgressBar.h"

#include "ui/Theme.h"

#include <QPainter>

namespace velarix::ui {

StripedProgressBar::StripedProgressBar(const QColor& color, QWidget* parent) : QProgressBar(parent), m_color(color)
{
    setTextVisible(false);
}

void StripedProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(theme_color(Role::Dark)));
    const int span = maximum() - minimum();
    if (span <= 0)
        return;
    // Multiplying in 64 bits avoids overflow. Width 200, range 0 to 100 and value 25 fill 50
    // pixels; a value below the minimum fills none.
    const int filled = int(qint64(width()) * (value() - minimum()) / span);
    if (filled <= 0)
        return;
    const QRect chunk(0, 0, filled, height());
    p.fillRect(chunk, m_color);
    p.setClipRect(chunk);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor stripe = m_color.lighter(130);
    const int h = height(), step = 2 * h;
    for (int x = -h; x < filled + h; x += step) {
        QPolygonF poly({QPointF(x, h), QPointF(x + h, 0), QPointF(x + 1.5 * h, 0), QPointF(x + 0.5 * h, h)});
        p.setPen(Qt::NoPen);
        p.setBrush(stripe);
        p.drawPolygon(poly);
    }
}

} // namespace velarix::ui

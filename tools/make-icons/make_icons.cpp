// Paints the program's window icon and writes resources/icon_32x32.png and .ico.
// Run: velarix-make-icons <resources folder>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

static QImage paint_icon()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Rounded tile in the theme's blues.
    QLinearGradient tile(0, 0, 0, 32);
    tile.setColorAt(0, QColor("#3d7fc4"));
    tile.setColorAt(1, QColor("#1f3e60"));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    // A "V" that ends in a downward arrow head: the bulk download.
    QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(8, 7);
    v.lineTo(16, 22);
    v.lineTo(24, 7);
    p.drawPath(v);

    // Tray line under the V.
    p.setPen(QPen(QColor("#00bc8c"), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 26.5), QPointF(23, 26.5));
    p.end();
    return img;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QImage icon = paint_icon();
    QImageWriter png(dir + "/icon_32x32.png", "png");
    QImageWriter ico(dir + "/icon_32x32.ico", "ico");
    if (!png.write(icon) || !ico.write(icon)) {
        std::fprintf(stderr, "could not write the icons: %s %s\n", qPrintable(png.errorString()),
                     qPrintable(ico.errorString()));
        return 1;
    }
    return 0;
}

// Paints the program's icon and writes resources/icon_32x32.png and .ico (the window icon), and,
// when asked, the program file's icon for Windows with every size Explorer, the Start menu and
// the taskbar pick from.
// Run: velarix-make-icons <resources folder> [<program icon .ico>]
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>
#include <iterator>

namespace {

// Drawn on a 32-unit grid, scaled to `size` px: every size comes from the same picture.
QImage paint_icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (size != 32)
        p.scale(size / 32.0, size / 32.0);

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

void put16(QByteArray& b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray& b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// One ICO image: 256 px as PNG (what Windows expects at that size), the others as the classic
// 32-bit bitmap with its mask, which every Windows reader takes.
QByteArray ico_image(const QImage& img)
{
    const int n = img.width();
    QByteArray out;
    if (n >= 256) {
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "png");
        return out;
    }
    const int mask_row = ((n + 31) / 32) * 4;
    put32(out, 40);
    put32(out, quint32(n));
    put32(out, quint32(2 * n)); // the colour rows and the mask's
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, quint32(n * n * 4 + mask_row * n));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    QByteArray mask;
    for (int y = n - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray bits(mask_row, '\0');
        for (int x = 0; x < n; ++x) {
            out.append(char(qBlue(row[x]))).append(char(qGreen(row[x]))).append(char(qRed(row[x])))
                .append(char(qAlpha(row[x])));
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        }
        mask += bits;
    }
    return out + mask;
}

QByteArray program_icon()
{
    static constexpr int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    constexpr int count = int(std::size(sizes));
    QByteArray head, data;
    put16(head, 0);
    put16(head, 1);
    put16(head, count);
    quint32 offset = 6 + 16 * count;
    for (int s : sizes) {
        const QByteArray image = ico_image(paint_icon(s));
        head.append(char(s >= 256 ? 0 : s)).append(char(s >= 256 ? 0 : s)).append('\0').append('\0');
        put16(head, 1);
        put16(head, 32);
        put32(head, quint32(image.size()));
        put32(head, offset);
        offset += quint32(image.size());
        data += image;
    }
    return head + data;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <resources folder> [<program icon .ico>]\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QImage icon = paint_icon(32);
    QImageWriter png(dir + "/icon_32x32.png", "png");
    QImageWriter ico(dir + "/icon_32x32.ico", "ico");
    if (!png.write(icon) || !ico.write(icon)) {
        std::fprintf(stderr, "could not write the icons: %s %s\n", qPrintable(png.errorString()),
                     qPrintable(ico.errorString()));
        return 1;
    }
    if (argc == 3) {
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::WriteOnly) || f.write(program_icon()) < 0) {
            std::fprintf(stderr, "could not write %s: %s\n", argv[2], qPrintable(f.errorString()));
            return 1;
        }
    }
    return 0;
}

// A desktop panel for the window tests: a window along the bottom of the screen that reserves
// HEIGHT pixels there (a strut), as a task bar does. Prints "listo" once the strut is set.
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int height = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 48;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget panel(nullptr, Qt::FramelessWindowHint);
    panel.setGeometry(screen.x(), screen.bottom() + 1 - height, screen.width(), height);
    panel.show();
    const QString id = QString::number(panel.winId());
    const auto set = [&](const QString& name, const QString& format, const QString& value) {
        QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("-f"), name, format,
                                                    QStringLiteral("-set"), name, value});
    };
    const auto strut = [&] {
        set(QStringLiteral("_NET_WM_STRUT"), QStringLiteral("32c"), QStringLiteral("0, 0, 0, %1").arg(height));
        set(QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"),
            QStringLiteral("0, 0, 0, %1, 0, 0, 0, 0, 0, 0, %2, %3").arg(height).arg(screen.x()).arg(screen.right()));
    };
    strut();
    // Set again once the window manager surely manages the window: it reads a strut as it changes.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, strut);
    timer.start(1000);
    QTextStream(stdout) << "listo" << Qt::endl;
    return app.exec();
}

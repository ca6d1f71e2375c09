#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

// A bare window until the main window controller lands.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velarix"));
    app.setStyleSheet(velarix::ui::darkly_style_sheet());
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Velarix"));
    w.setFixedSize(580, 130);
    w.setWindowFlag(Qt::WindowStaysOnTopHint);
    w.setCentralWidget(new QLabel(QStringLiteral("Estado: Listo"), &w));
    w.show();
    return app.exec();
}

#include "ui/Theme.h"

#include <QApplication>
#include <QHeaderView>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

// The dark theme on every system's own style: tab bars and table headers (the archive window's)
// are drawn dark with light text, never the style's light face under the theme's light text.
class TestTheme : public QObject {
    Q_OBJECT

    static double mean_lightness(const QImage& image)
    {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x, ++n)
                sum += QColor(image.pixel(x, y)).lightness();
        return n ? sum / n : 255;
    }

private slots:
    void initTestCase() { velarix::ui::apply_darkly(*qApp); }

    void tabs_and_headers_are_dark()
    {
        QTabWidget tabs;
        QTableWidget grid(2, 3);
        grid.setHorizontalHeaderLabels({"Contribuyente", "RUC", "Ene 2024"});
        tabs.addTab(&grid, "Recibidos");
        tabs.addTab(new QWidget, "Emitidos");
        tabs.resize(500, 200);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        const double tab = mean_lightness(tabs.tabBar()->grab().toImage());
        const double header = mean_lightness(grid.horizontalHeader()->grab().toImage());
        QVERIFY2(tab < 110, qPrintable(QString("tab bar lightness %1 in style %2").arg(tab).arg(qApp->style()->name())));
        QVERIFY2(header < 110, qPrintable(QString("header lightness %1 in style %2").arg(header).arg(qApp->style()->name())));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"

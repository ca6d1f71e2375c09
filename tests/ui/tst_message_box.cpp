/*
 * Exercises the themed message boxes from the caller's side: what each way of closing returns,
 * which glyph and colours are drawn, how the box is sized and placed, and that it blocks its
 * parent while timers go on. The wrapper functions do not return until their box is closed, so
 * those tests queue a poll with when_box_open first and the poll acts from inside the box's event
 * loop. Tests that build a box themselves hold its pointer and arrange the answer before they call
 * show().
 */
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace velarix::ui;

namespace {

// Takes the first visible box among the top-level windows and gives null when there is none, so
// tests use it both to wait for a box and to check that it has gone.
ThemedMessageBox* open_box()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<ThemedMessageBox*>(w); b && b->isVisible())
            return b;
    return nullptr;
}

// Acts on the box that the code under test opens, once it is on screen.
void when_box_open(std::function<void(ThemedMessageBox*)> act)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        if (ThemedMessageBox* b = open_box())
            act(b);
        else
            QTimer::singleShot(10, *poll);
    };
    // The first look is queued, not run at once, because the box does not exist until the caller
    // goes on to open it. A look that finds nothing queues another 10 ms later, with no limit on
    // the number of tries.
    QTimer::singleShot(10, *poll);
}

QColor centre_pixel(QWidget* w)
{
    // grab() renders the widget itself and does not read the screen, so this also works on a box
    // that has not been shown yet.
    const QImage img = w->grab().toImage();
    // Halfway across but only two pixels from the top, which keeps the sample on the button's
    // background and off the letters of its label.
    return img.pixelColor(img.width() / 2, 2);
}

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before the data functions too, and one of them already asks theme_color for
    // its expected values.
    void initTestCase() { apply_darkly(*qApp); }

    void wrapper_results_data()
    {
        QTest::addColumn<QString>("wrapper");
        QTest::addColumn<int>("press"); // button index, -1 for the close control
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("labels");
        const QStringList yn{QString::fromUtf8("Sí"), "No"}, oc{"OK", "Cancelar"};
        QTest::newRow("yes_no Sí") << "yes_no" << 0 << true << yn;
        QTest::newRow("yes_no No") << "yes_no" << 1 << false << yn;
        // The close control counts as the refusing answer, the same as the second button; only
        // button 0 gives true.
        QTest::newRow("yes_no close") << "yes_no" << -1 << false << yn;
        QTest::newRow("ok_cancel OK") << "ok_cancel" << 0 << true << oc;
        QTest::newRow("ok_cancel Cancelar") << "ok_cancel" << 1 << false << oc;
        QTest::newRow("ok_cancel close") << "ok_cancel" << -1 << false << oc;
    }
    void wrapper_results()
    {
        QFETCH(QString, wrapper);
        QFETCH(int, press);
        QFETCH(bool, expected);
        QFETCH(QStringList, labels);
        QStringList seen;
        // Runs while the wrapper call below is still blocked, so the locals are alive and can be
        // captured by reference. The labels are copied before the click, since the box may be gone
        // once the wrapper returns.
        when_box_open([&](ThemedMessageBox* b) {
            for (QPushButton* btn : b->button_widgets)
                seen << btn->text();
            if (press < 0)
                b->close();
            else
                QTest::mouseClick(b->button_widgets[press], Qt::LeftButton);
        });
        const bool got = wrapper == "yes_no" ? ask_yes_no(nullptr, "t", "m") : ask_ok_cancel(nullptr, "t", "m");
        QCOMPARE(seen, labels);
        QCOMPARE(got, expected);
        // A box left on screen would be found by the next row's poll and receive the click meant
        // for the new one.
        QTRY_VERIFY(open_box() == nullptr);
    }

    void notices_close_with_zero_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("by_close");
        for (const char* k : {"info", "error", "warning"}) {
            QTest::newRow(qPrintable(QString(k) + " OK")) << QString(k) << false;
            QTest::newRow(qPrintable(QString(k) + " close")) << QString(k) << true;
        }
    }
    void notices_close_with_zero()
    {
        QFETCH(QString, kind);
        QFETCH(bool, by_close);
        auto* box = new ThemedMessageBox(nullptr, "Aviso", "Listo", kind, {"OK"});
        QCOMPARE(box->button_widgets.size(), 1);
        QCOMPARE(box->findChild<QLabel*>("glyph")->text(), ThemedMessageBox::glyph_for(kind));
        // Must be queued before show(), which blocks until the box is answered. With the box as
        // context object, the shot is dropped if the box is destroyed first.
        QTimer::singleShot(20, box, [box, by_close] {
            if (by_close)
                box->close();
            else
                QTest::mouseClick(box->button_widgets[0], Qt::LeftButton);
        });
        QCOMPARE(box->show(), std::optional<int>(0));
    }

    void glyphs_and_roles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("color");
        QTest::newRow("info") << "info" << QString::fromUtf8("\u2139\uFE0F") << theme_color(Role::Info);
        QTest::newRow("error") << "error" << QString::fromUtf8("\u274C") << theme_color(Role::Danger);
        QTest::newRow("warning") << "warning" << QString::fromUtf8("\u26A0\uFE0F") << theme_color(Role::Warning);
        QTest::newRow("question") << "question" << QString::fromUtf8("\u2753") << theme_color(Role::Primary);
        // A kind the box does not know falls back to the glyph and colour of "info".
        QTest::newRow("unknown") << "fatal" << QString::fromUtf8("\u2139\uFE0F") << theme_color(Role::Info);
    }
    void glyphs_and_roles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, glyph);
        QFETCH(QString, color);
        auto* box = new ThemedMessageBox(nullptr, "t", "m", kind, {"OK"});
        auto* g = box->findChild<QLabel*>("glyph");
        QCOMPARE(g->text(), glyph);
        QVERIFY2(g->styleSheet().contains(color), qPrintable(g->styleSheet()));
        // The answer is given before show(), which must then return that index at once and not
        // wait for a click that never comes.
        box->on_button_click(0);
        QCOMPARE(box->show(), std::optional<int>(0));
    }

    void button_colours_by_label_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bg");
        // Matching ignores case, and "si" counts with or without its accent. Any other label,
        // "Reintentar" in the second list for one, gets the secondary grey.
        for (const char* l : {"OK", "ok", "Aceptar", "ACEPTAR", "Sí", "si", "Yes"})
            QTest::newRow(l) << QString::fromUtf8(l) << "#0d6efd";
        for (const char* l : {"No", "Cancelar", "cancel", "Reintentar"})
            QTest::newRow(l) << QString::fromUtf8(l) << "#6c757d";
    }
    void button_colours_by_label()
    {
        QFETCH(QString, label);
        QFETCH(QString, bg);
        auto* box = new ThemedMessageBox(nullptr, "t", "m", "info", {label});
        QPushButton* b = box->button_widgets[0];
        QCOMPARE(centre_pixel(b), QColor(bg));
        QTest::mousePress(b, Qt::LeftButton);
        QCOMPARE(centre_pixel(b), QColor(bg)); // no colour change while pressed
        // Completes the click begun by the press, which answers the box with 0, so show() below
        // does not block.
        QTest::mouseRelease(b, Qt::LeftButton);
        QCOMPARE(box->show(), std::optional<int>(0));
    }

    void size_rule_and_centring()
    {
        QWidget parent;
        parent.setGeometry(0, 0, 200, 100); // in a corner
        parent.show();
        auto* small = new ThemedMessageBox(&parent, "t", "Hecho", "info", {"OK"});
        QCOMPARE(small->width(), 400);
        // The box is centred on the screen, not on its parent: with a screen 1920 wide and a box
        // 400 wide, x is 1920 / 2 - 400 / 2 = 760.
        const QRect s = small->screen()->geometry();
        QCOMPARE(small->geometry().x(), s.width() / 2 - small->width() / 2);
        QCOMPARE(small->geometry().y(), s.height() / 2 - small->height() / 2);
        const int one_line = small->height();
        small->on_button_click(0);

        QString long_text;
        // Thirty words cannot fit on one line within the 350 pixel limit, so the label has to wrap
        // and the box has to grow in height.
        for (int i = 0; i < 30; ++i)
            long_text += QStringLiteral("palabra%1 ").arg(i);
        auto* big = new ThemedMessageBox(&parent, "t", long_text, "info", {"OK"});
        QVERIFY(big->findChild<QLabel*>("message")->width() <= 350);
        QVERIFY2(big->height() > one_line + 10, qPrintable(QString::number(big->height())));
        QVERIFY(big->width() >= 400);
        big->on_button_click(0);
        QTRY_VERIFY(open_box() == nullptr);
    }

    void modal_and_timers_keep_running()
    {
        QWidget parent;
        auto* other = new QPushButton("otro", &parent);
        int other_clicks = 0;
        connect(other, &QPushButton::clicked, [&] { ++other_clicks; });
        parent.show();
        int ticks = 0;
        QTimer t;
        connect(&t, &QTimer::timeout, [&] { ++ticks; });
        t.start(20);
        int ticks_seen = -1;
        when_box_open([&](ThemedMessageBox* b) {
            QVERIFY(b->isModal());
            QCOMPARE(QApplication::activeModalWidget(), b);
            // Through the window system, as a real click arrives; the grab holds it back.
            QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, other->geometry().center());
            // Holds the box open for 300 ms, so that the 20 ms timer can fire while it is up,
            // about 15 times at best.
            QTimer::singleShot(300, b, [&, b] {
                ticks_seen = ticks;
                QTest::mouseClick(b->button_widgets[0], Qt::LeftButton);
            });
        });
        const bool ok = ask_ok_cancel(&parent, "Salir", "m");
        QVERIFY(ok);
        // Five ticks out of about 15 leave room for a slow machine. The count stays at -1 if the
        // delayed click never ran, which fails here as well.
        QVERIFY2(ticks_seen >= 5, qPrintable(QString::number(ticks_seen)));
        QCOMPARE(other_clicks, 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, other->geometry().center());
        QCOMPARE(other_clicks, 1); // the same click counts once the box is gone
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"

#include "ui/LogWindow.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>

using namespace velarix::ui;

class TestLogWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the other slots, so they all run with the theme applied.
    void initTestCase() { apply_darkly(*qApp); }

    // What a user sees of a fixed-width font: narrow and wide letters take the same room. Qt's own
    // flag is not that: it is false for some fonts that fontconfig matches as monospace.
    static bool same_advance(const QFont& f)
    {
        const QFontMetrics m(f);
        return m.horizontalAdvance(QStringLiteral("iiii")) == m.horizontalAdvance(QStringLiteral("MMMM"));
    }

    void fonts_fall_back_by_kind_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<bool>("fixed_width");
        QTest::addColumn<int>("point_size");
        QTest::addColumn<bool>("bold");
        // Arial and Consolas may be missing: the platform's families stand in.
        QTest::newRow("monospace") << consolas_font(9) << true << 9 << false;
        QTest::newRow("sans-serif") << arial_font(10, true) << false << 10 << true;
    }
    void fonts_fall_back_by_kind()
    {
        QFETCH(QFont, font);
        QFETCH(bool, fixed_width);
        QFETCH(int, point_size);
        QFETCH(bool, bold);
        const QFontInfo info(font);
        QVERIFY2(same_advance(font) == fixed_width, qPrintable(info.family()));
        QCOMPARE(info.pointSize(), point_size);
        QCOMPARE(info.bold(), bold);
    }

    void log_text_is_fixed_width()
    {
        QWidget master;
        auto* w = new LogWindow(&master);
        QVERIFY2(same_advance(w->log_text->font()), qPrintable(QFontInfo(w->log_text->font()).family()));
    }

    void window_itself()
    {
        QWidget master;
        auto* w = new LogWindow(&master);
        QCOMPARE(w->windowTitle(), QStringLiteral("Registro Detallado - Velarix"));
        QCOMPARE(w->size(), QSize(800, 500));
        QVERIFY(w->log_text->isReadOnly());
        QCOMPARE(w->log_text->toPlainText(), QString());
        QCOMPARE(w->btn_clear->text(), QStringLiteral("Limpiar"));
        QCOMPARE(w->btn_close->text(), QStringLiteral("Cerrar"));
        // QPointer turns null when its object is destroyed. The check waits because the deletion
        // may happen only after control returns to the event loop.
        QPointer<LogWindow> guard(w);
        QTest::mouseClick(w->btn_close, Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());
    }

    void line_formats_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("color");
        QTest::newRow("error") << "error" << "[10:11:12] ERROR: fallo" << "#dc3545";
        QTest::newRow("warning") << "warning" << "[10:11:12] ADVERTENCIA: fallo" << "#ffc107";
        QTest::newRow("success") << "success" << QString::fromUtf8("[10:11:12] \u2713 fallo") << "#28a745";
        QTest::newRow("info") << "info" << "[10:11:12] fallo" << "#6c757d";
        // A level the window does not know is shown like "info", without a prefix and in grey.
        QTest::newRow("other") << "debug" << "[10:11:12] fallo" << "#6c757d";
    }
    // Runs once for each row of line_formats_data. Passing the time in makes the stamp
    // predictable.
    void line_formats()
    {
        QFETCH(QString, level);
        QFETCH(QString, line);
        QFETCH(QString, color);
        QWidget master;
        auto* w = new LogWindow(&master);
        w->add_log("fallo", level, QStringLiteral("10:11:12"));
        QCOMPARE(w->log_text->toPlainText(), line + "\n");
        const QTextBlock b = w->log_text->document()->firstBlock();
        // The whole line, time stamp included, in the level's colour.
        for (const QTextLayout::FormatRange& r : b.textFormats())
            QCOMPARE(r.format.foreground().color(), QColor(color));
        // One range spanning the full line proves that no part is formatted differently. For
        // "success" its length is 18: 10 for the stamp, 5 for the word, the tick and two spaces.
        // The newline is not counted.
        QCOMPARE(b.textFormats().size(), 1);
        QCOMPARE(b.textFormats().first().length, line.size());
    }

    void own_clock_and_multiline()
    {
        QWidget master;
        auto* w = new LogWindow(&master);
        w->add_log(QStringLiteral("uno\ndos"), "error");
        const QStringList lines = w->log_text->toPlainText().split('\n');
        // The text is "uno\ndos\n", so splitting it leaves an empty third part after the final
        // newline.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ERROR: uno$").match(lines[0]).hasMatch(),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("dos")); // no stamp of its own
        QCOMPARE(lines[2], QString());
        const QTextBlock second = w->log_text->document()->firstBlock().next();
        // The continuation line has no stamp or prefix, but it keeps the colour of its message.
        QCOMPARE(second.textFormats().first().format.foreground().color(), QColor("#dc3545"));
    }

    void clear_and_read_only()
    {
        QWidget master;
        auto* w = new LogWindow(&master);
        w->add_log("a");
        w->add_log("b", "success");
        // Typed keys must leave the text unchanged, while add_log still has to be able to write to
        // it.
        QTest::keyClicks(w->log_text, "xyz");
        QVERIFY(!w->log_text->toPlainText().contains("xyz"));
        QTest::mouseClick(w->btn_clear, Qt::LeftButton);
        QCOMPARE(w->log_text->toPlainText(), QString());
        w->add_log("c");
        // Only the end is compared, because the stamp comes from the clock. The entry also shows
        // that the window still accepts lines after being cleared.
        QVERIFY(w->log_text->toPlainText().endsWith("] c\n"));
    }

    void text_area_shrinks_first()
    {
        QWidget master;
        auto* w = new LogWindow(&master);
        w->show();
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->button_strip->height(), 65);
        // findChild returns the first label found, taken here as the heading.
        const int heading = w->findChild<QLabel*>()->height();
        const int text_before = w->log_text->height();
        w->resize(800, 250);
        // A window system may apply a resize late, so the new height is waited for before anything
        // is measured.
        QTRY_COMPARE(w->height(), 250);
        QCOMPARE(w->button_strip->height(), 65);
        QCOMPARE(w->findChild<QLabel*>()->height(), heading);
        // The window loses 500 - 250 = 250 pixels. The text area must give up more than 200 of
        // them, while the heading and the button strip keep their heights.
        QVERIFY(w->log_text->height() < text_before - 200);
        QVERIFY(w->button_strip->geometry().top() > w->log_text->geometry().bottom());
    }
};

QTEST_MAIN(TestLogWindow)
#include "tst_log_window.moc"

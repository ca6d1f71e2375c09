// Qt's own texts in Spanish, from the qtbase_es.qm that the build puts beside velarix.exe: the
// program's folder as shipped, loaded the way the program loads it at start.
#include "ui/Resources.h"
#include "ui/ThemedMessageBox.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velarix;

class TestQtTranslation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Not Qt's own folder: the one the build fills.
        QVERIFY(QFile::exists(VELARIX_APP_DIR "/translations/qtbase_es.qm"));
        ui::set_executable_dir(QStringLiteral(VELARIX_APP_DIR));
        QVERIFY(ui::install_qt_translation());
        ui::set_executable_dir(std::nullopt);
    }

    void standard_buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << "Aceptar";
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << "Cancelar";
    }
    void standard_buttons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
        QCOMPARE(box.button(QDialogButtonBox::StandardButton(button))->text().remove('&'), text);
    }

    void line_edit_menu_copies_in_spanish()
    {
        QLineEdit edit(QStringLiteral("texto"));
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << a->text().remove('&').section('\t', 0, 0);
        QVERIFY2(texts.contains("Copiar") && texts.contains("Pegar"), qPrintable(texts.join('|')));
    }

    // The themed box of a second start: its "OK" reads as Qt's own button; the answer is unchanged.
    void themed_ok_reads_aceptar()
    {
        auto* box = new ui::ThemedMessageBox(nullptr, "Velarix", "Velarix ya está abierto.", "info",
                                             {"OK", "Cancelar"});
        QPointer<ui::ThemedMessageBox> alive(box);
        QCOMPARE(box->button_widgets[0]->text(), QStringLiteral("Aceptar"));
        QCOMPARE(box->button_widgets[1]->text(), QStringLiteral("Cancelar"));
        QVERIFY(box->button_widgets[0]->styleSheet().contains("#0d6efd"));
        QTest::mouseClick(box->button_widgets[0], Qt::LeftButton);
        QCOMPARE(box->result, std::optional<int>(0));
        QTRY_VERIFY(alive.isNull());
    }
};

QTEST_MAIN(TestQtTranslation)
#include "tst_qt_translation.moc"

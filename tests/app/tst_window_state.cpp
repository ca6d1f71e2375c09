// Each window state, asked of the panel with nothing pressed, read back from the real widgets:
// the buttons' enabled state, the colour "Detener" is painted and the status line.
#include "AppTestAccess.h"
#include "app/MainWindow.h"
#include "app/VelarixGUI.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QTest>

using namespace velarix;
using app::Estado;

// QTest keeps the cells of a data table by meta type, so Estado has to be known to Qt for
// addColumn<Estado>() and QFETCH below.
Q_DECLARE_METATYPE(velarix::app::Estado)

namespace {

// Reads the colour off the painted button, not off its style sheet or palette. The sample is the
// middle column of row 1, near the top edge, where a vertically centred caption does not reach: a
// button 120 pixels wide is read at (60, 1). The image must be at least two rows high, or
// pixelColor() has no such pixel.
QColor button_colour(QPushButton* b)
{
    // grab() renders the widget itself, so whatever covers it on the screen does not change the
    // result.
    const QImage img = b->grab().toImage();
    return img.pixelColor(img.width() / 2, 1);
}

using Window = app::TestWindow;

// Compared with the painted pixel for an exact match, so a change of these shades in the theme has
// to be repeated here.
const QString RED = QStringLiteral("#dc3545");
const QString BLUE = QStringLiteral("#0d6efd");

} // namespace

// cambiar() moves the panel to a state, while anunciar() only shows a state's line. The table
// covers the first, and the late report covers the difference between the two.
class TestWindowState : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any window is built, because the colour checks read pixels painted with
    // this theme.
    void initTestCase() { ui::apply_darkly(*qApp); }

    // Each row names the state before ("antes") as well as the one under test, because some states
    // leave a button or the line as they found it. The values must follow the order and types of
    // the columns added here.
    void each_state_data()
    {
        QTest::addColumn<Estado>("antes");
        QTest::addColumn<Estado>("estado");
        QTest::addColumn<QString>("detalle");
        QTest::addColumn<QString>("linea");
        QTest::addColumn<bool>("abrir");
        QTest::addColumn<bool>("iniciar");
        QTest::addColumn<bool>("detener");
        QTest::addColumn<QString>("color_detener");

        // Shared by "sin navegador" and "esperando tabla", so the line alone does not tell those
        // two apart; the buttons do.
        const QString esperando = QStringLiteral("Estado: Esperando tabla de comprobantes...");
        const QString abriendo = QStringLiteral("Estado: Abriendo Chrome...");
        const QString error_abrir = QStringLiteral("Estado: Error al abrir Chrome");
        // clang-format off
        QTest::newRow("sin navegador") << Estado::SinNavegador << Estado::SinNavegador << "" << esperando << true << false << false << BLUE;
        QTest::newRow("abriendo") << Estado::SinNavegador << Estado::Abriendo << "" << abriendo << false << false << true << RED;
        // Pairs with the row above: opening leaves "iniciar" as it was, off when coming from
        // SinNavegador and on when coming from Listo.
        QTest::newRow("abriendo deja iniciar") << Estado::Listo << Estado::Abriendo << "" << abriendo << false << true << true << RED;
        QTest::newRow("error al abrir") << Estado::Abriendo << Estado::ErrorAlAbrir << "" << error_abrir << false << false << true << RED;
        QTest::newRow("esperando sesion") << Estado::Abriendo << Estado::EsperandoSesion << ""
            << QStringLiteral("Estado: Esperando que inicies sesión y veas la tabla...") << false << false << true << RED;
        QTest::newRow("portal no cargado") << Estado::Abriendo << Estado::PortalNoCargado << ""
            << "Estado: No se pudo cargar el portal del SRI" << false << false << true << RED;
        // The end of a failed opening keeps the error line on show and changes only the buttons:
        // "abrir" comes back and "detener" goes off.
        QTest::newRow("apertura terminada") << Estado::ErrorAlAbrir << Estado::AperturaTerminada << "" << error_abrir << true << false << false << BLUE;
        QTest::newRow("cancelado") << Estado::Abriendo << Estado::Cancelado << "" << "Estado: Cancelado" << true << false << false << BLUE;
        QTest::newRow("chrome ya abierto") << Estado::Listo << Estado::ChromeYaAbierto << ""
            << QStringLiteral("Estado: Chrome ya está abierto") << true << true << false << BLUE;
        QTest::newRow("navegador cerrado") << Estado::Descargando << Estado::NavegadorCerrado << ""
            << QStringLiteral("Estado: Chrome se cerró - pulsa Iniciar sesión") << true << false << false << BLUE;
        QTest::newRow("esperando tabla") << Estado::Abriendo << Estado::EsperandoTabla << "" << esperando << false << false << true << RED;
        QTest::newRow("error al validar") << Estado::Abriendo << Estado::ErrorAlValidar << "" << "Estado: Error al validar tabla" << false << false << true << RED;
        // Here the detail goes inside the state's own sentence, between "Tabla" and "detectada".
        QTest::newRow("listo") << Estado::SinNavegador << Estado::Listo << "CompRecibidos_iframe[0]"
            << "Estado: Listo - Tabla CompRecibidos_iframe[0] detectada" << true << true << false << BLUE;
        QTest::newRow("tabla no encontrada") << Estado::Listo << Estado::TablaNoEncontrada << "" << "Estado: Error - Tabla no encontrada" << true << true << false << BLUE;
        QTest::newRow("error al refrescar") << Estado::Listo << Estado::ErrorAlRefrescarTabla << "" << "Estado: Error al refrescar tabla" << true << true << false << BLUE;
        QTest::newRow("contando") << Estado::Listo << Estado::Contando << "" << "Estado: Contando documentos..." << true << true << false << BLUE;
        QTest::newRow("descargando") << Estado::Listo << Estado::Descargando << "" << "Estado: Descargando..." << true << false << true << RED;
        // While the question is open the download is only paused, so "detener" stays enabled and
        // red, as in Descargando.
        QTest::newRow("preguntando") << Estado::Descargando << Estado::PreguntandoDetener << ""
            << QStringLiteral("Estado: Descarga pausada, esperando confirmación...") << true << false << true << RED;
        QTest::newRow("deteniendo") << Estado::Descargando << Estado::Deteniendo << "" << "Estado: Descarga detenida por el usuario" << true << false << false << BLUE;
        QTest::newRow("terminada") << Estado::Deteniendo << Estado::Terminada << "" << "Estado: Descarga completada" << true << true << false << BLUE;
        // For Terminada a detail replaces the whole line, unlike Listo; the row above, with no
        // detail, gets the default text.
        QTest::newRow("terminada con su linea") << Estado::Descargando << Estado::Terminada << "Estado: Descarga no iniciada"
            << "Estado: Descarga no iniciada" << true << true << false << BLUE;
        // Only "detener" changes: the line and the disabled "abrir" stay as Abriendo left them, so
        // all three buttons end up off.
        QTest::newRow("nada que detener") << Estado::Abriendo << Estado::NadaQueDetener << "" << abriendo << false << false << false << BLUE;
        // clang-format on
    }
    // A fresh window per row keeps one row's buttons and line from leaking into the next.
    void each_state()
    {
        QFETCH(Estado, antes);
        QFETCH(Estado, estado);
        QFETCH(QString, detalle);
        QFETCH(QString, linea);
        QFETCH(bool, abrir);
        QFETCH(bool, iniciar);
        QFETCH(bool, detener);
        QFETCH(QString, color_detener);
        Window w;
        // Entered without a detail, so a detail seen in the line can only come from the second
        // change.
        w.gui.panel().cambiar(antes);
        w.gui.panel().cambiar(estado, detalle);
        QCOMPARE(w.ctl.estado_label->text(), linea);
        QCOMPARE(w.ctl.btn_abrir_chrome->isEnabled(), abrir);
        QCOMPARE(w.ctl.btn_iniciar->isEnabled(), iniciar);
        QCOMPARE(w.ctl.btn_detener->isEnabled(), detener);
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor(color_detener));
        // The other two are never painted red.
        QCOMPARE(button_colour(w.ctl.btn_abrir_chrome), QColor(BLUE));
        QCOMPARE(button_colour(w.ctl.btn_iniciar), QColor(BLUE));
        // The panel's record must move on even where the visible line is kept, as in "nada que
        // detener".
        QCOMPARE(w.gui.panel().estado().estado, estado);
    }

    // A report of the opening worker that arrives after a cancellation shows its line but does
    // not bring the opening's buttons back.
    void late_report_leaves_the_buttons()
    {
        Window w;
        w.gui.panel().cambiar(Estado::Abriendo);
        w.gui.panel().cambiar(Estado::Cancelado);
        // The same state through cambiar() would enable "detener" and paint it red, as the
        // "abriendo" row shows. Through anunciar() the line changes, but the recorded state stays
        // Cancelado and the buttons stay with it.
        w.gui.panel().anunciar(Estado::Abriendo);
        QCOMPARE(w.ctl.estado_label->text(), QStringLiteral("Estado: Abriendo Chrome..."));
        QVERIFY(w.ctl.btn_abrir_chrome->isEnabled());
        QVERIFY(!w.ctl.btn_detener->isEnabled());
        QCOMPARE(button_colour(w.ctl.btn_detener), QColor(BLUE));
        QCOMPARE(w.gui.panel().estado().estado, Estado::Cancelado);
    }
};

// Real widgets need a QApplication, which this macro creates; initTestCase() reaches it through
// qApp.
QTEST_MAIN(TestWindowState)
#include "tst_window_state.moc"

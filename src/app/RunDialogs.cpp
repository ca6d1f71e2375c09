// The two windows of a run: the stop confirmation and the completion summary.
#include "app/RunDialogs.h"

#include "session/RunSummary.h"
#include "ui/Resources.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velarix::app {

namespace {

// A fixed-size window transient for the main one, above everything, holding the input grab,
// centred on the screen from its own size, with the program's icon.
QWidget* ventana_de_ejecucion(QWidget* root, const QString& titulo, int ancho, int alto)
{
    auto* w = new QWidget(root, Qt::Dialog | Qt::WindowStaysOnTopHint);
    // Closing the window deletes it with its labels and buttons. The stop question waits for that
    // deletion, and the summary relies on it because nobody keeps its pointer.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(titulo);
    w->setFixedSize(ancho, alto);
    ui::centre_on_screen(w, ancho, alto);
    // Set before the caller shows the window: Qt does not apply a modality change to a window that
    // is already visible.
    w->setWindowModality(Qt::ApplicationModal);
    ui::setup_window_icon_for_toplevel(w);
    return w;
}

// An empty colour sets no style sheet, so the label keeps the colour it would have anyway.
QLabel* etiqueta(QWidget* parent, const QString& texto, const QFont& font, const QString& color = {})
{
    auto* l = new QLabel(texto, parent);
    l->setFont(font);
    if (!color.isEmpty())
        l->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return l;
}

QString color_de(session::Tono tono)
{
    switch (tono) {
    case session::Tono::Info:
        return ui::theme_color(ui::Role::Info);
    case session::Tono::Exito:
        return ui::theme_color(ui::Role::Success);
    case session::Tono::Aviso:
        return ui::theme_color(ui::Role::Warning);
    // Normal leaves the switch and returns an empty string, which etiqueta takes as no colour of
    // its own.
    case session::Tono::Normal:
        break;
    }
    return {};
}

QFrame* separador(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

} // namespace

// Builds the question, shows it and runs the event loop until the window is destroyed, so other
// events, including the end of the run itself, may be handled before this returns.
std::optional<bool> preguntar_detener_descarga(QWidget* root)
{
    QWidget* w = ventana_de_ejecucion(root, QStringLiteral("Detener Descarga"), 400, 180);
    // Starts empty and is written only by the two buttons, so closing by the title bar gives no
    // answer. It is shared because the window is already destroyed when the result is read.
    auto respuesta = std::make_shared<std::optional<bool>>();

    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);
    QLabel* pregunta = etiqueta(w, QStringLiteral("⚠️ ¿Está seguro de que desea detener la descarga en curso?"),
                                ui::default_font(11, true));
    pregunta->setWordWrap(true);
    pregunta->setMaximumWidth(350);
    col->addWidget(pregunta);
    col->addSpacing(10);
    QLabel* nota = etiqueta(w, QStringLiteral("Los documentos descargados hasta el momento se conservarán."),
                            ui::default_font(9));
    nota->setWordWrap(true);
    nota->setMaximumWidth(350);
    col->addWidget(nota);
    col->addSpacing(20);

    auto* fila = new QHBoxLayout;
    fila->setSpacing(5);
    fila->addStretch(1);
    // The helper takes its surroundings by reference because it is called only below, while the
    // click handler holds copies, as it runs later from the event loop.
    const auto boton = [&](const QString& texto, const QString& bg, const QString& pressed, bool detener) {
        auto* b = new QPushButton(texto, w);
        ui::style_classic_button(b, bg, pressed, ui::arial_font(9, true), 12, 6, 12, 1);
        // The answer is stored before the close, since the close leads to the deletion that ends
        // the wait.
        QObject::connect(b, &QPushButton::clicked, w, [w, respuesta, detener] {
            *respuesta = detener;
            w->close();
        });
        fila->addWidget(b);
    };
    boton(QStringLiteral("No, continuar"), QStringLiteral("#6c757d"), QStringLiteral("#5a6268"), false);
    boton(QStringLiteral("Sí, detener"), QStringLiteral("#dc3545"), QStringLiteral("#c82333"), true);
    fila->addStretch(1);
    col->addLayout(fila);
    col->addStretch(1);

    w->show();
    ui::wait_until_destroyed(w);
    // The window no longer exists here; only the shared answer may be touched.
    return *respuesta;
}

bool abrir_carpeta(QWidget* parent, const QString& carpeta)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(carpeta)))
        return true;
    // The path is shown with the system's own separators, so it can be pasted into a file manager;
    // the URL above is built from the path as given.
    new ui::ThemedMessageBox(parent, QStringLiteral("Abrir carpeta"),
                             QStringLiteral("No hay un programa para abrir carpetas en este equipo. Ábrela a mano: %1")
                                 .arg(QDir::toNativeSeparators(carpeta)),
                             QStringLiteral("warning"));
    return false;
}

void mostrar_resumen_de_descarga(QWidget* root, const core::StatsRecord& estadisticas)
{
    // 300 is only the starting height; it is settled at the end, once the lines are in the layout.
    QWidget* w = ventana_de_ejecucion(root, session::titulo_del_resumen(estadisticas), 400, 300);

    // One line under the other, as the summary gives them: a plain list that grows downwards.
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(0);
    using F = session::LineaResumen::Forma;
    for (const session::LineaResumen& l : session::lineas_del_resumen(estadisticas)) {
        switch (l.forma) {
        case F::Separador:
            col->addWidget(separador(w));
            break;
        case F::Titulo:
            col->addWidget(etiqueta(w, l.texto, ui::default_font(12, true), color_de(l.tono)));
            col->addSpacing(20);
            break;
        case F::Razon: {
            QLabel* razon = etiqueta(w, l.texto, ui::default_font(9, true), color_de(l.tono));
            // A check's own sentence can be long: wrapped, and never shorter than its lines need.
            razon->setWordWrap(true);
            // 360 is the window's 400 less the two side margins of 20. The size hint of a wrapped
            // label may assume another width and so fewer lines, hence the larger of the two
            // heights.
            razon->setMinimumHeight(std::max(razon->sizeHint().height(), razon->heightForWidth(360)));
            col->addWidget(razon);
            col->addSpacing(10);
            break;
        }
        case F::Conteo:
            col->addWidget(etiqueta(w, l.texto, ui::default_font(10), color_de(l.tono)));
            break;
        case F::Encabezado:
            col->addWidget(etiqueta(w, l.texto, ui::default_font(10, true), color_de(l.tono)));
            break;
        case F::Detalle:
            col->addWidget(etiqueta(w, l.texto, ui::default_font(9), color_de(l.tono)));
            break;
        }
    }
    if (!estadisticas.resumenes.isEmpty()) {
        col->addWidget(separador(w));
        for (const QString& ruta : estadisticas.resumenes) {
            QLabel* l = etiqueta(w, QStringLiteral("Resumen: %1").arg(QDir::toNativeSeparators(ruta)), ui::default_font(9));
            l->setWordWrap(true);
            // Lets the user select the path and copy it.
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            col->addWidget(l);
        }
    }
    // Takes the spare height, so the buttons stay at the bottom when the lines are few.
    col->addStretch(1);

    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    if (!estadisticas.carpeta.isEmpty()) {
        auto* abrir = new QPushButton(QStringLiteral("Abrir carpeta"), w);
        ui::style_themed_button(abrir, ui::Role::Secondary, 12);
        // A copy, because the window outlives this call and the caller's record may be gone when
        // the button is clicked.
        const QString carpeta = estadisticas.carpeta;
        QObject::connect(abrir, &QPushButton::clicked, w, [w, carpeta] { abrir_carpeta(w, carpeta); });
        fila->addWidget(abrir);
    }
    auto* aceptar = new QPushButton(QStringLiteral("Aceptar"), w);
    ui::style_themed_button(aceptar, ui::Role::Primary, 12);
    QObject::connect(aceptar, &QPushButton::clicked, w, &QWidget::close);
    fila->addWidget(aceptar);
    fila->addStretch(1);
    col->addLayout(fila);

    // Taller than designed when its lines need it; never narrower or shorter.
    const int alto = std::max(300, col->hasHeightForWidth() ? col->totalHeightForWidth(400) : col->totalSizeHint().height());
    // Lines needing 380 give a window of 380, centred again because its first position was worked
    // out for 300; lines needing 260 leave it at 300.
    if (alto != 300) {
        w->setFixedSize(400, alto);
        ui::centre_on_screen(w, 400, alto);
    }
    w->show(); // does not wait: the pump goes on behind it
}

} // namespace velarix::app

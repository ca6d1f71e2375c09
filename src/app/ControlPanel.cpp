#include "app/ControlPanel.h"

#include "session/SessionSteps.h"
#include "ui/StripedProgressBar.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velarix::app {

namespace {

// What a state does to one button: leaves it, or turns it on or off. "Detener" is painted with
// it: red while on, the resting blue while off.
enum class Boton { Igual, Activo, Inactivo };

struct Efecto {
    Boton abrir = Boton::Igual;
    Boton iniciar = Boton::Igual;
    Boton detener = Boton::Igual;
};

Efecto efecto(Estado e)
{
    using B = Boton;
    switch (e) {
    case Estado::SinNavegador:
    case Estado::NavegadorCerrado:
        return {B::Activo, B::Inactivo, B::Inactivo};
    case Estado::Abriendo:
        return {B::Inactivo, B::Igual, B::Activo};
    case Estado::AperturaTerminada:
    case Estado::Cancelado:
        return {B::Activo, B::Igual, B::Inactivo};
    case Estado::Listo:
        return {B::Igual, B::Activo, B::Igual};
    case Estado::Descargando:
        return {B::Igual, B::Inactivo, B::Activo};
    case Estado::Deteniendo:
    case Estado::NadaQueDetener:
        return {B::Igual, B::Igual, B::Inactivo};
    case Estado::Terminada:
        return {B::Igual, B::Activo, B::Inactivo};
    case Estado::TerminadaIncompleta:
        return {B::Igual, B::Inactivo, B::Inactivo};
    case Estado::ErrorAlAbrir:
    case Estado::EsperandoSesion:
    case Estado::PortalNoCargado:
    case Estado::ChromeYaAbierto:
    case Estado::EsperandoTabla:
    case Estado::ErrorAlValidar:
    case Estado::TablaNoEncontrada:
    case Estado::ErrorAlRefrescarTabla:
    case Estado::Contando:
    case Estado::PreguntandoDetener:
        break;
    }
    return {};
}

// Whole percent with halves going to the even neighbour (12.5 -> 12, 13.5 -> 14).
long round_half_even(double v)
{
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5)
        return long(f) + 1;
    if (diff < 0.5)
        return long(f);
    return std::fmod(f, 2.0) == 0.0 ? long(f) : long(f) + 1;
}

// Paints the three main buttons on pointer enter/leave while they are enabled.
class HoverFilter : public QObject {
public:
    HoverFilter(QPushButton* detener, std::function<bool()> algo_que_detener, QObject* parent)
        : QObject(parent), m_detener(detener), m_algo_que_detener(std::move(algo_que_detener))
    {
    }

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* b = qobject_cast<QPushButton*>(watched);
        if (!b || !b->isEnabled())
            return false;
        if (e->type() == QEvent::Enter)
            ui::set_classic_button_bg(b, ControlPanel::COLOR_HOVER);
        else if (e->type() == QEvent::Leave)
            ui::set_classic_button_bg(b, b == m_detener && m_algo_que_detener && m_algo_que_detener()
                                             ? ControlPanel::COLOR_DETENER_ACTIVO
                                             : ControlPanel::COLOR_NORMAL);
        return false;
    }

private:
    QPushButton* m_detener;
    std::function<bool()> m_algo_que_detener;
};

QLabel* white_label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(ui::default_font(8));
    l->setStyleSheet(QStringLiteral("color: white;"));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

void aplicar(QPushButton* b, Boton que)
{
    if (!b || que == Boton::Igual)
        return;
    b->setEnabled(que == Boton::Activo);
}

} // namespace

QString WindowState::texto() const
{
    switch (estado) {
    case Estado::SinNavegador:
    case Estado::EsperandoTabla:
        return QStringLiteral("Estado: Esperando tabla de comprobantes...");
    case Estado::Abriendo:
        return QStringLiteral("Estado: Abriendo Chrome...");
    case Estado::ErrorAlAbrir:
        return QStringLiteral("Estado: Error al abrir Chrome");
    case Estado::EsperandoSesion:
        return QStringLiteral("Estado: Esperando que inicies sesión y veas la tabla...");
    case Estado::PortalNoCargado:
        return session::ESTADO_PORTAL_NO_CARGADO;
    case Estado::Cancelado:
        return QStringLiteral("Estado: Cancelado");
    case Estado::ChromeYaAbierto:
        return QStringLiteral("Estado: Chrome ya está abierto");
    case Estado::NavegadorCerrado:
        return detalle.isEmpty() ? QStringLiteral("Estado: Chrome se cerró - pulsa Iniciar sesión") : detalle;
    case Estado::ErrorAlValidar:
        return QStringLiteral("Estado: Error al validar tabla");
    case Estado::Listo:
        return QStringLiteral("Estado: Listo - Tabla %1 detectada").arg(detalle);
    case Estado::TablaNoEncontrada:
        return QStringLiteral("Estado: Error - Tabla no encontrada");
    case Estado::ErrorAlRefrescarTabla:
        return QStringLiteral("Estado: Error al refrescar tabla");
    case Estado::Contando:
        return QStringLiteral("Estado: Contando documentos...");
    case Estado::Descargando:
        return QStringLiteral("Estado: Descargando...");
    case Estado::PreguntandoDetener:
        return QStringLiteral("Estado: Descarga pausada, esperando confirmación...");
    case Estado::Deteniendo:
        return QStringLiteral("Estado: Descarga detenida por el usuario");
    case Estado::Terminada:
        return detalle.isEmpty() ? QStringLiteral("Estado: Descarga completada") : detalle;
    case Estado::TerminadaIncompleta:
        return detalle;
    case Estado::AperturaTerminada:
    case Estado::NadaQueDetener:
        break;
    }
    return {};
}

void ControlPanel::construir(QWidget* frame, QVBoxLayout* outer, QObject* contexto, Acciones acciones)
{
    m_algo_que_detener = std::move(acciones.algo_que_detener);

    estado_label = white_label(WindowState{}.texto(), frame);
    estado_label->setObjectName(QStringLiteral("estado_label"));
    outer->addWidget(estado_label);
    outer->addSpacing(2);

    auto* button_frame = new QFrame(frame);
    auto* row = new QHBoxLayout(button_frame);
    // 1 pixel of frame padding plus 2 on each side of every button.
    row->setContentsMargins(3, 1, 3, 1);
    row->setSpacing(4);
    row->addStretch(1);
    const QFont button_font = ui::arial_font(8, true);
    auto make_button = [&](const QString& name, const QString& text, bool enabled) {
        auto* b = new QPushButton(text, button_frame);
        b->setObjectName(name);
        ui::style_classic_button(b, COLOR_NORMAL, COLOR_HOVER, button_font, 6, 3, 0);
        b->setEnabled(enabled);
        row->addWidget(b);
        return b;
    };
    btn_abrir_chrome = make_button(QStringLiteral("btn_abrir_chrome"), QStringLiteral("Iniciar sesión"), true);
    btn_iniciar = make_button(QStringLiteral("btn_iniciar"), QStringLiteral("Iniciar descarga"), false);
    btn_detener = make_button(QStringLiteral("btn_detener"), QStringLiteral("Detener"), false);
    ui::set_classic_button_bg(btn_iniciar, COLOR_NORMAL);
    ui::set_classic_button_bg(btn_detener, COLOR_NORMAL);
    row->addStretch(1);
    outer->addWidget(button_frame);
    QObject::connect(btn_abrir_chrome, &QPushButton::clicked, contexto, std::move(acciones.abrir_chrome));
    QObject::connect(btn_iniciar, &QPushButton::clicked, contexto, std::move(acciones.iniciar_descarga));
    QObject::connect(btn_detener, &QPushButton::clicked, contexto, std::move(acciones.detener_descarga));

    auto* progress_frame = new QFrame(frame);
    auto* pcol = new QVBoxLayout(progress_frame);
    pcol->setContentsMargins(0, 0, 0, 0);
    pcol->setSpacing(1);
    pcol->addWidget(white_label(QStringLiteral("Progreso:"), progress_frame));
    progress = new ui::StripedProgressBar(QColor(ui::theme_color(ui::Role::Info)), progress_frame);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFixedHeight(10);
    pcol->addWidget(progress);
    progress_label = white_label(QStringLiteral("En espera..."), progress_frame);
    progress_label->setObjectName(QStringLiteral("progress_label"));
    pcol->addWidget(progress_label);
    outer->addSpacing(2);
    outer->addWidget(progress_frame);
    outer->addStretch(1);

    _setup_button_hover_effects(contexto);
}

void ControlPanel::_setup_button_hover_effects(QObject* contexto)
{
    auto* filter = new HoverFilter(btn_detener, m_algo_que_detener, contexto);
    for (QPushButton* b : {btn_abrir_chrome, btn_iniciar, btn_detener})
        b->installEventFilter(filter);
}

void ControlPanel::cambiar(const WindowState& s)
{
    if (s.estado == Estado::Contando)
        m_restante = core::TiempoRestante();
    m_estado = s;
    const Efecto e = efecto(s.estado);
    aplicar(btn_abrir_chrome, e.abrir);
    aplicar(btn_iniciar, e.iniciar);
    aplicar(btn_detener, e.detener);
    // Whoever turns "Detener" on paints it red, whoever turns it off paints it blue.
    if (btn_detener && e.detener != Boton::Igual)
        ui::set_classic_button_bg(btn_detener, e.detener == Boton::Activo ? COLOR_DETENER_ACTIVO : COLOR_NORMAL);
    const QString texto = s.texto();
    if (estado_label && !texto.isEmpty())
        estado_label->setText(texto);
}

void ControlPanel::anunciar(Estado e)
{
    const QString texto = WindowState{e, {}}.texto();
    if (estado_label && !texto.isEmpty())
        estado_label->setText(texto);
}

void ControlPanel::mostrar_progreso(const core::ProgressRecord& p)
{
    if (!progress)
        return;
    if (p.total && *p.total > 0) {
        const long pct = round_half_even(p.porcentaje);
        progress->setValue(int(std::clamp(pct, 0L, 100L)));
        progress_label->setText(QStringLiteral("%1% (%2 de %3 archivos)").arg(pct).arg(p.actual).arg(*p.total)
                                + m_restante.texto(p));
    } else {
        progress->setValue(0);
        progress_label->setText(QStringLiteral("%1 archivos descargados").arg(p.actual));
    }
}

void ControlPanel::progreso_en_reposo(int valor, const QString& linea)
{
    if (!progress)
        return;
    progress->setRange(0, 100); // determinate: no busy animation
    progress->setValue(valor);
    if (!linea.isEmpty())
        progress_label->setText(linea);
}

} // namespace velarix::app

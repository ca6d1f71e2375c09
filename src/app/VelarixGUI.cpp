#include "app/VelarixGUI.h"

#include "app/BrowserOpening.h"
#include "app/DownloadSession.h"
#include "app/RunDialogs.h"
#include "app/RunLog.h"
#include "app/TableWatch.h"
#include "core/Worker.h"
#include "session/SessionSteps.h"

#include "ui/AboutWindow.h"
#include "ui/LogWindow.h"
#include "ui/Resources.h"
#include "ui/StripedProgressBar.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <iostream>
#include <utility>

namespace velarix::app {

namespace {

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
    HoverFilter(VelarixGUI* gui, QObject* parent) : QObject(parent), m_gui(gui) {}

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* b = qobject_cast<QPushButton*>(watched);
        if (!b || !b->isEnabled())
            return false;
        if (e->type() == QEvent::Enter)
            m_gui->pintar_boton(b, m_gui->COLOR_HOVER);
        else if (e->type() == QEvent::Leave)
            m_gui->pintar_boton(b, b == m_gui->btn_detener && m_gui->algo_que_detener() ? m_gui->COLOR_DETENER_ACTIVO
                                                                                          : m_gui->COLOR_NORMAL);
        return false;
    }

private:
    VelarixGUI* m_gui;
};

QLabel* white_label(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(ui::default_font(8));
    l->setStyleSheet(QStringLiteral("color: white;"));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

} // namespace

VelarixGUI::VelarixGUI(QMainWindow* root_) : m_root(root_), m_context(std::make_unique<QObject>())
{
    QMainWindow* root = m_root;
    m_run_log = std::make_unique<RunLog>([root] { return QThread::currentThread() == root->thread(); },
                                         [this](std::function<void()> fn) { en_hilo_principal(std::move(fn)); });
    m_opening = std::make_unique<BrowserOpening>(*this);
    m_table_watch = std::make_unique<TableWatch>(*this);
    m_session = std::make_unique<DownloadSession>(*this);

    root->setWindowTitle(QStringLiteral("Velarix by Tavrenco"));
    const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    root->setFixedSize(580, 130);
    root->move(g.x() + g.width() - 580 - 20, g.y() + g.height() - 130 - 50);
    root->setWindowFlag(Qt::WindowStaysOnTopHint, true);

    load_resources();
    setup_ui();
    check_log_queue();
    QTimer::singleShot(100, contexto(), [this] { setup_window_icon(); });
}

namespace {
// How long the workers get to end after being told to stop, before their browser connection is
// closed under them; and how long after that the program waits for them at all.
constexpr std::chrono::milliseconds END_GRACE{300};
constexpr std::chrono::milliseconds END_LIMIT{3000};
} // namespace

VelarixGUI::~VelarixGUI()
{
    m_session->detener_trabajo();
    m_opening->detener_trabajo();
    if (!core::join_abandoned_workers(END_GRACE) || !m_session->trabajo_terminado(END_GRACE)) {
        // A worker is stuck inside a browser command: closing the connection makes it fail.
        if (auto d = get_driver())
            d->quit();
    }
    m_session->trabajo_terminado(END_LIMIT);
    core::join_abandoned_workers(END_LIMIT);
}

std::shared_ptr<webdriver::Session> VelarixGUI::get_driver() const
{
    std::lock_guard lock(m_driver_mutex);
    return m_driver;
}

void VelarixGUI::set_driver(std::shared_ptr<webdriver::Session> d)
{
    std::lock_guard lock(m_driver_mutex);
    m_driver = std::move(d);
}

bool VelarixGUI::set_driver_unless(std::shared_ptr<webdriver::Session> d, const core::Event& cancel)
{
    std::lock_guard lock(m_driver_mutex);
    if (cancel.is_set())
        return false;
    m_driver = std::move(d);
    return true;
}

void VelarixGUI::clear_driver_if(const std::shared_ptr<webdriver::Session>& d)
{
    std::lock_guard lock(m_driver_mutex);
    if (m_driver == d)
        m_driver.reset();
}

std::unique_lock<std::mutex> VelarixGUI::reservar_navegador()
{
    return std::unique_lock(m_browser_reads);
}

bool VelarixGUI::algo_que_detener() const
{
    return m_session->is_downloading() || m_opening->is_opening_chrome();
}

void VelarixGUI::pintar_boton(QPushButton* boton, const QString& color)
{
    if (boton)
        ui::set_classic_button_bg(boton, color);
}

void VelarixGUI::set_status(const QString& text)
{
    if (estado_label)
        estado_label->setText(text);
}

void VelarixGUI::en_hilo_principal(std::function<void()> fn)
{
    QMetaObject::invokeMethod(contexto(), std::move(fn), Qt::QueuedConnection);
}

void VelarixGUI::setup_ui()
{
    QMainWindow* root = m_root;
    QMenu* ayuda = root->menuBar()->addMenu(QStringLiteral("Ayuda"));
    ayuda->setTearOffEnabled(false);
    ayuda->addAction(QStringLiteral("Acerca de..."), contexto(), [this] { mostrar_acerca_de(); });
    ayuda->addAction(QStringLiteral("Ver Registro Detallado"), contexto(), [this] { mostrar_logs(); });

    auto* main_frame = new QFrame(root);
    auto* outer = new QVBoxLayout(main_frame);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(0);
    root->setCentralWidget(main_frame);

    estado_label = white_label(QStringLiteral("Estado: Esperando tabla de comprobantes..."), main_frame);
    estado_label->setObjectName(QStringLiteral("estado_label"));
    outer->addWidget(estado_label);
    outer->addSpacing(2);

    auto* button_frame = new QFrame(main_frame);
    auto* row = new QHBoxLayout(button_frame);
    // 1 pixel of frame padding plus 2 on each side of every button.
    row->setContentsMargins(3, 1, 3, 1);
    row->setSpacing(4);
    row->addStretch(1);
    const QFont button_font = ui::arial_font(8, true);
    auto make_button = [&](const QString& text, bool enabled) {
        auto* b = new QPushButton(text, button_frame);
        ui::style_classic_button(b, COLOR_NORMAL, COLOR_HOVER, button_font, 6, 3, 0);
        b->setEnabled(enabled);
        row->addWidget(b);
        return b;
    };
    btn_abrir_chrome = make_button(QString::fromUtf8("Iniciar sesión"), true);
    btn_iniciar = make_button(QStringLiteral("Iniciar descarga"), false);
    btn_detener = make_button(QStringLiteral("Detener"), false);
    pintar_boton(btn_iniciar, COLOR_NORMAL);
    pintar_boton(btn_detener, COLOR_NORMAL);
    row->addStretch(1);
    outer->addWidget(button_frame);
    QObject::connect(btn_abrir_chrome, &QPushButton::clicked, contexto(), [this] { m_opening->abrir_chrome(); });
    QObject::connect(btn_iniciar, &QPushButton::clicked, contexto(), [this] { m_session->iniciar_descarga(); });
    QObject::connect(btn_detener, &QPushButton::clicked, contexto(), [this] { detener_descarga(); });

    auto* progress_frame = new QFrame(main_frame);
    auto* pcol = new QVBoxLayout(progress_frame);
    pcol->setContentsMargins(0, 0, 0, 0);
    pcol->setSpacing(1);
    pcol->addWidget(white_label(QStringLiteral("Progreso:"), progress_frame));
    progress = new ui::StripedProgressBar(QColor(ui::theme_color(ui::Role::Info)), progress_frame);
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

    _setup_button_hover_effects();
}

void VelarixGUI::_setup_button_hover_effects()
{
    auto* filter = new HoverFilter(this, contexto());
    for (QPushButton* b : {btn_abrir_chrome, btn_iniciar, btn_detener})
        b->installEventFilter(filter);
}

void VelarixGUI::log(const QString& message, core::Level level)
{
    m_run_log->log(message, level);
}

namespace {

// The window's side of each queued event.
class Pump : public core::EventHandler {
public:
    Pump(VelarixGUI& gui, std::function<void(const core::StatsRecord&)> resumen, std::function<void()> done)
        : m_gui(gui), m_resumen(std::move(resumen)), m_done(std::move(done))
    {
    }

    void on_line(const core::LogLine& line) override { m_gui.log(line.text, line.level); }
    void on_completion_dialog(const core::StatsRecord& estadisticas) override { m_resumen(estadisticas); }
    void on_done() override { m_done(); }
    void on_progress(const core::ProgressRecord& p) override
    {
        if (p.total && *p.total > 0) {
            const long pct = round_half_even(p.porcentaje);
            m_gui.progress->setValue(int(std::clamp(pct, 0L, 100L)));
            m_gui.progress_label->setText(QStringLiteral("%1% (%2 de %3 archivos)").arg(pct).arg(p.actual).arg(*p.total));
        } else {
            m_gui.progress->setValue(0);
            m_gui.progress_label->setText(QStringLiteral("%1 archivos descargados").arg(p.actual));
        }
    }

private:
    VelarixGUI& m_gui;
    std::function<void(const core::StatsRecord&)> m_resumen;
    std::function<void()> m_done;
};

} // namespace

void VelarixGUI::resumen_de_descarga(const core::StatsRecord& estadisticas)
{
    core::StatsRecord s = m_session->completar_registro(estadisticas);
    m_navegador_perdido.reset();
    if (const auto d = get_driver()) {
        bool perdido = s.fin == core::RunEnd::BrowserLost;
        if (!perdido) {
            // A run that ended on its own may have ended because the browser went: asked once,
            // off the main thread, before the summary says how the run went.
            const QPointer<QObject> vivo(contexto());
            const auto sonda = core::wait_serving_events([d] { return session::sondear_navegador(*d); });
            if (!vivo)
                return;
            perdido = sonda && *sonda == session::Sonda::Perdido;
            if (perdido) {
                s.fin = core::RunEnd::BrowserLost;
                log(QStringLiteral("Se perdió la conexión con Chrome durante la descarga. Pulsa «Iniciar sesión» para "
                                   "abrirlo de nuevo: los documentos ya guardados se conservan y no se descargan otra vez."),
                    core::Level::Warning);
            }
        }
        if (perdido)
            m_navegador_perdido = d;
    }
    mostrar_dialogo_finalizacion(s);
}

void VelarixGUI::fin_de_descarga()
{
    m_session->marcar_fin();
    if (const auto d = std::exchange(m_navegador_perdido, nullptr)) {
        progress->setRange(0, 100);
        progress->setValue(0);
        progress_label->setText(QStringLiteral("En espera..."));
        m_opening->navegador_perdido(d);
        return;
    }
    btn_iniciar->setEnabled(true);
    btn_detener->setEnabled(false);
    pintar_boton(btn_detener, COLOR_NORMAL);
    set_status(QStringLiteral("Estado: Descarga completada"));
    progress->setRange(0, 100);
    progress->setValue(100);
    QTimer::singleShot(2000, contexto(), [this] {
        // A run started meanwhile owns the bar and the line.
        if (m_session->is_downloading())
            return;
        progress->setValue(0);
        progress_label->setText(QStringLiteral("En espera..."));
    });
    try {
        m_session->refrescar_ruc_fin_descarga();
    } catch (...) {
    }
}

void VelarixGUI::check_log_queue()
{
    Pump pump(
        *this, [this](const core::StatsRecord& s) { resumen_de_descarga(s); }, [this] { fin_de_descarga(); });
    while (auto event = m_log_queue.try_get()) {
        try {
            core::dispatch(*event, pump);
        } catch (const std::exception& e) {
            std::cerr << "Error al procesar un mensaje de la cola: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Error al procesar un mensaje de la cola" << std::endl;
        }
    }
    QTimer::singleShot(100, contexto(), [this] { check_log_queue(); });
}

void VelarixGUI::detener_descarga()
{
    // A press during the opening's clean-up is answered after it, as behind a blocked window.
    if (!m_session->is_downloading() && m_opening->limpiando())
        return m_opening->en_orden([this] { detener_descarga(); });
    if (m_session->is_downloading()) {
        m_session->confirmar_detencion();
    } else if (m_opening->is_opening_chrome()) {
        m_opening->cancelar_apertura_chrome();
    } else {
        log(QStringLiteral("No hay proceso en curso para detener"), core::Level::Info);
        btn_detener->setEnabled(false);
        pintar_boton(btn_detener, COLOR_NORMAL);
    }
}

bool VelarixGUI::on_closing()
{
    if (m_session->is_downloading()
        && !ui::ask_ok_cancel(m_root, QStringLiteral("Salir"),
                              QString::fromUtf8("La descarga está en curso. ¿Deseas salir de todos modos?")))
        return false;
    if (auto d = get_driver()) {
        try {
            d->current_url();
            d->quit();
            log(QStringLiteral("Ventana de Chrome del script cerrada"), core::Level::Info);
        } catch (...) {
            // A browser that no longer answers is neither closed nor reported.
        }
    }
    return true;
}

void VelarixGUI::mostrar_logs()
{
    m_run_log->mostrar_logs(m_root);
}

void VelarixGUI::mostrar_dialogo_finalizacion(const core::StatsRecord& estadisticas)
{
    mostrar_resumen_de_descarga(m_root, estadisticas);
}

void VelarixGUI::load_resources()
{
    m_icon_image.reset();
    m_icon_path_str.reset();
    const QString png = ui::icon_png_path();
    const QString ico = ui::icon_ico_path();
    if (QFileInfo::exists(png)) {
        QString err;
        QImage img = ui::load_icon_png(png, &err);
        if (img.isNull()) {
            ui::diag(QStringLiteral("Error al cargar el icono: %1").arg(err));
            std::cerr << "Traceback: load_resources: " << err.toStdString() << std::endl;
            return;
        }
        m_icon_image = std::move(img);
        ui::diag(QStringLiteral("Icono PNG cargado: %1").arg(png));
    } else if (QFileInfo::exists(ico)) {
        m_icon_path_str = QFileInfo(ico).canonicalFilePath();
        ui::diag(QStringLiteral("Icono ICO encontrado: %1").arg(*m_icon_path_str));
    } else {
        ui::diag(QString::fromUtf8("Advertencia: No se encontró el archivo icon_32x32.png o .ico en: %1")
                     .arg(QFileInfo(png).absolutePath()));
    }
}

void VelarixGUI::setup_window_icon()
{
    const QString png = ui::icon_png_path();
    const QString ico = ui::icon_ico_path();
    const auto ico_aplicado = [this](const QString& path) {
        if (ui::apply_icon_file(m_root, path)) {
            ui::diag(QStringLiteral("Icono ICO de la ventana principal aplicado: %1").arg(path));
            return true;
        }
        ui::diag(QStringLiteral("Error al aplicar el icono ICO: %1").arg(QStringLiteral("no se pudo leer ") + path));
        return false;
    };
    if (m_icon_image) {
        ui::apply_icon_image(m_root, *m_icon_image);
        ui::diag(QStringLiteral("Icono de la ventana principal aplicado: %1").arg(png));
        return;
    }
    if (m_icon_path_str && ico_aplicado(*m_icon_path_str))
        return;
    if (QFileInfo::exists(png)) {
        QString err;
        const QImage img = ui::load_icon_png(png, &err);
        if (!img.isNull()) {
            m_icon_image = img;
            ui::apply_icon_image(m_root, img);
            ui::diag(QStringLiteral("Icono de la ventana principal aplicado: %1").arg(png));
            return;
        }
        ui::diag(QStringLiteral("Error al aplicar el icono PNG: %1").arg(err));
    }
    if (QFileInfo::exists(ico) && ico_aplicado(QFileInfo(ico).canonicalFilePath()))
        return;
    ui::diag(QStringLiteral("No se pudo configurar el icono de la ventana"));
}

void VelarixGUI::mostrar_acerca_de()
{
    new ui::AboutWindow(m_root, [this] { abrir_web(); });
}

void VelarixGUI::abrir_web()
{
    QDesktopServices::openUrl(QUrl(ui::SITIO_WEB_URL));
}

} // namespace velarix::app

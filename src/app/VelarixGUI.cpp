#include "app/VelarixGUI.h"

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
            m_gui->_pintar_boton(b, m_gui->COLOR_HOVER);
        else if (e->type() == QEvent::Leave)
            m_gui->_pintar_boton(b, b == m_gui->btn_detener ? m_gui->COLOR_DETENER_ACTIVO : m_gui->COLOR_NORMAL);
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

VelarixGUI::VelarixGUI(QMainWindow* root_) : root(root_)
{
    root->setWindowTitle(QStringLiteral("Velarix by Tavrenco"));
    const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    root->setFixedSize(580, 130);
    root->move(g.x() + g.width() - 580 - 20, g.y() + g.height() - 130 - 50);
    root->setWindowFlag(Qt::WindowStaysOnTopHint, true);

    pause_download_event->set();

    load_resources();
    setup_ui();
    check_log_queue();
    QTimer::singleShot(100, root, [this] { setup_window_icon(); });
}

std::shared_ptr<webdriver::Session> VelarixGUI::get_driver() const
{
    std::lock_guard lock(driver_mutex);
    return driver;
}

void VelarixGUI::set_driver(std::shared_ptr<webdriver::Session> d)
{
    std::lock_guard lock(driver_mutex);
    driver = std::move(d);
}

void VelarixGUI::_pintar_boton(QPushButton* boton, const QString& color)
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
    QMetaObject::invokeMethod(root, std::move(fn), Qt::QueuedConnection);
}

void VelarixGUI::setup_ui()
{
    QMenu* ayuda = root->menuBar()->addMenu(QStringLiteral("Ayuda"));
    ayuda->setTearOffEnabled(false);
    ayuda->addAction(QStringLiteral("Acerca de..."), root, [this] { mostrar_acerca_de(); });
    ayuda->addAction(QStringLiteral("Ver Registro Detallado"), root, [this] { mostrar_logs(); });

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
    _pintar_boton(btn_iniciar, COLOR_NORMAL);
    _pintar_boton(btn_detener, COLOR_NORMAL);
    row->addStretch(1);
    outer->addWidget(button_frame);
    QObject::connect(btn_abrir_chrome, &QPushButton::clicked, root, [this] { abrir_chrome(); });
    QObject::connect(btn_iniciar, &QPushButton::clicked, root, [this] { iniciar_descarga(); });
    QObject::connect(btn_detener, &QPushButton::clicked, root, [this] { detener_descarga(); });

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
    status_label = estado_label;
}

void VelarixGUI::_setup_button_hover_effects()
{
    auto* filter = new HoverFilter(this, root);
    for (QPushButton* b : {btn_abrir_chrome, btn_iniciar, btn_detener})
        b->installEventFilter(filter);
}

void VelarixGUI::log(const QString& message, const QString& level)
{
    const bool on_main = root && QThread::currentThread() == root->thread();
    bool schedule = false;
    {
        std::lock_guard lock(log_mutex);
        LogEntry e{QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), message, level, ++log_seq};
        log_pending.push_back(e);
        log_buffer.push_back(std::move(e));
        while (log_buffer.size() > LOG_BUFFER_MAX)
            log_buffer.pop_front();
        if (!on_main && !log_drain_scheduled)
            schedule = log_drain_scheduled = true;
    }
    // One FIFO for every thread, drained on the main thread: lines reach the window in the order
    // they were logged, a line logged here first takes the workers' earlier lines with it.
    if (on_main)
        _forward_logs();
    else if (schedule && root)
        en_hilo_principal([this] { _forward_logs(); });
}

void VelarixGUI::_forward_logs()
{
    std::deque<LogEntry> pending;
    {
        std::lock_guard lock(log_mutex);
        pending.swap(log_pending);
        log_drain_scheduled = false;
    }
    for (const LogEntry& e : pending) {
        // Lines already replayed from the buffer by mostrar_logs are not shown twice.
        if (!log_window || e.seq <= log_forwarded_seq)
            continue;
        log_forwarded_seq = e.seq;
        try {
            log_window->add_log(e.message, e.level);
        } catch (...) {
            // The line stays in log_buffer.
        }
    }
}

void VelarixGUI::check_log_queue()
{
    while (auto msg = log_queue.try_get()) {
        try {
            if (msg->kind == QLatin1String("done")) {
                is_downloading = false;
                btn_iniciar->setEnabled(true);
                btn_detener->setEnabled(false);
                _pintar_boton(btn_detener, COLOR_NORMAL);
                set_status(QStringLiteral("Estado: Descarga completada"));
                progress->setRange(0, 100);
                progress->setValue(100);
                QTimer::singleShot(2000, root, [this] {
                    // A run started meanwhile owns the bar and the line.
                    if (is_downloading)
                        return;
                    progress->setValue(0);
                    progress_label->setText(QStringLiteral("En espera..."));
                });
                try {
                    refrescar_ruc_fin_descarga();
                } catch (...) {
                }
            } else if (msg->kind == QLatin1String("show_completion_dialog")) {
                if (const auto* stats = std::get_if<core::StatsRecord>(&msg->payload))
                    mostrar_dialogo_finalizacion(*stats);
            } else if (msg->kind == QLatin1String("progress")) {
                const auto* p = std::get_if<core::ProgressRecord>(&msg->payload);
                if (!p)
                    continue;
                if (p->total && *p->total > 0) {
                    const long pct = round_half_even(p->porcentaje);
                    progress->setValue(int(std::clamp(pct, 0L, 100L)));
                    progress_label->setText(
                        QStringLiteral("%1% (%2 de %3 archivos)").arg(pct).arg(p->actual).arg(*p->total));
                } else {
                    progress->setValue(0);
                    progress_label->setText(QStringLiteral("%1 archivos descargados").arg(p->actual));
                }
            } else {
                log(msg->text(), msg->kind);
            }
        } catch (const std::exception& e) {
            std::cerr << "Error al procesar un mensaje de la cola: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Error al procesar un mensaje de la cola" << std::endl;
        }
    }
    QTimer::singleShot(100, root, [this] { check_log_queue(); });
}

void VelarixGUI::detener_descarga()
{
    if (is_downloading) {
        confirmar_detencion();
    } else if (is_opening_chrome) {
        cancelar_apertura_chrome();
    } else {
        log(QStringLiteral("No hay proceso en curso para detener"), QStringLiteral("info"));
        btn_detener->setEnabled(false);
        _pintar_boton(btn_detener, COLOR_NORMAL);
    }
}

bool VelarixGUI::on_closing()
{
    if (is_downloading
        && !ui::ask_ok_cancel(root, QStringLiteral("Salir"),
                              QString::fromUtf8("La descarga está en curso. ¿Deseas salir de todos modos?")))
        return false;
    if (auto d = get_driver()) {
        try {
            d->current_url();
            d->quit();
            log(QStringLiteral("Ventana de Chrome del script cerrada"), QStringLiteral("info"));
        } catch (...) {
            // A browser that no longer answers is neither closed nor reported.
        }
    }
    return true;
}

void VelarixGUI::mostrar_logs()
{
    if (log_window) {
        log_window->raise();
        log_window->activateWindow();
        log_window->setFocus();
        return;
    }
    log_window = new ui::LogWindow(root);
    std::vector<LogEntry> entries;
    {
        std::lock_guard lock(log_mutex);
        entries.assign(log_buffer.begin(), log_buffer.end());
        log_forwarded_seq = log_seq;
    }
    for (const LogEntry& e : entries)
        log_window->add_log(e.message, e.level, e.timestamp);
}

void VelarixGUI::load_resources()
{
    icon_image.reset();
    icon_path_str.reset();
    try {
        const QString png = ui::_get_resource_path(QStringLiteral("icon_32x32.png"));
        const QString ico = ui::_get_resource_path(QStringLiteral("icon_32x32.ico"));
        if (QFileInfo::exists(png)) {
            QString err;
            QImage img = ui::load_icon_png(png, &err);
            if (img.isNull())
                throw std::runtime_error(err.toStdString());
            icon_image = std::move(img);
            ui::diag(QStringLiteral("Icono PNG cargado: %1").arg(png));
        } else if (QFileInfo::exists(ico)) {
            icon_path_str = QFileInfo(ico).canonicalFilePath();
            ui::diag(QStringLiteral("Icono ICO encontrado: %1").arg(*icon_path_str));
        } else {
            ui::diag(QString::fromUtf8("Advertencia: No se encontró el archivo icon_32x32.png o .ico en: %1")
                         .arg(QFileInfo(png).absolutePath()));
        }
    } catch (const std::exception& e) {
        icon_image.reset();
        icon_path_str.reset();
        ui::diag(QStringLiteral("Error al cargar el icono: %1").arg(QString::fromUtf8(e.what())));
        std::cerr << "Traceback: load_resources: " << e.what() << std::endl;
    }
}

void VelarixGUI::setup_window_icon()
{
    const QString png = ui::_get_resource_path(QStringLiteral("icon_32x32.png"));
    const QString ico = ui::_get_resource_path(QStringLiteral("icon_32x32.ico"));
    auto apply_image = [this](const QImage& img) {
        const QIcon icon(QPixmap::fromImage(img));
        root->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    };
    auto apply_ico = [this](const QString& path) {
        const QIcon icon(path);
        if (icon.availableSizes().isEmpty())
            throw std::runtime_error(("no se pudo leer " + path).toStdString());
        root->setWindowIcon(icon);
    };
    if (icon_image) {
        apply_image(*icon_image);
        ui::diag(QStringLiteral("Icono de la ventana principal aplicado: %1").arg(png));
        return;
    }
    if (icon_path_str) {
        try {
            apply_ico(*icon_path_str);
            ui::diag(QStringLiteral("Icono ICO de la ventana principal aplicado: %1").arg(*icon_path_str));
            return;
        } catch (const std::exception& e) {
            ui::diag(QStringLiteral("Error al aplicar el icono ICO: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (QFileInfo::exists(png)) {
        QString err;
        const QImage img = ui::load_icon_png(png, &err);
        if (!img.isNull()) {
            icon_image = img;
            apply_image(img);
            ui::diag(QStringLiteral("Icono de la ventana principal aplicado: %1").arg(png));
            return;
        }
        ui::diag(QStringLiteral("Error al aplicar el icono PNG: %1").arg(err));
    }
    if (QFileInfo::exists(ico)) {
        try {
            const QString abs = QFileInfo(ico).canonicalFilePath();
            apply_ico(abs);
            ui::diag(QStringLiteral("Icono ICO de la ventana principal aplicado: %1").arg(abs));
            return;
        } catch (const std::exception& e) {
            ui::diag(QStringLiteral("Error al aplicar el icono ICO: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    ui::diag(QStringLiteral("No se pudo configurar el icono de la ventana"));
}

void VelarixGUI::mostrar_acerca_de()
{
    new ui::AboutWindow(root, [this] { abrir_web(); });
}

void VelarixGUI::abrir_web()
{
    QDesktopServices::openUrl(QUrl(ui::SITIO_WEB_URL));
}

} // namespace velarix::app

#include "app/VelarixGUI.h"

#include "app/ArchiveWindow.h"
#include "app/BrowserOpening.h"
#include "app/DownloadSession.h"
#include "app/RunDialogs.h"
#include "app/RunDesktop.h"
#include "app/RunLog.h"
#include "app/TableWatch.h"
#include "session/RunSummary.h"
#include "core/ErrorText.h"
#include "core/FileErrorText.h"
#include "core/SupportLog.h"
#include "core/Worker.h"
#include "session/SessionSteps.h"

#include "ui/AboutWindow.h"
#include "ui/LogWindow.h"
#include "ui/Resources.h"
#include "ui/Theme.h"
#include "ui/ThemedMessageBox.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

namespace velarix::app {

VelarixGUI::VelarixGUI(QMainWindow* root_) : m_root(root_), m_context(std::make_unique<QObject>())
{
    QMainWindow* root = m_root;
    m_run_log = std::make_unique<RunLog>([root] { return QThread::currentThread() == root->thread(); },
                                         [this](std::function<void()> fn) { m_parts->en_hilo_principal(std::move(fn)); });
    m_parts = std::make_unique<PartContext>(PartContext{contexto(), *m_run_log, m_browser, m_panel, m_log_queue});
    m_opening = std::make_unique<BrowserOpening>(
        *m_parts,
        [this](bool conservar_estado) {
            m_table_watch->rearmar_anuncio();
            m_table_watch->iniciar_validacion_tabla(conservar_estado);
        },
        [this] {
            if (!m_table_watch->validation_running() && !m_session->is_downloading()
                && !m_session->is_starting_download())
                m_table_watch->iniciar_validacion_tabla();
        });
    m_table_watch = std::make_unique<TableWatch>(
        *m_parts, TableWatch::Enlaces{[this] { return m_session->is_downloading(); },
                                      [this] { return m_session->is_starting_download(); },
                                      [this](const std::shared_ptr<webdriver::Session>& d) {
                                          m_opening->navegador_perdido(d);
                                      }});
    m_session = std::make_unique<DownloadSession>(*m_parts, root);
    m_escritorio = std::make_unique<RunDesktop>(root);

    root->setWindowTitle(QStringLiteral("Velarix by Tavrenco"));
    const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    // The work area, not the whole screen: a task bar or panel never covers the window's last line.
    const QRect g = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    root->setFixedSize(580, 130);
    root->move(std::max(g.x(), g.x() + g.width() - 580 - 20), std::max(g.y(), g.y() + g.height() - 130 - 50));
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

bool VelarixGUI::algo_que_detener() const
{
    return m_session->is_downloading() || m_opening->is_opening_chrome();
}

void VelarixGUI::abrir_carpeta_registros()
{
    QString folder = core::SupportLog::instance().folder();
    if (folder.isEmpty())
        folder = core::SupportLog::default_folder();
    const QString native = QDir::toNativeSeparators(folder);
    const QString cause = core::crear_carpeta(folder);
    if (!cause.isEmpty())
        log(QStringLiteral("No se pudo abrir la carpeta de registros %1: %2.").arg(native, cause), core::Level::Warning);
    else if (!abrir_carpeta(m_root, folder))
        log(QStringLiteral("No se pudo abrir la carpeta de registros %1. Ábrela desde el Explorador.").arg(native),
            core::Level::Warning);
}

void VelarixGUI::setup_ui()
{
    QMainWindow* root = m_root;
    QMenu* archivo = root->menuBar()->addMenu(QStringLiteral("Archivo"));
    archivo->setTearOffEnabled(false);
    archivo->addAction(QStringLiteral("Estado del archivo…"), contexto(), [this] { mostrar_estado_del_archivo(); });
    QMenu* ayuda = root->menuBar()->addMenu(QStringLiteral("Ayuda"));
    ayuda->setTearOffEnabled(false);
    ayuda->addAction(QStringLiteral("Acerca de..."), contexto(), [this] { mostrar_acerca_de(); });
    ayuda->addAction(QStringLiteral("Ver Registro Detallado"), contexto(), [this] { mostrar_logs(); });
    ayuda->addAction(QStringLiteral("Abrir carpeta de registros"), contexto(), [this] { abrir_carpeta_registros(); });

    auto* main_frame = new QFrame(root);
    auto* outer = new QVBoxLayout(main_frame);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(0);
    root->setCentralWidget(main_frame);

    m_panel.construir(main_frame, outer, contexto(),
                      ControlPanel::Acciones{[this] { m_opening->abrir_chrome(); },
                                             [this] { iniciar_descarga(); },
                                             [this] { detener_descarga(); },
                                             [this] { return algo_que_detener(); }});
}

void VelarixGUI::iniciar_descarga()
{
    const QPointer<QObject> vivo(contexto());
    m_session->iniciar_descarga();
    if (vivo && m_session->is_downloading())
        m_escritorio->empieza();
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
        m_gui.panel().mostrar_progreso(p);
        m_gui.escritorio().progreso(p);
    }

private:
    VelarixGUI& m_gui;
    std::function<void(const core::StatsRecord&)> m_resumen;
    std::function<void()> m_done;
};

} // namespace

void VelarixGUI::resumen_de_descarga(const core::StatsRecord& estadisticas)
{
    const core::StatsRecord s = m_session->completar_registro(estadisticas);
    m_navegador_perdido.reset();
    const auto d = get_driver();
    if (d && s.fin == core::RunEnd::BrowserLost)
        m_navegador_perdido = d;
    // A run that ended on its own may have ended because the browser went: asked once, off the
    // main thread. The summary waits for the answer a moment only, so a browser that does not
    // answer never holds it back (one the run found frozen is not asked at all).
    if (!d || s.fin == core::RunEnd::BrowserLost || s.fin == core::RunEnd::BrowserFrozen)
        return mostrar_resumen(s);
    m_resumen_pendiente = true;
    const auto mostrado = std::make_shared<bool>(false);
    core::run_then(
        contexto(), [d] { return session::sondear_navegador(*d); },
        [this, d, s, mostrado](std::optional<session::Sonda> sonda) mutable {
            if (!sonda || *sonda != session::Sonda::Perdido) {
                if (!*mostrado)
                    mostrar_resumen(s);
                *mostrado = true;
                return;
            }
            log(QStringLiteral("Se perdió la conexión con Chrome durante la descarga. Pulsa «Iniciar sesión» para abrirlo "
                               "de nuevo: los documentos ya guardados se conservan y no se descargan otra vez."),
                core::Level::Warning);
            if (*mostrado) {
                // Told after the summary: the window is left as a lost browser leaves it.
                if (get_driver() == d && !m_session->is_downloading())
                    m_opening->navegador_perdido(d, session::estado_al_terminar(con_navegador_perdido(s)));
                return;
            }
            *mostrado = true;
            m_navegador_perdido = d;
            mostrar_resumen(con_navegador_perdido(s));
        });
    QTimer::singleShot(RESUMEN_SIN_ESPERA, contexto(), [this, s, mostrado] {
        if (!*mostrado)
            mostrar_resumen(s);
        *mostrado = true;
    });
}

core::StatsRecord VelarixGUI::con_navegador_perdido(core::StatsRecord s)
{
    s.fin = core::RunEnd::BrowserLost;
    return s;
}

void VelarixGUI::mostrar_resumen(const core::StatsRecord& s)
{
    m_resumen_pendiente = false;
    m_final = s;
    m_escritorio->termina(session::descarga_completa(s));
    mostrar_dialogo_finalizacion(s);
    // The run's "done" that came meanwhile.
    if (std::exchange(m_fin_pendiente, false))
        fin_de_descarga();
}

void VelarixGUI::fin_de_descarga()
{
    if (m_resumen_pendiente) {
        m_fin_pendiente = true; // after the summary, which says how the run ended
        return;
    }
    m_session->marcar_fin();
    if (m_archivo)
        m_archivo->refrescar(); // the run's months have a new line
    escribir_estado_del_archivo();
    const std::optional<core::StatsRecord> final = std::exchange(m_final, std::nullopt);
    m_escritorio->termina(final && session::descarga_completa(*final));
    if (const auto d = std::exchange(m_navegador_perdido, nullptr)) {
        m_panel.progreso_en_reposo(0, QStringLiteral("En espera..."));
        m_opening->navegador_perdido(d, final ? session::estado_al_terminar(*final) : QString());
        return;
    }
    if (final && session::descarga_completa(*final)) {
        m_panel.cambiar(Estado::Terminada);
    } else {
        // A run that did not reach its end (without a record: it found no table) says how it
        // ended until the table is seen again: "Iniciar descarga" waits for the watch, so it is
        // never enabled on a page without the table.
        m_panel.cambiar(Estado::TerminadaIncompleta,
                        final ? session::estado_al_terminar(*final) : QStringLiteral("Estado: Error - Tabla no encontrada"));
        m_table_watch->iniciar_validacion_tabla(true);
    }
    m_panel.progreso_en_reposo(100);
    QTimer::singleShot(2000, contexto(), [this] {
        // A run started meanwhile owns the bar and the line.
        if (m_session->is_downloading())
            return;
        m_panel.progreso_en_reposo(0, QStringLiteral("En espera..."));
    });
    try {
        m_session->refrescar_ruc_fin_descarga(final ? final->contribuyente : QString());
    } catch (...) {
        // Nothing may leave the end of a run; the taxpayer is read again at the next start.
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
            qWarning().noquote() << QStringLiteral("Error al procesar un mensaje de la cola (%1): %2")
                                        .arg(core::type_name(e), core::error_text(e));
        } catch (...) {
            qWarning("Error al procesar un mensaje de la cola");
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
        m_panel.cambiar(Estado::NadaQueDetener);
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
    m_escritorio->cierra();
    return true;
}

void VelarixGUI::mostrar_logs()
{
    m_run_log->mostrar_logs(m_root);
}

void VelarixGUI::mostrar_estado_del_archivo()
{
    if (m_archivo) {
        m_archivo->refrescar();
        m_archivo->raise();
        m_archivo->activateWindow();
        return;
    }
    m_archivo = new ArchiveWindow(m_root);
    QObject::connect(m_archivo, &ArchiveWindow::leido, contexto(), [this](const QStringList& sin_acceso) {
        for (const QString& carpeta : sin_acceso)
            log(QStringLiteral("No se pudo leer la carpeta %1.").arg(QDir::toNativeSeparators(carpeta)), core::Level::Warning);
    });
    m_archivo->show();
}

void VelarixGUI::escribir_estado_del_archivo()
{
    // On a worker, after the run's dialog: a large archive never holds up the run's end.
    core::run_then(contexto(), [] { return session::escribir_estado_del_archivo(); },
                   [this](std::optional<session::EstadoDelArchivoEscrito> r) {
                       if (!r)
                           return;
                       for (const QString& n : r->notas)
                           log(n, core::Level::Warning);
                       if (!r->aviso.isEmpty())
                           log(r->aviso, core::Level::Warning);
                   });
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
            std::cerr << "load_resources: no se pudo decodificar el icono: " << err.toStdString() << std::endl;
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

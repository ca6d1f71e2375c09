// Runs one whole download from a terminal with the same steps the window takes: builds the
// automated Chrome, opens the portal's start page, waits for the result table, counts the
// documents and downloads them, printing every log line. Its exit code tells a script how it
// ended (see Salida).
#include "app/SingleInstance.h"
#include "core/SupportLog.h"
#include "core/ErrorText.h"
#include "core/Event.h"
#include "core/LogQueue.h"
#include "core/UserFolders.h"
#include "session/RunSummary.h"
#include "session/ArchiveView.h"
#include "session/SessionSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QTime>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

using namespace velarix;

namespace {

enum Salida {
    Completa = 0,   // every announced file is filed
    Incompleta = 1, // the run ended short of its files, or was cut off
    NoIniciada = 2, // no file was asked for: no Chrome, no portal, no table, a folder or disk refused
    YaAbierto = 3,  // another Velarix of this user holds the lock
};

// Ctrl+C (or a TERM) stops the run as the window's "Detener" does, so its summary and code still come.
std::atomic<bool> g_interrupted{false};

void on_interrupt(int)
{
    g_interrupted.store(true);
}

// Qt::endl flushes as well as ending the line, so each message shows at once even when stdout is a
// pipe and the run is still going.
void print_line(const QString& level, const QString& message)
{
    QTextStream out(stdout);
    out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) << " [" << level << "] " << message << Qt::endl;
}

// Prints what a worker posted, each kind of event in its own way.
class Printer : public core::EventHandler {
public:
    Printer(int total_esperado, std::shared_ptr<webdriver::Session> driver)
        : m_total_esperado(total_esperado), m_driver(std::move(driver))
    {
    }
    bool done = false;
    std::optional<core::StatsRecord> final; // the run's summary, once told

    void on_line(const core::LogLine& line) override { print_line(core::level_name(line.level), line.text); }
    void on_progress(const core::ProgressRecord& p) override
    {
        if (p.total && *p.total > 0)
            print_line(QStringLiteral("progress"),
                       QStringLiteral("%1% (%2 de %3 archivos)").arg(qRound(p.porcentaje)).arg(p.actual).arg(*p.total));
        else
            print_line(QStringLiteral("progress"), QStringLiteral("%1 archivos descargados").arg(p.actual));
    }
    // The completion dialog's lines, as the window shows them.
    void on_completion_dialog(const core::StatsRecord& estadisticas) override
    {
        core::StatsRecord s = estadisticas;
        if (s.total_esperado <= 0)
            s.total_esperado = m_total_esperado;
        final = s;
        // A run that ended on its own may have ended because the browser went, as the window asks.
        if (s.fin != core::RunEnd::BrowserLost && m_driver
            && session::sondear_navegador(*m_driver) == session::Sonda::Perdido)
            print_line(core::level_name(core::Level::Warning),
                       QStringLiteral("Se perdió la conexión con Chrome durante la descarga. Pulsa «Iniciar sesión» para "
                                      "abrirlo de nuevo: los documentos ya guardados se conservan y no se descargan otra vez."));
        for (const auto& l : session::lineas_del_resumen(s)) {
            if (l.forma != session::LineaResumen::Forma::Separador)
                print_line(QStringLiteral("resumen"), l.texto);
        }
    }
    void on_done() override { done = true; }

private:
    int m_total_esperado = 0;
    std::shared_ptr<webdriver::Session> m_driver;
};

// True once the run's "done" arrived.
bool pump(core::LogQueue& q, Printer& printer)
{
    for (const auto& event : q.drain())
        core::dispatch(event, printer);
    return printer.done;
}

Salida salida_de(const std::optional<core::StatsRecord>& final)
{
    if (!final)
        return Incompleta;
    if (final->no_iniciada)
        return NoIniciada;
    return session::descarga_completa(*final) ? Completa : Incompleta;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // As in the window: the diagnostic output, the driver's words among them, goes to the support
    // log and not to the terminal.
    core::SupportLog::instance().open(core::SupportLog::default_folder());
    core::SupportLog::take_qt_messages();
    auto log = [](const QString& message, core::Level level) { print_line(core::level_name(level), message); };
    // Shares the window's lock: both drive the same Chrome profile.
    app::SingleInstance instance;
    if (!instance.acquire()) {
        log(app::SingleInstance::ALREADY_OPEN, core::Level::Info);
        return YaAbierto;
    }
    if (!instance.problem().isEmpty())
        log(instance.problem(), core::Level::Warning);

    std::shared_ptr<webdriver::Session> driver;
    try {
        driver = session::construir_navegador(log, std::make_shared<core::Event>());
    } catch (const std::exception& e) {
        log(QStringLiteral("No se pudo abrir Chrome: %1").arg(core::error_text(e)), core::Level::Error);
        return NoIniciada;
    }
    try {
        if (const auto causa = session::cargar_inicio(*driver)) {
            // Nobody is there to reload it by hand: the run ends, and the browser with it.
            log(session::portal_inalcanzable(*causa), core::Level::Error);
            driver->quit();
            return NoIniciada;
        }
        session::esperar_pagina_lista(*driver);
    } catch (const std::exception& e) {
        log(QStringLiteral("No se pudo abrir Chrome: %1").arg(core::error_text(e)), core::Level::Error);
        driver->quit();
        return NoIniciada;
    }
    for (const auto& line : session::instrucciones())
        log(line.text, line.level);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    Salida status = NoIniciada;
    bool started = false;
    try {
        portal::LocatedTable t;
        while (!(t = session::buscar_tabla(*driver)).found()) {
            for (int tick = 0; tick < 20 && !g_interrupted.load(); ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (g_interrupted.load()) {
                log(QStringLiteral("Interrumpido antes de encontrar la tabla de comprobantes."), core::Level::Warning);
                driver->quit();
                return Incompleta;
            }
        }
        log(QStringLiteral("Tabla detectada: %1").arg(t.label), core::Level::Success);

        core::LogQueue q;
        const bool emitidos = session::tabla_es_emitidos(*driver);
        const int total = session::contar_filas(*driver, q) * session::archivos_por_fila(emitidos);
        Printer printer(total, driver);
        pump(q, printer);
        auto stop = std::make_shared<core::Event>();
        auto pause = std::make_shared<core::Event>();
        pause->set();
        core::Worker run = session::iniciar_trabajador_descarga(driver, q, total, stop, pause);
        started = true;
        while (!pump(q, printer)) {
            if (g_interrupted.load())
                stop->set();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run.join();
        status = salida_de(printer.final);
        log(QStringLiteral("Documentos en %1").arg(core::DEST_BASE()), core::Level::Info);
        // After the summary, as the window does after its dialog.
        const session::EstadoDelArchivoEscrito archivo = session::escribir_estado_del_archivo();
        for (const QString& n : archivo.notas)
            log(n, core::Level::Warning);
        if (!archivo.aviso.isEmpty())
            log(archivo.aviso, core::Level::Warning);
        else if (archivo.escrito)
            log(QStringLiteral("Estado del archivo: %1").arg(QDir::toNativeSeparators(archivo.ruta)), core::Level::Info);
    } catch (const std::exception& e) {
        log(core::error_text(e), core::Level::Error);
        status = started ? Incompleta : NoIniciada;
    }
    driver->quit();
    return status;
}

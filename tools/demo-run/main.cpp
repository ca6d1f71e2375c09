// Runs one whole download from a terminal with the same steps the window takes: builds the
// automated Chrome, opens the portal's start page, waits for the result table, counts the
// documents and downloads them, printing every log line.
#include "app/SingleInstance.h"
#include "core/ErrorText.h"
#include "core/Event.h"
#include "core/LogQueue.h"
#include "core/UserFolders.h"
#include "download/Filing.h"
#include "session/RunSummary.h"
#include "session/SessionSteps.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTime>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace velarix;

namespace {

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
bool pump(core::LogQueue& q, int total_esperado = 0, std::shared_ptr<webdriver::Session> driver = {})
{
    Printer printer(total_esperado, std::move(driver));
    for (const auto& event : q.drain())
        core::dispatch(event, printer);
    return printer.done;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto log = [](const QString& message, core::Level level) { print_line(core::level_name(level), message); };
    // Shares the window's lock: both drive the same Chrome profile.
    app::SingleInstance instance;
    if (!instance.acquire()) {
        log(app::SingleInstance::ALREADY_OPEN, core::Level::Info);
        return 1;
    }
    if (!instance.problem().isEmpty())
        log(instance.problem(), core::Level::Warning);

    std::shared_ptr<webdriver::Session> driver;
    try {
        driver = session::construir_navegador(log, std::make_shared<core::Event>());
    } catch (const std::exception& e) {
        log(QStringLiteral("No se pudo abrir Chrome: %1").arg(core::error_text(e)), core::Level::Error);
        return 1;
    }
    try {
        if (const auto causa = session::cargar_inicio(*driver)) {
            // Nobody is there to reload it by hand: the run ends, and the browser with it.
            log(session::portal_inalcanzable(*causa), core::Level::Error);
            driver->quit();
            return 1;
        }
        session::esperar_pagina_lista(*driver);
    } catch (const std::exception& e) {
        log(QStringLiteral("No se pudo abrir Chrome: %1").arg(core::error_text(e)), core::Level::Error);
        driver->quit();
        return 1;
    }
    for (const auto& line : session::instrucciones())
        log(line.text, line.level);

    int status = 0;
    try {
        portal::LocatedTable t;
        while (!(t = session::buscar_tabla(*driver)).found())
            std::this_thread::sleep_for(std::chrono::seconds(2));
        log(QStringLiteral("Tabla detectada: %1").arg(t.label), core::Level::Success);

        core::LogQueue q;
        const bool emitidos = session::tabla_es_emitidos(*driver);
        const int total = session::contar_filas(*driver, q) * session::archivos_por_fila(emitidos);
        pump(q);
        auto stop = std::make_shared<core::Event>();
        auto pause = std::make_shared<core::Event>();
        pause->set();
        core::Worker run = session::iniciar_trabajador_descarga(driver, q, total, stop, pause);
        while (!pump(q, total, driver))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.join();
        log(QStringLiteral("Documentos en %1").arg(core::DEST_BASE()), core::Level::Info);
    } catch (const std::exception& e) {
        log(core::error_text(e), core::Level::Error);
        status = 1;
    }
    driver->quit();
    return status;
}

// Runs one whole download from a terminal, with the program's own engine: builds the automated
// Chrome, opens the portal's start page, waits for the result table, counts the documents and
// downloads them, printing every log line. For demos against the portal simulator until the
// window drives the same steps.
#include "browser/BuildDriver.h"
#include "browser/PortalAddress.h"
#include "core/Event.h"
#include "core/LogQueue.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"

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

// Prints what a worker posted; true once the run's "done" arrived.
bool pump(core::LogQueue& q)
{
    bool done = false;
    for (const auto& m : q.drain()) {
        if (m.kind == QLatin1String("done")) {
            done = true;
        } else if (const auto* p = std::get_if<core::ProgressRecord>(&m.payload)) {
            if (p->total && *p->total > 0)
                print_line(QStringLiteral("progress"),
                           QStringLiteral("%1% (%2 de %3 archivos)").arg(qRound(p->porcentaje)).arg(p->actual).arg(*p->total));
            else
                print_line(QStringLiteral("progress"), QStringLiteral("%1 archivos descargados").arg(p->actual));
        } else if (const auto* s = std::get_if<core::StatsRecord>(&m.payload)) {
            print_line(QStringLiteral("resumen"), QStringLiteral("XML %1, PDF %2, fallidos XML %3, fallidos PDF %4")
                                                      .arg(s->xml).arg(s->pdf).arg(s->fallidos_xml).arg(s->fallidos_pdf));
        } else {
            print_line(m.kind, m.text());
        }
    }
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto log = [](const QString& message, const QString& level) { print_line(core::level_or_info(level), message); };

    std::shared_ptr<webdriver::Session> driver;
    try {
        driver = browser::build_driver(download::TEMP_DOWNLOADS_DIR(), log, std::make_shared<core::Event>());
        driver->navigate(browser::SRI_URL_INICIO());
    } catch (const std::exception& e) {
        log(QStringLiteral("No se pudo abrir Chrome: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("error"));
        return 1;
    }
    log(QStringLiteral("Inicia sesión y ejecuta la consulta en Chrome; la descarga empieza cuando aparezca la tabla."),
        QStringLiteral("info"));

    int status = 0;
    try {
        portal::LocatedTable t;
        while (!(t = portal::find_table_anywhere(*driver)).found())
            std::this_thread::sleep_for(std::chrono::seconds(2));
        log(QStringLiteral("Tabla detectada: %1").arg(t.label), QStringLiteral("success"));

        core::LogQueue q;
        const int filas = portal::contar_total_documentos(*driver, &q);
        pump(q);
        const int total = filas * (portal::es_tabla_emitidos(t.label) ? 1 : 2);
        auto stop = std::make_shared<core::Event>();
        auto pause = std::make_shared<core::Event>();
        pause->set();
        std::thread worker([&] { download::ejecutar_descarga(driver, q, total, stop, pause); });
        while (!pump(q))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        worker.join();
        log(QStringLiteral("Documentos en %1").arg(download::DEST_BASE()), QStringLiteral("info"));
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()), QStringLiteral("error"));
        status = 1;
    }
    driver->quit();
    return status;
}

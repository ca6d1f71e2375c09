// velarix-portal-sim [--port N] [--scenario FILE.json]
// Serves a local stand-in for the tax portal until SIGTERM or SIGINT. The first line on standard
// output is the base address; nothing else is written there, so a caller that stops reading after
// it can never block the server on a full pipe.
#include "Scenario.h"
#include "Server.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int)
{
    g_stop = true;
}

int usage(const QString& why)
{
    std::fprintf(stderr, "velarix-portal-sim: %s\nuso: velarix-portal-sim [--port N] [--scenario ARCHIVO.json]\n",
                 why.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    QString scenario_path;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if ((a == QLatin1String("--port") || a == QLatin1String("--scenario")) && i + 1 >= argc)
            return usage(QStringLiteral("falta el valor de %1").arg(a));
        if (a == QLatin1String("--port")) {
            bool ok = false;
            port = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                return usage(QStringLiteral("puerto no válido: %1").arg(QString::fromLocal8Bit(argv[i])));
        } else if (a == QLatin1String("--scenario")) {
            scenario_path = QString::fromLocal8Bit(argv[++i]);
        } else {
            return usage(QStringLiteral("argumento desconocido: %1").arg(a));
        }
    }

    velarix::sim::Scenario scenario;
    if (!scenario_path.isEmpty()) {
        QFile f(scenario_path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "velarix-portal-sim: no se pudo leer el escenario %s: %s\n",
                         scenario_path.toLocal8Bit().constData(), f.errorString().toLocal8Bit().constData());
            return 2;
        }
        try {
            scenario = velarix::sim::parse_scenario(f.readAll());
        } catch (const velarix::sim::ScenarioError& e) {
            std::fprintf(stderr, "velarix-portal-sim: %s: %s\n", scenario_path.toLocal8Bit().constData(),
                         e.message().toLocal8Bit().constData());
            return 2;
        }
    }

    velarix::sim::PortalServer server(scenario);
    int bound = 0;
    try {
        bound = server.start(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velarix-portal-sim: %s\n", e.what());
        return 1;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::printf("http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);

    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Idle keep-alive connections of a browser hold server threads for a few seconds; the stop
    // must not wait for them, and nothing is left to save.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::fflush(stderr);
        std::_Exit(0);
    }).detach();
    server.stop();
    return 0;
}

#pragma once

#include "app/PartContext.h"
#include "core/Event.h"
#include "core/LogQueue.h"
#include "core/Worker.h"
#include "webdriver/Session.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace velarix::app {

// A download session: starting a run ("Iniciar descarga"), the stop confirmation ("Detener"
// during a run) and the end-of-run taxpayer refresh. Its state lives on the main thread; the
// run's worker sees only the two events.
class DownloadSession {
public:
    // `ventana` is the parent of the stop question.
    DownloadSession(const PartContext& ctx, QWidget* ventana);

    void iniciar_descarga();
    void confirmar_detencion(); // the stop confirmation, from detener_descarga
    // End-of-run taxpayer refresh, from the "done" handling: the page's (read on a worker), else
    // the one the run's documents named.
    void refrescar_ruc_fin_descarga(const QString& de_documentos = {});

    bool is_downloading() const { return m_is_downloading; }
    // "Iniciar descarga" is reading the page before the run starts (the reads run on a worker
    // while the window keeps answering, and nothing else may drive the browser meanwhile).
    bool is_starting_download() const { return m_is_starting_download; }
    const std::shared_ptr<core::Event>& stop_download_event() const { return m_stop_download_event; }
    const std::shared_ptr<core::Event>& pause_download_event() const { return m_pause_download_event; }
    std::optional<QString> ruc_anterior() const { return m_ruc_anterior; }

    // The run's record, with what the window knows itself where the engine left a field unset:
    // the count it announced, and a stop the user confirmed.
    core::StatsRecord completar_registro(core::StatsRecord s) const;

    // The run's "done" arrived.
    void marcar_fin() { m_is_downloading = false; }
    // The program is ending: the run is told to stop, a paused one woken to see it.
    void detener_trabajo();
    // True once the run's worker has ended (at once when there is none), waiting at most limit.
    bool trabajo_terminado(std::chrono::milliseconds limit);

private:
    friend class DownloadSessionTestAccess;

    struct Conteo {
        bool emitidos = false;
        int filas = 0;
    };
    // The steps of iniciar_descarga. Each answers false (or nothing) when the start ends there.
    bool comprobar_contribuyente(const std::shared_ptr<webdriver::Session>& d);
    std::optional<Conteo> contar(const std::shared_ptr<webdriver::Session>& d);
    void arrancar(const std::shared_ptr<webdriver::Session>& d, int total_esperado);

    const PartContext& m_ctx;
    QWidget* m_ventana;
    bool m_is_downloading = false;
    bool m_is_starting_download = false;
    std::shared_ptr<core::Event> m_stop_download_event = std::make_shared<core::Event>();
    std::shared_ptr<core::Event> m_pause_download_event = std::make_shared<core::Event>();
    core::Worker m_download_thread;
    std::optional<QString> m_ruc_anterior;
    int m_total_esperado = 0;
    bool m_detenido_por_usuario = false;
    int m_arranques = 0; // presses of "Iniciar descarga" that read the browser
};

} // namespace velarix::app

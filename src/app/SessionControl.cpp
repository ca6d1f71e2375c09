// Download session control: starting a run ("Iniciar descarga"), the stop confirmation
// ("Detener" during a run) and the end-of-run taxpayer refresh.
#include "app/VelarixGUI.h"

#include "app/EnSegundoPlano.h"
#include "app/RunDialogs.h"
#include "core/Pacing.h"
#include "portal/QueryContext.h"
#include "session/SessionSteps.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace velarix::app {

namespace {

QString texto_de(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Switches back to the top document first, because an earlier table lookup may have left the
// browser inside a frame. Failures are thrown on to the caller.
std::optional<QString> leer_ruc(webdriver::Session& d)
{
    d.switch_to_default_content();
    return portal::detectar_ruc_consulta(d);
}

void barra_en_reposo(QProgressBar* bar, int valor)
{
    bar->setRange(0, 100); // determinate: no busy animation
    bar->setValue(valor);
}

} // namespace

// Works in four stages: read the RUC, refresh the table if the taxpayer changed, count the files
// to expect, start the worker. A return before the last stage leaves is_downloading false and the
// run unstarted.
void VelarixGUI::iniciar_descarga()
{
    log(QStringLiteral("=== INICIO iniciar_descarga() ==="));
    const auto d = get_driver();
    if (is_downloading || is_starting_download || !d)
        return;

    // The browser reads below run on a worker while the window keeps answering; meanwhile a
    // second press only logs its first line, and the table watch leaves the browser alone.
    const QPointer<QMainWindow> ventana(root);
    is_starting_download = true;
    // Clears the flag on every way out, including exceptions. On success it does so after
    // is_downloading is set, so one of the two flags blocks a second start throughout.
    struct FinDelArranque {
        VelarixGUI* gui;
        ~FinDelArranque() { gui->is_starting_download = false; }
    } fin{this};

    try {
        const auto leido = esperar_en_segundo_plano([d] { return leer_ruc(*d); });
        // An empty outer value means the wait gave no result and ends the start; an empty inner
        // one only means that no RUC was found.
        if (!leido || !ventana)
            return;
        const std::optional<QString> ruc_actual = *leido;
        // Both values must be known: without an earlier RUC there is nothing to compare with, and
        // the refresh is skipped.
        if (ruc_anterior && ruc_actual && *ruc_anterior != *ruc_actual) {
            log(QStringLiteral("Cambio de contribuyente detectado: %1 -> %2. Refrescando tabla...")
                    .arg(*ruc_anterior, *ruc_actual),
                QStringLiteral("warning"));
            try {
                const auto hallada = esperar_en_segundo_plano([d] {
                    d->switch_to_default_content();
                    core::Pacing::sleep(1.0);
                    if (!session::buscar_tabla(*d).body)
                        return false;
                    core::Pacing::sleep(1.0);
                    return true;
                });
                if (!hallada || !ventana)
                    return;
                if (!*hallada) {
                    log(QStringLiteral("Error: No se pudo encontrar la tabla después del cambio de contribuyente."),
                        QStringLiteral("error"));
                    set_status(QStringLiteral("Estado: Error - Tabla no encontrada"));
                    return;
                }
            } catch (const std::exception& e) {
                log(QStringLiteral("Error al refrescar tabla después de cambio de contribuyente: ") + texto_de(e),
                    QStringLiteral("error"));
                set_status(QStringLiteral("Estado: Error al refrescar tabla"));
                return;
            }
        }
        // Stored only once a needed refresh has succeeded. With A stored and B read, a failed
        // refresh keeps A, so the next press sees the change again.
        ruc_anterior = ruc_actual;
    } catch (const std::exception& e) {
        // Unlike a failed refresh, this does not end the start: the count below still follows.
        log(QStringLiteral("Advertencia: No se pudo detectar RUC para cambio de contribuyente: ") + texto_de(e),
            QStringLiteral("warning"));
    }

    set_status(QStringLiteral("Estado: Contando documentos..."));
    struct Conteo {
        bool emitidos = false;
        int filas = 0;
    };
    std::optional<Conteo> conteo;
    try {
        conteo = esperar_en_segundo_plano([d, q = &log_queue] {
            Conteo c;
            c.emitidos = session::tabla_es_emitidos(*d);
            try {
                c.filas = session::contar_filas(*d, *q);
            } catch (...) {
                c.filas = 0; // the count reports its own failures
            }
            return c;
        });
    } catch (...) {
        // A failed count does not stop the run: it starts with 0 expected files. Only an empty
        // conteo, tested below, abandons the start.
        conteo = Conteo{};
    }
    if (!conteo || !ventana)
        return;
    // Rows times files per row: 10 rows at 2 files each would give 20.
    const int total_esperado = conteo->filas * session::archivos_por_fila(conteo->emitidos);

    is_downloading = true;
    // Both events are put into the running state before the worker starts, so a stop or pause left
    // from an earlier run cannot reach it. For the pause event, set means go on.
    stop_download_event->clear();
    pause_download_event->set();
    btn_iniciar->setEnabled(false);
    btn_detener->setEnabled(true);
    _pintar_boton(btn_detener, COLOR_DETENER_ACTIVO);
    set_status(QStringLiteral("Estado: Descargando..."));
    barra_en_reposo(progress, 0);
    progress_label->setText(QStringLiteral("Iniciando..."));
    log(QStringLiteral("Iniciando descarga de comprobantes..."));

    download_thread = session::iniciar_trabajador_descarga(d, log_queue, total_esperado, stop_download_event,
                                                           pause_download_event);
}

void VelarixGUI::confirmar_detencion()
{
    // Clearing the event pauses the run while the question is open. The dialog keeps the event
    // loop running, so the run can still end, or the window go away, before the answer.
    pause_download_event->clear();
    set_status(QStringLiteral("Estado: Descarga pausada, esperando confirmación..."));
    const QPointer<QMainWindow> ventana(root);
    const std::optional<bool> respuesta = preguntar_detener_descarga(root);
    if (!ventana)
        return;
    if (!is_downloading) {
        // The run ended while the question was open: there is nothing left to stop or resume,
        // and the window shows that end already.
        pause_download_event->set();
        return;
    }

    // Closing the dialog without a button counts as continuing; only the log line tells it from
    // No.
    if (respuesta.value_or(false)) {
        is_downloading = false;
        stop_download_event->set(); // before the pause event, so a paused worker wakes to the stop
        pause_download_event->set();
        btn_detener->setEnabled(false);
        _pintar_boton(btn_detener, COLOR_NORMAL);
        set_status(QStringLiteral("Estado: Descarga detenida por el usuario"));
        log(QStringLiteral("Descarga detenida por el usuario."), QStringLiteral("warning"));
        barra_en_reposo(progress, 0);
        progress_label->setText(QStringLiteral("En espera..."));
        return;
    }
    pause_download_event->set();
    set_status(QStringLiteral("Estado: Descargando..."));
    log(respuesta ? QStringLiteral("Descarga reanudada.") : QStringLiteral("Descarga reanudada (ventana cerrada)."));
}

// Best effort: a missing driver, an unread RUC or an exception leaves ruc_anterior as it was. The
// stored value lets the next start detect a taxpayer change made since this run.
void VelarixGUI::refrescar_ruc_fin_descarga()
{
    try {
        if (const auto d = get_driver()) {
            if (const auto ruc = leer_ruc(*d))
                ruc_anterior = *ruc;
        }
    } catch (...) {
        // The taxpayer is read again at the next start.
    }
}

} // namespace velarix::app

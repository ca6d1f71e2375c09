#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace velarix::core {

// The four levels a log line can have; each colours the line in the log window.
enum class Level { Info, Success, Warning, Error };

// "info", "success", "warning", "error": the level's name as the log window and the terminal show it.
QString level_name(Level level);

struct LogLine {
    Level level = Level::Info;
    QString text;
    bool operator==(const LogLine&) const = default;
};

// `total` is empty (null) when no expected count was given, except in the first record of a run,
// which carries 0.
struct ProgressRecord {
    int actual = 0;
    std::optional<int> total;
    double porcentaje = 0.0;
    int paginas_hechas = 0; // pages of the table the run has left behind
    bool operator==(const ProgressRecord&) const = default;
};

// How a run ended.
enum class RunEnd { Completed, StoppedByUser, PageChanged, BrowserLost, BrowserFrozen, NoSpace, Error };

// A month workbook a run left as it was.
struct ResumenNoActualizado {
    QString ruta;
    QString causa; // Spanish; empty when another program holds the file open
    bool operator==(const ResumenNoActualizado&) const = default;
};

struct StatsRecord {
    int xml = 0;
    int pdf = 0;
    int fallidos_xml = 0;
    int fallidos_pdf = 0;
    bool es_emitidos = false;
    int total_esperado = 0; // files the count announced
    int ya_descargados = 0; // files already filed before the run, not fetched again
    int sin_procesar = 0;   // documents the run never reached: neither filed nor failed
    RunEnd fin = RunEnd::Completed;
    QStringList resumenes;  // month workbooks written at the end of the run
    QList<ResumenNoActualizado> resumenes_no_actualizados; // month workbooks left as they were
    QString carpeta;        // the folder the dialog's "Abrir carpeta" opens; empty: none
    QString motivo;         // the check's own line that ended the run early (a full disk, a folder)
    bool no_iniciada = false; // the checks before the first file ended it
    QString contribuyente;  // the taxpayer the documents named, when the page showed none
    bool operator==(const StatsRecord&) const = default;
};

// The window is asked to show the end-of-run summary.
struct CompletionDialogRequest {
    StatsRecord estadisticas;
    bool operator==(const CompletionDialogRequest&) const = default;
};

// The run's worker has finished; always its last event.
struct RunDone {
    bool operator==(const RunDone&) const = default;
};

using QueueEvent = std::variant<LogLine, ProgressRecord, CompletionDialogRequest, RunDone>;

// What a consumer of the queue does with each kind of event. dispatch() is the one place that
// tells the kinds apart.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void on_line(const LogLine& line) = 0;
    virtual void on_progress(const ProgressRecord& record) = 0;
    virtual void on_completion_dialog(const StatsRecord& estadisticas) = 0;
    virtual void on_done() = 0;
};

void dispatch(const QueueEvent& event, EventHandler& handler);

// For readers that print or compare a run's events (tests, benchmarks): the kind's name ("info"
// ... "error", "progress", "show_completion_dialog", "done"); the text of a log line (empty for
// the other kinds).
QString kind_name(const QueueEvent& event);
bool is_line(const QueueEvent& event);
QString text_of(const QueueEvent& event);

// Thread-safe FIFO from workers to the window. Any thread may put; only the window's pump takes.
class LogQueue {
public:
    void put(QueueEvent event);
    void put_line(Level level, const QString& text) { put(LogLine{level, text}); }
    std::optional<QueueEvent> try_get();
    std::vector<QueueEvent> drain();
    bool empty() const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<QueueEvent> m_items;
};

} // namespace velarix::core

#pragma once

#include "core/LogQueue.h"
#include "download/Filing.h"
#include "download/RunDocuments.h"
#include "download/RunRecording.h"
#include "webdriver/Session.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace velarix::download {

enum class FileKind { XML, PDF };

// Counters of one run: the file step counts each file once (filed or failed), the loop counts
// the rows it worked.
struct RunTally {
    int total_ok_xml = 0, total_ok_pdf = 0, total_fallidos_xml = 0, total_fallidos_pdf = 0;
    int ya_xml = 0, ya_pdf = 0;         // filed by an earlier run, not fetched again
    int filas_trabajadas = 0;           // rows whose steps began
    int paginas_hechas = 0;             // pages left behind by a page turn
    DocumentosDeCorrida documentos;     // where the filed documents went, and what disagreed with the page
    std::vector<FilaAnotada> filas_anotadas; // each worked row's files, for the run's record
};

// What makes an element of a row a candidate for the XML or PDF link: an id part, or a title or
// text that names the file in any letter case.
inline const QString cond_xml = QStringLiteral(
    "contains(@id,':lnkXml') or contains(@id,'RIDE') or contains(translate(@title,'xml','XML'),'XML') "
    "or contains(translate(@title,'ride','RIDE'),'RIDE') or contains(translate(normalize-space(.),'xml','XML'),'XML') "
    "or contains(translate(normalize-space(.),'ride','RIDE'),'RIDE')");
inline const QString cond_pdf = QStringLiteral(
    "contains(@id,':lnkPdf') or contains(@id,'Documentos') or contains(translate(@title,'pdf','PDF'),'PDF') "
    "or contains(translate(@title,'documentos','DOCUMENTOS'),'DOCUMENTOS') "
    "or contains(translate(normalize-space(.),'pdf','PDF'),'PDF') "
    "or contains(translate(normalize-space(.),'documentos','DOCUMENTOS'),'DOCUMENTOS')");
// Link expressions, relative to a row. They match at any depth, so besides the link they match
// the cell that holds it, and any cell whose text happens to hold one of the words (a supplier
// named "DOCUMENTOS Y ARCHIVOS"); detail::enlace_de_fila picks the link among them.
inline const QString x_xml = QStringLiteral(".//*[") + cond_xml + QStringLiteral("]");
inline const QString x_pdf = QStringLiteral(".//*[") + cond_pdf + QStringLiteral("]");

inline constexpr int max_reintentos = 3;

// What the run hands a file step besides the row.
struct PasoFila {
    // A choice of the kind's link just made by the caller (nothing: no match): the step's first
    // look-up and its first attempt go by it instead of asking the page twice more.
    bool enlace_buscado = false;
    std::optional<webdriver::Element> enlace;
    // Reads the caller's next step needs, made at the end of the 0.8 s pause after a filed file,
    // starting about `adelanto` before it ends; they must not throw.
    std::function<void()> en_la_pausa;
    std::chrono::microseconds adelanto{0};
    // Set when the server check had to leave the table's frame for the top document.
    bool* salio_del_marco = nullptr;
};

// One file of one row, with what every file step of the run shares.
struct ArchivoDeFila {
    webdriver::Session& driver;
    core::LogQueue& log_queue;
    const webdriver::Element& row;
    FileKind kind;
    QString filebase;
    QString clave;
    ContextoDePagina pagina; // ruc_dest, year_consulta, month_consulta, tipo_tabla_actual
    QString temp_dir;        // the browser's download folder
    int total_esperado = 0;
    RunTally& tally;
    QString celda_clave; // the key cell's own text, shown in the messages when `clave` is no valid key
};

// Downloads and files one file of one row, with up to three attempts. Updates the tally so that
// the file counts exactly once (filed or failed). Failures outside the attempts (the first link
// lookup, listing the temporary folder) propagate to the caller. A page or browser lost, a full
// disk or a destination that cannot be written throws RunInterrupted (Interruption.h) before the
// file is counted: the caller ends the run and counts it.
void descargar_archivo_fila(const ArchivoDeFila& archivo, const PasoFila& paso = {});

namespace detail {
// The progress payload after a filed file: "total" null and 0 % when no count was expected.
// Files filed by an earlier run count as done.
core::ProgressRecord registro_progreso(const RunTally& tally, int total_esperado);

// The element of the row to click for the kind, among the matches of its link expression: one
// whose id names the link (":lnkXml", ":lnkPdf"), else the innermost link or button (a, button,
// input, or an element with an onclick handler), else the innermost match, else the first match.
// Nothing when the expression matches nothing.
std::optional<webdriver::Element> enlace_de_fila(const webdriver::Element& row, FileKind kind);
// Those expressions in their order of preference, for a look-up made in one exchange.
QStringList opciones_de_enlace(FileKind kind);
// A page-script function (row, expressions) that makes that choice inside the page.
const QString& js_elegir_enlace();
} // namespace detail

class DownloadTestAccess;

// Where a test steps into the file step; only DownloadTestAccess sets it.
class RowFileTestPoints {
public:
    // Emptying the temporary folder leaves a file for which this answers true, as Windows does
    // with a file the browser still holds open.
    static bool remove_fails(const QString& path)
    {
        auto fails = s_remove_fails.load();
        return fails && fails(path);
    }

private:
    friend class DownloadTestAccess;
    static inline std::atomic<bool (*)(const QString&)> s_remove_fails{nullptr};
};

} // namespace velarix::download

#pragma once

// Waiting for a click's download: the browser's download folder watched for the finished file,
// the browser asked now and then whether the row is still there, and the click itself.

#include "core/LogQueue.h"
#include "download/DownloadListCleanup.h"
#include "download/Interruption.h"
#include "webdriver/Session.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velarix::download {

inline constexpr int WAIT_DOWNLOAD_TIMEOUT = 180;
inline constexpr std::chrono::milliseconds EMPTY_SETTLE{1500};

// The partial-download markers (".crdownload") in a folder, each with its size and modification
// time, as they were at one moment.
struct MarcadoresParciales {
    std::map<QString, std::pair<qint64, qint64>> por_nombre; // name -> (size, mtime in ms)
    // Every other file then, so one left from before the click is not taken for its result.
    std::map<QString, std::pair<qint64, qint64>> archivos;
};
MarcadoresParciales marcadores_parciales(const QString& folder);

// Newest finished download in the folder, whatever its name or size, or nothing when the time ran
// out. A partial download holds the answer back while it is running. Given the folder as it was
// just before the click, only a marker that began after it, or one that has changed since, counts
// as running (a stale marker left by a download that never finished, and that could not be
// removed, holds nothing back), and a file unchanged since then is not this click's. An empty file
// counts only once it has stayed empty, with no download running, for EMPTY_SETTLE: the browser may
// reserve a name before its bytes arrive.
std::optional<QString> wait_latest_finished_file(const QString& folder, double timeout = WAIT_DOWNLOAD_TIMEOUT,
                                                 const MarcadoresParciales* antes_del_clic = nullptr);

// How long a download may receive nothing before it is given up, in the program's seconds.
inline constexpr double SIN_DATOS_S = 30.0;

// One attempt whose download Chrome ended without its file, or that stopped receiving bytes: it
// is retried at once. `causa` completes "La descarga del XML ...": "falló en Chrome (red)", "se
// detuvo (sin datos durante 30 s)".
class DescargaFallida : public std::runtime_error {
public:
    explicit DescargaFallida(const QString& causa) : std::runtime_error(causa.toStdString()), causa(causa) {}
    QString causa;
};

// The download wait of one click: the newest finished file of the kind in the folder, or nothing
// when the time ran out. A download that Chrome's list shows ended without its file, or whose
// bytes have not grown for SIN_DATOS_S (it is cancelled then), throws DescargaFallida; one that
// Chrome never began waits the whole time. A file error from Chrome on a folder without room or
// that cannot be written ends the run with the disk's cause instead (RunInterrupted). Meanwhile
// the browser is asked now and then whether the row is still there, and a lost page or browser
// ends the wait at once (RunInterrupted); so does a download that stopped growing on a disk
// without room. A page that changed while this click's download is still growing lets that file
// finish first: it is returned, and the interruption is left in `al_terminar` for the caller to
// raise once the file is filed. Every 30 s a line tells the user what is awaited.
struct EsperaDescarga {
    webdriver::Session& driver;
    core::LogQueue& log_queue;
    const webdriver::Element& fila;
    QString palabra;   // "XML" or "PDF"
    QString key_start; // the first 20 characters of the key
    std::optional<RunInterrupted>* al_terminar = nullptr;
    // Chrome's list, asked only when the folder says nothing (none: the folder alone), and when
    // the click was, in seconds since the epoch, to tell this click's download from older ones.
    ListaDeDescargas* lista = nullptr;
    qint64 clic_s = 0;
};
std::optional<QString> esperar_descarga(const EsperaDescarga& e, const QString& folder, double timeout,
                                        const MarcadoresParciales* antes_del_clic);

namespace detail {

// Clicks the link and waits for the finished download in the folder (nothing when the time ran
// out). The ordinary click's landing is checked only when no download shows within 2 s, and a
// click that never reached the link is repeated once as a script click. `esperar` is the wait for
// a finished file (limit in seconds, the markers before the click); none: the folder's plain wait.
using EsperaArchivo = std::function<std::optional<QString>(double limite, const MarcadoresParciales* antes)>;
std::optional<QString> clic_y_descarga(webdriver::Session& driver, const webdriver::Element& link,
                                       const QString& temp_dir, const EsperaArchivo& esperar = {});
} // namespace detail

} // namespace velarix::download

#pragma once

#include "core/Event.h"
#include "core/LogQueue.h"
#include "support/PortalSim.h"
#include "webdriver/Session.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velarix::test {

// What one run posted, in order.
struct RunLog {
    std::vector<core::QueueEvent> msgs;
    bool finished = false; // 'done' arrived within the limit

    // "kind: text" for every text message, in order.
    QStringList lines() const;
    QStringList texts(const QString& kind) const;
    int count_kind(const QString& kind) const;
    // Position of the first text message equal to `text` at or after `from`, or -1.
    int index_of(const QString& text, int from = 0) const;
    bool has(const QString& kind, const QString& text) const;
    std::vector<core::ProgressRecord> progress() const;
    std::optional<core::StatsRecord> stats() const;
    QString dump() const;
};

// Called on the test thread for each message as it arrives, and about every 10 ms with a null
// message, so a test can steer the run (stop, pause) at a chosen point.
using RunObserver = std::function<void(const core::QueueEvent* msg)>;

// A real Chromium whose downloads go to the product's temporary folder, and runs of
// ejecutar_descarga on a worker thread, as the window starts them.
class DownloadHarness {
public:
    // Starts the browser; call with the TestEnv already in place.
    DownloadHarness();
    // Runs on a browser built elsewhere (the product's own build, say); the harness quits it.
    explicit DownloadHarness(std::shared_ptr<webdriver::Session> driver);
    ~DownloadHarness();

    std::shared_ptr<webdriver::Session> driver() const { return m_driver; }
    // Shows the simulator's query page (scenarios use "skip_login").
    void open(const PortalSim& sim);

    RunLog run(int total_esperado = 0, std::shared_ptr<core::Event> stop = {}, std::shared_ptr<core::Event> pause = {},
               const RunObserver& observer = {}, std::chrono::seconds limit = std::chrono::seconds(150));

private:
    std::shared_ptr<webdriver::Session> m_driver;
};

// DEST_BASE/{ruc}/{direction}/{year}/{month}
QString dest_dir(const QString& ruc, const QString& direction, int year, int month);
// The month workbook's path in DEST_BASE/{ruc}/recibidos/{year}/{month}.
QString workbook_path(const QString& ruc, int year, int month);
// Every file under a folder but the month's record of runs, as paths relative to it, sorted.
QStringList files_under(const QString& dir);

// One file expected in the destination folder: its name and the row/kind it must hold.
struct ExpectedFile {
    QString name;
    int row;
    QString kind; // "xml" or "pdf"
};

// Checks that `dir` holds exactly the expected files (and perhaps its month workbook), each byte for byte the document the
// simulator serves for its row and kind, and that the simulator's record shows it was served.
// Returns an empty text when all is well, else what is wrong.
QString check_filed(const PortalSim& sim, const QString& dir, const std::vector<ExpectedFile>& expected);

// The names a received (both kinds) or issued (PDF only) run files for every row of the scenario.
std::vector<ExpectedFile> expected_all(const PortalSim& sim, bool emitidos);

// What besides the five counters shapes a summary: the announced count, the files filed before,
// and the documents the run never reached (for a run the user stopped, the documents left).
struct SummaryEnd {
    int total = 0;
    int already = 0, already_xml = 0, already_pdf = 0;
    bool stopped = false;
    int left = 0;
    static SummaryEnd of(const core::StatsRecord& st)
    {
        return {st.total_esperado, st.ya_descargados, 0, 0, st.fin == core::RunEnd::StoppedByUser, st.sin_procesar};
    }
};

// The summary lines of a run in the order they are posted, without the record and 'done'. With
// files filed before, their split (already_xml, already_pdf) must be given for a received run.
QStringList summary_lines(bool emitidos, int ok_xml, int ok_pdf, int fail_xml, int fail_pdf,
                          const SummaryEnd& end = {});

// Empties the destination tree between tests.
void clear_dest_base();

} // namespace velarix::test

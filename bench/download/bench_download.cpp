// A received-documents run against the portal simulator, with downloads that the simulator
// answers at once, and where its time goes.
//
// velarix-bench-download [ROWS] [PAGE_SIZE] [SCALE] [page|frame]   (defaults 100, 50, 1.0, page)
//
// Prints the run's wall time against its fixed pauses alone (the design's waits, without the
// polling of the download wait) and their ratio; every browser command of the run by kind; the
// download wait split into the browser's own download time and the delay from the file's final
// name appearing in the temporary folder to the wait noticing it (median, 90th percentile);
// filing; the time per file of the first and the last window of rows (100 rows, 500 from 2,000
// rows on), with each kind of command at the start against the end; what the page holds before
// and after the run (elements, script heap) and the number of element references the driver
// handed out; this process's memory after the first window and at the end, without the
// benchmark's own records; every filed file against the simulator's record, byte for byte; the
// CPU and memory of each kind of browser process, of the driver and of the
// simulator per file in each window: the last two do the same work for every file, so a
// machine that slows down is not taken for a run that grows; the ordinary click by the row's place
// on its page. "frame" puts the table inside a frame of the page. At the end, the browser's own
// floor: an ordinary click on a cell that starts nothing, and the check script. On the browser's
// own socket a click's press and release share one exchange, whose time is counted under the press.
// VELARIX_BENCH_SAFE_BROWSING=0 turns the browser's download check off, to see what it costs
// (the program itself always keeps it on).
#include "DocumentCosts.h"
#include "core/LogQueue.h"
#include "core/Pacing.h"
#include "core/TimeLeft.h"
#include "core/UserFolders.h"
#include "download/DownloadLoop.h"
#include "download/Filing.h"
#include "portal/QueryContext.h"
#include "portal/TableLocator.h"
#include "support/Browser.h"
#include "support/DownloadHarness.h"
#include "support/DownloadTestAccess.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace velarix;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// This process's memory in kB: "VmRSS" now, "VmHWM" at its peak (Chrome and ChromeDriver are
// other processes).
long status_kb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString status = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("%1:\\s+(\\d+)\\s*kB").arg(QLatin1String(key))).match(status);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// ---- browser commands, by kind ----

struct Tally {
    long count = 0;
    Clock::duration total{};
};

std::mutex g_mutex;
std::map<std::string, Tally> g_commands;
struct ClickTimes {
    Clock::time_point start, end;
};
std::vector<ClickTimes> g_clicks;
// When filing chose each file's name (on_before_move): the wait has noticed the file by then.
std::vector<Clock::time_point> g_noticed;
std::vector<bool> g_noticed_pdf;

// Every command with the number of files filed before it, to compare the start of a run with its end.
// The kind is interned, and the records are made room for before the run, so that what they take
// is not counted as the program's memory.
struct Sent {
    const std::string* kind_name;
    Clock::duration took;
    size_t files;
    const std::string& kind() const { return *kind_name; }
};
std::vector<Sent> g_sent;
std::set<std::string> g_kinds;

const std::string* interned(const std::string& kind)
{
    return &*g_kinds.insert(kind).first;
}

// Touches the room for `n` of each record, so that filling it later adds nothing resident.
template <typename T>
void make_room(std::vector<T>& v, size_t n)
{
    v.resize(n);
    v.clear();
}
// The driver numbers the element references of a document in the order it hands them out.
int g_newest_element = 0;

int element_number(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("\\.e\\.(\\d+)$"));
    const auto m = re.match(id);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::string command_kind(const webdriver::CommandTrace& c)
{
    static const QRegularExpression element_cmd(QStringLiteral("^/element/[^/]+/(\\w+)"));
    const QString& p = c.path;
    if (p == QLatin1String("/element") || p == QLatin1String("/elements"))
        return "look-up in the document";
    if (p == QLatin1String("/frame") || p == QLatin1String("/frame/parent"))
        return "frame switch";
    if (p == QLatin1String("/source"))
        return "page source";
    if (p == QLatin1String("/title"))
        return "title";
    if (p == QLatin1String("/url"))
        return "current address";
    if (p == QLatin1String("/execute/sync") || p == QLatin1String("/devtools/execute")) {
        const QString script = c.body.toObject().value(QLatin1String("script")).toString();
        if (script.trimmed() == QLatin1String("arguments[0].click();"))
            return "script click (fallback)";
        // The engine's scripts start with a comment that names them.
        static const QRegularExpression tag(QStringLiteral("^\\s*/\\*\\s*([^*]+?)\\s*\\*/"));
        const auto m = tag.match(script);
        const std::string way = p == QLatin1String("/devtools/execute") ? " (DevTools socket)" : "";
        return (m.hasMatch() ? "script: " + m.captured(1).toStdString() : std::string("script (other)")) + way;
    }
    const auto m = element_cmd.match(p);
    if (m.hasMatch()) {
        const QString what = m.captured(1);
        if (what == QLatin1String("element") || what == QLatin1String("elements"))
            return "look-up in an element";
        if (what == QLatin1String("click"))
            return "click";
        if (what == QLatin1String("text"))
            return "element text";
        return "element " + what.toStdString();
    }
    // The mouse events go through the driver's endpoint, or on the browser's own socket.
    if (p == QLatin1String("/goog/cdp/execute") || p == QLatin1String("/devtools")) {
        const std::string way = p == QLatin1String("/devtools") ? " (DevTools socket)" : " (driver's endpoint)";
        const QJsonObject b = c.body.toObject();
        const QString type = b.value(QLatin1String("params")).toObject().value(QLatin1String("type")).toString();
        if (type == QLatin1String("mousePressed"))
            return "mouse press" + way;
        if (type.startsWith(QLatin1String("mouseReleased")))
            return "mouse release" + way;
        return "DevTools " + b.value(QLatin1String("cmd")).toString().toStdString() + way;
    }
    return c.method.toStdString() + " " + p.toStdString();
}

// The ordinary click is one script and two mouse events: it starts with the script.
constexpr const char* ORDINARY_CLICK = "ordinary click (script, press, release)";
std::optional<Clock::time_point> g_click_script_start;

void on_command(const webdriver::CommandTrace& c)
{
    const std::string kind = command_kind(c);
    std::lock_guard lock(g_mutex);
    auto& t = g_commands[kind];
    ++t.count;
    t.total += c.end - c.start;
    g_sent.push_back({interned(kind), c.end - c.start, g_noticed.size()});
    static const QRegularExpression element_path(QStringLiteral("^/element/([^/]+)/"));
    if (const auto m = element_path.match(c.path); m.hasMatch())
        g_newest_element = std::max(g_newest_element, element_number(m.captured(1)));
    if (kind == "click" || kind == "script click (fallback)")
        g_clicks.push_back({c.start, c.end});
    if (kind.rfind("script: clic ordinario", 0) == 0)
        g_click_script_start = c.start;
    if (kind.rfind("mouse release", 0) == 0 && g_click_script_start) {
        g_clicks.push_back({*g_click_script_start, c.end});
        g_sent.push_back({interned(ORDINARY_CLICK), c.end - *g_click_script_start, g_noticed.size()});
        g_click_script_start.reset();
    }
}

// ---- the temporary folder, seen from outside the engine ----

struct FolderEvent {
    Clock::time_point t;
    bool appeared; // a final name appeared (true) or left (false)
};
std::vector<FolderEvent> g_folder_events;
std::vector<Clock::time_point> g_marker_created; // the browser's partial-download marker appeared

long g_rss_after_window_kb = -1;
long g_rss_last_file_kb = -1;
int g_expected_files = -1;
std::atomic<int> g_files_per_row{2};
// Rows in a window of the run: its first and last are compared, and process use is read after each.
int g_window_rows = 100;

// CPU and memory of the browser's processes (this process's descendants), by kind, every window:
// which of them does more work per file as the run goes on.
struct ProcessUse {
    double cpu_ms = 0;
    double rss_mb = 0;
};
using UseByKind = std::map<std::string, ProcessUse>;
struct UseSample {
    size_t files;
    UseByKind use;
    long self_rss_kb = status_kb("VmRSS"); // this process, as the window ends
};

std::vector<UseSample> g_use;

UseByKind process_use()
{
    UseByKind out;
#ifdef __linux__
    struct Proc {
        int ppid;
        double cpu_ms, rss_mb;
        std::string kind;
    };
    std::map<int, Proc> procs;
    const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const double page_mb = double(sysconf(_SC_PAGESIZE)) / 1048576.0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int id = pid.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(id));
        if (!stat.open(QIODevice::ReadOnly) || !cmd.open(QIODevice::ReadOnly))
            continue;
        const QByteArray st = stat.readAll();
        const QList<QByteArray> f = st.mid(st.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 22)
            continue;
        // After the name: state ppid ... utime(12) stime(13) ... rss(22)
        Proc p{f[1].toInt(), (f[11].toDouble() + f[12].toDouble()) * tick_ms, f[21].toDouble() * page_mb, {}};
        // Chrome rewrites its children's command lines as one string with spaces.
        QByteArray c = cmd.readAll();
        c.replace(' ', '\0');
        const QByteArray exe = c.left(c.indexOf('\0'));
        const int t = c.indexOf("--type=");
        if (exe.endsWith("chromedriver"))
            p.kind = "chromedriver";
        else if (t >= 0)
            p.kind = c.mid(t + 7, c.indexOf('\0', t) - t - 7).toStdString();
        else
            p.kind = exe.endsWith("chrome") || exe.endsWith("chromium") ? "browser" : "simulator, other";
        if (p.kind == "utility") {
            const int u = c.indexOf("--utility-sub-type=");
            if (u >= 0)
                p.kind = "utility " + c.mid(u + 19, c.indexOf('\0', u) - u - 19).toStdString();
        }
        procs[id] = p;
    }
    const int self = int(getpid());
    for (const auto& [id, p] : procs) {
        int up = p.ppid;
        for (int hops = 0; up > 1 && up != self && hops < 10; ++hops)
            up = procs.count(up) ? procs[up].ppid : 0;
        if (up != self || id == self)
            continue;
        auto& u = out[p.kind];
        u.cpu_ms += p.cpu_ms;
        u.rss_mb += p.rss_mb;
    }
#endif
    return out;
}

void on_before_move(const QString& chosen)
{
    const auto now = Clock::now();
    std::lock_guard lock(g_mutex);
    g_noticed.push_back(now);
    g_noticed_pdf.push_back(chosen.endsWith(QLatin1String(".pdf")));
    if (int(g_noticed.size()) == g_window_rows * g_files_per_row)
        g_rss_after_window_kb = status_kb("VmRSS");
    // The last file: the run's own memory before the month's workbook is made.
    if (int(g_noticed.size()) == g_expected_files)
        g_rss_last_file_kb = status_kb("VmRSS");
    if (g_noticed.size() % size_t(g_window_rows * g_files_per_row) == 0)
        g_use.push_back({g_noticed.size(), process_use()});
}

#ifdef __linux__
class FolderWatcher {
public:
    explicit FolderWatcher(const QString& folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                          IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
            std::fprintf(stderr, "cannot watch %s\n", qPrintable(folder));
            return;
        }
        m_thread = std::thread([this] { loop(); });
    }
    ~FolderWatcher()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    void loop()
    {
        alignas(inotify_event) char buf[8192];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const auto now = Clock::now();
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->len == 0)
                    continue;
                const QString name = QFile::decodeName(ev->name);
                const bool appeared = ev->mask & (IN_CREATE | IN_MOVED_TO);
                std::lock_guard lock(g_mutex);
                if (name.endsWith(QLatin1String(".crdownload"), Qt::CaseInsensitive)) {
                    if (ev->mask & IN_CREATE)
                        g_marker_created.push_back(now);
                    continue;
                }
                g_folder_events.push_back({now, appeared});
            }
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
#else
class FolderWatcher {
public:
    explicit FolderWatcher(const QString&) {}
};
#endif

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// What the page holds: its elements (the frames' too) and its script heap.
QString page_state(webdriver::Session& d)
{
    try {
        d.switch_to_default_content();
        const QJsonObject o = d.execute_script(QStringLiteral(R"JS(
var n = 0, f = 0;
var count = function (w) { try { n += w.document.getElementsByTagName('*').length; } catch (e) {}
  for (var i = 0; i < w.frames.length; ++i) { ++f; count(w.frames[i]); } };
count(window);
return {n: n, f: f, heap: performance.memory ? performance.memory.usedJSHeapSize : -1};)JS")).toObject();
        return QStringLiteral("%1 elements in %2 frames and the page, script heap %3 MB")
            .arg(o.value(QLatin1String("n")).toInt())
            .arg(o.value(QLatin1String("f")).toInt())
            .arg(o.value(QLatin1String("heap")).toDouble() / 1048576.0, 0, 'f', 1);
    } catch (const std::exception& e) {
        return QStringLiteral("unreadable: %1").arg(QString::fromUtf8(e.what()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100;
    const int page_size = argc > 2 ? std::atoi(argv[2]) : 50;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    const bool framed = argc > 4 && QLatin1String(argv[4]) == QLatin1String("frame");
    if (qEnvironmentVariableIsEmpty("VELARIX_PORTAL_SIM")) {
        std::fprintf(stderr, "VELARIX_PORTAL_SIM must name the simulator binary\n");
        return 2;
    }

    test::TestEnv env;
    core::Pacing::set_scale(scale);
    try {
        // The page script's delay shrinks with the pace, so a scaled page turn still finds the new page.
        QJsonObject scenario{{"kind", "recibidos"}, {"documents", rows}, {"page_size", page_size},
                             {"ruc", "1790012345001"}, {"year", 2024}, {"month", 3},
                             {"skip_login", true}, {"start_page", 1}, {"ajax_delay_ms", int(300 * std::min(1.0, scale))}};
        if (framed)
            scenario.insert(QStringLiteral("frame_index"), 1);
        test::PortalSim sim(scenario);
        const QString temp = core::TEMP_DOWNLOADS_DIR();
        QDir().mkpath(temp);
        const bool safe_browsing = qEnvironmentVariable("VELARIX_BENCH_SAFE_BROWSING") != QLatin1String("0");
        auto driver = test::start_test_browser(temp, safe_browsing);
        driver->navigate(sim.start_url());
        g_window_rows = rows >= 2000 ? 500 : 100;
        g_expected_files = 2 * rows;
        {
            const size_t files = size_t(2 * rows) + 16;
            make_room(g_sent, files * 16);
            make_room(g_clicks, files * 2);
            make_room(g_noticed, files);
            make_room(g_folder_events, files * 4);
            make_room(g_marker_created, files * 2);
            g_noticed_pdf.reserve(files);
        }
        const long rss_before = status_kb("VmRSS");
        const QString state_before = page_state(*driver);

        FolderWatcher watcher(temp);
        webdriver::Session::set_command_observer(&on_command);
        download::DownloadTestAccess::set_before_move(&on_before_move);
        core::Pacing::reset_slept();
        g_use.push_back({0, process_use()});

        // VELARIX_BENCH_TRACE=1 prints every message with its time, to see where a run spends it.
        const bool trace = qEnvironmentVariableIntValue("VELARIX_BENCH_TRACE") == 1;
        core::LogQueue q;
        // VELARIX_BENCH_DOWNLOAD_LIST_EVERY=N: the run empties Chrome's download list every N files
        // instead of its own number (a number above the run's files: never, to see what it saves).
        const int list_every = qEnvironmentVariableIntValue("VELARIX_BENCH_DOWNLOAD_LIST_EVERY");
        download::DownloadTestAccess::set_download_list_every(list_every);
        const int clears_before = download::DownloadTestAccess::download_list_clears();
        const auto t0 = Clock::now();
        std::thread worker([&] { download::ejecutar_descarga(driver, q, 2 * rows); });
        std::optional<core::StatsRecord> stats;
        bool done = false;
        int problems = 0;
        // The window's time-left estimate, fed the same records: the first one it gives (after the
        // run's first page), then one a minute, each set against the time the run really had left.
        struct Estimate {
            Clock::time_point at;
            int done;
            double seconds;
            QString text;
        };
        core::TiempoRestante time_left;
        std::vector<Estimate> estimates;
        while (!done) {
            // Keeps nothing but the record, like a window with a bounded log.
            for (const auto& m : q.drain()) {
                if (const auto* p = std::get_if<core::ProgressRecord>(&m)) {
                    const auto secs = time_left.segundos(*p);
                    const QString text = time_left.texto(*p);
                    const auto now = Clock::now();
                    if (secs && (estimates.empty() || now - estimates.back().at >= std::chrono::minutes(1)))
                        estimates.push_back({now, p->actual, *secs, text});
                }
                if (velarix::core::kind_name(m) == QLatin1String("done"))
                    done = true;
                if (const auto* s = std::get_if<core::CompletionDialogRequest>(&m))
                    stats = s->estadisticas;
                if (velarix::core::kind_name(m) == QLatin1String("warning") || velarix::core::kind_name(m) == QLatin1String("error"))
                    ++problems;
                if (trace || velarix::core::kind_name(m) == QLatin1String("warning") || velarix::core::kind_name(m) == QLatin1String("error"))
                    std::printf("%9.3f  %s: %s\n", ms(Clock::now() - t0) / 1000, qPrintable(velarix::core::kind_name(m)),
                                qPrintable(velarix::core::text_of(m).left(100)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto t_end = Clock::now();
        worker.join();
        webdriver::Session::set_command_observer(nullptr);
        download::DownloadTestAccess::set_before_move(nullptr);
        const long rss_end = status_kb("VmRSS");
        const QString state_end = page_state(*driver);
        const double wall = ms(t_end - t0) / 1000;
        const double fixed = core::Pacing::slept_seconds();
        const double polled = core::Pacing::polled_seconds();

        const int filed = stats ? stats->xml + stats->pdf : -1;
        // Nothing lost: every file in its month folder, byte for byte what the simulator served.
        const QString lost = test::check_filed(sim, test::dest_dir(QStringLiteral("1790012345001"), QStringLiteral("recibidos"), 2024, 3),
                                               test::expected_all(sim, false));
        std::lock_guard lock(g_mutex);
        std::printf("rows: %d, page size: %d, pace scale: %.3f, table %s, browser download check %s\n", rows,
                    page_size, scale, framed ? "inside a frame" : "in the page", safe_browsing ? "on" : "OFF");
        std::printf("files filed: %d of %d, %d warnings/errors (run %s)\n", filed, 2 * rows, problems,
                    done ? "ended with 'done'" : "DID NOT END");
        if (lost.isEmpty())
            std::printf("against the simulator's record: all %d files filed, byte for byte\n", 2 * rows);
        else
            std::printf("against the simulator's record: %s\n", qPrintable(lost.left(2000)));
        std::printf("Chrome's download list emptied by the run: %d times (every %d files)\n",
                    download::DownloadTestAccess::download_list_clears() - clears_before,
                    list_every > 0 ? list_every : download::VACIAR_LISTA_DE_DESCARGAS_CADA);
        std::printf("wall time of the run:              %9.2f s\n", wall);
        std::printf("fixed pauses of the design:        %9.2f s\n", fixed);
        std::printf("wall / fixed pauses:               %9.4f\n", fixed > 0 ? wall / fixed : 0.0);
        std::printf("download-wait polling sleeps:      %9.2f s\n", polled);
        std::printf("beyond the fixed pauses:           %9.2f s, %.1f ms per file\n", wall - fixed,
                    filed > 0 ? 1000 * (wall - fixed) / filed : 0.0);

        std::printf("\ntime left as the progress line gives it, against the time the run really had left:\n");
        std::printf("  %9s %7s %12s %12s %8s  %s\n", "at (s)", "files", "estimate (s)", "real (s)", "off", "progress line");
        for (size_t k = 0; k < estimates.size(); ++k) {
            const auto& e = estimates[k];
            const double real = ms(t_end - e.at) / 1000;
            std::printf("  %9.1f %7d %12.1f %12.1f %+7.1f%%  %s%s\n", ms(e.at - t0) / 1000, e.done, e.seconds, real,
                        real > 0 ? 100 * (e.seconds - real) / real : 0.0, qPrintable(e.text),
                        k == 0 ? "   (after the first page)" : "");
        }

        const double per = filed > 0 ? double(filed) : 1.0;
        std::printf("\nbrowser commands (count per file, ms per file, ms each):\n");
        Clock::duration all_cmds{};
        for (const auto& [kind, t] : g_commands) {
            all_cmds += t.total;
            std::printf("  %-34s %7.2f %8.2f %8.2f\n", kind.c_str(), t.count / per, ms(t.total) / per,
                        ms(t.total) / double(t.count));
        }
        std::printf("  %-34s %7s %8.2f\n", "all commands", "", ms(all_cmds) / per);

        // Each noticed file: the last final name that appeared before it, the last click sent
        // before that. The browser often finishes a small download before the driver answers
        // the click, so times are taken from the click's sending.
        std::vector<double> download_ms, notice_ms, filing_ms, marker_ms, download_xml_ms, download_pdf_ms, after_click_ms;
        std::vector<size_t> download_file; // the file number of each download_ms
        int before_answer = 0;
        size_t ev = 0, click = 0, mk = 0;
        Clock::time_point last_appear{};
        std::optional<ClickTimes> last_click;
        for (size_t k = 0; k < g_noticed.size(); ++k) {
            const auto n = g_noticed[k];
            while (ev < g_folder_events.size() && g_folder_events[ev].t <= n) {
                if (g_folder_events[ev].appeared)
                    last_appear = g_folder_events[ev].t;
                ++ev;
            }
            while (click < g_clicks.size() && g_clicks[click].start <= last_appear)
                last_click = g_clicks[click++];
            if (last_appear != Clock::time_point{}) {
                notice_ms.push_back(ms(n - last_appear));
                if (last_click) {
                    download_ms.push_back(ms(last_appear - last_click->start));
                    download_file.push_back(k);
                    (g_noticed_pdf[k] ? download_pdf_ms : download_xml_ms).push_back(download_ms.back());
                    after_click_ms.push_back(std::max(0.0, ms(last_appear - last_click->end)));
                    if (last_appear < last_click->end)
                        ++before_answer;
                    // The first marker after that click: when the browser began to write.
                    while (mk < g_marker_created.size() && g_marker_created[mk] < last_click->start)
                        ++mk;
                    if (mk < g_marker_created.size() && g_marker_created[mk] <= last_appear)
                        marker_ms.push_back(ms(g_marker_created[mk] - last_click->start));
                }
            }
            for (size_t j = ev; j < g_folder_events.size(); ++j) {
                if (!g_folder_events[j].appeared) {
                    filing_ms.push_back(ms(g_folder_events[j].t - n));
                    break;
                }
            }
        }
        auto sum = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v)
                s += x;
            return s;
        };
        std::printf("\ndownload wait and filing, per file (ms):\n");
        std::printf("  click sent -> final name in the folder:     mean %7.1f, median %7.1f, p90 %7.1f\n",
                    sum(download_ms) / std::max<size_t>(1, download_ms.size()), percentile(download_ms, 0.5),
                    percentile(download_ms, 0.9));
        std::printf("    final name before the driver answered the click: %d of %zu files\n", before_answer,
                    download_ms.size());
        std::printf("    waited after the click's answer:            mean %7.1f, median %7.1f, p90 %7.1f\n",
                    sum(after_click_ms) / std::max<size_t>(1, after_click_ms.size()), percentile(after_click_ms, 0.5),
                    percentile(after_click_ms, 0.9));
        std::printf("    click sent -> marker created:               mean %7.1f, median %7.1f, p90 %7.1f\n",
                    sum(marker_ms) / std::max<size_t>(1, marker_ms.size()), percentile(marker_ms, 0.5),
                    percentile(marker_ms, 0.9));
        std::printf("    XML files: median %7.1f, p90 %7.1f; PDF files: median %7.1f, p90 %7.1f\n",
                    percentile(download_xml_ms, 0.5), percentile(download_xml_ms, 0.9),
                    percentile(download_pdf_ms, 0.5), percentile(download_pdf_ms, 0.9));
        {
            std::vector<std::pair<double, size_t>> slow;
            for (size_t k = 0; k < download_ms.size(); ++k)
                slow.emplace_back(download_ms[k], k + 1);
            std::sort(slow.rbegin(), slow.rend());
            std::printf("    slowest (ms, file number):");
            for (size_t k = 0; k < std::min<size_t>(5, slow.size()); ++k)
                std::printf(" %.0f (#%zu)", slow[k].first, slow[k].second);
            std::printf("\n");
        }
        std::printf("  final name -> noticed by the wait:          mean %7.1f, median %7.1f, p90 %7.1f  (%zu files)\n",
                    sum(notice_ms) / std::max<size_t>(1, notice_ms.size()), percentile(notice_ms, 0.5),
                    percentile(notice_ms, 0.9), notice_ms.size());
        std::printf("  noticed -> moved out (name choice, move):   mean %7.2f, median %7.2f, p90 %7.2f\n",
                    sum(filing_ms) / std::max<size_t>(1, filing_ms.size()), percentile(filing_ms, 0.5),
                    percentile(filing_ms, 0.9));

        // Windows of whole pages (two page turns in 100 rows when the page size is 50).
        const int W = g_window_rows;
        const int fpr = g_files_per_row;
        const int nf = int(g_noticed.size());
        if (nf >= 2 * W * fpr) {
            const double first = ms(g_noticed[size_t(W * fpr)] - g_noticed[0]) / (double(W) * fpr);
            const double last = ms(g_noticed[size_t(nf - 1)] - g_noticed[size_t(nf - 1 - W * fpr)]) / (double(W) * fpr);
            // The median step is blind to the browser's rare stalls of seconds.
            auto median_step = [&](int from) {
                std::vector<double> steps;
                for (int k = from + 1; k <= from + W * fpr; ++k)
                    steps.push_back(ms(g_noticed[size_t(k)] - g_noticed[size_t(k - 1)]));
                return percentile(steps, 0.5);
            };
            const double mfirst = median_step(0), mlast = median_step(nf - 1 - W * fpr);
            std::printf("\ntime per file, first %d rows: %.1f ms, last %d rows: %.1f ms (last/first %.3f)\n", W, first, W,
                        last, first > 0 ? last / first : 0.0);
            std::printf("median time per file, first %d rows: %.1f ms, last %d rows: %.1f ms (last/first %.3f)\n",
                        W, mfirst, W, mlast, mfirst > 0 ? mlast / mfirst : 0.0);
            // The browser's own download time, where a long run's extra time has gone before.
            auto downloads_in = [&](size_t from, size_t to) {
                std::vector<double> v;
                for (size_t j = 0; j < download_ms.size(); ++j)
                    if (download_file[j] >= from && download_file[j] < to)
                        v.push_back(download_ms[j]);
                const long stalls = std::count_if(v.begin(), v.end(), [](double x) { return x > 1000; });
                std::printf("mean %6.1f, median %6.1f, p90 %6.1f, over 1 s: %ld", sum(v) / double(std::max<size_t>(1, v.size())),
                            percentile(v, 0.5), percentile(v, 0.9), stalls);
            };
            std::printf("click sent -> final name, first %d rows: ", W);
            downloads_in(0, size_t(W * fpr));
            std::printf("\n                        last %d rows:  ", W);
            downloads_in(size_t(nf - W * fpr), size_t(nf));
            std::printf("\n");
        }
        if (nf >= 2) {
            std::vector<double> steps;
            for (int k = 1; k < nf; ++k)
                steps.push_back(ms(g_noticed[size_t(k)] - g_noticed[size_t(k - 1)]));
            std::printf("time per file over the run: mean %.1f ms, median %.1f ms\n",
                        ms(g_noticed[size_t(nf - 1)] - g_noticed[0]) / (nf - 1), percentile(steps, 0.5));
        }
        if (nf >= 2 * W * fpr) {
            // Each kind of command at the start and at the end of the run: what grows.
            const size_t first_end = size_t(W * fpr), last_begin = size_t(nf - W * fpr);
            std::map<std::string, std::pair<Tally, Tally>> windows;
            for (const Sent& c : g_sent) {
                if (c.files < first_end) {
                    ++windows[c.kind()].first.count;
                    windows[c.kind()].first.total += c.took;
                } else if (c.files >= last_begin && c.files < size_t(nf)) {
                    ++windows[c.kind()].second.count;
                    windows[c.kind()].second.total += c.took;
                }
            }
            std::printf("\nbrowser commands, first %d rows against last %d rows (ms each, ms per file):\n", W, W);
            for (const auto& [kind, w] : windows) {
                auto each = [](const Tally& t) { return t.count ? ms(t.total) / double(t.count) : 0.0; };
                std::printf("  %-34s %8.2f -> %8.2f   %8.2f -> %8.2f\n", kind.c_str(), each(w.first), each(w.second),
                            ms(w.first.total) / (double(W) * fpr), ms(w.second.total) / (double(W) * fpr));
            }
        }
        if (g_use.size() >= 2) {
            // The simulator and the driver do the same work for every file, so their
            // columns show the machine's own speed.
            std::printf("\nprocesses of the run, CPU ms per file in each %d rows (and memory at its end, MB):\n", g_window_rows);
            std::map<std::string, bool> kinds;
            for (const auto& u : g_use)
                for (const auto& [k, v] : u.use)
                    kinds[k] = true;
            std::printf("  %-8s %23s", "files", "");
            for (const auto& [k, _] : kinds)
                std::printf(" %22s", k.substr(0, 22).c_str());
            std::printf("\n");
            for (size_t j = 1; j < g_use.size(); ++j) {
                const double files = double(g_use[j].files - g_use[j - 1].files);
                std::printf("  %-8zu this process %6.1f MB ", g_use[j].files, g_use[j].self_rss_kb / 1024.0);
                for (const auto& [k, _] : kinds) {
                    auto now = g_use[j].use.count(k) ? g_use[j].use.at(k) : ProcessUse{};
                    auto before = g_use[j - 1].use.count(k) ? g_use[j - 1].use.at(k) : ProcessUse{};
                    std::printf(" %9.1f ms %7.0f MB", (now.cpu_ms - before.cpu_ms) / files, now.rss_mb);
                }
                std::printf("\n");
            }
        }
        {
            // A link further down the page is scrolled into view first: it may cost more.
            std::map<int, std::vector<double>> by_place;
            for (const Sent& c : g_sent)
                if (c.kind() == "click" || c.kind() == ORDINARY_CLICK)
                    by_place[int(c.files / size_t(fpr)) % page_size / 10].push_back(ms(c.took));
            std::printf("\nordinary click by the row's place on its page (median ms):");
            for (const auto& [b, v] : by_place)
                std::printf("  rows %d-%d: %.1f", 10 * b + 1, 10 * b + 10, percentile(v, 0.5));
            std::printf("\n");
        }
        std::printf("\npage before the run: %s\npage at the end:     %s\nnewest element reference number: %d\n",
                    qPrintable(state_before), qPrintable(state_end), g_newest_element);

        std::printf("\nmemory of this process (VmRSS): %.1f MB before the run, %.1f MB after %d rows, %.1f MB as the last "
                    "file was filed (last file - after %d rows: %+.2f MB), %.1f MB at the end, after the month's workbook; "
                    "peak %.1f MB\n",
                    rss_before / 1024.0, g_rss_after_window_kb / 1024.0, g_window_rows, g_rss_last_file_kb / 1024.0,
                    g_window_rows,
                    g_rss_after_window_kb > 0 && g_rss_last_file_kb > 0 ? (g_rss_last_file_kb - g_rss_after_window_kb) / 1024.0 : 0.0,
                    rss_end / 1024.0,
                    status_kb("VmHWM") / 1024.0);

        // The browser's floor on the page the run ended on: the server-error check, and an
        // ordinary click on a cell that starts no download (the driver's own work for a click).
        {
            constexpr int n = 20;
            auto t = Clock::now();
            for (int i = 0; i < n; ++i)
                portal::verificar_error_servidor(*driver);
            const double check_ms = ms(Clock::now() - t) / n;
            std::printf("\nserver-error check on its own: %.2f ms each\n", check_ms);
            if (framed)
                driver->switch_to_frame(1); // the table's frame: the last of frame_index + 1
            const auto cell = driver->find_element(webdriver::By::css(QStringLiteral("tbody tr td")));
            std::vector<double> clicks, element_clicks;
            for (int i = 0; i < n; ++i) {
                t = Clock::now();
                portal::clic_ordinario(*driver, cell);
                clicks.push_back(ms(Clock::now() - t));
                t = Clock::now();
                cell.click();
                element_clicks.push_back(ms(Clock::now() - t));
            }
            const double click_ms = percentile(clicks, 0.5);
            std::printf("ordinary click on a cell that starts nothing: median %.1f ms, p90 %.1f ms "
                        "(the driver's Element Click there: median %.1f ms, p90 %.1f ms)\n",
                        click_ms, percentile(clicks, 0.9), percentile(element_clicks, 0.5),
                        percentile(element_clicks, 0.9));
            if (filed > 0 && fixed > 0)
                std::printf("fixed pauses + one such click per file: %.2f s, %.4f of the fixed pauses\n",
                            fixed + filed * click_ms / 1000, (fixed + filed * click_ms / 1000) / fixed);
        }
        driver->quit();
        // What the run spends looking into its files and listing a month, measured apart from the browser.
        std::printf("\ncontent checks per file and the month workbook of 2000 documents:\n");
        const int costs = bench::print_document_costs(2000);
        return done && filed == 2 * rows && costs == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}

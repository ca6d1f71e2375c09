// Start-up of `velarix` against a bare Qt window of the same size, both started the same way on the
// current X display: time from launch until the window is mapped, and resident memory once idle.
// Run under a display of its own:  tests/with-xvfb.sh build/bench/startup/bench_startup [rounds]
// With --bare the program is itself the bare window.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// wait_mapped() compares the whole title, so the three must differ, and each must equal what its
// window sets, or the wait runs to its limit.
const char* BARE_TITLE = "Bare Qt window";
const char* LABEL_TITLE = "Bare Qt window with a label";
const char* VELARIX_TITLE = "Velarix by Tavrenco";

// The bare window; with_label adds one line of text, which shows what the first text drawn costs.
int bare_window(int argc, char** argv, bool with_label)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QString::fromLatin1(with_label ? LABEL_TITLE : BARE_TITLE));
    w.setFixedSize(580, 130);
    if (with_label)
        w.setCentralWidget(new QLabel(QStringLiteral("Estado: Esperando tabla de comprobantes..."), &w));
    w.show();
    return app.exec();
}

QString window_name(xcb_connection_t* c, xcb_window_t w)
{
    // The length counts 32-bit units, so 256 reads up to 1024 bytes of the title. The property is
    // left in place (delete is 0).
    auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
    QString name;
    // There is no reply when the request fails, for instance because the window is already gone.
    // The name then stays empty and matches no title.
    if (r) {
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                 xcb_get_property_value_length(r));
        free(r);
    }
    return name;
}

// Milliseconds until a window with `title` is mapped, or -1 after 30 s.
double wait_mapped(xcb_connection_t* c, const QElapsedTimer& since, const QString& title)
{
    const int fd = xcb_get_file_descriptor(c);
    while (since.elapsed() < 30000) {
        // Empties the queue before sleeping: xcb may already have read events off the socket, and
        // poll() on the descriptor would not wake for those.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // The top bit of response_type only marks events sent by another client, so it is
            // masked off before the type is compared.
            const bool map = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
            xcb_window_t win = map ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window : 0;
            free(ev);
            if (map && window_name(c, win) == title)
                return since.nsecsElapsed() / 1e6;
        }
        // Sleeps until the X server sends something, but at most 50 ms, so the 30 s limit is still
        // checked when no event comes.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    return -1;
}

// Resident memory of a process in MB, taken from the VmRSS line, which the kernel gives in kB:
// "VmRSS:   46080 kB" is cut to "46080" and gives 45.0. Returns -1 if the process is gone or has
// no such line.
double rss_mb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

struct Sample {
    double map_ms;
    double rss;
};

// Runs one program from launch to kill and returns both figures. The clock starts before the
// process does, so the mapping time includes creating the process and loading its libraries.
Sample measure(xcb_connection_t* c, const QString& program, const QStringList& args, const QString& title)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForStarted();
    const double ms = wait_mapped(c, t, title);
    QThread::msleep(2000); // idle: pump running, icon applied
    // Must be read before the kill, since the /proc entry goes away with the process.
    const double rss = rss_mb(p.processId());
    p.kill();
    // Waits for the process to end, so that its window and its load are gone before the next
    // sample starts.
    p.waitForFinished();
    return {ms, rss};
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: for 4 samples, the third smallest. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before the QCoreApplication below is built, because bare_window() creates its own
    // QApplication and a process may hold only one application object.
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bare_window(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--bare-label") == 0)
        return bare_window(argc, argv, true);

    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so at least one round runs and the
    // medians have a value.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display; run it as: tests/with-xvfb.sh %s\n", argv[0]);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Selected on the root window, this mask reports the mapping of its direct children, whichever
    // client made them. That is how windows of other processes are seen here.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Requests are buffered, so without the flush the first program could map its window before
    // the server knows that events are wanted.
    xcb_flush(c);

    // The started programs inherit this setting, so their windows open on the X display that is
    // being watched and not through another Qt platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The bare windows are this same executable started again with a switch, so they go through
    // the same QProcess launch as velarix.
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> bare_ms, bare_rss, vx_ms, vx_rss, label_ms, label_rss;
    std::printf("round  bare map ms  bare RSS MB  label map ms  label RSS MB  velarix map ms  velarix RSS MB\n");
    for (int i = 0; i < rounds; ++i) {
        // Alternate so neither side always runs on a warmer cache.
        const Sample b = measure(c, self, {"--bare"}, QString::fromLatin1(BARE_TITLE));
        const Sample l = measure(c, self, {"--bare-label"}, QString::fromLatin1(LABEL_TITLE));
        const Sample v = measure(c, VELARIX_EXE, {}, QString::fromLatin1(VELARIX_TITLE));
        label_ms.push_back(l.map_ms);
        label_rss.push_back(l.rss);
        bare_ms.push_back(b.map_ms);
        bare_rss.push_back(b.rss);
        vx_ms.push_back(v.map_ms);
        vx_rss.push_back(v.rss);
        std::printf("%5d  %11.1f  %11.1f  %12.1f  %12.1f  %14.1f  %14.1f\n", i + 1, b.map_ms, b.rss, l.map_ms, l.rss,
                    v.map_ms, v.rss);
    }
    const double bm = median(bare_ms), vm = median(vx_ms), br = median(bare_rss), vr = median(vx_rss);
    std::printf("\nmedian of %d rounds\n", rounds);
    std::printf("time to mapped window: bare %.1f ms, velarix %.1f ms, ratio %.2f (aim <= 1.30)\n", bm, vm, vm / bm);
    std::printf("resident memory idle:  bare %.1f MB, velarix %.1f MB, ratio %.2f (aim: velarix < 45 MB)\n", br, vr,
                vr / br);
    // The labelled window separates the cost of drawing the first text from the rest of velarix's
    // start-up. It is printed for comparison and has no aim of its own.
    const double lm = median(label_ms), lr = median(label_rss);
    std::printf("for reference, the bare window with one label: %.1f ms (velarix ratio %.2f), %.1f MB\n", lm,
                vm / lm, lr);
    xcb_disconnect(c);
    return 0;
}

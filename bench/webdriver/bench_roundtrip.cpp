// Round trip of current_url() through the client against a raw HTTP GET of the same command on
// the same ChromeDriver, interleaved so both see the same browser state. Prints median and p90.
// Run under tests/with-xvfb.sh: bench_webdriver_roundtrip [rounds]
#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"
#include "webdriver/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace velarix;
using Clock = std::chrono::steady_clock;

namespace {

// Picks the nearest rank and does not interpolate: for 500 values and p = 0.9, 0.9 * 499 + 0.5 =
// 449.6, so the value at index 449 is taken. The list must not be empty, as size() - 1 would wrap
// around; main keeps rounds at 10 or more.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Finds the driver by the log path inside the test profile, which its command line must contain,
// so drivers started for other profiles are passed over. Returns 0 when none matches, which main
// treats as failure.
int driver_port_of(const QString& profile)
{
    // The driver's port is on its command line (--port=N), the only place it is recorded.
    const std::string needle = (profile + QStringLiteral("/chromedriver.log")).toStdString();
    for (const auto& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // /proc also has directories that are not processes, and processes can end during the
        // scan. Neither opens, and both are skipped.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        if (!raw.contains(needle.c_str()))
            continue;
        // Arguments in cmdline are separated by zero bytes. "--port=9515" loses its first 7
        // characters and gives 9515.
        for (const QByteArray& a : raw.split('\0'))
            if (a.startsWith("--port="))
                return a.mid(7).toInt();
    }
    return 0;
}

} // namespace

void report(const char* against, int rounds, const std::vector<double>& client_us, const std::vector<double>& raw_us);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    test::TestEnv env;
    auto session = test::start_test_browser(env.tmp() + QStringLiteral("/dl"));
    // Gives both sides a fixed answer, which every timed round is checked against.
    session->navigate(QStringLiteral("about:blank"));
    const int port = driver_port_of(test::test_profile_dir());
    if (port == 0) {
        std::fprintf(stderr, "driver port not found\n");
        return 1;
    }
    httplib::Client raw("127.0.0.1", port);
    // Keeps one connection open across requests, so the raw side does not pay for a new TCP
    // connection in each round.
    raw.set_keep_alive(true);
    // Turns off Nagle's algorithm, which can hold back small packets and would add waiting to the
    // raw figure.
    raw.set_tcp_nodelay(true);
    // The WebDriver command behind current_url(), addressed to the same session, so the driver
    // does the same work for both sides.
    const std::string path = "/session/" + session->session_id().toStdString() + "/url";

    // Warm both paths (connections, JIT of the driver's handlers).
    for (int i = 0; i < 20; ++i) {
        session->current_url();
        raw.Get(path.c_str());
    }

    std::vector<double> client_us, raw_us;
    client_us.reserve(rounds);
    raw_us.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const QString url = session->current_url();
        // t1 closes the client's interval and opens the raw one, so the two calls of a round run
        // back to back.
        auto t1 = Clock::now();
        auto res = raw.Get(path.c_str());
        auto t2 = Clock::now();
        // A wrong or failed answer ends the run, so that it never enters the timings. res is
        // tested before its status is read, because a failed request has no response.
        if (url != QStringLiteral("about:blank") || !res || res->status != 200) {
            std::fprintf(stderr, "bad answer in round %d\n", i);
            return 1;
        }
        client_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    session->quit();
    report("ChromeDriver", rounds, client_us, raw_us);

    // The same against a stub that answers at once, so the client's own cost is not hidden by
    // the driver's few milliseconds per command.
    test::PageServer stub;
    // Answers the request that creates a session. The id s1 given here is what the client then
    // puts in its paths, so it must agree with the /session/s1/url handler below.
    stub.add_handler(QStringLiteral("/session"), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value":{"sessionId":"s1","capabilities":{}}})", "application/json");
    });
    stub.add_handler(QStringLiteral("/session/s1/url"), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value":"about:blank"})", "application/json");
    });
    auto stub_session = webdriver::Session::create(QStringLiteral("127.0.0.1"), stub.port(), {});
    httplib::Client raw_stub("127.0.0.1", stub.port());
    raw_stub.set_keep_alive(true);
    raw_stub.set_tcp_nodelay(true);
    // The vectors still hold the ChromeDriver timings, which would otherwise mix into the stub's
    // figures.
    client_us.clear();
    raw_us.clear();
    // The first 20 rounds are the warm-up: their answers are checked but not recorded. With 500
    // rounds, i runs to 519 and the rounds from 20 on are kept, which leaves 500 samples.
    for (int i = 0; i < rounds + 20; ++i) {
        auto t0 = Clock::now();
        const QString url = stub_session->current_url();
        auto t1 = Clock::now();
        auto res = raw_stub.Get("/session/s1/url");
        auto t2 = Clock::now();
        if (url != QStringLiteral("about:blank") || !res || res->status != 200) {
            std::fprintf(stderr, "bad stub answer in round %d\n", i);
            return 1;
        }
        if (i < 20)
            continue;
        client_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    report("stub server", rounds, client_us, raw_us);
    return 0;
}

// Each ratio divides two percentiles that were sorted separately; it is not a percentile of
// per-round ratios. A median ratio of 1.050 means the client's median is 5% above the raw
// request's.
void report(const char* against, int rounds, const std::vector<double>& client_us, const std::vector<double>& raw_us)
{
    const double cm = percentile(client_us, 0.5), c90 = percentile(client_us, 0.9);
    const double rm = percentile(raw_us, 0.5), r90 = percentile(raw_us, 0.9);
    std::printf("against %s, rounds: %d\n", against, rounds);
    std::printf("client current_url(): median %.1f us, p90 %.1f us\n", cm, c90);
    std::printf("raw httplib GET:      median %.1f us, p90 %.1f us\n", rm, r90);
    std::printf("ratio client/raw:     median %.3f, p90 %.3f\n", cm / rm, c90 / r90);
}

// Whether a long session makes every browser command slower: a trivial script and an ordinary
// click are timed every STEP steps while the session piles up one thing at a time, on a page that
// is never reloaded.
//
// bench_session_growth MODE [STEPS]   (run under tests/with-xvfb.sh; STEPS defaults to 10000)
//   none      a trivial script per step: the baseline
//   attached  one more element reference per step, to an element that stays in the document
//   detached  one more element reference per step, to an element the page then replaces
//   rows      like a run: the table body is replaced, its rows looked up and one row read per step
//   downloads one finished download per step, clicked on the same link (a few thousand steps)
//
// BENCH_PREFS='{"name": value}' starts the browser with these preferences over the download ones
// (for instance {"download_bubble.partial_view_enabled": true}, Chrome's own default).
//
// Prints, per window of STEP steps: the median trivial script and click (ms), the window's mean
// step, the download wait (click answered -> finished file: mean, median, how many over 1 s), the
// page's element count and script heap, and the driver's newest element number.
#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"
#include "webdriver/Session.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace velarix;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* const PAGE = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>growth</title></head><body>
<button id="noop" onclick="window.clicks = (window.clicks || 0) + 1">noop</button>
<a id="dl" href="/file">file</a>
<div id="pool"></div>
<div id="swap"></div>
<table><tbody id="body"></tbody></table>
<script>
function rowsHtml(page) {
  var h = '';
  for (var i = 0; i < 50; ++i)
    h += '<tr><td><span class="w">' + page + '-' + i + '</span></td><td><a id="r' + i + ':lnkXml" href="#">XML</a></td>'
       + '<td><a id="r' + i + ':lnkPdf" href="#">PDF</a></td></tr>';
  return h;
}
var pool = document.getElementById('pool');
for (var i = 0; i < 12000; ++i) pool.appendChild(document.createElement('i'));
</script></body></html>)HTML";

int element_number(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("\\.e\\.(\\d+)$"));
    const auto m = re.match(id);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "none";
    const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    constexpr int STEP = 200;

    test::TestEnv env;
    test::PageServer server;
    server.add(QStringLiteral("/"), "text/html; charset=utf-8", PAGE);
    std::atomic<int> served{0};
    server.add_handler("/file", [&](const httplib::Request&, httplib::Response& res) {
        const int n = ++served;
        res.set_header("Content-Disposition", "attachment; filename=\"f" + std::to_string(n) + ".xml\"");
        res.set_content("<x>" + std::to_string(n) + "</x>", "application/xml");
    });

    const QString dl = env.tmp() + QStringLiteral("/dl");
    // BENCH_PREFS: more preferences, as a JSON object of dotted names.
    const QJsonObject extra = QJsonDocument::fromJson(qgetenv("BENCH_PREFS")).object();
    std::shared_ptr<webdriver::Session> s;
    if (extra.isEmpty()) {
        s = test::start_test_browser(dl);
    } else {
        test::use_test_chrome_switches();
        QDir().mkpath(dl);
        webdriver::ChromeOptions o;
        o.arguments = {QStringLiteral("--user-data-dir=") + test::test_profile_dir(), QStringLiteral("--no-first-run"),
                       QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-dev-shm-usage")};
        o.prefs = QJsonObject{{QStringLiteral("download.default_directory"), QFileInfo(dl).absoluteFilePath()},
                              {QStringLiteral("download.prompt_for_download"), false},
                              {QStringLiteral("download.directory_upgrade"), true},
                              {QStringLiteral("safebrowsing.enabled"), true},
                              {QStringLiteral("download_bubble.partial_view_enabled"), false}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.prefs.insert(it.key(), it.value());
        s = webdriver::start_chrome(o);
    }
    s->navigate(server.url(QStringLiteral("/")));
    const webdriver::Element noop = s->find_element(webdriver::By::id(QStringLiteral("noop")));
    const webdriver::Element link = s->find_element(webdriver::By::id(QStringLiteral("dl")));
    int newest = 0;
    std::vector<double> waits; // click answered -> finished file, over the window

    std::printf("mode %s, %d steps\n", mode.c_str(), steps);
    std::printf("%7s %10s %10s %10s %10s %10s %6s %9s %9s %9s\n", "steps", "script ms", "click ms", "step ms",
                "wait mean", "wait med", ">1 s", "elements", "heap MB", "newest e");
    auto sample = [&](int done, double step_ms) {
        double wait_sum = 0;
        int stalls = 0;
        for (double w : waits) {
            wait_sum += w;
            stalls += w > 1000 ? 1 : 0;
        }
        std::vector<double> script, click;
        for (int i = 0; i < 20; ++i) {
            const auto t = Clock::now();
            s->execute_script(QStringLiteral("return 1;"));
            script.push_back(ms(Clock::now() - t));
        }
        for (int i = 0; i < 5; ++i) {
            const auto t = Clock::now();
            noop.click();
            click.push_back(ms(Clock::now() - t));
        }
        const QJsonObject o = s->execute_script(QStringLiteral(
            "return {n: document.getElementsByTagName('*').length,"
            " heap: performance.memory ? performance.memory.usedJSHeapSize : -1};")).toObject();
        std::printf("%7d %10.2f %10.2f %10.2f %10.2f %10.2f %6d %9d %9.1f %9d\n", done, median(script), median(click),
                    step_ms, waits.empty() ? 0.0 : wait_sum / double(waits.size()), median(waits), stalls,
                    o.value(QLatin1String("n")).toInt(), o.value(QLatin1String("heap")).toDouble() / 1048576.0,
                    newest);
        std::fflush(stdout);
    };
    auto note = [&](const QJsonValue& v) {
        if (const auto el = s->as_element(v))
            newest = std::max(newest, element_number(el->id()));
    };

    sample(0, 0);
    auto window_start = Clock::now();
    for (int i = 1; i <= steps; ++i) {
        if (mode == "none") {
            s->execute_script(QStringLiteral("return 1;"));
        } else if (mode == "attached") {
            note(s->execute_script(QStringLiteral("return document.getElementById('pool').children[arguments[0]];"),
                                   QJsonArray{i % 12000}));
        } else if (mode == "detached") {
            const QJsonValue v = s->execute_script(QStringLiteral(
                "var w = document.getElementById('swap'); w.innerHTML = '<span>' + arguments[0] + '</span>';"
                " return w.firstChild;"), QJsonArray{i});
            note(v);
        } else if (mode == "rows") {
            // One page of 50 rows per 50 steps, replaced the way the portal's paginator does it.
            if (i % 50 == 1)
                s->execute_script(QStringLiteral("document.getElementById('body').innerHTML = rowsHtml(arguments[0]);"),
                                  QJsonArray{i / 50});
            const auto body = s->find_element(webdriver::By::id(QStringLiteral("body")));
            const auto rows = body.find_elements(webdriver::By::xpath(QStringLiteral("./tr")));
            newest = std::max(newest, element_number(rows.back().id()));
            const QJsonObject o = s->execute_script(QStringLiteral(
                "var r = arguments[0]; return {w: r.querySelector('span.w'), x: r.querySelector('a[id$=\":lnkXml\"]'),"
                " p: r.querySelector('a[id$=\":lnkPdf\"]')};"), QJsonArray{rows[size_t((i - 1) % 50)].to_json()}).toObject();
            note(o.value(QLatin1String("p")));
            s->as_element(o.value(QLatin1String("w")))->text();
        } else if (mode == "downloads") {
            const int before = served.load();
            link.click();
            const auto clicked = Clock::now();
            // Until the finished file is there; then it is removed, as the run empties its folder.
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            QDir d(dl);
            for (;;) {
                const auto files = d.entryList({QStringLiteral("*.xml")}, QDir::Files);
                if (served.load() > before && !files.isEmpty()) {
                    for (const auto& f : files)
                        d.remove(f);
                    waits.push_back(ms(Clock::now() - clicked));
                    break;
                }
                if (Clock::now() > deadline) {
                    std::fprintf(stderr, "download %d did not arrive\n", i);
                    return 1;
                }
                QThread::msleep(2);
            }
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        if (i % STEP == 0 || i == steps) {
            const int n = i % STEP == 0 ? STEP : i % STEP;
            sample(i, ms(Clock::now() - window_start) / n);
            waits.clear();
            window_start = Clock::now();
        }
    }
    s->quit();
    return 0;
}

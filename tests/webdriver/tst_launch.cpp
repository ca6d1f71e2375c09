// The launched Chrome: how it is started, what a page sees, downloads, and that it leaves nothing behind.
#include "support/Browser.h"
#include "support/PageServer.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <thread>
#include <csignal>
#include <unistd.h>

using namespace velarix;
using namespace velarix::webdriver;

namespace {

struct Proc {
    qint64 pid;
    QStringList args;
};

// Live processes whose command line mentions `needle` (zombies have an empty one).
std::vector<Proc> processes_mentioning(const QString& needle)
{
    std::vector<Proc> out;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& p : pids) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile f("/proc/" + p + "/cmdline");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        if (raw.isEmpty() || !raw.contains(needle.toLocal8Bit()))
            continue;
        QStringList args;
        for (const QByteArray& a : raw.split('\0'))
            if (!a.isEmpty())
                args << QString::fromLocal8Bit(a);
        out.push_back({pid, args});
    }
    return out;
}

bool wait_until(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QByteArray fake_pdf()
{
    QByteArray b = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n";
    for (int i = 0; i < 2000; ++i)
        b += QByteArray::number(i * 7919 % 256) + ' ';
    b += "\n%%EOF\n";
    return b;
}

QByteArray invoice_xml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<autorizacion><estado>AUTORIZADO</estado>"
           "<numeroAutorizacion>2012202301179001234500120010010000000011234567811</numeroAutorizacion>"
           "<comprobante><![CDATA[<factura id=\"comprobante\"><infoTributaria><ruc>1790012345001</ruc>"
           "</infoTributaria></factura>]]></comprobante></autorizacion>\n";
}

} // namespace

class TestChromeLaunch : public QObject {
    Q_OBJECT

private slots:
    void started_as_its_own_process()
    {
        test::TestEnv env;
        auto s = test::start_test_browser(env.tmp() + "/dl");
        const QString profile = test::test_profile_dir();

        // The browser process: the one of ours without a --type= switch.
        std::optional<Proc> browser, driver;
        for (const Proc& p : processes_mentioning(profile)) {
            const bool child = std::any_of(p.args.begin(), p.args.end(),
                                           [](const QString& a) { return a.startsWith("--type="); });
            if (p.args.contains("--log-path=" + profile + "/chromedriver.log"))
                driver = p;
            else if (!child && p.args.contains("--user-data-dir=" + profile))
                browser = p;
        }
        QVERIFY(browser.has_value());
        QVERIFY(driver.has_value());

        const QStringList& a = browser->args;
        QVERIFY(!a.contains("--enable-automation"));
        QVERIFY(!a.contains("--headless") && !a.contains("--headless=new"));
        // Ours in their order (a distribution's wrapper script may put its own switches first).
        qsizetype at = -1;
        for (const QString& mine : {"--user-data-dir=" + profile, QStringLiteral("--no-first-run"),
                                    QStringLiteral("--no-default-browser-check"),
                                    QStringLiteral("--disable-dev-shm-usage")}) {
            const qsizetype i = a.lastIndexOf(mine);
            QVERIFY2(i > at, qPrintable(mine));
            at = i;
        }
        const qsizetype port_at = a.indexOf(QRegularExpression("^--remote-debugging-port=\\d+$"));
        QVERIFY(port_at > at);
        QCOMPARE(a.value(port_at + 1), QStringLiteral("--remote-debugging-address=127.0.0.1"));
        QCOMPARE(a.contains("--no-sandbox"), ::geteuid() == 0);
        QVERIFY(a.indexOf("--disable-background-networking") > port_at);
        // Chromium rewrites its visible command line with plain arguments moved forward.
        QVERIFY(a.contains("about:blank"));
        QVERIFY(a.contains("--disable-blink-features=AutomationControlled"));
        QVERIFY(std::any_of(driver->args.begin(), driver->args.end(),
                            [](const QString& x) { return QRegularExpression("^--port=\\d+$").match(x).hasMatch(); }));

        test::PageServer pages;
        pages.add("/", "text/html", "<html><body><p id='ua'></p></body></html>");
        s->navigate(pages.url("/"));
        QCOMPARE(s->execute_script("return navigator.webdriver;"), QJsonValue(false));
        // Visible: a real window with a size, not a headless surface.
        QVERIFY(s->execute_script("return window.outerHeight > 0 && !/Headless/.test(navigator.userAgent);").toBool());
        s->quit();
    }

    void quit_leaves_nothing_behind_data()
    {
        QTest::addColumn<int>("quitters");
        QTest::newRow("one caller") << 1;
        QTest::newRow("three threads at once, one busy reading") << 3;
    }

    void quit_leaves_nothing_behind()
    {
        QFETCH(int, quitters);
        test::TestEnv env;
        auto s = test::start_test_browser(env.tmp() + "/dl");
        const QString profile = test::test_profile_dir();
        QVERIFY(processes_mentioning(profile).size() >= 2);
        std::atomic<bool> stop_reading{false};
        std::atomic<int> unexpected{0};
        std::thread reader;
        if (quitters > 1) {
            // Commands racing the quit either answer or fail as an ended session.
            reader = std::thread([&] {
                while (!stop_reading) {
                    try {
                        s->title();
                    } catch (const InvalidSessionIdError&) {
                    } catch (const WebDriverError&) {
                        ++unexpected;
                    }
                }
            });
            QThread::msleep(100);
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < quitters; ++i)
            threads.emplace_back([&] { s->quit(); });
        for (auto& t : threads)
            t.join();
        // Every quit() has returned: nothing of ours may be left by now.
        const auto left_now = processes_mentioning(profile);
        stop_reading = true;
        if (reader.joinable())
            reader.join();
        QCOMPARE(unexpected.load(), 0);
        QVERIFY2(left_now.empty(), qPrintable(left_now.empty() ? QString() : left_now.front().args.join(' ')));
        const auto left = processes_mentioning(profile);
        QVERIFY2(left.empty(), qPrintable(left.empty() ? QString() : left.front().args.join(' ')));
        QVERIFY(s->is_quit());
        QVERIFY_THROWS_EXCEPTION(InvalidSessionIdError, s->current_url());
        QVERIFY_THROWS_EXCEPTION(InvalidSessionIdError, s->find_element(By::tag("body")));
        s->quit();
    }

    // Closing the window while a page is still loading: quit() ends the browser within seconds,
    // and the load in flight fails as an ended session.
    void quit_during_a_slow_page_load()
    {
        test::TestEnv env;
        test::PageServer pages;
        std::atomic<bool> release{false};
        pages.add_handler(QStringLiteral("/slow"), [&](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 400 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content("<html>late</html>", "text/html");
        });
        auto s = test::start_test_browser(env.tmp() + "/dl");
        const QString profile = test::test_profile_dir();
        QString failure;
        std::thread loading([&] {
            try {
                s->navigate(pages.url(QStringLiteral("/slow")));
            } catch (const InvalidSessionIdError& e) {
                failure = QStringLiteral("InvalidSessionIdError");
            } catch (const WebDriverError& e) {
                failure = QStringLiteral("other: ") + e.error();
            }
        });
        QThread::msleep(1000);
        QElapsedTimer t;
        t.start();
        s->quit();
        const qint64 took = t.elapsed();
        loading.join();
        release = true;
        QVERIFY2(took < 8000, qPrintable(QString::number(took)));
        QCOMPARE(failure, QStringLiteral("InvalidSessionIdError"));
        QVERIFY(processes_mentioning(profile).empty());
    }

    void one_process_dies_data()
    {
        QTest::addColumn<bool>("kill_driver"); // else the browser
        QTest::newRow("browser crashed") << false;
        QTest::newRow("driver crashed") << true;
    }

    void one_process_dies()
    {
        QFETCH(bool, kill_driver);
        test::TestEnv env;
        auto s = test::start_test_browser(env.tmp() + "/dl");
        const QString profile = test::test_profile_dir();
        std::optional<qint64> victim;
        for (const Proc& p : processes_mentioning(profile)) {
            const bool is_driver = p.args.contains("--log-path=" + profile + "/chromedriver.log");
            const bool is_child = std::any_of(p.args.begin(), p.args.end(),
                                              [](const QString& a) { return a.startsWith("--type="); });
            const bool is_browser = !is_driver && !is_child && p.args.contains("--user-data-dir=" + profile);
            if (kill_driver ? is_driver : is_browser)
                victim = p.pid;
        }
        QVERIFY(victim.has_value());
        ::kill(pid_t(*victim), SIGKILL);
        s->set_command_timeout(std::chrono::seconds(20));
        try {
            // The driver may take a moment to notice its browser is gone.
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000) {
                s->title();
                QThread::msleep(100);
            }
            QFAIL("commands still answer after the process died");
        } catch (const TransportError& e) {
            QVERIFY(kill_driver);
            // A kept-alive socket may be reset before the port is closed.
            QVERIFY2(e.error() == QStringLiteral("connection refused") || e.error() == QStringLiteral("invalid response"),
                     qPrintable(e.error()));
        } catch (const WebDriverError& e) {
            // ChromeDriver reports the lost browser in its own words ("disconnected", "chrome not reachable").
            QVERIFY2(!kill_driver, qPrintable(e.error()));
        }
        s->quit();
        QVERIFY(processes_mentioning(profile).empty());
    }

    void dropped_session_closes_its_browser()
    {
        test::TestEnv env;
        auto s = test::start_test_browser(env.tmp() + "/dl");
        const QString profile = test::test_profile_dir();
        QVERIFY(!processes_mentioning(profile).empty());
        s.reset();
        QVERIFY(processes_mentioning(profile).empty());
    }

    void deep_temporary_folder()
    {
        // Nested test folders make TMPDIR long enough to break Chrome's single-instance socket.
        test::TestEnv env;
        const QString deep = env.tmp() + "/" + QString(70, 'n') + "/tmp";
        QVERIFY(QDir().mkpath(deep));
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", deep.toLocal8Bit());
        std::shared_ptr<Session> s;
        try {
            s = test::start_test_browser(env.tmp() + "/dl");
        } catch (const WebDriverError& e) {
            qputenv("TMPDIR", saved);
            QFAIL(e.what());
        }
        qputenv("TMPDIR", saved);
        QCOMPARE(s->current_url(), QStringLiteral("about:blank"));
        s->quit();
        QVERIFY(processes_mentioning(deep).empty());
    }

    void profile_already_in_use()
    {
        test::TestEnv env;
        auto first = test::start_test_browser(env.tmp() + "/dl");
        try {
            auto second = test::start_test_browser(env.tmp() + "/dl");
            QFAIL("a second browser started on the same profile");
        } catch (const LaunchError& e) {
            QVERIFY2(e.message().contains("Chrome se cerró al iniciar"), qPrintable(e.message()));
        }
        // The first one is untouched.
        QCOMPARE(first->current_url(), QStringLiteral("about:blank"));
        first->quit();
        QVERIFY(processes_mentioning(test::test_profile_dir()).empty());
    }

    void driver_that_does_not_start_closes_chrome()
    {
        test::TestEnv env;
        const QString fake = env.root() + "/bin/chromedriver";
        QDir().mkpath(env.root() + "/bin");
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 1\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::ScopedEnv driver_override("VELARIX_CHROMEDRIVER", fake);
        try {
            test::start_test_browser(env.tmp() + "/dl");
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            QVERIFY2(e.message().contains("ChromeDriver"), qPrintable(e.message()));
        }
        QVERIFY(processes_mentioning(test::test_profile_dir()).empty());
    }

    void downloads_land_in_the_folder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("xml sent as attachment")
            << "/docs/1790012345001_factura.xml" << QByteArray("application/xml") << true << invoice_xml();
        QTest::newRow("pdf shown inline by the server")
            << "/docs/RIDE_001-001-000000001.pdf" << QByteArray("application/pdf") << false << fake_pdf();
    }

    void downloads_land_in_the_folder()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content_type);
        QFETCH(bool, attachment);
        QFETCH(QByteArray, body);
        test::TestEnv env;
        const QString dl = env.tmp() + "/descargas";
        const QString name = path.section('/', -1);
        test::PageServer pages;
        test::PageServer::Headers h;
        if (attachment)
            h.push_back({"Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\""});
        pages.add(path, content_type, body, h);
        pages.add("/", "text/html", "<html><body><a id='lnk' href='" + path.toUtf8() + "'>bajar</a></body></html>");

        auto s = test::start_test_browser(dl);
        s->navigate(pages.url("/"));
        s->find_element(By::id("lnk")).click();
        const QString target = dl + "/" + name;
        const bool done = wait_until(
            [&] {
                return QFileInfo::exists(target)
                    && QDir(dl).entryList({"*.crdownload"}, QDir::Files).isEmpty();
            },
            30000);
        const QStringList present = QDir(dl).entryList(QDir::Files);
        s->quit();
        QVERIFY2(done, qPrintable(present.join(", ")));
        QFile got(target);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), body);
    }
};

QTEST_GUILESS_MAIN(TestChromeLaunch)
#include "tst_launch.moc"

// ChromeDriver fetched by the program for the installed Chrome, from a local stand-in of the
// Chrome for Testing index: the matching version chosen, progress logged, the driver checked and
// cached; every failure a Spanish error with the manual way, and nothing half-written left behind.
#include "support/DriverIndex.h"
#include "support/StandIn.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"
#include "webdriver/DriverFetch.h"
#include "webdriver/Errors.h"
#include "support/WebDriverTestAccess.h"

#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <mutex>

using namespace velarix;
using namespace velarix::webdriver;

namespace {

// A Chrome that reports `version` the platform's way: on its output on Debian; on Windows through
// the version folder beside chrome.exe, as installed Chromes have (no folder: no version).
QString write_chrome(const QString& dir, const QString& version)
{
#ifdef _WIN32
    if (!version.isEmpty())
        QDir().mkpath(dir + "/" + version);
    return test::write_stand_in_program(dir + "/chrome", test::StandIn{});
#else
    return test::write_stand_in_program(dir + "/chromium",
                                        version.isEmpty() ? test::StandIn{}
                                                          : test::StandIn{{"Chromium " + version + " built on Debian GNU/Linux 12 (bookworm)"}});
#endif
}

struct Lines {
    std::mutex mutex;
    QStringList all;
    core::LogCallback callback()
    {
        return [this](const QString& m, core::Level level) {
            std::lock_guard lock(mutex);
            all << core::level_name(level) + QStringLiteral(": ") + m;
        };
    }
};

// Everything under the cache folder, files and folders, relative to it.
QStringList cache_contents()
{
    QStringList out;
    QDirIterator it(driver_cache_dir(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(driver_cache_dir()).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A machine with a Chrome of `chrome_version` and no ChromeDriver anywhere.
struct NoDriverMachine {
    test::TestEnv env;
    test::ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
    test::ScopedEnv driver{"VELARIX_CHROMEDRIVER", std::nullopt};
    test::ScopedEnv path{"PATH", env.root() + QStringLiteral("/emptybin")};
    test::ScopedEnv chrome;
    test::DriverIndexServer server;

    explicit NoDriverMachine(const QString& chrome_version)
        : chrome("VELARIX_CHROME", write_chrome(env.root() + QStringLiteral("/chrome"), chrome_version))
    {
        QDir().mkpath(env.root() + QStringLiteral("/emptybin"));
        WebDriverTestAccess::set_driver_index_url(server.index_url());
    }
    ~NoDriverMachine() { WebDriverTestAccess::set_driver_index_url(QString()); }

    void serve_driver(const QString& version, const QByteArray& archive)
    {
        server.serve(server.archive_path(version, driver_platform()), archive);
    }
    void serve_working_driver(const QString& version)
    {
        serve_driver(version, test::make_zip({{"chromedriver-" + driver_platform() + "/LICENSE.chromedriver", "licencia"},
                                              {"chromedriver-" + driver_platform() + "/" + driver_file_name(),
                                               test::driver_script(version)}}));
    }
};

} // namespace

class TestDriverFetch : public QObject {
    Q_OBJECT

private slots:
    void chooses_the_matching_driver_data()
    {
        QTest::addColumn<QString>("chrome");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("the same version") << "156.0.7000.1" << "156.0.7000.1";
        QTest::newRow("newest of the same build") << "156.0.7000.9" << "156.0.7000.5";
        QTest::newRow("newest of the same major") << "156.2.7100.3" << "156.0.7003.2";
    }
    void chooses_the_matching_driver()
    {
        QFETCH(QString, chrome);
        QFETCH(QString, chosen);
        NoDriverMachine m(chrome);
        const QString p = driver_platform();
        m.server.serve_index({{"155.0.6999.9", {p}},
                              {"156.0.7000.1", {p, "mac-arm64"}},
                              {"156.0.7000.5", {p}},
                              {"156.0.7003.2", {p}},
                              {"156.0.7004.0", {"mac-arm64"}}, // not for this platform
                              {"157.0.7100.0", {p}}});
        for (const QString v : {"155.0.6999.9", "156.0.7000.1", "156.0.7000.5", "156.0.7003.2", "157.0.7100.0"})
            m.serve_working_driver(v);

        Lines log;
        const QString driver = fetch_chromedriver(find_chrome(), log.callback());
        QCOMPARE(driver, driver_cache_dir() + "/" + chosen + "/" + driver_file_name());
        QFile f(driver);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), test::driver_script(chosen));
        QVERIFY(QFileInfo(driver).isExecutable());
        // Only the driver is kept, in its version's folder; nothing of the unpacking is left.
        QCOMPARE(cache_contents(), QStringList({chosen, chosen + "/" + driver_file_name()}));
        QVERIFY2(log.all.filter(QRegularExpression("^info: Descargando ChromeDriver " + QRegularExpression::escape(chosen)
                                                   + ": 100% \\(\\d+ de \\d+ KB\\)$"))
                         .size()
                     == 1,
                 qPrintable(log.all.join('\n')));
        QVERIFY(log.all.last().startsWith("success: ChromeDriver " + chosen + " descargado en "));
    }

    void used_from_then_on()
    {
        NoDriverMachine m("156.0.7000.1");
        m.server.serve_index({{"156.0.7000.1", {driver_platform()}}});
        m.serve_working_driver("156.0.7000.1");
        QVERIFY_THROWS_EXCEPTION(LaunchError, find_chromedriver());

        Lines log;
        const QString fetched = fetch_chromedriver(find_chrome(), log.callback());
        const int requests = m.server.requests();
        QCOMPARE(requests, 2); // the index and the archive
        // Found like any installed driver, and a second fetch asks nobody.
        QCOMPARE(find_chromedriver(), fetched);
        QCOMPARE(fetch_chromedriver(find_chrome(), log.callback()), fetched);
        QCOMPARE(m.server.requests(), requests);

        // A newer Chrome of another major version does not take the old driver.
        test::ScopedEnv newer("VELARIX_CHROME", write_chrome(m.env.root() + "/chrome2", "157.0.1.2"));
        QVERIFY_THROWS_EXCEPTION(LaunchError, find_chromedriver());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason"); // part of the error text
        QTest::newRow("no network") << "no network" << "no se pudo conectar con http://127.0.0.1:";
        QTest::newRow("index is not JSON") << "bad index" << "el índice de versiones no es válido";
        QTest::newRow("no version of that major") << "no match" << "el índice no tiene ChromeDriver 156 para ";
        QTest::newRow("archive missing on the server") << "404" << "respondió con el código 404";
        QTest::newRow("archive is not a ZIP") << "not zip" << "el archivo descargado no es un ZIP válido";
        QTest::newRow("truncated archive") << "truncated" << "el archivo descargado no es un ZIP válido";
        QTest::newRow("corrupted driver bytes") << "bad crc" << "el ZIP descargado está dañado";
        QTest::newRow("archive without the driver") << "no driver" << "el archivo descargado no contiene chromedriver";
        QTest::newRow("driver that does not run") << "not runnable" << "el ChromeDriver descargado no se pudo ejecutar";
        QTest::newRow("driver of another major version")
            << "other major" << "el ChromeDriver descargado es de la versión 155.0.6999.9 y Chrome es de la 156.0.7000.1";
    }
    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        NoDriverMachine m("156.0.7000.1");
        const QString v = "156.0.7000.1";
        m.server.serve_index({{situation == "no match" ? "155.0.6999.9" : v, {driver_platform()}}});
        const QString entry = "chromedriver-" + driver_platform() + "/" + driver_file_name();
        const QByteArray good = test::make_zip({{entry, test::driver_script(v)}});
        if (situation == "no network") {
            WebDriverTestAccess::set_driver_index_url(QStringLiteral("http://127.0.0.1:%1/index.json").arg(test::free_port()));
        } else if (situation == "bad index") {
            m.server.serve("/index.json", "<html>no</html>");
        } else if (situation == "not zip") {
            m.serve_driver(v, "esto no es un zip");
        } else if (situation == "truncated") {
            m.serve_driver(v, good.left(good.size() / 2));
        } else if (situation == "bad crc") {
            // One byte of the entry's data changed: the archive opens, the entry no longer reads.
            QByteArray broken = good;
            const int name_len = uchar(broken[26]) | uchar(broken[27]) << 8;
            const int extra_len = uchar(broken[28]) | uchar(broken[29]) << 8;
            broken[30 + name_len + extra_len + 3] = char(broken[30 + name_len + extra_len + 3] ^ 0x55);
            m.serve_driver(v, broken);
        } else if (situation == "no driver") {
            m.serve_driver(v, test::make_zip({{"chromedriver-" + driver_platform() + "/LICENSE", "licencia"}}));
        } else if (situation == "not runnable") {
            m.serve_driver(v, test::make_zip({{entry, QByteArray(4096, '\x7f')}}));
        } else if (situation == "other major") {
            m.serve_driver(v, test::make_zip({{entry, test::driver_script("155.0.6999.9")}}));
        }

        Lines log;
        try {
            fetch_chromedriver(find_chrome(), log.callback());
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            const QString text = e.message();
            QVERIFY2(text.startsWith("No se pudo obtener ChromeDriver automáticamente: "), qPrintable(text));
            QVERIFY2(text.contains(reason), qPrintable(text));
            // How to install it by hand.
            QVERIFY(text.contains("ChromeDriver 156 (tu Chrome es 156.0.7000.1)"));
            QVERIFY(text.contains("https://googlechromelabs.github.io/chrome-for-testing/"));
            QVERIFY2(text.contains(" junto a Velarix."), qPrintable(text));
            // Variables of the environment are for testers, not for the user.
            QVERIFY2(!text.contains("VELARIX_"), qPrintable(text));
            QCOMPARE(log.all.last(), "error: " + text);
        }
        const QStringList left = cache_contents();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        QVERIFY_THROWS_EXCEPTION(LaunchError, find_chromedriver());
    }

    void cancel_stops_the_download()
    {
        NoDriverMachine m("156.0.7000.1");
        m.server.serve_index({{"156.0.7000.1", {driver_platform()}}});
        m.serve_working_driver("156.0.7000.1");
        Lines log;
        QVERIFY_THROWS_EXCEPTION(LaunchError, fetch_chromedriver(find_chrome(), log.callback(), [] { return true; }));
        QVERIFY(cache_contents().isEmpty());
    }

    void unreadable_chrome_version()
    {
        NoDriverMachine m("156.0.7000.1");
        test::ScopedEnv mute("VELARIX_CHROME", write_chrome(m.env.root() + "/chrome3", QString()));
        Lines log;
        try {
            fetch_chromedriver(find_chrome(), log.callback());
            QFAIL("no LaunchError");
        } catch (const LaunchError& e) {
            QVERIFY2(e.message().contains("no se pudo leer la versión de Chrome"), qPrintable(e.message()));
            QVERIFY(e.message().contains("de la misma versión que Chrome"));
        }
        QCOMPARE(m.server.requests(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDriverFetch)
#include "tst_driver_fetch.moc"

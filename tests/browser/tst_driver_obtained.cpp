// build_driver on a machine without ChromeDriver: it fetches the driver that matches the installed
// Chromium (a real copy of Debian's chromedriver, served by a local stand-in of the index) and
// starts the browser with it; without the index, the start ends with the manual way.
#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "support/Browser.h"
#include "support/DriverIndex.h"
#include "support/TestEnv.h"
#include "webdriver/Chrome.h"
#include "webdriver/DriverFetch.h"
#include "support/WebDriverTestAccess.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;

// The real browser and driver are looked up once, while the environment is still intact; the test
// then hides the driver and has build_driver() obtain it again.
class TestDriverObtained : public QObject {
    Q_OBJECT

    QString m_chrome;
    // Canonical, so that links are resolved; it is empty when the file does not exist, which
    // initTestCase() refuses.
    QString m_real_driver;

private slots:
    void initTestCase()
    {
        test::use_test_chrome_switches();
        m_chrome = webdriver::find_chrome();
        m_real_driver = QFileInfo(webdriver::find_chromedriver()).canonicalFilePath();
        QVERIFY(!m_real_driver.isEmpty());
    }

    // The second row differs only in the index address, so both outcomes are checked with the same
    // environment and the same browser.
    void fetched_then_started_data()
    {
        QTest::addColumn<bool>("index_up");
        QTest::newRow("index reachable") << true;
        QTest::newRow("no network") << false;
    }
    // Takes the driver out of reach, serves a copy of it, runs build_driver() and judges the order
    // of its log lines and what is left in the cache.
    void fetched_then_started()
    {
        QFETCH(bool, index_up);
        test::TestEnv env;
        test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        // With no override and an empty folder as PATH, a driver can no longer be found by name.
        // The browser is named outright because the emptied PATH would hide it too.
        test::ScopedEnv no_override("VELARIX_CHROMEDRIVER", std::nullopt);
        test::ScopedEnv chrome("VELARIX_CHROME", m_chrome);
        QDir().mkpath(env.root() + "/emptybin");
        test::ScopedEnv path("PATH", env.root() + "/emptybin");
        // The precondition of the whole test: if a driver were still found here, nothing would
        // have to be fetched and the checks below would mean little.
        QVERIFY_THROWS_EXCEPTION(webdriver::LaunchError, webdriver::find_chromedriver());

        const QString version = webdriver::chrome_version(m_chrome);
        QVERIFY(!version.isEmpty());
        test::DriverIndexServer server;
        // The index lists just the installed browser's version for this platform, and the archive
        // is served under the path for that same pair.
        server.serve_index({{version, {webdriver::driver_platform()}}});
        QFile real(m_real_driver);
        QVERIFY(real.open(QIODevice::ReadOnly));
        const QByteArray real_bytes = real.readAll();
        server.serve(server.archive_path(version, webdriver::driver_platform()),
                     test::make_zip({{"chromedriver-linux64/chromedriver", real_bytes}}));
        // Without the index, the address points at a local port that was free a moment ago.
        webdriver::WebDriverTestAccess::set_driver_index_url(
            index_up ? server.index_url() : QStringLiteral("http://127.0.0.1:%1/index.json").arg(test::free_port()));
        // The address outlives this function, so it is set again on every way out, including the
        // early return of a failed QVERIFY.
        auto restore = qScopeGuard([] { webdriver::WebDriverTestAccess::set_driver_index_url(QString()); });

        const QString profile = temp_profile_path();
        // Guards run in reverse order: the session's quit() further down goes first, and this one
        // then clears what is left of the profile's processes.
        auto leftovers = qScopeGuard([&] { test::clear_own_processes(profile); });
        test::LogRecorder rec;
        std::shared_ptr<webdriver::Session> driver;
        QString error;
        try {
            driver = build_driver(env.root() + "/dl", rec.callback(), std::make_shared<core::Event>());
        } catch (const BuildDriverError& e) {
            error = e.text();
        }
        const QStringList lines = rec.messages();
        const qsizetype first_attempt = lines.indexOf("Iniciando Chrome (intento 1/3, timeout: 45s)...");
        if (!index_up) {
            QVERIFY(!driver);
            QVERIFY2(error.startsWith("No se pudo obtener ChromeDriver automáticamente: no se pudo conectar"),
                     qPrintable(error));
            QVERIFY(error.contains("https://googlechromelabs.github.io/chrome-for-testing/"));
            QVERIFY(lines.contains(error));
            QCOMPARE(first_attempt, -1); // no attempt without a driver
            // Hidden entries count too, so a partly written download left in the cache would fail
            // this.
            QVERIFY(QDir(webdriver::driver_cache_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
            return;
        }
        QVERIFY2(driver, qPrintable(error + " | " + lines.join(" | ")));
        auto quit = qScopeGuard([&] { driver->quit(); });
        QVERIFY(!driver->current_url().isEmpty());

        // Fetched before the first attempt, with progress, and kept byte for byte.
        const qsizetype fetched = lines.indexOf(QRegularExpression("^ChromeDriver " + QRegularExpression::escape(version)
                                                                   + " descargado en .*"));
        // Also fails when no attempt was logged: first_attempt is then -1, and a found line at 0
        // or later is not below it.
        QVERIFY2(fetched >= 0 && fetched < first_attempt, qPrintable(lines.join(" | ")));
        QVERIFY(!lines.filter(QRegularExpression("^Descargando ChromeDriver .*: 100% ")).isEmpty());
        // The same lookup that threw before the fetch now finds the cached copy, stored under its
        // version and without the archive's chromedriver-linux64 folder.
        const QString kept = webdriver::find_chromedriver();
        QCOMPARE(kept, webdriver::driver_cache_dir() + "/" + version + "/chromedriver");
        QFile k(kept);
        QVERIFY(k.open(QIODevice::ReadOnly));
        QVERIFY(k.readAll() == real_bytes);
    }
};

QTEST_GUILESS_MAIN(TestDriverObtained)
#include "tst_driver_obtained.moc"

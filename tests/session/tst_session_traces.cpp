#include "SessionTest.h"

#include "browser/ProcessTools.h"
#include "browser/ProfileFolder.h"
#include "core/SupportLog.h"
#include "support/DownloadHarness.h"

#include <QDirIterator>

using namespace velarix;

namespace {

const QString SECRETS = QStringLiteral("zq7Reservado");

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page's values that a file holds, as "path: value"; empty when none.
QStringList secrets_in(const QString& path)
{
    QStringList found;
    const QByteArray bytes = read_all(path);
    for (const char* suffix : {"-clave", "-sesion", "-cookie"}) {
        const QByteArray value = SECRETS.toUtf8() + suffix;
        // Chrome's own stores may hold a value in UTF-16 as well.
        if (bytes.contains(value) || bytes.contains(QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(value).utf16()),
                                                               value.size() * 2)))
            found << path + QStringLiteral(": ") + QString::fromUtf8(value);
    }
    return found;
}

} // namespace

// What a session leaves where others may read it: the support log gets the driver's words and
// the failure's type, with the session's versions first, and never a value read from the page;
// ChromeDriver's log keeps no page value and is empty once Velarix has closed; the portal's cookies
// are gone from the profile.
class TestSessionTraces : public QObject {
    Q_OBJECT

    test::SessionSuite suite;
    QString m_logs;

private slots:
    void initTestCase()
    {
        QVERIFY(suite.start());
        // A slower pace than the other session suites: two runs, and room for a loaded machine's Chrome start.
        core::Pacing::set_scale(0.5);
        m_logs = suite.env->root() + QStringLiteral("/registros");
        core::SupportLog::take_qt_messages();
    }
    void cleanupTestCase()
    {
        const QString left = suite.leftovers();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        suite.finish();
    }
    void init()
    {
        test::clear_dest_base();
        QDir(m_logs).removeRecursively();
        core::SupportLog::instance().open(m_logs);
    }
    void cleanup() { core::SupportLog::instance().close(); }

    void a_failed_run_leaves_its_diagnosis_and_no_page_value_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("verdict"); // what the support log says the failed command meant
        QTest::newRow("Chrome killed") << "kill" << "navegador perdido";
        // The command given up on is whatever was in flight; the freeze has a line of its own.
        QTest::newRow("a page script that never ends") << "loop" << "";
    }
    void a_failed_run_leaves_its_diagnosis_and_no_page_value()
    {
        QFETCH(QString, fault);
        QFETCH(QString, verdict);
        QJsonObject json{{"documents", 6}, {"page_size", 3}, {"skip_login", true}, {"ajax_delay_ms", 0}, {"secrets", SECRETS},
                         {"slow_downloads", QJsonObject{{"all", QJsonObject{{"during_ms", 700}}}}}};
        if (fault == QLatin1String("loop"))
            json["script_loop_after_download"] = QJsonObject{{"3", 600000}};
        test::PortalSim sim(json);
        const QString profile = browser::temp_profile_path();
        const QString driver_log = profile + QStringLiteral("/chromedriver.log");
        QStringList leaked;
        {
            test::Window win(sim.base_url());
            QVERIFY2(win.open_until_table(), qPrintable(win.dump_log()));
            const auto r = win.run(240000, [&, done = false]() mutable {
                if (!done && test::files_done(win.progress_line()) >= 3) {
                    done = true;
                    QVERIFY(read_all(driver_log).contains("port "));
                    if (fault == QLatin1String("kill"))
                        QVERIFY(browser::terminate_own_processes(browser::ProcessKind::Chrome, profile) > 0);
                }
            });
            QVERIFY2(!r.dialog.isEmpty(), qPrintable(win.dump_log()));
            QCOMPARE(r.title, QStringLiteral("Descarga Incompleta"));
        }
        QVERIFY(test::eventually([] { return test::own_chrome_count() == 0 && test::own_driver_count() == 0; }));

        const QString support = QString::fromUtf8(read_all(core::SupportLog::instance().file_for(QDate::currentDate())));
        const QStringList lines = support.split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The session's first line names the program and the system; the browser's versions follow once known.
        QVERIFY2(lines[0].contains(QStringLiteral("[diagnóstico] Velarix ") + QStringLiteral(VELARIX_VERSION) + " · "), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QSysInfo::prettyProductName()), qPrintable(lines[0]));
        static const QRegularExpression versions(QStringLiteral("\\[diagnóstico\\] Velarix: \\S+ \\d+\\.[\\d.]+, ChromeDriver \\d+\\.[\\d.]+$"));
        QVERIFY2(!lines.filter(versions).isEmpty(), qPrintable(support));
        // The driver's words and the failure's type, which the user's log leaves out.
        const QStringList failures = lines.filter(QStringLiteral("[diagnóstico] Velarix: ")).filter(QStringLiteral("falló: ["));
        QVERIFY2(!failures.filter(QStringLiteral("velarix::webdriver::")).filter(verdict).isEmpty(), qPrintable(support));
        if (fault == QLatin1String("loop"))
            QVERIFY2(support.contains(QStringLiteral("se da por congelada")), qPrintable(support));

        // No value read from the page anywhere: the support log, the driver's log once closed, any file of ours.
        leaked << secrets_in(core::SupportLog::instance().file_for(QDate::currentDate()));
        QDirIterator all(suite.env->root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString path = all.next();
            // Chrome's own profile stores (its cache of the page) are the browser's, not a log.
            if (path.startsWith(profile + QLatin1Char('/')) && path != driver_log)
                continue;
            leaked << secrets_in(path);
        }
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join('\n')));

        // Once Velarix has closed, the driver's log stays (it tells our driver from others) but is empty,
        // and no cookie store is left in the profile.
        QVERIFY(QFileInfo::exists(driver_log));
        QCOMPARE(QFileInfo(driver_log).size(), 0);
        QStringList cookie_stores;
        QDirIterator stores(profile, {QStringLiteral("Cookies*")}, QDir::Files, QDirIterator::Subdirectories);
        while (stores.hasNext())
            cookie_stores << stores.next();
        QVERIFY2(cookie_stores.isEmpty(), qPrintable(cookie_stores.join('\n')));
    }
};

VELARIX_SESSION_TEST_MAIN(TestSessionTraces)
#include "tst_session_traces.moc"

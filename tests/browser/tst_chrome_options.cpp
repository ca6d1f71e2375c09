/*
 * Calls _create_chrome_options directly and compares the preferences it returns with a table of
 * expected values, so no browser is started. The data-driven test builds fresh options for every
 * row and looks up that row's key. Two further tests check that a relative download folder is
 * resolved against the current directory and that the private profile lies directly under the
 * temporary folder. Each test makes its own TestEnv, whose folders supply the paths being
 * compared.
 */
#include "browser/BuildDriver.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;

// What every start attempt hands to Chrome besides its switches (which tst_build_driver reads
// back from the running browser): preferences and the private profile's place.
class TestChromeOptions : public QObject {
    Q_OBJECT

private slots:
    void prefs_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // null: the download folder's absolute path
        QTest::newRow("download folder") << "download.default_directory" << QJsonValue();
        QTest::newRow("no prompt") << "download.prompt_for_download" << QJsonValue(false);
        QTest::newRow("directory upgrade") << "download.directory_upgrade" << QJsonValue(true);
        QTest::newRow("safe browsing") << "safebrowsing.enabled" << QJsonValue(true);
        QTest::newRow("pdf downloaded") << "plugins.always_open_pdf_externally" << QJsonValue(true);
        QTest::newRow("notifications blocked") << "profile.default_content_setting_values.notifications" << QJsonValue(2);
        QTest::newRow("popups default") << "profile.default_content_settings.popups" << QJsonValue(0);
        QTest::newRow("automatic downloads allowed")
            << "profile.default_content_setting_values.automatic_downloads" << QJsonValue(1);
        QTest::newRow("downloads bubble not opened") << "download_bubble.partial_view_enabled" << QJsonValue(false);
    }
    void prefs()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        test::TestEnv env;
        const QString dl = env.root() + QStringLiteral("/dl");
        const auto o = _create_chrome_options(dl, QStringLiteral("/p"), user_agent());
        // Ties the options to the nine rows above: a preference added or dropped there fails here
        // until the table is changed with it.
        QCOMPARE(o.prefs.size(), 9);
        QVERIFY2(o.prefs.contains(key), qPrintable(key));
        // The expected folder depends on this run's root, which the table does not know when its
        // rows are built, so the null marker is replaced by the real path here.
        if (value.isNull())
            QCOMPARE(o.prefs.value(key), QJsonValue(QDir::toNativeSeparators(dl)));
        else
            QCOMPARE(o.prefs.value(key), value);
        // Same type too: 2 must stay a number, false a boolean.
        QCOMPARE(o.prefs.value(key).type(), value.isNull() ? QJsonValue::String : value.type());
    }

    void relative_download_folder_becomes_absolute()
    {
        test::TestEnv env;
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(env.root()));
        const auto o = _create_chrome_options(QStringLiteral("sub/dl"), QStringLiteral("/p"), user_agent());
        // The current directory belongs to the whole process. It is put back before the comparison
        // because a failing QCOMPARE returns at once and would skip a later restore.
        QDir::setCurrent(saved);
        QCOMPARE(o.prefs.value(QStringLiteral("download.default_directory")).toString(),
                 QDir::toNativeSeparators(QDir(env.root()).absoluteFilePath(QStringLiteral("sub/dl"))));
    }

    void profile_in_system_temporary_folder()
    {
        test::TestEnv env;
        QCOMPARE(temp_profile_path(), QDir(env.tmp()).absolutePath() + QStringLiteral("/velarix_chrome_profile"));
    }
};

QTEST_GUILESS_MAIN(TestChromeOptions)
#include "tst_chrome_options.moc"

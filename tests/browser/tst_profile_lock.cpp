/*
 * Checks how _verificar_perfil_bloqueado judges a profile folder from the files in it. Each data
 * row lists what to create, the expected answer and the expected warning; the test body builds the
 * folder, calls the check once and then looks at the log and at what is left on disk. A last test
 * repeats the check with an empty callback.
 */
#include "BrowserTestSupport.h"
#include "browser/BuildDriver.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix;
using namespace velarix::browser;

// The lock check on the private profile: lock markers in their order, and the write probe.
class TestProfileLock : public QObject {
    Q_OBJECT

private slots:
    void verificar_perfil_bloqueado_data()
    {
        QTest::addColumn<QStringList>("files");    // relative paths; "name/" makes a folder, "name->target" a link
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("warning");      // the one line logged, empty for none

        const QString unwritable = QStringLiteral("No se puede escribir en el perfil temporal (puede estar bloqueado)");
        QTest::newRow("fresh") << QStringList{} << false << QString();
        QTest::newRow("leftover Chrome files") << QStringList{"Default/", "Default/Preferences", "Local State"} << false
                                               << QString();
        QTest::newRow("lockfile") << QStringList{"lockfile"} << true << "Archivo de bloqueo encontrado: lockfile";
        QTest::newRow("SingletonLock in profile") << QStringList{"SingletonLock"} << true
                                                  << "Archivo de bloqueo encontrado: SingletonLock";
        // Both markers are present but one warning is expected, so the one in Default is looked at
        // before lockfile. The message gives the bare name, without "Default/". The folder comes
        // first in the list because the loop below does not make parents for files.
        QTest::newRow("Default SingletonLock and lockfile")
            << QStringList{"Default/", "Default/SingletonLock", "lockfile"} << true
            << "Archivo de bloqueo encontrado: SingletonLock";
        // Chrome on Linux leaves its lock as a link to "host-pid", which points nowhere.
        QTest::newRow("dangling SingletonLock link") << QStringList{"SingletonLock->host-4242"} << true
                                                     << "Archivo de bloqueo encontrado: SingletonLock";
        // A folder in the probe's place makes creating the probe fail, for root as well.
        QTest::newRow("probe cannot be created") << QStringList{".test_write/"} << true << unwritable;
        // The lock marker is reported and not the failed probe, which fixes the order: markers
        // first, then the write test.
        QTest::newRow("probe blocked, lock first") << QStringList{".test_write/", "lockfile"} << true
                                                   << "Archivo de bloqueo encontrado: lockfile";
    }
    void verificar_perfil_bloqueado()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, locked);
        QFETCH(QString, warning);

        test::TestEnv env;
        const QString profile = env.tmp() + QStringLiteral("/velarix_chrome_profile");
        QVERIFY(QDir().mkpath(profile));
        const QDir dir(profile);
        for (const QString& f : files) {
            if (f.endsWith(QLatin1Char('/'))) {
                QVERIFY(dir.mkpath(f));
            } else if (f.contains(QLatin1String("->"))) {
                // "SingletonLock->host-4242" is split at the arrow: section 1, "host-4242", is the
                // target and section 0, "SingletonLock", is the link's name.
                QVERIFY(QFile::link(f.section(QLatin1String("->"), 1), dir.filePath(f.section(QLatin1String("->"), 0, 0))));
            } else {
                QFile file(dir.filePath(f));
                // The file stays empty, so its presence alone has to count as a lock.
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }

        test::LogRecorder rec;
        QCOMPARE(_verificar_perfil_bloqueado(profile, rec.callback()), locked);

        const auto lines = rec.lines();
        if (warning.isEmpty()) {
            QVERIFY2(lines.empty(), qPrintable(rec.messages().join(QLatin1Char('|'))));
        } else {
            QCOMPARE(lines.size(), size_t(1));
            QCOMPARE(lines[0].message, warning);
            QCOMPARE(lines[0].level, QStringLiteral("warning"));
        }
        // The check never removes a lock, and leaves no probe file behind.
        for (const QString& f : files) {
            const QString name = f.section(QLatin1String("->"), 0, 0);
            // exists() follows links and answers false for the dangling one, so isSymLink() is
            // needed to see that it is still there.
            const QFileInfo fi(dir.filePath(name));
            QVERIFY2(fi.exists() || fi.isSymLink(), qPrintable(name));
        }
        // In the rows that make .test_write/ themselves the folder is expected to remain, so they
        // are left out.
        if (!files.contains(QStringLiteral(".test_write/")))
            QVERIFY(!QFileInfo(dir.filePath(QStringLiteral(".test_write"))).exists());
    }

    void without_callback_logs_nothing_and_still_answers()
    {
        test::TestEnv env;
        const QString profile = env.tmp() + QStringLiteral("/velarix_chrome_profile");
        QVERIFY(QDir().mkpath(profile + QStringLiteral("/Default")));
        // The same profile is checked before and after the lock appears, so the changed answer can
        // come only from the new file.
        QVERIFY(!_verificar_perfil_bloqueado(profile, {}));
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement, before the check runs.
        QFile(profile + QStringLiteral("/Default/SingletonLock")).open(QIODevice::WriteOnly);
        QVERIFY(_verificar_perfil_bloqueado(profile, {}));
    }
};

QTEST_GUILESS_MAIN(TestProfileLock)
#include "tst_profile_lock.moc"

// A lock file left behind that a new start must take over, in this very process: the system may give
// a new Velarix the number of the one that wrote the lock.
#include "app/SingleInstance.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QLockFile>
#include <QtTest>

using velarix::app::SingleInstance;

class TestStaleLock : public QObject {
    Q_OBJECT

    // What a Velarix with this process's number wrote before it ended without removing it.
    static QByteArray own_lock_contents(const QString& path)
    {
        QLockFile earlier(path);
        if (!earlier.tryLock(0))
            return {};
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

private slots:
    void a_left_lock_is_taken_over_data()
    {
        QTest::addColumn<bool>("own_number");
        QTest::newRow("this process's own number") << true;
        QTest::newRow("nothing readable (died while writing it)") << false;
    }
    void a_left_lock_is_taken_over()
    {
        QFETCH(bool, own_number);
        velarix::test::TestEnv env;
        const QString path = env.tmp() + QStringLiteral("/velarix.lock");
        const QByteArray contents = own_number ? own_lock_contents(path) : QByteArray();
        QVERIFY(!own_number || contents.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
        QFile forged(path);
        QVERIFY(forged.open(QIODevice::WriteOnly));
        forged.write(contents);
        forged.close();

        SingleInstance instance(path, nullptr);
        QVERIFY(instance.acquire());
        QCOMPARE(instance.problem(), QString());
        // Taken for real: another start now finds it held.
        QLockFile later(path);
        QVERIFY(!later.tryLock(0));
        QCOMPARE(later.error(), QLockFile::LockFailedError);
        QVERIFY(!later.removeStaleLockFile());
    }

    // The same number in a lock still held, as a live Velarix holds it, is never taken.
    void a_held_lock_of_the_same_number_is_left()
    {
        velarix::test::TestEnv env;
        const QString path = env.tmp() + QStringLiteral("/velarix.lock");
        SingleInstance first(path, nullptr);
        QVERIFY(first.acquire());
        SingleInstance second(path, nullptr);
        QVERIFY(!second.acquire());
        QVERIFY(QFile::exists(path));
        QLockFile later(path);
        QVERIFY(!later.tryLock(0));
    }
};

QTEST_GUILESS_MAIN(TestStaleLock)
#include "tst_stale_lock.moc"

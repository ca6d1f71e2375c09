// The checks before a run: a destination that cannot be written, disks without room (small tmpfs
// mounts when the test runs as root), the size format, and the full disk seen during a run.
#include "download/Preflight.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace velarix::download;

namespace {

// A tmpfs of its own on a folder, unmounted with the object.
class Tmpfs {
public:
    // Makes the mount point first, since mount needs an existing folder. The constructor reports
    // no failure by itself: the caller has to ask mounted() before using the path, or it would
    // work on the ordinary disk underneath.
    Tmpfs(const QString& path, const QString& options)
        : m_path(path)
    {
        QDir().mkpath(path);
        QProcess p;
        p.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                          QStringLiteral("tmpfs"), path});
        // All three must hold: waitForFinished() is false when mount could not be started or took
        // over 10 s, exitStatus() rules out a crash, and a refused mount exits with a non-zero
        // code.
        m_mounted = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        m_error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }
    // Unmounts only what this object mounted. The -l detaches the disk from the tree at once even
    // if something still holds it, so the next data row can delete and remake the same folder.
    ~Tmpfs()
    {
        if (!m_mounted)
            return;
        QProcess p;
        p.start(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
        p.waitForFinished(10000);
    }
    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }

private:
    QString m_path;
    QString m_error;
    bool m_mounted = false;
};

// A macro because QSKIP has to return from the test function itself, and because var must live in
// that function's scope: the disk stays mounted until the test ends, however it ends. It expands
// to several statements, so it cannot be the body of an if without braces.
#define MOUNT_OR_SKIP(var, path, options)                                                                   \
    if (::geteuid() != 0)                                                                                   \
        QSKIP("a small disk needs a tmpfs mount, which only root may make");                                \
    Tmpfs var(path, options);                                                                               \
    if (!var.mounted())                                                                                     \
        QSKIP(qPrintable(QStringLiteral("the tmpfs mount was refused: %1").arg(var.error())));

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also catches a
// missing file.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. The QFile closes on return, so its bytes have left Qt's buffer by
// the time the caller measures the disk.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestPreflight : public QObject {
    Q_OBJECT

    std::unique_ptr<velarix::test::TestEnv> m_env;

    // The data rows of a test share one name, so whatever the previous row left is removed first,
    // whether folder or plain file. The path is returned but not created; that is up to the
    // caller.
    QString fresh(const QString& name) const
    {
        const QString p = m_env->root() + QLatin1Char('/') + name;
        QDir(p).removeRecursively();
        QFile::remove(p);
        return p;
    }

private slots:
    // The environment has to exist before the first call to fresh(), which builds its paths under
    // its root. The mounts are local to the test functions, so they are gone before
    // cleanupTestCase() drops it.
    void initTestCase() { m_env = std::make_unique<velarix::test::TestEnv>(); }
    void cleanupTestCase() { m_env.reset(); }

    void sizes_read_as_the_user_reads_them_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("one byte") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("under a KB") << qint64(1023) << QStringLiteral("1023 bytes");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1,0 KB");
        // This row and the one for the minimum pin the two constants: changing either also shifts
        // the figures in the rows of a_disk_without_room_is_told.
        QTest::newRow("one file's share") << ESPACIO_POR_ARCHIVO << QStringLiteral("250,0 KB");
        // 1048556 bytes are 1023,98 KB, which one decimal would show as 1024,0 KB; the unit has to
        // move up after rounding, not before.
        QTest::newRow("rounds up into MB") << qint64(1024 * 1024 - 20) << QStringLiteral("1,0 MB");
        QTest::newRow("85,3 MB") << qint64(89442919) << QStringLiteral("85,3 MB");
        QTest::newRow("the minimum") << ESPACIO_MINIMO << QStringLiteral("100,0 MB");
        QTest::newRow("GB") << qint64(1536) * 1024 * 1024 << QStringLiteral("1,5 GB");
        // The first factor is qint64 so that the whole product is computed in 64 bits; 3 TB
        // overflows an int.
        QTest::newRow("TB") << qint64(3) * 1024 * 1024 * 1024 * 1024 << QStringLiteral("3,0 TB");
    }
    void sizes_read_as_the_user_reads_them()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(tamano_legible(bytes), text);
    }

    void an_unwritable_destination_is_told_data()
    {
        QTest::addColumn<bool>("temp");        // the temporary download folder, else the destination
        QTest::addColumn<QString>("obstacle"); // what stands in the way
        QTest::addColumn<QString>("reason");   // empty: the folder is fine
        // Each obstacle is tried against both folders, which gives eight rows; the prefix keeps
        // their names apart.
        for (const bool temp : {false, true}) {
            const char* w = temp ? "temp: " : "destination: ";
            QTest::addRow("%snew nested folder", w) << temp << QString() << QString();
            QTest::addRow("%sa file in its place", w) << temp << QStringLiteral("file") << QStringLiteral("en su lugar hay un archivo");
            QTest::addRow("%sa file as its parent", w)
                << temp << QStringLiteral("parent") << QStringLiteral("{parent} es un archivo, no una carpeta");
            QTest::addRow("%sa read-only disk", w) << temp << QStringLiteral("readonly") << QStringLiteral("el disco es de solo lectura");
        }
    }
    void an_unwritable_destination_is_told()
    {
        QFETCH(bool, temp);
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        const QString base = fresh(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(base));
        QString dest = base + QStringLiteral("/Downloads/Velarix/1790012345001/recibidos");
        std::unique_ptr<Tmpfs> disk;
        QString blocker;
        if (obstacle == QLatin1String("file")) {
            blocker = dest;
        } else if (obstacle == QLatin1String("parent")) {
            // The blocking file stands three levels above dest, and the message must name that
            // file, not dest's immediate parent.
            blocker = base + QStringLiteral("/Downloads");
        } else if (obstacle == QLatin1String("readonly")) {
            if (::geteuid() != 0)
                QSKIP("a read-only disk needs a tmpfs mount, which only root may make (chmod does not stop root)");
            disk = std::make_unique<Tmpfs>(base + QStringLiteral("/ro"), QStringLiteral("size=1m,ro"));
            if (!disk->mounted())
                QSKIP(qPrintable(QStringLiteral("the tmpfs mount was refused: %1").arg(disk->error())));
            // A folder not yet made on the read-only disk. The disk is held by a pointer outside
            // this branch so that it stays mounted during the checks below.
            dest = disk->path() + QStringLiteral("/Velarix");
        }
        if (!blocker.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(blocker).absolutePath()));
            QVERIFY(write_file(blocker, "not a folder"));
        }

        const QString said = temp ? comprobar_temporal_escribible(dest) : comprobar_destino_escribible(dest);
        if (reason.isEmpty()) {
            QCOMPARE(said, QString());
            // Nothing is made before a file is filed there, and the probe is gone.
            QVERIFY(!QFileInfo::exists(base + QStringLiteral("/Downloads")));
            // Hidden entries are listed too, so a leftover probe with a dot name would also show.
            QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            return;
        }
        // The three-argument arg() fills the places in one pass, so a percent sign in a path is
        // not taken for another place. The reason is copied because replace() changes the string
        // in place; without {parent} it stays as it was.
        QCOMPARE(said, QStringLiteral("No se puede escribir en la carpeta %1 %2: %3.")
                           .arg(temp ? QStringLiteral("temporal de descargas") : QStringLiteral("de destino"), dest,
                                QString(reason).replace(QStringLiteral("{parent}"), blocker)));
        // The check must not overwrite or remove the user's file that stands in the way.
        if (!blocker.isEmpty())
            QCOMPARE(read_all(blocker), QByteArray("not a folder"));
        // The whole check stops at the same line.
        QCOMPARE(temp ? comprobar_antes_de_descargar(dest, m_env->tmp(), 2) : comprobar_antes_de_descargar(m_env->tmp(), dest, 2),
                 said);
    }

    // 110 MB hold 100 MB plus the share of 40 files (250 KB each), not of 41; a 2 MB disk holds none.
    void a_disk_without_room_is_told_data()
    {
        QTest::addColumn<QString>("small");  // "dest" or "temp": which folder is on the small disk
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("message"); // {dir} stands for the folder; empty: room enough
        QTest::newRow("no files, 110 MB") << QStringLiteral("dest") << QStringLiteral("110m") << 0 << QString();
        QTest::newRow("40 files fit in 110 MB") << QStringLiteral("dest") << QStringLiteral("110m") << 40 << QString();
        // 41 shares are 10250 KB, or 10,01 MB, so 110,01 MB are needed and 110 are there. Both
        // figures round to 110,0 in the message, which is why it seems to contradict itself. With
        // 40 files the need is 109,77 MB.
        QTest::newRow("41 files do not")
            << QStringLiteral("dest") << QStringLiteral("110m") << 41
            << QStringLiteral("No hay espacio suficiente en el disco de {dir}: quedan 110,0 MB, se necesitan al menos 110,0 MB.");
        // 100 MB plus 2 x 250 KB = 100,49 MB, shown as 100,5.
        QTest::newRow("destination disk of 2 MB")
            << QStringLiteral("dest") << QStringLiteral("2m") << 2
            << QStringLiteral("No hay espacio suficiente en el disco de {dir}: quedan 2,0 MB, se necesitan al menos 100,5 MB.");
        // 100 MB plus 24 x 250 KB = 105,86 MB, shown as 105,9.
        QTest::newRow("download disk of 2 MB")
            << QStringLiteral("temp") << QStringLiteral("2m") << 24
            << QStringLiteral("No hay espacio suficiente en el disco de {dir}: quedan 2,0 MB, se necesitan al menos 105,9 MB.");
    }
    void a_disk_without_room_is_told()
    {
        QFETCH(QString, small);
        QFETCH(QString, size);
        QFETCH(int, files);
        QFETCH(QString, message);
        const QString base = fresh(QStringLiteral("disks"));
        MOUNT_OR_SKIP(little, base + QStringLiteral("/small"), QStringLiteral("size=") + size);
        // The size of a tmpfs is a limit, not a reservation, so 4 GB take no memory until written.
        MOUNT_OR_SKIP(large, base + QStringLiteral("/large"), QStringLiteral("size=4g"));
        const QString on_small = little.path() + QStringLiteral("/Velarix/1790012345001");
        const QString on_large = large.path() + QStringLiteral("/Velarix/1790012345001");
        const QString dest = small == QLatin1String("dest") ? on_small : on_large;
        const QString temp = small == QLatin1String("temp") ? on_small : on_large;
        // Only the temporary folder is made. The destination does not exist yet, so its free space
        // has to be found from a folder above it.
        QVERIFY(QDir().mkpath(temp));

        QCOMPARE(comprobar_antes_de_descargar(temp, dest, files), QString(message).replace(QStringLiteral("{dir}"), on_small));
        // Compared to the byte: 2 << 20 is 2 MB and 110 << 20 is 110 MB, so even one block left in
        // use would fail.
        QCOMPARE(comprobar_espacio(on_large, files), QString());
        // The probe left nothing behind, so the free space is all there.
        QCOMPARE(espacio_libre(on_small), QStringLiteral("2m") == size ? qint64(2) << 20 : qint64(110) << 20);
    }

    // During a run: less than 100 MB free is a full disk, and so are the errors of a write or a
    // copy that found no room.
    void a_full_disk_is_recognised_during_a_run()
    {
        const QString base = fresh(QStringLiteral("full"));
        // 104 MB are above the 100 MB limit; the 5 MB file written next leaves 99, just below it.
        MOUNT_OR_SKIP(roomy, base + QStringLiteral("/roomy"), QStringLiteral("size=104m"));
        QVERIFY(!falta_espacio(roomy.path()));
        QVERIFY(write_file(roomy.path() + QStringLiteral("/big.pdf"), QByteArray(5 << 20, 'x')));
        QVERIFY(falta_espacio(roomy.path()));

        MOUNT_OR_SKIP(tiny, base + QStringLiteral("/tiny"), QStringLiteral("size=64k"));
        const QByteArray target = QFile::encodeName(tiny.path() + QStringLiteral("/relleno"));
        // Plain system calls leave the cause of a failure in errno, which the error_code below is
        // built from.
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        const QByteArray chunk(16 * 1024, 'x');
        int write_error = 0;
        // Up to 64 chunks of 16 KB, 1 MB in all, against 64 KB of room. A write that fits only in
        // part returns a short count, not an error; the next one then fails and ends the loop.
        // errno is saved at once because close() may change it.
        for (int i = 0; i < 64 && !write_error; ++i)
            if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0)
                write_error = errno;
        ::close(fd);
        QVERIFY2(write_error != 0, "a 64 KB disk took 1 MB");
        QVERIFY(es_error_de_espacio(std::error_code(write_error, std::generic_category())));

        std::error_code copy_error;
        // The overload with an error_code reports the failure there instead of throwing. The 5 MB
        // source cannot fit on the tiny disk, which is already full.
        std::filesystem::copy_file(QFile::encodeName(roomy.path() + QStringLiteral("/big.pdf")).toStdString(),
                                   QFile::encodeName(tiny.path() + QStringLiteral("/copia.pdf")).toStdString(), copy_error);
        QVERIFY(copy_error);
        QVERIFY2(es_error_de_espacio(copy_error), copy_error.message().c_str());

        // Other failures must not pass for a full disk, and neither must a default error_code,
        // which means no error.
        QVERIFY(!es_error_de_espacio(std::make_error_code(std::errc::permission_denied)));
        QVERIFY(!es_error_de_espacio(std::error_code()));
    }
};

QTEST_GUILESS_MAIN(TestPreflight)
#include "tst_preflight.moc"

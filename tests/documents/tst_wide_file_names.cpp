// The header forced into libxlsxwriter's Windows build: UTF-8 names opened through the wide calls,
// here in a folder under the accented Wine user's temporary folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "wide-file-names.h"

namespace {

// velarix_wide_name() as a QString, or nothing when it refused the name.
std::optional<QString> wide(const QByteArray& utf8)
{
    // The name comes from malloc, so free releases it. After a refusal the pointer is null and the
    // deleter does not run, which leaves errno as velarix_wide_name() set it for
    // not_utf8_refused() to read.
    std::unique_ptr<wchar_t, decltype(&free)> w(velarix_wide_name(utf8.constData()), &free);
    if (!w)
        return std::nullopt;
    return QString::fromWCharArray(w.get());
}

} // namespace

// The conversion is checked first on its own, through wide(), then through the calls that open and
// stat real files.
class TestWideFileNames : public QObject {
    Q_OBJECT

private slots:
    void utf8_read_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("C:\\Libro.xlsx") << QStringLiteral("C:\\Libro.xlsx");
        // A \x escape takes in every hex digit after it, so a letter from a to f or a digit right
        // after one would change the byte; the letters here (k, o) are not hex digits.
        QTest::newRow("accents and a letter outside the ANSI page")
            << QByteArray("C:\\users\\Jos\xC3\xA9 Dvo\xC5\x99\xC3\xA1k Mu\xC3\xB1oz") << QStringLiteral("C:\\users\\José Dvořák Muñoz");
        QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << QStringLiteral("€");
        // F0 9D 84 9E is U+1D11E, stored as D834 DD1E, so the expected string holds three UTF-16
        // units with the a.
        QTest::newRow("outside the basic plane, a surrogate pair") << QByteArray("a\xF0\x9D\x84\x9E") << QString::fromUtf8("a\xF0\x9D\x84\x9E");
        // An empty name converts to an empty string and is not refused. QString compares null and
        // empty as equal, so this row does not tell those two apart.
        QTest::newRow("empty") << QByteArray("") << QString();
    }
    void utf8_read()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, expected);
        QCOMPARE(wide(utf8), std::optional(expected));
    }

    void not_utf8_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // E9 opens a three-byte sequence, and the name ends before its two continuation bytes.
        QTest::newRow("ANSI é") << QByteArray("Jos\xE9");
        QTest::newRow("cut short") << QByteArray("Jos\xC3");
        QTest::newRow("lone continuation") << QByteArray("\x80");
        // Decoded without the overlong check, C0 AF would give 2F, a slash; the three bytes of the
        // next row would give the same.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF");
        // ED A0 80 would decode to D800, half of a surrogate pair and no character by itself.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
        // F4 90 80 80 would decode to 110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80");
    }
    void not_utf8_refused()
    {
        QFETCH(QByteArray, bytes);
        // Cleared so that an EILSEQ left by the row before cannot pass for this one's.
        errno = 0;
        QCOMPARE(wide(bytes), std::nullopt);
        QCOMPARE(errno, EILSEQ);
    }

    // What the library does with them: writes its zip with fopen64, makes its temporary files with
    // _open after checking the folder with stat.
    void files_opened_by_their_utf8_names()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString folder = QDir(tmp.path()).filePath(QStringLiteral("José Dvořák Muñoz"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray folder_utf8 = QDir::toNativeSeparators(folder).toUtf8();

        struct stat st;
        QCOMPARE(velarix_stat(folder_utf8.constData(), &st), 0);
        QVERIFY(st.st_mode & S_IFDIR);

        const QString path = QDir(folder).filePath(QStringLiteral("Resumen ř.xlsx"));
        const QByteArray path_utf8 = QDir::toNativeSeparators(path).toUtf8();
        FILE* f = velarix_fopen(path_utf8.constData(), "wb");
        QVERIFY(f);
        QCOMPARE(fwrite("PK\x03\x04", 1, 4, f), size_t(4));
        // The four bytes may sit in the stdio buffer until the close, so reading back and checking
        // the size must come after it.
        fclose(f);
        // Qt opens the file by its own UTF-16 path, which shows that the name on disk is the
        // intended one and not a garbled form that only velarix_fopen() would find again.
        QFile back(path);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("PK\x03\x04"));
        QCOMPARE(velarix_stat(path_utf8.constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), 4);
        QVERIFY(!(st.st_mode & S_IFDIR));

        const QByteArray temp_utf8 = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("tmp.ñ"))).toUtf8();
        // With _O_CREAT, _O_EXCL makes the open fail if the file exists, so the second call below
        // must return -1 with EEXIST.
        const int flags = _O_BINARY | _O_CREAT | _O_EXCL | _O_RDWR;
        const int fd = velarix_open(temp_utf8.constData(), flags, _S_IREAD | _S_IWRITE);
        QVERIFY(fd >= 0);
        QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("tmp.ñ"))));
        errno = 0;
        QCOMPARE(velarix_open(temp_utf8.constData(), flags, _S_IREAD | _S_IWRITE), -1);
        QCOMPARE(errno, EEXIST);
        // Windows does not delete a file held open this way, so the descriptor is closed before
        // QTemporaryDir removes the folder.
        _close(fd);

        // A name that is not there is not found, whatever its letters.
        const QByteArray gone = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("no está"))).toUtf8();
        errno = 0;
        QCOMPARE(velarix_fopen(gone.constData(), "rb"), nullptr);
        // ENOENT, not EILSEQ: the name was converted and the lookup itself failed.
        QCOMPARE(errno, ENOENT);
        QCOMPARE(velarix_stat(gone.constData(), &st), -1);
    }
};

QTEST_GUILESS_MAIN(TestWideFileNames)
#include "tst_wide_file_names.moc"

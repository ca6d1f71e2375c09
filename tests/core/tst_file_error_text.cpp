/*
 * Checks the Spanish text given for system errors, first by feeding known errno and Windows codes
 * to the mapping functions, then by making real file and folder calls fail and reading the cause
 * they leave. The _data slots fill tables that Qt Test runs through the slot of the same name, one
 * call per row. The last slot puts a cause into the full write and read sentences, so the wording
 * around the cause is fixed here too.
 */
#include "core/FileErrorText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <filesystem>

using namespace velarix::core;

class TestFileErrorText : public QObject {
    Q_OBJECT

private slots:
    void errno_cause_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cause");
        QTest::newRow("EACCES") << EACCES << "permiso denegado";
        QTest::newRow("EPERM") << EPERM << "permiso denegado";
        QTest::newRow("ENOSPC") << ENOSPC << "no queda espacio en el disco";
        QTest::newRow("EROFS") << EROFS << "el disco es de solo lectura";
        QTest::newRow("ENOENT") << ENOENT << "no existe la carpeta o el archivo";
        QTest::newRow("ENOTDIR") << ENOTDIR << "una parte de la ruta es un archivo, no una carpeta";
        QTest::newRow("EBUSY") << EBUSY << "el archivo está en uso por otro programa";
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "la ruta es demasiado larga";
        // The two fallbacks: 0 gives the bare sentence with no number, while 999999, which has no
        // sentence of its own, gives it followed by "(código 999999)".
        QTest::newRow("none") << 0 << "error desconocido del sistema";
        QTest::newRow("unlisted keeps its number") << 999999 << "error desconocido del sistema (código 999999)";
    }
    void errno_cause()
    {
        QFETCH(int, error);
        QFETCH(QString, cause);
        QCOMPARE(causa_de_errno(error), cause);
        // The same number goes in again as a std::error_code of the generic category, whose values
        // are errno values, so both entry points must agree on the text.
        QCOMPARE(causa_de_error(std::error_code(error, std::generic_category())),
                 error ? cause : QStringLiteral("error desconocido del sistema"));
    }

    void windows_cause_data()
    {
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<QString>("cause");
        QTest::newRow("access denied") << 5ull << "permiso denegado";
        QTest::newRow("sharing violation") << 32ull << "el archivo está en uso por otro programa";
        QTest::newRow("lock violation") << 33ull << "el archivo está en uso por otro programa";
        QTest::newRow("disk full") << 112ull << "no queda espacio en el disco";
        QTest::newRow("path not found") << 3ull << "no existe la carpeta o el archivo";
        QTest::newRow("write protect") << 19ull << "el disco es de solo lectura";
        QTest::newRow("name too long") << 206ull << "la ruta es demasiado larga";
        QTest::newRow("unlisted keeps its number") << 4242ull << "error desconocido del sistema (código 4242)";
    }
    void windows_cause()
    {
        QFETCH(qulonglong, code);
        QFETCH(QString, cause);
        QCOMPARE(causa_de_error_windows(static_cast<unsigned long>(code)), cause);
    }

    // Real failures of the calls the program makes, so the code they leave behind is the one read.
    void failing_file_calls_give_their_cause()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // QFile creates the file but not its parent folders, so opening for writing fails because
        // "no-existe" is absent.
        QFile missing(dir.filePath(QStringLiteral("no-existe/año/a.xml")));
        QVERIFY(!missing.open(QIODevice::WriteOnly));
        QCOMPARE(causa_de_archivo(missing), QStringLiteral("no existe la carpeta o el archivo"));

#ifndef _WIN32
        // Windows reports this with a path-not-found code, which the table above covers.
        QFile plain(dir.filePath(QStringLiteral("archivo")));
        // The file has to exist on disk first: the failure wanted is a path that runs through a
        // plain file.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        std::error_code ec;
        // The overload that takes ec reports the failure there instead of throwing.
        std::filesystem::create_directories(std::filesystem::path(plain.fileName().toStdWString()) / L"sub", ec);
        QVERIFY(ec);
        QCOMPARE(causa_de_error(ec), QStringLiteral("una parte de la ruta es un archivo, no una carpeta"));
        QCOMPARE(crear_carpeta(plain.fileName() + QStringLiteral("/2027/01")),
                 QStringLiteral("una parte de la ruta es un archivo, no una carpeta"));
#endif
        const QString nested = dir.filePath(QStringLiteral("José Muñoz/2027/01"));
        // An empty string means success. None of the three levels exists in the fresh temporary
        // folder, so the call has to create the whole chain.
        QCOMPARE(crear_carpeta(nested), QString());
        QVERIFY(QFileInfo(nested).isDir());
    }

    void sentences_name_the_path_and_cause()
    {
        const QString path = QStringLiteral("/datos/José Muñoz/Resumen.xlsx");
        // The sentences show the path with the platform's separators, so the expected text is
        // built from the converted path; on Windows it has backslashes.
        const QString native = QDir::toNativeSeparators(path);
        QCOMPARE(no_se_pudo_escribir(path, causa_de_errno(EACCES)),
                 QStringLiteral("No se pudo escribir %1: permiso denegado.").arg(native));
        QCOMPARE(no_se_pudo_leer(path, causa_de_errno(ENOENT)),
                 QStringLiteral("No se pudo leer %1: no existe la carpeta o el archivo.").arg(native));
    }
};

QTEST_GUILESS_MAIN(TestFileErrorText)
#include "tst_file_error_text.moc"

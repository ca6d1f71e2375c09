// The support log file: what each line holds, one file a day appended across starts, the 30-day
// clean-up, and a failure that is told once and never stops the program. The lines of the user's
// log and the diagnostic lines reach it through the program's own paths.
#include "app/RunLog.h"
#include "core/FileErrorText.h"
#include "core/SupportLog.h"
#include "ui/Resources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velarix;

namespace {

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool touch(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

const QDateTime NOON(QDate(2027, 1, 3), QTime(12, 0, 5, 42));

} // namespace

class TestSupportLog : public QObject {
    Q_OBJECT
private slots:
    void lines_are_dated_and_appended()
    {
        QTemporaryDir tmp;
        // Accents and a letter outside Windows-1252 in the folder: the path a user's profile has.
        const QString folder = tmp.filePath(QString::fromUtf8("José Dvořák Muñoz/registros"));
        QDateTime now = NOON;
        {
            core::SupportLog log;
            log.open(folder, [&] { return now; });
            log.write(core::Level::Info, QString::fromUtf8("Iniciando sesión"));
            log.write(core::Level::Error, "Error al abrir Chrome\ndetalle en otra línea");
            log.diagnostic("Icono PNG cargado: C:\\Velarix\\resources\\icon_32x32.png");
        }
        {
            // The next start, a second later: the same day's file goes on.
            now = now.addSecs(1);
            core::SupportLog log;
            log.open(folder, [&] { return now; });
            log.write(core::Level::Success, "Listo");
            // Past midnight: the new day's file.
            now = QDateTime(QDate(2027, 1, 4), QTime(0, 0, 1));
            log.write(core::Level::Warning, "Nuevo día");
        }
        // Each session starts with the program's version and the system's.
        const QString header = QString::fromUtf8(" [diagnóstico] Velarix 1.0.0 · ") + QSysInfo::prettyProductName() + " · "
            + QSysInfo::kernelType() + " " + QSysInfo::kernelVersion() + " · " + QSysInfo::currentCpuArchitecture() + "\n";
        QCOMPARE(read(folder + "/velarix-2027-01-03.log"),
                 (QString::fromUtf8("2027-01-03 12:00:05.042") + header
                  + QString::fromUtf8("2027-01-03 12:00:05.042 [info] Iniciando sesión\n"
                                      "2027-01-03 12:00:05.042 [error] Error al abrir Chrome\n"
                                      "    detalle en otra línea\n"
                                      "2027-01-03 12:00:05.042 [diagnóstico] Icono PNG cargado: C:\\Velarix\\resources\\icon_32x32.png\n"
                                      "2027-01-03 12:00:06.042")
                  + header + QString::fromUtf8("2027-01-03 12:00:06.042 [success] Listo\n"))
                     .toUtf8());
        QCOMPARE(read(folder + "/velarix-2027-01-04.log"),
                 QString::fromUtf8("2027-01-04 00:00:01.000 [warning] Nuevo día\n").toUtf8());
    }

    void old_logs_removed_at_start_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        QTest::newRow("today") << "velarix-2027-01-03.log" << true;
        QTest::newRow("29 days") << "velarix-2026-12-05.log" << true;
        QTest::newRow("30 days") << "velarix-2026-12-04.log" << true;
        QTest::newRow("31 days") << "velarix-2026-12-03.log" << false;
        QTest::newRow("a year") << "velarix-2025-12-01.log" << false;
        QTest::newRow("not a date") << "velarix-2026-13-45.log" << true;
        QTest::newRow("another name") << "velarix-2020-01-01.log.bak" << true;
        QTest::newRow("user's file") << "notas.txt" << true;
    }
    void old_logs_removed_at_start()
    {
        QFETCH(QString, name);
        QFETCH(bool, kept);
        QTemporaryDir tmp;
        QVERIFY(touch(tmp.filePath(name)));
        core::SupportLog log;
        log.open(tmp.path(), [] { return NOON; });
        QCOMPARE(QFile::exists(tmp.filePath(name)), kept);
    }

    // The file cannot be written (a folder holds its name; a file holds the folder's): one warning
    // with the path and cause, later lines dropped, nothing thrown.
    void failure_warned_once_data()
    {
        QTest::addColumn<bool>("folder_is_a_file");
        QTest::newRow("log is a folder") << false;
        QTest::newRow("folder is a file") << true;
    }
    void failure_warned_once()
    {
        QFETCH(bool, folder_is_a_file);
        QTemporaryDir tmp;
        QString folder = tmp.filePath("registros");
        if (folder_is_a_file) {
            QVERIFY(touch(tmp.filePath("bloqueo")));
            folder = tmp.filePath("bloqueo/registros");
        } else {
            QVERIFY(QDir().mkpath(folder + "/velarix-2027-01-03.log"));
        }
        core::SupportLog log;
        QStringList warnings;
        log.set_warn([&](const QString& w) {
            warnings << w;
            log.write(core::Level::Warning, w); // as the user's log does: back into this file
        });
        log.open(folder, [] { return NOON; });
        log.write(core::Level::Info, "uno");
        log.write(core::Level::Info, "dos");
        log.diagnostic("tres");
        QCOMPARE(warnings.size(), 1);
        const QString path = QDir::toNativeSeparators(folder + "/velarix-2027-01-03.log");
        const QString head = "No se pudo escribir el registro en " + path + ": ";
        QVERIFY2(warnings[0].startsWith(head) && warnings[0].endsWith('.'), qPrintable(warnings[0]));
        const QString cause = warnings[0].mid(head.size()).chopped(1);
        QVERIFY(!cause.isEmpty());
        // Spanish, from the one mapping: no system's English text.
        QVERIFY2(!cause.contains("denied", Qt::CaseInsensitive) && !cause.contains("directory", Qt::CaseInsensitive),
                 qPrintable(cause));
    }

    // A warning from before the user's log existed is handed over when it does.
    void early_warning_kept_until_there_is_a_log()
    {
        QTemporaryDir tmp;
        QVERIFY(touch(tmp.filePath("bloqueo")));
        core::SupportLog log;
        log.open(tmp.filePath("bloqueo/registros"), [] { return NOON; });
        QStringList warnings;
        log.set_warn([&](const QString& w) { warnings << w; });
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].startsWith("No se pudo escribir el registro en "));
    }

    // The program's own paths: the user's log and the diagnostic lines.
    void log_lines_and_diagnostics_reach_it()
    {
        QTemporaryDir tmp;
        auto& log = core::SupportLog::instance();
        log.open(tmp.path());
        app::RunLog run_log([] { return true; }, [](std::function<void()> f) { f(); });
        run_log.log(QString::fromUtf8("Descarga completada: 3 archivos"), core::Level::Success);
        ui::diag("Icono ICO encontrado: x.ico");
        const QString file = log.file_for(QDate::currentDate());
        log.close();
        run_log.log("after close");
        const QString text = QString::fromUtf8(read(file));
        QVERIFY2(text.contains(QString::fromUtf8("[success] Descarga completada: 3 archivos\n")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("[diagnóstico] Icono ICO encontrado: x.ico\n")), qPrintable(text));
        QVERIFY(!text.contains("after close"));
    }

    // The diagnostic output (the driver's words go there) reaches the support log while it is
    // open; Qt's usual handler has it otherwise.
    void qt_messages_reach_it_while_open()
    {
        QTemporaryDir tmp;
        auto& log = core::SupportLog::instance();
        core::SupportLog::take_qt_messages();
        log.open(tmp.path());
        qWarning("Velarix: POST /url falló: [timeout] no answer");
        qInfo("Velarix: chrome 120.0.1, ChromeDriver 120.0.1");
        const QString file = log.file_for(QDate::currentDate());
        log.close();
        qWarning("after close");
        qInstallMessageHandler(nullptr);
        const QString text = QString::fromUtf8(read(file));
        QVERIFY2(text.contains(QString::fromUtf8("[diagnóstico] Velarix: POST /url falló: [timeout] no answer\n")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8("[diagnóstico] Velarix: chrome 120.0.1, ChromeDriver 120.0.1\n")), qPrintable(text));
        QVERIFY(!text.contains("after close"));
    }
};

QTEST_MAIN(TestSupportLog)
#include "tst_support_log.moc"

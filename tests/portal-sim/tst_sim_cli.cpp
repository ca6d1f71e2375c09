// The simulator as a process: its address line, refusing bad scenarios, and stopping.
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <httplib.h>

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

using velarix::test::PortalSim;

// Starts the simulator binary as a child process and checks what a caller can observe: the first
// line on stdout, the exit code, the stderr text and the reaction to SIGTERM. The binary's path
// comes from VELARIX_PORTAL_SIM, which initTestCase checks before the other slots run. Some tests
// go through the PortalSim helper; the others drive QProcess directly, since they choose the
// arguments and inspect the exit. Scenarios reach those child processes as files, by path.
class TestSimCli : public QObject {
    Q_OBJECT

    QString binary() const { return qEnvironmentVariable("VELARIX_PORTAL_SIM"); }

    QString write_file(const QByteArray& content)
    {
        // Parenting to the test object keeps the file on disk after this call; a local
        // QTemporaryFile would delete it on return, before the child could open the path.
        auto* f = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/scenario-XXXXXX.json"), this);
        f->open();
        f->write(content);
        // The file stays open here, so unflushed bytes could leave the child reading an empty or
        // cut-off scenario.
        f->flush();
        return f->fileName();
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<velarix::test::TestEnv>();
        QVERIFY2(!binary().isEmpty(), "VELARIX_PORTAL_SIM not set");
    }

    void first_line_is_the_base_address_of_a_free_port()
    {
        PortalSim sim;
        QVERIFY(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$")).match(sim.base_url()).hasMatch());
        QVERIFY(sim.port() > 0);
        int status = 0;
        const QByteArray body = sim.get(QStringLiteral("/sri-en-linea/inicio/NAT"), &status);
        QCOMPARE(status, 200);
        // The text stops before the accented letter, so the byte comparison does not depend on how
        // the page encodes it.
        QVERIFY(body.contains("Iniciar sesi"));
    }

    void a_given_port_is_used()
    {
        const int port = velarix::test::free_port();
        QProcess p;
        p.start(binary(), {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(p.waitForReadyRead(10000));
        QCOMPARE(p.readLine().trimmed(), QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());

        // A second simulator on the same port cannot have it.
        QProcess second;
        // The first process has already printed its address, which settles that the second is the
        // one to fail.
        second.start(binary(), {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(second.exitCode() != 0);
        QVERIFY(second.readAllStandardError().contains(QByteArray::number(port)));

        p.kill();
        QVERIFY(p.waitForFinished(5000));
    }

    void bad_scenario_exits_2_with_a_message_data()
    {
        QTest::addColumn<QByteArray>("content"); // null = no such file
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("malformed JSON") << QByteArray("{\"documents\": ") << QStringList() << QStringLiteral("mal formado");
        QTest::newRow("unknown key") << QByteArray(R"({"paginas": 2})") << QStringList() << QStringLiteral("paginas");
        QTest::newRow("out of range") << QByteArray(R"({"documents": 200000})") << QStringList() << QStringLiteral("documents");
        QTest::newRow("missing file") << QByteArray() << QStringList() << QStringLiteral("no-such-file.json");
        // This row and the next pass an empty JSON object, leaving the extra argument as the thing
        // to refuse.
        QTest::newRow("unknown argument") << QByteArray("{}") << QStringList{QStringLiteral("--verbose")} << QStringLiteral("--verbose");
        QTest::newRow("bad port") << QByteArray("{}") << QStringList{QStringLiteral("--port"), QStringLiteral("http")}
                                  << QStringLiteral("http");
    }
    void bad_scenario_exits_2_with_a_message()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, extra);
        QFETCH(QString, mentions);
        // The test is isNull, not isEmpty: an empty but non-null content would still be written
        // out as an empty file.
        const QString path = content.isNull() ? QDir::tempPath() + QStringLiteral("/no-such-file.json") : write_file(content);
        QProcess p;
        p.start(binary(), QStringList{QStringLiteral("--scenario"), path} + extra);
        QVERIFY(p.waitForFinished(10000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(mentions), qPrintable(err));

    }

    void test_support_reports_the_refusal()
    {
        try {
            // The refusal has to surface as an exception from the constructor, with the key in
            // quotes in its message.
            PortalSim sim(QJsonObject{{QStringLiteral("month"), 13}});
            QFAIL("started");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(QStringLiteral("\"month\"")), e.what());
        }
    }

    // A download that never completes holds an answer open; the stop must not wait for it.
    void sigterm_stops_promptly_with_a_hanging_download()
    {
#ifdef Q_OS_WIN
        QSKIP("no SIGTERM on Windows");
#endif
        const QString path = write_file(R"({"skip_login": true, "hang_downloads": [1]})");
        QProcess p;
        p.start(binary(), {QStringLiteral("--scenario"), path});
        QVERIFY(p.waitForReadyRead(10000));
        const QUrl base(QString::fromLatin1(p.readLine().trimmed()));

        // The Post blocks, so it needs its own thread. Its 20 s read timeout outlasts the polling
        // sleeps (100 x 50 ms = 5 s) plus the 8 s allowed for stopping, so the client should not
        // hang up first.
        std::thread client([port = base.port()] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(20, 0);
            c.Post("/sri-en-linea/consultas/recibidos",
                   httplib::Params{{"frmPrincipal:tablaCompRecibidos:0:lnkPdf", "x"}});
        });
        // The hanging answer is under way when the record says so.
        bool hanging = false;
        for (int i = 0; i < 100 && !hanging; ++i) {
            httplib::Client c("127.0.0.1", base.port());
            const auto r = c.Get("/__sim/downloads");
            // A failed request gives a false result and counts as "not yet".
            hanging = r && r->body.find("\"hang\"") != std::string::npos;
            if (!hanging)
                QTest::qWait(50);
        }
        QVERIFY(hanging);

        QElapsedTimer t;
        t.start();
        p.terminate();
        QVERIFY(p.waitForFinished(8000));
        QCOMPARE(p.exitCode(), 0);
        // The process has ended by now, which closes the connection and lets the blocked Post
        // return.
        client.join();
        qInfo("stopped %lld ms after SIGTERM", t.elapsed());
    }

private:
    std::unique_ptr<velarix::test::TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestSimCli)
#include "tst_sim_cli.moc"

// What real Chromium saves from the simulator's links, as the checks then judge it: every type
// and shape passes with its fields, and each broken answer lands whole under the document's
// name yet is refused for its own reason.
#include "documents/DocumentFields.h"
#include "documents/DocumentType.h"
#include "documents/PdfCheck.h"
#include "documents/XmlCheck.h"

#include "support/Browser.h"
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include "webdriver/Session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <thread>

using namespace velarix::documents;
using velarix::test::PortalSim;
using velarix::webdriver::By;
using velarix::webdriver::Session;

class TestDocumentsBrowser : public QObject {
    Q_OBJECT

    velarix::test::SharedTestBrowser m_fx;

    // The finished file of that name, once Chrome has dropped its partial marker.
    QByteArray download(int row, const QString& kind, const QString& name)
    {
        m_fx.session->find_element(By::id(QStringLiteral("frmPrincipal:tablaCompRecibidos:%1:lnk%2").arg(row).arg(kind))).click();
        const QString path = QDir(m_fx.downloads).filePath(name);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            const QStringList partial = QDir(m_fx.downloads).entryList({QStringLiteral("*.crdownload")}, QDir::Files);
            if (QFileInfo::exists(path) && partial.isEmpty()) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    return f.readAll();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        m_fx.start(QStringLiteral("descargas"));
        QVERIFY(m_fx.session);
    }
    void cleanupTestCase() { m_fx.quit(); }
    void init() { m_fx.empty_downloads(); }

    void every_type_and_shape_passes()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 21}, {"document_types", "all"}, {"xml_shapes", "all"},
                       {"old_authorization", QJsonArray{6}}});
        m_fx.session->navigate(sim.start_url());
        const QJsonArray docs = sim.documents();
        QSet<int> types;
        for (int row = 0; row < docs.size(); ++row) {
            const QString key = docs[row][QStringLiteral("clave")].toString();
            const QByteArray xml = download(row, QStringLiteral("Xml"), key + QStringLiteral(".xml"));
            QCOMPARE(xml, sim.document(row, QStringLiteral("xml")));
            const XmlCheckResult r = check_xml(xml, key);
            QVERIFY2(r.ok, qPrintable(QStringLiteral("fila %1: %2").arg(row).arg(r.motivo)));
            const DocumentFields f = read_fields(*r.xml);
            // The row's type-and-series cell names the same document.
            QVERIFY2(docs[row][QStringLiteral("tipo_serie")].toString().endsWith(f.numero), qPrintable(f.numero));
            QCOMPARE(f.clave_acceso, key);
            QCOMPARE(f.contraparte_id, QStringLiteral("1790012345001")); // received: the taxpayer
            types.insert(int(f.type));
        }
        QCOMPARE(types.size(), 6); // both retention versions are one type
        const QString key0 = docs[0][QStringLiteral("clave")].toString();
        const QByteArray pdf = download(0, QStringLiteral("Pdf"), key0 + QStringLiteral(".pdf"));
        QVERIFY(pdf_is_complete(pdf));
        QCOMPARE(pdf, sim.document(0, QStringLiteral("pdf")));
    }

    void broken_answers_land_whole_and_are_refused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("motivo"); // the reason's opening words
        QTest::newRow("html as xml") << "html_as_xml_downloads" << "es una página HTML, no un XML";
        QTest::newRow("truncated") << "truncated_downloads" << "el archivo está incompleto";
        QTest::newRow("no autorizado") << "not_authorized_downloads" << "su estado es «NO AUTORIZADO»";
        QTest::newRow("another key") << "wrong_key_downloads" << "su clave de acceso (";
    }
    void broken_answers_land_whole_and_are_refused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, motivo);
        QJsonObject scenario{{"skip_login", true}, {"documents", 2}, {"truncated_downloads", QJsonArray{3}}};
        scenario[fault] = fault == QLatin1String("truncated_downloads") ? QJsonArray{1, 3} : QJsonArray{1};
        PortalSim sim(scenario);
        m_fx.session->navigate(sim.start_url());
        const QString key = sim.documents()[0][QStringLiteral("clave")].toString();
        const QByteArray xml = download(0, QStringLiteral("Xml"), key + QStringLiteral(".xml"));
        QVERIFY(!xml.isEmpty());
        QVERIFY(xml != sim.document(0, QStringLiteral("xml")));
        const XmlCheckResult r = check_xml(xml, key);
        QVERIFY(!r.ok);
        QVERIFY2(r.motivo.startsWith(motivo), qPrintable(r.motivo));
        // Only a stated state is the document's own; every other refusal may mend on a retry.
        QCOMPARE(r.estado_declarado, fault == QLatin1String("not_authorized_downloads"));
        QCOMPARE(sim.served().size(), 0);
        // A PDF cut the same way is refused by its own check.
        const QByteArray pdf = download(0, QStringLiteral("Pdf"), key + QStringLiteral(".pdf"));
        QVERIFY(pdf_is_complete(pdf));
        const QByteArray cut = download(1, QStringLiteral("Pdf"), sim.documents()[1][QStringLiteral("clave")].toString() + QStringLiteral(".pdf"));
        QVERIFY(!cut.isEmpty());
        QVERIFY(!pdf_is_complete(cut));
        QCOMPARE(sim.served().size(), 1);
    }
};

// The test itself needs no GUI application object, and the moc file is included below because the
// Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestDocumentsBrowser)
#include "tst_documents_browser.moc"

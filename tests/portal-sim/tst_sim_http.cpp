// The simulator over plain HTTP, where no browser is needed: sessions, unknown pages, the paging
// answers, the download answers and the records.
#include "support/PortalSim.h"
#include "support/TestEnv.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <thread>

using velarix::test::PortalSim;

namespace {

// Makes a client with limits, so a stuck server fails a test instead of holding it for ever.
// httplib does not follow redirects unless told to, which lets the tests see the 302 and 303
// answers themselves.
httplib::Client client(const PortalSim& sim)
{
    httplib::Client c("127.0.0.1", sim.port());
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(20, 0);
    return c;
}

// A request that got no answer gives an empty object, so callers can look up keys without checking
// the result first.
QJsonObject json_of(const httplib::Result& r)
{
    return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject{};
}

// Imitates a click on a row's link: the form posts the id of the link as both name and value, for
// example frmPrincipal:tablaCompRecibidos:3:lnkXml for row 3. The kind is "Xml" or "Pdf", in that
// spelling. The token is sent only when given; the status address can later be asked about it. No
// cookie goes along, so this suits simulators that skip the login.
httplib::Result post_link(httplib::Client& c, int row, const char* kind, const std::string& token = {},
                          const char* table = "tablaCompRecibidos", const char* path = "/sri-en-linea/consultas/recibidos")
{
    httplib::Params p{{"frmPrincipal", "frmPrincipal"}};
    const std::string link = std::string("frmPrincipal:") + table + ":" + std::to_string(row) + ":lnk" + kind;
    p.emplace(link, link);
    if (!token.empty())
        p.emplace("frmPrincipal:token", token);
    return c.Post(path, p);
}

// Logs in through the form with the captcha's answer; the cookie header of the new session, or
// nothing when the login failed.
std::optional<httplib::Headers> login(httplib::Client& c)
{
    const auto form = c.Get("/sri-en-linea/auth/login");
    if (!form)
        return std::nullopt;
    const QString html = QString::fromStdString(form->body);
    // The captcha is a sum of two single digits written in the page, and the hidden id tells the
    // server which question is being answered. Both must come from the same form.
    const auto q = QRegularExpression(QStringLiteral("(\\d) \\+ (\\d) =")).match(html);
    const auto id = QRegularExpression(QStringLiteral("name=\"captchaId\" value=\"([0-9a-f]+)\"")).match(html);
    const int answer = q.captured(1).toInt() + q.captured(2).toInt();
    const auto r = c.Post("/sri-en-linea/auth/login",
                          httplib::Params{{"usuario", "1790012345001"}, {"password", "x"},
                                          {"captcha", std::to_string(answer)}, {"captchaId", id.captured(1).toStdString()}});
    // Only 303 means success: a refused login comes back as 200 with the form and a message.
    if (!r || r->status != 303)
        return std::nullopt;
    const std::string cookie = r->get_header_value("Set-Cookie");
    // Sends back just the name=value pair; the attributes after the first semicolon are meant for
    // the client. Without a semicolon find() gives npos and the whole text is kept.
    return httplib::Headers{{"Cookie", cookie.substr(0, cookie.find(';'))}};
}

// The same click as post_link(), but within the session given by the headers. Empty headers are
// allowed and mean that no cookie is sent.
httplib::Result post_link_in(httplib::Client& c, const httplib::Headers& session, int row, const char* kind)
{
    const std::string link = "frmPrincipal:tablaCompRecibidos:" + std::to_string(row) + ":lnk" + kind;
    return c.Post("/sri-en-linea/consultas/recibidos", session, httplib::Params{{"frmPrincipal", "frmPrincipal"}, {link, link}});
}

} // namespace

class TestSimHttp : public QObject {
    Q_OBJECT

    std::unique_ptr<velarix::test::TestEnv> m_env;
    // Used by the 404 test alone, whose data rows may share one simulator since they only read
    // pages.
    std::unique_ptr<PortalSim> m_shared;

private slots:
    void initTestCase() { m_env = std::make_unique<velarix::test::TestEnv>(); }
    // Ends the shared simulator while m_env still exists.
    void cleanupTestCase() { m_shared.reset(); }

    void unknown_pages_get_a_404_page_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << QStringLiteral("/no/such/page");
        QTest::newRow("start page of another kind") << QStringLiteral("/sri-en-linea/inicio/JUR");
        QTest::newRow("document of no row") << QStringLiteral("/__sim/document?row=99&kind=xml");
        QTest::newRow("document of no kind") << QStringLiteral("/__sim/document?row=0&kind=zip");
        // The path and period are those of a normal paging request; only the page number is out of
        // range, so the 404 is about that.
        QTest::newRow("page beyond the last") << QStringLiteral("/sri-en-linea/consultas/recibidos/pagina?p=9&anio=2024&mes=3");
    }
    void unknown_pages_get_a_404_page()
    {
        QFETCH(QString, path);
        // Created by whichever data row runs first and kept for the others, so later rows meet a
        // server that has already answered several 404s.
        if (!m_shared)
            m_shared = std::make_unique<PortalSim>(QJsonObject{{"skip_login", true}});
        PortalSim* sim = m_shared.get();
        int status = 0;
        sim->get(path, &status);
        QCOMPARE(status, 404);
        // Still serving afterwards.
        QVERIFY(sim->get(QStringLiteral("/sri-en-linea/inicio/NAT"), &status).contains("frmPrincipal"));
        QCOMPARE(status, 200);
    }

    // Uses the default settings, where a login is required, and never logs in.
    void query_pages_need_a_session_unless_login_is_skipped()
    {
        PortalSim sim;
        auto c = client(sim);
        for (const char* path : {"/sri-en-linea/consultas/recibidos", "/sri-en-linea/consultas/emitidos",
                                 "/sri-en-linea/contribuyente/menu"}) {
            const auto r = c.Get(path);
            QVERIFY(r);
            QCOMPARE(r->status, 302);
            QCOMPARE(r->get_header_value("Location"), std::string("/sri-en-linea/auth/login"));
        }
        const auto dl = post_link(c, 0, "Xml");
        // A page request is sent on with 302, but a posted click with 303, which tells the client
        // to fetch the login page with GET rather than post the form again.
        QVERIFY(dl && dl->status == 303);
        // A click without any session leaves no record. That differs from a click in a session
        // that has run out, which is recorded with the outcome "login".
        QCOMPARE(sim.downloads().size(), 0);
    }

    void login_checks_the_captcha_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("captcha_offset"); // added to the right answer
        QTest::addColumn<QString>("message");     // empty = logged in
        QTest::newRow("right answer") << QStringLiteral("1790012345001") << 0 << QString();
        QTest::newRow("a cedula is as good") << QStringLiteral("1712345678") << 0 << QString();
        QTest::newRow("wrong answer") << QStringLiteral("1790012345001") << 1 << QStringLiteral("El código de verificación no es correcto.");
        // The captcha answer is right here, so the message can only be about the missing user.
        QTest::newRow("no user") << QString() << 0 << QStringLiteral("Ingrese su usuario y su clave.");
    }
    void login_checks_the_captcha()
    {
        QFETCH(QString, user);
        QFETCH(int, captcha_offset);
        QFETCH(QString, message);
        // A fresh simulator for each data row, so no captcha or session from another row plays a
        // part.
        PortalSim sim;
        auto c = client(sim);
        const auto form = c.Get("/sri-en-linea/auth/login");
        QVERIFY(form && form->status == 200);
        const QString html = QString::fromStdString(form->body);
        const auto q = QRegularExpression(QStringLiteral("(\\d) \\+ (\\d) =")).match(html);
        const auto id = QRegularExpression(QStringLiteral("name=\"captchaId\" value=\"([0-9a-f]+)\"")).match(html);
        QVERIFY(q.hasMatch() && id.hasMatch());
        // With an offset of 1 the answer is a valid number that is simply wrong, for example 8 for
        // 3 + 4.
        const int answer = q.captured(1).toInt() + q.captured(2).toInt() + captcha_offset;
        const auto r = c.Post("/sri-en-linea/auth/login",
                              httplib::Params{{"usuario", user.toStdString()}, {"password", "x"},
                                              {"captcha", std::to_string(answer)}, {"captchaId", id.captured(1).toStdString()}});
        QVERIFY(r);
        if (!message.isEmpty()) {
            QCOMPARE(r->status, 200);
            QVERIFY(QString::fromStdString(r->body).contains(message));
            // The refusal must not open a session, so it may not set a cookie either. The data
            // rows with a message end here; the rest of the method needs a session.
            QVERIFY(!r->has_header("Set-Cookie"));
            return;
        }
        QCOMPARE(r->status, 303);
        const std::string cookie = r->get_header_value("Set-Cookie");
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        QVERIFY(cookie.rfind("JSESSIONID=", 0) == 0);
        const httplib::Headers with_cookie{{"Cookie", cookie.substr(0, cookie.find(';'))}};
        const auto menu = c.Get("/sri-en-linea/contribuyente/menu", with_cookie);
        QVERIFY(menu && menu->status == 200);
        QVERIFY(menu->body.find("/sri-en-linea/consultas/recibidos") != std::string::npos);
        QVERIFY(menu->body.find("/sri-en-linea/consultas/emitidos") != std::string::npos);
        // The issued query, reached by the menu, lists the same documents in its own table.
        const auto q2 = c.Post("/sri-en-linea/consultas/emitidos", with_cookie,
                               httplib::Params{{"frmPrincipal:ano", "2024"}, {"frmPrincipal:mes", "3"}, {"frmPrincipal:dia", "0"}});
        QVERIFY(q2 && q2->status == 200);
        QVERIFY(q2->body.find("id=\"frmPrincipal:tablaCompEmitidos_data\"") != std::string::npos);
        // Including the href ties the count to real links in the markup, one per document.
        QCOMPARE(QString::fromStdString(q2->body).count(QStringLiteral(":lnkPdf\" href=")), 7);
        // A captcha answers once.
        const auto again = c.Post("/sri-en-linea/auth/login",
                                  httplib::Params{{"usuario", "1790012345001"}, {"password", "x"},
                                                  {"captcha", std::to_string(answer)}, {"captchaId", id.captured(1).toStdString()}});
        // The answer is still right and the id is the same, yet the status is 200 and not 303: the
        // first login used the captcha up.
        QVERIFY(again && again->status == 200);
    }

    // Page size, visit counts and period work together here. The visits are counted by the
    // simulator for each page, so adding or moving a request changes which one fails.
    void paging_answers_rows_paginator_and_errors()
    {
        // A bare number fails on the first visit of that page, while an object can name the visit.
        // So page 2 fails at once and page 3 only when it is asked for a second time.
        PortalSim sim({{"skip_login", true}, {"documents", 120}, {"server_error_before_page", QJsonArray{2, QJsonObject{{"page", 3}, {"visit", 2}}}},
                       {"server_error_mode", "page"}});
        auto c = client(sim);
        const auto p3 = json_of(c.Get("/sri-en-linea/consultas/recibidos/pagina?p=3&anio=2024&mes=3&dia=0"));
        // The object is const, so a missing key would read as undefined, which is not null. The
        // answer must therefore carry an explicit null error.
        QVERIFY(p3[QStringLiteral("error")].isNull());
        const QString body = p3[QStringLiteral("tbody")].toString();
        // With 50 rows to a page, page 3 starts at row 100 and holds the last 20 of the 120, rows
        // 100 to 119.
        QCOMPARE(body.count(QStringLiteral("<tr ")), 20);
        QVERIFY(body.contains(QStringLiteral("data-ri=\"100\"")));
        QVERIFY(body.contains(QStringLiteral("id=\"frmPrincipal:tablaCompRecibidos:119:lnkPdf\"")));
        const QString pag = p3[QStringLiteral("paginator")].toString();
        // Page 3 is the last, so "next" is disabled, and "first" must stay enabled.
        QVERIFY(pag.contains(QStringLiteral("ui-paginator-next ui-state-default ui-corner-all ui-state-disabled")));
        QVERIFY(pag.contains(QStringLiteral("class=\"ui-icon ui-icon-seek-next\"")));
        QVERIFY(pag.contains(QStringLiteral("class=\"ui-icon ui-icon-seek-first\"")));
        QVERIFY(!pag.contains(QStringLiteral("ui-paginator-first ui-state-default ui-corner-all ui-state-disabled")));

        // Page 2 fails on its first visit; in "page" mode the answer sends the whole page away.
        const auto p2 = json_of(c.Get("/sri-en-linea/consultas/recibidos/pagina?p=2&anio=2024&mes=3&dia=0"));
        QCOMPARE(p2[QStringLiteral("error")][QStringLiteral("mode")].toString(), QStringLiteral("page"));
        QVERIFY(!p2.contains(QStringLiteral("tbody")));
        // In this mode the paging answer carries only an address. The 500 status and the error
        // text come from that second request.
        const auto err = c.Get(p2[QStringLiteral("error")][QStringLiteral("url")].toString().toStdString());
        QVERIFY(err && err->status == 500);
        for (const char* marker : {"HTTP Status 500", "JBWEB000065", "JBoss Web"})
            QVERIFY2(err->body.find(marker) != std::string::npos, marker);
        QVERIFY(json_of(c.Get("/sri-en-linea/consultas/recibidos/pagina?p=2&anio=2024&mes=3&dia=0"))[QStringLiteral("error")].isNull());
        // Page 3 fails on its second visit only.
        QVERIFY(!json_of(c.Get("/sri-en-linea/consultas/recibidos/pagina?p=3&anio=2024&mes=3&dia=0"))[QStringLiteral("error")].isNull());
        // Another period has no documents: the empty-result row.
        const auto other = json_of(c.Get("/sri-en-linea/consultas/recibidos/pagina?p=1&anio=2024&mes=4&dia=0"));
        QVERIFY(other[QStringLiteral("tbody")].toString().contains(QStringLiteral("ui-datatable-empty-message")));
    }

    // The placeholder row has a class but no data-ri attribute, which is how it can be told from a
    // document row. With a single page, "first" and "next" are both disabled.
    void an_empty_result_has_only_the_placeholder_row()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 0}});
        const QString page = QString::fromUtf8(sim.get(QStringLiteral("/sri-en-linea/inicio/NAT")));
        QCOMPARE(page.count(QStringLiteral("<tr data-ri=")), 0);
        QVERIFY(page.contains(QStringLiteral("<tr class=\"ui-widget-content ui-datatable-empty-message\">")));
        QVERIFY(page.contains(QStringLiteral("ui-paginator-first ui-state-default ui-corner-all ui-state-disabled")));
        QVERIFY(page.contains(QStringLiteral("ui-paginator-next ui-state-default ui-corner-all ui-state-disabled")));
        QVERIFY(!page.contains(QStringLiteral(":lnkXml\" href=")));
        QCOMPARE(sim.documents().size(), 0);
    }

    void normal_pages_carry_no_server_error_marker()
    {
        // The only failure is set for the first visit of page 1, so the second request for the
        // same address gives the normal page to compare.
        PortalSim sim({{"skip_login", true}, {"documents", 3}, {"server_error_before_page", QJsonArray{1}}});
        auto c = client(sim);
        // Written in lower case because the pages are lowered before the search; a capital in this
        // list would never match.
        const auto markers = {"http status 500", "jboss web", "arithmeticexception", "servlet exception",
                              "internal server error", "error interno del servidor", "jbweb000065", "jbweb000069", "jbweb000145"};
        // First visit of page 1: the panel is in the page; afterwards no marker anywhere, script included.
        const QString first = QString::fromStdString(c.Get("/sri-en-linea/inicio/NAT")->body).toLower();
        // Shows that the failure really happened and that the search finds a marker, without which
        // the clean second page would prove little.
        QVERIFY(first.contains(QStringLiteral("jbweb000065")));
        const QString second = QString::fromStdString(c.Get("/sri-en-linea/inicio/NAT")->body).toLower();
        for (const char* m : markers)
            QVERIFY2(!second.contains(QLatin1String(m)), m);
        const QString title = QRegularExpression(QStringLiteral("<title>([^<]*)</title>")).match(second).captured(1);
        // An empty title, or none at all, would pass the next check without having been tested.
        QVERIFY(!title.isEmpty());
        QVERIFY(!title.contains(QStringLiteral("error")));
    }

    void downloads_are_attachments_and_are_recorded()
    {
        // Row 3 repeats the key of row 0 and row 2 has no PDF link, both counted from 0.
        PortalSim sim({{"skip_login", true}, {"documents", 4}, {"rows_without_pdf", QJsonArray{2}}, {"duplicate_keys", QJsonArray{QJsonArray{0, 3}}}});
        auto c = client(sim);
        const QJsonArray docs = sim.documents();
        QCOMPARE(docs.size(), 4);
        QVERIFY(!docs[2][QStringLiteral("has_pdf_link")].toBool());
        QCOMPARE(docs[3][QStringLiteral("clave")], docs[0][QStringLiteral("clave")]);
        // The key and so the file name are the same, but the bytes differ. The hash is what tells
        // which of the two rows was sent.
        QVERIFY(docs[3][QStringLiteral("xml_sha256")] != docs[0][QStringLiteral("xml_sha256")]);

        const auto xml = post_link(c, 3, "Xml");
        QVERIFY(xml && xml->status == 200);
        const std::string key = docs[3][QStringLiteral("clave")].toString().toStdString();
        QCOMPARE(xml->get_header_value("Content-Disposition"), "attachment; filename=\"" + key + ".xml\"");
        // sim.document() gives the expected bytes without counting as a download, so it can be
        // called freely between clicks.
        QCOMPARE(QByteArray::fromStdString(xml->body), sim.document(3, QStringLiteral("xml")));

        const auto pdf = post_link(c, 1, "Pdf");
        QVERIFY(pdf && pdf->status == 200);
        QCOMPARE(pdf->get_header_value("Content-Type"), std::string("application/pdf"));
        QVERIFY(pdf->body.rfind("%PDF-", 0) == 0);

        // A row without a PDF link has nothing to send.
        const auto none = post_link(c, 2, "Pdf");
        QVERIFY(none && none->status == 404);

        const QJsonArray served = sim.served();
        // Three clicks were answered but only two sent a file. The refused one is missing here and
        // appears in downloads() below.
        QCOMPARE(served.size(), 2);
        const QJsonObject s0 = served[0].toObject();
        QCOMPARE(s0[QStringLiteral("serial")].toInt(), 1);
        QCOMPARE(s0[QStringLiteral("kind")].toString(), QStringLiteral("xml"));
        QCOMPARE(s0[QStringLiteral("row")].toInt(), 3);
        QCOMPARE(s0[QStringLiteral("file_name")].toString(), QString::fromStdString(key) + QStringLiteral(".xml"));
        QCOMPARE(s0[QStringLiteral("size")].toInt(), int(xml->body.size()));
        QCOMPARE(s0[QStringLiteral("sha256")], docs[3][QStringLiteral("xml_sha256")]);
        QCOMPARE(served[1][QStringLiteral("sha256")], docs[1][QStringLiteral("pdf_sha256")]);
        const QJsonArray answered = sim.downloads();
        QCOMPARE(answered.size(), 3);
        QCOMPARE(answered[2][QStringLiteral("outcome")].toString(), QStringLiteral("no_link"));
        // The refused click uses up a serial too, so the next file would get 4.
        QCOMPARE(answered[2][QStringLiteral("serial")].toInt(), 3);
    }

    void the_error_after_a_download_is_told_once_to_its_page()
    {
        // The 2 means the second answered click, which is the PDF asked for with tok2. The first
        // must stay free of errors.
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"server_error_after_download", QJsonArray{2}}});
        auto c = client(sim);
        // Each click has its own token, so the status of one download can be asked for without
        // mixing it up with the other.
        QVERIFY(post_link(c, 0, "Xml", "tok1")->status == 200);
        QVERIFY(post_link(c, 0, "Pdf", "tok2")->status == 200);
        const auto s1 = json_of(c.Get("/sri-en-linea/consultas/estado?t=tok1"));
        QCOMPARE(s1[QStringLiteral("state")].toString(), QStringLiteral("done"));
        QVERIFY(s1[QStringLiteral("error")].isNull());
        const auto s2 = json_of(c.Get("/sri-en-linea/consultas/estado?t=tok2"));
        QCOMPARE(s2[QStringLiteral("state")].toString(), QStringLiteral("done"));
        // An overlay error brings its HTML inside the status answer, unlike the "page" mode, which
        // gives an address to open.
        QCOMPARE(s2[QStringLiteral("error")][QStringLiteral("mode")].toString(), QStringLiteral("overlay"));
        QVERIFY(s2[QStringLiteral("error")][QStringLiteral("html")].toString().contains(QStringLiteral("JBWEB000065")));
        // Asking hands the error over and clears it, so a page that polls again does not show it
        // twice.
        QVERIFY(json_of(c.Get("/sri-en-linea/consultas/estado?t=tok2"))[QStringLiteral("error")].isNull());
        QCOMPARE(json_of(c.Get("/sri-en-linea/consultas/estado?t=never"))[QStringLiteral("state")].toString(), QStringLiteral("unknown"));
    }

    // The page stops answering once the file is whole, and only once; other downloads go on as usual.
    void the_script_loop_is_handed_once_to_its_page()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"script_loop_after_download", QJsonObject{{"2", 700}}}});
        auto c = client(sim);
        QVERIFY(post_link(c, 0, "Xml", "tok1")->status == 200);
        QVERIFY(post_link(c, 0, "Pdf", "tok2")->status == 200);
        QVERIFY(!json_of(c.Get("/sri-en-linea/consultas/estado?t=tok1")).contains(QStringLiteral("loop_ms")));
        QCOMPARE(json_of(c.Get("/sri-en-linea/consultas/estado?t=tok2"))[QStringLiteral("loop_ms")].toInt(), 700);
        QVERIFY(!json_of(c.Get("/sri-en-linea/consultas/estado?t=tok2")).contains(QStringLiteral("loop_ms")));
    }

    // A portal that is down at the first load and back at the reload.
    void the_start_page_fails_once_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("first_status"); // 0: no answer at all
        QTest::newRow("server error") << QJsonObject{{"start_page_status", 500}} << 500;
        QTest::newRow("not found") << QJsonObject{{"start_page_status", 404}} << 404;
        QTest::newRow("never answers") << QJsonObject{{"start_page_hang", true}} << 0;
    }
    void the_start_page_fails_once()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, first_status);
        PortalSim sim(fault);
        httplib::Client first("127.0.0.1", sim.port());
        first.set_read_timeout(2, 0);
        const auto r = first.Get("/sri-en-linea/inicio/NAT");
        QCOMPARE(r ? r->status : 0, first_status);
        if (r)
            QVERIFY(QString::fromStdString(r->body).contains(QStringLiteral("Estado %1").arg(first_status)));
        int status = 0;
        const QByteArray again = sim.get(QStringLiteral("/sri-en-linea/inicio/NAT"), &status);
        QCOMPARE(status, 200);
        QVERIFY(again.contains("lnkIniciarSesion"));
    }

    // Files that arrive under the document's name but are no document: none enters the record of
    // served documents, and the next request gets the document itself.
    void broken_document_contents()
    {
        // Each setting names one download by its number, so the five identical clicks below give
        // four different faults and then the real document.
        PortalSim sim({{"skip_login", true}, {"documents", 3}, {"html_as_xml_downloads", QJsonArray{1}},
                       {"truncated_downloads", QJsonArray{2}}, {"not_authorized_downloads", QJsonArray{3}},
                       {"wrong_key_downloads", QJsonArray{4}}});
        const QByteArray whole = sim.document(0, QStringLiteral("xml"));
        const QString key = sim.documents()[0].toObject()[QStringLiteral("clave")].toString();
        const QString disposition = QStringLiteral("attachment; filename=\"%1.xml\"").arg(key);
        auto c = client(sim);
        QList<QByteArray> bodies;
        for (int i = 0; i < 5; ++i) {
            const auto r = post_link(c, 0, "Xml");
            QVERIFY(r);
            QCOMPARE(r->status, 200);
            QCOMPARE(QString::fromStdString(r->get_header_value("Content-Disposition")), disposition);
            // The half file at index 1 comes without a length, so nothing in the headers tells the
            // client that bytes are missing.
            QCOMPARE(r->has_header("Content-Length"), i != 1);
            bodies << QByteArray::fromStdString(r->body);
        }
        QVERIFY(bodies[0].startsWith("<!DOCTYPE html>"));
        QVERIFY(bodies[0].contains("No se pudo generar el archivo"));
        // The cut is at half the size, rounded down when the size is odd.
        QCOMPARE(bodies[1], whole.left(whole.size() / 2));
        QVERIFY(bodies[2].contains("<estado>NO AUTORIZADO</estado>"));
        QVERIFY(bodies[2].contains(("<claveAcceso>" + key + "</claveAcceso>").toUtf8()));
        // This file looks authorised and complete. Only a comparison of its key with the one in
        // the row shows that it belongs elsewhere.
        QVERIFY(bodies[3].contains("<estado>AUTORIZADO</estado>"));
        QVERIFY(!bodies[3].contains(key.toUtf8()));
        QCOMPARE(bodies[4], whole);
        QStringList outcomes;
        for (const auto& d : sim.downloads())
            outcomes << d.toObject()[QStringLiteral("outcome")].toString();
        // The extra parentheses keep the commas in the braces from being read as separate macro
        // arguments.
        QCOMPARE(outcomes, (QStringList{"html_as_xml", "truncated", "not_authorized", "wrong_key", "document"}));
        QCOMPARE(sim.served().size(), 1);
        // The only served document has serial 5, as the four broken answers took 1 to 4.
        QCOMPARE(sim.served()[0][QStringLiteral("serial")].toInt(), 5);
    }

    // Another document's PDF under the row's own name: only its bytes tell it apart, and the
    // next request gets the row's own PDF.
    void foreign_pdf_under_the_rows_name()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"foreign_pdf_downloads", QJsonArray{1}}});
        const QByteArray own = sim.document(0, QStringLiteral("pdf"));
        const QString key = sim.documents()[0].toObject()[QStringLiteral("clave")].toString();
        auto c = client(sim);
        QList<QByteArray> bodies;
        for (int i = 0; i < 2; ++i) {
            const auto r = post_link(c, 0, "Pdf");
            QVERIFY(r);
            QCOMPARE(r->status, 200);
            QCOMPARE(QString::fromStdString(r->get_header_value("Content-Disposition")),
                     QStringLiteral("attachment; filename=\"%1.pdf\"").arg(key));
            bodies << QByteArray::fromStdString(r->body);
        }
        QVERIFY(bodies[0].startsWith("%PDF-"));
        QVERIFY(bodies[0].contains("%%EOF"));
        QVERIFY(bodies[0] != own);
        QVERIFY(!bodies[0].contains(key.toUtf8()));
        QCOMPARE(bodies[1], own);
        QCOMPARE(sim.downloads()[0].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("foreign_pdf"));
        QCOMPARE(sim.served().size(), 1);
    }

    // A document that is not authorised answers so on every request; the other rows are served.
    void not_authorized_row_every_time()
    {
        PortalSim sim({{"skip_login", true}, {"documents", 2}, {"not_authorized_rows", QJsonArray{0}}});
        auto c = client(sim);
        for (int i = 0; i < 2; ++i) {
            const auto r = post_link(c, 0, "Xml");
            QVERIFY(r);
            QVERIFY(QByteArray::fromStdString(r->body).contains("<estado>NO AUTORIZADO</estado>"));
        }
        const auto other = post_link(c, 1, "Xml");
        QVERIFY(other);
        QCOMPARE(QByteArray::fromStdString(other->body), sim.document(1, QStringLiteral("xml")));
        QStringList outcomes;
        for (const auto& d : sim.downloads())
            outcomes << d.toObject()[QStringLiteral("outcome")].toString();
        QCOMPARE(outcomes, (QStringList{"not_authorized", "not_authorized", "document"}));
    }

    // A hanging answer and a slow one hold only their own connection.
    void hanging_and_slow_downloads_do_not_block_pages()
    {
        // The first click hangs and the second is slow: 400 ms pass before the answer and its body
        // is spread over another 800 ms.
        PortalSim sim({{"skip_login", true}, {"documents", 3}, {"hang_downloads", QJsonArray{1}},
                       {"slow_downloads", QJsonObject{{"2", QJsonObject{{"before_ms", 400}, {"during_ms", 800}}}}}});
        std::string hang_body;
        // The click needs its own thread and its own client, because it blocks until its read
        // limit of two seconds ends it. A failed request leaves hang_body empty.
        std::thread hang([&] {
            httplib::Client c("127.0.0.1", sim.port());
            c.set_read_timeout(2, 0);
            const auto r = post_link(c, 0, "Xml");
            if (r)
                hang_body = r->body;
        });
        // Wait until the hanging answer is being sent.
        QTRY_VERIFY_WITH_TIMEOUT(sim.downloads().size() == 1, 5000);
        QCOMPARE(sim.downloads()[0][QStringLiteral("outcome")].toString(), QStringLiteral("hang"));

        auto c = client(sim);
        QElapsedTimer t;
        t.start();
        const auto slow = post_link(c, 1, "Pdf");
        const qint64 slow_ms = t.elapsed();
        QVERIFY(slow && slow->status == 200);
        // The two delays add up to 1200 ms; the limit is set 100 ms lower to leave room for timer
        // differences.
        QVERIFY2(slow_ms >= 1100, qPrintable(QString::number(slow_ms))); // 400 ms before, 800 ms spread
        QCOMPARE(QByteArray::fromStdString(slow->body), sim.document(1, QStringLiteral("pdf")));
        int status = 0;
        sim.get(QStringLiteral("/sri-en-linea/inicio/NAT"), &status);
        QCOMPARE(status, 200);
        // The other thread writes hang_body, so it may be read only after the join.
        hang.join();
        QVERIFY(hang_body.empty()); // never a whole answer
        QCOMPARE(sim.served().size(), 1);
        QCOMPARE(sim.served()[0][QStringLiteral("serial")].toInt(), 2);
    }

    // After its files the session has ended: links, the query and its paging lead to the login,
    // and only a new session (a login, or the start page when login is skipped) serves again.
    void a_session_runs_out_after_its_files_data()
    {
        QTest::addColumn<bool>("skip_login");
        QTest::newRow("logged in") << false;
        QTest::newRow("login skipped") << true;
    }
    void a_session_runs_out_after_its_files()
    {
        QFETCH(bool, skip_login);
        // The limit of three files is reached with a fourth click still to make. Four documents at
        // two to a page give a second page, so the paging request further down is turned away
        // because of the session and not because the page does not exist.
        PortalSim sim({{"skip_login", skip_login}, {"documents", 4}, {"page_size", 2}, {"session_ends_after_files", 3}});
        auto c = client(sim);
        // Without a login the session is the browser's visit of the start page.
        const auto begin_session = [&]() -> std::optional<httplib::Headers> {
            if (!skip_login)
                return login(c);
            const auto start = c.Get("/sri-en-linea/inicio/NAT");
            return start && start->status == 200 ? std::optional(httplib::Headers{}) : std::nullopt;
        };
        const auto opened = begin_session();
        QVERIFY(opened);
        const httplib::Headers first = *opened;
        // These three files use up the session exactly, and each must still arrive whole, the last
        // one included.
        const std::pair<int, const char*> clicks[] = {{0, "Xml"}, {0, "Pdf"}, {1, "Xml"}};
        for (const auto& [row, kind] : clicks) {
            const auto r = post_link_in(c, first, row, kind);
            QVERIFY(r && r->status == 200);
            QCOMPARE(QByteArray::fromStdString(r->body), sim.document(row, QString::fromLatin1(kind).toLower()));
        }
        // This row has a PDF, so only the ended session can explain the redirect. The same click
        // is repeated later in a new session and then succeeds.
        const auto ended = post_link_in(c, first, 1, "Pdf");
        QVERIFY(ended);
        QCOMPARE(ended->status, 303);
        QCOMPARE(ended->get_header_value("Location"), std::string("/sri-en-linea/auth/login"));
        const auto query = c.Get("/sri-en-linea/consultas/recibidos", first);
        QVERIFY(query && query->status == 302);
        QCOMPARE(query->get_header_value("Location"), std::string("/sri-en-linea/auth/login"));
        const auto paging = c.Get("/sri-en-linea/consultas/recibidos/pagina?p=2&anio=2024&mes=3&dia=0", first);
        // Paging is answered with a status and JSON rather than a redirect, so the caller learns
        // of the ended session from "sesion" being false.
        QVERIFY(paging && paging->status == 403);
        QCOMPARE(json_of(paging)[QStringLiteral("sesion")], QJsonValue(false));

        // Waits for the third record before reading the list of clicks, since a record may be
        // written shortly after the client has the file.
        QTRY_COMPARE_WITH_TIMEOUT(sim.served().size(), 3, 5000);
        QJsonArray answered = sim.downloads();
        QCOMPARE(answered.size(), 4);
        // Comparing the whole object means that a refused click may carry these four fields and
        // nothing more, such as a file name or a hash.
        QCOMPARE(answered[3].toObject(), (QJsonObject{{"serial", 4}, {"kind", "pdf"}, {"row", 1}, {"outcome", "login"}}));

        const auto reopened = begin_session();
        QVERIFY(reopened);
        const httplib::Headers second = *reopened;
        const auto again = post_link_in(c, second, 1, "Pdf");
        QVERIFY(again && again->status == 200);
        QCOMPARE(QByteArray::fromStdString(again->body), sim.document(1, QStringLiteral("pdf")));
        // The record follows the file's last bytes, which the client may hold first.
        QTRY_COMPARE_WITH_TIMEOUT(sim.downloads().size(), 5, 5000);
        answered = sim.downloads();
        QCOMPARE(answered[4][QStringLiteral("outcome")].toString(), QStringLiteral("document"));
        // The refused click was number 4, so serials run on across sessions and do not start again
        // with a new one.
        QCOMPARE(answered[4][QStringLiteral("serial")].toInt(), 5);
        // Only a cookie can tell the old session from the new one. With the login skipped both
        // send empty headers, so this check would simply use the new session.
        if (!skip_login) {
            // The ended session stays ended.
            const auto old = post_link_in(c, first, 2, "Xml");
            QVERIFY(old && old->status == 303);
            // The click in the old session is refused but still recorded, as the sixth answer.
            QCOMPARE(sim.downloads().size(), 6);
        }
    }

    void framed_layout_and_its_notices()
    {
        // The index counts from 0, so a content frame at 2 is the third of the three frames
        // counted below.
        PortalSim sim({{"skip_login", true}, {"frame_index", 2}, {"frame_top", "ruc_period"}});
        auto c = client(sim);
        const QString top = QString::fromStdString(c.Get("/sri-en-linea/inicio/NAT")->body);
        QCOMPARE(top.count(QStringLiteral("<iframe")), 3);
        // The outer page must hold no table, so that the results can be found only by going into
        // the content frame.
        QVERIFY(!top.contains(QStringLiteral("<table")));
        QVERIFY(top.contains(QStringLiteral("value=\"1790012345001\"")));
        // The period appears as its first day, 01/03/2024 for March 2024.
        QVERIFY(top.contains(QStringLiteral("value=\"01/03/2024\"")));
        const auto src = QRegularExpression(QStringLiteral("id=\"marcoContenido\" name=\"marcoContenido\" src=\"([^\"]+)\"")).match(top);
        QVERIFY(src.hasMatch());
        // Inside an HTML attribute an ampersand is written as &amp;, so it has to be turned back
        // before the address is requested, or the parameters after it would get wrong names.
        const QString inner = QString::fromStdString(c.Get(src.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")).toStdString())->body);
        QVERIFY(inner.contains(QStringLiteral("id=\"frmPrincipal:tablaCompRecibidos_data\"")));
        // The form posts back to an address with the frame parameter, so the answer to a query is
        // again the page for the frame.
        QVERIFY(inner.contains(QStringLiteral("action=\"/sri-en-linea/consultas/recibidos?marco=contenido\"")));
        const QString notice = QString::fromStdString(c.Get("/sri-en-linea/marco/aviso?i=0")->body);
        // A notice frame has no table either, so a search through the frames cannot take it for
        // the results.
        QVERIFY(!notice.contains(QStringLiteral("<table")));
    }
};

QTEST_GUILESS_MAIN(TestSimHttp)
#include "tst_sim_http.moc"

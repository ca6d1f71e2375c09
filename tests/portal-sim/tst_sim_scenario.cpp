// Scenario files: defaults, every switch read as written, and bad input refused with a message
// that names the key.
#include "Scenario.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix::sim;

// Feeds JSON text to parse_scenario and checks the Scenario it returns, both the stored fields and
// the values worked out from them, such as page_count(), first_page(), delay_for_page() and
// slow_for(). Every slot parses its own text, so the tests do not depend on the order they run in;
// what they share is the environment in m_env, created before the first of them. Refusals go
// through one data-driven test, whose rows pair a JSON text with a fragment that must appear in
// the message of the ScenarioError.
class TestSimScenario : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds this slot by its name and runs it once before the first test, so the
    // environment exists for all the tests that follow.
    void initTestCase() { m_env = std::make_unique<velarix::test::TestEnv>(); }

    // Later tests lean on these defaults where their JSON leaves a key out. With 7 documents and
    // 50 rows a page, for instance, the default scenario has a single page, which is why an entry
    // for page 2 is refused below.
    void empty_object_gives_the_defaults()
    {
        const Scenario s = parse_scenario("{}");
        QCOMPARE(s.kind, Kind::Recibidos);
        QCOMPARE(s.ruc, QStringLiteral("1790012345001"));
        QCOMPARE(s.year, 2024);
        QCOMPARE(s.month, 3);
        QCOMPARE(s.documents, 7);
        QCOMPARE(s.page_size, 50);
        QCOMPARE(s.seed, 1);
        QVERIFY(!s.skip_login);
        QCOMPARE(s.first_page(), 1);
        QVERIFY(!s.frame_index);
        QCOMPARE(s.ruc_display, RucDisplay::Input);
        QVERIFY(s.counterpart_name.empty());
        QVERIFY(s.paginator);
        QCOMPARE(s.ajax_delay_ms, 300);
        QCOMPARE(s.server_error_mode, ErrorMode::Overlay);
        QCOMPARE(s.server_error_ms, 1500);
        QCOMPARE(s.html_error_as, HtmlErrorAs::Page);
        QVERIFY(!s.xml_upper_ext && !s.no_ids);
        // Checks the column set used when "headers" is absent. The title at index 3 pins the order
        // as well as the text, accent included.
        QCOMPARE(s.columns().size(), size_t(11));
        QCOMPARE(s.columns()[3].title, QStringLiteral("Clave de acceso / Nro. de autorización"));
    }

    // Starts with the quiet case, where no fault is set, then reads the same keys with values.
    void paging_and_click_faults_are_read()
    {
        const Scenario d = parse_scenario("{}");
        QVERIFY(d.page_delay_ms.empty() && !d.next_never_disabled && d.covered_links.empty());
        // No page has a delay of its own here, so the lookup falls back to ajax_delay_ms, which is
        // 300 by default.
        QCOMPARE(d.delay_for_page(1), 300);
        // The documents count matters to the page keys: 120 documents at the default 50 a page
        // make 3 pages, so an entry for page "3" is valid. With 60 documents there are 2 pages and
        // the same key is refused.
        const Scenario s = parse_scenario(R"({"documents": 120, "ajax_delay_ms": 40,
            "page_delay_ms": {"2": 4000, "3": 0}, "next_never_disabled": true, "covered_links": [0, 7]})");
        QCOMPARE(s.delay_for_page(1), 40);
        QCOMPARE(s.delay_for_page(2), 4000);
        // A delay of 0 is a real entry and must win over the general 40 ms. A lookup that took
        // zero to mean "not set" would return 40 here.
        QCOMPARE(s.delay_for_page(3), 0);
        QVERIFY(s.next_never_disabled);
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // comma inside the braces.
        QCOMPARE(s.covered_links, (std::set<int>{0, 7}));
    }

    void every_switch_is_read()
    {
        // The keys have to agree with one another, since pages and rows are checked against the
        // documents count. 107 documents give pages 1 to 3 and rows 0 to 106, so error page 3 and
        // the duplicate row 9 both exist. Changing "documents" or "page_size" can make other keys
        // in this text invalid.
        const Scenario s = parse_scenario(R"({
            "kind": "emitidos", "ruc": "0990011223001", "year": 2023, "month": 12,
            "documents": 107, "page_size": 50, "seed": 9, "skip_login": true, "start_page": -1,
            "frame_index": 1, "frame_top": "ruc_period", "paginator": true, "ajax_delay_ms": 50,
            "server_error_before_page": [2, {"page": 3, "visit": 2}],
            "server_error_after_download": [4], "server_error_mode": "page", "server_error_ms": 700,
            "slow_downloads": {"all": {"during_ms": 100}, "3": {"before_ms": 2000, "during_ms": 5000}},
            "hang_downloads": [5], "html_error_downloads": [6, 7], "html_error_as": "attachment",
            "rows_without_xml": [0], "rows_without_pdf": [1], "rows_empty_key": [2],
            "duplicate_keys": [[0, 9]], "xml_upper_ext": true,
            "tipo_serie": {"8": "Factura 001/001:12?*"}, "ruc_display": "header",
            "counterpart_name": {"2": "DOCUMENTOS Y ARCHIVOS CIA. LTDA."},
            "headers": ["PDF", "Clave de Acceso.", {"title": "Comprobante", "field": "tipo_serie"}, "XML"],
            "no_ids": true })");
        QCOMPARE(s.kind, Kind::Emitidos);
        QCOMPARE(s.ruc, QStringLiteral("0990011223001"));
        // Pages are rounded up: 107 documents at 50 a page fill two pages and leave 7 rows for a
        // third.
        QCOMPARE(s.page_count(), 3);
        // A start_page of -1 stands for the last page, so first_page() turns it into 3 rather than
        // handing back the raw value.
        QCOMPARE(s.first_page(), 3);
        QCOMPARE(s.frame_index, std::optional<int>(1));
        QCOMPARE(s.frame_top, FrameTop::RucPeriod);
        QCOMPARE(s.server_error_before_page.size(), size_t(2));
        // An entry may be a bare page number or an object with page and visit. The list keeps its
        // written order, and the bare 2 at index 0 counts as visit 1.
        QCOMPARE(s.server_error_before_page[1].page, 3);
        QCOMPARE(s.server_error_before_page[1].visit, 2);
        QCOMPARE(s.server_error_before_page[0].visit, 1);
        QCOMPARE(s.server_error_mode, ErrorMode::Page);
        // Serial 3 has its own entry and uses it. Serial 1 has none, so slow_for falls back to the
        // "all" entry and its 100 ms.
        QCOMPARE(s.slow_for(3)->before_ms, 2000);
        QCOMPARE(s.slow_for(3)->during_ms, 5000);
        QCOMPARE(s.slow_for(1)->during_ms, 100);
        QVERIFY(s.hang_downloads.count(5));
        QCOMPARE(s.html_error_downloads, (std::set<int>{6, 7}));
        QCOMPARE(s.html_error_as, HtmlErrorAs::Attachment);
        // The pair [0, 9] is stored under its second number: row 9 is the copy and row 0 the row
        // whose key it repeats.
        QCOMPARE(s.duplicate_of.at(9), 0);
        // Slash, colon, question mark and asterisk must come through unchanged, so the parser may
        // not tidy up this text.
        QCOMPARE(s.tipo_serie.at(8), QStringLiteral("Factura 001/001:12?*"));
        QCOMPARE(s.ruc_display, RucDisplay::Header);
        QCOMPARE(s.counterpart_name.size(), size_t(1));
        QCOMPARE(s.counterpart_name.at(2), QStringLiteral("DOCUMENTOS Y ARCHIVOS CIA. LTDA."));
        QCOMPARE(s.headers.size(), size_t(4));
        // A header given as plain text gets its field from the title, and "Clave de Acceso." still
        // finds Clave despite the capital and the full stop. The third header names its field
        // outright, so its title may be anything.
        QCOMPARE(s.headers[0].field, Field::Pdf);
        QCOMPARE(s.headers[1].field, Field::Clave);
        QCOMPARE(s.headers[2].field, Field::TipoSerie);
        QCOMPARE(s.headers[3].field, Field::Xml);
        QVERIFY(s.no_ids && s.xml_upper_ext && s.skip_login);
    }

    // Leaving the key out and writing null both mean that the session does not run out.
    void a_session_that_runs_out_is_read()
    {
        QVERIFY(!parse_scenario("{}").session_ends_after_files);
        QVERIFY(!parse_scenario(R"({"session_ends_after_files": null})").session_ends_after_files);
        QCOMPARE(parse_scenario(R"({"session_ends_after_files": 6})").session_ends_after_files, std::optional<int>(6));
        // Zero is a value of its own, not "no limit": the optional must hold 0 rather than be
        // empty.
        QCOMPARE(parse_scenario(R"({"session_ends_after_files": 0})").session_ends_after_files, std::optional<int>(0));
    }

    void document_keys_are_read()
    {
        // Two ways of counting meet in this text. Keys about rows start at 0, while the download
        // lists hold serials that start at 1, as the refused serial 0 further down shows. Nine
        // documents make rows 0 to 8 valid.
        const Scenario s = parse_scenario(R"({"documents": 9, "document_types": {"1": "guia_remision", "2": "retencion_1"},
            "xml_shapes": "all", "old_authorization": [3], "emission_dates": {"4": "28/02/2024"},
            "buyer_ids": {"5": "9999999999999"}, "html_as_xml_downloads": [1], "truncated_downloads": [2, 3],
            "not_authorized_downloads": [4], "wrong_key_downloads": [5], "foreign_pdf_downloads": [6],
            "not_authorized_rows": [7]})");
        QCOMPARE(int(s.document_types.at(1)), int(DocType::GuiaRemision));
        QCOMPARE(int(s.document_types.at(2)), int(DocType::Retencion1));
        // A map of rows leaves the "all" flag off; the flag is set by the text "all" in place of
        // the map, as the last check of this test does.
        QVERIFY(!s.all_document_types);
        QVERIFY(s.all_xml_shapes);
        QCOMPARE(s.old_authorization, std::set<int>{3});
        QCOMPARE(s.emission_dates.at(4), QStringLiteral("28/02/2024"));
        QCOMPARE(s.buyer_ids.at(5), QStringLiteral("9999999999999"));
        QCOMPARE(s.html_as_xml_downloads, std::set<int>{1});
        QCOMPARE(s.truncated_downloads, (std::set<int>{2, 3}));
        QCOMPARE(s.not_authorized_downloads, std::set<int>{4});
        QCOMPARE(s.wrong_key_downloads, std::set<int>{5});
        QCOMPARE(s.foreign_pdf_downloads, std::set<int>{6});
        QCOMPARE(s.not_authorized_rows, std::set<int>{7});
        QVERIFY(parse_scenario(R"({"document_types": "all"})").all_document_types);
    }

    // Without a paginator the page size no longer counts: rows_per_page() grows to the 120
    // documents although page_size says 50.
    void no_paginator_shows_everything_on_one_page()
    {
        const Scenario s = parse_scenario(R"({"documents": 120, "page_size": 50, "paginator": false})");
        QCOMPARE(s.page_count(), 1);
        QCOMPARE(s.rows_per_page(), 120);
        // No documents still make one page, an empty one; plain rounding up of 0 / 50 would give
        // none.
        QCOMPARE(parse_scenario(R"({"documents": 0})").page_count(), 1);
        // An exact multiple must not add an empty page: 100 / 50 is 2, where "divide and add one"
        // would give 3.
        QCOMPARE(parse_scenario(R"({"documents": 100, "page_size": 50})").page_count(), 2);
    }

    // The second column holds what the message must contain. Keys at the top level are expected in
    // quotes, while entries inside a list or map are expected as a path, with [i] for the position
    // in the list and a dot before a map key.
    void bad_input_is_refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("malformed") << QByteArray("{\"documents\": 3,") << QStringLiteral("mal formado");
        QTest::newRow("not an object") << QByteArray("[1, 2]") << QStringLiteral("objeto");
        // An unknown key is an error rather than being skipped; otherwise a misspelt switch would
        // quietly leave its default in force.
        QTest::newRow("unknown key") << QByteArray(R"({"documentos": 3})") << QStringLiteral("\"documentos\"");
        QTest::newRow("kind") << QByteArray(R"({"kind": "recibido"})") << QStringLiteral("\"kind\"");
        QTest::newRow("ruc too short") << QByteArray(R"({"ruc": "179001234"})") << QStringLiteral("\"ruc\"");
        // The digits are right but the type is wrong: a ruc has to be a JSON string.
        QTest::newRow("ruc as number") << QByteArray(R"({"ruc": 1790012345001})") << QStringLiteral("\"ruc\"");
        QTest::newRow("month 13") << QByteArray(R"({"month": 13})") << QStringLiteral("\"month\"");
        QTest::newRow("year text") << QByteArray(R"({"year": "2024"})") << QStringLiteral("\"year\"");
        QTest::newRow("too many documents") << QByteArray(R"({"documents": 100001})") << QStringLiteral("\"documents\"");
        QTest::newRow("negative documents") << QByteArray(R"({"documents": -1})") << QStringLiteral("\"documents\"");
        QTest::newRow("fractional page size") << QByteArray(R"({"page_size": 2.5})") << QStringLiteral("\"page_size\"");
        QTest::newRow("page size 0") << QByteArray(R"({"page_size": 0})") << QStringLiteral("\"page_size\"");
        QTest::newRow("start page beyond last") << QByteArray(R"({"documents": 60, "start_page": 3})") << QStringLiteral("\"start_page\"");
        // Zero is refused although -1 is accepted, because -1 has a meaning of its own.
        QTest::newRow("start page 0") << QByteArray(R"({"start_page": 0})") << QStringLiteral("\"start_page\"");
        QTest::newRow("frame index 10") << QByteArray(R"({"frame_index": 10})") << QStringLiteral("\"frame_index\"");
        // The index in the message is the place in the list, not the page: page 2 is the first
        // entry, hence [0].
        QTest::newRow("error page beyond last") << QByteArray(R"({"server_error_before_page": [2]})")
                                                << QStringLiteral("server_error_before_page[0]");
        QTest::newRow("error page entry key") << QByteArray(R"({"server_error_before_page": [{"pagina": 1}]})")
                                              << QStringLiteral("pagina");
        QTest::newRow("error mode") << QByteArray(R"({"server_error_mode": "popup"})") << QStringLiteral("\"server_error_mode\"");
        QTest::newRow("serial 0") << QByteArray(R"({"hang_downloads": [0]})") << QStringLiteral("hang_downloads[0]");
        QTest::newRow("slow key") << QByteArray(R"({"slow_downloads": {"first": {"before_ms": 1}}})")
                                  << QStringLiteral("slow_downloads.first");
        QTest::newRow("slow inner key") << QByteArray(R"({"slow_downloads": {"1": {"after_ms": 1}}})")
                                        << QStringLiteral("slow_downloads.1.after_ms");
        // Rows count from 0, so 5 documents end at row 4 and row 5 is the first one too many.
        QTest::newRow("row beyond documents") << QByteArray(R"({"documents": 5, "rows_without_xml": [5]})")
                                              << QStringLiteral("rows_without_xml[0]");
        QTest::newRow("duplicate of itself") << QByteArray(R"({"duplicate_keys": [[1, 1]]})") << QStringLiteral("duplicate_keys[0]");
        QTest::newRow("duplicate not a pair") << QByteArray(R"({"duplicate_keys": [[1, 2, 3]]})") << QStringLiteral("duplicate_keys[0]");
        // Row 1 would be a copy of row 0 and also the source for row 2. Each pair is valid alone,
        // so the row asks for the key without a position.
        QTest::newRow("duplicate chain") << QByteArray(R"({"duplicate_keys": [[0, 1], [1, 2]]})") << QStringLiteral("duplicate_keys");
        QTest::newRow("tipo serie row") << QByteArray(R"({"tipo_serie": {"x": "a"}})") << QStringLiteral("tipo_serie.x");
        QTest::newRow("ruc display") << QByteArray(R"({"ruc_display": "title"})") << QStringLiteral("\"ruc_display\"");
        QTest::newRow("counterpart row") << QByteArray(R"({"documents": 3, "counterpart_name": {"3": "A"}})")
                                         << QStringLiteral("counterpart_name.3");
        QTest::newRow("counterpart not a text") << QByteArray(R"({"counterpart_name": {"0": 5}})")
                                                << QStringLiteral("counterpart_name.0");
        QTest::newRow("headers empty") << QByteArray(R"({"headers": []})") << QStringLiteral("\"headers\"");
        QTest::newRow("header field") << QByteArray(R"({"headers": [{"title": "A", "field": "monto"}]})")
                                      << QStringLiteral("headers[0].field");
        QTest::newRow("bool as number") << QByteArray(R"({"no_ids": 1})") << QStringLiteral("\"no_ids\"");
        QTest::newRow("delay of a page beyond last") << QByteArray(R"({"documents": 60, "page_delay_ms": {"3": 100}})")
                                                     << QStringLiteral("page_delay_ms.3");
        QTest::newRow("page delay too long") << QByteArray(R"({"page_delay_ms": {"1": 60001}})")
                                             << QStringLiteral("page_delay_ms.1");
        QTest::newRow("covered row beyond documents") << QByteArray(R"({"documents": 5, "covered_links": [5]})")
                                                      << QStringLiteral("covered_links[0]");
        QTest::newRow("session files negative") << QByteArray(R"({"session_ends_after_files": -1})")
                                                << QStringLiteral("\"session_ends_after_files\"");
        QTest::newRow("session files as text") << QByteArray(R"({"session_ends_after_files": "6"})")
                                               << QStringLiteral("\"session_ends_after_files\"");
        QTest::newRow("next never disabled as text") << QByteArray(R"({"next_never_disabled": "yes"})")
                                                     << QStringLiteral("\"next_never_disabled\"");
        QTest::newRow("start page status of no error") << QByteArray(R"({"start_page_status": 302})")
                                                       << QStringLiteral("\"start_page_status\"");
        QTest::newRow("script loop of no download") << QByteArray(R"({"script_loop_after_download": {"first": 100}})")
                                                    << QStringLiteral("script_loop_after_download.first");
        QTest::newRow("script loop of no time") << QByteArray(R"({"script_loop_after_download": {"2": 0}})")
                                                << QStringLiteral("script_loop_after_download.2");
        // Document contents and their faults.
        QTest::newRow("unknown document type") << QByteArray(R"({"document_types": {"0": "recibo"}})")
                                               << QStringLiteral("\"document_types.0\"");
        QTest::newRow("document types as a list") << QByteArray(R"({"document_types": ["factura"]})")
                                                  << QStringLiteral("\"document_types\"");
        QTest::newRow("shape of no row") << QByteArray(R"({"documents": 2, "xml_shapes": {"2": "firmado"}})")
                                         << QStringLiteral("\"xml_shapes.2\"");
        QTest::newRow("emission date form") << QByteArray(R"({"emission_dates": {"0": "2024-03-01"}})")
                                            << QStringLiteral("\"emission_dates.0\"");
        // The text has the right form but February has no 30th day, so the form check alone is not
        // enough. This message is matched by the date it quotes, not by the key.
        QTest::newRow("emission date not in the calendar") << QByteArray(R"({"emission_dates": {"0": "30/02/2024"}})")
                                                           << QStringLiteral("30/02/2024 no es una fecha");
        QTest::newRow("buyer id with a space") << QByteArray(R"({"buyer_ids": {"0": "A 123"}})") << QStringLiteral("\"buyer_ids.0\"");
        QTest::newRow("truncated serial 0") << QByteArray(R"({"truncated_downloads": [0]})") << QStringLiteral("truncated_downloads[0]");
        QTest::newRow("old authorization row") << QByteArray(R"({"documents": 2, "old_authorization": [2]})")
                                               << QStringLiteral("old_authorization[0]");
    }
    // Each row must end in a ScenarioError. Another kind of exception is not caught here and so
    // also counts against the row.
    void bad_input_is_refused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        try {
            parse_scenario(json);
            // Reached when parse_scenario returns normally, which means that bad input was let
            // through.
            QFAIL("accepted");
        } catch (const ScenarioError& e) {
            QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
        }
    }

private:
    std::unique_ptr<velarix::test::TestEnv> m_env;
};

// Runs the class under a QCoreApplication, so no display is needed. The moc include below belongs
// with it, since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSimScenario)
#include "tst_sim_scenario.moc"

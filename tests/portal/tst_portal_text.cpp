// Header normalisation, header maps, column choice and the query patterns, on plain strings.
#include "portal/QueryPatterns.h"
#include "portal/TableLocator.h"
#include "support/RunSuites.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace velarix::portal;
namespace pat = velarix::portal::patterns;

using OptStr = std::optional<QString>;
using OptInt = std::optional<int>;
// Checks the text rules behind reading the portal's tables and query form, with no browser
// involved. Header cells are normalised, gathered into a map from text to column position, and
// searched for candidate names; table labels are read for their kind and frame; and the query
// patterns pull RUC, year, month and date out of free text or recognise a server error page. The
// suites are data-driven, with the slots ending in _data supplying rows to the slot of the same
// name, and main runs them one after another in one process. The metatype declarations let
// optionals and header maps serve as test columns.
Q_DECLARE_METATYPE(OptStr)
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(HeaderMap)

namespace {
// Gives the empty result the exact type of the column, which a bare std::nullopt in a row would
// not have.
OptStr none()
{
    return std::nullopt;
}
// Decodes the bytes as UTF-8 and wraps them as a present value, so even an empty string would
// differ from none().
OptStr some(const char* s)
{
    return QString::fromUtf8(s);
}
} // namespace

class TestNormHeader : public QObject {
    Q_OBJECT
private slots:
    // Each row isolates one step of the normalisation, so a failing row name tells which step
    // changed.
    void normalises_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("issue date") << QStringLiteral("F. Emisión") << QStringLiteral("f emision");
        QTest::newRow("key and authorisation") << QStringLiteral("Clave de Acceso / Nro. de Autorización")
                                               << QStringLiteral("clave de acceso / nro de autorizacion");
        // The space left at the end shows that trimming does not come last: the stop turns into a
        // space after the ends were cut. Code that compares against normalised text has to expect
        // "nro " here, not "nro".
        QTest::newRow("trailing full stop keeps a space") << QStringLiteral("Nro.") << QStringLiteral("nro ");
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("null") << QString() << QStringLiteral("");
        QTest::newRow("outer white space trimmed") << QStringLiteral("  \t RUC \n") << QStringLiteral("ruc");
        // No-break spaces and tabs count as white space, and a mixed run of them shrinks to one
        // ordinary space.
        QTest::newRow("no-break space and runs") << QStringLiteral("Tipo\u00a0\u00a0 y\t\tserie")
                                                 << QStringLiteral("tipo y serie");
        QTest::newRow("eñe and diaeresis") << QStringLiteral("Año Pingüino") << QStringLiteral("ano pinguino");
        // The accent arrives as a separate combining character after the o and must vanish just
        // like the one in a precomposed ó.
        QTest::newRow("decomposed input") << QStringLiteral("Emisio\u0301n") << QStringLiteral("emision");
        QTest::newRow("upper-case accents") << QStringLiteral("ÁÉÍÓÚ") << QStringLiteral("aeiou");
        // In "F. Emisión" the stop and the space after it likewise merge into a single space.
        QTest::newRow("stops become one space each run") << QStringLiteral("a..b") << QStringLiteral("a b");
        // U+00B4 is an accent that stands as a character of its own, not a combining mark. A
        // compatibility decomposition would break it into a space and a combining accent and so
        // change the text; this row guards against that.
        QTest::newRow("spacing marks stay") << QStringLiteral("a\u00b4b") << QStringLiteral("a\u00b4b");
    }
    void normalises()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        const QString got = _norm_header(in);
        QCOMPARE(got, out);
        // QCOMPARE treats a null QString and an empty one as equal, so the null input needs this
        // separate check that the result is empty but not null.
        QVERIFY(!got.isNull());
    }
};

class TestHeaderMap : public QObject {
    Q_OBJECT
private slots:
    void maps_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<HeaderMap>("expected");
        // Positions must match the table's real columns. The blank first cell gets no entry but
        // still uses up position 0, so RUC sits at 1.
        QTest::newRow("empty cell counted, not entered")
            << QStringList{QString(), QStringLiteral("RUC"), QStringLiteral("Clave de acceso")}
            << HeaderMap{{QStringLiteral("ruc"), 1}, {QStringLiteral("clave de acceso"), 2}};
        QTest::newRow("repeat keeps the later position")
            << QStringList{QStringLiteral("Tipo"), QStringLiteral("Tipo")} << HeaderMap{{QStringLiteral("tipo"), 1}};
        // "A" and "a" normalise to the same text. The entry takes the later position 2 but stays
        // ahead of "b", and the blank cell at position 3 is left out. The order of entries matters
        // because find_idx goes through them in turn.
        QTest::newRow("repeat keeps its first place")
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("a"), QStringLiteral(" ")}
            << HeaderMap{{QStringLiteral("a"), 2}, {QStringLiteral("b"), 1}};
        QTest::newRow("no headers") << QStringList{} << HeaderMap{};
        // Both spellings become "f emision", so they fall together into one entry holding the
        // second position.
        QTest::newRow("headers normalise before comparing")
            << QStringList{QStringLiteral("F. Emisión"), QStringLiteral("f emision")}
            << HeaderMap{{QStringLiteral("f emision"), 1}};
    }
    void maps()
    {
        QFETCH(QStringList, headers);
        QFETCH(HeaderMap, expected);
        QCOMPARE(header_map_from_texts(headers), expected);
    }
};

// A candidate matches when it is contained in a normalised header, so "clave" is enough to find
// "clave de acceso".
class TestFindIdx : public QObject {
    Q_OBJECT
private slots:
    void finds_data()
    {
        QTest::addColumn<HeaderMap>("map");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<OptInt>("def");
        QTest::addColumn<OptInt>("expected");
        const HeaderMap portal{{QStringLiteral("fecha autorizacion"), 0},
                               {QStringLiteral("clave de acceso / nro de autorizacion"), 1}};
        // The headers are walked first and the candidates tried against each. "fecha autorizacion"
        // contains the second candidate, so column 0 wins although the first candidate fits column
        // 1. A broad candidate can therefore take a column away from a precise one.
        QTest::newRow("header order before candidate order")
            << portal << QStringList{QStringLiteral("clave de acceso"), QStringLiteral("autorizacion")} << OptInt()
            << OptInt(0);
        // With the broad candidate gone, the key column is found. The default of 7 differs from
        // the right answer, so falling back by mistake would show.
        QTest::newRow("precise candidate alone") << portal << QStringList{QStringLiteral("clave de acceso")}
                                                 << OptInt(7) << OptInt(1);
        QTest::newRow("no match gives the default") << portal << QStringList{QStringLiteral("ruc")} << OptInt(4)
                                                    << OptInt(4);
        // An empty default is passed through as an empty result, so a caller can tell "no such
        // column" from column 0.
        QTest::newRow("empty map, null default") << HeaderMap{} << QStringList{QStringLiteral("ruc")} << OptInt()
                                                 << OptInt();
        QTest::newRow("empty map, default") << HeaderMap{} << QStringList{QStringLiteral("ruc")} << OptInt(2)
                                            << OptInt(2);
        QTest::newRow("no candidates") << portal << QStringList{} << OptInt(3) << OptInt(3);
        // The matching entry is second in the map but stands for column 2. Returning the entry's
        // index would give 1.
        QTest::newRow("position is the column, not the order")
            << HeaderMap{{QStringLiteral("ruc"), 1}, {QStringLiteral("clave de acceso"), 2}}
            << QStringList{QStringLiteral("clave")} << OptInt() << OptInt(2);
    }
    void finds()
    {
        QFETCH(HeaderMap, map);
        QFETCH(QStringList, candidates);
        QFETCH(OptInt, def);
        QFETCH(OptInt, expected);
        QCOMPARE(find_idx(map, candidates, def), expected);
    }
};

class TestTableKind : public QObject {
    Q_OBJECT
private slots:
    // A label found by its header says nothing about the kind of table and counts as not issued.
    // The comparison respects case, so a label in lower case is not recognised.
    void issued_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("emitidos");
        QTest::newRow("issued") << QStringLiteral("CompEmitidos") << true;
        QTest::newRow("issued in a frame") << QStringLiteral("CompEmitidos_iframe[0]") << true;
        QTest::newRow("received") << QStringLiteral("CompRecibidos") << false;
        QTest::newRow("by header") << QStringLiteral("DetectadaPorEncabezado_iframe[1]") << false;
        QTest::newRow("case as written") << QStringLiteral("compemitidos") << false;
        QTest::newRow("nothing") << QString() << false;
    }
    void issued()
    {
        QFETCH(QString, label);
        QFETCH(bool, emitidos);
        QCOMPARE(es_tabla_emitidos(label), emitidos);
    }

    // The frame number is read from a suffix such as "_iframe[12]", which must contain digits and
    // close the label. Anything after the bracket, or nothing inside it, gives no frame.
    void frame_index_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("idx"); // -1: no frame
        QTest::newRow("page") << "CompRecibidos" << -1;
        QTest::newRow("issued page") << "CompEmitidos" << -1;
        QTest::newRow("first frame") << "CompRecibidos_iframe[0]" << 0;
        QTest::newRow("issued frame") << "CompEmitidos_iframe[3]" << 3;
        QTest::newRow("header frame") << "DetectadaPorEncabezado_iframe[12]" << 12;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("no digits") << "CompRecibidos_iframe[]" << -1;
        QTest::newRow("not at end") << "CompRecibidos_iframe[1]x" << -1;
    }
    void frame_index()
    {
        QFETCH(QString, label);
        QFETCH(int, idx);
        const auto got = indice_marco(label);
        // Settles whether there is a value before it is read. On a mismatch QCOMPARE leaves the
        // function, so an empty optional is not dereferenced below.
        QCOMPARE(got.has_value(), idx >= 0);
        if (idx >= 0)
            QCOMPARE(*got, idx);
    }
};

class TestQueryPatterns : public QObject {
    Q_OBJECT
private slots:
    // A RUC or cédula is a run of exactly 13 or 10 digits standing alone.
    void ruc_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("13 digits") << QStringLiteral("1790012345001") << some("1790012345001");
        QTest::newRow("10 digits") << QStringLiteral("cédula 0912345678.") << some("0912345678");
        QTest::newRow("9 digits") << QStringLiteral("091234567") << none();
        // A longer run must not be cut down to its first 13 or 10 digits, which would yield a
        // plausible but false number.
        QTest::newRow("14 digits never match") << QStringLiteral("17900123450012") << none();
        QTest::newRow("after a colon") << QStringLiteral("RUC:1790012345001") << some("1790012345001");
        // A letter directly before the digits spoils the boundary, whereas the colon in the row
        // above does not.
        QTest::newRow("glued to letters") << QStringLiteral("RUC1790012345001") << none();
        QTest::newRow("first of two") << QStringLiteral("0912345678 y 1790012345001") << some("0912345678");
        QTest::newRow("empty") << QString() << none();
    }
    void ruc()
    {
        QFETCH(QString, text);
        QFETCH(OptStr, expected);
        QCOMPARE(pat::buscar_ruc(text), expected);
    }

    // The rows set the account's own number against supplier numbers on the same page. A number
    // directly after a RUC label is preferred; without one, the first number that fits is taken.
    void ruc_in_page_texts_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("line of its own") << QStringList{QStringLiteral("Consulta\nRUC: 1790012345001\nfin"),
                                                        QStringLiteral("Portal")}
                                         << some("1790012345001");
        QTest::newRow("header with written dots")
            << QStringList{QStringLiteral("Bienvenido CONTRIBUYENTE DE PRUEBA · RUC: 1712345678001 · Cerrar sesión")}
            << some("1712345678001");
        QTest::newRow("header whose dots are drawn, suppliers after it")
            << QStringList{QStringLiteral("Bienvenido CONTRIBUYENTE DE PRUEBA RUC: 1712345678001 Cerrar sesión\n"
                                          "1\t0990017514001\nPROVEEDOR S.A.\tFactura 001-001-000000123")}
            << some("1712345678001");
        QTest::newRow("label and number in two elements")
            << QStringList{QStringLiteral("Contribuyente\nRUC:\n1712345678001\nSalir"), QStringLiteral("RUC:")}
            << some("1712345678001");
        // The column title also contains "RUC", but words follow it rather than a number, so it
        // does not count as a label for the supplier below. The account's number wins although it
        // comes later.
        QTest::newRow("supplier column before the header")
            << QStringList{QStringLiteral("RUC y Razón social emisor\n0990017514001\nPROVEEDOR S.A.\n"
                                          "Bienvenido RUC 1712345678001 Cerrar sesión"),
                           QStringLiteral("RUC y Razón social emisor"), QStringLiteral("Bienvenido RUC 1712345678001")}
            << some("1712345678001");
        // Labelled numbers are looked for in all the texts before an unlabelled one is accepted.
        // Settling each text in turn would return the supplier's number from the first. The label
        // may also be written with stops.
        QTest::newRow("labelled number in a later text")
            << QStringList{QStringLiteral("Usuario 0990017514001"), QStringLiteral("R.U.C.: 1712345678001")}
            << some("1712345678001");
        QTest::newRow("label in any case") << QStringList{QStringLiteral("Proveedor 0990017514001 · ruc 1712345678001")}
                                           << some("1712345678001");
        // "1712 345 678 001" is put together to 1712345678001, and the label still beats the
        // unbroken number in front of it.
        QTest::newRow("labelled digits split by spaces")
            << QStringList{QStringLiteral("0990017514001 RUC: 1712 345 678 001 Salir")} << some("1712345678001");
        QTest::newRow("a label inside a word is none")
            << QStringList{QStringLiteral("0990017514001 CRUC: 1712345678001")} << some("0990017514001");
        // The label is followed by 14 digits, which fit no valid length and are not shortened. The
        // search then falls back to the first number that does fit.
        QTest::newRow("too long after the label, the first number decides")
            << QStringList{QStringLiteral("RUC: 17123456780012 proveedor 0990017514001")} << some("0990017514001");
        QTest::newRow("a number keeps its boundary against words")
            << QStringList{QStringLiteral("Usuario 1790012345001 Salir")} << some("1790012345001");
        QTest::newRow("digits split by spaces join")
            << QStringList{QStringLiteral("usuario: 179 001 234 5001")} << some("1790012345001");
        QTest::newRow("texts do not run into each other")
            << QStringList{QStringLiteral("RUC: 1790012345001"), QStringLiteral("Consulta"), QStringLiteral("SRI")}
            << some("1790012345001");
        // The two pieces have 5 and 8 digits and would make a perfect 13 if joined. Spaces inside
        // one text may be bridged, but the gap between two texts may not.
        QTest::newRow("a number is not joined across texts")
            << QStringList{QStringLiteral("ruc:17900"), QStringLiteral("12345001")} << none();
        QTest::newRow("line break keeps the boundary")
            << QStringList{QStringLiteral("Contribuyente\n1790012345001")} << some("1790012345001");
        QTest::newRow("no digits") << QStringList{QStringLiteral("Usuario"), QString()} << none();
        QTest::newRow("no RUC at all") << QStringList{QStringLiteral("RUC: no disponible"), QStringLiteral("SRI 2024")}
                                       << none();
    }
    void ruc_in_page_texts()
    {
        QFETCH(QStringList, texts);
        QFETCH(OptStr, expected);
        QCOMPARE(pat::buscar_ruc_en_textos(texts), expected);
    }

    // Years from 2000 to 2099 are accepted when they stand alone. In "120245" the digits 2024 sit
    // inside a longer number and are ignored.
    void year_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("alone") << QStringLiteral("2024") << some("2024");
        QTest::newRow("in text") << QStringLiteral("Año: 2031.") << some("2031");
        QTest::newRow("1999") << QStringLiteral("1999") << none();
        QTest::newRow("2100") << QStringLiteral("2100") << none();
        QTest::newRow("inside a longer number") << QStringLiteral("120245") << none();
        QTest::newRow("in a date") << QStringLiteral("01/03/2024") << some("2024");
    }
    void year()
    {
        QFETCH(QString, text);
        QFETCH(OptStr, expected);
        QCOMPARE(pat::buscar_anio(text), expected);
    }

    // Results have two digits whatever the input had, so "3" and "03" both give "03".
    void month_number_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("3") << QStringLiteral("3") << some("03");
        QTest::newRow("03") << QStringLiteral("03") << some("03");
        QTest::newRow("10") << QStringLiteral("mes 10") << some("10");
        QTest::newRow("12") << QStringLiteral("12") << some("12");
        QTest::newRow("13") << QStringLiteral("13") << none();
        QTest::newRow("0") << QStringLiteral("0") << none();
        QTest::newRow("inside 2024") << QStringLiteral("2024") << none();
        QTest::newRow("inside 2012") << QStringLiteral("2012") << none();
        // 2024 is too long and 13 is no month, so both are passed over and 7 is the answer; the 9
        // after it is not reached.
        QTest::newRow("first standing alone") << QStringLiteral("2024 13 7 9") << some("07");
    }
    void month_number()
    {
        QFETCH(QString, text);
        QFETCH(OptStr, expected);
        QCOMPARE(pat::buscar_mes_numero(text), expected);
    }

    void month_name_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptStr>("expected");
        QTest::newRow("any case") << QStringLiteral("MaRzO") << some("03");
        QTest::newRow("september") << QStringLiteral("Septiembre 2024") << some("09");
        // The names are tried in calendar order and the first one present wins, wherever it stands
        // in the text. Here enero beats diciembre although it is written last.
        QTest::newRow("table order, not text order") << QStringLiteral("diciembre a enero") << some("01");
        // Names match inside longer words: "desmayo" ends in "mayo" and gives 05. Callers should
        // pass text where this cannot mislead.
        QTest::newRow("inside a word") << QStringLiteral("desmayo") << some("05");
        QTest::newRow("no name") << QStringLiteral("03/2024") << none();
        // Accents are not removed here, unlike in header normalisation, so a combining mark after
        // the a keeps "marzo" from matching.
        QTest::newRow("accent breaks the name") << QStringLiteral("ma\u0301rzo") << none();
    }
    void month_name()
    {
        QFETCH(QString, text);
        QFETCH(OptStr, expected);
        QCOMPARE(pat::buscar_mes_nombre(text), expected);
    }

    // The order of this table decides which month wins when a text names several, so it is pinned
    // along with the contents.
    void month_table_order()
    {
        const QStringList names{"enero", "febrero", "marzo", "abril", "mayo", "junio",
                                "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"};
        const auto& table = pat::meses_map();
        QCOMPARE(int(table.size()), 12);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(table[i].first, names[i]);
            // Builds the expected number with two places filled by zero: index 8 gives "09".
            QCOMPARE(table[i].second, QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        }
    }

    // Dates are read as day, month, year with slashes. The result is the year and the month, the
    // latter padded, so 1/3/2024 gives 2024 and 03.
    void date_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("month");
        QTest::newRow("01/03/2024") << QStringLiteral("01/03/2024") << true << QStringLiteral("2024")
                                    << QStringLiteral("03");
        QTest::newRow("short parts") << QStringLiteral("desde 1/3/2024") << true << QStringLiteral("2024")
                                     << QStringLiteral("03");
        QTest::newRow("month 13 passed over") << QStringLiteral("15/13/2024") << false << QString() << QString();
        // A first date with an impossible month ends the search; the valid date after it is not
        // tried.
        QTest::newRow("only the first date counts") << QStringLiteral("15/13/2024 - 01/03/2024") << false
                                                    << QString() << QString();
        QTest::newRow("month 00") << QStringLiteral("1/00/2024") << false << QString() << QString();
        QTest::newRow("iso dates are no match") << QStringLiteral("2024-03-01") << false << QString() << QString();
    }
    void date()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QString, year);
        QFETCH(QString, month);
        const auto got = pat::buscar_fecha_anio_mes(text);
        QCOMPARE(got.has_value(), found);
        if (found) {
            QCOMPARE(got->first, year);
            QCOMPARE(got->second, month);
        }
    }

    // buscar_fecha returns the parts as written, with no padding and no range check, so month 13
    // passes here. It is buscar_fecha_anio_mes that refuses such a month.
    void raw_date_keeps_what_was_written()
    {
        const auto f = pat::buscar_fecha(QStringLiteral("x 5/13/2024 y"));
        QVERIFY(f.has_value());
        QCOMPARE(f->dia, QStringLiteral("5"));
        QCOMPARE(f->mes, QStringLiteral("13"));
        QCOMPARE(f->anio, QStringLiteral("2024"));
    }

    // A marker anywhere in the source is enough. The title needs two signs together, "error" along
    // with either 500 or JBoss, so a page titled "500 documentos" is not mistaken for a failure.
    void server_error_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("error");
        QTest::newRow("marker in any case") << QStringLiteral("<h1>Error Interno DEL Servidor</h1>")
                                            << QStringLiteral("SRI") << true;
        QTest::newRow("jboss code") << QStringLiteral("<p>JBWEB000065: ...</p>") << QString() << true;
        QTest::newRow("http status 500") << QStringLiteral("HTTP Status 500 - ") << QString() << true;
        QTest::newRow("title error 500") << QStringLiteral("<p>hola</p>") << QStringLiteral("Error 500") << true;
        QTest::newRow("title error jboss") << QString() << QStringLiteral("JBoss Web - Error report") << true;
        QTest::newRow("title error alone") << QString() << QStringLiteral("Error") << false;
        QTest::newRow("title 500 alone") << QString() << QStringLiteral("500 documentos") << false;
        QTest::newRow("ordinary page") << QStringLiteral("<table></table>") << QStringLiteral("Comprobantes")
                                       << false;
    }
    void server_error()
    {
        QFETCH(QString, source);
        QFETCH(QString, title);
        QFETCH(bool, error);
        QCOMPARE(pat::es_error_servidor(source, title), error);
    }

    // The markers are kept in lower case, while the rows above show that page text matches in any
    // case. A new marker has to be added to this list too.
    void server_markers_in_order()
    {
        const QStringList expected{"http status 500", "jboss web", "arithmeticexception",
                                   "servlet exception", "internal server error", "error interno del servidor",
                                   "jbweb000065", "jbweb000069", "jbweb000145"};
        QCOMPARE(pat::errores_servidor(), expected);
    }
};

// Five test classes share this program, so it has a main of its own in place of Qt's single-class
// macro. The application object and the environment are created first and outlive all the suites,
// and the result of run_suites becomes the exit code.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velarix::test::TestEnv env;
    return velarix::test::run_suites<TestNormHeader, TestHeaderMap, TestFindIdx, TestTableKind,
                                     TestQueryPatterns>(argc, argv);
}

#include "tst_portal_text.moc"

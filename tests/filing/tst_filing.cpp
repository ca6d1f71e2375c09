// The download folders, the finished-download wait on real files, and filing without overwriting.
#include "core/Pacing.h"
#include "core/UserFolders.h"
#include "download/Destination.h"
#include "download/DownloadWait.h"
#include "download/Filing.h"
#include "download/FolderWatch.h"
#include "support/DownloadTestAccess.h"
#include "support/RunSuites.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using namespace velarix::download;
using velarix::core::DEST_BASE;
using velarix::core::Pacing;
using velarix::core::TEMP_DOWNLOADS_DIR;
using OptStr = std::optional<QString>;

namespace {

// The destination as a run is handed it: the Velarix folder of the test's home.
Destino en_la_base()
{
    // DEST_BASE() is asked again on each call, so the result follows the home in force at that
    // moment. Call it only once a TestEnv exists.
    return Destino(DEST_BASE());
}

// Opening with WriteOnly truncates, so an existing file is replaced, and the QFile destructor
// closes it before the helper returns. The folder must already exist. A failed check here leaves
// only this helper: the failure is recorded, but the calling test goes on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Gives an empty array both for a file that cannot be opened and for one with no bytes, so the
// tests compare against content that is not empty.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Qt sets file times only through an open file. ReadWrite keeps the content, while WriteOnly alone
// would cut the file to nothing. Call it after the last write, because writing moves the time
// again.
void set_mtime(const QString& path, const QDateTime& t)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(t, QFileDevice::FileModificationTime));
}

} // namespace

// Checks where the temporary and final folders lie for a given environment. Qt Test runs a slot
// once for each row of the slot with the same name plus "_data", so each row here gets its own
// TestEnv.
class TestFolders : public QObject {
    Q_OBJECT
private slots:
    void temp_downloads_data()
    {
        // An empty value leaves the variable as TestEnv set it.
        QTest::addColumn<QString>("localappdata"); // "-": unset; otherwise under the test root
        QTest::addColumn<bool>("under_localappdata");
        QTest::newRow("LOCALAPPDATA set") << QString() << true;
        QTest::newRow("LOCALAPPDATA unset") << QStringLiteral("-") << false;
        // Not created: the home's standard place is used.
        QTest::newRow("LOCALAPPDATA names nothing") << QStringLiteral("gone") << false;
    }
    void temp_downloads()
    {
        QFETCH(QString, localappdata);
        QFETCH(bool, under_localappdata);
        // Must come before the variable is changed: the folders below hang from its root, and its
        // own value for LOCALAPPDATA is what the first row relies on.
        velarix::test::TestEnv env;
        // Three cases: "-" removes the variable, a name points it at a folder under the root that
        // is not made, and an empty value touches nothing.
        if (localappdata == QLatin1String("-"))
            qunsetenv("LOCALAPPDATA");
        else if (!localappdata.isEmpty())
            qputenv("LOCALAPPDATA", (env.root() + '/' + localappdata).toUtf8());
        const QString base = under_localappdata ? env.localappdata() : env.home() + QStringLiteral("/AppData/Local");
        QCOMPARE(TEMP_DOWNLOADS_DIR(), base + QStringLiteral("/Velarix/temp_downloads"));
        // Asking for the path must not create the folder the variable names, or a wrong setting
        // would leave stray folders behind. In the other rows this holds trivially.
        QVERIFY(!QFileInfo::exists(env.root() + QStringLiteral("/gone")));
    }
    // The final folder hangs from the home's Downloads, not from LOCALAPPDATA as the temporary one
    // does.
    void dest_base_in_downloads()
    {
        velarix::test::TestEnv env;
        QCOMPARE(DEST_BASE(), env.home() + QStringLiteral("/Downloads/Velarix"));
    }
};

// Pins the rules that turn free text into a file name without extension: replaced characters,
// white space, device names and trailing dots.
class TestNormalizeFilename : public QObject {
    Q_OBJECT
private slots:
    void normalizes_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain invoice") << QStringLiteral("Factura 001-001-000000123")
                                       << QStringLiteral("Factura 001-001-000000123");
        QTest::newRow("separators") << QStringLiteral("A/B:C") << QStringLiteral("A_B_C");
        QTest::newRow("line break and ends") << QStringLiteral(" a\nb ") << QStringLiteral("a b");
        // Each forbidden character becomes its own underscore, nine in and nine out. Unlike white
        // space, runs of them are not merged.
        QTest::newRow("all nine") << QStringLiteral("<>:\"/\\|?*") << QStringLiteral("_________");
        // Tabs and line breaks count as white space, not as control characters: the whole run
        // becomes one space and no underscore appears.
        QTest::newRow("white space runs") << QStringLiteral("a \t\r\n b") << QStringLiteral("a b");
        QTest::newRow("accents kept") << QStringLiteral("Nota de crédito Ñ") << QStringLiteral("Nota de crédito Ñ");
        // The literal is split in two because a hex escape takes as many hex digits as follow:
        // "\x01b" would be read as one character.
        QTest::newRow("control character") << QStringLiteral("a\x01" "b") << QStringLiteral("a_b");
        // Qt compares a null and an empty string as equal, so either result passes here.
        QTest::newRow("empty") << QString() << QStringLiteral("");
        // Names Windows keeps for devices, in any case, with or without an extension.
        QTest::newRow("CON") << QStringLiteral("CON") << QStringLiteral("CON_");
        QTest::newRow("con") << QStringLiteral("con") << QStringLiteral("con_");
        QTest::newRow("Aux") << QStringLiteral("Aux") << QStringLiteral("Aux_");
        QTest::newRow("nul with extension") << QStringLiteral("nul.txt") << QStringLiteral("nul_.txt");
        // Spaces between the device name and the dot do not hide it. The underscore goes right
        // before the first dot, after the space.
        QTest::newRow("PRN padded") << QStringLiteral("PRN .x") << QStringLiteral("PRN _.x");
        QTest::newRow("COM1") << QStringLiteral("COM1") << QStringLiteral("COM1_");
        // Only the part before the first dot decides: "lpt9" is the device, so the underscore goes
        // there and ".tar.gz" stays whole.
        QTest::newRow("lpt9 with two extensions") << QStringLiteral("lpt9.tar.gz") << QStringLiteral("lpt9_.tar.gz");
        // Windows reads the superscript digits one to three as port numbers too, so this name is
        // reserved just like COM1.
        QTest::newRow("COM superscript") << QStringLiteral("COM\u00b9") << QStringLiteral("COM\u00b9_");
        // This row and the three after it guard against matching too much: a port takes a single
        // digit other than 0, and the device name must fill the whole part before the first dot.
        QTest::newRow("COM0 is a name") << QStringLiteral("COM0") << QStringLiteral("COM0");
        QTest::newRow("COM10 is a name") << QStringLiteral("COM10") << QStringLiteral("COM10");
        QTest::newRow("CONSOLE is a name") << QStringLiteral("CONSOLE") << QStringLiteral("CONSOLE");
        QTest::newRow("device inside a name") << QStringLiteral("xCON") << QStringLiteral("xCON");
        // Windows drops a dot at the end of a name, so "Factura." and "Factura" would be the same
        // file there. The added underscore keeps the dot from being last.
        QTest::newRow("trailing dot") << QStringLiteral("Factura.") << QStringLiteral("Factura._");
        QTest::newRow("trailing dot after a space") << QStringLiteral("a .") << QStringLiteral("a ._");
        // Both rules apply in one pass: "aux" becomes "aux_", the dot stays, and the final
        // underscore protects it, which gives "aux_._".
        QTest::newRow("device and trailing dot") << QStringLiteral("aux.") << QStringLiteral("aux_._");
    }
    void normalizes()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // Running the function on its own result must change nothing. Otherwise a name cleaned
        // twice on its way to disk would differ from one cleaned once.
        QCOMPARE(normalize_filename(in), out);
        // A safe base stays as it is.
        QCOMPARE(normalize_filename(out), out);
    }
};

// Checks how a free path is picked in a folder: cleaned base, lower-case extension, then the
// counters _(1), _(2) and so on until nothing holds the name.
class TestUniqueFilename : public QObject {
    Q_OBJECT
private slots:
    void picks_free_name_data()
    {
        // Entries made in the folder beforehand; one that ends in "/" is made as a folder, the
        // others as files.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << QStringLiteral("K") << QStringLiteral("xml") << QStringLiteral("K.xml");
        QTest::newRow("taken once") << QStringList{QStringLiteral("K.xml")} << QStringLiteral("K")
                                    << QStringLiteral("xml") << QStringLiteral("K_(1).xml");
        QTest::newRow("taken twice") << QStringList{QStringLiteral("K.xml"), QStringLiteral("K_(1).xml")}
                                     << QStringLiteral("K") << QStringLiteral("xml") << QStringLiteral("K_(2).xml");
        // The counter is not one more than the highest in use: with K.pdf and K_(2).pdf present,
        // the search starts at 1, finds K_(1).pdf free and stops there.
        QTest::newRow("smallest free counter")
            << QStringList{QStringLiteral("K.pdf"), QStringLiteral("K_(2).pdf")} << QStringLiteral("K")
            << QStringLiteral("pdf") << QStringLiteral("K_(1).pdf");
        QTest::newRow("other extension is no clash") << QStringList{QStringLiteral("K.pdf")} << QStringLiteral("K")
                                                    << QStringLiteral("xml") << QStringLiteral("K.xml");
        QTest::newRow("extension in lower case") << QStringList{} << QStringLiteral("K") << QStringLiteral("XML")
                                                 << QStringLiteral("K.xml");
        // A folder and a file cannot share a name, so the check must look for any entry and not
        // only for regular files.
        QTest::newRow("a folder takes the name too") << QStringList{QStringLiteral("K.xml/")} << QStringLiteral("K")
                                                     << QStringLiteral("xml") << QStringLiteral("K_(1).xml");
        QTest::newRow("device name made safe") << QStringList{} << QStringLiteral("CON") << QStringLiteral("pdf")
                                               << QStringLiteral("CON_.pdf");
        // The base is cleaned before the extension is added, so its dot still counts as trailing:
        // "x." becomes "x._" and then "x._.pdf".
        QTest::newRow("trailing dot made safe") << QStringList{} << QStringLiteral("x.") << QStringLiteral("pdf")
                                                << QStringLiteral("x._.pdf");
        // normalize_filename leaves an empty base empty, so the underscore is put in by the name
        // picker. Without it the result would be ".pdf", a hidden file on Unix.
        QTest::newRow("empty base") << QStringList{} << QString() << QStringLiteral("pdf") << QStringLiteral("_.pdf");
    }
    void picks_free_name()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, base);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dst");
        QVERIFY(QDir().mkpath(dir));
        for (const QString& p : present) {
            // chopped(1) takes the slash off: "K.xml/" makes a folder called K.xml.
            if (p.endsWith('/'))
                QVERIFY(QDir(dir).mkdir(p.chopped(1)));
            else
                write_file(dir + '/' + p, "x");
        }
        const QString got = get_unique_filename(dir, base, ext);
        QCOMPARE(got, dir + '/' + expected);
        // The function only proposes a name and creates nothing. Another writer can therefore take
        // it before the move, a case TestMoveToRucYearMonth covers.
        QVERIFY(!QFileInfo::exists(got));
    }

    // The bases differ in bytes per character, since the limit counts UTF-8 bytes and not
    // characters.
    void long_names_are_shortened_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("ascii") << QString(300, QLatin1Char('a'));
        // 200 characters but 400 bytes in UTF-8, so a limit counted in characters would let this
        // name through.
        QTest::newRow("two-byte letters") << QString(200, QChar(0x00F1));
        // 100 symbols of four bytes each make 400 bytes. In a QString each one is a surrogate
        // pair, 200 units in all, so a cut can also fall inside a pair.
        QTest::newRow("four-byte letters") << QString::fromUcs4(std::u32string(100, U'\U0001F600').data(), 100);
        // The three spaces become one, which leaves 261 bytes. A cut at byte 251 would end the
        // base in that space, and the shortened base must not keep it.
        QTest::newRow("cut lands on spaces") << QString(250, QLatin1Char('b')) + QString(3, QLatin1Char(' ')) + QString(10, QLatin1Char('c'));
    }
    void long_names_are_shortened()
    {
        QFETCH(QString, base);
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dst");
        QVERIFY(QDir().mkpath(dir));
        QStringList names;
        // Each pass creates the file it was given, so the next pass must move on to a counter:
        // ".xml", then "_(1).xml", then "_(2).xml". The counter takes bytes too, so the base has
        // to give way to it.
        for (int i = 0; i < 3; ++i) {
            const QString path = get_unique_filename(dir, base, QStringLiteral("xml"));
            const QString name = QFileInfo(path).fileName();
            QVERIFY2(name.toUtf8().size() <= MAX_FILENAME_BYTES, qPrintable(QString::number(name.toUtf8().size())));
            QVERIFY(name.endsWith(i == 0 ? QStringLiteral(".xml") : QStringLiteral("_(%1).xml").arg(i)));
            // A space left at the end of the shortened base would show up right before the counter
            // or the extension.
            QVERIFY(!name.contains(QStringLiteral(" _(")) && !name.contains(QStringLiteral(" .xml")));
            // U+FFFD is what Qt puts in when it decodes a broken UTF-8 sequence, so it would
            // betray a cut through the middle of a character.
            QVERIFY(!name.contains(QChar(0xFFFD)));
            // What stands before the suffix must be an untouched beginning of the cleaned base.
            // The search finds the suffix because no base here contains ".xml" or "_(" itself.
            QVERIFY(normalize_filename(base).startsWith(name.left(name.indexOf(i == 0 ? QStringLiteral(".xml") : QStringLiteral("_(")))));
            // The name must really be creatable here.
            write_file(path, "x");
            QVERIFY(QFileInfo::exists(path));
            names << name;
        }
        // Three names cut from the same long base must still differ. If the cut swallowed the
        // counter, they would be equal.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
    }

#ifndef _WIN32
    // The link points at nothing, so QFileInfo::exists(), which follows links, reports it as
    // absent although the name K.xml is taken. Left out on Windows, where QFile::link makes a
    // shortcut file instead.
    void dangling_link_blocks_the_name()
    {
        velarix::test::TestEnv env;
        const QString dir = env.root();
        QVERIFY(QFile::link(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/K.xml")));
        QCOMPARE(get_unique_filename(dir, QStringLiteral("K"), QStringLiteral("xml")), dir + QStringLiteral("/K_(1).xml"));
    }
#endif
};

// Checks how a table label chooses the folder for issued or received documents.
class TestDirection : public QObject {
    Q_OBJECT
private slots:
    // "CompEmitidos" is recognised in any letter case and with a frame suffix after it. The other
    // labels here, the empty one included, give "recibidos".
    void direction_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dir");
        QTest::newRow("issued") << QStringLiteral("CompEmitidos") << QStringLiteral("emitidos");
        QTest::newRow("issued in a frame") << QStringLiteral("CompEmitidos_iframe[2]") << QStringLiteral("emitidos");
        QTest::newRow("lower case") << QStringLiteral("compemitidos") << QStringLiteral("emitidos");
        QTest::newRow("upper case") << QStringLiteral("COMPEMITIDOS") << QStringLiteral("emitidos");
        QTest::newRow("received") << QStringLiteral("CompRecibidos") << QStringLiteral("recibidos");
        QTest::newRow("by header") << QStringLiteral("DetectadaPorEncabezado") << QStringLiteral("recibidos");
        QTest::newRow("empty") << QString() << QStringLiteral("recibidos");
    }
    void direction()
    {
        QFETCH(QString, label);
        QFETCH(QString, dir);
        QCOMPARE(direccion_de_tabla(label), dir);
    }
};

namespace {
// What the rival writer puts in its file. It differs from the test's own bytes, so the content
// tells afterwards who wrote which file.
QString g_racing_content;
// Plays another program that takes the chosen name just before the move. NewOnly makes the open
// fail if the file is already there, so the rival never replaces anything either.
void create_chosen_target(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        f.write(g_racing_content.toUtf8());
}
} // namespace

// Checks filing into base/RUC/direction/year/month, both by rename and by copy, and above all that
// no existing file is ever replaced.
class TestMoveToRucYearMonth : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each row, even a failed one. Both settings outlive the test
    // function, so without the reset a forced copy or the rival writer would reach into later
    // tests.
    void cleanup()
    {
        DownloadTestAccess::set_force_copy(false);
        DownloadTestAccess::set_before_move(nullptr);
    }

    void files_into_tree_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("src_name");
        QTest::addColumn<QString>("ruc");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        // The same cases go through the rename and through the forced copy and must end the same,
        // four rows for each way.
        for (bool copy : {false, true}) {
            const char* how = copy ? "copy: " : "rename: ";
            // Two things change on the way: the file K.XML and the extension "XML" both end as
            // K.xml, since the name is built from the base and the extension and not from the
            // source name.
            QTest::newRow(QByteArray(how) + "upper-case xml")
                << copy << QStringLiteral("K.XML") << QStringLiteral("1790012345001") << QStringLiteral("K")
                << QStringLiteral("XML") << QStringLiteral("CompRecibidos")
                << QStringLiteral("1790012345001/recibidos/2024/03/K.xml");
            QTest::newRow(QByteArray(how) + "issued in a frame")
                << copy << QStringLiteral("f.pdf") << QStringLiteral("0912345678") << QStringLiteral("001-002-3")
                << QStringLiteral("pdf") << QStringLiteral("CompEmitidos_iframe[0]")
                << QStringLiteral("0912345678/emitidos/2024/03/001-002-3.pdf");
            // "SIN_RUC" is used as a folder name like a real number.
            QTest::newRow(QByteArray(how) + "by header, no RUC")
                << copy << QStringLiteral("x.pdf") << QStringLiteral("SIN_RUC") << QStringLiteral("K")
                << QStringLiteral("pdf") << QStringLiteral("DetectadaPorEncabezado")
                << QStringLiteral("SIN_RUC/recibidos/2024/03/K.pdf");
            QTest::newRow(QByteArray(how) + "device name")
                << copy << QStringLiteral("x.xml") << QStringLiteral("SIN_RUC") << QStringLiteral("nul")
                << QStringLiteral("xml") << QStringLiteral("CompRecibidos")
                << QStringLiteral("SIN_RUC/recibidos/2024/03/nul_.xml");
        }
    }
    void files_into_tree()
    {
        QFETCH(bool, copy);
        QFETCH(QString, src_name);
        QFETCH(QString, ruc);
        QFETCH(QString, base);
        QFETCH(QString, ext);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        velarix::test::TestEnv env;
        DownloadTestAccess::set_force_copy(copy);
        const QString tmp = TEMP_DOWNLOADS_DIR();
        QVERIFY(QDir().mkpath(tmp));
        const QString src = tmp + '/' + src_name;
        const QByteArray bytes = QByteArray("<doc>") + QByteArray(100000, 'z') + "</doc>";
        write_file(src, bytes);
        // An hour back, so that a copy stamped with the current time is told apart from one that
        // keeps the source's time.
        const QDateTime mtime = QDateTime::currentDateTime().addSecs(-3600);
        set_mtime(src, mtime);

        // The place told before filing is the place filing takes while the name is free.
        const DestinoArchivo destino =
            en_la_base().destino_de_archivo(ruc, QStringLiteral("2024"), QStringLiteral("03"), base, ext, label);
        const QString got =
            en_la_base().move_to_ruc_year_month(src, ruc, QStringLiteral("2024"), QStringLiteral("03"), base, ext, label);
        QCOMPARE(got, DEST_BASE() + '/' + expected);
        QCOMPARE(destino.ruta(), got);
        QCOMPARE(read_file(got), bytes);
        QVERIFY(!QFileInfo::exists(src));
        // Compared in whole seconds, because file systems store times with different precision.
        QCOMPARE(QFileInfo(got).lastModified().toSecsSinceEpoch(), mtime.toSecsSinceEpoch());
        // The filed name is exact, letter case included.
        QCOMPARE(QDir(QFileInfo(got).path()).entryList(QDir::Files), QStringList{QFileInfo(expected).fileName()});
    }

    // Without the label argument the document goes to "recibidos".
    void default_label_is_received()
    {
        velarix::test::TestEnv env;
        const QString src = env.tmp() + QStringLiteral("/a.xml");
        write_file(src, "a");
        const QString got = en_la_base().move_to_ruc_year_month(src, QStringLiteral("1790012345001"), QStringLiteral("2023"),
                                                   QStringLiteral("12"), QStringLiteral("A"), QStringLiteral("xml"));
        QCOMPARE(got, DEST_BASE() + QStringLiteral("/1790012345001/recibidos/2023/12/A.xml"));
    }

    // Files the same base three times. The source path can be reused because each filing takes the
    // file away, and the contents 0, 1 and 2 show which round ended under which name.
    void same_document_again_gets_next_counter()
    {
        velarix::test::TestEnv env;
        QStringList filed;
        for (int i = 0; i < 3; ++i) {
            const QString src = env.tmp() + QStringLiteral("/K.xml");
            write_file(src, QByteArray::number(i));
            filed << en_la_base().move_to_ruc_year_month(src, QStringLiteral("1790012345001"), QStringLiteral("2024"),
                                            QStringLiteral("01"), QStringLiteral("K"), QStringLiteral("xml"));
        }
        const QString dir = DEST_BASE() + QStringLiteral("/1790012345001/recibidos/2024/01/");
        QCOMPARE(filed, (QStringList{dir + "K.xml", dir + "K_(1).xml", dir + "K_(2).xml"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(read_file(filed[i]), QByteArray::number(i));
    }

    void name_taken_at_move_time_is_never_overwritten_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("rename") << false;
        QTest::newRow("copy") << true;
    }
    void name_taken_at_move_time_is_never_overwritten()
    {
        QFETCH(bool, copy);
        velarix::test::TestEnv env;
        DownloadTestAccess::set_force_copy(copy);
        g_racing_content = QStringLiteral("someone else");
        const QString src = env.tmp() + QStringLiteral("/K.pdf");
        write_file(src, "ours");
        // Another writer takes the first two names the filing picks, just before each move.
        int calls = 0;
        // The hook captures nothing, so it reaches the counter through a static pointer, set again
        // for each row because calls is a new local each time. cleanup() takes the hook away once
        // calls is gone.
        static int* s_calls;
        s_calls = &calls;
        DownloadTestAccess::set_before_move([](const QString& p) {
            // Calls 0 and 1 plant K.pdf and K_(1).pdf. The third attempt is left alone, so the
            // filing must end at K_(2).pdf after two refused moves.
            if ((*s_calls)++ < 2)
                create_chosen_target(p);
        });
        const QString got = en_la_base().move_to_ruc_year_month(src, QStringLiteral("1790012345001"), QStringLiteral("2024"),
                                                   QStringLiteral("02"), QStringLiteral("K"), QStringLiteral("pdf"));
        const QString dir = DEST_BASE() + QStringLiteral("/1790012345001/recibidos/2024/02/");
        QCOMPARE(got, dir + QStringLiteral("K_(2).pdf"));
        QCOMPARE(read_file(got), QByteArray("ours"));
        QCOMPARE(read_file(dir + QStringLiteral("K.pdf")), QByteArray("someone else"));
        QCOMPARE(read_file(dir + QStringLiteral("K_(1).pdf")), QByteArray("someone else"));
        QVERIFY(!QFileInfo::exists(src));
    }

    void no_replace_primitive_reports_existing_target_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("rename") << false;
        QTest::newRow("copy") << true;
    }
    // Tests the single move below the retry loop: a taken target is an ordinary result and not an
    // exception, and both files stay as they were. The caller can then pick the next name.
    void no_replace_primitive_reports_existing_target()
    {
        QFETCH(bool, copy);
        velarix::test::TestEnv env;
        DownloadTestAccess::set_force_copy(copy);
        const QString src = env.tmp() + QStringLiteral("/s");
        const QString dst = env.tmp() + QStringLiteral("/d");
        write_file(src, "new");
        write_file(dst, "old");
        QCOMPARE(detail::move_no_replace(src, dst), detail::MoveResult::TargetExists);
        QCOMPARE(read_file(dst), QByteArray("old"));
        QCOMPARE(read_file(src), QByteArray("new"));
    }

#ifndef _WIN32
    // A rename cannot cross file systems, so here the copy happens for real and not through the
    // test switch.
    void moves_across_volumes()
    {
        velarix::test::TestEnv env;
        const QString shm = QStringLiteral("/dev/shm");
        struct stat a {}, b {};
        // Needs /dev/shm to exist, to be writable and to have another device number than the test
        // root. If both lie on one device, a plain rename would do and the test would prove
        // nothing.
        if (::stat(shm.toLocal8Bit().constData(), &a) != 0 || ::stat(env.root().toLocal8Bit().constData(), &b) != 0
            || a.st_dev == b.st_dev || access(shm.toLocal8Bit().constData(), W_OK) != 0)
            QSKIP("no second writable volume here");
        QTemporaryDir other(shm + QStringLiteral("/velarix-filing-XXXXXX"));
        QVERIFY(other.isValid());
        const QString src = other.path() + QStringLiteral("/K.XML");
        QByteArray bytes(300000, '\0');
        // The bytes run through all 256 values before repeating, since 7 is odd: position 37 holds
        // 259 - 256 = 3. Zeros and line breaks are among them, so text handling or a lost block
        // would show.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        write_file(src, bytes);
        const QString got = en_la_base().move_to_ruc_year_month(src, QStringLiteral("1790012345001"), QStringLiteral("2024"),
                                                   QStringLiteral("05"), QStringLiteral("K"), QStringLiteral("XML"));
        QCOMPARE(got, DEST_BASE() + QStringLiteral("/1790012345001/recibidos/2024/05/K.xml"));
        QCOMPARE(read_file(got), bytes);
        QVERIFY(!QFileInfo::exists(src));
    }
#endif

    void failures_throw_and_keep_the_source()
    {
        velarix::test::TestEnv env;
        // A missing source.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 en_la_base().move_to_ruc_year_month(env.tmp() + QStringLiteral("/missing.xml"), QStringLiteral("1"),
                                                        QStringLiteral("2024"), QStringLiteral("01"),
                                                        QStringLiteral("K"), QStringLiteral("xml")));
        // The failure must not leave an empty or partial target behind, which would take the name
        // K.xml from a later filing.
        QVERIFY(!QFileInfo::exists(DEST_BASE() + QStringLiteral("/1/recibidos/2024/01/K.xml")));
        // A destination folder that cannot be made: its place is taken by a file.
        const QString src = env.tmp() + QStringLiteral("/K.xml");
        write_file(src, "keep me");
        // The base folder must exist first, so that a plain file can be put where the RUC folder
        // would go.
        QVERIFY(QDir().mkpath(DEST_BASE()));
        write_file(DEST_BASE() + QStringLiteral("/9999999999"), "a file, not a folder");
        // Written as try and catch because the message is checked as well. Only its beginning is
        // fixed, and the rest is printed if the check fails.
        try {
            en_la_base().move_to_ruc_year_month(src, QStringLiteral("9999999999"), QStringLiteral("2024"), QStringLiteral("01"),
                                   QStringLiteral("K"), QStringLiteral("xml"));
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("No se pudo crear la carpeta de destino")),
                     e.what());
        }
        QCOMPARE(read_file(src), QByteArray("keep me"));
    }

    // The RUC becomes a folder name. Joined as it is, "../.." under Downloads/Velarix would lead
    // up to the home folder itself.
    void folder_names_cannot_leave_the_tree()
    {
        velarix::test::TestEnv env;
        const QString src = env.tmp() + QStringLiteral("/K.xml");
        write_file(src, "x");
        const QString got = en_la_base().move_to_ruc_year_month(src, QStringLiteral("../.."), QStringLiteral("2024"),
                                                   QStringLiteral("01"), QStringLiteral("K"), QStringLiteral("xml"));
        QVERIFY2(got.startsWith(DEST_BASE() + '/'), qPrintable(got));
        // Such a RUC does not stop the filing: the document still arrives with its content.
        QCOMPARE(read_file(got), QByteArray("x"));
    }
};

// Checks the wait that follows a click: which file counts as the finished download, and what holds
// the answer back. The files are real and the timing is shortened.
class TestWaitLatestFinishedFile : public QObject {
    Q_OBJECT
private slots:
    // Runs before each row. The scale shortens the pauses between looks, while the timeouts given
    // to the wait stay in real seconds.
    void init()
    {
        Pacing::set_scale(0.2); // polls every 0.1 s
    }
    void cleanup()
    {
        // The scale is shared by the whole process, so it must go back to 1.0 for whatever runs
        // next.
        Pacing::set_scale(1.0);
    }

    void partial_download_holds_answer_back()
    {
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dl");
        QVERIFY(QDir().mkpath(dir));
        // A finished file that could be returned at once. Getting it back would mean that the
        // marker was ignored.
        write_file(dir + QStringLiteral("/old.pdf"), "old");
        set_mtime(dir + QStringLiteral("/old.pdf"), QDateTime::currentDateTime().addSecs(-60));

        // A writer that behaves like the browser: chunks into the marker file, then the rename.
        std::atomic<bool> renamed{false};
        std::thread writer([&] {
            const QString part = dir + QStringLiteral("/k.xml.crdownload");
            {
                // The inner block closes the file before the rename, as Windows refuses to rename
                // a file that is open this way.
                QFile f(part);
                if (!f.open(QIODevice::WriteOnly))
                    return;
                // Eight chunks with 100 ms after each keep the marker there for about 0.8 s, which
                // spans several looks at 0.1 s.
                for (int i = 0; i < 8; ++i) {
                    f.write(QByteArray(4096, 'k'));
                    f.flush();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            renamed = QFile::rename(part, dir + QStringLiteral("/k.xml"));
        });
        // Gives the writer time to create its marker. With no marker yet, old.pdf would be a fair
        // answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const OptStr got = wait_latest_finished_file(dir, 20);
        // Read before the join: after it the rename is done in any case, and the flag would say
        // nothing about when the wait returned.
        const bool was_renamed = renamed.load();
        // Joined before any check, because a failed check leaves the function and destroying a
        // running std::thread ends the whole process.
        writer.join();
        QVERIFY(was_renamed);
        QVERIFY(got.has_value());
        QCOMPARE(*got, dir + QStringLiteral("/k.xml"));
        // All eight chunks, 32768 bytes, so the file was not taken half written.
        QCOMPARE(QFileInfo(*got).size(), 8 * 4096);
    }

    // Only a download of this click holds the answer back: a marker that began after the click,
    // or one that changed since. A stale one (a download that never finished and could not be
    // removed) does not.
    void markers_seen_before_the_click_data()
    {
        QTest::addColumn<bool>("snapshot");  // the markers before the click are given
        QTest::addColumn<QString>("after");  // what happens after the click: "", "grows", "new marker"
        QTest::addColumn<bool>("returned");  // the finished file comes back
        QTest::newRow("stale marker") << true << "" << true;
        QTest::newRow("stale marker that grows again") << true << "grows" << false;
        QTest::newRow("marker begun after the click") << true << "new marker" << false;
        QTest::newRow("stale marker, nothing known of the click") << false << "" << false;
    }
    void markers_seen_before_the_click()
    {
        QFETCH(bool, snapshot);
        QFETCH(QString, after);
        QFETCH(bool, returned);
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dl");
        QVERIFY(QDir().mkpath(dir));
        const QString stale = dir + QStringLiteral("/Unconfirmed 4711.crdownload");
        write_file(stale, QByteArray(2048, 'h'));
        // Dated before the snapshot is taken. Changing the time afterwards would itself count as a
        // change since the click.
        set_mtime(stale, QDateTime::currentDateTime().addSecs(-300));
        const MarcadoresParciales antes = marcadores_parciales(dir);
        QCOMPARE(int(antes.por_nombre.size()), 1);
        // Four bytes more take the marker from 2048 to 2052, so it no longer matches its entry in
        // the snapshot and counts as a live download.
        if (after == QStringLiteral("grows")) {
            QFile f(stale);
            QVERIFY(f.open(QIODevice::Append));
            f.write("more");
        } else if (after == QStringLiteral("new marker")) {
            write_file(dir + QStringLiteral("/K.xml.crdownload"), "part");
        }
        // Written after the snapshot, so it is a finished file of this click in every row. Only
        // the marker decides whether it comes back.
        write_file(dir + QStringLiteral("/K.pdf"), "%PDF");
        // Without a snapshot no marker can be known as stale, so even the five-minute-old one
        // blocks. Rows that expect nothing use up the full second.
        const OptStr got = wait_latest_finished_file(dir, 1.0, snapshot ? &antes : nullptr);
        QCOMPARE(got.has_value(), returned);
        if (returned)
            QCOMPARE(*got, dir + QStringLiteral("/K.pdf"));
    }

    // Files there before the click, untouched, are not its result, whatever their name; one
    // written again since is.
    void files_from_before_the_click_time_out()
    {
        velarix::test::TestEnv env;
        const QString dir = env.root();
        write_file(dir + QStringLiteral("/page.html"), "<html>error</html>");
        write_file(dir + QStringLiteral("/K.xml"), "<xml/>");
        const MarcadoresParciales antes = marcadores_parciales(dir);
        QElapsedTimer t;
        t.start();
        QCOMPARE(wait_latest_finished_file(dir, 1.0, &antes), OptStr());
        QVERIFY(t.elapsed() >= 1000); // the timeout is in real seconds, not scaled
        // The new text has 21 bytes against 18 before, so the change shows in the size even where
        // file times are coarse.
        write_file(dir + QStringLiteral("/page.html"), "<html>otra vez</html>");
        // The same snapshot is used again: page.html now differs from it, while K.xml still
        // matches and stays out.
        QCOMPARE(wait_latest_finished_file(dir, 1.0, &antes), OptStr(dir + QStringLiteral("/page.html")));
    }

    // A finished file is there, yet with no time allowed the answer is empty.
    void zero_timeout_returns_nothing()
    {
        velarix::test::TestEnv env;
        write_file(env.root() + QStringLiteral("/a.pdf"), "a");
        QCOMPARE(wait_latest_finished_file(env.root(), 0), OptStr());
    }

    void newest_is_returned_data()
    {
        QTest::addColumn<QStringList>("names");
        // Matched to names by position, so both lists need the same length.
        QTest::addColumn<QList<int>>("ages"); // seconds in the past
        QTest::addColumn<QString>("expected");
        QTest::newRow("newer xml over older pdf")
            << QStringList{"a.pdf", "b.xml"} << QList<int>{100, 10} << QStringLiteral("b.xml");
        QTest::newRow("newer pdf over older xml")
            << QStringList{"a.xml", "b.pdf"} << QList<int>{100, 10} << QStringLiteral("b.pdf");
        // With equal times the kind decides: PDF goes before XML. By alphabet a.xml would win, so
        // the names rule out a plain sort.
        QTest::newRow("tie: pdf first") << QStringList{"a.xml", "z.pdf"} << QList<int>{30, 30} << QStringLiteral("z.pdf");
        QTest::newRow("upper-case extension") << QStringList{"K.XML", "old.pdf"} << QList<int>{1, 50}
                                              << QStringLiteral("K.XML");
        QTest::newRow("newest of many")
            << QStringList{"1.pdf", "2.pdf", "3.xml", "4.xml", "5.pdf"} << QList<int>{50, 40, 5, 30, 20}
            << QStringLiteral("3.xml");
        // Whatever name the browser gave it: its content decides later what it is.
        QTest::newRow("any name is a candidate")
            << QStringList{"old.pdf", "new.html", "descarga"} << QList<int>{100, 10, 1}
            << QStringLiteral("descarga");
#ifndef Q_OS_WIN
        // A device name on Windows, where no file can bear it; Chrome on Linux saves it as given.
        QTest::newRow("a device name is a candidate")
            << QStringList{"old.pdf", "NUL"} << QList<int>{100, 1} << QStringLiteral("NUL");
#endif
        // On a tie a document extension goes before any other, again against the alphabet.
        QTest::newRow("tie: document names first") << QStringList{"a.txt", "z.xml"} << QList<int>{30, 30}
                                                   << QStringLiteral("z.xml");
        // Each file holds its own name; "empty" stands for a newer XML with no bytes at all, which
        // counts once it has stayed so long enough not to be a name the browser reserved.
        QTest::newRow("an empty file is a finished download")
            << QStringList{"old.pdf", "empty"} << QList<int>{100, 1} << QStringLiteral("new.xml");
    }
    void newest_is_returned()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, ages);
        QFETCH(QString, expected);
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dl");
        QVERIFY(QDir().mkpath(dir));
        // Taken once for all files, so that equal ages give exactly equal times. A fresh clock
        // reading for each file would break the ties.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < names.size(); ++i) {
            if (names[i] == QStringLiteral("empty")) {
                // Changes only this row's local copy. The later lines then use the real name
                // new.xml for the path and the time.
                names[i] = QStringLiteral("new.xml");
                write_file(dir + '/' + names[i], QByteArray());
            } else {
                write_file(dir + '/' + names[i], names[i].toUtf8());
            }
            // Must follow the write, which sets the time to now.
            set_mtime(dir + '/' + names[i], now.addSecs(-ages[i]));
        }
        // No snapshot is given, so every file in the folder is a candidate. The five seconds leave
        // room for the empty file to prove that it stays empty.
        const OptStr got = wait_latest_finished_file(dir, 5);
        QVERIFY(got.has_value());
        QCOMPARE(*got, dir + '/' + expected);
    }

    // Joins the two halves: the path the wait returns goes straight into the filing, with the
    // suffix "XML" as found on disk. The lower case comes from the filing alone.
    void upper_case_download_is_filed_lower_case()
    {
        velarix::test::TestEnv env;
        const QString dir = TEMP_DOWNLOADS_DIR();
        QVERIFY(QDir().mkpath(dir));
        write_file(dir + QStringLiteral("/K.XML"), "<factura/>");
        const OptStr got = wait_latest_finished_file(dir, 5);
        QVERIFY(got.has_value());
        const QString filed = en_la_base().move_to_ruc_year_month(*got, QStringLiteral("1790012345001"), QStringLiteral("2024"),
                                                     QStringLiteral("03"), QStringLiteral("K"),
                                                     QFileInfo(*got).suffix());
        QCOMPARE(QFileInfo(filed).fileName(), QStringLiteral("K.xml"));
        QCOMPARE(read_file(filed), QByteArray("<factura/>"));
        QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
    }
};

// Checks the folder notification that lets the wait react early. Where the platform gives none,
// the tests skip, except that Linux must have it in the first one.
class TestFolderWatch : public QObject {
    Q_OBJECT
private slots:
    void wakes_on_name_changes_data()
    {
        // A verb and its file names, split at spaces, so the names themselves must hold none.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("wakes");
        QTest::newRow("final name created") << QStringLiteral("create k.pdf") << true;
        QTest::newRow("marker renamed to the final name") << QStringLiteral("rename k.xml.crdownload k.xml") << true;
        QTest::newRow("file removed") << QStringLiteral("remove old.pdf") << true;
        QTest::newRow("file moved out") << QStringLiteral("moveout old.pdf") << true;
        // No name changes here: the file exists and gets its first byte. This must wake too, since
        // an empty file may be a name the browser reserved.
        QTest::newRow("empty file written") << QStringLiteral("write empty.pdf") << true;
        // The path leads out of the watched folder into its sibling, so a watch that reached too
        // far would show up.
        QTest::newRow("change in another folder") << QStringLiteral("create ../other/k.pdf") << false;
        QTest::newRow("nothing") << QString() << false;
    }
    // The change is made before the wait starts: it must not be lost.
    void wakes_on_name_changes()
    {
        QFETCH(QString, action);
        QFETCH(bool, wakes);
        velarix::test::TestEnv env;
        const QString dir = env.root() + QStringLiteral("/dl");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir().mkpath(env.root() + QStringLiteral("/other")));
        write_file(dir + QStringLiteral("/old.pdf"), "old");
        write_file(dir + QStringLiteral("/k.xml.crdownload"), "part");
        write_file(dir + QStringLiteral("/empty.pdf"), "");
        // Made after the starting files, so that creating them does not count as a change, and
        // before the action, which has to count.
        FolderWatch watch(dir);
#ifdef __linux__
        QVERIFY(watch.notifies());
#endif
        // Splitting the empty action gives one empty string and not an empty list, so a[0] is
        // valid and matches no branch.
        const QStringList a = action.split(QLatin1Char(' '));
        if (a[0] == QLatin1String("create") || a[0] == QLatin1String("write"))
            write_file(dir + '/' + a[1], "x");
        else if (a[0] == QLatin1String("rename"))
            QVERIFY(QFile::rename(dir + '/' + a[1], dir + '/' + a[2]));
        else if (a[0] == QLatin1String("remove"))
            QVERIFY(QFile::remove(dir + '/' + a[1]));
        else if (a[0] == QLatin1String("moveout"))
            QVERIFY(QFile::rename(dir + '/' + a[1], env.root() + '/' + a[1]));
        if (!watch.notifies())
            QSKIP("no folder notification here: the wait polls");
        // Where nothing is expected, this takes the full 300 ms.
        QCOMPARE(watch.wait(std::chrono::milliseconds(300)), wakes);
        // Taken: the same change does not wake a second wait.
        QCOMPARE(watch.wait(std::chrono::milliseconds(50)), false);
    }

    // The opposite order to the test above: the wait has begun when the file appears.
    void wakes_a_waiting_thread()
    {
        velarix::test::TestEnv env;
        FolderWatch watch(env.root());
        if (!watch.notifies())
            QSKIP("no folder notification here: the wait polls");
        std::thread writer([&] {
            // Long enough for the main thread to be waiting already when the file is written.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            write_file(env.root() + QStringLiteral("/k.pdf"), "x");
        });
        // The 20 s are only an upper limit; a working watch returns soon after the write.
        const bool woke = watch.wait(std::chrono::seconds(20));
        // Joined before the check, since leaving the function with the thread still joinable would
        // end the process.
        writer.join();
        QVERIFY(woke);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Only classes named in this list are run, so a new suite must be added here. The result
    // becomes the exit code of the program.
    return velarix::test::run_suites<TestFolders, TestNormalizeFilename, TestUniqueFilename, TestDirection,
                                     TestMoveToRucYearMonth, TestWaitLatestFinishedFile, TestFolderWatch>(argc, argv);
}

#include "tst_filing.moc"

// The record of a month's runs and the month's state, on files of our own making: the cases a
// real run rarely reaches (several queries of one month, copies under "_(n)" names, a record that
// is rewritten), on Linux and under Wine.
#include "documents/MonthState.h"
#include "documents/RunRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace velarix::documents;

namespace {

// Two access keys of 49 digits that differ in one digit of the sequence number. They begin with
// 15032024: the documents are of March, the month that lines_of() queries.
const QString K1 = QStringLiteral("1503202401179001234500120010010000000011234567811");
const QString K2 = QStringLiteral("1503202401179001234500120010010000000021234567811");

// The runs take place in April, on the given day, while the documents are of March. A date in the
// state's text is therefore the run's date, not a document's.
QDateTime at(int day)
{
    return QDateTime(QDate(2024, 4, day), QTime(9, 30));
}

// One run: its start and, unless `ended` is false, its end with both keys filed here.
struct Query {
    // The defaults describe a query of the whole month that ended well, so a case names just what
    // differs from that. Designated initializers must follow the order in which the fields are
    // declared.
    int day_of_run = 1;          // the run's date, in April 2024
    std::optional<int> dia{};    // the query's day filter
    std::optional<QString> tipo{}; // the query's type filter
    // Three cases are kept apart: no value when the count was not read, 0 when the query listed
    // nothing, and otherwise the number announced.
    std::optional<int> announced = 2;
    RunEnding ending = RunEnding::Completa;
    int missing = 0;
    bool ended = true;
};

// Turns the short descriptions into the lines a record would hold, in the same order: a start line
// for each query and, if it ended, an end line right after it.
std::vector<RecordLine> lines_of(const std::vector<Query>& queries)
{
    std::vector<RecordLine> out;
    int n = 0;
    for (const Query& q : queries) {
        RecordLine l;
        // The start and the end share this name, and each query has another one, so a start
        // without an end can be recognised even when later runs follow.
        l.run = QStringLiteral("corrida-%1").arg(++n);
        l.when = at(q.day_of_run);
        l.filters = {2024, 3, q.dia, q.tipo};
        l.announced = q.announced;
        out.push_back(l);
        if (!q.ended)
            continue;
        // The end is built on the same object as the start, so it repeats the run, the time, the
        // filters and the announced count.
        l.fin = true;
        l.ending = q.ending;
        l.missing = q.missing;
        l.filed = 2 - q.missing;
        l.has_rows = true;
        // Both keys are listed as filed here even when missing is not 0. A case ended short is
        // thus incomplete by its count, while its files can all be present.
        for (const QString& k : {K1, K2})
            if (q.announced != 0)
                l.rows.push_back({k, {{"xml", FileWent::Aqui, k + ".xml"}, {"pdf", FileWent::Aqui, k + ".pdf"}}});
        out.push_back(l);
    }
    return out;
}

QStringList all_files()
{
    return {K1 + ".xml", K1 + ".pdf", K2 + ".xml", K2 + ".pdf"};
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bytes go out as they are, with no translation of line ends, so that the record can be
// compared byte by byte on both systems. A short write counts as a failure.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// On Windows a leading dot hides nothing, so the file's attribute has to be read. A path without
// attributes, such as a missing file, counts as not hidden.
bool hidden_on_windows(const QString& path)
{
#if defined(_WIN32)
    const DWORD a = GetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
#else
    (void)path;
    return true; // the dot hides it
#endif
}

} // namespace

// Lets a list of queries be a column of the test data. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::vector<Query>)

class TestRunRecord : public QObject {
    Q_OBJECT

private slots:
    // The one rule, over the queries a month may have seen.
    void month_state_data()
    {
        QTest::addColumn<std::vector<Query>>("queries");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The kind travels through the table as a number, so that column and comparison need no
        // further declaration for the enum.
        const auto K = [](MonthStateKind k) { return int(k); };
        QTest::newRow("whole month, complete") << std::vector<Query>{{.day_of_run = 3}} << all_files() << K(MonthStateKind::Completo)
                                               << "Completo al 03/04/2024";
        QTest::newRow("count not read") << std::vector<Query>{{.announced = std::nullopt}} << all_files()
                                        << K(MonthStateKind::Incompleto) << "Incompleto (no se leyó cuántos documentos hay)";
        // The files are all in the folder, so the missing 1 can come only from the run's own
        // count.
        QTest::newRow("ended short") << std::vector<Query>{{.ending = RunEnding::SesionTerminada, .missing = 1}} << all_files()
                                     << K(MonthStateKind::Incompleto) << "Incompleto (falta 1)";
        // The complete run of the 1st does not cover the start of the 2nd: a download begun and
        // not finished leaves the month open.
        QTest::newRow("a later start that never ended")
            << std::vector<Query>{{.day_of_run = 1}, {.day_of_run = 2, .ended = false}} << all_files() << K(MonthStateKind::Incompleto)
            << "Incompleto (la descarga no terminó)";
        // A query of one day, even one that was stopped with 2 missing, takes nothing from the
        // whole month seen complete before it, and the date stays that of the whole query.
        QTest::newRow("a later day query leaves it complete")
            << std::vector<Query>{{.day_of_run = 1}, {.day_of_run = 2, .dia = 5, .ending = RunEnding::Detenida, .missing = 2}} << all_files()
            << K(MonthStateKind::Completo) << "Completo al 01/04/2024";
        // Without a query of the whole month there is nothing to call complete, though both
        // queries ended well. The text lists the filters that were used.
        QTest::newRow("only a day and a type") << std::vector<Query>{{.day_of_run = 1, .dia = 5}, {.day_of_run = 2, .tipo = QStringLiteral("Factura")}}
                                               << all_files() << K(MonthStateKind::Parcial)
                                               << "Parcial (día 5; Factura)";
        // Unlike a day query, a later type query does count: it is the latest word on that type,
        // and it ended with 1 missing.
        QTest::newRow("a later type query ended short")
            << std::vector<Query>{{.day_of_run = 1}, {.day_of_run = 2, .tipo = QStringLiteral("Factura"), .ending = RunEnding::Incompleta, .missing = 1}}
            << all_files() << K(MonthStateKind::Incompleto) << "Incompleto (falta 1)";
        // Every type was seen complete on the 1st; the later type queries say nothing of the others.
        QTest::newRow("later type queries complete: the whole month's date")
            << std::vector<Query>{{.day_of_run = 1}, {.day_of_run = 9, .tipo = QStringLiteral("Factura")}, {.day_of_run = 4, .tipo = QStringLiteral("Comprobante de Retención")}}
            << all_files() << K(MonthStateKind::Completo) << "Completo al 01/04/2024";
        QTest::newRow("a whole query after type queries decides alone")
            << std::vector<Query>{{.day_of_run = 1, .tipo = QStringLiteral("Factura"), .ending = RunEnding::Incompleta, .missing = 1}, {.day_of_run = 6}}
            << all_files() << K(MonthStateKind::Completo) << "Completo al 06/04/2024";
        QTest::newRow("a file gone") << std::vector<Query>{{.day_of_run = 1}} << QStringList{K1 + ".xml", K1 + ".pdf", K2 + ".xml"}
                                     << K(MonthStateKind::Incompleto) << "Incompleto (ya no están: " + K2 + ".pdf)";
        // The copy's name differs from the one in the record, and files are matched by their exact
        // name, so the original counts as gone.
        QTest::newRow("a copy under another name is not the file")
            << std::vector<Query>{{.day_of_run = 1}} << QStringList{K1 + ".xml", K1 + ".pdf", K2 + ".xml", K2 + "_(1).pdf"}
            << K(MonthStateKind::Incompleto) << "Incompleto (ya no están: " + K2 + ".pdf)";
        // A query that announced 0 has no rows, so the empty folder is what it should be. With no
        // record at all the same folder is Vacio, with an empty text.
        QTest::newRow("listed nothing") << std::vector<Query>{{.day_of_run = 2, .announced = 0}} << QStringList{}
                                        << K(MonthStateKind::CompletoVacio) << "Completo (0 documentos)";
        QTest::newRow("documents and no record") << std::vector<Query>{} << all_files() << K(MonthStateKind::SinRegistro)
                                                 << "Sin registro";
        QTest::newRow("nothing at all") << std::vector<Query>{} << QStringList{} << K(MonthStateKind::Vacio) << QString();
    }
    void month_state()
    {
        QFETCH(std::vector<Query>, queries);
        QFETCH(QStringList, files);
        QFETCH(int, kind);
        QFETCH(QString, text);
        MonthRecord record;
        record.lines = lines_of(queries);
        record.exists = !record.lines.empty();
        // The full name is needed because the test slot has the same name and hides the function
        // inside the class.
        const MonthState s = velarix::documents::month_state(record, files, !files.isEmpty());
        QCOMPARE(s.text, text);
        QCOMPARE(int(s.kind), kind);
    }

    // Lines already in the file are never rewritten by an append: a torn last line gets a line
    // break first, a foreign line one warning for the file, however many lines follow.
    void appending_after_lines_not_ours()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(RECORD_FILE_NAME);
        // This looks like the beginning of an end line of ours, cut off in mid-word and without a
        // line break, as an interrupted write would leave it.
        const QByteArray torn = "{\"v\":1,\"linea\":\"fin\",\"corr";
        const QByteArray foreign = "{\"programa\":\"otro\"}\n";
        QVERIFY(write_file(path, foreign + torn));
        const std::vector<RecordLine> ours = lines_of({{.day_of_run = 1}});
        QString warning;
        QCOMPARE(append_record(dir.path(), ours[0], &warning), QString());
        QVERIFY2(warning.contains("no escribió Velarix"), qPrintable(warning));
        // The same variable is passed again without being emptied, so this also shows that the
        // call clears an earlier warning when it has none to give.
        QCOMPARE(append_record(dir.path(), ours[1], &warning), QString());
        QCOMPARE(warning, QString());
        // Exactly one line break is added after the torn text, before our first line. Without it
        // that line would run on from the torn one and both would be unreadable.
        QCOMPARE(read_all(path), foreign + torn + '\n' + line_json(ours[0]) + '\n' + line_json(ours[1]) + '\n');
        const MonthRecord back = read_record(dir.path());
        QCOMPARE(int(back.lines.size()), 2);
        // Valid JSON that is not ours counts as foreign, the torn line as unreadable. Neither is
        // among the two lines read back.
        QCOMPARE(back.foreign, 1);
        QCOMPARE(back.unreadable, 1);
        QCOMPARE(back.lines[1].rows, ours[1].rows);
    }

    // Past the size limit, the record is rewritten through a file beside it: the latest three ends
    // keep their rows, older ones their counts; lines not ours stay as they were; still hidden.
    void rewritten_past_the_limit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(RECORD_FILE_NAME);
        RecordLine big = lines_of({{.day_of_run = 1}})[1];
        big.rows.clear();
        for (int i = 0; i < 2000; ++i) {
            // Padded with zeros to 49 digits, the length of an access key, so that each of the
            // 2000 rows takes up the space of a real one.
            const QString k = QStringLiteral("%1").arg(i, 49, 10, QLatin1Char('0'));
            big.rows.push_back({k, {{"xml", FileWent::Aqui, k + ".xml"}, {"pdf", FileWent::Aqui, k + ".pdf"}}});
        }
        const QByteArray torn = "{\"v\":1,\"lin";
        int appended = 0;
        QCOMPARE(append_record(dir.path(), big), QString());
        QVERIFY(hidden_on_windows(path));
        // The torn text goes after the first end line, so the rewrite has something not ours to
        // carry over.
        QVERIFY(write_file(path, read_all(path) + torn));
        // Appended until the record shrinks: the rewrite.
        for (qint64 before = 0; QFileInfo(path).size() >= before && appended < 20;) {
            before = QFileInfo(path).size();
            big.run = QStringLiteral("r%1").arg(++appended);
            QCOMPARE(append_record(dir.path(), big), QString());
        }
        // With the first append this makes at least four ends, so at least one is older than the
        // three that keep their rows.
        QVERIFY(appended >= 3);
        QVERIFY2(QFileInfo(path).size() < RECORD_MAX_BYTES, qPrintable(QString::number(QFileInfo(path).size())));
        // The file used for the rewrite must be gone. Hidden files are listed too, or a leftover
        // would not be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{RECORD_FILE_NAME});
        QVERIFY(hidden_on_windows(path));
        const MonthRecord back = read_record(dir.path());
        QCOMPARE(back.unreadable, 1);
        const int n = int(back.lines.size());
        // One line from before the loop and one for each append: the rewrite drops rows but no
        // run. The torn text is not counted as a line.
        QCOMPARE(n, appended + 1);
        for (int i = 0; i < n; ++i) {
            QCOMPARE(back.lines[std::size_t(i)].has_rows, i >= n - RECORD_RUNS_WITH_ROWS);
            QCOMPARE(back.lines[std::size_t(i)].filed, 2);
        }
        QCOMPARE(back.lines.back().rows, big.rows);
        QVERIFY(read_all(path).contains(torn + '\n'));
    }
};

QTEST_GUILESS_MAIN(TestRunRecord)
#include "tst_run_record.moc"

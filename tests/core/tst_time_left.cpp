// The time left at the end of the progress line, read through a clock the test sets.
#include "core/TimeLeft.h"

#include <QtTest>

using namespace velarix::core;
using namespace std::chrono;

namespace {
// One progress record at a moment of the test's clock: {seconds, files done, pages done}.
using Point = QList<double>;
} // namespace

class TestTimeLeft : public QObject {
    Q_OBJECT

    RunClock::time_point m_now{};

private slots:
    void init()
    {
        m_now = RunClock::time_point{} + hours(1);
        RunClock::set([this] { return m_now; });
    }
    void cleanup() { RunClock::set(nullptr); }

    void line_end_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<Point>>("points");
        QTest::addColumn<QStringList>("texts");
        const QString two = QStringLiteral(" · quedan unos 2 min");
        const QString under = QStringLiteral(" · queda menos de 1 min");
        QTest::newRow("not before the first page is done")
            << 100 << QList<Point>{{0, 0, 0}, {60, 20, 0}} << QStringList{{}, {}};
        // 2 s a file, 50 files left.
        QTest::newRow("at the run's own pace") << 100 << QList<Point>{{0, 0, 0}, {100, 50, 1}} << QStringList{{}, two};
        QTest::newRow("rounded up to the minute")
            << 100 << QList<Point>{{0, 0, 0}, {121, 50, 1}} << QStringList{{}, QStringLiteral(" · quedan unos 3 min")};
        QTest::newRow("under a minute") << 100 << QList<Point>{{0, 0, 0}, {100, 90, 1}} << QStringList{{}, under};
        // Files that went faster than their pauses (filed before): the 900 left still wait 0.8 s each.
        QTest::newRow("never below the pauses to come")
            << 1000 << QList<Point>{{0, 0, 0}, {10, 100, 1}} << QStringList{{}, QStringLiteral(" · quedan unos 12 min")};
        // The count before the first record is not the run's pace.
        QTest::newRow("measured from the first record")
            << 100 << QList<Point>{{30, 0, 0}, {130, 50, 1}} << QStringList{{}, two};
        QTest::newRow("kept for 10 s, then updated")
            << 100 << QList<Point>{{0, 0, 0}, {100, 50, 1}, {105, 80, 1}, {110, 80, 1}} << QStringList{{}, two, two, under};
        QTest::newRow("nothing left: the line alone, at once")
            << 100 << QList<Point>{{0, 0, 0}, {100, 50, 1}, {101, 100, 1}} << QStringList{{}, two, {}};
        QTest::newRow("no total, no time") << 0 << QList<Point>{{0, 0, 0}, {100, 50, 1}} << QStringList{{}, {}};
    }
    void line_end()
    {
        QFETCH(int, total);
        QFETCH(QList<Point>, points);
        QFETCH(QStringList, texts);
        const RunClock::time_point start = m_now;
        TiempoRestante left;
        QStringList got;
        for (const Point& p : points) {
            m_now = start + duration_cast<steady_clock::duration>(duration<double>(p[0]));
            ProgressRecord r;
            r.actual = int(p[1]);
            if (total > 0)
                r.total = total;
            r.paginas_hechas = int(p[2]);
            got << left.texto(r);
        }
        QCOMPARE(got, texts);
    }
};

QTEST_GUILESS_MAIN(TestTimeLeft)
#include "tst_time_left.moc"

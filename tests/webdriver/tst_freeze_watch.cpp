// The watch that tells a frozen browser from a slow one, on its own: scripted probe answers, short
// intervals, a command that is a wait on a condition the interruption ends.
#include "webdriver/FreezeWatch.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace std::chrono;
using velarix::webdriver::FreezeWatch;

namespace {

// A command in flight: it waits until it is interrupted or `lasts` has passed.
struct Command {
    std::mutex m;
    std::condition_variable cv;
    bool interrupted = false;

    // True when it ended by the interruption.
    bool run(milliseconds lasts)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, lasts, [&] { return interrupted; });
    }
    void interrupt()
    {
        std::lock_guard lock(m);
        interrupted = true;
        cv.notify_all();
    }
};

// The probe answers in turn from `answers`, the last one for ever after.
struct ScriptedProbe {
    std::vector<bool> answers;
    std::atomic<int> asked{0};
    bool operator()(milliseconds)
    {
        const int i = asked++;
        return answers[std::min<std::size_t>(std::size_t(i), answers.size() - 1)];
    }
};

} // namespace

class TestFreezeWatch : public QObject {
    Q_OBJECT

private slots:
    void frozen_only_after_two_failures_in_a_row_data()
    {
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<int>("lasts_ms");
        QTest::addColumn<bool>("frozen");
        // A page that answers keeps the command's whole wait, however long.
        QTest::newRow("answers every time") << QList<bool>{true} << 600 << false;
        // One silence between answers is no verdict.
        QTest::newRow("fails once, then answers") << QList<bool>{false, true, false, true} << 600 << false;
        QTest::newRow("silent") << QList<bool>{false} << 5000 << true;
        QTest::newRow("answers, then falls silent") << QList<bool>{true, true, false} << 5000 << true;
        // A command that ends before the first look is never probed.
        QTest::newRow("quick command") << QList<bool>{false} << 20 << false;
    }
    void frozen_only_after_two_failures_in_a_row()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(int, lasts_ms);
        QFETCH(bool, frozen);
        ScriptedProbe probe{std::vector<bool>(answers.begin(), answers.end())};
        Command command;
        FreezeWatch watch([&](milliseconds l) { return probe(l); }, [&] { command.interrupt(); }, milliseconds(100),
                          milliseconds(50));
        bool interrupted = false;
        bool said_frozen = false;
        {
            auto watching = watch.watch();
            interrupted = command.run(milliseconds(lasts_ms));
            said_frozen = watching.frozen();
        }
        QCOMPARE(interrupted, frozen);
        QCOMPARE(said_frozen, frozen);
        if (lasts_ms < 100)
            QCOMPARE(probe.asked.load(), 0);
        else
            QVERIFY(probe.asked.load() >= 2);
    }

    // The verdict belongs to the command it was given on: the next one starts afresh.
    void the_next_command_is_watched_anew()
    {
        ScriptedProbe probe{{false, false, true}};
        Command first;
        Command second;
        std::atomic<Command*> current{&first};
        FreezeWatch watch([&](milliseconds l) { return probe(l); }, [&] { current.load()->interrupt(); }, milliseconds(100),
                          milliseconds(50));
        {
            auto watching = watch.watch();
            QVERIFY(first.run(milliseconds(5000)));
            QVERIFY(watching.frozen());
        }
        current = &second;
        {
            auto watching = watch.watch();
            QVERIFY(!second.run(milliseconds(400)));
            QVERIFY(!watching.frozen());
        }
    }

    void frozen_now_asks_twice()
    {
        ScriptedProbe silent{{false}};
        FreezeWatch a([&](milliseconds l) { return silent(l); }, [] {});
        QVERIFY(a.frozen_now());
        QCOMPARE(silent.asked.load(), 2);
        ScriptedProbe second_answers{{false, true}};
        FreezeWatch b([&](milliseconds l) { return second_answers(l); }, [] {});
        QVERIFY(!b.frozen_now());
    }
};

QTEST_GUILESS_MAIN(TestFreezeWatch)
#include "tst_freeze_watch.moc"

/*
 * Exercises the core building blocks with real threads: a flag that blocks its waiters, a log
 * queue fed by several producers, workers that hand results back to this thread, and pauses of
 * scalable length. Worker results and timers arrive through the Qt event loop, so a test has to
 * run that loop before it looks at what came back. Two things outlive a single test: the set of
 * abandoned workers and the Pacing scale with its counters. A test that touches them should leave
 * the set empty and the scale as it found it, since later tests measure against both.
 */
#include "core/Event.h"
#include "core/LogQueue.h"
#include "core/Pacing.h"
#include "core/Worker.h"

#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace velarix::core;

class TestCore : public QObject {
    Q_OBJECT

private slots:
    void event_wakes_blocked_waiter()
    {
        Event ev;
        std::atomic<bool> woke{false};
        std::thread t([&] {
            ev.wait();
            woke = true;
        });
        // False means the time ran out with the flag still down. The 50 ms also give the thread
        // time to reach its wait.
        QVERIFY(!ev.wait_for(std::chrono::milliseconds(50)));
        QVERIFY(!woke.load());
        ev.set();
        t.join();
        QVERIFY(woke.load());
        QVERIFY(ev.is_set());
        ev.clear();
        QVERIFY(!ev.is_set());
        QVERIFY(!ev.wait_for(std::chrono::milliseconds(10)));
    }

    // Order is promised per producer, not between them: a0 b0 a1 and a0 a1 b0 both pass. A text
    // such as a17 is split into its letter and 17, which must be the next number due from that
    // producer.
    void queue_keeps_each_producers_order()
    {
        LogQueue q;
        constexpr int n = 2000;
        auto produce = [&](const QString& who) {
            for (int i = 0; i < n; ++i)
                q.put_line(Level::Info, who + QString::number(i));
        };
        std::thread a(produce, QStringLiteral("a")), b(produce, QStringLiteral("b"));
        a.join();
        b.join();
        int next_a = 0, next_b = 0;
        // Both producers are joined by now, so an empty result means the queue is drained, not
        // that a line is still on its way.
        while (auto m = q.try_get()) {
            const QString t = text_of(*m);
            if (t.startsWith('a'))
                QCOMPARE(t.mid(1).toInt(), next_a++);
            else
                QCOMPARE(t.mid(1).toInt(), next_b++);
        }
        QCOMPARE(next_a, n);
        QCOMPARE(next_b, n);
        QVERIFY(q.empty());
    }

    void queue_carries_records()
    {
        LogQueue q;
        q.put(ProgressRecord{3, std::nullopt, 0.0});
        q.put(CompletionDialogRequest{StatsRecord{1, 2, 3, 4, true}});
        q.put_line(Level::Warning, "aviso");
        q.put(RunDone{});
        const auto all = q.drain();
        QCOMPARE(all.size(), std::size_t(4));
        QVERIFY(q.empty());

        // Each kind reaches its own handler, in the order put.
        struct Recorder : EventHandler {
            // Each handler adds one tagged text, so a single list comparison checks the handler
            // chosen, the field values and the order. A bool prints as 0 or 1: a progress record
            // without a total gives progress:3:0.
            QStringList seen;
            void on_line(const LogLine& l) override { seen << level_name(l.level) + ":" + l.text; }
            void on_progress(const ProgressRecord& p) override
            {
                seen << QStringLiteral("progress:%1:%2").arg(p.actual).arg(p.total.has_value());
            }
            void on_completion_dialog(const StatsRecord& s) override
            {
                seen << QStringLiteral("dialog:%1:%2:%3:%4:%5").arg(s.xml).arg(s.pdf).arg(s.fallidos_xml).arg(s.fallidos_pdf).arg(s.es_emitidos);
            }
            void on_done() override { seen << "done"; }
        } rec;
        for (const auto& e : all)
            dispatch(e, rec);
        QCOMPARE(rec.seen, (QStringList{"progress:3:0", "dialog:1:2:3:4:1", "warning:aviso", "done"}));
        QCOMPARE(kind_name(all[1]), QStringLiteral("show_completion_dialog"));
        QCOMPARE(kind_name(all[3]), QStringLiteral("done"));
        QVERIFY(!is_line(all[0]));
        QCOMPARE(text_of(all[2]), QStringLiteral("aviso"));
    }

    void worker_results_reach_the_context_in_order()
    {
        QObject context;
        QStringList got;
        // Shared ownership keeps the event alive for as long as the worker's lambda waits on it,
        // whatever happens to this function's locals.
        auto release = std::make_shared<Event>();
        // The slow one finishes last but was handed over first: each result arrives on its own,
        // on this thread, and a failed work arrives empty.
        run_then(&context, [release] { release->wait(); return 1; }, [&](std::optional<int> v) { got << QString::number(v.value_or(-1)); });
        run_then(&context, [] { return 2; }, [&](std::optional<int> v) { got << QString::number(v.value_or(-1)); });
        run_then(&context, []() -> int { throw std::runtime_error("x"); }, [&](std::optional<int> v) { got << QString::number(v.value_or(-1)); });
        // QTRY_COMPARE runs the event loop while it waits, which lets the callbacks run. The first
        // work is still held, so two results can arrive; they race each other, hence contains()
        // instead of fixed positions.
        QTRY_COMPARE(got.size(), 2);
        QVERIFY(got.contains("2") && got.contains("-1"));
        release->set();
        QTRY_COMPARE(got.size(), 3);
        QCOMPARE(got.last(), QStringLiteral("1"));
        QVERIFY(join_abandoned_workers(std::chrono::seconds(5)));
        QCOMPARE(abandoned_workers(), std::size_t(0));
    }

    void worker_result_for_a_gone_context_is_dropped()
    {
        auto context = std::make_unique<QObject>();
        auto release = std::make_shared<Event>();
        bool called = false;
        run_then(context.get(), [release] { release->wait(); return 1; }, [&](std::optional<int>) { called = true; });
        // The context must go before the worker is released, or the result could be delivered
        // while the context still exists.
        context.reset();
        release->set();
        QVERIFY(join_abandoned_workers(std::chrono::seconds(5)));
        // The worker has ended, so this gives a callback already posted its chance to run. Without
        // it, called would stay false even if the result had not been dropped.
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void abandoned_worker_is_joined_at_the_end()
    {
        auto release = std::make_shared<Event>();
        std::atomic<bool> ended{false};
        {
            // The lambda writes to ended by reference, so ended is declared outside the block and
            // the worker is joined before the function returns.
            Worker w([release, &ended] {
                release->wait();
                ended = true;
            });
            QVERIFY(!w.wait_for(std::chrono::milliseconds(50)));
        } // abandoned, still running
        QCOMPARE(abandoned_workers(), std::size_t(1));
        // A join that times out returns false and keeps the worker counted, so the later call can
        // still join it.
        QVERIFY(!join_abandoned_workers(std::chrono::milliseconds(100)));
        release->set();
        QVERIFY(join_abandoned_workers(std::chrono::seconds(5)));
        QVERIFY(ended.load());
        QCOMPARE(abandoned_workers(), std::size_t(0));

        // An owner that joins: nothing is left to the end.
        Worker own([] {});
        own.join();
        QVERIFY(own.finished());
        QCOMPARE(abandoned_workers(), std::size_t(0));
    }

    void waiting_serves_events()
    {
        QObject context;
        bool served = false;
        // A zero timer fires when the event loop runs, so served becomes true only if the wait
        // below processes events.
        QTimer::singleShot(0, &context, [&] { served = true; });
        const auto v = wait_serving_events([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 5;
        });
        QCOMPARE(v.value_or(-1), 5);
        QVERIFY(served);
        // The work's exception reaches the caller here, whereas run_then hands its callback an
        // empty optional.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait_serving_events([]() -> int { throw std::runtime_error("x"); }));
    }

    void pacing_scales_waits_and_limits()
    {
        const double old = Pacing::scale();
        Pacing::set_scale(0.01);
        Pacing::reset_slept();
        QCOMPARE(Pacing::limit(45).count(), 450);
        Pacing::sleep(2.0);
        Pacing::poll(0.5);
        // 2.0 s at scale 0.01 adds 0.02 s to the slept counter; the poll's 0.5 s goes to the other
        // counter as 0.005 s.
        QVERIFY(qAbs(Pacing::slept_seconds() - 0.02) < 1e-6);
        QVERIFY(qAbs(Pacing::polled_seconds() - 0.005) < 1e-6); // polling is not a fixed pause
        Pacing::set_scale(old);
        // Holds only when the scale was 1 on entry: 45 s is then 45000 ms.
        QCOMPARE(Pacing::limit(45).count(), 45000);
    }

    void pause_with_reads_is_never_shorter_data()
    {
        QTest::addColumn<int>("lead_ms");
        QTest::addColumn<int>("read_ms");
        QTest::addColumn<bool>("throws");
        // The pause under test is 3.0 s at scale 0.1, so 300 ms. The rows put the reads inside the
        // lead, beyond it, ahead of a lead that exceeds the whole pause, and into failure.
        QTest::newRow("reads within the lead") << 100 << 10 << false;
        QTest::newRow("reads longer than the lead") << 5 << 150 << false;
        QTest::newRow("lead longer than the pause") << 1000 << 10 << false;
        QTest::newRow("reads that fail") << 50 << 10 << true;
    }
    void pause_with_reads_is_never_shorter()
    {
        QFETCH(int, lead_ms);
        QFETCH(int, read_ms);
        QFETCH(bool, throws);
        using clock = std::chrono::steady_clock;
        const double old = Pacing::scale();
        Pacing::set_scale(0.1);
        Pacing::reset_slept();
        const auto t0 = clock::now();
        clock::time_point read_at{};
        Pacing::sleep_with(
            3.0,
            [&] {
                read_at = clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(read_ms));
                if (throws)
                    throw std::runtime_error("stale");
            },
            std::chrono::milliseconds(lead_ms));
        const auto t1 = clock::now();
        // Restored before the checks, because a failing QVERIFY returns from the function at once.
        Pacing::set_scale(old);
        // read_at starts at the clock's epoch, so this fails if the reads were never called.
        QVERIFY(read_at >= t0);
        QVERIFY(read_at + std::chrono::milliseconds(read_ms) <= t1);
        QVERIFY(t1 - t0 >= std::chrono::milliseconds(300));
        QVERIFY(qAbs(Pacing::slept_seconds() - 0.3) < 1e-6); // counted as the designed pause
    }

    // Each pause lasts at least its length, however the platform's sleep wakes (Windows' may wake
    // early); many short pauses, since an early wake is short and not in every one.
    void pauses_never_end_early_data()
    {
        QTest::addColumn<int>("path");
        QTest::newRow("sleep") << 0;
        QTest::newRow("poll") << 1;
        QTest::newRow("sleep with reads") << 2;
    }
    void pauses_never_end_early()
    {
        QFETCH(int, path);
        using clock = std::chrono::steady_clock;
        const double old = Pacing::scale();
        Pacing::set_scale(1.0);
        int early = 0;
        for (int i = 0; i < 40; ++i) {
            // Forty lengths from 2.0 to 5.9 ms, so the pauses end at varying points of the system
            // timer's tick.
            const double seconds = 0.002 + 0.0001 * i;
            const auto length = std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
            const auto t0 = clock::now();
            if (path == 0)
                Pacing::sleep(seconds);
            else if (path == 1)
                Pacing::poll(seconds);
            else
                Pacing::sleep_with(seconds, [] {}, std::chrono::microseconds(500));
            if (clock::now() - t0 < length)
                ++early;
        }
        Pacing::set_scale(old);
        QCOMPARE(early, 0);
    }

    // A pause measured from an earlier moment ends that long after it, not after the call.
    void pause_since_an_earlier_moment()
    {
        using clock = std::chrono::steady_clock;
        const double old = Pacing::scale();
        Pacing::set_scale(0.1);
        Pacing::reset_slept();
        const auto since = clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a check made inside the pause
        clock::time_point read_at{};
        // 200 of the 300 ms are already gone, so about 100 remain. Counted from the call, the
        // pause would end at 500 ms, beyond the 480 allowed below.
        Pacing::sleep_with(3.0, [&] { read_at = clock::now(); }, std::chrono::milliseconds(50), since);
        const auto t1 = clock::now();
        Pacing::set_scale(old);
        QVERIFY(t1 - since >= std::chrono::milliseconds(300));
        // 300 ms less the 50 ms lead: the reads may not start before 250 ms.
        QVERIFY(read_at >= since + std::chrono::milliseconds(250));
        QVERIFY2(t1 - since < std::chrono::milliseconds(480), "the pause was counted from the call");
        QVERIFY(qAbs(Pacing::slept_seconds() - 0.3) < 1e-6);
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"

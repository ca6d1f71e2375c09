#pragma once

#include "DownloadHarness.h"

#include <QtTest>

// The end every summary path shares: the summary lines last among the texts, then the record, then
// exactly one 'done'.
#define VERIFY_SUMMARY_END(log, emitidos, ox, op, fx, fp)                                                   \
    do {                                                                                                   \
        QVERIFY2((log).finished, qPrintable((log).dump()));                                                \
        QCOMPARE((log).count_kind(QStringLiteral("done")), 1);                                             \
        QCOMPARE((log).msgs.back().kind, QStringLiteral("done"));                                          \
        QCOMPARE((log).msgs[(log).msgs.size() - 2].kind, QStringLiteral("show_completion_dialog"));        \
        const QStringList _want = velarix::test::summary_lines((emitidos), (ox), (op), (fx), (fp));        \
        const QStringList _lines = (log).lines();                                                          \
        QVERIFY2(_lines.size() >= _want.size(), qPrintable((log).dump()));                                 \
        QCOMPARE(_lines.mid(_lines.size() - _want.size()), _want);                                         \
        const auto _st = (log).stats();                                                                    \
        QVERIFY(_st.has_value());                                                                          \
        QCOMPARE(*_st, (velarix::core::StatsRecord{(ox), (op), (fx), (fp), (emitidos)}));                  \
    } while (0)

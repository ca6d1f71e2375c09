#pragma once

#include "support/DownloadHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <map>
#include <utility>
#include <vector>

// The end every summary path shares: the summary lines last among the texts, then the record, then
// exactly one 'done'. The verification lines follow the record's count and end.
#define VERIFY_SUMMARY_END(log, emitidos, ox, op, fx, fp)                                                   \
    do {                                                                                                   \
        QVERIFY2((log).finished, qPrintable((log).dump()));                                                \
        QCOMPARE((log).count_kind(QStringLiteral("done")), 1);                                             \
        QCOMPARE(velarix::core::kind_name((log).msgs.back()), QStringLiteral("done"));                                          \
        QCOMPARE(velarix::core::kind_name((log).msgs[(log).msgs.size() - 2]), QStringLiteral("show_completion_dialog"));        \
        const auto _st = (log).stats();                                                                    \
        QVERIFY(_st.has_value());                                                                          \
        const QStringList _want = velarix::test::summary_lines((emitidos), (ox), (op), (fx), (fp),          \
                                                               velarix::test::SummaryEnd::of(*_st));       \
        const QStringList _lines = (log).lines();                                                          \
        QVERIFY2(_lines.size() >= _want.size(), qPrintable((log).dump()));                                 \
        if (_lines.mid(_lines.size() - _want.size()) != _want)                                             \
            qWarning("%s", qPrintable((log).dump()));                                                      \
        QCOMPARE(_lines.mid(_lines.size() - _want.size()), _want);                                         \
        QCOMPARE((velarix::core::StatsRecord{_st->xml, _st->pdf, _st->fallidos_xml, _st->fallidos_pdf,     \
                                             _st->es_emitidos}),                                           \
                 (velarix::core::StatsRecord{(ox), (op), (fx), (fp), (emitidos)}));                        \
    } while (0)

// Empty when every wanted "kind: text" line occurs among the run's texts in this order; a wanted
// line ending in '*' matches any line that starts with what precedes the star.
// A run's record without the workbooks and the folder to open, which the tests that name them check.
inline velarix::core::StatsRecord counts_of(velarix::core::StatsRecord s)
{
    s.resumenes.clear();
    s.carpeta.clear();
    s.motivo.clear();
    s.no_iniciada = false;
    return s;
}

inline QString missing_in_order(const velarix::test::RunLog& log, const QStringList& wanted)
{
    const QStringList all = log.lines();
    int at = 0;
    for (const QString& w : wanted) {
        const bool prefix = w.endsWith(QLatin1Char('*'));
        const QString stem = prefix ? w.chopped(1) : w;
        int found = -1;
        for (int i = at; i < all.size(); ++i) {
            if (prefix ? all[i].startsWith(stem) : all[i] == stem) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return QStringLiteral("missing or out of order: %1\n--- run:\n%2").arg(w, log.dump());
        at = found + 1;
    }
    return {};
}

// The taxpayer every simulated query is for unless a test names another, and its received folder.
inline const QString RUC = QStringLiteral("1790012345001");

inline QString dir_recibidos()
{
    return velarix::test::dest_dir(RUC, QStringLiteral("recibidos"), 2024, 3);
}

inline QString clave_of(const velarix::test::PortalSim& sim, int row)
{
    return sim.documents()[row].toObject().value("clave").toString();
}

// Expected files for the given rows and kinds, numbering repeated names the way filing does.
inline std::vector<velarix::test::ExpectedFile> expected_rows(const velarix::test::PortalSim& sim,
                                                              const std::vector<std::pair<int, QString>>& files)
{
    std::map<QString, int> taken;
    std::vector<velarix::test::ExpectedFile> out;
    for (const auto& [row, kind] : files) {
        const QString base = clave_of(sim, row);
        const int n = taken[base + kind]++;
        out.push_back({base + (n ? QStringLiteral("_(%1)").arg(n) : QString()) + "." + kind, row, kind});
    }
    return out;
}

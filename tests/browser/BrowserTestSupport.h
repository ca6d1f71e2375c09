#pragma once

// Helpers shared by the browser-layer suites: a thread-safe log recorder, line matching with
// placeholders, stand-in programs and waiting on processes.

#include "browser/ProcessTools.h"
#include "core/LogCallback.h"
#include "support/StandIn.h"
#include "webdriver/Chrome.h"
#ifdef _WIN32
#include "win/WinProcess.h"
#endif

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velarix::test {

// Switches for a Chromium of "the user's" (any profile but ours), started by a test itself.
inline QStringList users_chromium_args(const QString& profile)
{
    QStringList args = {QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                        QStringLiteral("--no-default-browser-check"), QStringLiteral("--remote-debugging-port=0"),
                        QStringLiteral("--remote-debugging-address=127.0.0.1")};
    if (webdriver::running_as_root())
        args << QStringLiteral("--no-sandbox");
    args << webdriver::ExtraChromeArguments::get() << QStringLiteral("about:blank");
    return args;
}

struct LoggedLine {
    QString message;
    QString level; // the level's name
};

class LogRecorder {
public:
    // Called for every line, after it is recorded (on the logging thread).
    std::function<void(const LoggedLine&)> on_line;

    core::LogCallback callback()
    {
        return [this](const QString& message, core::Level level) {
            LoggedLine line{message, core::level_name(level)};
            {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
            }
            if (on_line)
                on_line(line);
        };
    }

    std::vector<LoggedLine> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    QStringList messages() const
    {
        QStringList out;
        for (const auto& l : lines())
            out << l.message;
        return out;
    }

    bool any_starts_with(const QString& prefix) const
    {
        for (const auto& l : lines()) {
            if (l.message.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

// An expected line: the text with "{t}" for a time to one decimal place, and its level's name.
struct Expected {
    QString text;
    QString level;
};

inline QRegularExpression expected_pattern(const QString& text)
{
    QString rx = QRegularExpression::escape(text);
    rx.replace(QStringLiteral("\\{t\\}"), QStringLiteral("\\d+\\.\\d"));
    return QRegularExpression(QStringLiteral("\\A") + rx + QStringLiteral("\\z"));
}

// Compares the whole log with the expected lines, in order, naming the first difference.
inline bool lines_match(const std::vector<LoggedLine>& got, const std::vector<Expected>& want, QString* why)
{
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        const bool text_ok = expected_pattern(want[i].text).match(got[i].message).hasMatch();
        const bool level_ok = got[i].level == want[i].level;
        if (!text_ok || !level_ok) {
            *why = QStringLiteral("line %1: got \"%2\" (%3), expected \"%4\" (%5)")
                       .arg(i)
                       .arg(got[i].message, got[i].level, want[i].text, want[i].level);
            return false;
        }
    }
    if (got.size() != want.size()) {
        QStringList rest;
        for (size_t i = n; i < got.size(); ++i)
            rest << got[i].message;
        for (size_t i = n; i < want.size(); ++i)
            rest << QStringLiteral("(missing) ") + want[i].text;
        *why = QStringLiteral("%1 lines logged, %2 expected; beyond line %3: %4")
                   .arg(got.size())
                   .arg(want.size())
                   .arg(n)
                   .arg(rest.join(QStringLiteral(" | ")));
        return false;
    }
    return true;
}

// The times in "{t}" places of a logged line, in order.
inline QList<double> times_in(const QString& line)
{
    QList<double> out;
    static const QRegularExpression rx(QStringLiteral("(\\d+\\.\\d)s"));
    for (auto it = rx.globalMatch(line); it.hasNext();)
        out << it.next().captured(1).toDouble();
    return out;
}

// A shell script standing in for a program; its process carries the script's own name.
inline QString write_stand_in(const QString& dir, const QString& name, const QString& body)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write("#!/bin/sh\n");
    f.write(body.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// Runs forever in small steps, so nothing of it outlives a kill of the script itself.
inline QString forever_body()
{
    return QStringLiteral("while :; do sleep 0.1; done\n");
}

// A program under `name` that runs until it is ended: a script on Debian, the stand-in .exe on Windows.
inline QString forever_stand_in(const QString& dir, const QString& name)
{
#ifdef _WIN32
    return write_stand_in_program(dir + QLatin1Char('/') + name, StandIn{{}, {}, 0, true});
#else
    return write_stand_in(dir, name, forever_body());
#endif
}

// Polls until the condition holds or the time runs out (real seconds; for processes to appear
// or vanish, which no pacing controls).
inline bool eventually(const std::function<bool()>& cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (cond())
            return true;
        QThread::msleep(50);
    }
    return cond();
}

inline bool process_listed(qint64 pid)
{
    const auto all = browser::list_processes(std::chrono::seconds(10));
    if (!all)
        return false;
    for (const auto& p : *all) {
        if (p.pid == pid)
            return true;
    }
    return false;
}

inline std::vector<qint64> own_processes(browser::ProcessKind kind, const QString& profile)
{
    return browser::find_own_processes(kind, profile, std::chrono::seconds(10)).value_or(std::vector<qint64>{});
}

// Ends whatever of ours a test left behind and waits until it is gone.
inline bool clear_own_processes(const QString& profile)
{
    using browser::ProcessKind;
    return eventually([&] {
        browser::terminate_own_processes(ProcessKind::ChromeDriver, profile);
        browser::terminate_own_processes(ProcessKind::Chrome, profile);
        return own_processes(ProcessKind::Chrome, profile).empty()
            && own_processes(ProcessKind::ChromeDriver, profile).empty();
    });
}

// A started program that is killed (with what it started, for Chromium through its profile)
// when the test ends, pass or fail.
#ifdef _WIN32
// Started through the program's own Windows calls rather than QProcess: these programs are ended
// from outside, and QProcess's thread-pool wait on a process that ends that way once crashed a
// test under Wine.
class StartedProgram {
public:
    StartedProgram(const QString& program, const QStringList& args)
    {
        win::SpawnRequest r;
        r.program = QDir::toNativeSeparators(program).toStdWString();
        for (const QString& a : args)
            r.arguments.push_back(a.toStdWString());
        r.hide_console = true;
        std::wstring why;
        m_started = win::spawn(r, m_process, &why);
    }
    ~StartedProgram() { m_process.terminate_tree(0); }
    qint64 pid() const { return m_started ? qint64(m_process.pid()) : 0; }
    bool running() { return m_started && m_process.running(); }
    // True when the program ended within the time.
    bool ended_within(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (running()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }
    // Stays alive for the whole time (real ms).
    bool alive_for(int ms) { return !ended_within(ms); }

private:
    win::Spawned m_process;
    bool m_started = false;
};
#else
class StartedProgram {
public:
    StartedProgram(const QString& program, const QStringList& args)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~StartedProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // True when the program ended within the time.
    bool ended_within(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }
    // Stays alive for the whole time (real ms).
    bool alive_for(int ms) { return !m_process.waitForFinished(ms) && running(); }

private:
    QProcess m_process;
};
#endif

} // namespace velarix::test

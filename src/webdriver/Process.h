#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace velarix::webdriver {

// A program we started ourselves, with its standard streams on the null device. Native spawn
// rather than QProcess: the launch runs on short-lived worker threads, and a QProcess belongs to
// the thread that made it.
class Process {
public:
    struct Options {
        // Console programs (ChromeDriver) get CREATE_NO_WINDOW on Windows.
        bool hide_console = false;
        // Variables set (or replaced) in the child's environment, which is otherwise ours.
        std::vector<std::pair<QString, QString>> environment;
    };

    // Throws LaunchError when the program cannot be started.
    static std::unique_ptr<Process> start(const QString& program, const QStringList& arguments, Options options);

    // Terminates what is still running (the whole tree) and reaps it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    qint64 pid() const;
    // False once the program has ended (it is then reaped).
    bool running();
    // Asks the whole tree to end, waits up to `grace`, then kills what is left; bounded, idempotent.
    void terminate_tree(std::chrono::milliseconds grace = std::chrono::seconds(5));

    struct Impl;

private:
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velarix::webdriver

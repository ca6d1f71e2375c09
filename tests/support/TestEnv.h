#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace velarix::test {

// Sets (or, given nothing, clears) one environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QString>& value);
    // Leaves the value as it is now and puts it back at the end, whatever the scope sets meanwhile.
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_saved;
};

// Points HOME, TMPDIR and LOCALAPPDATA at a fresh temporary folder for the life of the object,
// so a test never touches the real user folders and parallel tests never share a profile.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString tmp() const;
    QString localappdata() const;

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Runs a desktop tool (xdotool, xprop, xwininfo) and gives its trimmed output; one that does not
// end within the limit is killed.
QString run_tool(const QString& program, const QStringList& args, int timeout_ms = 10000);

} // namespace velarix::test

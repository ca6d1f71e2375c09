/*
 * Isolates tests from the user's environment and provides small helpers for ports and external
 * tools. ScopedEnv remembers a variable and restores it on destruction; TestEnv stacks several of
 * them over one temporary folder. Environment variables belong to the whole process, so these
 * objects have to be destroyed in the reverse order of their creation.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>

namespace velarix::test {

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value)
    : m_name(name)
    , m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
{
    if (value)
        qputenv(name, value->toUtf8());
    else
        qunsetenv(name);
}

ScopedEnv::ScopedEnv(const char* name)
    : m_name(name)
    , m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
{
}

ScopedEnv::~ScopedEnv()
{
    // A variable that was set but empty is saved as an empty value, not as nothing, so it comes
    // back empty instead of being removed.
    if (m_saved)
        qputenv(m_name.constData(), *m_saved);
    else
        qunsetenv(m_name.constData());
}

TestEnv::TestEnv()
{
    // The temporary folder itself is made under the real TMPDIR before it is replaced.
    m_dir.setAutoRemove(true);
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(m_dir.path()).mkpath(QStringLiteral("localappdata"));
    const std::pair<const char*, QString> vars[] = {
        {"HOME", home()}, {"TMPDIR", tmp()}, {"LOCALAPPDATA", localappdata()},
        {"TMP", tmp()}, {"TEMP", tmp()}, {"USERPROFILE", home()}};
    for (const auto& [name, value] : vars)
        m_vars.push_back(std::make_unique<ScopedEnv>(name, value));
    // The caller's own cache folder would otherwise take the place of the one under HOME.
    m_vars.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", std::nullopt));
}

// Restored in reverse order of setting.
TestEnv::~TestEnv()
{
    // std::vector promises no order for destroying its elements, so they are popped from the back
    // one by one.
    while (!m_vars.empty())
        m_vars.pop_back();
}

QString TestEnv::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString TestEnv::tmp() const { return m_dir.path() + QStringLiteral("/tmp"); }
QString TestEnv::localappdata() const { return m_dir.path() + QStringLiteral("/localappdata"); }

int free_port()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The socket closes on return, so another process may take the port before the caller binds
    // it.
    return s.serverPort();
}

QString run_tool(const QString& program, const QStringList& args, int timeout_ms)
{
    QProcess p;
    p.start(program, args);
    // This also fails when the program cannot be started; the result is then empty, as for a tool
    // that prints nothing.
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace velarix::test

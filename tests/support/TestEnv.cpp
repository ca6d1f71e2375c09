#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>

#ifdef _WIN32
#include <cstdlib>
#endif

namespace velarix::test {

namespace {

// On Windows the environment is kept in UTF-16 and Qt's narrow calls pass a value through the ANSI
// code page, which cannot hold every folder name ("Dvořák"): there values go through the wide
// calls, in UTF-8 here.
std::optional<QByteArray> current(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
#ifdef _WIN32
    return qEnvironmentVariable(name).toUtf8();
#else
    return qgetenv(name);
#endif
}

void put(const char* name, const std::optional<QByteArray>& value)
{
#ifdef _WIN32
    // An empty value removes the variable.
    const std::wstring wide_name = QString::fromLatin1(name).toStdWString();
    const std::wstring wide_value = value ? QString::fromUtf8(*value).toStdWString() : std::wstring();
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
#endif
}

} // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<QString>& value)
    : m_name(name)
    , m_saved(current(name))
{
    put(name, value ? std::optional(value->toUtf8()) : std::nullopt);
}

ScopedEnv::ScopedEnv(const char* name)
    : m_name(name)
    , m_saved(current(name))
{
}

ScopedEnv::~ScopedEnv()
{
    put(m_name.constData(), m_saved);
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

#include "support/TestEnv.h"

#include <QDir>
#include <QTcpServer>

namespace velarix::test {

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
    for (const auto& [name, value] : vars) {
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv(name, value.toUtf8());
    }
}

TestEnv::~TestEnv()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TestEnv::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString TestEnv::tmp() const { return m_dir.path() + QStringLiteral("/tmp"); }
QString TestEnv::localappdata() const { return m_dir.path() + QStringLiteral("/localappdata"); }

int free_port()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

} // namespace velarix::test

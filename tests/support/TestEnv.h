#pragma once

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace velarix::test {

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
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

} // namespace velarix::test

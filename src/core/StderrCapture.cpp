#include "core/StderrCapture.h"

#include "core/SupportLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace velarix::core {

namespace {

std::recursive_mutex g_capture_mutex;

#ifdef _WIN32
int stderr_fd() { return ::_fileno(stderr); }
int dup_fd(int fd) { return ::_dup(fd); }
int dup2_fd(int from, int to) { return ::_dup2(from, to); }
int close_fd(int fd) { return ::_close(fd); }
long long seek_start(int fd) { return ::_lseeki64(fd, 0, SEEK_SET); }
int read_fd(int fd, char* buf, unsigned n) { return ::_read(fd, buf, n); }
// Deleted by the system when closed. One file per capture: a capture inside another must not
// truncate and share the outer one's file.
int open_temporary()
{
    static std::atomic<int> serial{0};
    const QString path = QDir::toNativeSeparators(QDir::tempPath() + QStringLiteral("/velarix-stderr-%1-%2.tmp")
                                                                          .arg(QCoreApplication::applicationPid())
                                                                          .arg(++serial));
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
#else
int stderr_fd() { return ::fileno(stderr); }
int dup_fd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int dup2_fd(int from, int to) { return ::dup2(from, to); }
int close_fd(int fd) { return ::close(fd); }
long long seek_start(int fd) { return ::lseek(fd, 0, SEEK_SET); }
int read_fd(int fd, char* buf, unsigned n) { return int(::read(fd, buf, n)); }
// Owner-only, and unlinked at once: nobody else reads it, and nothing is left behind.
int open_temporary()
{
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velarix-stderr-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}
#endif

} // namespace

StderrCapture::StderrCapture(QString source) : m_lock(g_capture_mutex), m_source(std::move(source))
{
    std::fflush(stderr);
    const int err = stderr_fd();
    if (err < 0)
        return;
    m_file = open_temporary();
    if (m_file < 0)
        return;
    m_saved = dup_fd(err);
    if (m_saved < 0 || dup2_fd(m_file, err) < 0) {
        if (m_saved >= 0)
            close_fd(m_saved);
        m_saved = -1;
        close_fd(m_file);
        m_file = -1;
    }
}

StderrCapture::~StderrCapture()
{
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    dup2_fd(m_saved, stderr_fd());
    close_fd(m_saved);
    QByteArray text;
    if (seek_start(m_file) == 0) {
        char buf[4096];
        for (int n; (n = read_fd(m_file, buf, sizeof buf)) > 0 && text.size() < (1 << 20);)
            text.append(buf, n);
    }
    close_fd(m_file);
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.trimmed().isEmpty())
            SupportLog::instance().diagnostic(m_source + QStringLiteral(": ") + line.trimmed());
}

} // namespace velarix::core

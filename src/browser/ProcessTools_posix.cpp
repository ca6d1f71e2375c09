#include "browser/ProcessTools_p.h"

#include <QByteArray>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace velarix::browser::detail {

namespace {

QByteArray read_small_file(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<qsizetype>(n));
        // Command lines are bounded by the kernel; this only guards against a runaway read.
        if (out.size() > (1 << 22))
            break;
    }
    ::close(fd);
    return out;
}

QString link_base_name(const QByteArray& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    QString target = QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
    // A replaced binary (package upgrade while running) shows as "... (deleted)".
    const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

// "pid (comm) state ...": the name may hold spaces and parentheses, so look after the last ')'.
bool is_zombie(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

} // namespace

std::vector<ProcessInfo> list_processes_now()
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        throw std::runtime_error("no process table");
    const pid_t self = ::getpid();
    std::vector<ProcessInfo> out;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0' || pid == self)
            continue;
        const QByteArray base = QByteArray("/proc/") + e->d_name;
        // An ended process waiting to be reaped (zombie) no longer runs and has no command line.
        if (is_zombie(read_small_file(base + "/stat")))
            continue;
        ProcessInfo p;
        p.pid = pid;
        QByteArray comm = read_small_file(base + "/comm");
        if (comm.endsWith('\n'))
            comm.chop(1);
        p.name = QString::fromLocal8Bit(comm);
        p.executable = link_base_name(base + "/exe");
        // Arguments are NUL-separated; a process that rewrote its title may use spaces already.
        QByteArray cmd = read_small_file(base + "/cmdline");
        while (cmd.endsWith('\0'))
            cmd.chop(1);
        if (!cmd.isEmpty()) {
            for (const QByteArray& a : cmd.split('\0'))
                p.arguments << QString::fromLocal8Bit(a);
        }
        cmd.replace('\0', ' ');
        p.command_line = QString::fromLocal8Bit(cmd);
        if (p.executable.isEmpty() && !cmd.isEmpty())
            p.executable = QFileInfo(p.command_line.section(QLatin1Char(' '), 0, 0)).fileName();
        // A process that ended while we read it leaves nothing behind.
        if (p.name.isEmpty() && p.command_line.isEmpty())
            continue;
        out.push_back(std::move(p));
    }
    ::closedir(dir);
    return out;
}

void terminate_now(qint64 pid)
{
    // 0 and negative ids address process groups (-1: every process); never send those.
    if (pid <= 1 || pid == ::getpid())
        return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

QStringList standard_names(ProcessKind kind)
{
    if (kind == ProcessKind::ChromeDriver)
        return {QStringLiteral("chromedriver")};
    // The crash handler is one of Chrome's own processes, as on Windows where it is chrome.exe too.
    return {QStringLiteral("chrome"), QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
            QStringLiteral("google-chrome*"), QStringLiteral("chrome_crashpad_handler")};
}

int short_name_length()
{
    return 15;
}

bool names_ignore_case()
{
    return false;
}

} // namespace velarix::browser::detail

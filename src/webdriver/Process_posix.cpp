/*
 * Starts a child program in its own process group and later ends that whole group. start()
 * prepares the environment, arguments, streams and signal state, then spawns; the returned Process
 * keeps the pid, which is also the group's number. Later calls reap the leader through
 * Impl::reap_nohang(), whose `reaped` flag stops direct signals to a pid the system may have given
 * to another process. Destruction runs terminate_tree(), so it can block for the grace period and
 * longer.
 */
#include "webdriver/Process.h"

#include "webdriver/Errors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velarix::webdriver {

using namespace std::chrono;

struct Process::Impl {
    pid_t pid = -1;
    bool reaped = false;

    bool reap_nohang()
    {
        // Once reaped, the pid is no longer ours to wait for, so the result is remembered.
        if (reaped)
            return true;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            reaped = true;
        else if (r < 0 && errno == ECHILD)
            // SIGCHLD ignored somewhere in the program: the system reaps for us, so only
            // whether the process still exists tells.
            reaped = ::kill(pid, 0) != 0;
        return reaped;
    }

    // Whether any member of the process group still runs. The leader is reaped on the way, and
    // zombies do not count: orphans wait for whoever reaps them, which need not be quick here.
    bool group_alive()
    {
        reap_nohang();
        // Signal 0 sends nothing and only tests for existence. The group counts as gone when it
        // cannot be signalled and the leader is reaped or cannot be signalled either.
        if (::kill(-pid, 0) != 0 && (reaped || ::kill(pid, 0) != 0))
            return false;
#ifdef __linux__
        // kill() also succeeds for a group made up of zombies, so /proc is read to find a member
        // that still runs.
        return live_group_member();
#else
        return true;
#endif
    }

#ifdef __linux__
    bool live_group_member() const
    {
        DIR* d = ::opendir("/proc");
        // Without /proc nothing can be ruled out, so the group counts as alive and the caller
        // waits out its limit.
        if (!d)
            return true;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            char path[300];
            std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (n <= 0)
                continue;
            buf[n] = 0;
            // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
            const char* close_paren = std::strrchr(buf, ')');
            if (!close_paren)
                continue;
            char state = 0;
            int ppid = 0, pgrp = 0;
            // Parsing starts after the last ')'. For "12 (a) b) S 1 12" that gives state S, parent
            // 1 and group 12, whatever the name holds.
            if (std::sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
                continue;
            if (pgrp == pid && state != 'Z' && state != 'X') {
                found = true;
                break;
            }
        }
        ::closedir(d);
        return found;
    }
#endif

    // Looks every 20 ms, and at least once even with a zero limit. False means something was still
    // alive when the time ran out.
    bool wait_group_gone(milliseconds limit)
    {
        const auto end = steady_clock::now() + limit;
        while (group_alive()) {
            if (steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return true;
    }
};

std::unique_ptr<Process> Process::start(const QString& program, const QStringList& arguments, Options options)
{
    std::vector<QByteArray> env_storage;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        // A variable given in the options drops the inherited one of the same name, so the child
        // does not receive it twice.
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const auto& kv) { return kv.first.toLocal8Bit() == name; });
        if (!replaced)
            env_storage.push_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        env_storage.push_back(name.toLocal8Bit() + '=' + value.toLocal8Bit());
    std::vector<char*> envp;
    // These pointers lead into env_storage, which must stay alive and unchanged until posix_spawn
    // returns; the same holds for argv and args_storage.
    for (QByteArray& e : env_storage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray prog = program.toLocal8Bit();
    std::vector<QByteArray> args_storage;
    args_storage.reserve(arguments.size() + 1);
    args_storage.push_back(prog);
    for (const QString& a : arguments)
        args_storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets of ours (the driver link, a test's page server) must not live on in the browser.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the whole tree (renderers, GPU process...) can be ended at once.
    posix_spawnattr_setpgroup(&attr, 0);
    // Ignored signals stay ignored in a spawned program. Resetting SIGTERM and clearing the
    // blocked mask below lets the polite request in terminate_tree() reach the child.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGTERM);
    sigaddset(&def, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The group, default signals and mask set above take effect only with their flags given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // The program is taken as a path, with no search through PATH. The error comes back as the
    // return value, hence strerror(rc) and not errno.
    const int rc = ::posix_spawn(&pid, prog.constData(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw LaunchError(LAUNCH_ERROR,
                          QStringLiteral("No se pudo iniciar %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(rc))));
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::Process(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Process::~Process()
{
    terminate_tree();
}

qint64 Process::pid() const
{
    return m_impl->pid;
}

bool Process::running()
{
    return !m_impl->reap_nohang();
}

// SIGTERM first, then SIGKILL for a group that outlasts `grace`, with up to 5 s more for it to
// vanish: about 10 s at worst with the default. A second call finds the group gone and sends
// nothing.
void Process::terminate_tree(std::chrono::milliseconds grace)
{
    Impl& p = *m_impl;
    if (p.pid <= 0)
        return;
    if (p.group_alive()) {
        ::kill(-p.pid, SIGTERM);
        // The leader is also signalled by its own pid, but not after reaping, when that number may
        // belong to another process.
        if (!p.reaped)
            ::kill(p.pid, SIGTERM);
        if (!p.wait_group_gone(grace)) {
            ::kill(-p.pid, SIGKILL);
            if (!p.reaped)
                ::kill(p.pid, SIGKILL);
            p.wait_group_gone(seconds(5));
        }
    }
    // Collects a leader that ended after the last look, so that it does not stay behind as a
    // zombie.
    p.reap_nohang();
}

} // namespace velarix::webdriver

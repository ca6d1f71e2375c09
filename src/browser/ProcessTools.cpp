/*
 * Finds the running Chrome and ChromeDriver processes that belong to one browser profile and ends
 * them. terminate_own_processes takes a listing, keeps the entries whose name fits the kind and
 * whose arguments point at the profile, and hands their ids to terminate_processes. The system
 * calls sit behind detail functions and run under a time limit, so a stalled one comes back as an
 * empty result, false or -1. Ownership rests on path_key, which gives both paths one absolute,
 * link-resolved form before they are compared.
 */
#include "browser/ProcessTools.h"

#include "core/Worker.h"
#include "browser/ProcessTools_p.h"
#include "core/Pacing.h"
#include "webdriver/Chrome.h"

#include <QDir>
#include <QFileInfo>

namespace velarix::browser {

namespace {

QStringList names_of(ProcessKind kind)
{
    QStringList names = detail::standard_names(kind);
    // A browser or driver given through VELARIX_CHROME / VELARIX_CHROMEDRIVER is ours as well.
    try {
        const QString binary = kind == ProcessKind::Chrome ? webdriver::find_chrome() : webdriver::find_chromedriver();
        // Only the file name is kept, because processes are matched by name and not by directory:
        // /opt/x/my-chrome adds "my-chrome".
        const QString base = QFileInfo(binary).fileName();
        if (!base.isEmpty() && !names.contains(base))
            names << base;
    } catch (...) {
        // Nothing installed: the standard names still apply.
    }
    return names;
}

// cut is the length at which the system shortens process names, or 0 for a candidate that is a
// full name. A pattern ending in '*' matches by prefix. An empty candidate, such as an unreadable
// executable, matches nothing, not even a bare '*'.
bool name_matches(const QString& candidate, const QString& pattern, int cut)
{
    if (candidate.isEmpty() || pattern.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = detail::names_ignore_case() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (pattern.endsWith(QLatin1Char('*'))) {
        const QString prefix = pattern.chopped(1);
        // The prefix is shortened too, since a name cut to 15 characters could not start with a
        // longer one.
        return candidate.startsWith(cut > 0 ? prefix.left(cut) : prefix, cs);
    }
    if (candidate.compare(pattern, cs) == 0)
        return true;
    // The kernel's short name is cut: "chromium-browser" shows as "chromium-browse".
    return cut > 0 && pattern.size() > cut && candidate.compare(pattern.left(cut), cs) == 0;
}

bool matches_any(const ProcessInfo& p, const QStringList& names)
{
    const int cut = detail::short_name_length();
    for (const QString& n : names) {
        if (name_matches(p.name, n, cut) || name_matches(p.executable, n, 0))
            return true;
    }
    return false;
}

} // namespace

std::optional<std::vector<ProcessInfo>> list_processes(std::chrono::milliseconds limit)
{
    return core::run_with_limit<std::vector<ProcessInfo>>(
        []() -> std::optional<std::vector<ProcessInfo>> { return detail::list_processes_now(); }, limit);
}

bool terminate_processes(const std::vector<qint64>& pids, std::chrono::milliseconds limit)
{
    // The ids are captured by value, so the job holds no reference to the caller's vector if it
    // outlasts the limit.
    const auto done = core::run_with_limit<bool>(
        [pids]() -> std::optional<bool> {
            for (qint64 pid : pids)
                detail::terminate_now(pid);
            return true;
        },
        limit);
    return done.has_value();
}

bool terminate_process(qint64 pid, std::chrono::milliseconds limit)
{
    return terminate_processes({pid}, limit);
}

// Builds the name list on each call, including the search for the installed binary. Loops over a
// whole listing call names_of once and use matches_any instead.
bool is_process_kind(const ProcessInfo& p, ProcessKind kind)
{
    return matches_any(p, names_of(kind));
}

PathRules PathRules::native()
{
#ifdef _WIN32
    return {true, true};
#else
    return {false, false};
#endif
}

QString path_key(const QString& path, const PathRules& rules)
{
    QString p = path;
    if (rules.backslash_separates)
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "C:\Data" has become "C:/Data" here and counts as absolute; "C:Data" depends on the drive's
    // current directory and is rejected as relative.
    const bool drive = rules.backslash_separates && p.size() >= 3 && p.at(1) == QLatin1Char(':')
        && p.at(2) == QLatin1Char('/') && p.at(0).isLetter();
    if (!p.startsWith(QLatin1Char('/')) && !drive)
        return {};
    p = QDir::cleanPath(p);
    // Resolve links in the part that exists; a file not written yet (a driver's log) keeps its name.
    QString head = p;
    QString tail;
    // canonicalFilePath is empty for a missing file, so the last component moves to tail until a
    // parent exists. If /tmp/link points to /data/p, a missing /tmp/link/d.log gives tail "/d.log"
    // and the result /data/p/d.log.
    while (!head.isEmpty()) {
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty()) {
            p = QDir::cleanPath(real + tail);
            break;
        }
        const qsizetype cut = head.lastIndexOf(QLatin1Char('/'));
        // No parent is left to try, so p keeps its cleaned form.
        if (cut <= 0)
            break;
        tail.prepend(head.mid(cut));
        head.truncate(cut);
    }
    if (rules.backslash_separates)
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return rules.ignore_case ? p.toCaseFolded() : p;
}

bool path_inside(const QString& path, const QString& folder, const PathRules& rules)
{
    const QString inner = path_key(path, rules);
    QString outer = path_key(folder, rules);
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    // Without the closing separator, /a/prof would also contain /a/prof2/x. The root already ends
    // with one.
    if (!outer.endsWith(QLatin1Char('/')))
        outer += QLatin1Char('/');
    return inner.size() > outer.size() && inner.startsWith(outer);
}

QStringList split_windows_command_line(const QString& command_line)
{
    QStringList out;
    const QString& s = command_line;
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto is_space = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The program name: quotes group, backslashes are plain characters.
    {
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !is_space(s.at(i)))) {
            if (s.at(i) == QLatin1Char('"'))
                quoted = !quoted;
            else
                arg += s.at(i);
            ++i;
        }
        // A quoted empty program name still takes its place in the list, while an empty command
        // line yields no entry.
        if (!arg.isEmpty() || i > 0)
            out << arg;
    }
    while (true) {
        while (i < n && is_space(s.at(i)))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !is_space(s.at(i)))) {
            if (s.at(i) == QLatin1Char('\\')) {
                qsizetype slashes = 0;
                while (i < n && s.at(i) == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote: each pair gives one, and an odd one
                // left over makes the quote literal, so three and a quote give \". After an even
                // count the quote stays unread and toggles quoting in the next pass.
                if (i < n && s.at(i) == QLatin1Char('"')) {
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2 == 1) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
                continue;
            }
            if (s.at(i) == QLatin1Char('"')) {
                if (quoted && i + 1 < n && s.at(i + 1) == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += s.at(i);
            ++i;
        }
        out << arg;
    }
    return out;
}

QStringList arguments_of(const ProcessInfo& p)
{
    // Listed arguments come first because joined text no longer shows where an argument with
    // spaces ends.
    if (!p.arguments.isEmpty() || p.command_line.isEmpty())
        return p.arguments;
    return split_windows_command_line(p.command_line);
}

bool is_own_process(const QStringList& arguments, ProcessKind kind, const QString& profile, const PathRules& rules)
{
    const QString want = path_key(profile, rules);
    // Without this check an empty key would equal the empty key of any relative --user-data-dir
    // value.
    if (want.isEmpty())
        return false;
    const QString key = kind == ProcessKind::Chrome ? QStringLiteral("--user-data-dir=") : QStringLiteral("--log-path=");
    auto names_ours = [&](const QString& value) {
        return kind == ProcessKind::Chrome ? path_key(value, rules) == want : path_inside(value, profile, rules);
    };
    for (const QString& arg : arguments) {
        if (arg.startsWith(key) && names_ours(arg.mid(key.size())))
            return true;
    }
    // A helper process that rewrote its title keeps everything in the first argument; the value
    // then ends at some space (paths may hold spaces, so every one is tried).
    if (arguments.isEmpty() || !arguments.first().contains(QLatin1Char(' ')))
        return false;
    const QString& title = arguments.first();
    // The leading space makes the switch start a word, so the same text inside a longer word is
    // not taken for it.
    const QString marker = QLatin1Char(' ') + key;
    for (qsizetype at = title.indexOf(marker); at >= 0; at = title.indexOf(marker, at + 1)) {
        const QString value = title.mid(at + marker.size());
        // For "/home/a b/p --type=gpu" the values tried are "/home/a", then "/home/a b/p", which
        // matches that profile.
        for (qsizetype end = value.indexOf(QLatin1Char(' ')); end >= 0; end = value.indexOf(QLatin1Char(' '), end + 1)) {
            if (names_ours(value.left(end)))
                return true;
        }
        // Covers a switch that is the last one in the title, with no space after its value.
        if (names_ours(value))
            return true;
    }
    return false;
}

std::optional<std::vector<qint64>> find_own_processes(ProcessKind kind, const QString& profile,
                                                      std::chrono::milliseconds limit)
{
    const auto all = list_processes(limit);
    if (!all)
        return std::nullopt;
    const QStringList names = names_of(kind);
    std::vector<qint64> own;
    for (const ProcessInfo& p : *all) {
        // On POSIX systems zero and negative ids address process groups, and terminate_processes
        // does not filter what it gets. The name test runs before the costlier argument and path
        // work.
        if (p.pid > 0 && matches_any(p, names) && is_own_process(arguments_of(p), kind, profile))
            own.push_back(p.pid);
    }
    return own;
}

int terminate_own_processes(ProcessKind kind, const QString& profile)
{
    const auto own = find_own_processes(kind, profile, core::Pacing::limit(PROCESS_TOOL_LIMIT_S));
    if (!own)
        return -1;
    if (own->empty())
        return 0;
    // A timeout gives -1 even though some of the processes may already have ended. Each step has
    // its own limit, so the whole call can take both.
    if (!terminate_processes(*own, core::Pacing::limit(PROCESS_TOOL_LIMIT_S)))
        return -1;
    return static_cast<int>(own->size());
}

bool is_any_running(ProcessKind kind, std::chrono::milliseconds limit)
{
    const auto all = list_processes(limit);
    if (!all)
        return false;
    const QStringList names = names_of(kind);
    for (const ProcessInfo& p : *all) {
        if (matches_any(p, names))
            return true;
    }
    return false;
}

} // namespace velarix::browser

#include "browser/ProcessTools.h"

#include "browser/BoundedCall.h"
#include "browser/ProcessTools_p.h"
#include "core/Pacing.h"
#include "webdriver/Chrome.h"

#include <QFileInfo>

namespace velarix::browser {

namespace {

QStringList names_of(ProcessKind kind)
{
    QStringList names = detail::standard_names(kind);
    // A browser or driver given through VELARIX_CHROME / VELARIX_CHROMEDRIVER is ours as well.
    try {
        const QString binary = kind == ProcessKind::Chrome ? webdriver::find_chrome() : webdriver::find_chromedriver();
        const QString base = QFileInfo(binary).fileName();
        if (!base.isEmpty() && !names.contains(base))
            names << base;
    } catch (...) {
        // Nothing installed: the standard names still apply.
    }
    return names;
}

bool name_matches(const QString& candidate, const QString& pattern, int cut)
{
    if (candidate.isEmpty() || pattern.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = detail::names_ignore_case() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (pattern.endsWith(QLatin1Char('*'))) {
        const QString prefix = pattern.chopped(1);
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
    return run_with_limit<std::vector<ProcessInfo>>(
        []() -> std::optional<std::vector<ProcessInfo>> { return detail::list_processes_now(); }, limit);
}

bool terminate_processes(const std::vector<qint64>& pids, std::chrono::milliseconds limit)
{
    const auto done = run_with_limit<bool>(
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

bool is_process_kind(const ProcessInfo& p, ProcessKind kind)
{
    return matches_any(p, names_of(kind));
}

bool command_line_mentions(const QString& command_line, const QString& profile)
{
    if (profile.isEmpty())
        return false;
    return detail::comparable_path_text(command_line.toLower()).contains(detail::comparable_path_text(profile.toLower()));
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
        if (p.pid > 0 && matches_any(p, names) && command_line_mentions(p.command_line, profile))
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

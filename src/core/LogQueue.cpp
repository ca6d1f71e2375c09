/*
 * Tells run events apart by kind and passes them between threads. dispatch and kind_name visit the
 * variant with one lambda per alternative, so a new alternative without its lambda does not
 * compile. The queue keeps events in a deque under one mutex: put appends at the back, try_get
 * takes the front and drain takes everything in order. Neither way of taking waits for an event to
 * arrive.
 */
#include "core/LogQueue.h"

namespace velarix::core {

QString level_name(Level level)
{
    // Info shares the final return, which also answers for a value outside the enum.
    switch (level) {
    case Level::Info:
        break;
    case Level::Success:
        return QStringLiteral("success");
    case Level::Warning:
        return QStringLiteral("warning");
    case Level::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

namespace {

// Joins several lambdas into one callable, from which std::visit picks the overload matching the
// alternative held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

void dispatch(const QueueEvent& event, EventHandler& handler)
{
    std::visit(Overloaded{
                   [&](const LogLine& l) { handler.on_line(l); },
                   [&](const ProgressRecord& p) { handler.on_progress(p); },
                   [&](const CompletionDialogRequest& c) { handler.on_completion_dialog(c.estadisticas); },
                   [&](const RunDone&) { handler.on_done(); },
               },
               event);
}

QString kind_name(const QueueEvent& event)
{
    return std::visit(Overloaded{
                          [](const LogLine& l) { return level_name(l.level); },
                          [](const ProgressRecord&) { return QStringLiteral("progress"); },
                          [](const CompletionDialogRequest&) { return QStringLiteral("show_completion_dialog"); },
                          [](const RunDone&) { return QStringLiteral("done"); },
                      },
                      event);
}

bool is_line(const QueueEvent& event)
{
    return std::holds_alternative<LogLine>(event);
}

QString text_of(const QueueEvent& event)
{
    const auto* l = std::get_if<LogLine>(&event);
    return l ? l->text : QString();
}

void LogQueue::put(QueueEvent event)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(event));
}

std::optional<QueueEvent> LogQueue::try_get()
{
    std::lock_guard lock(m_mutex);
    // Checked under the same lock as the removal, since front() on an empty deque is undefined.
    if (m_items.empty())
        return std::nullopt;
    QueueEvent m = std::move(m_items.front());
    m_items.pop_front();
    return m;
}

std::vector<QueueEvent> LogQueue::drain()
{
    std::lock_guard lock(m_mutex);
    // Moving leaves hollow events in the deque, so clear() must follow before the lock is
    // released.
    std::vector<QueueEvent> out(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
    m_items.clear();
    return out;
}

bool LogQueue::empty() const
{
    // The answer may be outdated once the lock is released; try_get tests and takes in one step.
    std::lock_guard lock(m_mutex);
    return m_items.empty();
}

std::size_t LogQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

} // namespace velarix::core

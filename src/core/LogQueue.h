#pragma once

#include <QString>

#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace velarix::core {

// Payload of a "progress" message. `total` is empty (null) when no expected count was given,
// except in the first message of a run, which carries 0.
struct ProgressRecord {
    int actual = 0;
    std::optional<int> total;
    double porcentaje = 0.0;
    bool operator==(const ProgressRecord&) const = default;
};

// Payload of the "show_completion_dialog" message.
struct StatsRecord {
    int xml = 0;
    int pdf = 0;
    int fallidos_xml = 0;
    int fallidos_pdf = 0;
    bool es_emitidos = false;
    bool operator==(const StatsRecord&) const = default;
};

using Payload = std::variant<std::monostate, QString, ProgressRecord, StatsRecord>;

struct LogMessage {
    QString kind; // "info", "success", "warning", "error", "progress", "show_completion_dialog", "done", or any other
    Payload payload;

    bool is_text() const { return std::holds_alternative<QString>(payload); }
    QString text() const;
};

// Thread-safe FIFO from workers to the window. Any thread may put; only the window's pump takes.
class LogQueue {
public:
    void put(const QString& kind, Payload payload = {});
    void put_text(const QString& kind, const QString& text) { put(kind, text); }
    std::optional<LogMessage> try_get();
    std::vector<LogMessage> drain();
    bool empty() const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<LogMessage> m_items;
};

} // namespace velarix::core

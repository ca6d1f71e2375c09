#include "core/TimeLeft.h"

#include "core/Pacing.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velarix::core {

namespace {
std::mutex g_clock_mutex;
std::function<RunClock::time_point()> g_clock;
} // namespace

RunClock::time_point RunClock::now()
{
    const std::lock_guard lock(g_clock_mutex);
    return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

void RunClock::set(std::function<time_point()> clock)
{
    const std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

TiempoRestante::TiempoRestante(double pausa_por_archivo)
    : m_pausa(pausa_por_archivo)
{
}

std::optional<double> TiempoRestante::segundos(const ProgressRecord& p)
{
    const auto now = RunClock::now();
    // The pace is measured from the first record on: the count before it is not the run's pace.
    if (!m_inicio) {
        m_inicio = now;
        m_hechos_al_inicio = p.actual;
    }
    if (!p.total || *p.total <= 0 || p.paginas_hechas < 1 || p.actual >= *p.total)
        return std::nullopt;
    const int faltan = *p.total - p.actual;
    const double pausa = Pacing::scaled(m_pausa);
    const int hechos = p.actual - m_hechos_al_inicio;
    double mas_alla = 0.0;
    if (hechos > 0) {
        const double transcurrido = std::chrono::duration<double>(now - *m_inicio).count();
        mas_alla = std::max(0.0, transcurrido / hechos - pausa);
    }
    // Never less than the pauses still to come.
    return faltan * (pausa + mas_alla);
}

QString TiempoRestante::texto(const ProgressRecord& p)
{
    const auto now = RunClock::now();
    const auto s = segundos(p);
    if (!s)
        return {};
    if (m_dado_en && now - *m_dado_en < CADA)
        return m_dado;
    // Rounded up: a run never ends later than it said because of the rounding.
    m_dado = *s < 60.0 ? QStringLiteral(" · queda menos de 1 min")
                       : QStringLiteral(" · quedan unos %1 min").arg(qint64(std::ceil(*s / 60.0)));
    m_dado_en = now;
    return m_dado;
}

} // namespace velarix::core

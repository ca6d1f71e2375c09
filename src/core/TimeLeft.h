#pragma once

#include "core/LogQueue.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace velarix::core {

// The clock that the run's time estimates read. Tests set one of their own; the program keeps
// the steady clock.
class RunClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    static time_point now();
    // Empty: back to the steady clock.
    static void set(std::function<time_point()> clock);
};

// How long a run has left, for the end of the progress line: " · quedan unos {n} min" or
// " · queda menos de 1 min". From the files left, the fixed pauses each of them still has, and
// the run's own measured time per file beyond those pauses. Main thread only.
class TiempoRestante {
public:
    // The fixed pause after every filed file: the least that each file still to come waits.
    static constexpr double PAUSA_TRAS_CADA_ARCHIVO = 0.8;

    // The fixed pauses of one file, in the program's seconds (scaled like every wait).
    explicit TiempoRestante(double pausa_por_archivo = PAUSA_TRAS_CADA_ARCHIVO);

    // The text for this record; empty before the first page is done and once every file is
    // there. A text once given is kept for 10 s, so it does not jump with every file.
    QString texto(const ProgressRecord& p);

    // The estimate in seconds behind the text, or none yet.
    std::optional<double> segundos(const ProgressRecord& p);

    static constexpr std::chrono::seconds CADA{10};

private:
    double m_pausa;
    std::optional<RunClock::time_point> m_inicio;
    int m_hechos_al_inicio = 0;
    std::optional<RunClock::time_point> m_dado_en;
    QString m_dado;
};

} // namespace velarix::core

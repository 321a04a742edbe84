// Time of each phase of the time step, taken only when a clock is attached: the
// whole-chain benchmark attaches one to report each module's share of the step; a run
// has none and pays one pointer test per phase. Main thread only.
#pragma once

#include <chrono>

enum stepphase {
    PHASE_OUTSIDE_STEPS,  // set-up, end of the run, and the time loop's own work
    PHASE_METEO,          // inputs, superposition, precipitation correction, periodic grids
    PHASE_RADIATION,
    PHASE_EVAPOTRANSPIRATION,
    PHASE_IRRIGATION,
    PHASE_INTERCEPTION,
    PHASE_SNOW,
    PHASE_SILTING_UP,
    PHASE_SOIL,
    PHASE_SURFACE_ROUTING,
    PHASE_GROUNDWATER,
    PHASE_ROUTING,
    PHASE_OUTPUT,  // standard grids, grid statistics, point output
    PHASE_COUNT
};

inline const char* const kStepPhaseNames[PHASE_COUNT] = {
    "outside steps", "meteorological input", "radiation correction", "evapotranspiration", "irrigation",
    "interception", "snow", "silting-up", "soil", "surface routing", "groundwater", "river routing", "outputs"};

struct stepphaseclock {
    double seconds[PHASE_COUNT] = {};
    long steps = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    // The time since the last lap belongs to phase p.
    void Lap(stepphase p) {
        const auto now = std::chrono::steady_clock::now();
        seconds[p] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

extern stepphaseclock* gStepPhaseClock;

inline void StepLap(stepphase p) {
    if (gStepPhaseClock) gStepPhaseClock->Lap(p);
}

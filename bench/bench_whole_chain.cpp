// The whole model chain as a user runs it, with the time of each phase of the step:
// runs the program on the control files given (in the current directory) with a phase
// clock attached and prints, on lines a script can read,
//   steps <time steps>
//   step_seconds <wall seconds inside the time steps>
//   phase <seconds> <share of the step time in %> <name>
// The console output of the runs goes to whole_chain.log.
// Run by bench/whole_chain.sh, which makes the basin and sets the thread counts.
//
//   bench_whole_chain <control file> [<control file> ...]
#include <cstdio>
#include <fstream>

#include "app/program_entry.h"
#include "app/step_phases.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_whole_chain <control file> [<control file> ...]\n");
        return 2;
    }
    stepphaseclock clock;
    gStepPhaseClock = &clock;
    std::ofstream log("whole_chain.log");
    const int code = PluvoMain(argc, argv, &log);
    gStepPhaseClock = nullptr;
    if (code != 0) {
        std::fprintf(stderr, "bench_whole_chain: the run ended with exit code %d (see whole_chain.log)\n", code);
        return code;
    }
    double inside = 0;
    for (int p = PHASE_OUTSIDE_STEPS + 1; p < PHASE_COUNT; ++p) inside += clock.seconds[p];
    std::printf("steps %ld\nstep_seconds %.6f\n", clock.steps, inside);
    for (int p = PHASE_OUTSIDE_STEPS + 1; p < PHASE_COUNT; ++p)
        std::printf("phase %.6f %.2f %s\n", clock.seconds[p], inside > 0 ? 100 * clock.seconds[p] / inside : 0.0,
                    kStepPhaseNames[p]);
    return 0;
}

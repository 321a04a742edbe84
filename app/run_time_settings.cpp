#include "app/run_time_settings.h"

#include <unistd.h>

#include <cstdlib>

bool UserChoseThreadWaiting(const char* waitPolicy, const char* spinCount) {
    return (waitPolicy != nullptr && *waitPolicy != '\0') || (spinCount != nullptr && *spinCount != '\0');
}

bool UserChoseLibraryTunables(const char* tunables) { return tunables != nullptr && *tunables != '\0'; }

void ChooseRunTimeSettings(char** argv) {
    // A waiting thread spins for about a tenth of a millisecond (the GNU run time's count
    // of spins), then sleeps: the next loop of a step often starts within that time and
    // then finds its threads awake, as waking sleeping threads can take longer than the
    // loop itself. Other run times take the passive policy.
    const bool waiting = !UserChoseThreadWaiting(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"));
    const bool tunables = !UserChoseLibraryTunables(std::getenv("GLIBC_TUNABLES"));
    auto undo = [&] {
        if (waiting) unsetenv("OMP_WAIT_POLICY"), unsetenv("GOMP_SPINCOUNT");
        if (tunables) unsetenv("GLIBC_TUNABLES");
    };
    if (!waiting && !tunables) return;
    if ((waiting && (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0 || setenv("GOMP_SPINCOUNT", kWaitingSpins, 1) != 0)) ||
        (tunables && setenv("GLIBC_TUNABLES", kLibraryTunables, 1) != 0)) {
        undo();
        return;
    }
    // The new start finds the variables set and goes on to run.
    execv("/proc/self/exe", argv);
    undo();
}

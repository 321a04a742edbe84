#include "app/thread_waiting.h"

#include <unistd.h>

#include <cstdlib>

bool UserChoseThreadWaiting(const char* waitPolicy, const char* spinCount) {
    return (waitPolicy != nullptr && *waitPolicy != '\0') || (spinCount != nullptr && *spinCount != '\0');
}

void ChooseThreadWaiting(char** argv) {
    if (UserChoseThreadWaiting(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"))) return;
    // A waiting thread spins for about a tenth of a millisecond (the GNU run time's count
    // of spins), then sleeps: the next loop of a step often starts within that time and
    // then finds its threads awake, as waking sleeping threads can take longer than the
    // loop itself. Other run times take the passive policy.
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    if (setenv("GOMP_SPINCOUNT", kWaitingSpins, 1) != 0) {
        unsetenv("OMP_WAIT_POLICY");
        return;
    }
    // The new start finds the variables set and goes on to run.
    execv("/proc/self/exe", argv);
    unsetenv("OMP_WAIT_POLICY");
    unsetenv("GOMP_SPINCOUNT");
}

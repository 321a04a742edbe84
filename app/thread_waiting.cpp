#include "app/thread_waiting.h"

#include <unistd.h>

#include <cstdlib>

bool UserChoseThreadWaiting(const char* waitPolicy, const char* spinCount) {
    return (waitPolicy != nullptr && *waitPolicy != '\0') || (spinCount != nullptr && *spinCount != '\0');
}

void ChooseThreadWaiting(char** argv) {
    if (UserChoseThreadWaiting(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"))) return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    // The new start finds the variable set and goes on to run.
    execv("/proc/self/exe", argv);
    unsetenv("OMP_WAIT_POLICY");
}

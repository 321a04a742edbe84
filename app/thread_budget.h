// How many threads a run's parallel loops use while other programs take cores.
//
// A parallel loop ends when its slowest thread ends. On a machine whose cores are busy
// with other programs, each thread shares a core, and every loop waits for the thread
// that waited longest for its core: the example at eight threads ran no faster than at
// one, sometimes slower. So, unless the user set the thread count (OMP_NUM_THREADS),
// the run counts at the start of a step, at most every quarter second, the cores that the
// other programs kept busy since the last count, and sets the thread count of the next
// loops to the cores they left free: at least one, at most the count the run started
// with. Results do not depend on the thread count.
#pragma once

#include <chrono>
#include <vector>

// Threads for `cores` usable cores of which others used `othersCpuSeconds` in
// `wallSeconds`: the free cores rounded to the nearest whole, between 1 and maxThreads.
int ThreadsForFreeCores(double othersCpuSeconds, double wallSeconds, int cores, int maxThreads);

// Busy seconds of the given processors from the text of /proc/stat (user, nice,
// system, irq, softirq and steal ticks of the lines "cpuN"); false when no line of those
// processors is found or a line cannot be read.
bool BusyCpuSeconds(const char* procStat, const std::vector<int>& cpus, double ticksPerSecond, double& seconds);

// The line "procs_running" of /proc/stat (tasks running or ready to run now), -1 when
// it is missing.
int RunningTasks(const char* procStat);

class ThreadBudget {
public:
    // Active when the thread count is the run time's default and the machine's counts can
    // be read; takes the first count, and until the first step sets the threads to the
    // processors that the tasks running now leave free.
    ThreadBudget();
    // Gives the run time back the thread count the run started with.
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;
    // At a step's start: a new count when a quarter second has passed since the last one.
    void Update();

private:
    bool Sample(double& busy, double& own, int* running) const;
    bool active_ = false, first_ = true;
    int maxThreads_ = 1;
    std::vector<int> cpus_;  // the processors the run may use
    double ticksPerSecond_ = 100;
    std::chrono::steady_clock::time_point last_;
    double lastBusy_ = 0, lastOwn_ = 0;
};

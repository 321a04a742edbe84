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
//
// A control group may also cap the CPU time of the run (a CPU quota of a container, a
// batch job or a systemd unit): when the run's threads together use more than the quota
// in a period of the group, the kernel stops all of them until the next period. Unless
// the user set the thread count, the run then uses no more threads than the quota's
// CPUs (at least one).
#pragma once

#include <chrono>
#include <string>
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

// CPUs of a control group's quota from the text of a cgroup v2 "cpu.max" file
// ("<quota> <period>" in microseconds, or "max <period>" for none); 0 when it sets no
// quota or cannot be read.
double QuotaCpusFromCpuMax(const std::string& cpuMax);
// The same from the texts of the cgroup v1 files "cpu.cfs_quota_us" (-1 for none) and
// "cpu.cfs_period_us".
double QuotaCpusFromCfs(const std::string& quotaUs, const std::string& periodUs);

// The smallest CPU quota, in CPUs, of the process's control groups (v2 and v1 "cpu")
// and of the groups above them, found through /proc/self/cgroup and
// /proc/self/mountinfo; 0 when none is set or none can be read. root is put before
// every path read (tests give a folder with those files; "" reads the system's).
double CgroupCpuQuota(const std::string& root = "");

// Threads for a quota of `cpus` CPUs: the CPUs rounded to the nearest whole, between 1
// and maxThreads; maxThreads when there is no quota (cpus 0).
int ThreadsForQuota(double cpus, int maxThreads);

class ThreadBudget {
public:
    // Active when the thread count is the run time's default: sets the threads to the
    // control group's CPU quota, if any (cgroupRoot as for CgroupCpuQuota); when the
    // machine's counts can be read it takes the first count, and until the first step
    // sets the threads to the processors that the tasks running now leave free.
    explicit ThreadBudget(const std::string& cgroupRoot = "");
    // Gives the run time back the thread count the run started with.
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;
    // At a step's start: a new count when a quarter second has passed since the last one.
    void Update();

private:
    bool Sample(double& busy, double& own, int* running) const;
    bool active_ = false, first_ = true;
    bool changed_ = false;  // the thread count was set by the budget
    int startThreads_ = 1;  // the run time's count at the start, given back at the end
    int maxThreads_ = 1;    // the most threads: the start's count within the quota
    std::vector<int> cpus_;  // the processors the run may use
    double ticksPerSecond_ = 100;
    std::chrono::steady_clock::time_point last_;
    double lastBusy_ = 0, lastOwn_ = 0;
};

#include "app/thread_budget.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThreadBudget, ThreadsForTheCoresOthersLeaveFree) {
    struct Case {
        double others, wall;
        int cores, maxThreads, threads;
    };
    const Case cases[] = {
        {0.0, 0.5, 8, 8, 8},    // quiet machine: every thread
        {4.0, 0.5, 8, 8, 1},    // every core busy
        {3.9, 0.5, 8, 8, 1},    // 0.2 cores free round to none: still one
        {1.0, 0.5, 8, 8, 6},    // two cores busy
        {1.3, 0.5, 8, 8, 5},    // 2.6 busy: 5.4 free round to 5
        {0.0, 0.5, 8, 4, 4},    // never above the count the run started with
        {9.0, 0.5, 8, 8, 1},    // more than all cores (counting slack)
        {-0.2, 0.5, 8, 8, 8},   // own time counted finer than the machine's
        {1.0, 0.0, 8, 8, 8},    // no time passed: unchanged
        {0.0, 0.5, 2, 8, 2},    // fewer usable cores than threads
        {0.0, 0.5, 8, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadsForFreeCores(c.others, c.wall, c.cores, c.maxThreads), c.threads)
            << c.others << " s of others in " << c.wall << " s on " << c.cores << " cores";
}

TEST(ThreadBudget, BusyTimeOfTheRunsProcessorsFromTheKernelsCounts) {
    const char* stat =
        "cpu  900 0 300 5000 10 0 5 0 0 0\n"
        "cpu0 100 2 50 1000 7 3 4 1 0 0\n"
        "cpu1 200 0 60 1000 1 0 0 0 0 0\n"
        "cpu12 40 0 0 100 0 0 0 0 0 0\n"
        "intr 123 4 5\n"
        "ctxt 99\n"
        "procs_running 9\n"
        "procs_blocked 0\n";
    double s = 0;
    ASSERT_TRUE(BusyCpuSeconds(stat, {0, 12}, 100, s));
    // cpu0: user+nice+system+irq+softirq+steal = 100+2+50+3+4+1, cpu12: 40 (idle and
    // iowait are not busy; the summary line and cpu1 are not counted).
    EXPECT_DOUBLE_EQ(s, (160.0 + 40.0) / 100);
    EXPECT_FALSE(BusyCpuSeconds(stat, {5}, 100, s));
    EXPECT_FALSE(BusyCpuSeconds("cpu0 1 2 3\n", {0}, 100, s));  // a short line
    EXPECT_FALSE(BusyCpuSeconds("", {0}, 100, s));
    EXPECT_EQ(RunningTasks(stat), 9);
    EXPECT_EQ(RunningTasks("cpu0 1 2 3 4 5 6 7 8\nprocs_running x\n"), -1);
    EXPECT_EQ(RunningTasks("cpu0 1 2 3 4 5 6 7 8\n"), -1);
}

// Child processes that keep every core busy take the run down to fewer threads, and the
// run gives back its thread count at the end; with the thread count set by the user the
// budget leaves it alone.
TEST(ThreadBudget, OtherProgramsOnEveryCoreTakeTheRunDownAndTheEndGivesItBack) {
    const char* set = std::getenv("OMP_NUM_THREADS");
    const std::string saved = set ? set : "";
    const int before = omp_get_max_threads();
    if (before < 2) GTEST_SKIP() << "one thread only";
    unsetenv("OMP_NUM_THREADS");
    std::vector<pid_t> children;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
        const pid_t p = fork();
        if (p == 0) {
            alarm(10);  // ends a spinner the test could not stop
            for (;;) asm volatile("" ::: "memory");
        }
        if (p > 0) children.push_back(p);
    }
    int during = before;
    {
        ThreadBudget budget;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        budget.Update();
        during = omp_get_max_threads();
    }
    const int after = omp_get_max_threads();
    for (pid_t p : children) kill(p, SIGKILL);
    for (pid_t p : children) waitpid(p, nullptr, 0);
    EXPECT_LT(during, before);
    EXPECT_EQ(after, before);

    setenv("OMP_NUM_THREADS", "3", 1);
    {
        ThreadBudget budget;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        budget.Update();
        EXPECT_EQ(omp_get_max_threads(), before);
    }
    if (set) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    else unsetenv("OMP_NUM_THREADS");
}

}  // namespace

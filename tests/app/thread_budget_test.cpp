#include "app/thread_budget.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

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

TEST(ThreadBudget, QuotaFromTheControlGroupFiles) {
    struct MaxCase {
        const char* text;
        double cpus;
    };
    for (const MaxCase& c : std::vector<MaxCase>{{"max 100000\n", 0},
                                                 {"100000 100000\n", 1},
                                                 {"50000 100000", 0.5},
                                                 {"250000 100000\n", 2.5},
                                                 {"100000\n", 0},  // no period
                                                 {"0 100000", 0},
                                                 {"100000 0", 0},
                                                 {"1e5 100000", 0},
                                                 {"100000 100000 1", 0},
                                                 {"", 0}})
        EXPECT_DOUBLE_EQ(QuotaCpusFromCpuMax(c.text), c.cpus) << c.text;
    EXPECT_DOUBLE_EQ(QuotaCpusFromCfs("-1\n", "100000\n"), 0);
    EXPECT_DOUBLE_EQ(QuotaCpusFromCfs("150000\n", "100000\n"), 1.5);
    EXPECT_DOUBLE_EQ(QuotaCpusFromCfs("150000x", "100000"), 0);
    EXPECT_DOUBLE_EQ(QuotaCpusFromCfs("150000", ""), 0);

    struct ThreadsCase {
        double cpus;
        int maxThreads, threads;
    };
    for (const ThreadsCase& c : std::vector<ThreadsCase>{
             {0, 8, 8}, {1, 8, 1}, {0.3, 8, 1}, {1.4, 8, 1}, {1.5, 8, 2}, {2.6, 8, 3}, {12, 8, 8}, {2, 1, 1}})
        EXPECT_EQ(ThreadsForQuota(c.cpus, c.maxThreads), c.threads) << c.cpus << " CPUs, at most " << c.maxThreads;
}

namespace {

// A folder that stands for the system's root: the process's /proc/self/cgroup and
// /proc/self/mountinfo, and control group files below the mount points.
struct CgroupTree {
    testsupport::TempDir dir;
    void Write(const std::string& path, const std::string& text) const {
        const std::filesystem::path p = dir.path() / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string Root() const { return dir.path().string(); }
};

const char* kMounts =
    "25 30 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "31 24 0:26 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:5 - cgroup2 cgroup2 rw\n"
    "33 24 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "34 24 0:29 / /sys/fs/cgroup/cpuset rw,nosuid shared:10 - cgroup cgroup rw,cpuset\n";

}  // namespace

// The quota in force is the smallest one of the process's group and the groups above
// it, in either version of control groups, found where the hierarchies are mounted.
TEST(ThreadBudget, QuotaOfTheProcesssControlGroupAndItsParents) {
    {  // v2: the parent's quota holds for the group without one of its own
        CgroupTree t;
        t.Write("/proc/self/cgroup", "0::/batch.slice/job.scope\n");
        t.Write("/proc/self/mountinfo",
                "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n");
        t.Write("/sys/fs/cgroup/cpu.max", "max 100000\n");
        t.Write("/sys/fs/cgroup/batch.slice/cpu.max", "250000 100000\n");
        t.Write("/sys/fs/cgroup/batch.slice/job.scope/cpu.max", "max 100000\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 2.5);
        t.Write("/sys/fs/cgroup/batch.slice/job.scope/cpu.max", "100000 100000\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 1);
        t.Write("/sys/fs/cgroup/batch.slice/cpu.max", "max 100000\n");
        t.Write("/sys/fs/cgroup/batch.slice/job.scope/cpu.max", "max 100000\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 0);
    }
    {  // v1 beside a v2 hierarchy without the cpu controller
        CgroupTree t;
        t.Write("/proc/self/cgroup", "9:cpuset:/\n4:cpu,cpuacct:/grid/job7\n0::/grid/job7\n");
        t.Write("/proc/self/mountinfo", kMounts);
        t.Write("/sys/fs/cgroup/cpu,cpuacct/grid/cpu.cfs_quota_us", "-1\n");
        t.Write("/sys/fs/cgroup/cpu,cpuacct/grid/cpu.cfs_period_us", "100000\n");
        t.Write("/sys/fs/cgroup/cpu,cpuacct/grid/job7/cpu.cfs_quota_us", "150000\n");
        t.Write("/sys/fs/cgroup/cpu,cpuacct/grid/job7/cpu.cfs_period_us", "100000\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 1.5);
    }
    {  // a container: the mount's root is the container's group, a mount point with a blank
        CgroupTree t;
        t.Write("/proc/self/cgroup", "0::/docker/abc\n");
        t.Write("/proc/self/mountinfo",
                "40 35 0:26 /docker/abc /sys/fs/my\\040cgroup ro,nosuid - cgroup2 cgroup2 rw\n");
        t.Write("/sys/fs/my cgroup/cpu.max", "300000 100000\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 3);
    }
    {  // nothing to read: no quota
        CgroupTree t;
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 0);
        t.Write("/proc/self/cgroup", "0::/a\n");
        t.Write("/proc/self/mountinfo", "garbage\n\n- - -\n");
        EXPECT_DOUBLE_EQ(CgroupCpuQuota(t.Root()), 0);
    }
}

// Under a quota the run starts at the quota's threads and gives back its count at the
// end; a thread count set by the user is left as it is.
TEST(ThreadBudget, RunUsesNoMoreThreadsThanTheQuotaAllows) {
    const char* set = std::getenv("OMP_NUM_THREADS");
    const std::string saved = set ? set : "";
    const int before = omp_get_max_threads();
    omp_set_num_threads(8);
    unsetenv("OMP_NUM_THREADS");
    CgroupTree t;
    t.Write("/proc/self/cgroup", "0::/job\n");
    t.Write("/proc/self/mountinfo", "30 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    t.Write("/sys/fs/cgroup/job/cpu.max", "100000 100000\n");
    {
        ThreadBudget budget(t.Root());
        EXPECT_EQ(omp_get_max_threads(), 1);
        budget.Update();
        EXPECT_EQ(omp_get_max_threads(), 1);
    }
    EXPECT_EQ(omp_get_max_threads(), 8);
    t.Write("/sys/fs/cgroup/job/cpu.max", "260000 100000\n");
    {
        ThreadBudget budget(t.Root());
        EXPECT_GE(omp_get_max_threads(), 1);
        EXPECT_LE(omp_get_max_threads(), 3);  // fewer when other programs take cores
    }
    EXPECT_EQ(omp_get_max_threads(), 8);
    setenv("OMP_NUM_THREADS", "8", 1);
    {
        ThreadBudget budget(t.Root());
        EXPECT_EQ(omp_get_max_threads(), 8);
    }
    if (set) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    else unsetenv("OMP_NUM_THREADS");
    omp_set_num_threads(before);
}

namespace {

// Makes a control group with a quota of `cpus` in the first hierarchy with the cpu
// controller that this process may change; its folder, or "" when there is none.
std::string MakeQuotaGroup(double cpus) {
    const std::string name = "/pluvo_quota_test_" + std::to_string(getpid());
    const std::string quota = std::to_string(static_cast<long>(cpus * 100000));
    for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        const std::string dir = v1 + name;
        if (!std::filesystem::exists(std::string(v1) + "/cpu.cfs_quota_us") || mkdir(dir.c_str(), 0755) != 0) continue;
        std::ofstream period(dir + "/cpu.cfs_period_us"), q(dir + "/cpu.cfs_quota_us");
        period << "100000" << std::flush;
        q << quota << std::flush;
        if (period && q) return dir;
        rmdir(dir.c_str());
    }
    const std::string v2 = "/sys/fs/cgroup";
    const std::string controllers = testsupport::ReadFile(v2 + "/cgroup.subtree_control");
    const std::string dir = v2 + name;
    if (controllers.find("cpu") != std::string::npos && mkdir(dir.c_str(), 0755) == 0) {
        std::ofstream max(dir + "/cpu.max");
        max << quota << " 100000" << std::flush;
        if (max) return dir;
        rmdir(dir.c_str());
    }
    return "";
}

}  // namespace

// The kernel's own files: a process in a group with a quota of half a CPU finds it.
TEST(ThreadBudget, QuotaOfARealControlGroup) {
    const std::string group = MakeQuotaGroup(0.5);
    if (group.empty()) GTEST_SKIP() << "no control group with the cpu controller can be made here";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t p = fork();
    if (p == 0) {
        close(fds[0]);
        std::ofstream(group + "/cgroup.procs") << getpid() << std::flush;
        const std::string found = std::to_string(CgroupCpuQuota());
        if (write(fds[1], found.data(), found.size()) < 0) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    char buffer[64] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    waitpid(p, nullptr, 0);
    rmdir(group.c_str());
    ASSERT_GT(n, 0);
    EXPECT_DOUBLE_EQ(std::stod(buffer), 0.5);
}

}  // namespace

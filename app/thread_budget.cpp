/*
 * Turns text from the kernel's process and control group files into a thread count and hands it to
 * OpenMP. The constructor first lowers the ceiling to the quota, then takes a baseline of
 * machine-wide and own CPU time. Each later update subtracts that baseline from a fresh count, so
 * the constructor must have succeeded before updates do anything. The parsing functions work on
 * plain strings and report unusable input by 0, -1 or false, which callers treat as no limit or no
 * count.
 */
#include "app/thread_budget.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

// With 8 cores and 0.9 CPU seconds used by others in 0.25 s, 3.6 cores are taken, 4.4 are free and
// the result is 4. A negative use by others counts as zero.
int ThreadsForFreeCores(double othersCpuSeconds, double wallSeconds, int cores, int maxThreads) {
    maxThreads = std::max(1, maxThreads);
    // The negated comparison also catches NaN; without a usable measurement the count is not
    // restricted.
    if (!(wallSeconds > 0) || !std::isfinite(othersCpuSeconds)) return maxThreads;
    const double free = static_cast<double>(cores) - std::max(0.0, othersCpuSeconds) / wallSeconds;
    const double threads = std::floor(free + 0.5);
    if (!(threads >= 1)) return 1;
    // Comparing as double before the cast keeps the converted value within the range of int.
    return threads >= maxThreads ? maxThreads : static_cast<int>(threads);
}

// Sums over the listed processors and writes seconds only on success. A listed processor without a
// line is passed over as long as at least one other is found.
bool BusyCpuSeconds(const char* procStat, const std::vector<int>& cpus, double ticksPerSecond, double& seconds) {
    std::istringstream in(procStat);
    std::string line;
    double ticks = 0;
    size_t found = 0;
    while (std::getline(in, line)) {
        // The digit test drops the total line "cpu ", which would otherwise count every processor
        // a second time.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        char* end = nullptr;
        const long cpu = std::strtol(line.c_str() + 3, &end, 10);
        if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
        // user nice system idle iowait irq softirq steal
        unsigned long long v[8] = {};
        const char* p = end;
        for (int i = 0; i < 8; ++i) {
            char* next = nullptr;
            v[i] = std::strtoull(p, &next, 10);
            // No digits were consumed, so the line has fewer than eight numbers and the whole
            // count fails rather than come out too low.
            if (next == p) return false;
            p = next;
        }
        // Indexes 3 and 4, idle and iowait, are left out because the processor was free then.
        // Steal counts as busy since that time was not available here.
        ticks += static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6] + v[7]);
        ++found;
    }
    if (found == 0) return false;
    seconds = ticks / ticksPerSecond;
    return true;
}

int RunningTasks(const char* procStat) {
    // The leading newline ties the match to the start of a line; the search text is 15 characters
    // long, hence the offset below.
    const char* at = std::strstr(procStat, "\nprocs_running ");
    if (at == nullptr) return -1;
    char* end = nullptr;
    const long n = std::strtol(at + 15, &end, 10);
    return end != at + 15 && n >= 0 && n < 1000000 ? static_cast<int>(n) : -1;
}

namespace {

// A number that makes up the whole of text (blanks and a line end around it allowed).
bool WholeNumber(const std::string& text, long long& value) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older error would reject a good
    // number.
    errno = 0;
    value = std::strtoll(p, &end, 10);
    if (end == p || errno != 0) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    return *end == '\0';
}

// The text of a small file (a control group or /proc file), false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
    std::ifstream f(path);
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    text = s.str();
    // An empty file still counts as read and gives an empty text, which the quota parsers turn
    // into 0.
    return !f.bad();
}

// Splits at sep.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// A path of /proc/self/mountinfo with its octal escapes (\040 for a blank) decoded.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three digits must follow the backslash, otherwise it is copied as it stands. For \040
        // the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A control group hierarchy as mounted: the group of the mount's root and its place.
struct cgroupmount {
    std::string root, mountPoint;
};

// The folder of the group `path` (as /proc/self/cgroup names it) under its mount; empty
// when the group lies outside what is mounted.
std::string GroupFolder(const cgroupmount& m, const std::string& path) {
    // A path with "/.." points above the visible root, so no folder under the mount can stand for
    // it.
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) return "";
    if (m.root == "/") return m.mountPoint + (path == "/" ? "" : path);
    if (path == m.root) return m.mountPoint;
    // The slash test keeps root "/a" from matching "/ab". With root "/a" mounted at "/m", the path
    // "/a/b" becomes "/m/b".
    if (path.compare(0, m.root.size(), m.root) == 0 && path[m.root.size()] == '/')
        return m.mountPoint + path.substr(m.root.size());
    return "";
}

// The smallest quota found in `folder` and the folders above it up to the mount point;
// quotaIn reads one folder's quota (0: none).
template <class QuotaIn>
double SmallestQuotaUpTo(std::string folder, const std::string& mountPoint, QuotaIn quotaIn) {
    double smallest = 0;
    for (;;) {
        // Each level is read because a parent's quota also caps its children: "/m/a/b" is followed
        // by "/m/a" and then the mount point "/m".
        const double q = quotaIn(folder);
        if (q > 0 && (smallest == 0 || q < smallest)) smallest = q;
        if (folder.size() <= mountPoint.size()) break;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash < mountPoint.size()) break;
        folder.erase(std::max(slash, mountPoint.size()));
    }
    return smallest;
}

// At 100 ticks per second this spans 25 ticks per processor, so one tick more or less shifts the
// result by only 0.04 core.
constexpr double kInterval_s = 0.25;
// The first count, at the first step, takes the start of the run if it lasted this long:
// a short run must not spend its first quarter second on threads that wait for cores.
constexpr double kFirstInterval_s = 0.02;

// Covers user and system time of all threads of the process; -1 marks a failure, which Sample
// checks.
double OwnCpuSeconds() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

double QuotaCpusFromCpuMax(const std::string& cpuMax) {
    std::istringstream in(cpuMax);
    std::string quota, period, rest;
    // Exactly two words are accepted; a missing or a third one gives 0. "150000 100000" gives 1.5
    // CPUs.
    if (!(in >> quota >> period) || (in >> rest)) return 0;
    long long q = 0, p = 0;
    if (quota == "max" || !WholeNumber(quota, q) || !WholeNumber(period, p) || q <= 0 || p <= 0) return 0;
    return static_cast<double>(q) / static_cast<double>(p);
}

double QuotaCpusFromCfs(const std::string& quotaUs, const std::string& periodUs) {
    long long q = 0, p = 0;
    // The v1 value -1 for no quota parses as a number and is turned into 0 by the sign test.
    if (!WholeNumber(quotaUs, q) || !WholeNumber(periodUs, p) || q <= 0 || p <= 0) return 0;
    return static_cast<double>(q) / static_cast<double>(p);
}

double CgroupCpuQuota(const std::string& root) {
    std::string groups, mounts;
    if (!ReadSmallFile(root + "/proc/self/cgroup", groups) || !ReadSmallFile(root + "/proc/self/mountinfo", mounts))
        return 0;
    // The process's groups: "0::<path>" (v2) and "<id>:<controllers>:<path>" (v1, the
    // one whose controllers include cpu).
    std::string v2Path, v1Path;
    for (const std::string& line : Split(groups, '\n')) {
        // Only the first two colons separate fields, so a path may itself contain colons.
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (id == "0" && controllers.empty()) v2Path = path;
        else if (!controllers.empty()) {
            // Controllers are compared as whole names, so "cpuset" or "cpuacct" does not pass for
            // "cpu".
            for (const std::string& c : Split(controllers, ','))
                if (c == "cpu") v1Path = path;
        }
    }
    // The mounts: "<id> <parent> <dev> <root> <mount point> <options> [optional...] -
    // <type> <source> <super options>".
    std::vector<cgroupmount> v2Mounts, v1Mounts;
    for (const std::string& line : Split(mounts, '\n')) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);
        const auto dash = std::find(f.begin(), f.end(), "-");
        // The number of optional fields varies, so the type is located from the dash. These bounds
        // make the fixed indexes and dash + 3 valid.
        if (f.size() < 5 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 4) continue;
        const std::string& type = *(dash + 1);
        const cgroupmount m{Unescaped(f[3]), Unescaped(f[4])};
        if (type == "cgroup2") v2Mounts.push_back(m);
        else if (type == "cgroup") {
            for (const std::string& o : Split(*(dash + 3), ','))
                if (o == "cpu") v1Mounts.push_back(m);
        }
    }
    double smallest = 0;
    // Zero means no quota, so it must not win as the smallest value.
    auto take = [&](double q) {
        if (q > 0 && (smallest == 0 || q < smallest)) smallest = q;
    };
    for (const cgroupmount& m : v2Mounts) {
        const std::string folder = GroupFolder(m, v2Path);
        if (v2Path.empty() || folder.empty()) continue;
        // root goes before both paths because the upward walk compares their lengths to know where
        // to stop.
        take(SmallestQuotaUpTo(root + folder, root + m.mountPoint, [](const std::string& dir) {
            std::string text;
            return ReadSmallFile(dir + "/cpu.max", text) ? QuotaCpusFromCpuMax(text) : 0.0;
        }));
    }
    for (const cgroupmount& m : v1Mounts) {
        const std::string folder = GroupFolder(m, v1Path);
        if (v1Path.empty() || folder.empty()) continue;
        take(SmallestQuotaUpTo(root + folder, root + m.mountPoint, [](const std::string& dir) {
            std::string quota, period;
            return ReadSmallFile(dir + "/cpu.cfs_quota_us", quota) && ReadSmallFile(dir + "/cpu.cfs_period_us", period)
                       ? QuotaCpusFromCfs(quota, period)
                       : 0.0;
        }));
    }
    return smallest;
}

// 1.5 CPUs give 2 threads and 0.4 gives 1, since rounding to zero is raised to one.
int ThreadsForQuota(double cpus, int maxThreads) {
    maxThreads = std::max(1, maxThreads);
    if (!(cpus > 0) || !std::isfinite(cpus)) return maxThreads;
    const double threads = std::floor(cpus + 0.5);
    if (!(threads >= 1)) return 1;
    return threads >= maxThreads ? maxThreads : static_cast<int>(threads);
}

// Reads machine and own times back to back so that their difference covers nearly the same span.
// running may be null when the task count is not wanted.
bool ThreadBudget::Sample(double& busy, double& own, int* running) const {
    std::ifstream f("/proc/stat");
    if (!f) return false;
    std::stringstream text;
    text << f.rdbuf();
    own = OwnCpuSeconds();
    if (running) *running = RunningTasks(text.str().c_str());
    return own >= 0 && BusyCpuSeconds(text.str().c_str(), cpus_, ticksPerSecond_, busy);
}

ThreadBudget::ThreadBudget(const std::string& cgroupRoot) {
#ifdef _OPENMP
    const char* set = std::getenv("OMP_NUM_THREADS");
    // Leaves active_ and changed_ false, so neither Update nor the destructor touches the user's
    // setting.
    if (set != nullptr && *set != '\0') return;
    startThreads_ = omp_get_max_threads();
    maxThreads_ = startThreads_;
    if (maxThreads_ <= 1) return;
    // Within the control group's CPU quota.
    maxThreads_ = ThreadsForQuota(CgroupCpuQuota(cgroupRoot), startThreads_);
    if (maxThreads_ != startThreads_) {
        omp_set_num_threads(maxThreads_);
        changed_ = true;
    }
    // One thread leaves nothing to adjust; changed_ is already set if the quota caused this, so
    // the destructor still restores the count. The clamp below also relies on maxThreads_ being at
    // least 1.
    if (maxThreads_ <= 1) return;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask)) cpus_.push_back(c);
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz > 0) ticksPerSecond_ = static_cast<double>(hz);
    last_ = std::chrono::steady_clock::now();
    int running = -1;
    // These values are the baseline that the first Update subtracts.
    active_ = Sample(lastBusy_, lastOwn_, &running);
    // Until the first count, the tasks running now besides this one (which may run on
    // other processors than the run's: a guess on the safe side).
    if (active_ && running >= 1) {
        // With 8 processors and 4 running tasks, this one included, 8 - 3 = 5 threads are used, if
        // maxThreads_ allows it.
        const int threads = std::clamp(static_cast<int>(cpus_.size()) - (running - 1), 1, maxThreads_);
        if (threads != maxThreads_) omp_set_num_threads(threads);
    }
    // Set even if the count is unchanged so far, because a later Update may change it.
    changed_ = changed_ || active_;
#endif
}

ThreadBudget::~ThreadBudget() {
#ifdef _OPENMP
    if (changed_ && omp_get_max_threads() != startThreads_) omp_set_num_threads(startThreads_);
#endif
}

void ThreadBudget::Update() {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - last_).count();
    if (wall < (first_ ? kFirstInterval_s : kInterval_s)) return;
    first_ = false;
    double busy = 0, own = 0;
    // On failure the old baseline and time stay together, so the next count simply covers a longer
    // span.
    if (!Sample(busy, own, nullptr)) return;
    // If all listed processors were busy 2.0 s and the run used 1.5 s of it within 0.25 s, others
    // held 2 cores, leaving 6 of 8.
    const int threads =
        ThreadsForFreeCores((busy - lastBusy_) - (own - lastOwn_), wall, static_cast<int>(cpus_.size()), maxThreads_);
    // Time and both counters advance together; moving only one would mix different spans in the
    // next difference.
    last_ = now;
    lastBusy_ = busy;
    lastOwn_ = own;
#ifdef _OPENMP
    if (threads != omp_get_max_threads()) omp_set_num_threads(threads);
#endif
}

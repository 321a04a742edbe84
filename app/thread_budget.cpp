#include "app/thread_budget.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

int ThreadsForFreeCores(double othersCpuSeconds, double wallSeconds, int cores, int maxThreads) {
    maxThreads = std::max(1, maxThreads);
    if (!(wallSeconds > 0) || !std::isfinite(othersCpuSeconds)) return maxThreads;
    const double free = static_cast<double>(cores) - std::max(0.0, othersCpuSeconds) / wallSeconds;
    const double threads = std::floor(free + 0.5);
    if (!(threads >= 1)) return 1;
    return threads >= maxThreads ? maxThreads : static_cast<int>(threads);
}

bool BusyCpuSeconds(const char* procStat, const std::vector<int>& cpus, double ticksPerSecond, double& seconds) {
    std::istringstream in(procStat);
    std::string line;
    double ticks = 0;
    size_t found = 0;
    while (std::getline(in, line)) {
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
            if (next == p) return false;
            p = next;
        }
        ticks += static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6] + v[7]);
        ++found;
    }
    if (found == 0) return false;
    seconds = ticks / ticksPerSecond;
    return true;
}

int RunningTasks(const char* procStat) {
    const char* at = std::strstr(procStat, "\nprocs_running ");
    if (at == nullptr) return -1;
    char* end = nullptr;
    const long n = std::strtol(at + 15, &end, 10);
    return end != at + 15 && n >= 0 && n < 1000000 ? static_cast<int>(n) : -1;
}

namespace {

constexpr double kInterval_s = 0.25;
// The first count, at the first step, takes the start of the run if it lasted this long:
// a short run must not spend its first quarter second on threads that wait for cores.
constexpr double kFirstInterval_s = 0.02;

double OwnCpuSeconds() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

bool ThreadBudget::Sample(double& busy, double& own, int* running) const {
    std::ifstream f("/proc/stat");
    if (!f) return false;
    std::stringstream text;
    text << f.rdbuf();
    own = OwnCpuSeconds();
    if (running) *running = RunningTasks(text.str().c_str());
    return own >= 0 && BusyCpuSeconds(text.str().c_str(), cpus_, ticksPerSecond_, busy);
}

ThreadBudget::ThreadBudget() {
#ifdef _OPENMP
    const char* set = std::getenv("OMP_NUM_THREADS");
    if (set != nullptr && *set != '\0') return;
    maxThreads_ = omp_get_max_threads();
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
    active_ = Sample(lastBusy_, lastOwn_, &running);
    // Until the first count, the tasks running now besides this one (which may run on
    // other processors than the run's: a guess on the safe side).
    if (active_ && running >= 1) {
        const int threads = std::clamp(static_cast<int>(cpus_.size()) - (running - 1), 1, maxThreads_);
        if (threads != maxThreads_) omp_set_num_threads(threads);
    }
#endif
}

ThreadBudget::~ThreadBudget() {
#ifdef _OPENMP
    if (active_ && omp_get_max_threads() != maxThreads_) omp_set_num_threads(maxThreads_);
#endif
}

void ThreadBudget::Update() {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - last_).count();
    if (wall < (first_ ? kFirstInterval_s : kInterval_s)) return;
    first_ = false;
    double busy = 0, own = 0;
    if (!Sample(busy, own, nullptr)) return;
    const int threads =
        ThreadsForFreeCores((busy - lastBusy_) - (own - lastOwn_), wall, static_cast<int>(cpus_.size()), maxThreads_);
    last_ = now;
    lastBusy_ = busy;
    lastOwn_ = own;
#ifdef _OPENMP
    if (threads != omp_get_max_threads()) omp_set_num_threads(threads);
#endif
}

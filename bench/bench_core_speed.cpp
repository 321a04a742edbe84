// How fast this machine's cores are on compute-bound work: one core alone, and every
// core at once, each thread pinned to its core. On a shared or virtual machine the cores
// are not equal (other tenants on the host, two virtual cores on one physical core), and
// which core is fast changes from minute to minute. A one-thread run's time then depends
// on the core it ran on, and even perfectly parallel work gains less than the thread
// count over it. The whole-chain benchmark measures the core of its one-thread run and
// all cores together beside each pair of runs, to say what speed-up the cores allowed.
//
// The work is a dependent chain of logarithms and exponentials (no memory traffic), run
// for a fixed time: a core's rate is its iterations per second. The same work in fixed
// pieces over an OpenMP loop ("loop") is a perfectly parallel program: measured like the
// model, it shows what speed-up the machine gives any program.
//
//   bench_core_speed          each usable core alone, then all together (a table)
//   bench_core_speed CPU      one line: core CPU alone, all together, their ratio
//   bench_core_speed list     the usable cores' numbers
//   bench_core_speed loop     the seconds of a fixed amount of that work spread over the
//                             run time's threads in 4000 pieces (OMP_NUM_THREADS)
#include <omp.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr double kSeconds = 0.25;  // measuring time of each rate
constexpr long kChunk = 20000;     // iterations between looks at the clock

using timepoint = std::chrono::steady_clock::time_point;

volatile double sink;

std::vector<int> UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

bool Pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;  // 0: the calling thread
}

// Iterations per second (millions) on the calling thread until `until`.
// One piece of work: n iterations of the chain from x.
double Chain(long n, double x) {
    double s = 0;
    for (long i = 0; i < n; ++i) {
        x = x * 1.0000001 + 1e-9;
        s += std::log(x) * std::exp(-x * 1e-3);
    }
    return s;
}

double Rate(timepoint until) {
    const timepoint start = std::chrono::steady_clock::now();
    double s = 0;
    long count = 0;
    timepoint now = start;
    while (now < until) {
        s += Chain(kChunk, 1.5 + static_cast<double>(count) * 1e-9);
        count += kChunk;
        now = std::chrono::steady_clock::now();
    }
    sink = s;
    return count / std::chrono::duration<double>(now - start).count() / 1e6;
}

timepoint After(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

double Alone(int core) {
    double rate = 0;
    std::thread t([&] {
        if (Pin(core)) rate = Rate(After(kSeconds));
    });
    t.join();
    return rate;
}

// The rates of all cores running at once, each thread pinned to its core; every thread
// starts when all are pinned and stops at the same time.
std::vector<double> Together(const std::vector<int>& cores) {
    std::vector<double> rates(cores.size(), 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    timepoint until{};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cores.size(); ++i)
        threads.emplace_back([&, i] {
            const bool pinned = Pin(cores[i]);
            ++ready;
            while (!go.load()) std::this_thread::yield();
            if (pinned) rates[i] = Rate(until);
        });
    while (ready.load() < static_cast<int>(cores.size())) std::this_thread::yield();
    until = After(kSeconds);
    go = true;
    for (std::thread& t : threads) t.join();
    return rates;
}

double Sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> cores = UsableCores();
    if (cores.empty()) {
        std::fprintf(stderr, "bench_core_speed: cannot read the usable cores\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "loop") == 0) {
        constexpr int kPieces = 4000;
        constexpr long kIterations = 50000;  // per piece: about 2 s in all on one core
        const double start = omp_get_wtime();
        double s = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : s)
        for (int piece = 0; piece < kPieces; ++piece) s += Chain(kIterations, 1.0 + piece);
        sink = s;
        std::printf("%.4f\n", omp_get_wtime() - start);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "list") == 0) {
        for (size_t i = 0; i < cores.size(); ++i) std::printf("%s%d", i ? " " : "", cores[i]);
        std::printf("\n");
        return 0;
    }
    if (argc > 1) {
        char* end = nullptr;
        const long core = std::strtol(argv[1], &end, 10);
        bool usable = false;
        for (int c : cores) usable = usable || c == core;
        if (end == argv[1] || *end != '\0' || !usable) {
            std::fprintf(stderr, "bench_core_speed: \"%s\" is no usable core (see \"bench_core_speed list\")\n",
                         argv[1]);
            return 1;
        }
        const double alone = Alone(static_cast<int>(core));
        const double together = Sum(Together(cores));
        if (!(alone > 0) || !(together > 0)) {
            std::fprintf(stderr, "bench_core_speed: cannot run a thread on core %ld\n", core);
            return 1;
        }
        std::printf("core %ld alone %.3f together %.3f capacity %.3f\n", core, alone, together, together / alone);
        return 0;
    }
    std::printf("core   alone   with all busy   (M iterations/s of a compute-bound loop)\n");
    std::vector<double> alone;
    for (int c : cores) alone.push_back(Alone(c));
    const std::vector<double> together = Together(cores);
    double fastest = 0;
    for (size_t i = 0; i < cores.size(); ++i) {
        std::printf("%4d %8.2f %12.2f\n", cores[i], alone[i], together[i]);
        if (alone[i] > fastest) fastest = alone[i];
    }
    const double sum = Sum(together);
    std::printf("all %zu cores together: %.2f, %.2f times the fastest core alone, %.2f times the mean core alone\n",
                cores.size(), sum, sum / fastest, sum / (Sum(alone) / static_cast<double>(cores.size())));
    return 0;
}

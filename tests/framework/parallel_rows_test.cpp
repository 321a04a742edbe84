// Row loops and zone sums side by side: loops of different sizes keep the same
// threads, and statistics summed zone by zone on threads equal AddValue cell after cell.
// Row loops inside one parallel region carry an error code out as a loop of its own does:
// the code of the lowest failing row, 103 for other exceptions; rows below it run, later
// loops run no row, and every thread learns of it at the same loop. Rows of light work
// go in chunks of consecutive rows, each row once.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "framework/parallel_rows.h"
#include "framework/zone_sums_side_by_side.h"
#include "test_support.h"

namespace {

// The error code f throws, 0 when it returns.
template <class F>
int ThrownCode(F&& f) {
    try {
        f();
    } catch (int c) {
        return c;
    }
    return 0;
}

struct threadcount {
    int saved = omp_get_max_threads();
    explicit threadcount(int n) { omp_set_num_threads(n); }
    ~threadcount() { omp_set_num_threads(saved); }
};

TEST(ParallelRows, LoopsOfDifferentWorkKeepTheirThreads) {
    threadcount eight(8);
    // Tests count one cell of work per thread: rows * work per row decide the team.
    std::set<long> threads;
    std::mutex m;
    auto note = [&](int) {
        const long id = syscall(SYS_gettid);
        std::lock_guard<std::mutex> lock(m);
        threads.insert(id);
    };
    for (int i = 0; i < 40; ++i) {
        ParallelRows(1, 64, 1, note);  // many threads' worth
        ParallelRows(1, 3, 1, note);   // three threads' worth
        ParallelRows(1, 1, 1, note);   // one thread
    }
    // A team of three after one of eight would end five threads and the next team of
    // eight start five new ones: 40 rounds would leave some 200 thread ids.
    EXPECT_LE(threads.size(), 8u);
}

TEST(ZoneSumsSideBySide, EqualAddValueCellAfterCellAtAnyThreadCount) {
    constexpr int rows = 70, cols = 90, zones = 5;
    memory_handling mem;
    gridmatrix weight = mem.matrix(1, rows, 1, cols, rows);
    gridmatrix value = mem.matrix(1, rows, 1, cols, rows);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<int> zoneOf(static_cast<size_t>(rows + 1) * (cols + 1), -1);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            weight[r][c] = u(rng) < 0.1 ? NODATA : 0.3 + u(rng);
            value[r][c] = 1e3 * u(rng) - 100;
            zoneOf[static_cast<size_t>(r) * (cols + 1) + c] = u(rng) < 0.15 ? -1 : static_cast<int>(u(rng) * (zones + 1));
        }
    testsupport::TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    statisticdescriptortable table;
    // Two statistics: one value per cell, and a cell split into a part and a rest.
    struct made {
        std::vector<zonerecord> records = std::vector<zonerecord>(zones + 1);
        std::unique_ptr<zonalstatistic> stat;
        std::string path;
        int error = -1;
    };
    auto make = [&](const std::string& name) {
        auto m = std::make_unique<made>();
        m->path = tmp.file(name);
        m->stat = std::make_unique<zonalstatistic>(&m->error, &ms, table.data(), table.usable(), weight, rows, cols,
                                                   m->records.data(), zones, 5001, 6, m->path, nullptr, 0, nullptr);
        EXPECT_EQ(m->error, 0);
        return m;
    };
    auto put = [&](int t, int r, int c, auto&& add) {
        const double v = value[r][c];
        if (t == 0) {
            add(v, 1.0);
        } else {
            const double part = (r * 3 + c) % 4 / 3.0;
            add(v, 1 - part);
            add(0.0, part);
        }
    };
    // Cell after cell with AddValue, rows in order.
    auto serialA = make("a.stat"), serialB = make("b.stat");
    for (made* m : {serialA.get(), serialB.get()}) m->stat->ResetStep();
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const int z = zoneOf[static_cast<size_t>(r) * (cols + 1) + c];
            if (z < 0) continue;
            put(0, r, c, [&](double v, double w) { serialA->stat->AddValue(r, c, z, v, w); });
            put(1, r, c, [&](double v, double w) { serialB->stat->AddValue(r, c, z, v, w); });
        }
    zonecelllists lists;
    lists.Build(1, rows, cols, zones, [&](int r, int c) { return zoneOf[static_cast<size_t>(r) * (cols + 1) + c]; });
    for (int threads : {1, 3, 8}) {
        threadcount n(threads);
        auto a = make("a" + std::to_string(threads) + ".stat"), b = make("b" + std::to_string(threads) + ".stat");
        for (made* m : {a.get(), b.get()}) m->stat->ResetStep();
        AddZoneSumsSideBySide(lists, {{a->stat.get(), a->records.data()}, {b->stat.get(), b->records.data()}},
                              [&](int t, int r, int c, int, auto&& add) { put(t, r, c, add); });
        for (int z = 0; z <= zones; ++z)
            for (auto [mine, serial] : {std::pair{a.get(), serialA.get()}, std::pair{b.get(), serialB.get()}}) {
                const zonerecord &x = mine->records[static_cast<size_t>(z)], &y = serial->records[static_cast<size_t>(z)];
                EXPECT_EQ(0, std::memcmp(&x, &y, sizeof x)) << "zone " << z << " at " << threads << " threads";
            }
    }
    mem.free_matrix(weight, 1, rows, 1, cols);
    mem.free_matrix(value, 1, rows, 1, cols);
}

// The zone lists, counted and filled by blocks of rows on threads, hold each zone's
// cells in row order, and nothing for cells left out or beyond the zone count.
TEST(ZoneCellLists, EachZonesCellsInRowOrderAtAnyThreadCount) {
    constexpr int first = 3, last = 75, cols = 41, zones = 6;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(-2, zones + 1);
    std::vector<int> zoneOf(static_cast<size_t>(last + 1) * (cols + 1));
    for (int& z : zoneOf) z = pick(rng);
    std::vector<std::vector<long>> expected(zones + 1);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= cols; ++c) {
            const int z = zoneOf[static_cast<size_t>(r) * (cols + 1) + c];
            if (z >= 0 && z <= zones) expected[static_cast<size_t>(z)].push_back(static_cast<long>(r) * (cols + 1) + c);
        }
    for (int threads : {1, 3, 8}) {
        threadcount n(threads);
        zonecelllists lists;
        lists.Build(first, last, cols, zones, [&](int r, int c) { return zoneOf[static_cast<size_t>(r) * (cols + 1) + c]; });
        ASSERT_TRUE(lists.built);
        ASSERT_EQ(lists.Zones(), zones + 1);
        long total = 0;
        for (int z = 0; z <= zones; ++z) {
            EXPECT_EQ(std::vector<long>(lists.Begin(z), lists.End(z)), expected[static_cast<size_t>(z)])
                << "zone " << z << " at " << threads << " threads";
            total += static_cast<long>(expected[static_cast<size_t>(z)].size());
        }
        EXPECT_EQ(lists.Count(), total);
    }
}

TEST(RegionRowLoops, CarryTheLowestFailingRowsCodeOutOfTheRegion) {
    std::vector<int> first(201, 0), second(201, 0), third(201, 0);
    std::atomic<int> stoppedAfterSecond{0}, threads{0};
    RowLoopFailure failure;
#pragma omp parallel num_threads(4)
    {
#pragma omp single
        threads = omp_get_num_threads();
        RegionRowLoops rows(failure);
        rows.For(1, 200, [&](int r) { first[static_cast<size_t>(r)] = 1; });
        const bool afterFirst = rows.Failed();
        rows.For(1, 200, [&](int r) {
            if (r == 90) throw 9;
            if (r == 40) throw 7;
            if (r == 150) throw std::runtime_error("not an error code");
            second[static_cast<size_t>(r)] = 1;
        });
        if (!afterFirst && rows.Failed()) ++stoppedAfterSecond;
        rows.For(1, 200, [&](int r) { third[static_cast<size_t>(r)] = 1; });
    }
    EXPECT_EQ(stoppedAfterSecond.load(), threads.load());
    EXPECT_EQ(ThrownCode([&] { failure.Rethrow(); }), 7);
    for (int r = 1; r <= 200; ++r) {
        EXPECT_EQ(first[static_cast<size_t>(r)], 1);
        if (r < 40) {
            EXPECT_EQ(second[static_cast<size_t>(r)], 1) << r;
        }
        EXPECT_EQ(third[static_cast<size_t>(r)], 0) << r;
    }

    RowLoopFailure other;
#pragma omp parallel num_threads(4)
    {
        RegionRowLoops rows(other);
        rows.For(1, 200, [&](int r) {
            if (r == 150) throw std::runtime_error("not an error code");
        });
    }
    EXPECT_EQ(ThrownCode([&] { other.Rethrow(); }), 103);
    RowLoopFailure none;
    EXPECT_NO_THROW(none.Rethrow());
}

// Rows of light work go to the threads in chunks of consecutive rows; each row still runs
// once, and a failing row's code comes out as with one row a chunk.
TEST(RowChunks, LightRowsInChunksEachRowOnceAndTheLowestFailingCode) {
    struct cellsperthread {
        long saved = gCellsPerLoopThread;
        explicit cellsperthread(long n) { gCellsPerLoopThread = n; }
        ~cellsperthread() { gCellsPerLoopThread = saved; }
    } program(4096);  // as a run has it: chunks of about 2048 cells
    struct chunkcase {
        int first, last;
        double workPerRow;
        long rows, count;
    };
    for (const chunkcase& k : {chunkcase{1, 254, 362, 5, 51}, chunkcase{1, 10, 2048, 1, 10},
                               chunkcase{1, 10, 92672, 1, 10}, chunkcase{0, 3, 100, 20, 1},
                               chunkcase{5, 4, 362, 5, 0}, chunkcase{1, 7, 0, 1, 7}}) {
        const rowchunks c = RowChunks(k.first, k.last, k.workPerRow);
        EXPECT_EQ(c.rows, k.rows) << k.workPerRow;
        EXPECT_EQ(c.Count(), k.count) << k.first << ".." << k.last;
        if (k.count > 0) {
            EXPECT_EQ(c.Begin(0), k.first);
            EXPECT_EQ(c.End(c.Count() - 1), k.last);
        }
    }

    threadcount eight(8);
    std::vector<int> runs(255, 0), thread(255, -1);
    ParallelRows(1, 254, 362, [&](int r) {
        ++runs[static_cast<size_t>(r)];
        thread[static_cast<size_t>(r)] = omp_get_thread_num();
    });
    for (int r = 1; r <= 254; ++r) {
        EXPECT_EQ(runs[static_cast<size_t>(r)], 1) << r;
        // The rows of a chunk run on one thread.
        if ((r - 1) % 5 != 0) {
            EXPECT_EQ(thread[static_cast<size_t>(r)], thread[static_cast<size_t>(r - 1)]) << r;
        }
    }

    // Failing rows inside chunks: the lowest one's code; every row below it runs.
    std::vector<int> done(255, 0);
    EXPECT_EQ(ThrownCode([&] {
                  ParallelRows(1, 254, 362, [&](int r) {
                      if (r == 203) throw 9;
                      if (r == 43) throw 7;
                      done[static_cast<size_t>(r)] = 1;
                  });
              }),
              7);
    for (int r = 1; r < 43; ++r) EXPECT_EQ(done[static_cast<size_t>(r)], 1) << r;

    std::vector<int> first(255, 0), second(255, 0);
    RowLoopFailure failure;
#pragma omp parallel num_threads(4)
    {
        RegionRowLoops rows(failure, 362);
        rows.For(1, 254, [&](int r) { ++first[static_cast<size_t>(r)]; });
        rows.For(1, 254, [&](int r) {
            if (r == 97) throw 5;
            if (r == 61) throw 3;
            second[static_cast<size_t>(r)] = 1;
        });
    }
    EXPECT_EQ(ThrownCode([&] { failure.Rethrow(); }), 3);
    for (int r = 1; r <= 254; ++r) {
        EXPECT_EQ(first[static_cast<size_t>(r)], 1) << r;
        if (r < 61) {
            EXPECT_EQ(second[static_cast<size_t>(r)], 1) << r;
        }
    }
}

}  // namespace

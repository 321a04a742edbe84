#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "framework/sigint_guard.h"
#include "framework/messagestream.h"
#include "framework/zonalstatistic.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

constexpr int kRows = 5, kCols = 6;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A zone grid with codes 3, 7 (from 7.9) and 12, nodata holes and an empty last
// row, its cell weights (one of them missing) and the zone table built from them.
struct Domain {
    memory_handling mem;
    gridmatrix zone = mem.matrix(1, kRows, 1, kCols, kRows);
    gridmatrix weight = mem.matrix(1, kRows, 1, kCols, kRows);
    zonetable table;
    std::vector<rowextent> extents = std::vector<rowextent>(kRows + 1);

    Domain() {
        const double codes[kRows][kCols] = {{3, 3, 7.9, 7.9, NODATA, 12},
                                            {3, NODATA, 7, 7, 12, 12},
                                            {NODATA, 3, 3, 12, 12, 12},
                                            {7, 7, 7, 3, NODATA, NODATA},
                                            {NODATA, NODATA, NODATA, NODATA, NODATA, NODATA}};
        std::map<int, double> weightOf;
        double totalWeight = 0;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                zone[r][c] = codes[r - 1][c - 1];
                weight[r][c] = 0.5 + 0.1 * ((r * 7 + c * 3) % 11);
                if (zone[r][c] == NODATA) continue;
                if (extents[r].last < 0) extents[r].first = c;
                extents[r].last = c;
                weightOf[static_cast<int>(zone[r][c])] += weight[r][c];
                totalWeight += weight[r][c];
            }
        }
        weight[2][3] = NODATA;  // a zone cell without cell weight enters with weight 1
        table.count = static_cast<int>(weightOf.size());
        table.largestCode = weightOf.rbegin()->first;
        table.records.resize(table.count + 1);
        table.codeToIndex.assign(table.largestCode + 1, 0);
        int k = 0;
        for (auto& [code, w] : weightOf) {
            ++k;
            table.codeToIndex[code] = k;
            table.records[k].code = code;
            table.records[k].share = w / totalWeight;
        }
    }
    ~Domain() {
        mem.free_matrix(zone, 1, kRows, 1, kCols);
        mem.free_matrix(weight, 1, kRows, 1, kCols);
    }
    // A fresh copy of the records for one statistic.
    std::vector<zonerecord> Records() const { return table.records; }
};

void WriteGrid(std::FILE* f, gridmatrix g) {
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) std::fprintf(f, "%.17g%c", g[r][c], c == kCols ? '\n' : ' ');
}

struct Fixture {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    Domain d;
    statisticdescriptortable table;

    struct Made {
        std::vector<zonerecord> records;
        std::unique_ptr<zonalstatistic> stat;
        int error = -1;
        std::string path;
    };
    // records must stay at a fixed address: Made is kept behind a unique_ptr.
    std::unique_ptr<Made> Make(int statcode, int precision, const std::string& name, std::vector<int> list = {},
                               const char* dir = nullptr) {
        auto m = std::make_unique<Made>();
        m->records = d.Records();
        std::vector<int> oneBased(list.size() + 1, 0);
        std::copy(list.begin(), list.end(), oneBased.begin() + 1);
        m->path = name;
        m->stat = std::make_unique<zonalstatistic>(&m->error, &ms, table.data(), table.usable(), d.weight, kRows,
                                                   kCols, m->records.data(), d.table.count, statcode, precision,
                                                   m->path, dir, static_cast<int>(list.size()), oneBased.data());
        return m;
    }
};

int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// Every mode family against numpy: the zone columns and total of each line are the
// weighted means (or sums) recomputed from the value grids, zone grid and cell weights.
TEST(ZonalStatistic, LinesMatchWeightedMeansRecomputedWithNumpy) {
    struct Case {
        int statcode;
        std::vector<int> list;
        bool perCell;  // feed through AddValue instead of AddGrid
    };
    const Case cases[] = {{2001, {}, false}, {5001, {7, 12}, true}, {1003, {}, false},
                          {4002, {}, false}, {6004, {3}, true},     {3002, {}, true}};
    Fixture f;
    memory_handling mem;
    const int steps = 8;
    std::vector<gridmatrix> grids;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> val(-5, 50);
    std::FILE* vf = std::fopen(f.tmp.file("values.txt").c_str(), "w");
    for (int s = 0; s < steps; ++s) {
        gridmatrix g = mem.matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = val(rng);
        g[1 + s % 4][1 + (s * 5) % kCols] = NODATA;  // a cell without a value this step
        WriteGrid(vf, g);
        grids.push_back(g);
    }
    std::fclose(vf);
    std::FILE* zf = std::fopen(f.tmp.file("zone.txt").c_str(), "w");
    WriteGrid(zf, f.d.zone);
    std::fclose(zf);
    std::FILE* wf = std::fopen(f.tmp.file("weight.txt").c_str(), "w");
    WriteGrid(wf, f.d.weight);
    std::fclose(wf);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.statcode);
        const std::string name = "stat" + std::to_string(c.statcode) + ".txt";
        auto m = f.Make(c.statcode, 4, name, c.list, (f.tmp.path().string() + "/").c_str());
        ASSERT_EQ(m->error, 0);
        EXPECT_EQ(m->path, f.tmp.file(name));  // the creator's name is completed in place
        m->stat->WriteHeader("zone mean", "test", f.table.data(), f.table.usable());
        for (int s = 0; s < steps; ++s) {
            m->stat->ResetStep();
            if (c.perCell) {
                for (int r = 1; r <= kRows; ++r)
                    for (int col = 1; col <= kCols; ++col) {
                        const double z = f.d.zone[r][col];
                        if (z == NODATA || grids[s][r][col] == NODATA) continue;
                        m->stat->AddValue(r, col, f.d.table.IndexOfCode(static_cast<long>(z)), grids[s][r][col], 1);
                    }
            } else {
                m->stat->AddGrid(grids[s], NODATA, f.d.zone, NODATA, f.d.table, &f.d.extents);
            }
            m->stat->CloseStep(2001, 1, 1 + s / 24, s % 24);
        }
        m->stat->Finish();
        std::string list = "-";
        for (size_t i = 0; i < c.list.size(); ++i) list = (i ? list + "," : "") + std::to_string(c.list[i]);
        auto r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                  "/tests/framework/zonestat_check.py " + m->path + " " + f.tmp.file("zone.txt") +
                                  " " + f.tmp.file("weight.txt") + " " + f.tmp.file("values.txt") + " " +
                                  std::to_string(c.statcode) + " 4 " + list + " 'zone mean_submodel:test'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    }
    for (gridmatrix g : grids) mem.free_matrix(g, 1, kRows, 1, kCols);
}

TEST(ZonalStatistic, HeaderSharesAndPublishedDescriptor) {
    Fixture f;
    auto m = f.Make(2001, 5, f.tmp.file("h.txt"));
    ASSERT_EQ(m->error, 0);
    // An entry already taken is skipped.
    double taken[2] = {0, 0};
    f.table[0].currentValues = taken;
    EXPECT_EQ(m->stat->WriteHeader("runoff", "snow", f.table.data(), f.table.usable()), 1);
    const auto lines = Lines(ReadFile(m->path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\ttot_average");
    EXPECT_EQ(lines[1], "runoff_submodel:snow");
    char shares[128];
    const auto& rec = f.d.table.records;
    std::snprintf(shares, sizeof shares, "--\t--\t--\t--\t%.7f\t%.7f\t%.7f\t1.0000", rec[1].share, rec[2].share,
                  rec[3].share);
    EXPECT_EQ(lines[2], shares);

    const statisticdescriptor& e = f.table[1];
    EXPECT_EQ(e.columnCount, 4);
    EXPECT_STREQ(e.title, "runoff_submodel:snow");
    EXPECT_EQ(e.codes[1], 3);
    EXPECT_EQ(e.codes[3], 12);
    EXPECT_EQ(e.codes[4], 0);
    EXPECT_DOUBLE_EQ(e.shares[2], rec[2].share);
    EXPECT_EQ(e.shares[4], 1.0);
    // The published values are those of the last completed line.
    m->stat->ResetStep();
    m->stat->AddValue(1, 1, 1, 2.0, 1);
    m->stat->AddValue(1, 3, 2, 8.0, 1);
    m->stat->CloseStep(2001, 3, 4, 5);
    EXPECT_DOUBLE_EQ(e.currentValues[1], 2.0);
    EXPECT_DOUBLE_EQ(e.currentValues[2], 8.0);
    EXPECT_EQ(e.currentValues[3], 0.0);  // a zone without weight reads 0
    const double w11 = f.d.weight[1][1], w13 = f.d.weight[1][3];
    EXPECT_DOUBLE_EQ(e.currentValues[4], (2 * w11 + 8 * w13) / (w11 + w13));
    m->stat->Finish();
    EXPECT_EQ(Lines(ReadFile(m->path)).size(), 4u);
    EXPECT_FALSE(m->stat->IsOn());
}

TEST(ZonalStatistic, EdgeCasesOfCodesAndLists) {
    Fixture f;
    // Off: nothing created, nothing registered, every call returns at once.
    {
        auto m = f.Make(1000, 5, f.tmp.file("off.txt"));
        EXPECT_EQ(m->error, 0);
        EXPECT_EQ(m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable()), -1);
        m->stat->ResetStep();
        m->stat->AddValue(1, 1, 1, 1, 1);
        m->stat->CloseStep(2001, 1, 1, 0);
        m->stat->Finish();
        EXPECT_FALSE(std::filesystem::exists(m->path));
        EXPECT_EQ(f.table[0].currentValues, nullptr);
    }
    // Aggregation 0: header, but no line ever completes.
    {
        auto m = f.Make(2000, 5, f.tmp.file("agg0.txt"));
        m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
        for (int s = 0; s < 5; ++s) {
            m->stat->ResetStep();
            m->stat->AddValue(1, 1, 1, 1, 1);
            m->stat->CloseStep(2001, 1, 1, s);
        }
        m->stat->Finish();
        EXPECT_EQ(Lines(ReadFile(m->path)).size(), 3u);
    }
    // Mode 5 with an empty output list: the total column only.
    {
        auto m = f.Make(5001, 5, f.tmp.file("empty.txt"));
        m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
        m->stat->ResetStep();
        m->stat->CloseStep(2001, 1, 1, 0);  // all weights zero: total 0
        m->stat->Finish();
        const auto lines = Lines(ReadFile(m->path));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\ttot_average");
        EXPECT_EQ(lines[2], "--\t--\t--\t--\t1.0000");
        EXPECT_EQ(lines[3], "2001\t 1\t 1\t 0\t0.00000");
    }
    // A listed code without a zone fails construction in every mode.
    for (int statcode : {1001, 2001, 5001}) {
        auto m = f.Make(statcode, 5, f.tmp.file("bad.txt"), {3, 8});
        EXPECT_EQ(m->error, 1) << statcode;
        EXPECT_NE(f.console.str().find("there is a code in the output list which no zone exists for (8)"),
                  std::string::npos);
    }
    // Precision 99 or more prints six significant digits.
    {
        auto m = f.Make(1001, 99, f.tmp.file("g.txt"));
        m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
        m->stat->ResetStep();
        m->stat->AddValue(0, 0, 1, 1234.56789, 1);  // outside the grid: weight alone
        m->stat->CloseStep(2001, 12, 31, 23);
        m->stat->Finish();
        EXPECT_EQ(Lines(ReadFile(m->path)).back(), "2001\t12\t31\t23\t1234.57");
    }
}

// A statcode beyond the modes 1 to 6, or one that combines no step into a line, is
// taken as it reads (the total only, summed; no line) with a WARNING saying so; the
// codes of the modes are taken silently.
TEST(ZonalStatistic, CodeOutsideTheModesIsNamed) {
    const struct {
        int statcode;
        const char* warning;  // "" none
    } cases[] = {
        {7001, "has the statcode 7001: mode 7 is none of the modes 1 to 6; the file holds the total only, summed"},
        {12024, "has the statcode 12024: mode 12 is none of the modes 1 to 6"},
        {5000, "has the statcode 5000, which combines 0 steps into a line: the file gets no line (5001 writes a line "
               "per step)"},
        {1001, ""},
        {6024, ""},
        {1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statcode);
        Fixture f;
        auto m = f.Make(c.statcode, 5, f.tmp.file("s.txt"));
        EXPECT_EQ(m->error, 0);
        const std::string console = f.console.str();
        if (*c.warning) {
            EXPECT_NE(console.find(c.warning), std::string::npos) << console;
        } else {
            EXPECT_EQ(console.find("has the statcode"), std::string::npos) << console;
        }
    }
}

// The buffer limit decides when lines are appended; memory follows the lines held.
TEST(ZonalStatistic, BlockAppendAtTheBufferLimit) {
    struct Registered {
        static void handler(int) {}
        ~Registered() { SetCtrlCHandler(nullptr); }
    } registered;
    SetCtrlCHandler(&Registered::handler);
    Fixture f;
    auto m = f.Make(1001, 3, f.tmp.file("hourly.txt"));
    EXPECT_EQ(m->stat->CapacityLines(), 43690);
    EXPECT_EQ(m->stat->ReservedBufferBytes(), 0u);
    struct sigaction before {}, now {};
    sigaction(SIGINT, nullptr, &before);
    m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);  // header creation leaves SIGINT as it found it

    auto step = [&](long i) {
        m->stat->ResetStep();
        m->stat->AddValue(1, 1, 1, static_cast<double>(i), 1);
        m->stat->CloseStep(2001, 1, 1 + i / 24, i % 24);
    };
    for (long i = 0; i < 100; ++i) step(i);
    EXPECT_LT(m->stat->ReservedBufferBytes(), 100u * 64);  // grows with the lines, not 2 MiB at once
    for (long i = 100; i < 43689; ++i) step(i);
    EXPECT_EQ(Lines(ReadFile(m->path)).size(), 3u);
    EXPECT_EQ(m->stat->LinesHeld(), 43689);
    step(43689);
    EXPECT_EQ(m->stat->LinesHeld(), 0);
    const auto lines = Lines(ReadFile(m->path));
    ASSERT_EQ(lines.size(), 3u + 43690u);
    EXPECT_EQ(lines[3], "2001\t 1\t 1\t 0\t0.000");
    EXPECT_EQ(lines.back(), "2001\t 1\t1821\t 9\t43689.000");
    EXPECT_NE(f.console.str().find("write " + m->path + "(" + std::to_string(40L * 43690) +
                                   " of 2097152 buffer-bytes)"),
              std::string::npos);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &Registered::handler);  // an append binds the Ctrl-C handler again
    ResetCtrlC();

    // With zone columns the limit counts 8 bytes per column and the total.
    auto z = f.Make(2024, 3, f.tmp.file("zones.txt"));
    EXPECT_EQ(z->stat->CapacityLines(), 2097152 / (8 * 4 + 32));
    m->stat->Finish();
}

// A failed append neither leaves part of a block in the file nor loses the lines.
TEST(ZonalStatistic, FailedAppendLeavesFileAndLinesIntact) {
    Fixture f;
    std::filesystem::create_directory(f.tmp.file("out"));
    auto m = f.Make(2001, 5, f.tmp.file("out/s.txt"));
    m->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
    const std::string header = ReadFile(m->path);
    for (int s = 0; s < 3000; ++s) {
        m->stat->ResetStep();
        m->stat->AddValue(1, 1, 1, 1.0 + s, 1);
        m->stat->CloseStep(2001, 1, 1, 0);
    }
    // A file size limit makes the write fail part-way (in a child, which reports by exit code).
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {static_cast<rlim_t>(header.size() + 100), static_cast<rlim_t>(header.size() + 100)};
        setrlimit(RLIMIT_FSIZE, &lim);
        const int code = CodeOf([&] { m->stat->FlushBuffer(); });
        const bool named = f.console.str().find("cannot close " + m->path + " (File too large)") != std::string::npos;
        _exit(code == 16 && named && m->stat->LinesHeld() == 3000 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(m->path), header);

    // The file cannot be opened: error 15 with the system's reason, the lines stay for a later append.
    std::filesystem::remove_all(f.tmp.file("out"));
    EXPECT_EQ(CodeOf([&] { m->stat->FlushBuffer(); }), 15);
    EXPECT_NE(f.console.str().find("error opening \n" + m->path + " (No such file or directory)"), std::string::npos);
    EXPECT_EQ(m->stat->LinesHeld(), 3000);
    std::filesystem::create_directory(f.tmp.file("out"));
    m->stat->FlushBuffer();
    EXPECT_EQ(Lines(ReadFile(m->path)).size(), 3000u);
    ResetCtrlC();
    m->stat->Finish();
}

// A statistics file on a full disk or in a folder without write permission: the error
// names the reason.
TEST(ZonalStatistic, AFileThatCannotBeWrittenNamesTheReason) {
    Fixture f;
    auto full = f.Make(1001, 2, "/dev/full");
    EXPECT_EQ(CodeOf([&] { full->stat->WriteHeader("t", "s", f.table.data(), f.table.usable()); }), 16);
    EXPECT_NE(f.console.str().find("cannot close /dev/full (No space left on device)"), std::string::npos)
        << f.console.str();
    ResetCtrlC();
    // Permission checks do not apply to the superuser.
    if (::geteuid() == 0) return;
    std::filesystem::create_directory(f.tmp.file("locked"));
    std::filesystem::permissions(f.tmp.file("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto locked = f.Make(1001, 2, f.tmp.file("locked/s.stat"));
    EXPECT_EQ(CodeOf([&] { locked->stat->WriteHeader("t", "s", f.table.data(), f.table.usable()); }), 15);
    EXPECT_NE(f.console.str().find("error opening \n" + locked->path + " (Permission denied)"), std::string::npos);
    std::filesystem::permissions(f.tmp.file("locked"), std::filesystem::perms::owner_all);
    ResetCtrlC();
}

// The 201st statistic of a run finds the table full and still writes its file.
TEST(ZonalStatistic, FullTableStillWritesTheFile) {
    Fixture f;
    std::vector<std::unique_ptr<Fixture::Made>> all;
    for (int i = 0; i < 201; ++i) {
        all.push_back(f.Make(1001, 2, f.tmp.file("s" + std::to_string(i) + ".txt")));
        const int index = all.back()->stat->WriteHeader("t", "s", f.table.data(), f.table.usable());
        EXPECT_EQ(index, i < 200 ? i : -1);
    }
    EXPECT_EQ(f.table[200].currentValues, nullptr);
    EXPECT_TRUE(std::filesystem::exists(all.back()->path));
    for (auto& m : all) m->stat->Finish();
}

// A statistic whose file is off still weights the cells it adds to a caller's records:
// the soil's sub-basin baseflow handed to routing is summed through the "qb" statistic
// whether or not its file is written, so switching the file must not change the runoff.
TEST(ZonalStatistic, CellWeightsApplyWhetherOrNotTheFileIsWritten) {
    Fixture f;
    auto on = f.Make(1001, 3, f.tmp.file("on.stat"));
    auto off = f.Make(1, 3, f.tmp.file("off.stat"));
    ASSERT_EQ(on->error, 0);
    ASSERT_EQ(off->error, 0);
    std::vector<zonerecord> a(f.d.table.count + 1), b(f.d.table.count + 1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            const double z = f.d.zone[r][c];
            if (z == NODATA) continue;
            const int k = f.d.table.codeToIndex[static_cast<int>(z)];
            on->stat->AddValueTo(a.data(), r, c, k, r + 0.1 * c, 0.75);
            off->stat->AddValueTo(b.data(), r, c, k, r + 0.1 * c, 0.75);
        }
    for (int k = 1; k <= f.d.table.count; ++k) {
        EXPECT_EQ(a[k].weightSum2, b[k].weightSum2) << k;
        EXPECT_EQ(a[k].cellCount, b[k].cellCount) << k;
    }
}

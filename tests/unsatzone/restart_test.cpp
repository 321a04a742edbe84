// Restart of the soil model: N steps straight give the same outputs as N/2 steps, the
// state files of their end (grids, stacks and the storage content file) and N/2 steps
// more in start-state mode 1. With the state grids written exactly every output of the
// second half is the same text; with six-digit grids the restart starts from the
// printed digits. Two tracers ride along, one of each kind: their stacks are state files
// too, and their statistics and stacks of the second half equal the straight run's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "framework/output_files.h"
#include "framework/gridfile_io.h"
#include "soil_domain_fixture.h"

namespace {

constexpr int kSteps = 10;  // 12-hour steps, two sub-steps each
constexpr int kRows = 4, kCols = 6;
double transitAtEnd = 0;    // water in zones 2.. of the last run at its end [sx sums]
std::vector<double> runoffAtEnd;  // Qg, QD, QI and QBb of water and both tracers after the last step
// The tracers' grids (the top layer's value, which irrigation reads) of the last run
// before its first step and after its last.
std::vector<double> tracerGridsAtStart, tracerGridsAtEnd;

std::vector<double> TracerGrids(const unsatzonmodellklasse& m) {
    std::vector<double> values;
    for (int t = 1; t <= 2; ++t)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (m.InRegion(r, c)) values.push_back(m.soilTracers[static_cast<size_t>(t)].grid[r][c]);
    return values;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Hour, day, month and year of the end of a step, as in "[model_time]".
std::string Date(int step) {
    return std::string(step % 2 ? "12" : "24") + "\n" + std::to_string((step + 1) / 2) + "\n1\n2000\n";
}

// Files written at the end of a run that a restart reads.
const char* const kStateFiles[] = {"theta.stk",     "hh.stk",       "hgeo.stk",    "temper.stk",
                                   "gwstand.asc",   "gwlevel.asc",  "gwtheta.asc", "deltagw.asc",
                                   "pondstate.asc", "conunsat.stk", "amounsat.stk", "storage.txt_0"};
// Outputs compared between the straight run and the restart.
const char* const kStatistics[] = {"qd.stat",  "qi.stat",      "qb.stat",      "qg.stat",      "sb_2.stat",
                                   "pond.stat", "gwstand.stat", "conunsat.sta", "amounsat.sta"};

// Two tracers: "con" leaves with evaporating water (a concentration per layer), "amo"
// stays behind (an amount per layer) and decays; both stacks are written at the run's end.
tracerrecord* Tracers() {
    static tracerrecord table[3];
    for (int t = 1; t <= 2; ++t) {
        tracerrecord& r = table[t];
        r.name = t == 1 ? "con" : "amo";
        r.evaporating = t == 1 ? 1 : 0;
        r.radioactive = t == 2 ? 1 : 0;
        r.half_time = t == 2 ? 3 : -9999;
        r.max_conc = 1e12;
        r.soilini = 0.5 * t;
        r.gwini = 2.0 * t;
        r.statext = "sta";
        r.gridext = "stk";
        r.statcode = 5001;
        r.gridcode = 3;
    }
    return table;
}

// Steps first..last of a soil run with heat transport, ponding, drains, glaciers and
// travel times of one to three steps, from the state files in its directory (mode 1)
// or computed (mode 0).
std::unique_ptr<unsattest::domainrun> SoilRun(int first, int last, int mode, bool exact,
                                          const unsattest::domainrun* from = nullptr, bool finish = true,
                                          int stop = -1) {
    unsattest::domainsetup d;
    d.rows = kRows;
    d.cols = kCols;
    d.substeps = 2;
    d.heatMethod = 11;
    d.statcode = "5001";
    d.tracers = 2;
    d.tracerTable = Tracers();
    d.inflow[1] = 5;
    d.inflow[2] = 7;
    d.editControl = [=](std::string& c) {
        c = Replaced(c, "[model_time]\n0\n1\n1\n2000\n24\n31\n12\n2000\n", "[model_time]\n" + Date(first) + Date(last));
        // Exact state files (binary float64), or ASCII grids of six significant digits.
        c = Replaced(c, "[output_interval]\n24\n0\n0\n0\n",
                     std::string("[output_interval]\n24\n0\n0\n0\n") +
                         (exact ? "WriteDoubleGrids = 1\n" : "WriteAsciiGrids = 1\n"));
        c = Replaced(c, "\npond.asc\n0\n", "\npondstate.asc\n0\n");  // "pond.asc" holds the ponding depths
        for (const char* f : kStateFiles)
            if (std::string(f) != "storage.txt_0" && std::string(f).find("unsat") == std::string::npos)
                c = Replaced(c, std::string(f) + "\n0\n", std::string(f) + "\n3\n");
        c = Replaced(c, "\n0\nstorage.txt\n", "\n" + std::to_string(mode) + "\nstorage.txt\n");
    };
    auto run = std::make_unique<unsattest::domainrun>(d);
    // The run's file registry: the state files it reads are written again, whole.
    runfiles files;
    files.Activate(nullptr);
    if (from)
        for (const char* f : kStateFiles)
            std::filesystem::copy_file(from->s.tmp.file(f), run->s.tmp.file(f));
    EXPECT_EQ(run->build(), 0) << run->s.console.str();
    if (!run->module) return run;
    unsatzonmodellklasse& m = *run->module;
    tracerGridsAtStart = TracerGrids(m);
    EXPECT_EQ(run->inDir([&] {
        run->runSteps(first, stop < 0 ? last : stop);
        transitAtEnd = 0;
        for (const runoffzones* z : {&m.zonesQD, &m.zonesQI})
            for (const auto& basin : z->basins)
                for (size_t k = 2; k < basin.size(); ++k) transitAtEnd += basin[k].sx;
        tracerGridsAtEnd = TracerGrids(m);
        runoffAtEnd.clear();
        for (pertracerarray* a : {&m.exchange.Qg, &m.exchange.QD, &m.exchange.QI, &m.exchange.QBb})
            for (int t = 0; t <= 2; ++t)
                for (int i = 1; i <= m.soilZones.count; ++i) runoffAtEnd.push_back(a->at(t, i));
        if (!finish) return;
        m.FlushOutputBuffers();
        m.FinalizeModel(false);
        files.Commit(nullptr);
    }),
              0)
        << run->s.console.str();
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t b = 0;
    for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(text.substr(b, e - b));
    return lines;
}

}  // namespace

TEST(SoilRestart, SecondHalfFromTheStateFilesEqualsTheStraightRun) {
    const auto straight = SoilRun(1, kSteps, 0, true);
    const std::vector<double> straightRunoff = runoffAtEnd;
    const auto first = SoilRun(1, kSteps / 2, 0, true);
    EXPECT_GT(transitAtEnd, 0);  // water in transit at the split
    const std::vector<double> gridsAtSplit = tracerGridsAtEnd;
    const auto second = SoilRun(kSteps / 2 + 1, kSteps, 1, true, first.get());
    EXPECT_TRUE(tracerGridsAtStart == gridsAtSplit);  // the tracers' grids go on from the split
    EXPECT_EQ(straightRunoff.size(), 4u * 3 * 3);
    EXPECT_TRUE(runoffAtEnd == straightRunoff);  // the last step's runoff, tracers too, to the bit

    for (const char* f : kStateFiles) {
        if (std::string(f) == "hgeo.stk") continue;  // recomputed from the terrain
        // The restart writes its state where it read it, under the same names.
        const std::string written = f;
        ASSERT_TRUE(second->s.exists(written)) << written;
        EXPECT_TRUE(testsupport::ReadFile(second->s.tmp.file(written)) == testsupport::ReadFile(straight->s.tmp.file(f)))
            << f;
    }
    for (const char* f : kStatistics) {
        const std::vector<std::string> all = Lines(testsupport::ReadFile(straight->s.tmp.file(f)));
        const std::vector<std::string> tail = Lines(testsupport::ReadFile(second->s.tmp.file(f)));
        const std::vector<std::string> head = Lines(testsupport::ReadFile(first->s.tmp.file(f)));
        // Header lines, then one line per step: the restart's lines are the straight run's last.
        const size_t steps = kSteps / 2, header = tail.size() - steps;
        ASSERT_GT(tail.size(), steps) << f;
        for (size_t i = 0; i < steps; ++i) EXPECT_EQ(tail[header + i], all[all.size() - steps + i]) << f << " step " << i;
    }
}

TEST(SoilRestart, SixDigitGridsRestartFromThePrintedDigits) {
    const auto first = SoilRun(1, 4, 0, false);
    const auto second = SoilRun(5, 5, 1, false, first.get(), false, 4);
    ASSERT_TRUE(second->module);
    const unsatzonmodellklasse& m = *second->module;
    // "gwstand.asc" as printed: six header lines, then the rows from the first.
    const std::vector<std::string> printed = Lines(testsupport::ReadFile(first->s.tmp.file("gwstand.asc")));
    ASSERT_EQ(printed.size(), 6u + kRows);
    int cells = 0;
    for (int r = 1; r <= kRows; ++r) {
        std::istringstream row(printed[5 + static_cast<size_t>(r)]);
        for (int c = 1; c <= kCols; ++c) {
            std::string token;
            row >> token;
            if (!m.InRegion(r, c)) continue;
            ++cells;
            EXPECT_EQ(m.groundwaterDistance[r][c], std::stod(token)) << r << " " << c;
            // The printed text is the six-digit form of what the restart holds.
            char six[gridfile::kNumberChars];
            EXPECT_EQ(std::string(six, gridfile::FormatG(six, m.groundwaterDistance[r][c])), token);
        }
    }
    EXPECT_GT(cells, kRows * kCols / 2);
}

namespace {

double packAtEnd = 0;  // solid water of the pack over all cells at the end of the last run [mm]

// The layered snow pack's state files: its stacks and its top level ("upper.asc").
const char* const kSnowStateFiles[] = {"swes.stk",  "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk",
                                       "hgsnow.stk", "thick.stk", "dens.stk", "upper.asc"};

// Steps first..last of a soil run with layered snow (heat method 11), its state files
// written exactly at the end; from the state files of `from` (mode 1) or computed with
// 300 mm of snow laid on every cell before the first step (mode 0).
std::unique_ptr<unsattest::domainrun> SnowRun(int first, int last, int mode, const unsattest::domainrun* from) {
    unsattest::domainsetup d;
    d.rows = kRows;
    d.cols = kCols;
    d.substeps = 2;
    d.heatMethod = 11;
    d.layeredSnow = true;
    d.statcode = "5001";
    d.editControl = [=](std::string& c) {
        c = Replaced(c, "[model_time]\n0\n1\n1\n2000\n24\n31\n12\n2000\n", "[model_time]\n" + Date(first) + Date(last));
        c = Replaced(c, "[output_interval]\n24\n0\n0\n0\n", "[output_interval]\n24\n0\n0\n0\nWriteDoubleGrids = 1\n");
        c = Replaced(c, "\npond.asc\n0\n", "\npondstate.asc\n0\n");
        for (const char* f : kStateFiles)
            if (std::string(f) != "storage.txt_0" && std::string(f).find("unsat") == std::string::npos)
                c = Replaced(c, std::string(f) + "\n0\n", std::string(f) + "\n3\n");
        for (const char* f : kSnowStateFiles) c = Replaced(c, std::string(f) + "\n0\n", std::string(f) + "\n3\n");
        c = Replaced(c, "\n0\nstorage.txt\n", "\n" + std::to_string(mode) + "\nstorage.txt\n");
    };
    auto run = std::make_unique<unsattest::domainrun>(d);
    if (from) {
        std::vector<std::string> files(std::begin(kStateFiles), std::end(kStateFiles));
        files.insert(files.end(), std::begin(kSnowStateFiles), std::end(kSnowStateFiles));
        for (const std::string& f : files) {
            if (f.find("unsat") != std::string::npos) continue;  // no tracers here
            EXPECT_TRUE(from->s.exists(f)) << f << " was not written";
            if (from->s.exists(f)) std::filesystem::copy_file(from->s.tmp.file(f), run->s.tmp.file(f));
        }
    }
    EXPECT_EQ(run->build(), 0) << run->s.console.str();
    if (!run->module) return run;
    unsatzonmodellklasse& m = *run->module;
    EXPECT_EQ(run->inDir([&] {
        if (mode == 0)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    if (m.InRegion(r, c)) unsattest::DepositSnow(m, r, c, 300);
        run->runSteps(first, last);
        packAtEnd = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (m.InRegion(r, c))
                    for (int i = 1; i <= m.snowSetup.m; ++i) packAtEnd += m.snowSetup.swes[r][c][i];
        m.FlushOutputBuffers();
        m.FinalizeModel(false);
    }),
              0)
        << run->s.console.str();
    return run;
}

}  // namespace

TEST(SoilRestart, LayeredSnowPackIsWrittenAndRestartsExactly) {
    const auto straight = SnowRun(1, kSteps, 0, nullptr);
    const auto first = SnowRun(1, kSteps / 2, 0, nullptr);
    EXPECT_GT(packAtEnd, 0);  // snow lies on the ground at the split
    const auto second = SnowRun(kSteps / 2 + 1, kSteps, 1, first.get());
    ASSERT_TRUE(second->module);
    for (const char* f : kStatistics) {
        if (std::string(f).find("unsat") != std::string::npos) continue;
        const std::vector<std::string> all = Lines(testsupport::ReadFile(straight->s.tmp.file(f)));
        const std::vector<std::string> tail = Lines(testsupport::ReadFile(second->s.tmp.file(f)));
        const size_t steps = kSteps / 2;
        ASSERT_GT(tail.size(), steps) << f;
        const size_t header = tail.size() - steps;
        for (size_t i = 0; i < steps; ++i) EXPECT_EQ(tail[header + i], all[all.size() - steps + i]) << f << " step " << i;
    }
    // The pack at the end equals the straight run's, file for file.
    for (const char* f : kSnowStateFiles) {
        const std::string written = std::string(f) + ".out";
        ASSERT_TRUE(second->s.exists(written)) << written;
        EXPECT_TRUE(testsupport::ReadFile(second->s.tmp.file(written)) == testsupport::ReadFile(straight->s.tmp.file(f)))
            << f;
    }
}

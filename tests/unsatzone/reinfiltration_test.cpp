// River-link cells computed as copies in row 0: no row 0 below interaction 2, the same
// soil results as computing them in place, the order in which two cells of one link
// draw from a river that cannot serve both, and the refusal of tracers.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "soil_domain_fixture.h"

namespace {

constexpr int kRows = 64, kCols = 66;
constexpr int kLinkColumn = 30;  // sub-basin 2

// Link 2 on cells (3, 30) and (60, 30), link 1 on a row of sub-basin 1.
double LinkOf(int r, int c) {
    if (c == kLinkColumn && (r == 3 || r == 60)) return 2;
    if (r == 20 && c >= 4 && c <= 9) return 1;
    return -9999;
}

struct linkrun {
    unsattest::domainrun run;
    explicit linkrun(int swi) : run(setup(swi)) {
        EXPECT_EQ(run.build(), 0) << run.s.console.str();
    }
    static unsattest::domainsetup setup(int swi) {
        unsattest::domainsetup d = unsattest::Daily(kRows, kCols);
        d.glaciers = false;
        d.coupled = true;
        d.swi = swi;
        d.riverLink = LinkOf;
        return d;
    }
    unsatzonmodellklasse& m() { return *run.module; }
    // River flow [m3/s] of every sub-basin's record.
    void river(double m3s) {
        riverflowrecord* t = m().GetRiverflowTable();
        for (int i = 1; i <= 3; ++i) {
            t[i].flowm3s = m3s;
            t[i].speed = 1;
            t[i].taken_m3s = 0;
        }
    }
    // Steps at a thread count; the soil state and outputs of every cell.
    std::vector<double> steps(int threads, int count) {
        const int old = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<double> out;
        EXPECT_EQ(run.steps(count), 0) << run.s.console.str();
        omp_set_num_threads(old);
        unsatzonmodellklasse& u = m();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                if (!u.InRegion(r, c)) continue;
                for (gridmatrix g : {u.directflow, u.interflow, u.baseflow, u.groundwaterDistance, u.groundwaterLevel,
                                     u.riverInfiltration, u.riverExfiltration, u.sb2, u.realTranspiration[0]})
                    out.push_back(g[r][c]);
                for (int k = 0; k <= u.layerCount; ++k) out.push_back(u.theta[r][c][k]);
            }
        for (int i = 1; i <= 3; ++i) out.push_back(u.exchange.Qg.at(0, i));
        return out;
    }
};

}  // namespace

TEST(Reinfiltration, RowZeroOnlyFromInteractionTwoAndTheSameResultsAsInPlace) {
    linkrun zero(0), one(1), two(2);
    EXPECT_EQ(zero.m().prepareMPIReinfiltration(), 0);
    EXPECT_EQ(one.m().prepareMPIReinfiltration(), 0);
    EXPECT_EQ(one.m().row0Cells, 0);
    const int S = two.m().prepareMPIReinfiltration();
    EXPECT_EQ(two.m().row0Cells, 8);
    // Every grid of the record, one value each, and five stacks of n + 1 levels at most.
    EXPECT_GT(S, 40);
    EXPECT_EQ(two.m().exchangeCells.front().linkId, 1);  // the longer link first
    // Empty rivers: the copies give what the cells give in place, bit for bit, at any
    // thread count.
    one.river(0);
    two.river(0);
    const std::vector<double> a = one.steps(1, 3), b = two.steps(8, 3);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    // Between cell loops no grid shows a row 0.
    EXPECT_EQ(two.m().theta[0], nullptr);
    EXPECT_EQ(two.m().directflow[0], nullptr);
}

TEST(Reinfiltration, CellsOfALinkDrawInExchangeOrder) {
    std::vector<double> results[2];
    double first[2], second[2];
    for (int i = 0; i < 2; ++i) {
        linkrun l(2);
        ASSERT_GT(l.m().prepareMPIReinfiltration(), 0);
        l.river(1e-4);  // less than one cell takes
        results[i] = l.steps(i == 0 ? 1 : 8, 1);
        first[i] = l.m().riverInfiltration[3][kLinkColumn];
        second[i] = l.m().riverInfiltration[60][kLinkColumn];
        const riverflowrecord& rec = l.m().GetRiverflowTable()[2];
        EXPECT_NEAR(rec.taken_m3s, 1e-4, 1e-18);
    }
    // The first cell of the link took the whole river, the later one nothing (but the
    // rounding of flow less taken).
    EXPECT_GT(first[0], 0);
    EXPECT_LT(second[0], 1e-9 * first[0]);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}

TEST(Reinfiltration, TracersWithRiverLinksAreRefused) {
    linkrun l(2);
    l.m().tracerCount = 1;
    EXPECT_EQ(l.run.inDir([&] { l.m().prepareMPIReinfiltration(); }), 1150);
    // The message names both settings and where they stand, not the routine.
    const std::string said = l.run.s.console.str();
    EXPECT_TRUE(std::regex_search(said, std::regex("river infiltration and tracers exclude each other: line 4 "
                                                   "of \\[unsatzon_model\\] \\(control file \\S+, line [1-9][0-9]*\\) "
                                                   "is 2, which lets the river infiltrate into the soil")))
        << said;
    EXPECT_TRUE(std::regex_search(said, std::regex("\\[substance_transport\\] \\(line [1-9][0-9]*\\) carries 1 tracer\\. "
                                                   "Set line 4 of \\[unsatzon_model\\] to 1")))
        << said;
    EXPECT_EQ(said.find("prepareMPIReinfiltration"), std::string::npos) << said;
    // The lines named are those of the control file.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("\\(control file (\\S+), line ([0-9]+)\\).*\\(line ([0-9]+)\\)")));
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(l.run.s.tmp.file(m[1].str())));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const size_t interaction = std::stoul(m[2].str()), tracers = std::stoul(m[3].str());
    ASSERT_LE(std::max(interaction, tracers), lines.size());
    EXPECT_EQ(lines[interaction - 1].substr(0, 1), "2") << lines[interaction - 1];
    EXPECT_EQ(lines[tracers - 1].substr(0, 21), "[substance_transport]") << lines[tracers - 1];
}

// A soil cell takes river water at the concentrations of its river's record (the flow
// river routing left at the end of the step before), which routing gives up with the
// water. All water at one concentration C0: the cell's column stays at C0 when the record
// holds C0, and falls when the record holds none. (A run refuses tracers with river
// links; the kernels carry the river's tracer all the same.)
TEST(Reinfiltration, RiverWaterEntersTheSoilAtItsRecordsConcentration) {
    constexpr double C0 = 4;
    constexpr int kRow = 5, kColumn = 10;  // sub-basin 2
    for (const double record : {C0, 0.0}) {
        SCOPED_TRACE(record);
        tracerrecord table[2];
        tracerrecord& tr = table[1];
        tr.name = "con";
        tr.evaporating = 1;  // a concentration: water that evaporates takes its tracer along
        tr.max_conc = 1e12;
        tr.half_time = -9999;
        tr.soilini = tr.gwini = C0;
        tr.statext = "sta";
        tr.gridext = "asc";
        unsattest::domainsetup d = unsattest::Daily(12, 20);
        d.glaciers = false;
        d.coupled = true;
        d.swi = 2;
        d.riverLink = [](int r, int c) { return r == kRow && c == kColumn ? 2.0 : -9999.0; };
        d.tracers = 1;
        d.tracerTable = table;
        d.inflow[1] = C0;
        unsattest::domainrun run(d);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        riverflowrecord* rivers = m.GetRiverflowTable();
        ASSERT_NE(rivers, nullptr);
        for (int i = 1; i <= 3; ++i) {
            rivers[i].flowm3s = 10;
            rivers[i].speed = 1;
            rivers[i].flow_mm[1] = record;
        }
        ASSERT_EQ(run.steps(1), 0) << run.s.console.str();
        ASSERT_GT(m.riverInfiltration[kRow][kColumn], 1) << "mm the cell took from its river";
        ASSERT_GT(rivers[2].taken_m3s, 0);
        const double* v = m.soilTracers[1].stack[kRow][kColumn];
        double lowest = C0, highest = C0;
        for (int k = 1; k <= m.layerCount; ++k) {
            lowest = std::min(lowest, v[k]);
            highest = std::max(highest, v[k]);
        }
        if (record == C0) {
            EXPECT_NEAR(lowest, C0, 1e-9 * C0);
            EXPECT_NEAR(highest, C0, 1e-9 * C0);
            EXPECT_NEAR(m.exchange.Qg.at(1, 2), C0, 1e-9 * C0);
        } else {
            EXPECT_LT(lowest, 0.99 * C0);
        }
    }
}

// Annual courses of the land-use records: altitude shift, wrap-around at the year's end,
// the dynamic start, per-cell fix points and forcing, the monthly course, the
// vegetation-period tests, the n-factor and calls from parallel threads.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "settings/landuse_table.h"
#include "table_test_fixture.h"

namespace {

std::string Block(int code, const std::string& keyword, const std::string& keys) {
    return std::to_string(code) + " crop_" + std::to_string(code) + " method " + keyword + " {\n" + keys +
           "\n RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 100 200 366;"
           "\n Albedo = 0.21 0.22 0.23 0.24;\n rsc = 60 70 80 90;\n LAI = 1 2 3 4;\n Z0 = 0.1 0.2 0.3 0.4;\n"
           " VCF = 0.5 0.6 0.7 0.8;\n RootDepth = 0.2 0.4 0.6 0.8;\n AltDep = 0.025 0.025 -0.025 -0.025;\n}";
}

struct Table {
    TableFixture f;
    std::unique_ptr<LanduseTable> t;
    explicit Table(const std::vector<std::string>& entries) {
        std::string s = "[landuse_table]\n" + std::to_string(entries.size()) + "\n";
        for (const std::string& e : entries) s += e + "\n";
        f.control(s);
        const int code = TableFixture::CodeOf([&] { t = LanduseTable::Read(f.obj, 2); });
        EXPECT_EQ(code, 0) << f.console.str();
    }
    const landuserecord& operator[](int i) const { return (*t)[i]; }
    messagestream* msg() { return &f.ms; }
};

// One cell's worth of per-layer links: layer 1, row 1, column 1.
struct CellLinks {
    std::vector<double> value{0, 0};
    double* rows[2] = {nullptr, nullptr};
    gridmatrix layers[2] = {nullptr, nullptr};
    explicit CellLinks(double v) {
        value[1] = v;
        rows[1] = value.data();
        layers[1] = rows;
    }
    gridmatrix* link() { return layers; }
};

struct CellStack {
    std::vector<double> q;
    double* cell[2] = {nullptr, nullptr};
    double** rows[2] = {nullptr, nullptr};
    gridstack layers[2] = {nullptr, nullptr};
    explicit CellStack(std::vector<double> levels) : q(std::move(levels)) {
        cell[1] = q.data();
        rows[1] = cell;
        layers[1] = rows;
    }
    gridstack* link() { return layers; }
};

int CodeOf(const std::function<void()>& f) { return TableFixture::CodeOf(f); }

}  // namespace

TEST(AnnualCourses, FixPointsShiftedWithAltitudeAndWrappedAtNewYear) {
    Table t({Block(1, "VariableDayCount", ""), Block(2, "VariableDayCount", "LAI = 2 3 4 2;"),
             Block(3, "VariableDayCount", "AltDep = 1 1 1 1; JulDays = 1 100 200 360;")});
    messagestream* m = t.msg();
    const landuserecord& a = t[1];
    // 400 m: raw fix points; between day 100 (2) and day 200 (3)
    EXPECT_DOUBLE_EQ(a.GetLAIAtDay(m, 150, 1, 1, 1, 400), 2.5);
    // 1400 m: 25 days later at +0.025 per m, 25 days earlier at -0.025 per m: 26, 125, 175, 341
    EXPECT_DOUBLE_EQ(a.GetLAIAtDay(m, 150, 1, 1, 1, 1400), 2.5);
    EXPECT_DOUBLE_EQ(a.GetLAIAtDay(m, 125, 1, 1, 1, 1400), 2);
    EXPECT_DOUBLE_EQ(a.GetLAIAtDay(m, 341, 1, 1, 1, 1400), 4);
    // after the last shifted fix point: from (r[n] - 366, v[n]) = (0, 4) to (26, 1) at t - 366
    EXPECT_DOUBLE_EQ(a.GetLAIAtDay(m, 350, 1, 1, 1, 1400), 4.0 * 42 / 26 + 1.0 * -16 / 26);
    // equal values at the first and last fix point (1 and 366): flat across New Year
    EXPECT_DOUBLE_EQ(t[2].GetLAIAtDay(m, 366, 1, 1, 1, 400), 2);
    EXPECT_DOUBLE_EQ(t[2].GetLAIAtDay(m, 1, 1, 1, 1, 400), 2);
    // the date form converts with the year's own February
    EXPECT_DOUBLE_EQ(a.GetLAIAtDate(m, 10, 3, 2000, 1, 400, 1, 1), a.GetLAIAtDay(m, 70, 1, 1, 1, 400));

    // shifted fix points must lie in -1..366
    const landuserecord& c = t[3];
    for (auto [z, code] : std::vector<std::pair<double, int>>{{406, 0}, {407, 152}, {398, 0}, {399, 0}, {397, 152}})
        EXPECT_EQ(CodeOf([&] { c.GetLAIAtDay(m, 150, 1, 1, 1, z); }), code) << z;
    EXPECT_TRUE(t.f.Logged("altitude correction resulted in a Julian day of 367 for fix point 4"));
    EXPECT_EQ(CodeOf([&] { c.GetRootDepthAtDay(m, 150, 1, 2, 3, 407); }), 152);
    EXPECT_TRUE(t.f.Logged("Coordinates: i=2, j=3\nLayer=1\nAltitude=407m\nJulday=150\nLanduse Code=3"));
}

TEST(AnnualCourses, MonthlyCourseOfOneLineEntries) {
    Table t({"3 meadow 0.2 81 82 83 84 85 86 87 88 89 90 91 92 60 120 240 300 1 2 3 4 0.01 0.02 0.03 0.04 "
             "0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 3.45"});
    messagestream* m = t.msg();
    const landuserecord& e = t[1];
    // leap year, March 10: D' = 10 + 29 - 1 = 38, L = 31
    EXPECT_DOUBLE_EQ(e.GetRscAtDate(m, 10, 3, 2000, 1, 400, 1, 1), 82.0 * 8 / 31 + 83.0 * 23 / 31);
    EXPECT_DOUBLE_EQ(e.GetRscAtDate(m, 15, 3, 2000, 1, 400, 1, 1), 83);
    // January 1: from December (month 0)
    EXPECT_DOUBLE_EQ(e.GetRsEvaporationAtDate(m, 1, 1, 2001, 1, 400, 1, 1), 92.0 * (31 + 15 - 31) / 31 + 81.0 * 16 / 31);
    EXPECT_DOUBLE_EQ(e.GetRsInterceptionAtDate(m, 20, 7, 2001, 1, 400, 1, 1), 20);
    EXPECT_EQ(CodeOf([&] { e.MonthlyCourse(e.rsc, 10, 13, 2000); }), 154);
    EXPECT_EQ(CodeOf([&] { e.GetLAIAtDate(m, 40, 12, 2001, 1, 400, 1, 1); }), 150);
}

TEST(AnnualCourses, DynamicStartAndCellFixPoints) {
    const std::string dp1 = "F* = 20; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 250; maxStartJDforDP1 = 160;";
    Table t({Block(1, "DynamicPhenology_1", dp1 + "JulDays = 60 -1 30 300; AltDep = 0 0 0 0;"),
             Block(2, "DynamicPhenology_3", dp1 + "ForcingThreshold = -1 50 -1 -1;"),
             Block(3, "VariableDayCount", "n-factor = 0.5 0.6 0.7 0.8;")});
    messagestream* m = t.msg();
    landuserecord& d = (*t.t)[1];
    ASSERT_EQ(d.dynamicFixPoint, 2);
    // start not known: the value of the fix point before it holds
    EXPECT_DOUBLE_EQ(d.GetLAIAtDay(m, 100, 1, 1, 1, 400), 1);
    EXPECT_DOUBLE_EQ(d.GetLAIAtDay(m, 250, 1, 1, 1, 400), 1);
    // start on day 120: from (120, v[2]) to (150, v[3])
    CellLinks start(120);
    d.Pheno_start = start.link();
    EXPECT_DOUBLE_EQ(d.GetLAIAtDay(m, 135, 1, 1, 1, 400), 2.5);
    EXPECT_DOUBLE_EQ(d.GetLAIAtDay(m, 110, 1, 1, 1, 400), 1);  // until the start day

    // method 5: between a reached fix point and a pending threshold fix point the forcing decides
    landuserecord& f = (*t.t)[2];
    CellStack q({0, 1, -1, 200, 366});
    CellLinks forcing(25);
    f.MultipleStartTimes = q.link();
    f.SumOfForcingUnits = forcing.link();
    EXPECT_DOUBLE_EQ(f.GetLAIAtDay(m, 120, 1, 1, 1, 400), 1.5);
    forcing.value[1] = 0;
    EXPECT_DOUBLE_EQ(f.GetLAIAtDay(m, 120, 1, 1, 1, 400), 1);
    forcing.value[1] = 50;
    EXPECT_DOUBLE_EQ(f.GetLAIAtDay(m, 120, 1, 1, 1, 400), 2);
    // after the cell's last fix point: the line through the last two, no wrap-around
    q.q = {0, 1, 100, 200, 300};
    q.cell[1] = q.q.data();
    EXPECT_DOUBLE_EQ(f.GetLAIAtDay(m, 330, 1, 1, 1, 400), 3 + (4 - 3) * 130.0 / 100);

    // n-factor: raw fix points, no altitude shift
    EXPECT_DOUBLE_EQ(t[3].GetNFactorAtDay(m, 150), 0.65);
    EXPECT_DOUBLE_EQ(t[3].GetNFactorAtDay(m, 1), 0.5);
}

// The day point of a cell, found once, gives every course the value of its own AtDay or
// AtDate form: plain and wrapped years, altitude shifts, a dynamic start before and
// after its day; where it cannot (cell fix points, a shift out of the year) it says so.
TEST(AnnualCourses, DayPointGivesTheValuesOfTheCourseForms) {
    const std::string dp1 = "F* = 20; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 250; maxStartJDforDP1 = 160;";
    Table t({Block(1, "VariableDayCount", ""), Block(2, "VariableDayCount", "AltDep = 0.3 -0.2 0.1 0.05;"),
             Block(3, "DynamicPhenology_1", dp1 + "JulDays = 60 -1 30 300; AltDep = 0 0 0 0;"),
             Block(4, "VariableDayCount", "AltDep = 1 1 1 1; JulDays = 1 100 200 360;")});
    messagestream* m = t.msg();
    CellLinks start(120);
    for (int e = 1; e <= 4; ++e) {
        landuserecord& rec = (*t.t)[e];
        for (bool started : {false, true}) {
            rec.Pheno_start = started ? start.link() : nullptr;
            for (double z : {0.0, 250.0, 400.0, 733.0, 1400.0}) {
                for (int day = 1; day <= 366; day += 5) {
                    SCOPED_TRACE(testing::Message() << "entry " << e << ", z " << z << ", day " << day);
                    const landuserecord::daypoint p = rec.DayPointAt(day, 1, 1, 1, z);
                    if (CodeOf([&] { rec.GetLAIAtDay(m, day, 1, 1, 1, z); }) != 0) {
                        EXPECT_FALSE(p.ready);  // the course itself reports the shift
                        continue;
                    }
                    ASSERT_TRUE(p.ready);
                    EXPECT_EQ(rec.CourseAt(rec.LAI, p), rec.GetLAIAtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.RootDepth, p), rec.GetRootDepthAtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.VCF, p), rec.GetVCFAtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.Z0, p), rec.GetZ0AtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.Albedo, p), rec.GetAlbedoAtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.rsc, p), rec.GetRscAtDay(m, day, 1, 1, 1, z));
                    EXPECT_EQ(rec.CourseAt(rec.rs_evaporation, p), rec.GetRsEvaporationAtDay(m, day, 1, 1, 1, z));
                }
            }
        }
        rec.Pheno_start = nullptr;
    }
    // A cell with its own fix points takes its own way.
    landuserecord& d = (*t.t)[3];
    CellStack q({0, 1, -1, 200, 366});
    d.method = 5;
    d.MultipleStartTimes = q.link();
    EXPECT_FALSE(d.DayPointAt(150, 1, 1, 1, 400).ready);
}

TEST(AnnualCourses, VegetationPeriodTests) {
    const std::string period = "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;";
    const std::string dp1 = "F* = 20; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 250; maxStartJDforDP1 = 160;";
    Table t({Block(1, "VariableDayCount", period), Block(2, "DynamicPhenology_3", period + dp1 + "ForcingThreshold = -1 -1 -1 -1;"),
             Block(3, "VariableDayCount", "")});
    messagestream* m = t.msg();
    auto days = [&](const landuserecord& e, bool end) {
        std::vector<int> v;
        for (int d = 1; d <= 366; ++d) {
            const double r = end ? e.IsVegetationEndAtDay(m, d, 1, 1, 1, 400) : e.InVegetationPeriodAtDay(m, d, 1, 1, 1, 400);
            if (r > 0) v.push_back(d);
            else EXPECT_EQ(r, -1) << d;
        }
        return v;
    };
    // fixed fix points: only on a fix point's own day
    EXPECT_EQ(days(t[1], false), (std::vector<int>{100}));
    EXPECT_EQ(days(t[1], true), (std::vector<int>{200}));
    // per-cell fix points: every day from q[S] to the day before q[E]
    landuserecord& c = (*t.t)[2];
    CellStack q({0, 1, 100, 200, 366});
    c.MultipleStartTimes = q.link();
    const std::vector<int> in = days(c, false);
    ASSERT_EQ(in.size(), 100u);
    EXPECT_EQ(in.front(), 100);
    EXPECT_EQ(in.back(), 199);
    EXPECT_EQ(days(c, true), (std::vector<int>{200}));
    // without start and stop fix points both tests give 0
    EXPECT_EQ(t[3].InVegetationPeriodAtDay(m, 100, 1, 1, 1, 400), 0);
    EXPECT_EQ(t[3].IsVegetationEndAtDay(m, 200, 1, 1, 1, 400), 0);
}

TEST(AnnualCourses, ParallelCallsOnOneRecord) {
    Table t({Block(1, "VariableDayCount", "")});
    const landuserecord& e = t[1];
    messagestream* m = t.msg();
    const int n = 2000;
    std::vector<double> parallel(n), sequential(n);
    for (int i = 0; i < n; ++i)
        sequential[static_cast<size_t>(i)] = e.GetAlbedoAtDate(m, 1 + i % 28, 1 + i % 12, 1999 + i % 3, 1, 400 + i % 900, 1, 1);
#pragma omp parallel for
    for (int i = 0; i < n; ++i)
        parallel[static_cast<size_t>(i)] = e.GetAlbedoAtDate(m, 1 + i % 28, 1 + i % 12, 1999 + i % 3, 1, 400 + i % 900, 1, 1);
    EXPECT_EQ(parallel, sequential);
}

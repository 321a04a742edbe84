// Irrigation on a small domain: the grids the soil, the settings object and the
// inputs would register are stand-ins, and the arrays river routing would hand over
// are the test's own. Three subbasins of two cells each (rows), one nodata column.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "settings/irrigation_table.h"
#include "surface/irrigation.h"
#include "test_support.h"

namespace {

constexpr int kRows = 3, kCols = 3;
const double kZoneCode[kRows + 1] = {0, 2, 5, 7};

class Domain : public testsupport::StandInGrids {
public:
    Domain() : StandInGrids(kRows, kCols, 1000) {
        extents.assign(kRows + 1, rowextent{1, 2});
        zone = Grid("[zone_grid]", [](int r, int) { return kZoneCode[r]; });
        Grid("zonegrid_soilmodel", [](int r, int) { return kZoneCode[r]; });
        zones.count = 3;
        zones.largestCode = 7;
        zones.records.assign(4, zonerecord{});
        zones.codeToIndex.assign(8, 0);
        for (int r = 1; r <= kRows; ++r) {
            zones.codeToIndex[static_cast<size_t>(kZoneCode[r])] = r;
            zones.records[r].code = kZoneCode[r];
            zones.records[r].share = 1.0 / 3;
            zones.records[r].weightSum = zones.records[r].weightSum2 = zones.records[r].cellCount = 2;
        }
        zones.records[0].share = 6.0;  // km2: six cells of 1 km2
        DomainSettings(settings, zones, extents, 1000);
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.endYear = 2001;
        settings.endMonth = 1;
        settings.endDay = 1;

        // Rules: 1 dated 2 mm/day and 2 dated 8 mm/day from surface water, 3 suction from
        // groundwater, 4 dated 4 mm/day from surface water; the events are on May 1.
        rules.entries.resize(5);
        rules.entries[0].code = 4;
        const int kind[] = {0, 1, 1, 3, 1}, origin[] = {0, 2, 2, 1, 2};
        const double daily[] = {0, 2, 8, 0, 4};
        for (int k = 1; k <= 4; ++k) {
            irrigationrule& rule = rules.entries[static_cast<size_t>(k)];
            rule.code = 10 * k;
            rule.name = "rule" + std::to_string(k);
            rule.kind = kind[k];
            rule.origin = origin[k];
            if (daily[k] > 0) rule.AddEvent(5, 1, daily[k]);
        }
        rules.BuildPositions();
    }

    static bool Valid(int, int c) { return c <= 2; }

    // A stand-in grid: nodata outside the valid columns (zone grids: in column 3).
    gridmatrix Grid(const std::string& identifier, std::function<double(int, int)> value, int writecode = 0,
                    const std::string& fileName = "") {
        const bool zoneGrid = identifier == "[zone_grid]" || identifier == "zonegrid_soilmodel";
        return StandInGrids::Grid(
            identifier,
            [&](int r, int c) { return zoneGrid ? (c == 3 ? NODATA : value(r, c)) : Valid(r, c) ? value(r, c) : NODATA; },
            writecode, fileName);
    }

    // The grids of the soil, the settings object and the inputs; skip: one left out.
    void InputGrids(const std::string& skip = "") {
        const std::map<std::string, std::function<double(int, int)>> values = {
            {"precipitation", [](int, int) { return 1.5; }},
            {"irrigation_codes",
             [](int r, int c) { return r == 1   ? 1.0
                                       : r == 2 ? (c == 1 ? 2.0 : 0.0)
                                                : (c == 1 ? 3.0 : 4.0); }},
            {"Max_Pumping", [](int, int) { return 30.0; }},
            {"irrigation_amounts", [](int, int) { return 0.0; }},
            {"SB_1_grid", [](int, int) { return 0.2; }},
            {"SBLOW_grid", [](int, int) { return 0.25; }},
            {"SBHIGH_grid", [](int, int) { return 0.35; }},
            {"ETR2ETP", [](int, int) { return 1.0; }},
            {"root_depth1", [](int, int) { return 0.5; }},
        };
        for (auto& [id, f] : values)
            if (id == "irrigation_amounts")
                Grid(id, f, amountsWritecode, dir.file("amounts.asc"));
            else if (id != skip)
                Grid(id, f);
    }

    std::unique_ptr<irrigationclass> Make(const std::string& items, int* error, int spinUp = 0) {
        testsupport::WriteFile(settings.controlFile, "[irrigation]\n1\n1440\n" + items);
        return std::make_unique<irrigationclass>(error, msg.get(), stats.data(), statisticdescriptortable::usable(),
                                                 "irrigation", settings, table.get(), &rules, &zones, spinUp);
    }
    std::unique_ptr<irrigationclass> Make() {
        int error = 0;
        auto m = Make("gw.txt 2001\nsw.txt 2001\n", &error);
        EXPECT_EQ(error, 0) << console.str();
        return m;
    }

    // Routing's arrays: one tracer; water in mm over the subbasin, tracer concentration 7.
    void Wire(irrigationclass& m, std::vector<double> reservoir, std::vector<double> river) {
        maxirrig = {river, std::vector<double>(4, 7.0)};
        fromReservoirs = {reservoir, std::vector<double>(4, 4.0)};
        maxirrigRows = {maxirrig[0].data(), maxirrig[1].data()};
        reservoirRows = {fromReservoirs[0].data(), fromReservoirs[1].data()};
        targetRows = {order.data(), downstream.data(), order.data()};
        abfrelRows = {order2.data(), order2.data()};
        m.SetMaxirrigArrays(maxirrigRows.data(), reservoirRows.data());
        m.SetRoutingTarget(targetRows.data());
        m.SetAbfrel(abfrelRows.data());
    }

    gridmatrix zone = nullptr;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    irrigationtable rules;
    ModelSettings settings;
    std::vector<std::vector<double>> maxirrig, fromReservoirs;
    std::vector<double*> maxirrigRows, reservoirRows, abfrelRows;
    std::vector<int*> targetRows;
    std::vector<int> order{0, 1, 2, 3}, downstream{0, 0, 0, 0};
    std::vector<double> order2{0, 1, 1, 1};
    int amountsWritecode = 0;  // 1: the module writes "irrigation_amounts" every step
};

// Mean surface-water amount of the cells of subbasin s (row s) [mm over the subbasin].
double SurfaceMean(Domain& d, int s) {
    gridmatrix I = d["irrigation_amounts"], code = d["irrigation_codes"];
    double sum = 0;
    for (int c = 1; c <= 2; ++c) {
        const int k = static_cast<int>(code[s][c]);
        if (k >= 1 && d.rules[k].origin == 2) sum += I[s][c];
    }
    return sum / 2;
}

// Numbers of the last line of a statistics file (date fields included).
std::vector<double> LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::istringstream s(last);
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    return v;
}

TEST(IrrigationModule, ShareOutBalanceAndDemandTable) {
    Domain d;
    d.InputGrids();
    auto m = d.Make();
    // Subbasin demands over the subbasin: a 2 mm, b 4 mm (8 on one of two cells), c 2 mm.
    d.Wire(*m, {0, 10, 2, 0}, {0, 0, 1, 1});
    m->RunTimeStep(24, 1, 5, 2001);
    gridmatrix I = d["irrigation_amounts"], P = d["precipitation"];
    // a covered by its reservoir; b gets 3 of 4 mm (2 reservoir + 1 river); c 1 of 2 mm
    // from the river; the groundwater cell of c its deficit, 75 mm, capped at 30.
    const double expected[kRows + 1][3] = {{}, {0, 2, 2}, {0, 6, 0}, {0, 30, 2}};
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= 2; ++c) {
            EXPECT_NEAR(I[r][c], expected[r][c], 1e-12) << r << "," << c;
            EXPECT_GE(I[r][c], 0);
            EXPECT_NEAR(P[r][c], 1.5 + I[r][c], 1e-12 * (1.5 + I[r][c])) << r << "," << c;
        }
        EXPECT_EQ(I[r][3], NODATA);
        EXPECT_EQ(P[r][3], NODATA);
    }
    // Surface water per subbasin = reservoir part + river take; routing's arrays hold
    // the reservoir part and the supply ratio.
    const double D[] = {0, 2, 2, 0}, take[] = {0, 0, 1, 1}, ratio[] = {0, 1, 0.5, 0.5};
    irrigationdemand* demand = m->GetIrrigationDemand();
    ASSERT_NE(demand, nullptr);
    for (int s = 1; s <= 3; ++s) {
        const double surface = SurfaceMean(d, s);
        EXPECT_NEAR(surface, D[s] + take[s], 1e-12) << s;
        EXPECT_NEAR(d.fromReservoirs[0][s], D[s], 1e-12) << s;
        EXPECT_NEAR(d.maxirrig[0][s], ratio[s], 1e-12) << s;
        EXPECT_NEAR(demand[s].demand / demand[s].count, surface, 1e-12) << s;
    }
    m->FlushOutputBuffers();
    // Both statistics: date (4 fields), the subbasin means, the domain mean.
    const std::vector<double> sw = LastLine(d.dir.file("sw.txt")), gw = LastLine(d.dir.file("gw.txt"));
    ASSERT_GE(sw.size(), 7u);
    ASSERT_GE(gw.size(), 7u);
    const double swMean[] = {2, 3, 1}, gwMean[] = {0, 0, 15};
    for (int s = 0; s < 3; ++s) {
        EXPECT_NEAR(sw[4 + s], swMean[s], 1e-4) << s;
        EXPECT_NEAR(gw[4 + s], gwMean[s], 1e-4) << s;
    }
    m->ReleaseModule();
}

TEST(IrrigationModule, ConstructionErrors) {
    struct Case {
        const char* what;
        std::string items, skipGrid;
        int originOfRule3;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"missing grid", "gw.txt 2001\nsw.txt 2001\n", "SBHIGH_grid", 1, 33, "SBHIGH_grid"},
        {"statistics item without its code", "gw.txt\n", "", 1, 17, "Name des GWSTANDstatfiles fuer"},
        {"rule with an unknown source", "gw.txt 2001\nsw.txt 2001\n", "", 3, 29, "code 30 (rule3)"},
    };
    for (const Case& c : cases) {
        Domain d;
        d.InputGrids(c.skipGrid);
        d.rules[3].origin = c.originOfRule3;
        int error = 0;
        auto m = d.Make(c.items, &error);
        EXPECT_EQ(error, c.code) << c.what;
        EXPECT_NE(d.console.str().find(c.message), std::string::npos) << c.what << "\n" << d.console.str();
    }
}

TEST(IrrigationModule, RoutingArraysMissing) {
    Domain d;
    d.InputGrids();
    auto m = d.Make();
    double* row = nullptr;
    double** some = &row;
    int* targetRow[3] = {nullptr, nullptr, nullptr};
    std::vector<int> cycle{0, 2, 3, 1};
    int* cycleRows[3] = {cycle.data(), cycle.data(), cycle.data()};
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The console shows each message without its FATAL mark and last line break.
    const Case cases[] = {
        {[&] { m->SetMaxirrigArrays(nullptr, some); },
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] is NULL"},
        {[&] { m->SetMaxirrigArrays(some, nullptr); },
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrigFromReservoirs[] "
         "is NULL"},
        {[&] { m->SetRoutingTarget(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array routing-target is "
         "NULL)"},
        {[&] { m->SetRoutingTarget(targetRow); }, "(Adress of array routing-target is NULL)"},
        {[&] { m->SetAbfrel(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)"},
        {[&] { m->SetRoutingTarget(cycleRows); }, "subbasin 1 (zone code 2)"},
    };
    for (const Case& c : cases) {
        d.console.str("");
        int code = 0;
        try {
            c.call();
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 60) << c.message;
        EXPECT_NE(d.console.str().find(c.message), std::string::npos) << c.message << "\n" << d.console.str();
    }
}

// An hourly suction rule starts with 1/24 of the deficit, keeps its amount through the
// persisting grid while the root zone is below SBHIGH and stops once it is refilled.
TEST(IrrigationModule, HourlySuctionPersistsThroughTheAmountsGrid) {
    Domain d;
    d.InputGrids();
    int error = 0;
    testsupport::WriteFile(d.settings.controlFile, "[irrigation]\n1\n60\ngw.txt 2001\nsw.txt 2001\n");
    irrigationclass m(&error, d.msg.get(), d.stats.data(), statisticdescriptortable::usable(), "irrigation", d.settings,
                      d.table.get(), &d.rules, &d.zones, 0);
    ASSERT_EQ(error, 0) << d.console.str();
    d.Wire(m, {0, 100, 100, 100}, {0, 0, 0, 0});
    gridmatrix I = d["irrigation_amounts"], sb1 = d["SB_1_grid"];
    const double sb1Series[] = {0.2, 0.3, 0.34, 0.35, 0.3};
    const double expected[] = {75.0 / 24, 75.0 / 24, 75.0 / 24, 0, 0};
    for (int step = 0; step < 5; ++step) {
        sb1[3][1] = sb1Series[step];
        m.RunTimeStep(step + 1, 2, 5, 2001);  // May 2: the dated rules give nothing
        EXPECT_NEAR(I[3][1], expected[step], 1e-12) << step;
        EXPECT_EQ(I[1][1], 0);
    }
    m.ReleaseModule();
}

TEST(IrrigationModule, TracerOfTheWaterInput) {
    Domain d;
    d.InputGrids();
    d.Grid("concflux_tracer_1_input", [](int, int) { return 2.0; });
    d.Grid("concstor_tracer_1_unsatzon_model", [](int, int) { return 5.0; });
    gridmatrix P = d["precipitation"];
    P[2][2] = 0;  // no rain, no irrigation: concentration 0
    std::vector<tracerrecord> tracers(2);
    tracers[1].name = "cl_";
    tracers[1].max_conc = 1e9;
    tracers[1].half_time = NODATA;
    tracers[1].path = d.dir.path().string() + "/";
    tracers[1].statext = "txt";
    tracers[1].gridext = "asc";
    auto m = d.Make();
    int error = 0;
    m->InitTracers(&error, 1, tracers.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d.console.str();
    m->LinkUnsatTracers();
    d.Wire(*m, {0, 10, 2, 0}, {0, 0, 1, 1});
    m->RunTimeStep(24, 1, 5, 2001);
    gridmatrix flux = m->tracerStates[1].fluxGrid;
    auto mix = [](double c1, double c2, double w1, double w2) { return (c1 * w1 + c2 * w2) / (w1 + w2); };
    // Subbasin 1 takes reservoir water only: at the reservoir's concentration (4), not
    // the river's (7; before, the river's for both, while the reservoir gave its own).
    EXPECT_NEAR(flux[1][1], mix(2, 4, 1.5, 2), 1e-12);
    EXPECT_NEAR(flux[3][1], mix(2, 5, 1.5, 30), 1e-12);  // groundwater: the soil's storage
    EXPECT_EQ(flux[2][2], 0.0);                          // code 0, no rain
    P[2][2] = 1;
    m->RunTimeStep(24, 2, 5, 2001);
    EXPECT_EQ(flux[2][2], 2.0);  // code 0 with rain: the input's concentration
    m->ReleaseTracers();
    m->ReleaseModule();
}

// Every step's statistics lines are the subbasin means python computes from the
// written amounts grid, split by the source of each cell's rule.
TEST(IrrigationModule, StatisticsMatchTheWrittenGrid) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    Domain d;
    d.amountsWritecode = 1;
    d.settings.writeAscii = true;
    d.InputGrids();
    auto m = d.Make();
    d.Wire(*m, {0, 10, 2, 0}, {0, 0, 1, 1});
    d.registrar->WriteGrid(d.dir.file("codes.asc"), d["irrigation_codes"], true, true, false);
    d.registrar->WriteGrid(d.dir.file("zones.asc"), d["zonegrid_soilmodel"], true, true, false);
    gridmatrix sb1 = d["SB_1_grid"];
    for (int step = 1; step <= 3; ++step) {
        sb1[3][1] = step == 2 ? 0.3 : 0.2;  // the groundwater rule pauses on the second day
        d.fromReservoirs[0] = {0, 10, 2, 0};
        d.maxirrig[0] = {0, 0, 1.0 * step, 1};
        m->RunTimeStep(24, step, 5, 2001);
        m->FlushOutputBuffers();
        const auto r = testsupport::Run(
            std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR "/tests/surface/irrigation_statistics_check.py " +
            d.dir.file("amounts.asc") + " " + d.dir.file("codes.asc") + " " + d.dir.file("zones.asc") + " 2,2,1,2 " +
            d.dir.file("gw.txt") + " " + d.dir.file("sw.txt"));
        EXPECT_EQ(r.exitCode, 0) << "step " << step << ": " << r.output;
    }
    m->ReleaseModule();
}

}  // namespace

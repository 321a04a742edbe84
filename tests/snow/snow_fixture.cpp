/*
 * Builds a small domain in memory that supplies what the snow module takes from the rest of the
 * model, and writes the control section it is configured by. The constructor makes the zone,
 * elevation and weight grids and enters them in the grid table; further grids and stacks join the
 * same table and stay owned by the domain until its destructor. Callers add their inputs, then
 * Make writes the section to the control file and constructs the module on that table. Between
 * steps tests reach the shared grids by identifier. The zone grid is the mask: cells with NODATA
 * there are left out of fills and sums.
 */
#include "snow_fixture.h"

#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "test_support.h"

namespace snowtest {

namespace {
constexpr auto Num = &testsupport::Digits17;
}  // namespace

// The items are positional, so their order here is the format and a line added or dropped shifts
// what follows. The text ends early in two regular cases: after the interval when flow is 0, and
// after the read switch for methods below 5.
std::string Section::Text() const {
    std::string t = "[snow_model]\n" + std::to_string(flow) + "\n" + Num(interval) + "\n";
    if (flow == 0) return t;
    const std::string code = " " + std::to_string(statcode) + "\n";
    const std::string wc = std::to_string(writecode) + "\n";
    t += std::to_string(method) + "  # method\n";
    for (double v : {transzone, T0R, T0, CWH, CRFR}) t += Num(v) + "\n";
    // The word goes out verbatim, which lets a test put text where a number normally stands.
    t += (wordForC0.empty() ? Num(C0) : wordForC0) + "\n";
    for (double v : {C1, C2, z0, RMFMIN, RMFMAX, ALBmin, ALBmax}) t += Num(v) + "\n";
    // An output with a grid takes three parts: the grid name, the write code on its own line, and
    // the table name with the statistic code on the same line. The albedo has only a table, and
    // the solid and liquid storage share one.
    t += "rain.asc\n" + wc + "p_rain.txt" + code;
    t += "snow.asc\n" + wc + "p_snow.txt" + code;
    t += "snowdays.asc\n" + wc + "snowdays.txt" + code;
    t += stateDir + "snowage.bin\n" + wc + "snowage.txt" + code;
    t += "albedo.txt" + code;
    t += "outflow.asc\n" + wc + "outflow.txt" + code;
    t += "meltonly.asc\n" + wc + "meltonly.txt" + code;
    t += stateDir + "solid.bin\n" + wc + stateDir + "liquid.bin\n" + wc + "storage.txt" + code;
    t += stateDir + "total.bin\n" + wc;
    t += std::to_string(readSwitch) + "  # read switch\n";
    if (method < 5) return t;
    // The blank line takes the place of the pack temperature grid name, and the rest of the block
    // is not written.
    if (emptyBlockLine) return t + "\n";
    t += stateDir + "snowtemp.bin   # pack temperature grid\n" + wc + "snowtemp.txt" + code;
    t += stateDir + "surftemp.bin\n" + wc + "surftemp.txt" + code;
    t += "input_mass.asc\n" + wc + "input_mass.txt" + code;
    t += "mobile_mass.asc\n" + wc + "mobile_mass.txt" + code;
    t += "deposition.asc\n" + wc + "deposition.txt" + code;
    for (double v : {maxDepositionSlope, maxDepositionFactor, minSlideSlope, slideMassFrac, LWINcorr, LWOUTcorr})
        t += Num(v) + "\n";
    // As the last item of the section it can be left out without shifting another one.
    if (!enBalScaling.empty()) t += enBalScaling + "  # EnBalScaling\n";
    return t;
}

Domain::Domain(int nr, int nc, std::function<double(int, int)> zoneOf, std::function<double(int, int)> demOf)
    : StandInRegistry(nr, nc, 100) {
    // Rows and columns count from 1; the destructor has to free with the same bounds.
    zone = mem.matrix(1, nrows, 1, ncols, nrows);
    dem = mem.matrix(1, nrows, 1, ncols, nrows);
    rca = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) {
        for (int k = 1; k <= ncols; ++k) {
            zone[r][k] = zoneOf(r, k);
            dem[r][k] = demOf(r, k);
            rca[r][k] = zone[r][k] != NODATA ? 1.0 : NODATA;
        }
    }
    const double total = testsupport::BuildZoneTable(zone, nrows, ncols, extents, zones);
    // A cell of 100 m x 100 m is 0.01 km2, so a total of 19 gives 0.19.
    zones.records[0].share = total * 0.01;  // km2 of 100 m cells
    registrar->RegisterGrid(1, "zones.asc", zone, nullptr, 0, "[zone_grid]", 0, 1, nrows);
    registrar->RegisterGrid(2, "dem.asc", dem, nullptr, 0, "[elevation_model]", 0, 1, nrows);
    registrar->RegisterGrid(3, "zones.$rca", rca, nullptr, 0, "RelCellArea", 0, 1, nrows);
    // The zone grid is entered a second time under the soil model's identifier. Both entries share
    // one matrix, which the destructor frees once.
    registrar->RegisterGrid(4, "zones.asc", zone, nullptr, 0, "zonegrid_soilmodel", 0, 1, nrows);

    // Comes before the assignments below so that it cannot overwrite them.
    DomainSettings(settings, zones, extents, 100);
    settings.outputInterval = 24;
    settings.outputDirectory = dir.path().string() + "/";
    settings.inputDirectory = dir.path().string() + "/";
    settings.startDay = 1, settings.startMonth = 1, settings.startYear = 2000;
    settings.endHour = 24, settings.endDay = 31, settings.endMonth = 12, settings.endYear = 2001;
}

Domain::~Domain() {
    // Table entries are released first, while the matrices they point to still exist.
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) registrar->ReleaseGrid(i);
    for (gridmatrix g : {zone, dem, rca}) mem.free_matrix(g, 1, nrows, 1, ncols);
    for (auto& [g, unused] : extra) mem.free_matrix(g, 1, nrows, 1, ncols);
    for (auto& [s, unused] : stacks) mem.free_matrix3d(s, 1, nrows);
}

// Cells outside the zones get NODATA whatever the function would return, and an empty function
// gives 0. The identifier also serves as the grid's name.
gridmatrix Domain::AddGrid(const std::string& identifier, std::function<double(int, int)> value) {
    gridmatrix g = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k) g[r][k] = zone[r][k] == NODATA ? NODATA : (value ? value(r, k) : 0.0);
    extra.emplace_back(g, 0);
    registrar->RegisterGrid(registrar->FirstFreeGridIndex(), identifier, g, nullptr, 0, identifier, 0, 1, nrows);
    return g;
}

// Each cell holds levels + 1 values, as level 0 counts too. Unlike AddGrid this fills cells
// outside the zones as well.
gridstack Domain::AddStack(const std::string& identifier, int levels, double value) {
    gridstack s = mem.matrix3d(1, nrows, 1, ncols, levels, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k)
            for (int l = 0; l <= levels; ++l) s[r][k][l] = value;
    stacks.emplace_back(s, levels);
    registrar->RegisterGrid(registrar->FirstFreeGridIndex(), identifier, nullptr, s, levels, identifier, 0, 1, nrows);
    return s;
}

void Domain::AddInputs() {
    // Grids without a function start at 0 and are meant to be set by the test, for instance before
    // each step.
    AddGrid("temperature");
    AddGrid("temperature_night");
    AddGrid("precipitation");
    AddGrid("wind_speed", [](int, int) { return 2.0; });
    AddGrid("vapor_pressure", [](int, int) { return 5.0; });
    AddGrid("air_humidity", [](int, int) { return 0.8; });
    AddGrid("cloudiness", [](int, int) { return 0.5; });
    AddGrid("AspectCorrectedGlobalRadiation", [](int, int) { return 2000.0; });
    AddGrid("albedo", [](int, int) { return 0.2; });
    AddGrid("landuse1", [](int, int) { return 1.0; });
    AddGrid("snow_evaporation");
    // 35 lies between the section's default minSlideSlope of 30 and maxDepositionSlope of 55.
    AddGrid("slope_angle", [](int, int) { return 35.0; });
    // The four fractions add up to 1 in each computed cell.
    for (int j = 1; j <= 4; ++j) AddGrid("slidefraction" + std::to_string(j), [](int, int) { return 0.25; });
    AddGrid("deposition_index", [](int, int) { return 0.1; });
}

gridmatrix Domain::Grid(const std::string& identifier) const {
    const int i = registrar->GetGridIndex(identifier.c_str(), false);
    return i > 0 ? table->entries[static_cast<size_t>(i)].grid : nullptr;
}

// The identifier must already be registered, as the grid is written to without a check for null.
void Domain::Fill(const std::string& identifier, double v) const {
    gridmatrix g = Grid(identifier);
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k)
            if (zone[r][k] != NODATA) g[r][k] = v;
}

// The module is handed pointers into this domain, so the domain should outlive it. Fill hrus
// before the call if they are wanted: an empty list is passed as a null pointer.
std::unique_ptr<schneemodellklasse> Domain::Make(const Section& s, int* error, const std::string& extraText,
                                                 int spinUp) {
    testsupport::WriteFile(settings.controlFile, s.Text() + extraText);
    return std::make_unique<schneemodellklasse>(error, msg.get(), stats.data(), statisticdescriptortable::usable(),
                                                "snow_model", settings, table.get(), spinUp,
                                                hrus.empty() ? nullptr : &hrus);
}

// EXPECT is used since ASSERT cannot return from a function with a result. The module therefore
// comes back even after an error code, and the caller decides whether to go on.
std::unique_ptr<schneemodellklasse> Domain::MakeOk(const Section& s, const std::string& extraText) {
    int error = 0;
    auto m = Make(s, &error, extraText);
    EXPECT_EQ(error, 0) << Messages();
    return m;
}

// A plain sum, not weighted by cell area or rca.
double GridSum(const Domain& d, gridmatrix g) {
    double sum = 0;
    for (int r = 1; r <= d.nrows; ++r)
        for (int k = 1; k <= d.ncols; ++k)
            if (d.zone[r][k] != NODATA) sum += g[r][k];
    return sum;
}

std::vector<tracerrecord> ConMasTracers(Domain& d) {
    d.AddGrid("concflux_tracer_1_input", [](int, int) { return 1.0; });
    d.AddGrid("concflux_tracer_2_input", [](int, int) { return 1.0; });
    // Record 0 stays at its defaults because tracers count from 1, in line with the numbers in the
    // input grids' identifiers.
    std::vector<tracerrecord> table(3);
    for (int i = 1; i <= 2; ++i) {
        tracerrecord& t = table[static_cast<size_t>(i)];
        t.max_conc = 1e9;
        t.half_time = -9999;
        t.statcode = 1001;
        t.path = d.dir.path().string() + "/";
        t.statext = ".txt";
        t.gridext = ".asc";
    }
    table[1].name = "con";
    table[1].evaporating = 1;
    table[2].name = "mas";
    return table;
}

}  // namespace snowtest

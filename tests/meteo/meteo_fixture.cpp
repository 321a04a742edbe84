/*
 * Sets up a small in-memory model in which a meteorological input can be constructed without a
 * whole run. The Domain constructor fills five matrices from the caller's functions, derives the
 * zone table from them, registers them at grid indices 1 to 5 and completes the settings.
 * StationFile and Section::Text supply the text a test writes to disk, and Make puts the sections
 * into the control file and constructs the input from it. Extra grids, units and changed settings
 * therefore have to be in place before Make is called.
 */
#include "meteo_fixture.h"

#include <cstdio>
#include <map>

#include "test_support.h"

namespace meteotest {

namespace {
constexpr auto Num = &testsupport::Digits17;
}  // namespace

// Five heading lines come before the rows: a title, then altitudes, x, y and names. Each of the
// last four repeats the date labels and one "extra" per additional column, so the station columns
// line up with those of the rows.
std::string StationFile(const std::vector<Station>& stations, const std::vector<std::string>& rows,
                        int additionalColumns) {
    std::string labels = "YY MM DD HH";
    for (int k = 0; k < additionalColumns; ++k) labels += " extra";
    std::string out = "meteorological station data\n";
    std::string alt = labels, xs = labels, ys = labels, names = labels;
    for (size_t i = 0; i < stations.size(); ++i) {
        alt += " " + Num(stations[i].altitude);
        xs += " " + Num(stations[i].x);
        ys += " " + Num(stations[i].y);
        names += " station" + std::to_string(i + 1);
    }
    out += alt + "\n" + xs + "\n" + ys + "\n" + names + "\n";
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// The values carry no keys, so their order is the format. Methods 9 to 12 put methodLine where the
// other methods have the regression file, which keeps the number of lines the same.
std::string Section::Text() const {
    std::string t = std::to_string(method) + "   # method\n" + dataLine + "\n";
    if (method < 9 || method > 12) t += "regression.dat   # regression file\n";
    else t += methodLine + "\n";
    t += result + "\n" + std::to_string(writeCode) + "\n" + Num(scale) + "\n" + statistic + " " +
         std::to_string(statcode) + "\n" + Num(nodata) + "\n" + Num(p) + "\n" + Num(fraction) + "\n" +
         Num(maxDistance) + "\n" + Num(slope) + "\n" + Num(ratio) + "\n" + Num(lowerLimit) + "\n" +
         Num(lowerReplacement) + "\n" + Num(upperLimit) + "\n" + Num(upperReplacement) + "\n" + scenario + "\n";
    return t;
}

// Row 1 is the northernmost. Cell coordinates are corner values without a half-cell shift: with 4
// rows of 100 m and y0 = 20000, row 1 gets 20300 and row 4 gets 20000. Cells without a zone get
// NODATA as weight and coordinates, but keep their elevation.
Domain::Domain(int nr, int nc, double x0, double y0, double c, std::function<double(int, int)> zoneOf,
               std::function<double(int, int)> demOf, std::function<double(int, int)> weightOf)
    : StandInRegistry(nr, nc, c, x0, y0), xll(x0), yll(y0), cs(c) {
    zone = mem.matrix(1, nrows, 1, ncols, nrows);
    dem = mem.matrix(1, nrows, 1, ncols, nrows);
    rca = mem.matrix(1, nrows, 1, ncols, nrows);
    cx = mem.matrix(1, nrows, 1, ncols, nrows);
    cy = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) {
        for (int k = 1; k <= ncols; ++k) {
            zone[r][k] = zoneOf(r, k);
            dem[r][k] = demOf(r, k);
            const bool data = zone[r][k] != NODATA;
            rca[r][k] = data ? (weightOf ? weightOf(r, k) : 1.0) : NODATA;
            cx[r][k] = data ? xll + (k - 1) * cs : NODATA;
            cy[r][k] = data ? yll + (nrows - r) * cs : NODATA;
        }
    }
    // The weights are read back from rca, so the loop above has to come first.
    testsupport::BuildZoneTable(zone, nrows, ncols, extents, zones, [&](int r, int k) { return rca[r][k]; });
    registrar->RegisterGrid(1, "zones.asc", zone, nullptr, 0, "[zone_grid]", 0, 1, nrows);
    registrar->RegisterGrid(2, "dem.asc", dem, nullptr, 0, "[elevation_model]", 0, 1, nrows);
    registrar->RegisterGrid(3, "zones.$rca", rca, nullptr, 0, "RelCellArea", 0, 1, nrows);
    registrar->RegisterGrid(4, "zones.$cx", cx, nullptr, 0, "CoordX", 0, 1, nrows);
    registrar->RegisterGrid(5, "zones.$cy", cy, nullptr, 0, "CoordY", 0, 1, nrows);

    DomainSettings(settings, zones, extents, cs);
    settings.outputInterval = 24;
    settings.xllcorner = xll;
    settings.yllcorner = yll;
    SetPeriod(0, 1, 1, 2000, 23, 1, 1, 2000);
}

// The registry entries go before the matrices they refer to are freed. An input from Make is
// handed pointers to the domain's table and units, so it has to be destroyed before the domain.
Domain::~Domain() {
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) registrar->ReleaseGrid(i);
    for (gridmatrix g : {zone, dem, rca, cx, cy}) mem.free_matrix(g, 1, nrows, 1, ncols);
    for (gridmatrix g : extra) mem.free_matrix(g, 1, nrows, 1, ncols);
}

void Domain::SetPeriod(long sh, long sd, long sm, long sy, long eh, long ed, long em, long ey) {
    settings.startHour = sh;
    settings.startDay = sd;
    settings.startMonth = sm;
    settings.startYear = sy;
    settings.endHour = eh;
    settings.endDay = ed;
    settings.endMonth = em;
    settings.endYear = ey;
}

// Takes the first free index, so every grid added before Make moves the index of the result grid
// up by one.
gridmatrix Domain::AddGrid(const std::string& identifier, std::function<double(int, int)> value) {
    gridmatrix g = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k) g[r][k] = value(r, k);
    extra.push_back(g);
    registrar->RegisterGrid(registrar->FirstFreeGridIndex(), identifier, g, nullptr, 0, identifier, 0, 1, nrows);
    return g;
}

// Overwrites the control file, so only the latest sections can be read. The units are passed only
// if hrus already holds some.
std::unique_ptr<meteointerpol> Domain::Make(const std::string& sections, const std::string& name) {
    testsupport::WriteFile(settings.controlFile, sections);
    int error = 0;
    const int index = registrar->FirstFreeGridIndex();
    return std::make_unique<meteointerpol>(&error, msg.get(), stats.data(), statisticdescriptortable::usable(), name,
                                           settings, table.get(), index, hrus.empty() ? nullptr : &hrus);
}

// Only int codes are caught; another exception type goes on to the test. An input that is built
// after all is destroyed at once, and 0 is returned.
int Domain::MakeFails(const Section& s, const std::string& name) {
    try {
        Make(s, name);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace meteotest

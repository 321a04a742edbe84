/*
 * Builds a small model domain in memory and constructs the evapotranspiration module on it. The
 * Domain constructor allocates the base grids, registers them and fills the settings; a test then
 * adds input grids, adjusts settings and calls Make, which writes the control file before
 * constructing the module. Registry and tests share the same grid memory, so a test can change an
 * input cell between steps and fetch results by identifier through Grid.
 */
#include "evapotranspiration_fixture.h"

#include <cmath>
#include <map>

namespace ettest {

// The values are positional, so the order of lines here must match the order in which the section
// is read; the text after # is only a label.
std::string Section::Text() const {
    std::ostringstream o;
    o << "[evapotranspiration]\n"
      << flow << "   # flow control\n"
      << interval << "   # interval\n"
      << method << "   # method\n"
      << pec << "\n"
      << fh << "\n"
      << fk << "   # coast factor\n"
      << etpGrid << "\n0\n" << etpStat << "\n"
      << "etr.asc\n0\n" << etrStat << "\n"
      << "evap.asc\n0\nevap.stat 0\n"
      << "evar.asc\n0\nevar.stat 0\n"
      << "snowev.asc\n0\nsnowev.stat 0\n"
      << "eip.asc\n0\n" << eipStat << "\n"
      << "rgex.stat 0\n"
      << radiation << "   # a0..a3\n"
      << sunshine << "   # CS\n"
      << transmissivity << "   # transmissivity\n"
      << elevationScale << "   # elevation scale\n"
      << amplitudes << "   # amplitudes\n"
      << split << "   # split\n"
      << cloudiness << "\n";
    return o.str();
}

Domain::Domain(int nr, int nc, std::function<double(int, int)> zoneOf) : StandInRegistry(nr, nc, 100) {
    zone = mem.matrix(1, nrows, 1, ncols, nrows);
    dem = mem.matrix(1, nrows, 1, ncols, nrows);
    rca = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) {
        for (int k = 1; k <= ncols; ++k) {
            zone[r][k] = zoneOf ? zoneOf(r, k) : 1.0;
            // A cell without a zone gets nodata in the elevation and cell area grids too, so the
            // three agree on which cells exist.
            const bool data = zone[r][k] != NODATA;
            dem[r][k] = data ? 100.0 : NODATA;
            rca[r][k] = data ? 1.0 : NODATA;
        }
    }
    const double total = testsupport::BuildZoneTable(zone, nrows, ncols, extents, zones);
    zones.records[0].share = total * 0.01;
    // The base grids take the fixed slots 1 to 3; AddGrid later asks for the first free one.
    registrar->RegisterGrid(1, "zones.asc", zone, nullptr, 0, "[zone_grid]", 0, 1, nrows);
    registrar->RegisterGrid(2, "dem.asc", dem, nullptr, 0, "[elevation_model]", 0, 1, nrows);
    registrar->RegisterGrid(3, "zones.$rca", rca, nullptr, 0, "RelCellArea", 0, 1, nrows);

    DomainSettings(settings, zones, extents, 100);
    settings.outputInterval = 24;
    settings.outputDirectory = dir.path().string();
    settings.startDay = 1;
    settings.startMonth = 1;
    settings.startYear = 2000;
    settings.endHour = 24;
    settings.endDay = 31;
    settings.endMonth = 12;
    settings.endYear = 2001;
}

Domain::~Domain() {
    // Registry entries are released before the memory they point to is freed. Slots start at 1,
    // since index 0 means "not found" in Grid.
    for (int i = 1; i <= GRIDTABLE_LAST; ++i)
        if (table->entries[static_cast<size_t>(i)].inUse) registrar->ReleaseGrid(i);
    for (gridmatrix g : {zone, dem, rca}) mem.free_matrix(g, 1, nrows, 1, ncols);
    for (gridmatrix g : extra) mem.free_matrix(g, 1, nrows, 1, ncols);
}

gridmatrix Domain::AddGrid(const std::string& identifier, std::function<double(int, int)> value) {
    gridmatrix g = mem.matrix(1, nrows, 1, ncols, nrows);
    // The callback is not called for cells outside the zones.
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k) g[r][k] = zone[r][k] == NODATA ? NODATA : value(r, k);
    extra.push_back(g);
    registrar->RegisterGrid(registrar->FirstFreeGridIndex(), identifier, g, nullptr, 0, identifier, 0, 1, nrows);
    return g;
}

void Domain::AddLayer(int k, double lai, double c, double rsc, double z0, double ri) {
    const std::string n = std::to_string(k);
    AddGrid("leaf_area_index" + n, lai);
    AddGrid("root_depth" + n, 0.5);
    AddGrid("vegetation_coverage_degree" + n, c);
    AddGrid("SurfaceCanopyResistance" + n, rsc);
    AddGrid("SurfaceIntercepResistance" + n, ri);
    AddGrid("RoughnessLength" + n, z0);
}

std::unique_ptr<verdunstungsmodellklasse> Domain::Make(const Section& s, const std::string& more) {
    testsupport::WriteFile(settings.controlFile, s.Text() + more);
    int error = 0;
    return std::make_unique<verdunstungsmodellklasse>(&error, msg.get(), stats.data(),
                                                      statisticdescriptortable::usable(), settings, table.get(),
                                                      hrus.empty() ? nullptr : &hrus);
}

int Domain::MakeFails(const Section& s, const std::string& more) {
    try {
        Make(s, more);
    } catch (int code) {
        // Only int codes are caught; any other exception reaches the test.
        return code;
    }
    return 0;
}

gridmatrix Domain::Grid(const std::string& identifier) const {
    const int i = registrar->GetGridIndex(identifier.c_str(), false);
    return i ? table->entries[static_cast<size_t>(i)].grid : nullptr;
}

double GrassRoughness(double u) { return 20 / std::exp(std::sqrt(208 * (1 + 0.54 * u) / (4.72 * u))); }

}  // namespace ettest

// A small domain for the surface-routing module: registry with the zone grid and the
// elevation model, a land-use table, and stand-ins for the soil's grids ("directflow",
// "interflow", "SurfStorSiltingUp") and the river grids. A stand-in soil sets
// "directflow" to what is left on the surface plus the sub-step's input.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "lateral/surface_routing_module.h"
#include "settings/landuse_table.h"
#include "test_support.h"

namespace surfroutetest {

// The lines are read by position, so Text() must keep their order. A test changes one field and
// rebuilds the text, or cuts it at the first "0.001" to get a section that ends early.
struct Section {
    std::string method = "1";
    std::string stats[4] = {"qdsr.txt 0", "qisr.txt 0", "qbsr.txt 0", "qgsr.txt 0"};
    double minDt = 10, maxDt = 60;
    std::string storageStat;  // empty: line missing
    int interval = 60;
    int flowControl = 1;
    std::string Text() const {
        std::ostringstream s;
        s << "[SurfaceRoutingModel]\n" << flowControl << "\n" << interval << "\n" << method << "  # method\n";
        for (const auto& x : stats) s << x << "\n";
        s << "vel.asc\n0\nflux.asc\n0\n0.001\n10\n0.0001\n20\n" << minDt << "\n" << maxDt << "\n0\n1\n0\n";
        if (!storageStat.empty()) s << storageStat << "\n";
        return s.str();
    }
};

using cellfunction = std::function<double(int, int)>;

class Domain : public testsupport::StandInGrids {
public:
    // zone(row, col): zone code or NODATA; terrain z(row, col); river(row, col).
    Domain(int nr, int nc, cellfunction zoneOf, cellfunction terrain, std::function<bool(int, int)> river)
        : StandInGrids(nr, nc, 10) {
        // Comes before the other grids because Valid() reads this one, and their cell functions
        // call Valid().
        zone = Grid("[zone_grid]", zoneOf);
        Grid("[elevation_model]", [&](int r, int c) { return Valid(r, c) ? terrain(r, c) : NODATA; });
        const double total = testsupport::BuildZoneTable(zone, nrows, ncols, extents, zones);
        // Keyed by the running zone index from 1, not by the zone code: codes 3 and 8 become 1 and
        // 2. Tests multiply zone means such as QDin by this weight to get totals for the water
        // balance.
        for (int k = 1; k <= zones.count; ++k) cellsOf[k] = zones.records[static_cast<size_t>(k)].weightSum;
        zones.records[0].share = total * 1e-4;
        landuse.entries.resize(2);
        landuse.entries[0].code = 1;
        landuse.entries[1].code = 10;
        landuse.entries[1].SR_K_ST = 10;
        // Cultivation 1 or 2 would give cells dated friction entries of their own; 3 keeps them on
        // this shared entry.
        landuse.entries[1].SR_cultivation = 3;
        // The grid value is an index into landuse.entries, not a land-use code: 1 selects
        // entries[1], whose code is 10.
        Grid("landuse1", [&](int r, int c) { return Valid(r, c) ? 1.0 : NODATA; });
        Grid("SurfStorSiltingUp", [&](int r, int c) { return Valid(r, c) ? 0.0 : NODATA; });
        Grid("directflow", [&](int r, int c) { return Valid(r, c) ? 0.0 : NODATA; });
        Grid("interflow", [&](int r, int c) { return Valid(r, c) ? 0.0 : NODATA; });
        Grid("river_depth", [&](int r, int c) { return !Valid(r, c) ? NODATA : river(r, c) ? 1.0 : NODATA; });
        Grid("river_width", [&](int r, int c) { return !Valid(r, c) ? NODATA : river(r, c) ? 5.0 : NODATA; });

        DomainSettings(settings, zones, extents, 10);
        settings.landuse = &landuse;
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.endYear = 2001;
        settings.endMonth = 1;
        settings.endDay = 1;
        // Zones count from 1, so two zones need three elements.
        kD.assign(static_cast<size_t>(zones.count) + 1, 120);
        kI.assign(static_cast<size_t>(zones.count) + 1, 600);
        qbbWater.assign(static_cast<size_t>(zones.count) + 1, 0.5);
        // Points into qbbWater's buffer, so it is set after assign(); resizing the vector later
        // would leave it dangling.
        qbbRows[0] = qbbWater.data();
    }

    bool Valid(int r, int c) const { return zone[r][c] != NODATA; }

    // A failed set-up is reported through *error and can still return an object, so check the code
    // before using the module. Each call overwrites the control file.
    std::unique_ptr<surfaceroutingclass> Make(const std::string& text, int* error, int substeps = 1) {
        testsupport::WriteFile(settings.controlFile, text);
        return std::make_unique<surfaceroutingclass>(error, msg.get(), stats.data(),
                                                     statisticdescriptortable::usable(), settings, table.get(),
                                                     substeps, false);
    }
    // Constructed, tracers and zones set up, coupling arrays set.
    std::unique_ptr<surfaceroutingclass> Ready(const Section& s, int substeps = 1) {
        int error = 0;
        auto m = Make(s.Text(), &error, substeps);
        if (error) throw error;
        // No tracers, hence the null table. A test with tracers has to call Make() and the set-up
        // calls itself, with one baseflow row per tracer besides the water row.
        m->InitTracers(&error, 0, nullptr, stats.data(), statisticdescriptortable::usable());
        if (error) throw error;
        m->SetQBbArray(qbbRows);
        m->SetDirectflowRecessionConstants(kD.data());
        m->SetInterflowRecessionConstants(kI.data());
        return m;
    }
    // One step of the stand-in soil: each sub-step input mm on every land cell (and
    // interflow), then the module's sub-step.
    void Step(surfaceroutingclass& m, int step, int substeps, cellfunction input, double interflowMm = 0) {
        // Step 0 is hour 1 of day 1, step 23 is hour 24, and step 24 is hour 1 of day 2. The month
        // stays January, so steps must stay below 744.
        const long day = 1 + step / 24, hour = step % 24 + 1;
        m.BeginTimeStep(hour, day, 1, 2000);
        gridmatrix q = (*this)["directflow"], s = (*this)["SurfStorSiltingUp"], qi = (*this)["interflow"];
        for (int k = 0; k < substeps; ++k) {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (Valid(r, c)) {
                        // Reads the storage the previous sub-step left, so water carries over: 0.8
                        // mm standing plus 5 mm input gives 5.8. Input counts per sub-step, so 5
                        // mm over four sub-steps hands in 20 mm.
                        q[r][c] = s[r][c] + input(r, c);
                        qi[r][c] = interflowMm;
                    }
            m.RunTimeStep(hour, day, 1, 2000);
        }
        m.FinishTimeStep();
    }
    // Text accumulates over the Domain's life, so checking that a message is absent needs a Domain
    // that has not yet triggered it.
    std::string Messages() const { return console.str(); }

    gridmatrix zone = nullptr;
    std::map<int, double> cellsOf;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    LanduseTable landuse;
    ModelSettings settings;
    std::vector<double> kD, kI, qbbWater;
    double* qbbRows[1] = {nullptr};
};

// Two sub-basins (codes 3 and 8) on a tilted plane, a river column on each side.
inline std::unique_ptr<Domain> TwoBasins(int n = 8) {
    // The terrain is a roof with its ridge between columns n and n + 1. For n = 8 the first term
    // is 0.4 in columns 8 and 9 and falls to 0.05 at the rivers in columns 1 and 16, so each
    // sub-basin slopes to its own river.
    return std::make_unique<Domain>(
        n, 2 * n, [n](int, int c) { return c <= n ? 3.0 : 8.0; },
        [n](int r, int c) { return 0.05 * (n + 0.5 - std::abs(c - n - 0.5)) + 0.01 * r; },
        [n](int, int c) { return c == 1 || c == 2 * n; });
}

}  // namespace surfroutetest

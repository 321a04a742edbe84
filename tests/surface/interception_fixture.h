// A small domain for canopy interception: registry with the zone grid, elevation
// model and relative cell areas, a land-use table (and a multilayer table for more
// than one layer), the per-layer land-use, vegetation and potential-rate grids the
// module reads (stand-ins for the settings object and evapotranspiration), and the
// precipitation grid.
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
#include "settings/landuse_table.h"
#include "settings/multilayer_landuse_table.h"
#include "surface/interception.h"
#include "test_support.h"

namespace interceptiontest {

// Values of the section after the switch and the interval.
struct Section {
    int method = 11;
    std::string throughfall = "tf.asc";
    int throughfallWritecode = 0;
    std::string throughfallStat = "tf.txt 2001";
    std::string evaporation = "ei.asc";
    int evaporationWritecode = 0;
    std::string evaporationStat = "ei.txt 2001";
    std::string storage = "si.asc";
    int storageWritecode = 0;
    std::string storageStat = "si.txt 2001";
    std::string thickness = "0.2";
    std::string readGrid = "0";
    std::string Text() const {
        std::ostringstream s;
        s << "[interception_model]\n1\n60\n" << method << "   # method\n" << throughfall << "\n"
          << throughfallWritecode << "\n" << throughfallStat << "\n" << evaporation << "\n" << evaporationWritecode
          << "\n" << evaporationStat << "\n" << storage << "\n" << storageWritecode << "\n" << storageStat << "\n"
          << thickness << "\n" << readGrid << "\n";
        return s.str();
    }
};

using cellfunction = std::function<double(int, int)>;

class Domain : public testsupport::StandInGrids {
public:
    // zone(row, col): zone code or NODATA; land uses 1 (capacity from the section's
    // thickness) and 2 (IntercepCap 0.3 mm per unit of leaf area).
    Domain(int nr, int nc, int layerCount, cellfunction zoneOf) : StandInGrids(nr, nc, 100), layers(layerCount) {
        zone = Grid("[zone_grid]", zoneOf);
        Grid("[elevation_model]", [](int r, int c) { return 100.0 * r + c; });
        Grid("RelCellArea", [&](int r, int c) { return Valid(r, c) ? 0.5 + 0.25 * ((r + 2 * c) % 3) : NODATA; });
        const double total = testsupport::BuildZoneTable(zone, nrows, ncols, extents, zones);
        zones.records[0].share = total * 0.01;

        landuse.entries.resize(3);
        landuse.entries[0].code = 2;
        landuse.entries[1].code = 10;
        landuse.entries[2].code = 20;
        landuse.entries[2].IntercepCap = 0.3;
        if (layers > 1) {
            multilayer = std::make_unique<MultiLayerLanduseTable>();
            multilayer->entries.resize(2);
            multilayer->entries[0].code = 1;
            multilayer->entries[1].code = 1;
            multilayer->entries[1].layerCount = layers;
        }

        DomainSettings(settings, zones, extents, 100);
        settings.landuse = &landuse;
        settings.multiLayerLanduse = multilayer.get();
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.endYear = 2001;
        settings.endMonth = 1;
        settings.endDay = 1;
    }

    bool Valid(int r, int c) const { return zone[r][c] != NODATA; }

    // The grids of the settings object and evapotranspiration for every layer, with
    // values from value(identifier, row, col) on valid cells, nodata elsewhere.
    void LayerGrids(std::function<double(const std::string&, int, int)> value) {
        auto grid = [&](const std::string& id) {
            Grid(id, [&](int r, int c) { return Valid(r, c) ? value(id, r, c) : NODATA; });
        };
        for (int k = 1; k <= layers; ++k)
            for (const char* stem : {"landuse", "leaf_area_index", "vegetation_coverage_degree"})
                grid(stem + std::to_string(k));
        for (int k = 0; k <= layers; ++k)
            for (const char* stem : {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
                grid(stem + std::to_string(k));
    }

    std::unique_ptr<interzeptionsmodellklasse> Make(const std::string& text, int* error) {
        testsupport::WriteFile(settings.controlFile, text);
        return std::make_unique<interzeptionsmodellklasse>(error, msg.get(), stats.data(),
                                                           statisticdescriptortable::usable(), "interception_model",
                                                           settings, table.get());
    }
    std::unique_ptr<interzeptionsmodellklasse> Make(const Section& s) {
        int error = 0;
        auto m = Make(s.Text(), &error);
        if (error) throw error;
        return m;
    }
    std::string Messages() const { return console.str(); }

    int layers;
    gridmatrix zone = nullptr;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    LanduseTable landuse;
    std::unique_ptr<MultiLayerLanduseTable> multilayer;
    ModelSettings settings;
};

}  // namespace interceptiontest

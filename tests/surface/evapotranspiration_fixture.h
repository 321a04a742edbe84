// A small model domain for the evapotranspiration module: registry with the zone
// grid, elevation model and RelCellArea, the zone table, the settings bundle, a
// writer of the module's section, and input grids registered by hand.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "surface/evapotranspiration_module.h"
#include "test_support.h"

namespace ettest {

// The positional values of "[evapotranspiration]".
struct Section {
    int flow = 1;
    double interval = 1440;
    std::string method = "1";
    std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string fh = "0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29";
    double fk = 1;
    std::string etpGrid = "etp.asc";
    std::string etpStat = "etp.stat 0";
    std::string etrStat = "etr.stat 0";
    std::string eipStat = "eip.stat 0";
    std::string radiation = "0.25 0.25 0.25 0.25";
    std::string sunshine = "0.072 -0.808 1.749 -0.239";
    std::string transmissivity = "0.75 0.05";
    std::string elevationScale = "1000";
    std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0";
    std::string split = "0.5 0";
    std::string cloudiness = "cloud.stat 0";
    std::string Text() const;
};

class Domain : public testsupport::StandInRegistry {
public:
    // nrows x ncols cells, all in zone 1 except where zone() says otherwise (NODATA: none).
    Domain(int nrows, int ncols, std::function<double(int, int)> zone = {});
    ~Domain();

    // Registers a grid (owned by the domain) under an identifier; every cell value(r, c),
    // nodata where the zone grid has none.
    gridmatrix AddGrid(const std::string& identifier, std::function<double(int, int)> value);
    gridmatrix AddGrid(const std::string& identifier, double value) {
        return AddGrid(identifier, [value](int, int) { return value; });
    }
    // The vegetation grids of layer k for Penman-Monteith.
    void AddLayer(int k, double lai, double c, double rsc, double z0, double ri = 0);

    // Writes the control file (section plus extra text) and builds the module; throws
    // the construction's code.
    std::unique_ptr<verdunstungsmodellklasse> Make(const Section& s, const std::string& extra = "");
    // Construction that is expected to fail: its code (0 when it did not fail).
    int MakeFails(const Section& s, const std::string& extra = "");

    // The registered grid of an identifier (null when absent).
    gridmatrix Grid(const std::string& identifier) const;
    std::string Messages() const { return console.str(); }

    gridmatrix zone = nullptr, dem = nullptr, rca = nullptr;
    std::vector<gridmatrix> extra;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    ModelSettings settings;
    std::vector<hrurecord> hrus;
};

// Roughness length giving the aerodynamic resistance 208 / u of grass at wind speed u.
double GrassRoughness(double u);

}  // namespace ettest

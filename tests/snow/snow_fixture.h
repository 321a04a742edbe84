// A small snow-model domain: grid registry with the zone grid, elevation model,
// cell weights and the soil-model zones, stand-in grids of the inputs other modules
// make (temperature, precipitation, wind, radiation, snow evaporation, ...), and a
// writer of the [snow_model] section.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "snow/snow_module.h"
#include "test_support.h"

namespace snowtest {

// The positional items of [snow_model].
struct Section {
    int flow = 1;
    double interval = 1440;
    int method = 1;
    double transzone = 1, T0R = 0, T0 = 0, CWH = 0.1, CRFR = 1, C0 = 3, C1 = 2, C2 = 0.5, z0 = 0.01;
    double RMFMIN = 2, RMFMAX = 4, ALBmin = 0.45, ALBmax = 0.9;
    int statcode = 1001;  // one line per step
    int writecode = 0;
    int readSwitch = 0;
    std::string stateDir;  // prefix of the state grid names
    double maxDepositionSlope = 55, maxDepositionFactor = 1, minSlideSlope = 30, slideMassFrac = 0.01;
    double LWINcorr = 1, LWOUTcorr = 1;
    std::string enBalScaling = "1.0";  // empty: item left out
    bool emptyBlockLine = false;
    std::string wordForC0;             // written instead of C0 when not empty       // an empty line where the block of methods 5 and above starts
    std::string Text() const;
};

class Domain : public testsupport::StandInRegistry {
public:
    // zone(row, col) and dem(row, col) give the cell values (NODATA for none).
    Domain(int nrows, int ncols, std::function<double(int, int)> zone, std::function<double(int, int)> dem);
    ~Domain();

    // Registers a grid (owned by the domain) under an identifier; value 0 by default.
    gridmatrix AddGrid(const std::string& identifier, std::function<double(int, int)> value = {});
    // Registers a stack with levels 0..levels per cell.
    gridstack AddStack(const std::string& identifier, int levels, double value);
    // The usual inputs: temperature, temperature_night, precipitation, wind, vapour
    // pressure, humidity, cloudiness, radiation, albedo, landuse1, snow_evaporation,
    // slope and slide fractions, deposition index.
    void AddInputs();
    gridmatrix Grid(const std::string& identifier) const;
    void Fill(const std::string& identifier, double v) const;

    // Writes the control file (extra sections appended) and builds the module; the
    // construction's error code goes to *error (throws of the base part propagate).
    std::unique_ptr<schneemodellklasse> Make(const Section& s, int* error, const std::string& extra = "",
                                             int spinUp = 0);
    // The same, failing the test on an error code.
    std::unique_ptr<schneemodellklasse> MakeOk(const Section& s, const std::string& extra = "");
    std::string File(const std::string& name) const { return dir.file(name); }
    std::string Messages() const { return console.str(); }

    gridmatrix zone = nullptr, dem = nullptr, rca = nullptr;
    std::vector<std::pair<gridmatrix, int>> extra;  // grids, and stacks with their levels
    std::vector<std::pair<gridstack, int>> stacks;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    ModelSettings settings;
    std::vector<hrurecord> hrus;
};

// Sum over computed cells of a grid.
double GridSum(const Domain& d, gridmatrix g);

// The tracers "con" (evaporating) and "mas" (carried as a mass), records 1 and 2, with
// their input grids at 1 mg/l registered in the domain; the model's InitTracers binds
// them (error 0).
std::vector<tracerrecord> ConMasTracers(Domain& d);

}  // namespace snowtest

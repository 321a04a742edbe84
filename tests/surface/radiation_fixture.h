// A settings object on a small terrain of its own (zone and elevation grids from
// functions; slope, aspect and region grids made by the settings), extra grids
// registered beside them, and the radiation correction built on top.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings_run_fixture.h"
#include "surface/radiation_correction.h"

namespace radiationtest {

// A 1-based grid in one block, rows 1..rows and columns 1..cols.
struct plaingrid {
    std::vector<double> cells;
    std::vector<double*> rowPointers;
    plaingrid(int rows, int cols, double value)
        : cells(static_cast<size_t>(rows + 1) * (cols + 1), value), rowPointers(static_cast<size_t>(rows) + 1) {
        for (int r = 0; r <= rows; ++r) rowPointers[r] = cells.data() + static_cast<size_t>(r) * (cols + 1);
    }
    gridmatrix get() { return rowPointers.data(); }
};

// The [radiation_correction] section: switch, interval, then the ten items.
struct section {
    int flow = 1;
    double interval = 60;
    std::string method = "3";
    int factorWritecode = 0, temperatureWritecode = 0, shadowWritecode = 0;
    double scaling = 1.5;
    int period = 1;
    std::string splittings = "1";
    std::string Text() const {
        char b[400];
        std::snprintf(b, sizeof b,
                      "%d\n%g\n%s   # method\ntkorr.asc\n%d\n%g\nexkorr.asc\n%d\nshape.asc\n%d\n%d\n%s\n", flow,
                      interval, method.c_str(), temperatureWritecode, scaling, factorWritecode, shadowWritecode,
                      period, splittings.c_str());
        return b;
    }
};

using cellfunction = std::function<double(int, int)>;

struct terrain {
    int rows = 10, cols = 10;
    double cellsize = 10;
    cellfunction zone = [](int, int) { return 1.0; };
    cellfunction dem = [](int, int) { return 500.0; };
    std::string coordinates = "47.5\n8.5\n15\n0\n";  // latitude, longitude, meridian, time shift
    std::string zoneText, demText;  // ASCII grid files written instead of the functions when set
};

class radiationrun {
public:
    // Writes the grids and the control file and runs the settings; throws on failure.
    explicit radiationrun(const terrain& t, const std::string& extraSections = "");
    ~radiationrun();

    // Registers a grid (owned here) under an identifier.
    gridmatrix AddGrid(const std::string& identifier, const cellfunction& value);
    // Builds the module from the section; returns the error code (the module is kept either way).
    int Make(const section& s, int spinUpSwitch = 0);
    int Make(const std::string& sectionBody, int spinUpSwitch = 0);
    // One step of the module in the run's directory.
    void Step(long hour, long day, long month, long year);
    void Release();

    gridmatrix Grid(const char* identifier) const { return run.grid(identifier); }
    std::string Messages() const { return run.console.str(); }
    std::string File(const std::string& name) const { return run.tmp.file(name); }

    terrain t;
    SettingsRun run{false};
    ModelSettings settings;
    std::vector<std::unique_ptr<plaingrid>> extra;
    std::unique_ptr<expokorrklasse> module;
    std::string controlText;
};

// The ASCII grid text of a terrain's cells.
std::string AsciiGrid(const terrain& t, const cellfunction& value);

}  // namespace radiationtest

// A small model domain for the meteorological inputs: grid registry with the zone
// grid, elevation model, RelCellArea and cell coordinates, the zone table, the
// settings bundle, and writers of station files and input sections.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "meteo/meteointerpol.h"
#include "test_support.h"

namespace meteotest {

struct Station {
    double altitude, x, y;
};

// A station file: header of the stations, then rows "y m d h [extra] values";
// values given as text so that any word can be written.
std::string StationFile(const std::vector<Station>& stations, const std::vector<std::string>& rows,
                        int additionalColumns = 0);

// The positional values of an input's section.
struct Section {
    int method = 1;
    std::string dataLine;        // station file name and options
    std::string methodLine;      // methods 9 to 12
    std::string result = "result.asc";
    int writeCode = 0;
    double scale = 1;
    std::string statistic = "stat.txt";
    int statcode = 1000;
    double nodata = 9999, p = 2, fraction = 0.5, maxDistance = 1e7, slope = 0, ratio = 1;
    double lowerLimit = -1e9, lowerReplacement = -1e9, upperLimit = 1e9, upperReplacement = 1e9;
    std::string scenario = "0";  // SzenUse and what follows
    std::string Text() const;
};

class Domain : public testsupport::StandInRegistry {
public:
    // zone(row, col) and dem(row, col) give the cell values (NODATA for none);
    // cellWeight gives RelCellArea (1 when empty).
    Domain(int nrows, int ncols, double xll, double yll, double cs, std::function<double(int, int)> zone,
           std::function<double(int, int)> dem, std::function<double(int, int)> cellWeight = {});
    ~Domain();

    // Writes the control file with the sections and builds the input name; throws
    // the construction's code.
    std::unique_ptr<meteointerpol> Make(const std::string& sections, const std::string& name = "temperature");
    std::unique_ptr<meteointerpol> Make(const Section& s, const std::string& name = "temperature") {
        return Make("[" + name + "]\n" + s.Text(), name);
    }
    // Construction that is expected to fail; returns its code (0 when it did not).
    int MakeFails(const Section& s, const std::string& name = "temperature");

    void SetPeriod(long startHour, long startDay, long startMonth, long startYear, long endHour, long endDay,
                   long endMonth, long endYear);
    std::string File(const std::string& name) const { return dir.file(name); }
    std::string Messages() const { return console.str(); }
    // Registers an extra grid (owned by the domain) under an identifier.
    gridmatrix AddGrid(const std::string& identifier, std::function<double(int, int)> value);

    double xll, yll, cs;
    gridmatrix zone = nullptr, dem = nullptr, rca = nullptr, cx = nullptr, cy = nullptr;
    std::vector<gridmatrix> extra;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    ModelSettings settings;
    std::vector<hrurecord> hrus;  // handed to the inputs when it holds units
};

}  // namespace meteotest

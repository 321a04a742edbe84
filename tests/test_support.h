// Small helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "framework/model_settings.h"
#include "framework/modelobject.h"
#include "framework/zonetable.h"

namespace testsupport {

// v in 17 significant digits: reads back as the same double.
std::string Digits17(double v);

// A fresh empty directory under the system temp dir, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command (arguments are the test's own, never outside input).
CommandResult Run(const std::string& command);

// A python3 script that runs the program in a pseudo-terminal (so that it shows its
// Ctrl-C menus): it starts argv[1] with the arguments args and provides pump() (reads
// the console into out), wait_for(condition) and finish(code) (writes out.txt; a
// non-zero code kills the program and exits with it); steps comes next, then the
// script reads the console to its end and prints "exit=<code>".
std::string TerminalDriver(const std::string& args, const std::string& steps);

// Debian's python3 with the python3-* packages installed by the build set-up.
inline const char* Python() { return "/usr/bin/python3"; }
// The example's tools as a command prefix: Python() and the tools' folder, ending in '/'.
std::string Tools();
// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);
bool HaveTool(const std::string& name);
// Occurrences of what in text (they may overlap).
size_t Count(const std::string& text, const std::string& what);

// Regular expressions (ECMAScript), compiled here once: <regex> costs every test source
// that includes it several seconds of compiling. Search finds the pattern anywhere in
// text, Match only as the whole text; groups, when given, receives the match ([0]) and
// its sub-matches. FindAll gives every match of the pattern, each as its groups.
bool RegexSearch(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);
bool RegexMatch(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);
std::vector<std::vector<std::string>> RegexFindAll(const std::string& text, const std::string& pattern);

// The example basin (examples/basin) copied into dir, and its daily control file run
// from 1 January 2012 to the given day of January 2012 (empty when the control file no
// longer holds the end date this expects).
void CopyExampleBasin(const TempDir& dir);
std::string ExampleControlToJanuaryDay(int lastDay);

// A small domain for whole runs: zones.asc (4 x 3, zones 2, 5, 7 and nodata cells)
// and dem.asc beside it.
void WriteSmallGrids(const TempDir& dir);
// A control file with every module off and no meteorological input. Sections named
// in replace (key "[section]") get the given body instead of the default one;
// extra is appended at the end.
std::string BasicControlFile(const std::vector<std::pair<std::string, std::string>>& replace = {},
                             const std::string& extra = "");

// Builds the row extents and the zone table of a zone grid (rows and columns 1-based,
// NODATA cells left out): zones in ascending code order, each with its summed cell
// weight (weight(r, c), or 1 per cell without one) and its share of the total.
// Record 0 and the cell counts are left to the caller. Returns the total weight.
double BuildZoneTable(gridmatrix zone, int nrows, int ncols, std::vector<rowextent>& extents,
                      zonetable& zones, const std::function<double(int, int)>& weight = {});

// The registry side of a test domain of nrows x ncols cells of cellsize m: a temp dir,
// a message stream (diag.xml there, console text in console), the grid table and a
// model object registering into it.
struct StandInRegistry {
    StandInRegistry(int nrows, int ncols, double cellsize, double xllcorner = 0, double yllcorner = 0);

    // Points settings at this domain: control file control.txt in dir, all rows, the
    // zone table and row extents, cells of cellsize m.
    void DomainSettings(ModelSettings& settings, zonetable& zones, std::vector<rowextent>& extents,
                        double cellsize) const;

    TempDir dir;
    std::ostringstream console;
    std::unique_ptr<messagestream> msg;
    int nrows, ncols;
    memory_handling mem;
    std::unique_ptr<gridtable> table;
    std::unique_ptr<modelobject> registrar;
};

// A registry whose stand-in grids are registered in the next free entries, owned here
// and released and freed at destruction.
struct StandInGrids : StandInRegistry {
    using StandInRegistry::StandInRegistry;
    ~StandInGrids();
    StandInGrids(const StandInGrids&) = delete;
    StandInGrids& operator=(const StandInGrids&) = delete;

    // Registers a grid of value(row, col) under identifier (file name fileName, or the
    // identifier) and returns it.
    gridmatrix Grid(const std::string& identifier, const std::function<double(int, int)>& value, int writecode = 0,
                    const std::string& fileName = "");
    gridmatrix operator[](const std::string& identifier) { return byName.at(identifier); }

    std::vector<gridmatrix> grids;
    std::map<int, std::string> owned;  // entry -> identifier
    std::map<std::string, gridmatrix> byName;
};

}  // namespace testsupport

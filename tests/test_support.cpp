/*
 * Gives the test programs what they need around a model run: throwaway folders, a shell runner,
 * input texts, regular-expression searches and an in-memory domain that stands in for a loaded
 * model. For whole runs, a test creates a TempDir, writes grids and a control file into it, runs a
 * command through Run and inspects the captured text with the search functions. For in-process
 * tests, StandInRegistry connects a message stream, a grid table and a registering model object,
 * and StandInGrids adds matrices to them. Most file and command failures come back as empty text
 * or exit code -1 rather than as exceptions.
 */
#include "test_support.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "framework/parallel_rows.h"

namespace testsupport {

// Every row loop of the tests runs on threads, however small its grid, so that the
// tests compare thread counts on the parallel path.
const bool kSmallLoopsOnThreads = (gCellsPerLoopThread = 1, true);

std::string Digits17(double v) {
    // The longest finite result, such as -2.2250738585072014e-308, takes 24 characters, so the
    // buffer also has room for the terminator.
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("pluvo-test-" + std::to_string(rd()));
        // create_directory returns false for a folder that already exists, so creating it is also
        // the test for a free name: two test processes drawing the same number cannot both take
        // it.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create temp dir");
}

TempDir::~TempDir() {
    // With an error code, remove_all reports file system errors there instead of throwing, which
    // would end the program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

CommandResult Run(const std::string& command) {
    CommandResult r;
    // The redirection binds to the last command of the text: in "a; b", the error output of a is
    // not captured.
    std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    // The result still holds its defaults here, exit code -1 and no output.
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    // The pipe is read to its end before this call; a command with much output would otherwise
    // block on a full pipe or be cut off.
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool HaveTool(const std::string& name) {
    return Run("command -v " + name + " >/dev/null").exitCode == 0;
}

// Both arguments are pasted into the script as Python source: args must be a list expression,
// since it is added to [sys.argv[1]], and steps must be unindented statements ending in a line
// break, because the closing while loop follows directly.
std::string TerminalDriver(const std::string& args, const std::string& steps) {
    // pump returns True when nothing arrives in time and False once the terminal has closed, so
    // the last loop waits for the program's end, not for a pause in its output. wait_for tests its
    // condition once more after the close, so that the final output still counts. finish(0) writes
    // out.txt and returns, which lets the exit line be printed.
    return "import os, pty, select, shutil, signal, sys, time\n"
           "pid, fd = pty.fork()\n"
           "if pid == 0:\n"
           // (a Ctrl-C the program was started with ignored would stay ignored)
           "    signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
           "    os.execv(sys.argv[1], [sys.argv[1]] + " + args + ")\n" + R"(out = b''
def pump(t=0.05):
    global out
    if select.select([fd], [], [], t)[0]:
        try:
            data = os.read(fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        out += data
    return True
def wait_for(cond, limit=30):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return True
        if not pump():
            return cond()
    return False
def finish(code):
    open('out.txt', 'wb').write(out.replace(b'\r\n', b'\n'))  # the terminal's line ends
    if code:
        os.kill(pid, signal.SIGKILL)
        sys.exit(code)
)" + steps + R"(while pump(0.2):
    pass
status = os.waitpid(pid, 0)[1]
finish(0)
print('exit=%d' % os.waitstatus_to_exitcode(status))
)";
}

// The folder may hold plain files only: copy_file throws on a subfolder.
void CopyExampleBasin(const TempDir& dir) {
    for (const auto& f : std::filesystem::directory_iterator(std::string(PLUVO_SOURCE_DIR) + "/examples/basin"))
        std::filesystem::copy_file(f.path(), dir.path() / f.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

std::string ExampleControlToJanuaryDay(int lastDay) {
    std::string control = ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/control.txt");
    // The search is for this exact text, spacing and remarks included, so an edit to these four
    // lines of the example must be repeated here.
    const std::string end = "24      # end hour\n31      # end day\n12      # end month\n2015    # end year";
    const size_t at = control.find(end);
    if (at == std::string::npos) return "";
    // For lastDay 5 the end becomes 24, 5, 1, 2012 (hour, day, month, year); the start date stays
    // as the file has it.
    return control.replace(at, end.size(), "24\n" + std::to_string(lastDay) + "\n1\n2012");
}

std::string Tools() { return std::string(Python()) + " " + PLUVO_SOURCE_DIR + "/examples/tools/"; }

// Blank lines inside the text are kept, but a final line break adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moving on by one character finds overlaps: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

void WriteSmallGrids(const TempDir& dir) {
    const std::string head = "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    // Zone 2 has three cells, zone 5 five and zone 7 two; the two nodata corners are the same in
    // both grids.
    WriteFile(dir.file("zones.asc"), head + "7\t2\t2\t-9999\n5\t5\t2\t7\n-9999\t5\t5\t5\n");
    WriteFile(dir.file("dem.asc"), head + "800\t700\t650\t-9999\n600\t550\t500\t900\n-9999\t400\t350\t300\n");
}

std::string BasicControlFile(const std::vector<std::pair<std::string, std::string>>& replace,
                             const std::string& extra) {
    // Sections are written in this order. A name in replace that is not listed here has no effect;
    // a further section has to come through extra.
    std::vector<std::pair<std::string, std::string>> sections = {
        {"[output_interval]", "24\n0\n0\n0\n"},
        {"[output_list]", "0\n"},
        {"[coordinates]", "47.5\n8.5\n15\n0\n"},
        {"[meteo_data_count]", "0\n"},
        {"[meteo_names]", ""},
        {"[model_time]", "0\n1\n1\n2000\n24\n31\n12\n2000\n"},
        {"[zone_grid]", "zones.asc\n"},
        {"[elevation_model]", "dem.asc\n"},
        {"[standard_grids]", "0\n"},
        {"[radiation_correction]", "0\n60\n"},
        {"[evapotranspiration]", "0\n60\n"},
        {"[snow_model]", "0\n60\n"},
        {"[interception_model]", "0\n60\n"},
        {"[SiltingUpModel]", "0\n60\n"},
        {"[unsatzon_model]", "0\n60\n"},
        {"[SurfaceRoutingModel]", "0\n60\n"},
        {"[irrigation]", "0\n60\n"},
        {"[groundwater_flow]", "0\n60\n"},
        {"[routing_model]", "0\n60\n"},
        {"[RegionalSuperposition]", "0\n60\n"},
        {"[precipitation_correction]", "0\n0\n1\n0\n1\n0\n"},
        {"[variable_grids]", "0\n"},
        {"[region_transition_distance]", "1000\n"},
        {"[substance_transport]", "0\n"},
        // one land use and one soil type, written as one-line entries
        {"[landuse_table]",
         "1\n1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 0.1 0.02 "
         "0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 150\n"},
        {"[soil_table]", "1\n1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n"},
    };
    std::string out;
    for (auto& [name, body] : sections) {
        // If replace names a section twice, the later body wins. The body "<omit>" drops the
        // section with its heading, whereas an empty body keeps the heading.
        std::string b = body;
        for (auto& [rn, rb] : replace)
            if (rn == name) b = rb;
        if (b == "<omit>") continue;
        out += name + "\n" + b + "\n";
    }
    return out + extra;
}

double BuildZoneTable(gridmatrix zone, int nrows, int ncols, std::vector<rowextent>& extents,
                      zonetable& zones, const std::function<double(int, int)>& weight) {
    extents.assign(static_cast<size_t>(nrows) + 1, rowextent{});
    std::map<int, double> weightOfZone;
    double total = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == NODATA) continue;
            // A negative last marks a row without cells so far. A row 7, 2, 2, NODATA ends with
            // first 1 and last 3; NODATA cells between the two stay inside the extent.
            if (extents[r].last < 0) extents[r].first = c;
            extents[r].last = c;
            const double w = weight ? weight(r, c) : 1.0;
            // The code becomes an index into codeToIndex below, so zone codes must not be
            // negative.
            weightOfZone[static_cast<int>(zone[r][c])] += w;
            total += w;
        }
    }
    zones.count = static_cast<int>(weightOfZone.size());
    // The map is sorted by code, so its last key is the largest. A grid of NODATA alone gives no
    // zones, and the division by total is never reached.
    zones.largestCode = weightOfZone.empty() ? 0 : weightOfZone.rbegin()->first;
    zones.records.assign(static_cast<size_t>(zones.count) + 1, zonerecord{});
    zones.codeToIndex.assign(static_cast<size_t>(zones.largestCode) + 1, 0);
    size_t idx = 0;
    for (const auto& [code, w] : weightOfZone) {
        // Zones 2, 5 and 7 get the indices 1, 2 and 3 in a table of eight entries; codes that do
        // not occur keep 0.
        zones.codeToIndex[static_cast<size_t>(code)] = static_cast<int>(++idx);
        zones.records[idx].code = code;
        zones.records[idx].share = w / total;
        zones.records[idx].weightSum = zones.records[idx].weightSum2 = w;
    }
    return total;
}

StandInRegistry::StandInRegistry(int rows, int cols, double cellsize, double xllcorner, double yllcorner)
    : nrows(rows), ncols(cols) {
    // The registrar receives plain pointers to the stream and the table. Members are destroyed in
    // reverse order of declaration, so it goes first and the folder with diag.xml last; keep that
    // order in the struct.
    msg = std::make_unique<messagestream>(dir.file("diag.xml"), 4, &console);
    table = std::make_unique<gridtable>();
    modelobject::Context context;
    context.msg = msg.get();
    registrar = std::make_unique<modelobject>(context);
    registrar->SetGeometry(ncols, nrows, 1, nrows, xllcorner, yllcorner, cellsize, NODATA);
    registrar->SetGridTable(table.get());
}

StandInGrids::~StandInGrids() {
    // Entries are released before their matrices are freed, so that the table never refers to
    // freed memory. A test may have released an entry itself, hence the inUse check.
    for (const auto& [i, identifier] : owned)
        if (table->entries[static_cast<size_t>(i)].inUse) registrar->ReleaseGrid(i);
    for (gridmatrix g : grids) mem.free_matrix(g, 1, nrows, 1, ncols);
}

gridmatrix StandInGrids::Grid(const std::string& identifier, const std::function<double(int, int)>& value,
                              int writecode, const std::string& fileName) {
    gridmatrix g = mem.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = value(r, c);
    // From here the destructor frees the matrix, with the same bounds as in its allocation.
    grids.push_back(g);
    const int i = registrar->FirstFreeGridIndex();
    registrar->RegisterGrid(i, fileName.empty() ? identifier : fileName, g, nullptr, 0, identifier, writecode, 1,
                            nrows);
    owned[i] = identifier;
    // Repeating an identifier redirects byName to the newer grid; the older one stays in grids and
    // is still freed.
    byName[identifier] = g;
    return g;
}

// Only the control file's path is set, no file is written. The settings keep the addresses of
// zones and extents, which must outlive them.
void StandInRegistry::DomainSettings(ModelSettings& settings, zonetable& zones, std::vector<rowextent>& extents,
                                     double cellsize) const {
    settings.controlFile = dir.file("control.txt");
    settings.zones = &zones;
    settings.extents = &extents;
    settings.ncols = ncols;
    settings.nrows = nrows;
    settings.firstRow = 1;
    settings.lastRow = nrows;
    settings.cellsize = cellsize;
}

namespace {

std::vector<std::string> Groups(const std::smatch& m) {
    std::vector<std::string> g;
    // A group that took no part in the match gives an empty string, so positions still equal group
    // numbers.
    for (const auto& part : m) g.push_back(part.str());
    return g;
}

}  // namespace

// Without a match, groups keeps its former content. An invalid pattern throws std::regex_error.
bool RegexSearch(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return false;
    if (groups) *groups = Groups(m);
    return true;
}

bool RegexMatch(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex(pattern))) return false;
    if (groups) *groups = Groups(m);
    return true;
}

std::vector<std::vector<std::string>> RegexFindAll(const std::string& text, const std::string& pattern) {
    std::vector<std::vector<std::string>> all;
    // The iterator refers to this object while it advances, so the expression needs a name and
    // must outlive the loop.
    const std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) all.push_back(Groups(*it));
    return all;
}

}  // namespace testsupport

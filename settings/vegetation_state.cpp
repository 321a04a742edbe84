// State of the vegetation grids between runs: what a later day reads from earlier ones.
// The vegetation period of the balance outputs (start, stop and counted steps per layer)
// and, with dynamic phenology, the day's temperature mean so far, the 7-day mean with its
// daily means and cold-day counter, the leaf-fall day, the forcing and chilling sums, the
// start days and forcing thresholds, the per-cell fix points, and per land use the flag
// that keeps methods 4 and 6 on the rules of method 3. It is kept in the block
// "[vegetation]" of the storage content file, written at the end of a run and read at
// the start of a run that continues from a saved state; the grids then hold the values a
// straight run would have at that step.
#include <cstdio>
#include <string>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"
#include "settings/defaultini.h"

namespace {

const char* const kBlock = "[vegetation]";

// One grid of cell values: a grid or one level of a stack.
struct stateplane {
    std::string name;
    gridmatrix grid = nullptr;
    gridstack stack = nullptr;
    int level = 0;
    double* cell(int r, int c) const {
        if (grid) return grid[r] ? &grid[r][c] : nullptr;
        return stack && stack[r] && stack[r][c] ? &stack[r][c][level] : nullptr;
    }
};

// The grids of the block in their order (writer and reader share it).
std::vector<stateplane> StatePlanes(const vegetationstate& V) {
    std::vector<stateplane> planes;
    for (int k = 1; k <= V.layerCount; ++k) {
        const vegetationlayer& L = V.layers[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        planes.push_back({"VegetationStart" + n, L.vegStart});
        planes.push_back({"VegetationStop" + n, L.vegStop});
        planes.push_back({"VegetationDuration" + n, L.vegDuration});
    }
    if (!V.dynamicPhenology) return planes;
    planes.push_back({"TemperatureAVG", V.temperatureAvg});
    planes.push_back({"StartDayOfLeaveFall", V.leafFallStart});
    planes.push_back({"TemperatureMOVAVG7", V.movAvg7});
    for (int l = 0; l <= 7; ++l) planes.push_back({"TemperatureMOVAVG7 level " + std::to_string(l), nullptr, V.movAvg7Stack, l});
    for (int k = 1; k <= V.layerCount; ++k) {
        const vegetationlayer& L = V.layers[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        planes.push_back({"SumOfForcingUnits" + n, L.forcing});
        planes.push_back({"Pheno_start" + n, L.phenoStart});
        planes.push_back({"SumOfChillingUnits" + n, L.chilling});
        planes.push_back({"FStar_ForcingThreshold" + n, L.fstar});
        if (V.cellFixPoints && L.startTimes)
            for (int l = 0; l <= V.maxFixPoints + 1; ++l)
                planes.push_back({"MultipleStartTimes" + n + " level " + std::to_string(l), nullptr, L.startTimes, l});
    }
    return planes;
}

}  // namespace

void defaultini::WriteVegetationState(const std::string& path) {
    const vegetationstate* V = vegetation.get();
    if (!V || !ownedLanduse) return;
    const LanduseTable& table = *ownedLanduse;
    std::FILE* f = OpenStateBlock(path, true, kBlock, msg);
    if (!f) return;
    std::string out = std::string(kBlock) + "\n";
    out += std::to_string(V->layerCount) + " " + std::to_string(table.Count()) + " " +
           std::to_string(V->dynamicPhenology ? 1 : 0) + " " + std::to_string(V->cellFixPoints ? V->maxFixPoints : -1) +
           " (land-use layers, land uses, dynamic phenology 1 yes 0 no, largest fix-point count or -1 without per-cell "
           "fix points)\n";
    std::string codes, flags, starts;
    for (int e = 1; e <= table.Count(); ++e) {
        codes += std::to_string(table[e].GetCode()) + " ";
        flags += std::to_string(static_cast<int>(table[e].GetDynamicStartFlag())) + " ";
        starts += std::to_string(table[e].GetTStart()) + " ";
    }
    out += codes + "(land-use codes)\n";
    out += flags + "(dynamic start flag per land use: 1 the rules of method 3 still hold)\n";
    out += starts + "(start day of a run without state per land use)\n";
    out += std::to_string(V->w7) + " " + std::to_string(V->stepsToday) +
           " (daily means in the 7-day mean, steps in the day's mean so far)\n";
    out += std::to_string(nrows) + " " + std::to_string(ncols) + " (rows and columns of the grids)\n";
    for (const stateplane& p : StatePlanes(*V)) {
        for (int r = 1; r <= nrows; ++r) {
            const bool held = r >= firstRow && r <= lastRow;
            for (int c = 1; c <= ncols; ++c) {
                const double* v = held && IsComputedCell(r, c) ? p.cell(r, c) : nullptr;
                out += gridfile::ExactText(v ? *v : nodata);
                out += ' ';
            }
            out += "(" + p.name + " row " + std::to_string(r) + ")\n";
        }
    }
    out += "\n";
    WriteStateBlock(f, path, kBlock, out, msg);
}

void defaultini::ReadVegetationState(const std::string& path) {
    vegetationstate* V = vegetation.get();
    vegetationRestored = false;
    if (!V || !ownedLanduse) return;
    LanduseTable& table = *ownedLanduse;
    const char* afresh = "; the vegetation period and the dynamic phenology start as in a run without state";
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kBlock, " for the vegetation grids", afresh, msg, &lineNo);
    if (!f) return;
    StorageBlockLines lines(f, path, kBlock, lineNo, msg);
    const long entries = table.Count();
    {
        const std::vector<std::string> w = lines.Words(4, "the counts");
        const long layers = lines.Integer(w[0], "the land-use layer count"), count = lines.Integer(w[1], "the land-use count"),
                   dynamic = lines.Integer(w[2], "the dynamic phenology flag"),
                   fix = lines.Integer(w[3], "the largest fix-point count");
        const long runFix = V->cellFixPoints ? V->maxFixPoints : -1;
        if (layers != V->layerCount || count != entries || dynamic != (V->dynamicPhenology ? 1 : 0) || fix != runFix)
            lines.Fail("the state was saved for " + std::to_string(layers) + " land-use layers, " + std::to_string(count) +
                 " land uses, dynamic phenology " + std::to_string(dynamic) + " and fix-point count " +
                 std::to_string(fix) + "; this run has " + std::to_string(V->layerCount) + ", " +
                 std::to_string(entries) + ", " + std::to_string(V->dynamicPhenology ? 1 : 0) + " and " +
                 std::to_string(runFix));
    }
    const std::vector<std::string> codes = lines.Words(static_cast<size_t>(entries), "the land-use codes");
    for (long e = 1; e <= entries; ++e) {
        const long code = lines.Integer(codes[static_cast<size_t>(e - 1)], "land-use code");
        if (code != table[static_cast<int>(e)].GetCode())
            lines.Fail("land use " + std::to_string(e) + " has code " + std::to_string(code) + " in the state and " +
                 std::to_string(table[static_cast<int>(e)].GetCode()) + " in this run's table");
    }
    std::vector<unsigned char> flags(static_cast<size_t>(entries) + 1, 0);
    std::vector<int> starts(static_cast<size_t>(entries) + 1, 0);
    {
        const std::vector<std::string> w = lines.Words(static_cast<size_t>(entries), "the dynamic start flags");
        for (long e = 1; e <= entries; ++e) {
            const long v = lines.Integer(w[static_cast<size_t>(e - 1)], "dynamic start flag");
            if (v != 0 && v != 1) lines.Fail("a dynamic start flag must be 0 or 1, not " + std::to_string(v));
            flags[static_cast<size_t>(e)] = static_cast<unsigned char>(v);
        }
    }
    {
        const std::vector<std::string> w = lines.Words(static_cast<size_t>(entries), "the start days");
        for (long e = 1; e <= entries; ++e) {
            const long v = lines.Integer(w[static_cast<size_t>(e - 1)], "start day");
            if (v < -100000 || v > 100000) lines.Fail("a start day must lie within -100000..100000, not " + std::to_string(v));
            starts[static_cast<size_t>(e)] = static_cast<int>(v);
        }
    }
    long w7 = 0, steps = 0;
    {
        const std::vector<std::string> w = lines.Words(2, "the daily-mean counters");
        w7 = lines.Integer(w[0], "the count of daily means");
        steps = lines.Integer(w[1], "the count of steps in the day's mean");
        if (w7 < 0 || w7 > 7) lines.Fail("the count of daily means must lie within 0..7");
        if (steps < 0 || steps > 1440) lines.Fail("the count of steps in the day's mean must lie within 0..1440");
    }
    lines.GridSizeLine(2, "rows and columns", nrows, ncols);
    // Values go into the grids only once the whole block has been read.
    const std::vector<stateplane> planes = StatePlanes(*V);
    std::vector<double> values(planes.size() * static_cast<size_t>(nrows) * static_cast<size_t>(ncols));
    size_t at = 0;
    // Each row is labelled: a row given twice in a row is named and its second copy left
    // unread; a row that stands where another is due (one left out, rows swapped) would
    // put values into the wrong grid and is refused.
    auto label = [](const std::string& line) {
        const size_t open = line.find('('), close = line.rfind(')');
        return open == std::string::npos || close == std::string::npos || close < open
                   ? std::string()
                   : line.substr(open + 1, close - open - 1);
    };
    std::string previous;
    for (const stateplane& p : planes)
        for (int r = 1; r <= nrows; ++r) {
            const std::string expected = p.name + " row " + std::to_string(r);
            std::vector<std::string> w = lines.Words(static_cast<size_t>(ncols), expected);
            while (!previous.empty() && label(lines.Line()) == previous) {
                *msg << "WARNING: " << path << ", line " << lines.LineNumber() << ": " << kBlock << ": the row ("
                     << previous << ") is given twice; the second is left unread" << "[end-entry]";
                w = lines.Words(static_cast<size_t>(ncols), expected);
            }
            const std::string given = label(lines.Line());
            if (!given.empty() && given != expected)
                lines.Fail("the row labelled (" + given + ") stands where (" + expected +
                           ") is due (a row left out or out of order)");
            previous = given;
            for (int c = 1; c <= ncols; ++c) {
                const std::string& word = w[static_cast<size_t>(c - 1)];
                if (!ParseFiniteNumber(word, values[at++]))
                    lines.Fail(p.name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is \"" + word +
                         "\", not a finite number");
            }
        }
    lines.Close();
    at = 0;
    for (const stateplane& p : planes)
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c, ++at) {
                if (r < firstRow || r > lastRow || !IsComputedCell(r, c)) continue;
                if (double* v = p.cell(r, c)) *v = values[at];
            }
    for (long e = 1; e <= entries; ++e) {
        table[static_cast<int>(e)].SetDynamicStartFlag(flags[static_cast<size_t>(e)]);
        table[static_cast<int>(e)].SetTStart(starts[static_cast<size_t>(e)]);
    }
    V->w7 = static_cast<int>(w7);
    V->stepsToday = static_cast<int>(steps);
    vegetationRestored = true;
}

bool defaultini::HasVegetationGrids() const { return vegetation != nullptr; }

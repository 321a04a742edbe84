// State of the radiation correction between runs. Computed every n-th step (n above 1),
// it keeps its factor, the sum of direct beam on the slopes ("Ieff_max"), the cast
// shadows and whether the sun was up from a computed step through the n - 1 steps that
// follow, and counts those steps from the run's first step. A restart that started the
// count afresh would compute at other steps than the run it continues and use another
// day's factor until then. The block "[radiation_correction_state]" of the storage
// content file keeps the count, the flag and the three grids; it is appended after the
// other modules' blocks at the end of a run and read at the start in start-state modes 1
// and 3. A run computing every step keeps nothing (each step rebuilds it all).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"
#include "surface/radiation_correction.h"

namespace {

const char* const kBlock = "[radiation_correction_state]";

}  // namespace

std::vector<expokorrklasse::stategrid> expokorrklasse::StateGrids() const {
    return {{"radiation_correction", factorGrid, firstRow, lastRow},
            {"Ieff_max", effectiveGrid, firstRow, lastRow},
            {"Shadow", shadowGrid, shadowFirstRow, shadowLastRow}};
}

bool expokorrklasse::KeepsState() const { return flowControl != 0 && stepPeriod > 1 && factorGrid; }

void expokorrklasse::ReadStorageContent(const char* fileName, int mode) {
    if (!fileName || !*fileName) return;
    storageFileName = fileName;
    if ((mode != 1 && mode != 3) || !KeepsState()) return;
    const std::string path = InputPath(storageFileName);
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kBlock, std::string(" for ") + ModuleName,
                                   "; the radiation correction is computed at the first step and counts its steps "
                                   "from there, not at the steps of the run that wrote the state",
                                   msg, &lineNo);
    if (!f) return;
    StorageBlockLines lines(f, path, kBlock, lineNo, msg);
    const long count = lines.Integer(lines.Words(1, "the step count")[0], "the step count");
    if (count < 1 || count > 1000000) lines.Fail("the step count must lie within 1..1000000");
    const long up = lines.Integer(lines.Words(1, "the sun flag")[0], "the sun flag");
    if (up != 0 && up != 1) lines.Fail("the sun flag must be 0 or 1");
    lines.GridSizeLine(2, "rows and columns", nrows, ncols);
    // Values go into the grids only once the whole block has been read.
    const std::vector<stategrid> grids = StateGrids();
    std::vector<double> values(grids.size() * static_cast<size_t>(nrows) * static_cast<size_t>(ncols));
    size_t at = 0;
    for (const stategrid& g : grids)
        for (int r = 1; r <= nrows; ++r) {
            const std::vector<std::string> w =
                lines.Words(static_cast<size_t>(ncols), g.name + " row " + std::to_string(r));
            for (int c = 1; c <= ncols; ++c) {
                const std::string& word = w[static_cast<size_t>(c - 1)];
                double& v = values[at++];
                if (!ParseFiniteNumber(word, v))
                    lines.Fail(g.name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is \"" +
                               word + "\", not a finite number");
                if (Held(g, r, c))
                    if (const std::string must = StateValueFault(g.name, v); !must.empty())
                        lines.Fail(g.name + " at row " + std::to_string(r) + ", column " + std::to_string(c) +
                                   " is " + word + "; it must be " + must);
            }
        }
    lines.Close();
    at = 0;
    for (const stategrid& g : grids)
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c, ++at)
                if (Held(g, r, c)) g.grid[r][c] = values[at];
    // A run computing less often than the one that wrote the state computes when its
    // own count is reached.
    stepCounter = static_cast<int>(std::min<long>(count, stepPeriod));
    sunUp = static_cast<double>(up);
    // The shadows read may hold marks: the next computed step clears them first.
    shadowsMarked = true;
}

void expokorrklasse::WriteStorageContent() {
    if (stateWritten || storageFileName.empty() || !KeepsState()) return;
    stateWritten = true;
    const std::string path = OutputPath(storageFileName);
    std::FILE* f = OpenStateBlock(path, true, kBlock, msg);
    if (!f) return;
    std::string out = std::string(kBlock) + "\n";
    out += std::to_string(stepCounter) + " (steps since the last computed step, counting it; a step that finds " +
           std::to_string(stepPeriod) + " here computes)\n";
    out += std::string(sunUp > 0 ? "1" : "0") + " (sun above the horizon at the last computed step: 1 yes, 0 no)\n";
    out += std::to_string(nrows) + " " + std::to_string(ncols) + " (rows and columns of the grids)\n";
    for (const stategrid& g : StateGrids())
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                out += gridfile::ExactText(Held(g, r, c) ? g.grid[r][c] : nodata);
                out += ' ';
            }
            out += "(" + g.name + " row " + std::to_string(r) + ")\n";
        }
    out += "\n";
    WriteStateBlock(f, path, kBlock, out, msg);
}

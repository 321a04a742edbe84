// What one step of the soil hands to the next beside its water and heads: the root-zone
// grids the cell loop computes (which irrigation, and dynamic phenology, read before the
// next step's sub-steps; a start computes them from the end state another way), the
// irrigation amounts (a demand rule keeps its amount while the root zone stays dry) and
// the ratio of actual to potential evapotranspiration; and whether the run had the lake
// model on, so that a restart knows that the lake cells' soil it reads is already a
// lake's. (The pumpable groundwater follows from the end state exactly.) The block "[soil_handover]"
// follows the soil's own block in the storage content file; a restart in start-state
// mode 1 reads it, and the grids then hold what the straight run holds at that step
// rather than values rebuilt from the end state.
#include <cstdio>
#include <string>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "unsatzone/unsatzone_module.h"

namespace {

const char* const kBlock = "[soil_handover]";
const char* const kLakeLabel =
    "(lake model: 1 on in the run of this state, whose lake cells' soil it holds; 0 off)";

}  // namespace

std::vector<unsatzonmodellklasse::handovergrid> unsatzonmodellklasse::HandoverGrids() const {
    std::vector<handovergrid> grids = {{"SB_1_grid", sb1}, {"MeanThetaInRootZone", meanThetaRootZone}};
    if (irrigation) {
        grids.push_back({"irrigation_amounts", irrigationAmounts});
        grids.push_back({"ETR2ETP", etr2etp});
    }
    std::vector<handovergrid> held;
    for (const handovergrid& g : grids)
        if (g.grid) held.push_back(g);
    return held;
}

std::string unsatzonmodellklasse::FormatHandoverBlock() const {
    const std::vector<handovergrid> grids = HandoverGrids();
    std::string out = std::string(kBlock) + "\n";
    out += std::to_string(lakeSwitch != 0 && lakeCodes ? 1 : 0) + " " + kLakeLabel + "\n";
    out += std::to_string(nrows) + " " + std::to_string(ncols) + " " + std::to_string(grids.size()) +
           " (rows and columns of the grids, grids in this block)\n";
    out.reserve(out.size() + grids.size() * (static_cast<size_t>(nrows) * (static_cast<size_t>(ncols) * 8 + 40)));
    for (const handovergrid& g : grids) {
        out += g.name;
        out += " (grid)\n";
        for (int r = 1; r <= nrows; ++r) {
            const bool held = r >= firstRow && r <= lastRow && g.grid[r];
            for (int c = 1; c <= ncols; ++c) {
                out += gridfile::ExactText(held && InRegion(r, c) ? g.grid[r][c] : nodata);
                out += ' ';
            }
            out += "(" + g.name + " row " + std::to_string(r) + ")\n";
        }
    }
    out += "\n";
    return out;
}

bool unsatzonmodellklasse::StateHoldsLakeCells() {
    const std::string path = InputPath(config.storageFileName);
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return false;  // the block reader reports a missing file
    long lineNo = 0;
    std::string line;
    const bool found = SeekStorageBlock(f, kBlock, &lineNo) && ReadTextLine(f, line);
    std::fclose(f);
    const std::vector<std::string> w = StorageLineWords(line);
    if (found && !w.empty() && (w[0] == "0" || w[0] == "1")) return w[0] == "1";
    *msg << "WARNING: the storage content file " << path << " does not say whether its state holds the soil of lake "
         << "cells (no block " << kBlock << ", a state of an older version): the lake cells with ponding are set to "
         << "saturation as at a start from another state" << "[end-entry]";
    return false;
}

void unsatzonmodellklasse::ReadHandoverBlock() {
    const std::string path = InputPath(config.storageFileName);
    const std::vector<handovergrid> grids = HandoverGrids();
    std::string names;
    for (const handovergrid& g : grids) names += (names.empty() ? "" : ", ") + g.name;
    const std::string afresh = "; the grids " + names + " start as in a run without state";
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kBlock, " for the soil's grids of the last step", afresh.c_str(), msg,
                                    &lineNo);
    if (!f) return;
    StorageBlockLines lines(f, path, kBlock, lineNo, msg);
    {
        const long lake = lines.Integer(lines.Words(1, "the lake model switch")[0], "the lake model switch");
        if (lake != 0 && lake != 1) lines.Fail("the lake model switch must be 0 or 1");
    }
    long count = 0;
    {
        const std::vector<std::string> w = lines.Words(3, "rows, columns and grid count");
        const long rows = lines.Integer(w[0], "the row count"), cols = lines.Integer(w[1], "the column count");
        count = lines.Integer(w[2], "the grid count");
        if (rows != nrows || cols != ncols)
            lines.Fail("the grids have " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                 " columns, the run's grid " + std::to_string(nrows) + " and " + std::to_string(ncols));
        if (count < 0 || count > 100) lines.Fail("the grid count must lie within 0..100");
    }
    // Values go into the grids only once the whole block has been read.
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    std::vector<std::vector<double>> values(grids.size());
    for (long k = 0; k < count; ++k) {
        const std::vector<std::string> head = lines.Words(1, "a grid name");
        const std::string name = head[0];
        size_t which = grids.size();
        for (size_t i = 0; i < grids.size(); ++i)
            if (grids[i].name == name) which = i;
        std::vector<double> read(cells);
        size_t at = 0;
        for (int r = 1; r <= nrows; ++r) {
            const std::vector<std::string> w =
                lines.Words(static_cast<size_t>(ncols), name + " row " + std::to_string(r));
            for (int c = 1; c <= ncols; ++c) {
                const std::string& word = w[static_cast<size_t>(c - 1)];
                if (!ParseFiniteNumber(word, read[at++]))
                    lines.Fail(name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is \"" +
                               word + "\", not a finite number");
                // The cells the run takes over (the others hold nodata).
                if (r >= firstRow && r <= lastRow && InRegion(r, c))
                    if (const std::string must = StateValueFault(name, read[at - 1]); !must.empty())
                        lines.Fail(name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is " +
                                   word + "; it must be " + must);
            }
        }
        // A grid this run does not have (irrigation switched off since) is passed over.
        if (which < grids.size()) values[which] = std::move(read);
    }
    lines.Close();
    for (size_t i = 0; i < grids.size(); ++i) {
        if (values[i].empty()) {
            *msg << "WARNING: the block " << kBlock << " of the storage content file " << path << " holds no grid "
                 << grids[i].name << " (its run had no irrigation): " << grids[i].name
                 << " starts as in a run without state" << "[end-entry]";
            continue;
        }
        size_t at = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c, ++at)
                if (r >= firstRow && r <= lastRow && grids[i].grid[r] && InRegion(r, c))
                    grids[i].grid[r][c] = values[i][at];
    }
}

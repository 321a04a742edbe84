// What one step of the soil hands to the next beside its water and heads: the root-zone
// grids the cell loop computes (which irrigation, and dynamic phenology, read before the
// next step's sub-steps; a start computes them from the end state another way), the
// irrigation amounts (a demand rule keeps its amount while the root zone stays dry) and
// the ratio of actual to potential evapotranspiration; the glacier shares and soil water
// the statistic of soil water freed by glacier resizing last counted (a yearly update at
// the end of the last step shows in the next step's count); and whether the run had the
// lake model on and which lake cells it set as a lake's, so that a restart knows which
// lake cells' soil it reads is already a lake's and sets the same cells. (The pumpable
// groundwater follows from the end state exactly.) The block "[soil_handover]"
// follows the soil's own block in the storage content file; a restart in start-state
// mode 1 reads it, and the grids then hold what the straight run holds at that step
// rather than values rebuilt from the end state.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "unsatzone/unsatzone_module.h"

namespace {

const char* const kBlock = "[soil_handover]";
const char* const kLakeLabel =
    "(lake model: 0 off in the run of this state; 2 on, every lake cell's soil, slope and drains set as a lake's; "
    "3 on, those of the lake cells marked 1 in lake_cells_treated; 1 on, written by an older version)";
// The glacier share of a cell and its soil water [mm] when the statistic of soil water
// freed by glacier resizing last counted, and the lake cells set as a lake's.
const char* const kShareCounted = "glacier_share_counted";
const char* const kWaterCounted = "soil_water_counted";
const char* const kLakeTreated = "lake_cells_treated";

// "" when value may stand in the block's grid name, else what it must be.
std::string HandoverValueFault(const std::string& name, double value, double nodata) {
    if (!std::isfinite(value)) return "a finite number";
    if (name == kLakeTreated && value != 0 && value != 1 && value != nodata)
        return "0, 1 or " + gridfile::ExactText(nodata);
    return StateValueFault(name, value);
}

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
    const size_t W = static_cast<size_t>(ncols) + 1;
    const size_t statCells = lastRow >= firstRow ? static_cast<size_t>(lastRow - firstRow + 1) * W : 0;
    // The grids beside the registered ones: name and value of a cell this instance holds.
    std::vector<std::pair<std::string, std::function<double(int, int)>>> more;
    if (statCells > 0 && immoShareBefore.size() == statCells && immoWaterBefore.size() == statCells) {
        auto at = [this, W](int r, int c) { return static_cast<size_t>(r - firstRow) * W + static_cast<size_t>(c); };
        more.push_back({kShareCounted, [this, at](int r, int c) { return immoShareBefore[at(r, c)]; }});
        more.push_back({kWaterCounted, [this, at](int r, int c) { return immoWaterBefore[at(r, c)]; }});
    }
    int lake = 0;
    if (lakeSwitch != 0 && lakeCodes) {
        lake = 2;
        for (signed char t : lakeCellsTreated)
            if (t == 0) lake = 3;
    }
    if (lake == 3)
        more.push_back({kLakeTreated, [this](int r, int c) {
                            const signed char t = lakeCellsTreated[static_cast<size_t>(r - 1) * static_cast<size_t>(ncols) +
                                                                   static_cast<size_t>(c - 1)];
                            return t < 0 ? nodata : static_cast<double>(t);
                        }});
    std::string out = std::string(kBlock) + "\n";
    out += std::to_string(lake) + " " + kLakeLabel + "\n";
    out += std::to_string(nrows) + " " + std::to_string(ncols) + " " + std::to_string(grids.size() + more.size()) +
           " (rows and columns of the grids, grids in this block)\n";
    out.reserve(out.size() + (grids.size() + more.size()) *
                                 (static_cast<size_t>(nrows) * (static_cast<size_t>(ncols) * 8 + 40)));
    auto grid = [&](const std::string& name, auto&& value, auto&& held) {
        out += name;
        out += " (grid)\n";
        for (int r = 1; r <= nrows; ++r) {
            const bool inRows = r >= firstRow && r <= lastRow && held(r);
            for (int c = 1; c <= ncols; ++c) {
                out += gridfile::ExactText(inRows && InRegion(r, c) ? value(r, c) : nodata);
                out += ' ';
            }
            out += "(" + name + " row " + std::to_string(r) + ")\n";
        }
    };
    for (const handovergrid& g : grids)
        grid(g.name, [&](int r, int c) { return g.grid[r][c]; }, [&](int r) { return g.grid[r] != nullptr; });
    for (const auto& [name, value] : more) grid(name, value, [](int) { return true; });
    out += "\n";
    return out;
}

long unsatzonmodellklasse::ReadHandoverGrids(StorageBlockLines& lines, const std::vector<std::string>& wanted,
                                             std::vector<std::vector<double>>& values) {
    const long lake = lines.Integer(lines.Words(1, "the lake model switch")[0], "the lake model switch");
    if (lake < 0 || lake > 3) lines.Fail("the lake model switch must be 0, 1, 2 or 3");
    long count = 0;
    {
        const std::vector<std::string> w = lines.GridSizeLine(3, "rows, columns and grid count", nrows, ncols);
        count = lines.Integer(w[2], "the grid count");
        if (count < 0 || count > 100) lines.Fail("the grid count must lie within 0..100");
    }
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    values.assign(wanted.size(), {});
    for (long k = 0; k < count; ++k) {
        const std::vector<std::string> head = lines.Words(1, "a grid name");
        const std::string name = head[0];
        size_t which = wanted.size();
        for (size_t i = 0; i < wanted.size(); ++i)
            if (wanted[i] == name) which = i;
        std::vector<double> read(cells);
        size_t at = 0;
        for (int r = 1; r <= nrows; ++r) {
            const std::vector<std::string> w =
                lines.Words(static_cast<size_t>(ncols), name + " row " + std::to_string(r));
            // A row of one value too many would shift every later row by it.
            if (w.size() > static_cast<size_t>(ncols))
                lines.Fail(name + " row " + std::to_string(r) + " holds " + std::to_string(w.size()) +
                           " values, the run's grid " + std::to_string(ncols) + " columns");
            for (int c = 1; c <= ncols; ++c) {
                const std::string& word = w[static_cast<size_t>(c - 1)];
                if (!ParseFiniteNumber(word, read[at++]))
                    lines.Fail(name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is \"" +
                               word + "\", not a finite number");
                // The cells the run takes over (the others hold nodata).
                if (r >= firstRow && r <= lastRow && InRegion(r, c))
                    if (const std::string must = HandoverValueFault(name, read[at - 1], nodata); !must.empty())
                        lines.Fail(name + " at row " + std::to_string(r) + ", column " + std::to_string(c) + " is " +
                                   word + "; it must be " + must);
            }
        }
        // A grid not asked for (irrigation switched off since) is passed over.
        if (which < wanted.size()) values[which] = std::move(read);
    }
    return lake;
}

unsatzonmodellklasse::lakestate unsatzonmodellklasse::StateLakeCells() {
    const std::string path = InputPath(config.storageFileName);
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return {};  // the block reader reports a missing file
    long lineNo = 0;
    if (!SeekStorageBlock(f, kBlock, &lineNo)) {
        std::fclose(f);
        *msg << "WARNING: the storage content file " << path << " does not say whether its state holds the soil of "
             << "lake cells (no block " << kBlock << ", a state of an older version): the lake cells with ponding are "
             << "set to saturation as at a start from another state" << "[end-entry]";
        return {};
    }
    StorageBlockLines lines(f, path, kBlock, lineNo, msg);
    std::vector<std::vector<double>> values;
    const long lake = ReadHandoverGrids(lines, {kLakeTreated}, values);
    if (lake == 3 && values[0].empty())
        lines.Fail(std::string("the lake model switch is 3, but the block holds no grid ") + kLakeTreated);
    lines.Close();
    lakestate s;
    if (lake == 1 || lake == 2) s.kind = 1;
    if (lake == 3) {
        s.kind = 2;
        s.marked = std::move(values[0]);
    }
    return s;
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
    std::vector<std::string> wanted;
    for (const handovergrid& g : grids) wanted.push_back(g.name);
    wanted.push_back(kShareCounted);
    wanted.push_back(kWaterCounted);
    // Values go into the grids only once the whole block has been read.
    std::vector<std::vector<double>> values;
    ReadHandoverGrids(lines, wanted, values);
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
    // The statistic of soil water freed by glacier resizing compares this run's first
    // shares with those its state's run counted last.
    if (immoStat.statistic && immoStat.statistic->IsOn() && lastRow >= firstRow) {
        const std::vector<double>& share = values[grids.size()];
        const std::vector<double>& water = values[grids.size() + 1];
        if (share.empty() || water.empty()) {
            *msg << "WARNING: the block " << kBlock << " of the storage content file " << path << " holds no "
                 << kShareCounted << " and " << kWaterCounted << " (a state of an older version, or its run wrote "
                 << "no statistic of soil water freed by glacier resizing): soil water a glacier update at the "
                 << "state's last step freed or took counts 0 in the first step" << "[end-entry]";
            return;
        }
        const size_t W = static_cast<size_t>(ncols) + 1;
        const size_t statCells = static_cast<size_t>(lastRow - firstRow + 1) * W;
        immoShareBefore.assign(statCells, 0.0);
        immoWaterBefore.assign(statCells, 0.0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const size_t from = static_cast<size_t>(r - 1) * static_cast<size_t>(ncols) + static_cast<size_t>(c - 1);
                const size_t to = static_cast<size_t>(r - firstRow) * W + static_cast<size_t>(c);
                immoShareBefore[to] = share[from];
                immoWaterBefore[to] = water[from];
            }
    }
}

// Permafrost part of the snow model: the [permafrost] section, the day-count grids
// and the per-cell thaw depth alpha x sqrt(snow-free days).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "snow/snow_module.h"
#include "framework/switch_sets.h"

namespace snowkernel {

// Advances one cell by one step; the last four arguments are changed in place and carry the state
// between calls. With spd steps per day each call counts 1 / spd days, so 24 hourly steps add up
// to one day.
void PermafrostStep(const permafrostparameters& p, double spd, double swe, double alpha, double& coverDays,
                    double& freeDays, double& thawDepth, double& rootDepth) {
    if (swe > p.maxSweSnowFree) {
        coverDays += 1.0 / spd;
        // A short snow cover only pauses the thaw: freeDays and thawDepth keep their values until
        // the cover has lasted minSnowAgeRefreeze days. With a minimum of 3 and daily steps, the
        // first two snow steps change nothing here and the third sets both to 0.
        if (coverDays >= p.minSnowAgeRefreeze) {
            freeDays = 0;
            thawDepth = 0;
        }
    } else {
        // One step at or below the SWE limit ends the cover, so the days towards refreezing must
        // be consecutive.
        coverDays = 0;
        freeDays += 1.0 / spd;
        // The depth is recomputed from the whole count, not increased: alpha 0.05 and 16 free days
        // give 0.2, and 25 days give 0.25.
        thawDepth = alpha * std::sqrt(freeDays);
    }
    // The minimum can only lower the value passed in; a deeper thaw deepens the roots again only
    // if the caller passes in a larger root depth.
    rootDepth = std::min(rootDepth, thawDepth);
}

}  // namespace snowkernel

void schneemodellklasse::ReadPermafrostSection() {
    MakeGrid(snowFreeDays, "SnowFreeDaysGrid", firstRow, lastRow, ZONE_ZEROS, true);
    MakeGrid(snowCoverDays, "SnowCoverDaysGrid", firstRow, lastRow, ZONE_ZEROS, true);
    thawCoefficient = Bind("ThawCoeffPermaFrost");
    thawDepth = Bind("PermafrostThawDepth");
    rootDepth1 = Bind("root_depth1");
    OpenControlFile();
    FindSection("[permafrost]", true);
    ReadControlValue(controlFile, "%d", &permafrost.method, "Permafrost-Method for ");
    try {
        CheckSwitch(msg, controlFile, "[permafrost]", "method", permafrost.method, 80,
                    "method for permafrost melt must be 1 (alpha*sqrt(time))");
    } catch (int) {
        // The control file is closed before the error is passed on, so a rejected method does not
        // leave it open.
        CloseControlFile();
        throw;
    }
    ReadControlValue(controlFile, "%lf", &permafrost.minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ");
    ReadControlValue(controlFile, "%lf", &permafrost.maxSweSnowFree, "Max_SWE_SnowFree for ");
    ReadNameAndCode(stats[ST_THAW].file, stats[ST_THAW].code, "name of thaw depth statistics file ");
    ReadControlValue(controlFile, "%lf", &permafrost.reducedKsat, "reduced k_sat ");
    MakeStatistic(ST_THAW, "thaw_depth_in_m_", 4);
    CloseControlFile();
    // Set last, so an exception above leaves the flag untouched. The state block is neither
    // written nor read without it.
    permafrostOn = true;
}

// The day counts and the thaw depth carry from step to step: a start sets them to 0, so
// that a restart without them would thaw the ground afresh. The block "[permafrost_days]"
// follows the snow model's block (and the glaciers' volumes) in the storage content file.
namespace {

const char* const kPermafrostBlock = "[permafrost_days]";

}  // namespace

// Writes the three grids at full size, whatever rows are held here. The order of the grids and
// their names must match ReadPermafrostDays, which accepts no other order.
std::string schneemodellklasse::FormatPermafrostDays() const {
    if (!permafrostOn) return "";
    const gridmatrix grids[3] = {snowFreeDays.g, snowCoverDays.g, thawDepth};
    const char* names[3] = {"SnowFreeDaysGrid", "SnowCoverDaysGrid", "PermafrostThawDepth"};
    std::string out = std::string(kPermafrostBlock) + "\n" + std::to_string(nrows) + " " + std::to_string(ncols) +
                      " 3 (rows and columns of the grids, grids in this block)\n";
    for (int k = 0; k < 3; ++k) {
        out += names[k];
        out += " (grid)\n";
        for (int r = 1; r <= nrows; ++r) {
            // The pointer tests come before the element access below; rows outside firstRow to
            // lastRow, missing grids and cells not computed are written as nodata.
            const bool held = r >= firstRow && r <= lastRow && grids[k] && grids[k][r];
            for (int c = 1; c <= ncols; ++c) {
                out += gridfile::ExactText(held && IsComputed(r, c) ? grids[k][r][c] : nodata);
                out += ' ';
            }
            out += '(';
            out += names[k];
            out += " row ";
            out += std::to_string(r);
            out += ")\n";
        }
    }
    return out + "\n";
}

// Without the block the grids keep the values they have.
void schneemodellklasse::ReadPermafrostDays(const std::string& path) {
    if (!permafrostOn) return;
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kPermafrostBlock, " for the permafrost's day counts",
                                    "; the snow-free and snow-cover day counts and the thaw depth start at 0, as in a "
                                    "run without state (a state of an older version)",
                                    msg, &lineNo);
    if (!f) return;
    StorageBlockLines lines(f, path, kPermafrostBlock, lineNo, msg);
    {
        const std::vector<std::string> w = lines.GridSizeLine(3, "rows, columns and grid count", nrows, ncols);
        const long count = lines.Integer(w[2], "the grid count");
        if (count != 3) lines.Fail("the block must hold 3 grids");
    }
    const gridmatrix grids[3] = {snowFreeDays.g, snowCoverDays.g, thawDepth};
    const char* names[3] = {"SnowFreeDaysGrid", "SnowCoverDaysGrid", "PermafrostThawDepth"};
    // Values go into the grids only once the whole block has been read.
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // One flat buffer in file order: grid, row, column. With 2 rows and 3 columns, the second
    // grid's row 2, column 3 is at index 6 + 3 + 2 = 11.
    std::vector<double> values(3 * cells);
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        if (lines.Words(1, std::string("the grid name ") + names[k])[0] != names[k])
            lines.Fail(std::string("the grid ") + names[k] + " must follow here");
        for (int r = 1; r <= nrows; ++r) {
            const std::vector<std::string> w =
                lines.Words(static_cast<size_t>(ncols), std::string(names[k]) + " row " + std::to_string(r));
            for (int c = 1; c <= ncols; ++c, ++at) {
                const std::string& word = w[static_cast<size_t>(c - 1)];
                double& v = values[at];
                // The number is parsed into the buffer first, then tested; nodata passes although
                // it may be negative.
                if (!ParseFiniteNumber(word, v) || (v < 0 && v != nodata))
                    lines.Fail(std::string(names[k]) + " at row " + std::to_string(r) + ", column " +
                               std::to_string(c) + " is \"" + word + "\", not a finite number of 0 or more");
                // A computed cell always has its value written; nodata there would start it at 0.
                if (v == nodata && r >= firstRow && r <= lastRow && IsComputed(r, c))
                    lines.Fail(std::string(names[k]) + " at row " + std::to_string(r) + ", column " +
                               std::to_string(c) + " is nodata on a computed cell");
            }
        }
    }
    lines.Close();
    // The index restarts and the loops repeat the reading order, advancing over skipped cells too,
    // so each value meets its own cell.
    at = 0;
    for (int k = 0; k < 3; ++k)
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c, ++at) {
                const bool held = r >= firstRow && r <= lastRow && grids[k] && grids[k][r];
                // Values of rows or cells not held here were checked above but are not stored.
                if (held && IsComputed(r, c) && values[at] != nodata) grids[k][r][c] = values[at];
            }
}

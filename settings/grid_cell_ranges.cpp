// Cells of grids read from files, judged like the defaultValue of their quantity.
#include "settings/grid_cell_ranges.h"

#include "framework/control_ranges.h"
#include "framework/messagestream.h"
#include "framework/plausible_bands.h"
#include "settings/defaultini.h"

std::string GridQuantity(const std::string& identifier) {
    std::string kind = identifier;
    if (const size_t u = kind.find_last_of('_');
        u != std::string::npos && u + 1 < kind.size() &&
        kind.find_first_not_of("0123456789", u + 1) == std::string::npos)
        kind.erase(u);
    return kind;
}

const char* BelowZeroReading(const std::string& identifier) {
    static const struct {
        const char* quantity;
        const char* reading;
    } kReadings[] = {
        {"river_depth", "no stream there"},       {"river_width", "no stream there"},
        {"clay_depth", "no clay layer there"},    {"max_ponding_storage", "no ponding there"},
        {"drainage_depth", "no drains there"},
    };
    const std::string kind = GridQuantity(identifier);
    for (const auto& q : kReadings)
        if (kind == q.quantity) return q.reading;
    return nullptr;
}

const controlrange* GridQuantityRange(const std::string& identifier) {
    return FindControlRange("[standard_grids]", GridQuantity(identifier));
}

void defaultini::CheckGridCells(gridmatrix g, const std::string& identifier,
                                const std::function<valuesource(int, int)>& where, int errorCode) const {
    const controlrange* declared = GridQuantityRange(identifier);
    if (!declared || !g) return;
    valuerange range = declared->range;
    range.key = identifier.c_str();
    // Cells of the model domain only (a file may cover more). A cell is nodata only where
    // it holds the nodata value (the reader gave the file's nodata cells the model's);
    // any other number, far below it too, is judged.
    const gridmatrix zones = gridTable ? gridTable->entries[1].grid : nullptr;
    const plausibleband* band = FindPlausibleBand("[standard_grids]", GridQuantity(identifier));
    const char* belowZero = BelowZeroReading(identifier);
    long outside = 0, below = 0;
    struct {
        int row = 0, col = 0;
        double value = 0;
    } first, firstBelow;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (r < 1 || r > nrows || !g[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (zones && (!zones[r] || zones[r][c] == nodata)) continue;
            const double v = g[r][c];
            if (v == nodata || v == -9999.0) continue;
            if (!InRange(v, range)) CheckValueRange(msg, where(r, c), range, v, errorCode);
            if (band && !(v >= band->low && v <= band->high) && outside++ == 0) first = {r, c, v};
            if (belowZero && v < 0 && below++ == 0) firstBelow = {r, c, v};
        }
    }
    // Cells below 0 of a quantity that reads 0 or less as none: one WARNING per grid
    // with their count and that reading (0 itself is the usual mark and stays silent).
    if (below > 0 && msg) {
        const valuesource w = where(firstBelow.row, firstBelow.col);
        *msg << "WARNING: ";
        if (!w.file.empty()) {
            *msg << w.file;
            if (w.line > 0) *msg << ", line " << w.line;
            *msg << ": ";
        }
        if (!w.context.empty()) *msg << w.context << ": ";
        *msg << identifier << " = " << ValueText(firstBelow.value) << "; " << below << (below == 1 ? " cell" : " cells")
             << " below 0: " << belowZero << "[end-entry]";
    }
    // Cells outside the quantity's plausible band: one WARNING per grid, naming the first.
    if (outside > 0) {
        valuesource w = where(first.row, first.col);
        plausibleband b = *band;
        b.key = identifier.c_str();
        if (outside > 1) w.context += " (and " + std::to_string(outside - 1) + " more cells outside the band)";
        WarnOutsideBand(msg, w, b, first.value);
    }
}

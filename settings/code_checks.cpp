// Code checks of the grids "landuse", "soil_types" and "irrigation_codes": every code on
// a domain cell must have a table entry, and each code is replaced by the 1-based
// position of its entry, so that modules index the tables with the grid value. The
// same replacement runs again when one of these grids is re-read periodically.
#include <cmath>
#include <climits>

#include "settings/defaultini.h"
#include "settings/table_text.h"

namespace {

// The values index kKinds, so the order here and the order of its rows have to change together.
enum codegridkind { CODES_SOIL = 0, CODES_LANDUSE = 1, CODES_MULTILAYER = 2, CODES_IRRIGATION = 3 };

// Message texts and the error number thrown for a code without a table entry, per kind of grid.
struct codegridtext {
    const char* firstStep;
    const char* secondStep;
    const char* what;
    const char* missing;
    int error;
    bool positiveOnly;  // irrigation: 0 and below mean no irrigation
};

const codegridtext kKinds[4] = {
    {"1.: checking soil type codes", "2.:replacing soil type codes ", "soil type ",
     "is not present in the control file ", 32, false},
    {"1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
     "is not present in the land use table in the control file ", 31, false},
    {"1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
     "is not present in the multilayer-landuse-table in the control file ", 311, false},
    {"1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ", "irrigation type ",
     "is not present in the irrigation table in the control file ", 31, true},
};

const std::string kRule(71, '-');

// The value as an exact 32-bit integer.
bool exactCode(double v, int& code) { return std::trunc(v) == v && tabletext::TruncateToInt(v, code); }

// Element 0 of the tables is not an entry, so the loop starts at 1 and codes[i] belongs to
// position i + 1.
template <class T>
std::vector<int> codesOf(const std::vector<T>& entries) {
    std::vector<int> codes;
    for (size_t i = 1; i < entries.size(); ++i) codes.push_back(entries[i].code);
    return codes;
}

}  // namespace

// Works in two passes, so a missing code throws before any code has become a position; at that
// moment at most some fractions have been cut off. A grid may go through here just once per
// reading: a second run would take the positions for codes and map them again. atStart also
// converts the restore copy.
void defaultini::ReplaceTableCodes(int index, const std::unordered_map<int, int>& positions,
                                   const std::vector<int>& codes, int kind, bool atStart) {
    const codegridtext& k = kKinds[kind];
    gridtableentry& entry = Entry(index);
    gridmatrix g = entry.grid;
    gridmatrix zones = Entry(1).grid;
    // Limits the loops to rows that the grid holds and that exist in the model.
    const int r0 = std::max(1, entry.firstRow);
    const int r1 = std::min<long>(nrows, entry.lastRow);
    *msg << k.firstStep << "[end-entry]";

    // 1. Every code on a domain cell needs an entry; a fractional code counts as its integer part.
    long fractional = 0;
    double firstFraction = 0;
    int fractionRow = 0, fractionCol = 0;
    for (int r = r0; r <= r1; ++r) {
        if (!g[r] || !zones || !zones[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            // Written as a negation so that a NaN in the zone grid also counts as outside the
            // domain.
            if (!(zones[r][c] > nodata)) continue;
            const double v = g[r][c];
            if (k.positiveOnly && !(v > 0)) continue;
            int code = 0;
            // The conversion stands first because code is looked up only after it has succeeded; a
            // value that cannot be converted is reported like a missing code.
            if (!tabletext::TruncateToInt(v, code) || positions.find(code) == positions.end()) {
                *msg << "FATAL: \n" << kRule << "\n" << k.what << v << " in grid " << GridText(index) << "\n"
                     << k.missing << "\n" << kRule << "\n\n" << "[end-entry]";
                throw k.error;
            }
            // The integer part is written back because the second pass accepts exact integers
            // alone. A cell with 7.4 becomes 7 here and then the position of code 7; left as it
            // was, it would keep 7.4.
            if (code != v) {
                if (fractional++ == 0) firstFraction = v, fractionRow = r, fractionCol = c;
                g[r][c] = code;
            }
        }
    }
    // Counted over the whole grid and reported once, with the first cell as an example, instead of
    // one message per cell.
    if (fractional > 0)
        *msg << "WARNING: " << fractional << " cells of grid " << GridText(index)
             << " hold codes with a fractional part (the first " << firstFraction << " in row " << fractionRow
             << ", column " << fractionCol << "); they are used as their integer part" << "[end-entry]";

    // 2. Codes become positions; each cell is looked up once, so no cell is replaced twice.
    *msg << k.secondStep << entry.fileName << "[end-entry]";
    // Lists just the codes that change: with codes 1, 5, 3 the message names 5 replaced by 2.
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != static_cast<int>(i) + 1)
            *msg << codes[i] << " replaced by " << static_cast<int>(i) + 1 << " ..." << "[end-entry]";
    // Direct lookup per cell matters when codes and positions overlap. With table codes 2, 1 a
    // cell holding 2 becomes 1 and stays 1; replacing code after code over the whole grid would
    // turn it back into 2.
    auto replace = [&](gridmatrix m, int first, int last, bool truncateDomain) {
        for (int r = first; r <= last; ++r) {
            if (!m[r]) continue;
            for (int c = 1; c <= ncols; ++c) {
                double v = m[r][c];
                int code = 0;
                // The restore copy has not been through the first pass, so fractions on its domain
                // cells are cut off here.
                if (truncateDomain && zones && zones[r] && zones[r][c] > nodata && (!k.positiveOnly || v > 0) &&
                    tabletext::TruncateToInt(v, code))
                    v = code;
                // Fractions outside the domain, and below in the lookup codes without an entry,
                // keep their value without an error, since the first pass has already covered the
                // domain cells.
                if (!exactCode(v, code)) continue;
                auto it = positions.find(code);
                if (it != positions.end()) m[r][c] = it->second;
            }
        }
    };
    replace(g, r0, r1, false);
    // The copy a temporarily replaced standard grid is restored from holds positions as well.
    if (atStart && index < static_cast<int>(gridInfo.size()) && gridInfo[static_cast<size_t>(index)].restoreCopy)
        replace(gridInfo[static_cast<size_t>(index)].restoreCopy, 1, nrows, true);
}

// Without a multilayer table the grid codes refer straight to the land-use table. With one, two
// steps are needed: grid codes become positions in the multilayer table, and the layer codes
// inside its entries become positions in the land-use table.
void defaultini::CheckLanduseCodes(int index) {
    if (index == 0 || !ownedLanduse) return;
    if (!ownedMultiLayerLanduse) {
        ReplaceTableCodes(index, ownedLanduse->Positions(), codesOf(ownedLanduse->entries), CODES_LANDUSE, true);
        return;
    }
    MultiLayerLanduseTable& multi = *ownedMultiLayerLanduse;
    ReplaceTableCodes(index, multi.Positions(), codesOf(multi.entries), CODES_MULTILAYER, true);

    // Layer codes: every layer that is not empty names a land use; layer 1 may not be empty.
    for (int k = 1; k <= multi.Count(); ++k) {
        // All entries are tested before the loop further down changes the first layer code. Layers
        // count from 1, and both layerCount and the vector's size limit the index.
        const multilayerlanduserecord& rec = multi[k];
        for (int l = 1; l <= rec.layerCount && static_cast<size_t>(l) < rec.layerCodes.size(); ++l) {
            const int layerCode = rec.layerCodes[static_cast<size_t>(l)];
            if (l == 1 && layerCode <= nodata) {
                *msg << "FATAL: \n\n" << kRule
                     << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not "
                        "9999 or larger):\nHere, line "
                     << k << " contains " << layerCode << " as first layer code.\n" << kRule << "\n\n" << "[end-entry]";
                throw 312;
            }
            // Values at or below nodata stand for an empty layer and need no land use; PositionOf
            // gives 0 for a code without an entry.
            if (layerCode > nodata && ownedLanduse->PositionOf(layerCode) == 0) {
                *msg << "FATAL: \n" << kRule << "\nError: not all layer codes from landuse " << rec.code
                     << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, "
                        "code "
                     << layerCode << " is missing.\n" << kRule << "\n\n" << "[end-entry]";
                throw 312;
            }
        }
    }
    // Layer codes become land-use positions, compared with the codes as written.
    for (int k = 1; k <= multi.Count(); ++k) {
        multilayerlanduserecord& rec = multi[k];
        for (int l = 1; l <= rec.layerCount && static_cast<size_t>(l) < rec.writtenLayerCodes.size() &&
                        static_cast<size_t>(l) < rec.layerCodes.size();
             ++l) {
            // Reading the written code keeps the step repeatable: a code 5 at position 2 gives 2
            // on a second run as well, whereas looking up the stored 2 could hit another land use.
            const int written = rec.writtenLayerCodes[static_cast<size_t>(l)];
            if (written <= nodata) continue;
            const int position = ownedLanduse->PositionOf(written);
            if (position == 0 || position == written) continue;
            rec.layerCodes[static_cast<size_t>(l)] = position;
            *msg << "Code replacement in MultiLayer-Landuse " << k << ": changed Layer-Code #" << l << " from "
                 << written << " to " << position << "[end-entry]";
        }
    }
}

void defaultini::check_SOIL_Codes(int index) {
    // Index 0 or a missing table means there is nothing to check, and the grid keeps its values.
    if (index == 0 || !ownedSoil) return;
    ReplaceTableCodes(index, ownedSoil->Positions(), codesOf(ownedSoil->entries), CODES_SOIL, true);
}

void defaultini::check_irrig_Codes(int index) { CheckIrrigationCodeGrid(index); }

void defaultini::CheckIrrigationCodeGrid(int index) {
    if (index == 0 || !irrigation) return;
    ReplaceTableCodes(index, irrigation->Positions(), codesOf(irrigation->entries), CODES_IRRIGATION, true);
}

// Derives the grid of layer n from grid 0. Grid 0 must already hold multilayer positions and the
// table's layer codes must already be land-use positions, so this belongs after the replacements.
void defaultini::FillLanduseLayerCells(int n) {
    if (!ownedMultiLayerLanduse || static_cast<size_t>(n) >= landuseLayers.size() || !landuseLayers[0]) return;
    const MultiLayerLanduseTable& table = *ownedMultiLayerLanduse;
    gridmatrix landuse = landuseLayers[0], g = landuseLayers[static_cast<size_t>(n)], zones = Entry(1).grid;
    if (!g) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!g[r] || !landuse[r] || !zones[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            // With a region grid, a process fills just the cells assigned to its own rank.
            if (!(zones[r][c] > nodata) || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank)) continue;
            const int e = static_cast<int>(landuse[r][c]);
            double value = nodata;
            // Cells whose land use is no valid table position get nodata.
            if (landuse[r][c] >= 1 && e <= table.Count()) {
                const multilayerlanduserecord& rec = table[e];
                // An entry with two layers gives -9999 for n = 3, which marks the layer as absent
                // in that cell.
                value = n <= rec.layerCount && static_cast<size_t>(n) < rec.layerCodes.size()
                            ? rec.layerCodes[static_cast<size_t>(n)]
                            : -9999;
            }
            g[r][c] = value;
        }
    }
}

// Brings a grid back to positions after a periodic change. Entries other than the land-use, soil
// and irrigation grids are left alone.
void defaultini::RemapPeriodicCodes(int entry, bool reread) {
    if (entry <= 0) return;
    if (entry == landuseGridIndex && ownedLanduse) {
        // Freshly read values are codes and need the replacement; without a new reading the grid
        // still holds positions and must not be mapped again. The layer grids are refilled in both
        // cases, after the replacement, because they look up the table by position.
        if (reread) {
            if (ownedMultiLayerLanduse)
                ReplaceTableCodes(entry, ownedMultiLayerLanduse->Positions(), codesOf(ownedMultiLayerLanduse->entries),
                                  CODES_MULTILAYER, false);
            else
                ReplaceTableCodes(entry, ownedLanduse->Positions(), codesOf(ownedLanduse->entries), CODES_LANDUSE,
                                  false);
        }
        // Without a multilayer table the land-use grid is layer 1 itself.
        if (ownedMultiLayerLanduse)
            for (int n = 1; n <= landuseLayerCount; ++n) FillLanduseLayerCells(n);
    } else if (reread && entry == soilTypesIndex && ownedSoil) {
        // The last argument is false because the restore copy was converted at the start; a second
        // pass would map its positions as if they were codes.
        ReplaceTableCodes(entry, ownedSoil->Positions(), codesOf(ownedSoil->entries), CODES_SOIL, false);
    } else if (reread && entry == irrigationCodesIndex && irrigation) {
        ReplaceTableCodes(entry, irrigation->Positions(), codesOf(irrigation->entries), CODES_IRRIGATION, false);
    }
}

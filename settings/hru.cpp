// Spin-up settings ("[SpinUp]") and the hydrologic response units: cells of the
// same classes of a few grids (or of the same value of a given unit grid) form one
// unit whose first cell, the master cell, the modules compute for all of them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "settings/defaultini.h"
#include "framework/switch_sets.h"

namespace {

// Gives the class as a whole number for the error message, without an exponent: 12000 shows as
// 12000. Text beyond 63 characters is cut to fit the buffer.
std::string classText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

// Before the lookup error of an HRU definition's grid: which grids a definition can
// name at this point (the identifiers of the grids in memory, not file names), and the
// one most likely meant.
void defaultini::NameGridsInMemory(const std::string& identifier, int definition, int count, long line,
                                   const std::string& file) const {
    // The identifiers are gathered twice: as a vector for MeantText to compare with the wrong
    // name, and as one comma-separated string for the message.
    std::vector<std::string> known;
    std::string list;
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = gridTable->entries[i];
        // The first entry not in use ends the listing, so the table is taken to be filled from
        // index 1 without gaps.
        if (!e.inUse) break;
        if (!e.grid || e.identifier.empty()) continue;
        known.push_back(e.identifier);
        list += (list.empty() ? "" : ", ") + e.identifier;
    }
    *msg << "ERROR: HRU definition " << definition << " of " << count << " (line " << line << " of " << file
         << ") names the grid " << identifier << ", which is not in memory" << MeantText(identifier, known)
         << ". A definition names a grid by its identifier (the second word of its line in [standard_grids], "
            "not its file name), or a grid the model derives; the land use as table indices is landuse1. "
            "Grids in memory now: "
         << list << "[end-entry]";
}

// Reads the section first, then numbers the units in one pass over the grid. Without the section,
// or with the switch at 0, it returns early and the result holds no unit, only the placeholder at
// index 0. Bad input ends in a thrown error code after its message.
spinupsettings defaultini::ReadSpinUpAndCreateHRUs() {
    spinupsettings s;
    *msg << "DEBUG: Creating HRUs" << "[end-entry]";
    // Index 0 is a placeholder, so that a unit's number is also its index in hrus and numbering
    // starts at 1.
    s.hrus.assign(1, hrurecord{});
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: Error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
    // Closes the control file on every way out, the early returns and the throws included. It is
    // declared only after the open succeeded.
    struct Closer {
        controlfile& f;
        ~Closer() { f.close(); }
    } closer{controlFile};
    controlfile& cf = controlFile;
    // The rank decides below which cells take part: only those whose MPIRegions value truncates to
    // it, here 0.
    processRank = 0;
    processCount = 1;

    if (!FindSection("[SpinUp]", false)) return s;
    ReadControlValue(cf, "%d", &s.spinUpSwitch, "SpinUp-switch not found");
    // Any value but 0 reads the section; the run repeats its period at 1 only, which the
    // WARNING of another value says.
    s.spinUpSwitch = CheckSwitch(msg, cf, "[SpinUp]", "switch", s.spinUpSwitch, ERR_CONTROLFILE);
    if (s.spinUpSwitch == 0) return s;
    ReadControlValue(cf, "%d", &s.preSpinUp, "doTemperaturePreSpinUp not found");
    s.preSpinUp = CheckSwitch(msg, cf, "[SpinUp]", "doTemperaturePreSpinUp", s.preSpinUp, ERR_CONTROLFILE);
    ReadControlValue(cf, "%d", &s.repeatCount, "repeatCnt not found");
    ReadControlValue(cf, "%d", &s.numGrids, "numGrids not found");
    // A negative count must stop here, since below anything not above 0 would be taken as the
    // request to use a given unit grid.
    if (s.numGrids < 0) {
        *msg << "FATAL: numGrids " << s.numGrids << " in [SpinUp] of " << ControlSourceName(controlFileName) << " (line "
             << cf.tokenLine() << ") must not be negative" << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }

    std::map<std::string, int64_t> units;  // class key -> unit number
    // Looks up the unit of a key, or creates it. The number offered to emplace is the size of hrus
    // before the push, so it matches the index the new record gets: the first key gives 1, the
    // next new key 2, and the first key again still 1. The row and column kept are those of the
    // cell that created the unit.
    auto unitOf = [&](const std::string& key, int r, int c, bool& isNew) {
        auto [it, inserted] = units.emplace(key, static_cast<int64_t>(s.hrus.size()));
        isNew = inserted;
        if (inserted) {
            hrurecord h;
            h.number = it->second;
            h.key = key;
            h.row = r;
            h.column = c;
            s.hrus.push_back(std::move(h));
        }
        return static_cast<double>(it->second);
    };
    auto freeEntry = [&](const char* which) {
        int i = FirstFreeGridIndex();
        if (i > GRIDTABLE_LAST) {
            *msg << "FATAL: when trying to create " << which << " grid: no free grid found in memory (max position "
                 << GRIDTABLE_LAST + 1 << ")" << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        return i;
    };
    // Registers a grid of this object over all rows (write code 0); counted and freed with the others.
    auto registerOwn = [&](const char* which, const std::string& fileName, const std::string& identifier) {
        const int i = freeEntry(which);
        gridmatrix g = matrix(1, nrows, 1, ncols, nrows);
        RegisterGrid(i, fileName, g, nullptr, 0, identifier, 0, 1, nrows);
        ownedGrids.push_back(i);
        ++registeredGridCount;
        return g;
    };
    // A row beyond the stored extents gives the range 1 to 0, which is empty, so the column loops
    // skip it.
    auto rowFirst = [&](int r) { return r < static_cast<int>(rowExtents.size()) ? rowExtents[r].first : 1; };
    auto rowLast = [&](int r) { return r < static_cast<int>(rowExtents.size()) ? rowExtents[r].last : 0; };

    std::string hruFile, masterFile;
    gridmatrix hru = nullptr, master = nullptr;
    if (s.numGrids > 0) {
        // Definition lines: grid identifier, class width, transformation ("sqrt" or any other word).
        struct definition {
            std::string identifier;
            double width = 1;
            bool sqrtOfAbs = false;
            gridmatrix grid = nullptr;
        };
        std::vector<definition> defs;
        for (int m = 0; m < s.numGrids; ++m) {
            std::string line;
            controlfile::Status st;
            // Blank lines between definitions are skipped. A blank last line ends the loop too and
            // then fails the word count below, so missing definitions are reported.
            do {
                st = cf.readLine(line);
            } while (st == controlfile::OK && line.find_first_not_of(" \t\r") == std::string::npos && !cf.eof());
            std::vector<std::string> words;
            SplitString(line, " \t\r", words, false);
            definition d;
            bool ok = st == controlfile::OK && words.size() >= 3;
            if (ok) {
                ok = ParseFiniteNumber(words[1], d.width);
            }
            if (!ok) {
                *msg << "--> control file " << cf.name() << ", line " << cf.tokenLine() << ": HRU definition "
                     << m + 1 << " of " << s.numGrids << " needs a grid identifier, a class width and a "
                     << "transformation (" << line << ")" << "[end-entry]";
                ControlFileError(" error reading HRU defintions ", ModuleName);
            }
            // The width divides the cell value when the class is formed, so 0 would give no usable
            // class.
            if (d.width == 0 || !std::isfinite(d.width)) {
                *msg << "FATAL: the class width " << words[1] << " of HRU definition " << m + 1 << " (line "
                     << cf.tokenLine() << " of " << cf.name() << ") must be a number other than 0" << "[end-entry]";
                throw static_cast<int>(ERR_CONTROLFILE);
            }
            d.identifier = words[0];
            d.sqrtOfAbs = words[2].find("sqrt") != std::string::npos;
            const std::string bracketed = "[" + d.identifier + "]";
            // Both spellings, plain and in brackets, are tried quietly first, so that the list of
            // grids is written before the failing lookup below reports its own error.
            if (GetGridIndex(d.identifier.c_str(), false) == 0 && GetGridIndex(bracketed.c_str(), false) == 0)
                NameGridsInMemory(d.identifier, m + 1, s.numGrids, cf.tokenLine(), cf.name());
            const int gi = GetGridIndexOneOf3(d.identifier.c_str(), bracketed.c_str(), d.identifier.c_str());
            d.grid = Entry(gi).grid;
            if (!d.grid) {
                *msg << "FATAL: the grid " << d.identifier << " of HRU definition " << m + 1
                     << " is registered without values" << "[end-entry]";
                throw static_cast<int>(ERR_GRID_NOT_FOUND);
            }
            defs.push_back(std::move(d));
        }
        // Grid 1 is taken as the zone grid; its nodata cells belong to no unit.
        const gridmatrix zone = Entry(1).grid;
        const gridmatrix regions = Entry(GetGridIndexOrFail("MPIRegions")).grid;
        if (!zone || !regions) {
            *msg << "FATAL: the grid " << (zone ? "MPIRegions" : "[zone_grid]")
                 << " is registered without values; the HRUs need it" << "[end-entry]";
            throw static_cast<int>(ERR_GRID_NOT_FOUND);
        }

        hruFile = "All_HydrologicResponseUnits";
        masterFile = "Master_HydrologicResponseUnits";
        // The two result grids are registered after all definitions have been resolved, so a
        // definition cannot pick up the still unfilled unit grid made here.
        hru = registerOwn("HRU", hruFile, "HydrologicResponseUnits");
        master = registerOwn("HRUMaster", masterFile, "MasterHydrologicResponseUnits");

        // A row without storage reads as NODATA instead of being dereferenced.
        auto at = [](gridmatrix g, int r, int c) { return g[r] ? g[r][c] : NODATA; };
        char piece[64];
        for (int r = 1; r <= nrows; ++r) {
            for (int c = rowFirst(r); c >= 1 && c <= rowLast(r); ++c) {
                // Both grids get nodata first, so cells skipped below stay without a unit.
                hru[r][c] = nodata;
                master[r][c] = nodata;
                // Only the first definition's grid can exclude a cell by nodata; a gap in a later
                // grid merely shortens the key.
                if (at(defs[0].grid, r, c) == nodata || at(zone, r, c) == nodata ||
                    std::trunc(at(regions, r, c)) != processRank)
                    continue;
                std::string key;
                for (size_t m = 0; m < defs.size(); ++m) {
                    double v = at(defs[m].grid, r, c);
                    // With classes 3 and 12 and a gap in the third grid, the key is "0003'0012'".
                    // The cell shares its unit with cells cut at the same place after the same
                    // classes, not with cells that have a third class.
                    if (m > 0 && v == nodata) break;  // the key holds the classes before it
                    if (defs[m].sqrtOfAbs) v = std::sqrt(std::fabs(v));
                    // Classes are counted down from the value: with width 100, 250 falls in class
                    // 2 and -50 in class -1. With sqrt, 400 becomes 20 first, so width 5 gives
                    // class 4.
                    const double cls = std::floor(v / defs[m].width) + 0.0;  // no "-0000" key
                    // Class 9999 is the last one accepted, which keeps the class within the four
                    // digits of its key piece.
                    if (cls > 9999) {
                        *msg << "FATAL: Creating HRUs resulted in a re-classify result of " << classText(cls)
                             << " for grid " << defs[m].identifier << " at row=" << r << " and col=" << c
                             << ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use "
                                "lg2 spacing to reduce the amount of HRUs."
                             << "[end-entry]";
                        throw 1031;
                    }
                    // The closing quote mark separates the classes, so neighbouring digits cannot
                    // run together into another unit's key.
                    std::snprintf(piece, sizeof piece, "%04.0lf'", cls);
                    key += piece;
                }
                bool isNew = false;
                // Every cell taking part gets its unit number, but the master grid only the first
                // cell met, going row by row and by rising column.
                hru[r][c] = unitOf(key, r, c, isNew);
                if (isNew) master[r][c] = hru[r][c];
            }
        }
    } else {
        // With numGrids at 0 the units come from a grid already in memory, and its absence is
        // fatal.
        const int gi = GetGridIndex("HydrologicResponseUnits", false);
        if (gi == 0) {
            *msg << "FATAL: standard grid with identifier " << "HydrologicResponseUnits"
                 << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)" << "[end-entry]";
            throw 1030;
        }
        // This is the registered grid itself, not a copy: the loop below overwrites its values
        // with the new unit numbers.
        hru = Entry(gi).grid;
        // The renumbered grid never replaces the file it was read from.
        const gridtableentry& e = Entry(gi);
        // The entry's own output name is used only when it is set and differs from the input file
        // name.
        hruFile = (!e.outputName.empty() && e.outputName != e.fileName) ? e.outputName
                                                                        : std::string("All_HydrologicResponseUnits");
        masterFile = "MasterHydrologicResponseUnits";
        master = registerOwn("HRUMaster", masterFile, "MasterHydrologicResponseUnits");
        char keyText[64];
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!hru[r]) continue;
            for (int c = rowFirst(r); c >= 1 && c <= rowLast(r); ++c) {
                master[r][c] = nodata;
                // The given value is taken before the cell is overwritten, since the key must come
                // from it.
                const double v = hru[r][c];
                if (v == nodata) continue;  // no unit where the given grid has none
                // The key is the value rounded to a whole number, so 6.8 and 7.2 fall into one
                // unit. Given values 40, 12, 40 become 1, 2, 1 in the order they are met.
                std::snprintf(keyText, sizeof keyText, "%0.lf", v);
                bool isNew = false;
                hru[r][c] = unitOf(keyText, r, c, isNew);
                if (isNew) master[r][c] = hru[r][c];
            }
        }
    }
    *msg << "INFO: " << static_cast<long>(s.hrus.size() - 1) << " hydrologic response units; written to "
         << hruFile << " and " << masterFile << "[end-entry]";
    if (processRank == 0) {
        WriteGrid(hruFile, hru, writeAscii, writeDouble, writeNetcdf);
        WriteGrid(masterFile, master, writeAscii, writeDouble, writeNetcdf);
    }
    return s;
}

// The "[ExternalCoupling]" section of the control file and the binding of its grid
// and statistic names to the run's registry and statistic descriptors.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "framework/gridtable.h"
#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/statisticdescriptor.h"
#include "settings/defaultini.h"

// Reads the control file's external coupling section into the coupling member and later ties the
// names in it to grids and statistics. GetCouplingParameters fills the lists of read, write and
// statistic entries, whose grid indices and descriptors are still unset; ResolveExternalNames
// binds them once the registry and the statistic table are filled. Write codes become flags at
// reading time, and accumulating grids get their own sum grid then, so the grid size and the zone
// grid must exist before. ReleaseCoupling frees these sum grids. A faulty entry ends in a message
// and a thrown int error code.
couplingwritecode ClassifyCouplingWriteCode(const std::string& code) {
    couplingwritecode c;
    if (code == "Sum") {
        c.mode = couplingwritemode::Sum;
    } else if (code == "Mean") {
        c.mode = couplingwritemode::Mean;
    } else if (code.rfind("SumTotal", 0) == 0) {
        c.mode = couplingwritemode::SumTotal;
        // The period letters are expected in the order D, M, Y: "SumTotal_DM" gives day and month
        // files, "SumTotal_M" month files alone, and plain "SumTotal" none of the three.
        c.dayFiles = code.rfind("SumTotal_D", 0) == 0;
        c.monthFiles = code.rfind("SumTotal_M", 0) == 0 || code.rfind("SumTotal_DM", 0) == 0;
        // "_Y", "_MY", "_DMY": the period letters after the underscore include a Y
        c.yearFiles = code.rfind("SumTotal_", 0) == 0 && code.find('Y', 9) != std::string::npos;
    }
    // A code that matches none of the branches, for example "sum" in lower case, keeps the default
    // mode Current and raises no error.
    return c;
}

namespace {

const char* const kErrorHead = "FATAL: -----------------error------------\n";
const char* const kErrorTail = "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

bool parseInt(const std::string& token, int& value) {
    return ParseWholeInteger(token, value);
}

// Grids the run uses only at its start: what is made of them (zone tables, table
// positions in place of codes, cell geometry, regions, response units, travel-time
// zones, lake and glacier set-up) stays as it was, so a partner's grid would be read
// and then ignored or half used. The reason is named in the message.
const char* FixedAtStart(const std::string& id) {
    struct fixed {
        const char* id;
        const char* reason;
    };
    static const fixed kFixed[] = {
        {"[zone_grid]", "the zones of the run and their statistics are set at the start"},
        {"zonegrid_soilmodel", "the sub-basins of the soil model are set at the start"},
        {"[elevation_model]", "the soil columns' heights, slope and aspect are made from it at the start"},
        {"soil_types", "its codes are replaced by soil-table positions at the start"},
        {"irrigation_codes", "its codes are replaced by irrigation-table positions at the start"},
        {"MPIRegions", "the process regions are set at the start"},
        {"MPIHelper", "the process regions are set at the start"},
        {"HydrologicResponseUnits", "the response units are set at the start"},
        {"MasterHydrologicResponseUnits", "the response units are set at the start"},
        {"RelCellArea", "the cell areas of the zone statistics are set at the start"},
        {"CellSizeX", "the cell areas of the zone statistics are set at the start"},
        {"CellSizeY", "the cell areas of the zone statistics are set at the start"},
        {"river_links", "the cells that exchange with rivers are set at the start"},
        {"flow_times", "the travel-time zones of the sub-basins are set at the start"},
        {"lake_codes", "the lake cells are set up at the start"},
        {"GlacierCodes", "the glaciers and their elevation bands are set up at the start"},
        {"max_ponding_storage", "it is turned from m into mm at the start and the lake bottoms are set from it"},
    };
    // The table is compared with the whole identifier, while the land-use test below takes a
    // prefix plus digits: "landuse" and "landuse2" are caught, "landuse_new" is not.
    for (const fixed& f : kFixed)
        if (id == f.id) return f.reason;
    // "landuse", alone or with its vegetation layer number
    if (id.rfind("landuse", 0) == 0 && id.find_first_not_of("0123456789", 7) == std::string::npos)
        return "its codes are replaced by land-use-table positions at the start";
    // Null tells the callers that the grid may be read during the run; the texts returned
    // otherwise are literals and need no freeing.
    return nullptr;
}

}  // namespace

void defaultini::GetCouplingParameters() {
    // Entries are appended below, so those of an earlier reading have to go first; otherwise a
    // second call would double the lists.
    ReleaseCoupling();
    // Set before the file is touched, so that a control file without the section leaves the
    // coupling inactive.
    coupling.mode = 0;
    controlfile& cf = controlFile;
    if (!cf.open(controlFileName)) {
        *msg << "FATAL: error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        // The enumerator is cast to int because a handler written as catch (int) does not match a
        // thrown enum type.
        throw static_cast<int>(ERR_COUPLING_OPEN);
    }
    if (!FindSection("[ExternalCoupling]", false)) return;

    // Does not return: it names the current line of the control file and throws, which is why the
    // code below carries on after a call without an else.
    auto sectionError = [&](const char* text) {
        *msg << "--> control file " << cf.name() << ", line " << cf.tokenLine() << "[end-entry]";
        *msg << kErrorHead << text << ModuleName << kErrorTail << "[end-entry]";
        throw static_cast<int>(ERR_COUPLING_SECTION);
    };
    // An entry of a list: the next line that is not empty, holding n values; the rest
    // of the line is a comment.
    auto readEntry = [&](std::string* values, int n, const char* text) {
        std::string line;
        controlfile::Status st;
        // Lines of blanks, tabs or a carriage return count as empty. A status other than OK leaves
        // the loop and is reported as an error of the section.
        do {
            st = cf.readLine(line);
        } while (st == controlfile::OK && line.find_first_not_of(" \t\r") == std::string::npos);
        if (st != controlfile::OK) sectionError(text);
        std::istringstream words(line);
        // With n = 4 the line "gw.grd GWTableExtern 1 0 from partner" fills four values and leaves
        // "from partner" unread. A line with three words is an error, as an entry is not continued
        // on the next line.
        for (int k = 0; k < n; ++k)
            if (!(words >> values[k])) sectionError(text);
    };
    auto readCount = [&](const char* item, const char* text) {
        int n = 0;
        ReadControlValue(cf, "%d", &n, item);
        // Zero is allowed and gives an empty list; a negative count is refused, since the loops
        // below would silently treat it like zero.
        if (n < 0) sectionError(text);
        return n;
    };

    ReadControlValue(cf, "%d", &coupling.mode, "Coupling mode ");
    // With mode 0 the rest of the section is not read and may be missing. Another nonzero mode is
    // still parsed in full, although IsCouplingActive is true for 1 alone.
    if (coupling.mode == 0) return;
    ReadControlValue(cf, "%s", &coupling.semaphoreFile, "name of the semaphore file ");
    long wait = 0;
    ReadControlValue(cf, "%ld", &wait, "wait interval for scanning for external grids ");
    coupling.waitInterval = wait;

    // The interval letter is the first character of the next line.
    const char* intervalText = "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ";
    std::string line;
    // strchr also finds the terminating null of its string, so a null character has to be excluded
    // before the call. Unlike in the lists, an empty line is not skipped here, and an indented
    // letter is refused.
    if (cf.readLine(line) != controlfile::OK || line.empty() || line[0] == '\0' ||
        std::strchr("IHDMY", line[0]) == nullptr)
        sectionError(intervalText);
    coupling.interval = line[0];

    ReadControlValue(cf, "%d", &coupling.externalTimeStep, "the external model's timestep in minutes ");

    const char* readText = "error reading external (read) grid name/entity/fill code/rename code ";
    const int reads = readCount("number external grids (to read)", readText);
    for (int i = 0; i < reads; ++i) {
        std::string v[4];
        readEntry(v, 4, readText);
        couplingreadentry e;
        e.fileName = v[0];
        e.internalName = v[1];
        if (!parseInt(v[2], e.fillCode) || !parseInt(v[3], e.renameCode)) sectionError(readText);
        coupling.reads.push_back(e);
    }

    const char* writeText = "error reading external (write) grid name/entity/Writecode";
    const int writes = readCount("number external grids (to write)", writeText);
    for (int i = 0; i < writes; ++i) {
        std::string v[3];
        readEntry(v, 3, writeText);
        couplingwriteentry e;
        e.fileName = v[0];
        e.internalName = v[1];
        e.writeCode = v[2];
        e.code = ClassifyCouplingWriteCode(e.writeCode);
        if (e.code.Accumulates()) {
            // Allocated with the full grid size, so nrows and ncols must be set already. The raw
            // pointer is copied into the list with the entry, and the list element owns it until
            // ReleaseCoupling.
            e.accumulation = matrix(1, nrows, 1, ncols, nrows);
            ResetAccumulation(e.accumulation);
        }
        coupling.writes.push_back(e);
    }

    const char* statText = "error reading external (write) Statfile name/entity/writecode";
    const int stats = readCount("number external Stats (to write)", statText);
    for (int i = 0; i < stats; ++i) {
        std::string v[3];
        readEntry(v, 3, statText);
        couplingstatentry e;
        e.fileName = v[0];
        e.statisticName = v[1];
        e.writeCode = v[2];
        e.code = ClassifyCouplingWriteCode(e.writeCode);
        coupling.stats.push_back(e);
    }

    ReadControlValue(cf, "%s", &coupling.informSemaphoreFile,
                     "semaphore file name for informing the external model ");
    ReadControlValue(cf, "%s", &coupling.informSemaphoreContent,
                     "semaphore Content for informing the external model ");
}

// Goes by the internal name as written in the control file, so it gives its answer even before
// ResolveExternalNames has bound the entries.
bool defaultini::HasExternalGWTable() const {
    for (const couplingreadentry& e : coupling.reads)
        if (e.internalName == "GWTableExtern") return true;
    return false;
}

// Without a registry or a zone grid in entry 1 the whole of acc becomes nodata. acc must have rows
// 1..nrows and columns 1..ncols, because all of them are written whatever rows this process
// computes.
void defaultini::ResetAccumulation(gridmatrix acc) {
    const gridmatrix zones = gridTable ? gridTable->entries[1].grid : nullptr;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // The row pointer is tested as well, so a row missing from the zone grid counts as
            // having no data.
            const bool valid = zones && zones[r] && zones[r][c] != nodata;
            // cells of another process's region (none while the region grid is unset)
            const bool own = !mpiRegions || (mpiRegions[r] && mpiRegions[r][c] == processRank);
            acc[r][c] = valid && own ? 0.0 : nodata;
        }
    }
}

// Can be called repeatedly, as the lists are empty after the first call. nrows and ncols must
// still be those the accumulation grids were allocated with, because free_matrix is given the same
// bounds.
void defaultini::ReleaseCoupling() {
    for (couplingwriteentry& w : coupling.writes) {
        if (w.accumulation) free_matrix(w.accumulation, 1, nrows, 1, ncols);
        w.accumulation = nullptr;
    }
    coupling.reads.clear();
    coupling.writes.clear();
    coupling.stats.clear();
    coupling.stepCounter = 0;
}

std::vector<std::string> defaultini::ExchangeableGridNames(bool reading) const {
    // The entries a look-up by identifier finds: those with a grid, up to the first
    // free or grid-less entry after the zone grid.
    std::vector<std::string> names;
    if (!gridTable) return names;
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = gridTable->entries[i];
        // Stopping starts at entry 2: a zone entry without a grid is passed over by the next line,
        // but a later gap ends the list. With entries 1 to 5 filled, 6 free and 7 filled, entry 7
        // is not offered.
        if (i >= 2 && (!e.inUse || !e.grid)) break;
        if (!e.inUse || !e.grid || e.identifier.empty()) continue;
        if (reading && FixedAtStart(e.identifier)) continue;
        if (std::find(names.begin(), names.end(), e.identifier) == names.end()) names.push_back(e.identifier);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binds reads, then writes, then statistics, and throws at the first name that fails, so the
// entries after it are not bound by this call. It has to run after the grids are registered and
// the statistic table is filled. The descriptors point into table, which must therefore stay in
// place while they are used.
void defaultini::ResolveExternalNames(statisticdescriptor* table, int capacity) {
    // The names that would work, for the message about one that does not.
    auto listed = [](const std::string& name, const std::vector<std::string>& names, const std::string& heading) {
        std::string text = MeantText(name, names);
        text += "\n" + heading + " (" + std::to_string(names.size()) + "):";
        size_t column = 0;
        for (const std::string& n : names) {
            // The blank between two names is not counted in this test. After a first name of 20
            // characters column is 22: a name of 78 still fits (22 + 78 = 100), one of 79 starts a
            // new line.
            if (column == 0 || column + n.size() > 100) {
                text += "\n  ";
                column = 2;
            } else {
                text += ' ';
                ++column;
            }
            text += n;
            column += n.size();
        }
        return text;
    };
    auto nameList = [&](const std::string& name, bool reading) {
        return listed(name, ExchangeableGridNames(reading),
                      std::string("the grids of this run that can be ") +
                          (reading ? "read from the partner" : "written for the partner"));
    };
    // A statistic is named by a part of its title, blanks written as '_': the titles of
    // the run's statistics are the names that work.
    std::vector<std::string> titles;
    // The table ends at the first descriptor without currentValues or at capacity, and a null
    // table yields no titles. The search for statistics below stops by the same rule, so the
    // listed titles are ones it can reach.
    for (int i = 0; table && i < capacity && table[i].currentValues; ++i) {
        // A std::string must not be built from a null pointer, hence the empty text for a
        // statistic without a title.
        std::string title = table[i].title ? table[i].title : "";
        // readEntry splits a line at blanks, so a name containing one could not be given in the
        // control file.
        for (char& ch : title)
            if (ch == ' ') ch = '_';
        if (!title.empty() && std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
    }
    for (couplingreadentry& e : coupling.reads) {
        e.gridIndex = GetGridIndex(e.internalName.c_str(), false);
        if (e.gridIndex == 0) {
            *msg << kErrorHead << "error looking for internal grid to read from " << e.fileName
                 << ", with internal name \"" << e.internalName
                 << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                 << nameList(e.internalName, true) << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ_NAME);
        }
        // Tested after the look-up, so that a misspelt name gets the list of usable names and a
        // registered grid that is fixed at the start gets its own reason.
        if (const char* reason = FixedAtStart(e.internalName)) {
            *msg << kErrorHead << "the internal grid \"" << e.internalName << "\" cannot be read from " << e.fileName
                 << " during the run: " << reason
                 << ", so the partner's values would not take effect\npossible reason: this grid can only be given "
                    "in the control file"
                 << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ_NAME);
        }
    }
    for (couplingwriteentry& e : coupling.writes) {
        // There is no FixedAtStart test for this list: a grid handed to the partner keeps its
        // values, so the objection to reading it does not apply.
        e.gridIndex = GetGridIndex(e.internalName.c_str(), false);
        if (e.gridIndex == 0) {
            *msg << kErrorHead << "error looking for internal grid to write to " << e.fileName
                 << " with internal name \"" << e.internalName
                 << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                 << nameList(e.internalName, false) << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_WRITE_NAME);
        }
    }
    for (couplingstatentry& e : coupling.stats) {
        // The loop runs until a descriptor is set; a pointer kept from an earlier call would end
        // it at once.
        e.descriptor = nullptr;
        for (int i = 0; table && i < capacity && table[i].currentValues && !e.descriptor; ++i) {
            std::string title = table[i].title ? table[i].title : "";
            for (char& ch : title)
                if (ch == ' ') ch = '_';
            // The first match in table order wins: with the titles "direct flow" and "base flow",
            // the name "flow" binds the first and "base_flow" the second.
            if (title.find(e.statisticName) != std::string::npos) e.descriptor = &table[i];
        }
        if (!e.descriptor) {
            *msg << kErrorHead << "error looking for zonal statistic with internal name \"" << e.statisticName
                 << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)"
                 << listed(e.statisticName, titles,
                           "the statistics of this run (a name is a part of a title, blanks written as '_', not the "
                           "statistic's file name or label)")
                 << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_STATISTIC_NAME);
        }
    }
}

// One superposition entity: reading and checking its block of the section, the
// registered output grid, its zone statistics and its release.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "meteo/regional_superposition.h"

namespace {

bool IsSeparator(char c) { return c == '\n' || c == '\t' || c == ' ' || c == ';' || c == ',' || c == '\r'; }

// Items of a value text split at newline, tab, blank, ';' and ','.
std::vector<std::string> Split(const std::string& value) {
    // Runs of separators give no empty items: "1, 2;;3" yields three items, and a text of
    // separators alone yields an empty list.
    std::vector<std::string> out;
    std::string cur;
    for (char c : value) {
        if (IsSeparator(c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Words after the first are dropped; a blank value gives an empty string, which callers such as
// ParseBlock test for.
std::string FirstWord(const std::string& value) {
    const std::vector<std::string> w = Split(value);
    return w.empty() ? std::string() : w.front();
}

bool ParseLong(const std::string& text, long& v) {
    return ParseWholeInteger(text, v);
}

bool ParseDouble(const std::string& text, double& v) {
    return ParseFiniteNumber(text, v);
}

}  // namespace

// The order of the calls matters: parsing supplies the file names and codes that the output grid
// and the statistics are made with. C++ runs no destructor for an object whose constructor throws,
// so the catch block releases what was already built before passing the error on.
cSuperposition::cSuperposition(RegionalSuperposition& module, const std::string& block) : module_(module) {
    try {
        regionCount = module_.regionCount;
        zoneGrid_ = module_.zoneGrid;
        // Index 0 counts as not found. Without this grid, Active() leaves out the rank test and
        // takes each cell inside the zone grid.
        if (int i = module_.GetGridIndex("MPIRegions", false)) mpiRegions_ = module_.Entry(i).grid;
        ParseBlock(block);
        MakeOutputGrid();
        MakeStatistics();
        LookUpRegionGrids();
    } catch (...) {
        DestroyEntity();
        throw;
    }
}

// DestroyEntity can throw the failure code of the statistic's Finish(), and an exception leaving a
// destructor would end the program. A caller that needs that code must call DestroyEntity itself
// beforehand; the call here then does nothing.
cSuperposition::~cSuperposition() {
    try {
        DestroyEntity();
    } catch (...) {
    }
}

// Finds key in text from pos on and returns the text between the next '=' and the
// next ';'; pos moves past that ';'. A missing key, '=' or ';' is a control-file error.
static std::string KeyValue(RegionalSuperposition& m, const std::string& entity, const std::string& text,
                            size_t& pos, const char* key) {
    // A failed search hands npos on to the next one, so the single test of semi covers a missing
    // key, '=' and ';' alike. For "regions = 1 2 3; weights" the result is " 1 2 3" and pos stands
    // just before " weights".
    const size_t k = text.find(key, pos);
    const size_t eq = k == std::string::npos ? k : text.find('=', k + std::char_traits<char>::length(key));
    const size_t semi = eq == std::string::npos ? eq : text.find(';', eq + 1);
    if (semi == std::string::npos) {
        *m.msg << "FATAL: the entity " << entity << " in section [" << m.ModuleName << "] of " << ControlSourceName(m.controlFileName)
               << " lacks \"" << key << " = <value>;\"" << (k == std::string::npos ? "" : " (no '=' or ';' after the key)")
               << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    pos = semi + 1;
    return text.substr(eq + 1, semi - eq - 1);
}

void cSuperposition::ParseBlock(const std::string& blockText) {
    // The block ends at the first '}'; without one, find gives npos and substr takes the whole
    // text.
    const std::string text = blockText.substr(0, blockText.find('}'));
    const size_t brace = text.find('{');
    name = FirstWord(text.substr(0, brace == std::string::npos ? 0 : brace));
    if (brace == std::string::npos || name.empty()) {
        *module_.msg << "FATAL: an entity block in section [" << module_.ModuleName << "] of "
                     << ControlSourceName(module_.controlFileName) << " does not begin with \"<entity name> {\": " << blockText
                     << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    // pos is shared by reference with ParseInput, which either moves it forward or throws, so the
    // loop below must end. Afterwards it stands behind the last input's weights, where the output
    // keys are searched.
    size_t pos = brace + 1;
    // Inputs one after another; each search continues after the previous input's weights.
    while (text.find("entityinputgrid", pos) != std::string::npos) ParseInput(text, pos);
    CheckWeightSums();
    ReadOutputKeys(text, pos);
}

// Reads one input in the fixed order entityinputgrid, regions, weights, since each KeyValue call
// searches only from where the last one stopped.
void cSuperposition::ParseInput(const std::string& text, size_t& pos) {
    messagestream& msg = *module_.msg;
    const char* module = module_.ModuleName;
    inputgrid in;
    in.identifier = FirstWord(KeyValue(module_, name, text, pos, "entityinputgrid"));
    // Only the registry index is kept; ComputeSuperposition fetches the grid pointer through it
    // anew in each step.
    in.index = module_.GetGridIndexOrFail(in.identifier.c_str());

    const std::vector<std::string> codes = Split(KeyValue(module_, name, text, pos, "regions"));
    if (static_cast<int>(codes.size()) != regionCount) {
        msg << "FATAL: " << "\nerror reading regions in " << module << " entity: " << name << ", inputgrid "
            << in.identifier << "\nThe number of regions here (" << static_cast<long>(codes.size())
            << ") does not equal the number of" << "\nregions in the regiongrid (" << regionCount << ")\n"
            << module_.ExpectedForm() << "[end-entry]";
        throw static_cast<int>(ERR_SUPERPOSITION_REGIONS);
    }
    // The list must repeat the module's regions in the module's own order, so that the weight at
    // position k belongs to region k. With module codes 3, 7, 9 the list "3 9 7" fails at k = 2,
    // because code 9 has position 3.
    for (int k = 1; k <= regionCount; ++k) {
        const std::string& word = codes[static_cast<size_t>(k - 1)];
        long code = 0;
        const bool number = ParseLong(word, code);
        if (number && module_.PositionOf(code) == k) {
            in.regionCodes.push_back(code);
            continue;
        }
        msg << "FATAL: " << "\nerror reading regions in " << module << " entity: " << name << ", inputgrid "
            << in.identifier << "\nregion on position " << k;
        // Separates a known region in the wrong place from a word that is no number or no known
        // region. The module's regionCodes is indexed from 1, unlike the input's own list.
        if (number && module_.PositionOf(code) > 0) {
            msg << " in the region list should have value " << module_.regionCodes[static_cast<size_t>(k)]
                << "\nbut was read as " << code << "\nAll regions must be listet in ascending order here\n"
                << "regardless of their actual weight for this superposition instance\n";
        } else {
            msg << " was read as " << word << "\nThere is now region with this code in the region grid\n"
                << "\nOnly the region codes from the region grid must be listet in ascending order here\n"
                << "regardless of their actual weight for this superposition instance\n";
        }
        msg << module_.ExpectedForm() << "[end-entry]";
        throw static_cast<int>(ERR_SUPERPOSITION_REGIONS);
    }

    const std::vector<std::string> weights = Split(KeyValue(module_, name, text, pos, "weights"));
    if (static_cast<int>(weights.size()) != regionCount) {
        msg << "FATAL: " << "\nerror reading weights for regions in " << module << " entity: " << name
            << ", inputgrid " << in.identifier << "\nThe number of regions (" << regionCount
            << ") does not equal the number of weights (" << static_cast<long>(weights.size()) << ")\n"
            << module_.ExpectedForm() << "[end-entry]";
        throw static_cast<int>(ERR_SUPERPOSITION_WEIGHTS);
    }
    for (int k = 1; k <= regionCount; ++k) {
        double w = 0;
        if (!ParseDouble(weights[static_cast<size_t>(k - 1)], w)) {
            msg << "FATAL: " << "\nerror reading weights for regions in " << module << " entity: " << name
                << ", inputgrid " << in.identifier << "\nthe weight on position " << k << " (\""
                << weights[static_cast<size_t>(k - 1)] << "\") is not a number\n" << module_.ExpectedForm()
                << "[end-entry]";
            throw static_cast<int>(ERR_SUPERPOSITION_WEIGHTS);
        }
        in.weights.push_back(w);
    }
    // Added only after all checks have passed, so inputs never holds a partly read entry.
    inputs.push_back(std::move(in));
}

// Sums each region's weights across the inputs, not across the regions of one input. Three inputs
// with 0.33333 give 0.99999 and pass; three with 0.33 give 0.99 and fail. An entity without inputs
// has sum 0 and fails as soon as there is a region.
void cSuperposition::CheckWeightSums() const {
    for (int r = 1; r <= regionCount; ++r) {
        double sum = 0;
        for (const inputgrid& in : inputs) sum += in.weights[static_cast<size_t>(r - 1)];
        // Written as a negated comparison so that a NaN sum is rejected too.
        if (!(std::fabs(sum - 1.0) <= 1e-4)) {
            *module_.msg << "FATAL: " << "\nerror reading weights for regions in " << module_.ModuleName
                         << "\nentity: " << name << "\nregion " << r << ": The sum of all weights is not 1.0 but "
                         << sum << " \n" << module_.ExpectedForm() << "[end-entry]";
            throw static_cast<int>(ERR_SUPERPOSITION_WEIGHTS);
        }
    }
}

// Each key is searched from the same start, so the four output keys may stand in any order, but
// only after the last input.
void cSuperposition::ReadOutputKeys(const std::string& text, size_t from) {
    auto integer = [&](const char* key) {
        size_t p = from;
        const std::string word = FirstWord(KeyValue(module_, name, text, p, key));
        long v = 0;
        // long can be wider than int; without the range test, the cast below could turn a value
        // such as 4294967297 into a different number.
        if (!ParseLong(word, v) || v < -2147483647L || v > 2147483647L) {
            *module_.msg << "FATAL: the value \"" << word << "\" of " << key << " of the entity " << name
                         << " in section [" << module_.ModuleName << "] of " << ControlSourceName(module_.controlFileName)
                         << " is not an integer" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        return static_cast<int>(v);
    };
    size_t p = from;
    outputFileName = FirstWord(KeyValue(module_, name, text, p, "outputgrid"));
    writeCode = integer("writecode");
    p = from;
    statisticFileName = FirstWord(KeyValue(module_, name, text, p, "outputtable"));
    statcode = integer("statcode");
}

void cSuperposition::MakeOutputGrid() {
    const int index = module_.FirstFreeGridIndex();
    if (index > GRIDTABLE_LAST) {
        *module_.msg << "no free grid anymore, allowed number of grids is " << GRIDTABLE_LAST + 1 << "!"
                     << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    const int r0 = module_.firstRow, r1 = module_.lastRow, ncols = module_.ncols;
    const double nodata = module_.nodata;
    output = module_.matrix(r0, r1, 1, ncols, module_.nrows);
    for (int r = r0; r <= r1; ++r) {
        const double* z = zoneGrid_ ? zoneGrid_[r] : nullptr;
        // Cells outside the zones get nodata and keep it, because ComputeSuperposition writes only
        // active cells. Without a zone grid the whole output stays nodata.
        for (int c = 1; c <= ncols; ++c) output[r][c] = (!z || z[c] == nodata) ? nodata : 0.0;
    }
    module_.RegisterGrid(index, outputFileName, output, nullptr, 0, name, writeCode, r0, r1);
    // Set only once registration has returned: if RegisterGrid throws, DestroyEntity frees the
    // matrix but releases no registry entry.
    outputIndex = index;
}

void cSuperposition::MakeStatistics() {
    const zonetable* zones = module_.zones;
    const int zoneCount = module_.zoneCount;
    // One slot more than there are zones, as index 0 is used as well. The statistic receives a raw
    // pointer to this storage, so the vector must not be resized while the statistic exists.
    zoneAccumulators.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
    if (zones) {
        // Bounded by both sizes; slots without a zone record keep their initial values.
        for (int z = 0; z <= zoneCount && z < static_cast<int>(zones->records.size()); ++z) {
            zoneAccumulators[static_cast<size_t>(z)].code = zones->records[static_cast<size_t>(z)].code;
            zoneAccumulators[static_cast<size_t>(z)].share = zones->records[static_cast<size_t>(z)].share;
        }
    }
    int error = 0;
    const std::string& outDir = module_.outputDirectory;
    statistic = std::make_unique<zonalstatistic>(
        &error, module_.msg, module_.statTable, module_.statTableSize, module_.RelCellArea, module_.nrows,
        module_.ncols, zoneAccumulators.data(), zoneCount, statcode, 4, statisticFileName,
        outDir.empty() ? nullptr : outDir.c_str(), module_.outputListCount, module_.outputListCodes.data());
    // The constructor reports failure through error, so this test must come before the header is
    // written.
    if (error != 0) throw error;
    statistic->WriteHeader(name.c_str(), "RegionalSuperposition", module_.statTable, module_.statTableSize);
}

// Runs last because it may set regionCount to 0, while the parsing checks need the real count. At
// most three grid pairs are looked up: 2 regions need the first two pairs, 5 regions all three.
void cSuperposition::LookUpRegionGrids() {
    if (!module_.regionPosition) {
        regionCount = 0;
        return;
    }
    static const char* const regionIds[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
    static const char* const weightIds[3] = {"regression_weights1", "regression_weights2", "regression_weights3"};
    for (int k = 0; k < 3 && k < regionCount; ++k) {
        regionGrids[k] = module_.Entry(module_.GetGridIndexOrFail(regionIds[k])).grid;
        weightGrids[k] = module_.Entry(module_.GetGridIndexOrFail(weightIds[k])).grid;
    }
}

void cSuperposition::FlushEntityStatistics() {
    if (statistic) statistic->FlushBuffer();
}

// Releases everything once, also for an entity that is only partly built, since each member is
// tested first. The registry entry goes before the matrix it refers to, and the statistic before
// the accumulators it was given.
void cSuperposition::DestroyEntity() {
    if (destroyed_) return;
    // Set before any work, so that a call after a throw does not release things twice.
    destroyed_ = true;
    if (outputIndex > 0) module_.ReleaseGrid(outputIndex);
    outputIndex = 0;
    if (output) module_.free_matrix(output, module_.firstRow, module_.lastRow, 1, module_.ncols);
    output = nullptr;
    // A failure of Finish() is held back until the statistic and the accumulators are gone, then
    // thrown.
    int failure = 0;
    if (statistic) {
        try {
            statistic->Finish();
        } catch (int code) {
            failure = code;
        }
        statistic.reset();
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<zonerecord>().swap(zoneAccumulators);
    if (failure) throw failure;
}

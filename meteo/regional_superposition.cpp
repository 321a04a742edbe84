// The regional superposition module: its section, the list of entities and the
// per-step calls the driver makes.
#include "meteo/regional_superposition.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "framework/messagestream.h"
#include "settings/regions.h"

// Takes over the region table, then reads the entity blocks if the section is on. A failure is
// stored in *error and also thrown as an int, whatever its original type.
RegionalSuperposition::RegionalSuperposition(int* error, messagestream* m, statisticdescriptor* table,
                                             int tableSize, const char* sectionName, const ModelSettings& s,
                                             gridtable* registry, const regiontable* regions)
    : teilmodellklasse(m, sectionName, s, registry, 1) {
    *error = 0;
    statTable = table;
    statTableSize = tableSize;
    if (regions && !regions->codeToIndex.empty()) {
        regionCount = regions->count;
        largestRegionCode = regions->largestCode;
        // This points into the caller's region table, which must therefore live as long as the
        // module uses the map.
        regionPosition = regions->codeToIndex.data();
        regionCodes.assign(static_cast<size_t>(regionCount) + 1, 0);
        for (int code = 0; code <= largestRegionCode; ++code) {
            // Turns the code-to-position map round: codes 3 and 7 at positions 1 and 2 give
            // regionCodes {0, 3, 7}. Codes without a position are passed over.
            const int p = regionPosition[code];
            if (p >= 1 && p <= regionCount) regionCodes[static_cast<size_t>(p)] = code;
        }
    }
    try {
        if (OpenSection(true) != 0) {
            ReadEntities();
            CloseControlFile();
        }
    } catch (int code) {
        *error = code;
        // The destructor does not run for an object whose constructor throws, so the entities made
        // so far are freed here, while the module they refer to still exists.
        DestroyEntities();
        // The error may have come before the file was opened or after it was closed, hence the
        // test.
        if (controlFile.isOpen()) CloseControlFile();
        throw;
    } catch (const std::bad_alloc&) {
        *error = ERR_OTHER_EXCEPTION;
        DestroyEntities();
        *msg << "FATAL: memory allocation error in " << ModuleName << "[end-entry]";
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
        DestroyEntities();
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    }
}

RegionalSuperposition::~RegionalSuperposition() {
    // Entities give their registry entries back while the module is still whole.
    for (auto& e : entities) {
        // An exception leaving a destructor would end the program, so errors from the last
        // statistics lines are dropped here. ReleaseModule is the way to learn of them.
        try {
            e->DestroyEntity();
        } catch (...) {
        }
    }
    entities.clear();
}

// Reads the entity count and then that many blocks, handing the text of a block to the
// cSuperposition constructor, which parses and checks it.
void RegionalSuperposition::ReadEntities() {
    // The line after the switch and the interval names the number of entities
    // (blank lines in between are passed over).
    std::string line;
    auto nextLine = [&]() { return controlFile.readLine(line) != controlfile::AT_END; };
    bool found = false;
    while (nextLine()) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The first line that is not blank decides; a keyword further down is not searched for.
        found = line.find("NumberOfEntities") != std::string::npos;
        break;
    }
    if (!found) {
        *msg << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << ModuleName << "]\n\n"
             << ExpectedForm() << "[end-entry]";
        throw static_cast<int>(ERR_SUPERPOSITION_COUNT);
    }
    // The number is the text between "=" and the next ";", so "NumberOfEntities = 3;" yields " 3"
    // and anything after the semicolon is ignored.
    const size_t eq = line.find('=', line.find("NumberOfEntities"));
    const size_t semi = eq == std::string::npos ? std::string::npos : line.find(';', eq + 1);
    long n = -1;
    if (semi != std::string::npos) {
        const std::string value = line.substr(eq + 1, semi - eq - 1);
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        n = std::strtol(value.c_str(), &end, 10);
        // Rejects an empty value, an overflow and trailing text: "3x" fails while "3 " passes. A
        // count of 0 is accepted and leaves the module without entities.
        if (end == value.c_str() || errno == ERANGE || value.find_first_not_of(" \t\r", end - value.c_str()) !=
                                                            std::string::npos)
            n = -1;
    }
    if (n < 0) {
        *msg << "FATAL: could not read the number of entities in the line \"" << line << "\" (line "
             << controlFile.tokenLine() << " of " << ControlSourceName(controlFileName) << ") in section [" << ModuleName
             << "]; expected \"NumberOfEntities = <count>;\"\n\n"
             << ExpectedForm() << "[end-entry]";
        throw static_cast<int>(ERR_SUPERPOSITION_COUNT);
    }

    for (long k = 1; k <= n; ++k) {
        // A block runs from the next line to the first line holding "}".
        std::string block;
        bool closed = false;
        const long firstLine = controlFile.lineNumber();
        while (nextLine()) {
            // The line with the brace is part of the block, including whatever follows the brace,
            // so the next block has to begin on a new line.
            block += line;
            block += '\n';
            if (line.find('}') != std::string::npos) {
                closed = true;
                break;
            }
        }
        if (!closed) {
            *msg << "FATAL: the entity block " << k << " of " << n << " in section [" << ModuleName << "] of "
                 << ControlSourceName(controlFileName) << " (from line " << firstLine << ") has no closing \"}\"" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        entities.push_back(std::make_unique<cSuperposition>(*this, block));
    }
}

// Builds the sample from this model's own regions. Codes 3 and 7 give "3 7" for the regions and
// "0.5 0.5" for both inputs, so that the weights of a region sum to 1.
std::string RegionalSuperposition::ExpectedForm() const {
    std::string codes, weights, half;
    for (int p = 1; p <= regionCount && p < static_cast<int>(regionCodes.size()); ++p) {
        if (p > 1) codes += ' ';
        codes += std::to_string(regionCodes[static_cast<size_t>(p)]);
        weights += p > 1 ? " 1" : "1";
        half += p > 1 ? " 0.5" : "0.5";
    }
    if (codes.empty()) codes = "<every region code, ascending>";
    std::string s = "expected after the switch and the interval (the regions of this model: " + codes + "):\n";
    s += "  NumberOfEntities = 1;\n";
    s += "  <name of the new grid> {\n";
    s += "    entityinputgrid = <identifier of input 1>; regions = " + codes + "; weights = " +
         (half.empty() ? std::string("<one weight per region>") : half) + ";\n";
    s += "    entityinputgrid = <identifier of input 2>; regions = " + codes + "; weights = " +
         (half.empty() ? std::string("<one weight per region>") : half) + ";\n";
    s += "    outputgrid = <file>; writecode = <code>; outputtable = <file>; statcode = <code>;\n";
    s += "  }\n";
    s += "every region code of the region grid in ascending order, one weight per region in that order, "
         "and the weights of a region over all inputs of the entity sum to 1 (here " +
         (weights.empty() ? std::string("1") : weights) + " for a single input)\n";
    return s;
}

void RegionalSuperposition::RunTimeStep(long hour, long day, long month, long year) {
    // The date is stored even when the module is off, so stepDate stays current in that case too.
    stepDate[0] = hour;
    stepDate[1] = day;
    stepDate[2] = month;
    stepDate[3] = year;
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    // Entities are computed in section order, so one that mixes an earlier entity's output finds
    // this step's values there. Reordering the list would give it the previous step's values.
    for (auto& e : entities) e->ComputeSuperposition(hour, day, month, year);
}

void RegionalSuperposition::WriteSuperpositionOutputs() {
    if (flowControl == 0) return;
    for (auto& e : entities) e->WriteEntityOutput();
}

void RegionalSuperposition::FlushOutputBuffers() {
    if (flowControl == 0) return;
    for (auto& e : entities) e->FlushEntityStatistics();
}

// Unlike DestroyEntities, which drops errors because it runs when another error is already on its
// way, this passes the first int error on to the caller.
void RegionalSuperposition::ReleaseModule() {
    if (flowControl != 0) {
        // Every entity is freed even when one cannot write its last statistics lines;
        // the first such error is raised afterwards.
        int failure = 0;
        for (auto& e : entities) {
            try {
                e->DestroyEntity();
            } catch (int code) {
                if (!failure) failure = code;
            }
        }
        // Emptied before the throw, so the destructor finds no entity to free a second time.
        entities.clear();
        if (failure) throw failure;
    }
    modelobject::ReleaseModule();
}

void RegionalSuperposition::DestroyEntities() {
    for (auto& e : entities) {
        try {
            e->DestroyEntity();
        } catch (...) {
        }
    }
    entities.clear();
}

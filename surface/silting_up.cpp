// Silting-up model: construction from the section, the sub-basin list of minimum
// rain pauses, the expression block of method 3, grids, statistics and release.
#include "surface/silting_up.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <utility>

#include "framework/control_ranges.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "settings/multilayer_landuse_table.h"
#include "framework/switch_sets.h"

namespace {

// Sets up the silting-up module from its section of the control file and takes it down again. The
// constructor links the input grids, then runs ReadSection, MakeStatistics and MakeGrids in that
// order, because the last two use the names, codes and switches the first one stores. The reading
// steps report a fatal problem by throwing an integer, which the constructor turns into its error
// result. Zone arrays and layer arrays are used from index 1. SetWaterInputGrid has to run before
// InitTracers, which picks the tracer grids by the flag set there, and ReleaseModule ends the
// statistics before it frees the grids.
const char* const SubbasinHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

// The order has to match the pointer array in ReadSection: prompt i is used when the value for
// p[i] is read.
const char* const ParameterPrompts[8] = {
    "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ", "parameter C for method 2 (I_inf) ",
    "parameter D for method 2 (I_inf) ", "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
    "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};

// Row g holds the prompts for one grid: first for its file name, then for its write code. The same
// g indexes GridIdentifiers, fileNames, writeCodes and grids, so a change of order here has to be
// made in all of them, and it also changes the order in which the control file is read.
const char* const GridItems[siltingupclass::OWN_GRIDS][2] = {
    {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
    {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
    {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
    {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
    {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};

const char* const GridIdentifiers[siltingupclass::OWN_GRIDS] = {
    "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};

const char* const StatPrompts[2] = {
    "name of the statistics for silting disposition SDISP ",
    "name of the statistics for direct runoff from silting up model (QDSU) "};

// The newline has to count as a space, because ReadExpressionBlock joins the lines of a block with
// "\n" and strips spaces from the expressions afterwards.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole token that is an integer.
bool ParseInt(const std::string& tok, long& out) {
    return ParseWholeInteger(tok, out);
}

// A whole token that is a finite number.
bool ParseFinite(const std::string& tok, double& out) {
    return ParseFiniteNumber(tok, out);
}

}  // namespace

// Exceptions raised in the body do not reach the caller: an integer code is passed on in *error, a
// failed allocation becomes 81 and everything else ERR_OTHER_EXCEPTION. The member initialized is
// set to 1 only after all steps have succeeded, so it tells a finished module from one that
// stopped early.
siltingupclass::siltingupclass(int* error, messagestream* m, statisticdescriptor* descriptors, int descriptorCount,
                               const ModelSettings& s, gridtable* table, const std::vector<hrurecord>* hrus)
    : teilmodellklasse(m, "SiltingUpModel", s, table, 1) {
    *error = 0;
    try {
        // A zero from OpenSection ends the construction with *error still 0. The caller therefore
        // can't take *error == 0 alone as proof that the grids and statistics exist.
        if (OpenSection(true) == 0) return;
        *msg << "file " << "siltingup" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        // Index 0 means that no such grid is in the table. The lookup is made only while
        // mpiRegions is still null, so a grid set earlier is kept.
        if (!mpiRegions)
            if (const int i = GetGridIndex("MPIRegions", false)) mpiRegions = Entry(i).grid;
        if (GetGridIndex("GlacierizedCells", false) || GetGridIndex("GlacierCodes", false)) {
            *msg << "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids for "
                    "glacier codes and glaciated cell fractions from the grid list"
                 << "[end-entry]";
            throw 2;
        }
        elevation = Entry(2).grid;
        layerCount = VegetationLayerCount(multiLayerLanduseTable);
        // One element more than there are layers, so that the layer number is the index: with 3
        // layers, elements 1 to 3 point to landuse1 to landuse3 and element 0 stays null.
        landuseGrids.assign(static_cast<size_t>(layerCount) + 1, nullptr);
        coverGrids.assign(static_cast<size_t>(layerCount) + 1, nullptr);
        for (int k = 1; k <= layerCount; ++k) {
            landuseGrids[k] = Entry(GetGridIndexOrFail(("landuse" + std::to_string(k)).c_str())).grid;
            coverGrids[k] =
                Entry(GetGridIndexOrFail(("vegetation_coverage_degree" + std::to_string(k)).c_str())).grid;
        }
        soilTypes = Entry(GetGridIndexOrFail("soil_types")).grid;
        surfaceStorage = Entry(GetGridIndexOrFail("SurfStorSiltingUp")).grid;
        // A list with a single record is treated like no list at all: hruMode and the two grids
        // are set only from two records on, so the response-unit grids need not exist otherwise.
        if (hrus && hrus->size() > 1) {
            hruMode = true;
            hruList = hrus;
            hruGrid = Entry(GetGridIndexOrFail("HydrologicResponseUnits")).grid;
            masterHruGrid = Entry(GetGridIndexOrFail("MasterHydrologicResponseUnits")).grid;
        }
        ReadSection();
        CloseControlFile();
        MakeStatistics(descriptors, descriptorCount);
        MakeGrids();
        initialized = 1;
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *error = 81;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // A failure inside ReadSection leaves the control file open, while one in MakeStatistics or
    // MakeGrids comes after it was closed. The isOpen test covers both cases without closing
    // twice.
    if (*error != 0 && controlFile.isOpen()) CloseControlFile();
}

// ReleaseModule throws when a statistic could not be finished, and an exception leaving a
// destructor would end the program, so it is dropped here. A caller that needs the error code has
// to call ReleaseModule itself before the object is destroyed.
siltingupclass::~siltingupclass() {
    try {
        ReleaseModule();
    } catch (...) {
    }
}

void siltingupclass::ReadSection() {
    controlfile& f = controlFile;
    // The method line is optional: a line that begins with an integer is the method,
    // any other line is already the disposition statistics item.
    std::string line;
    if (f.readLine(line) != controlfile::OK) ControlFileError(StatPrompts[0], ModuleName);
    {
        // Only the first two words decide what the line is. "2" gives method 2, and the statistics
        // item is then read from the control file; "sdisp.stat 5" gives method 1, the name
        // sdisp.stat and the code 5. A statistics file whose name is a plain integer would be
        // taken as the method.
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        int v = 0, code = 0;
        const bool statItem = ParseWholeInteger(second, code);
        if (ParseWholeInteger(first, v)) {
            method = v;
            ReadControlValues2(f, "%s%d", &dispositionStatName, &dispositionStatcode, StatPrompts[0]);
        } else {
            // A method written "1x" or "2.5" is neither the method nor a statistics item.
            if (!statItem || first.size() > 1200)
                ControlFileError(StatPrompts[0], ModuleName,
                                 "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) +
                                     ", format %s%d: \"" + line + "\" needs " +
                                     (BeginsAsNumber(first) && second.empty()
                                          ? "a whole method number or a file name and a statistics code"
                                          : "a file name and a statistics code"));
            method = 1;
            dispositionStatName = first;
            dispositionStatcode = code;
            std::string rest;
            // The whole line was consumed by readLine, so whatever follows the name and the code
            // can be reported only from here; it is not seen by the reads that follow.
            std::getline(words, rest);
            WarnRowSurplus(f.name(), f.tokenLine(), rest, "the line of " + std::string(StatPrompts[0]), 2);
        }
    }
    ReadControlValues2(f, "%s%d", &runoffStatName, &runoffStatcode, StatPrompts[1]);
    for (int g = 0; g < OWN_GRIDS; ++g) {
        ReadControlValue(f, "%s", &fileNames[g], GridItems[g][0]);
        ReadControlValue(f, "%d", &writeCodes[g], GridItems[g][1]);
    }
    ReadSubbasinList();
    ReadControlValue(f, "%d", &readGridSwitch, "read control parameter for storage grids for ");
    readGridSwitch = CheckSwitch(msg, f, "[SiltingUpModel]", "read grids", readGridSwitch, 17);
    // A run that reads the crust's state reads the tracer contents of the standing water with it.
    startStateMode = readGridSwitch == 1 ? 1 : 0;
    if (method == 2) {
        // Methods other than 2 and 3 read nothing more after the grid switch, and method 3 expects
        // its expression block at this place instead of the eight parameters.
        double* p[8] = {&parameters.A, &parameters.B, &parameters.C, &parameters.D,
                        &parameters.E, &parameters.F, &parameters.G, &parameters.H};
        for (int i = 0; i < 8; ++i) ReadControlValue(f, "%lf", p[i], ParameterPrompts[i]);
    } else if (method == 3) {
        ReadExpressionBlock();
    }
}

// This never returns, and ReadSubbasinList relies on that: after a failed check it goes on using
// the token or zone without testing it again.
void siltingupclass::SubbasinError(const std::string& head) {
    *msg << "FATAL: \n-----------------error------------\n" << head << SubbasinHelp << "[end-entry]";
    throw 10;
}

// Reads a row of zone codes and then one rain pause per listed code; a zone that is not listed
// takes the pause of the zone before it. With codes 1, 3, 8, 14 in positions 1 to 4, the rows "1 8
// 14" and "5 6 7" give the pauses 5, 5, 6, 7. Without zones nothing is read and the arrays are
// left alone.
void siltingupclass::ReadSubbasinList() {
    controlfile& f = controlFile;
    const int n = zoneCount;
    if (n < 1 || !zones) return;
    minimumRainPause.assign(static_cast<size_t>(n) + 1, 0.0);
    zoneListed.assign(static_cast<size_t>(n) + 1, 0);
    const long smallest = static_cast<long>(zones->records[1].code);
    const long largest = zones->largestCode;
    long previous = smallest, last = smallest;
    bool first = true;
    int codesRead = 0;
    for (;;) {
        std::string tok;
        long code = 0;
        if (f.readToken(tok) != controlfile::OK || !ParseInt(tok, code))
            SubbasinError("error reading code[" + std::to_string(last) + "] for " + ModuleName);
        // Codes outside 1 to the largest zone code are turned into 0 without a lookup, so they end
        // in the same error as a code in that range that no zone has.
        const int zone = (code >= 1 && code <= largest) ? zones->IndexOfCode(code) : 0;
        if (zone == 0)
            SubbasinError("error! there is no code " + std::to_string(code) + " (from " + ControlSourceName(controlFileName) +
                          ") for a subbasin in " + ModuleName);
        const int previousZone = zones->IndexOfCode(previous);
        // Equal codes are refused as well as falling ones. The marking below treats the zones
        // between the previous code and this one as skipped, which holds only for a strictly
        // rising list.
        if (!first && code <= previous) {
            *msg << "FATAL: subbasin codes of " << ModuleName << " in " << ControlSourceName(controlFileName) << " (line "
                 << f.tokenLine() << ") must rise: " << code << " follows " << previous << "[end-entry]";
            throw 10;
        }
        // Zone 1 is flagged in place of the zone that was named, so one flag still stands for one
        // code read and the row of values keeps its length. If the list is just the largest code,
        // zone 1 takes the single value and all other zones inherit it.
        if (first && code != smallest) {
            // The first listed code's values stand for every zone up to it.
            zoneListed[1] = 1;
            for (int z = 2; z <= zone; ++z) zoneListed[static_cast<size_t>(z)] = 0;
            *msg << "WARNING: the subbasin list of " << ModuleName << " begins with code " << code
                 << ", not with the smallest zone code " << smallest << ": zones of codes " << smallest << " to "
                 << code << " take the first values" << "[end-entry]";
        } else {
            for (int z = previousZone + 1; z < zone; ++z) zoneListed[static_cast<size_t>(z)] = 0;
            zoneListed[static_cast<size_t>(zone)] = 1;
        }
        first = false;
        previous = last = code;
        ++codesRead;
        // Only the largest zone code ends the list. Without it the loop would go on and take the
        // tokens that follow as codes.
        if (code == largest) break;
    }
    SkipRowRest(f, "the sub-basin code row of [" + std::string(ModuleName) + "], ending with the largest zone code " +
                       std::to_string(largest) + ",", codesRead);
    int pausesRead = 0;
    // The zones have to be walked upwards, because an unlisted zone copies the value just stored
    // for its predecessor. Zone 1 is flagged in both branches above, so the unused element 0 is
    // never copied.
    for (int z = 1; z <= n; ++z) {
        if (!zoneListed[static_cast<size_t>(z)]) {
            minimumRainPause[static_cast<size_t>(z)] = minimumRainPause[static_cast<size_t>(z - 1)];
            continue;
        }
        std::string tok;
        double v = 0;
        if (f.readToken(tok) != controlfile::OK || !ParseFinite(tok, v))
            SubbasinError("error reading RainPause[" +
                          std::to_string(static_cast<long>(zones->records[static_cast<size_t>(z)].code)) + "] for " +
                          ModuleName + " (minimum rainpause)");
        // A time without rain: 0 or more.
        CheckControlRange(msg,
                          {f.name(), f.tokenLine(),
                           "[SiltingUpModel], subbasin " +
                               std::to_string(static_cast<long>(zones->records[static_cast<size_t>(z)].code))},
                          "[SiltingUpModel]", "RainPause", v, 10);
        minimumRainPause[static_cast<size_t>(z)] = v;
        ++pausesRead;
    }
    SkipRowRest(f, "the row of minimum rain pauses of [" + std::string(ModuleName) + "]", pausesRead);
}

// Looks for a line beginning with the keyword, gathers the text from "{" to "}", splits it at each
// ";" and compiles the pieces. The results are expressions, programs with the same indices, and
// secondGroup. The codes thrown are 402 for no block found, 400 for no "{" and 401 for no "}".
void siltingupclass::ReadExpressionBlock() {
    controlfile& f = controlFile;
    const std::string keyword = "SiltingUpExpressions";
    auto notFound = [&]() {
        *msg << "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
             << "\"" << ControlSourceName(controlFileName) << "\"" << "[end-entry]";
        throw 402;
    };
    for (;;) {
        std::string line;
        if (f.readLine(line) != controlfile::OK) notFound();
        // An empty line ends the search, also one that holds just the "\r" of a Windows line end.
        // Other lines may stand before the keyword, but no blank one.
        if (line.empty() || line[0] == '\r') notFound();
        if (line.compare(0, keyword.size(), keyword) != 0) continue;
        std::string block = line.substr(keyword.size());
        std::string piece = block;
        auto blankOnly = [](const std::string& s) {
            for (char c : s)
                if (!IsSpace(c)) return false;
            return true;
        };
        // The "{" may stand on a later line, with only blank lines between it and the keyword.
        // piece is the text added last: once it holds something other than spaces and there is
        // still no "{", the reading stops and error 400 follows.
        while (block.find('{') == std::string::npos && blankOnly(piece)) {
            std::string next;
            if (f.readLine(next) != controlfile::OK) break;
            block += "\n" + next;
            piece = next;
        }
        const size_t open = block.find('{');
        if (open == std::string::npos) {
            *msg << "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file "
                 << "\"" << ControlSourceName(controlFileName) << "\"" << "[end-entry]";
            throw 400;
        }
        // The block ends at its "}"; a line that begins a new section or opens another
        // block before it means the "}" is missing (it must not swallow what follows).
        const long openLine = f.tokenLine();
        while (block.find('}', open) == std::string::npos) {
            std::string next;
            const bool more = f.readLine(next) == controlfile::OK;
            const size_t first = more ? next.find_first_not_of(" \t\r") : std::string::npos;
            const bool foreign = more && first != std::string::npos && (next[first] == '[' || next.find('{') != std::string::npos);
            if (!more || foreign) {
                *msg << "FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control "
                        "file "
                     << "\"" << ControlSourceName(controlFileName) << "\"";
                if (foreign)
                    *msg << ": the block opened in line " << openLine << " has no \"}\" before line "
                         << f.tokenLine() << " (\"" << next.substr(first, 60) << "\"), which "
                         << (next[first] == '[' ? "begins another section" : "opens another block");
                else
                    *msg << ": the block opened in line " << openLine << " has no \"}\" before the end of the file";
                *msg << "[end-entry]";
                throw 401;
            }
            block += "\n" + next;
        }
        const size_t close = block.find('}', open);
        const std::string body = block.substr(open + 1, close - open - 1);
        // Without a ";" there is no complete expression in the braces, so the outer loop looks for
        // another line with the keyword.
        if (body.find(';') == std::string::npos) continue;  // not a block: search on
        std::vector<std::string> list;
        size_t start = 0;
        // Spaces are removed inside an expression too: "X = 1; V = X * 2;" becomes "X=1" and
        // "V=X*2". The search for "V=" further down depends on this. Two semicolons in a row leave
        // an empty expression in the list, which keeps its own index.
        for (size_t semi = body.find(';'); semi != std::string::npos; semi = body.find(';', start)) {
            std::string e;
            for (size_t i = start; i < semi; ++i)
                if (!IsSpace(body[i])) e += body[i];
            list.push_back(e);
            start = semi + 1;
        }
        const std::string tail = body.substr(start);
        if (!blankOnly(tail))
            *msg << "WARNING: the text \"" << tail << "\" after the last \";\" of the SiltingUpExpressions block in "
                 << ControlSourceName(controlFileName) << " is ignored (an expression must end with \";\")" << "[end-entry]";
        expressions = std::move(list);
        break;
    }
    // Index of the first expression that contains "V=", or the number of expressions if none does.
    // For X=..; Y=..; Z=..; V=..; it is 3, so the expressions 0 to 2 form the first group.
    secondGroup = static_cast<int>(expressions.size());
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].find("V=") != std::string::npos) {
            secondGroup = static_cast<int>(i);
            break;
        }
    // Each expression is parsed once here; one that does not compile is evaluated as
    // text in every cell, which reports its error exactly.
    programs.resize(expressions.size());
    ExpressionParser parser;
    for (size_t i = 0; i < expressions.size(); ++i) parser.Compile(expressions[i], programs[i]);
}

void siltingupclass::MakeStatistics(statisticdescriptor* descriptors, int descriptorCount) {
    // The statistic receives a pointer into records, which is why the records are members and not
    // locals. They must not be resized while the statistic may still use them, and ReleaseModule
    // clears them only after both statistics are finished. Element 0 is copied along with zones 1
    // to zoneCount.
    auto make = [&](std::unique_ptr<zonalstatistic>& stat, std::vector<zonerecord>& records, std::string& name,
                    int statcode, const char* title) {
        records.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
        for (int z = 0; z <= zoneCount && z < static_cast<int>(zones->records.size()); ++z) {
            records[static_cast<size_t>(z)].code = zones->records[static_cast<size_t>(z)].code;
            records[static_cast<size_t>(z)].share = zones->records[static_cast<size_t>(z)].share;
        }
        int e = 0;
        stat = std::make_unique<zonalstatistic>(&e, msg, descriptors, descriptorCount, RelCellArea, nrows, ncols,
                                                records.data(), zoneCount, statcode, 4, name,
                                                outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                                                outputListCount,
                                                outputListCodes.empty() ? nullptr : outputListCodes.data());
        if (e != 0) throw e;
        stat->WriteHeader(title, ModuleName, descriptors, descriptorCount);
    };
    make(dispositionStat, dispositionZones, dispositionStatName, dispositionStatcode, "Silting_up_disposition_");
    make(runoffStat, runoffZones, runoffStatName, runoffStatcode, "Direct_Discharge_Silting_Up");
}

void siltingupclass::MakeGrids() {
    int next = 1;
    for (int g = 0; g < OWN_GRIDS; ++g) {
        const int k = NextFreeGridIndex(next);
        if (k > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid left, allowed number of grids is (contact the author)" << GRIDTABLE_LAST + 1
                 << "!" << "[end-entry]";
            throw 12;
        }
        int r0 = firstRow;
        long r1 = lastRow;
        // Direct runoff is the one grid that is not a state: it is neither read from a file nor
        // marked for a restart, and it begins each run at 0 in the cells that belong to a zone.
        if (readGridSwitch == 1 && g != DIRECT_RUNOFF) {
            // Holes inside the zone grid's data take the nearest stored value (all rows).
            ReadGrid(fileNames[g], &grids[g], 1, true, true, 0, true, false, false);
            NoteStateInputFile(InputPath(fileNames[g]));  // written again under its name at the end of the run
            // A grid read from a file covers rows 1 to nrows, a new one only firstRow to lastRow.
            // The bounds are registered with the grid because ReleaseModule takes them from the
            // table entry to free it.
            r0 = 1;
            r1 = nrows;
        } else {
            grids[g] = matrix(firstRow, lastRow, 1, ncols, 0);
            for (int r = firstRow; r <= lastRow; ++r) {
                const double* zr = zoneGrid ? zoneGrid[r] : nullptr;
                // Cells outside the zones get nodata, and without a zone grid that is the case for
                // the whole grid.
                for (int c = 1; c <= ncols; ++c) grids[g][r][c] = (zr && zr[c] != nodata) ? 0.0 : nodata;
            }
        }
        RegisterGrid(k, fileNames[g], grids[g], nullptr, 0, GridIdentifiers[g], writeCodes[g], r0, r1);
        gridIndex[g] = k;
        if (g != DIRECT_RUNOFF) SetRestartState(k);  // a restart reads it
        next = k + 1;
    }
}

void siltingupclass::SetWaterInputGrid(bool beforeSnow) {
    if (flowControl == 0) return;
    // The flag is stored even if the water input is already linked, because InitTracers orders its
    // candidates by it. The order of the names follows the water's path: with interception before
    // the snow cover, the snow cover's outflow is the last stage, otherwise the throughfall is.
    // Precipitation is the last choice in both cases.
    interceptionBeforeSnow = beforeSnow;
    if (waterInput) return;
    const int i = beforeSnow ? GetGridIndexOneOf3("snowcover_outflow", "throughfall0", "precipitation")
                             : GetGridIndexOneOf3("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = Entry(i).grid;
}

void siltingupclass::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                 int descriptorCount) {
    *error = 0;
    if (flowControl == 0) return;
    teilmodellklasse::InitTracers(error, count, table, descriptors, descriptorCount);
    // The code is thrown as well as left in *error, so a caller has to be ready for an exception
    // here.
    if (*error != 0) throw *error;
    tracerInflow.assign(static_cast<size_t>(count) + 1, nullptr);
    for (int i = 1; i <= count; ++i) {
        char n[4][100];
        // The same order as the water input: with interception before snow the water
        // comes from the snow cover, which holds the intercepted water's tracers.
        const char* modules[4] = {"interception_model", "snow_model", "irrigation", "input"};
        if (interceptionBeforeSnow) std::swap(modules[0], modules[1]);
        // For tracer 2 the first candidate is "concflux_tracer_2_interception_model", or
        // "concflux_tracer_2_snow_model" after the swap; the irrigation and input grids come last
        // either way.
        for (int k = 0; k < 4; ++k) std::snprintf(n[k], sizeof n[k], "concflux_tracer_%1d_%s", i, modules[k]);
        tracerInflow[static_cast<size_t>(i)] = Entry(GetGridIndexOneOf4(n[0], n[1], n[2], n[3])).grid;
    }
}

void siltingupclass::ReleaseTracers() {
    if (flowControl == 0) return;
    teilmodellklasse::ReleaseTracers();
}

void siltingupclass::FlushOutputBuffers() {
    if (flowControl == 0) return;
    if (dispositionStat) dispositionStat->FlushBuffer();
    if (runoffStat) runoffStat->FlushBuffer();
    // Tracers are counted from 1, so element 0 is passed over, and an empty list gives no pass at
    // all.
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->FlushBuffer();
}

// An error from finishing a statistic is kept in firstError while the rest is released, so a
// failed output does not leave grids allocated. Freed grids are set to null and skipped by a later
// call, such as the destructor's after an explicit release.
void siltingupclass::ReleaseModule() {
    if (flowControl != 0) {
        int firstError = 0;
        for (auto* stat : {&dispositionStat, &runoffStat}) {
            FinishStatistic(*stat, firstError);
        }
        dispositionZones.clear();
        runoffZones.clear();
        for (int g : {DISPOSITION, RAIN_PAUSE, DIRECT_RUNOFF, KINETIC_ENERGY, TILLAGE_DAYS}) {
            if (!grids[g]) continue;
            // The rows have to come from the table entry, as they differ between grids read from
            // file and new ones, and they must be used before ReleaseGrid gives the entry up.
            const gridtableentry& e = Entry(gridIndex[g]);
            free_matrix(grids[g], e.firstRow, e.lastRow, 1, ncols);
            grids[g] = nullptr;
            ReleaseGrid(gridIndex[g]);
            gridIndex[g] = 0;
        }
        minimumRainPause.clear();
        zoneListed.clear();
        expressions.clear();
        programs.clear();
        landuseGrids.clear();
        coverGrids.clear();
        if (firstError != 0) {
            // The throw skips the call at the end of the function, so the base class has to be
            // released here first.
            modelobject::ReleaseModule();
            throw firstError;
        }
    }
    modelobject::ReleaseModule();
}

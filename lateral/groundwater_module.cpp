// Construction of groundwater flow: "[groundwater_flow]", the Use-Pond line, the
// per-layer items, "[groundwater_tuning]", the lake items, the setters and the release.
#include "lateral/groundwater_module.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <sstream>
#include <tuple>

#include "framework/hrurecord.h"
#include "framework/switch_sets.h"
#include "framework/number_parse.h"
#include "framework/known_names.h"
#include "framework/control_ranges.h"
#include "framework/value_ranges.h"

namespace {

// The start-of-sub-step heads name: "_old" before the last '.' of the file part, or
// appended when the file part has no '.'.
std::string OldName(const std::string& name) {
    // Only '/' separates directories here. A dot before the last slash belongs to a directory, so
    // "out.d/head1" becomes "out.d/head1_old", while "out/head1.grd" becomes "out/head1_old.grd".
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "_old";
    return name.substr(0, dot) + "_old" + name.substr(dot);
}

}  // namespace

std::string GroundwaterOldHeadsName(const std::string& name) { return OldName(name); }

// The steps in the body report failure by throwing an int code, which the handlers turn into
// *error, so no exception from the body reaches the caller. The object therefore counts as
// constructed even after a failure, and its destructor runs on whatever was built up to then. Both
// early returns leave *error at 0: a module that is off is no error.
gwflowclass::gwflowclass(int* error, messagestream* m, statisticdescriptor* table, int tableSize,
                         const char* moduleName, const ModelSettings& s, gridtable* registry,
                         const zonetable* zoneTable, const std::vector<hrurecord>* hrus, int nsub)
    : teilmodellklasse(m, moduleName, s, registry, nsub) {
    *error = 0;
    try {
        if (OpenSection(true) == 0) return;
        // The first entry of the list is not counted as a unit: a list of 6 entries means 5 units,
        // and a list of 1 leaves the module running.
        if (hrus && hrus->size() > 1) {
            // Response units have no lateral neighbours: the module stays off, which the
            // user who switched it on is told.
            *msg << "WARNING: response-unit mode ([SpinUp], " << hrus->size() - 1
                 << " units) switches off groundwater flow, which [" << ModuleName
                 << "] switches on: no aquifer is computed, no gw_* grid or statistic is written, the soil exchanges "
                    "no water with the river (line 4 of [unsatzon_model] has no effect, no GWIN or GWEX is "
                    "written) and gives a baseflow of its own (kelsqlat and QB-Red.Faktor of [unsatzon_model]); "
                    "switch [SpinUp] off to run groundwater flow"
                 << "[end-entry]";
            // With 0, IsOn() is false, the setters for the runoff array and the river table ignore
            // their argument, and ReleaseModule skips the part that belongs to this module.
            flowControl = 0;
            CloseControlFile();
            return;
        }
        // Index 0 stands for a grid that is not registered. Without a region grid InRegion accepts
        // each cell, so a run in one process computes the whole area.
        if (int i = GetGridIndex("MPIRegions", true)) mpiRegions = Entry(i).grid;
        if (int i = GetGridIndex("MPIHelper", true)) mpiHelper = Entry(i).grid;
        *msg << "file " << "gwflow" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        descriptors = table;
        descriptorCount = tableSize;
        // Without the soil's zones (soil switched off) the run's zone table stands in.
        if (zoneTable && zoneTable->count > 0) soilZones = *zoneTable;
        else if (zones) soilZones = *zones;

        // The first three readers share one open file and each goes on where the one before
        // stopped, so their order is the order of the lines in the control file. ReadMainSection
        // must also come first because it sets and checks config.layers, by which ReadLayerItems
        // sizes and counts its loop.
        ReadMainSection();
        ReadUsePondFlag();
        ReadLayerItems();
        // Must run before the file is closed, while the read position still stands behind the last
        // item of the last layer. Lines found there hint at a layer number that is too small.
        WarnLinesLeftUnread(controlFile, "the " + std::to_string(config.layers) +
                                             " aquifer layers the number of layers of [groundwater_flow] gives");
        CloseControlFile();
        // Opens the control file anew, hence the close just before.
        ReadTuningSection();

        BindGrids();
        ReplaceLayerOneThickness();
        CheckAquiferGrids();
        BindThawAndSiltingUp();
        CreateGrids();
        StartHeads();
        WarnFixedHeadsBelowBase();
        CreateControlPointFile();
        CreateBalanceStatistics();
        // Comes after the pond flag has been read, because an active lake model refuses to run
        // with config.usePond at 0.
        ReadLakeModelSettings("[lake_model]");
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *error = ERR_MEMORY;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // The readers throw without closing the file, so a failed construction is tidied up here.
    if (controlFile.isOpen()) CloseControlFile();
}

// Frees the tracer grids itself and leaves the module's other grids to FreeCreatedGrids.
// ReleaseModule calls that method too, so after a release with the module on it runs here a second
// time and must cope with grids already freed.
gwflowclass::~gwflowclass() {
    FreeCreatedGrids();
    for (gwtracer& t : tracers) {
        // Entries can be null, above all the unused one for layer 0. The bounds 1..nrows and
        // 1..ncols have to match those of the allocation.
        for (gridmatrix g : t.conc)
            if (g) free_matrix(g, 1, nrows, 1, ncols);
        if (t.mix) free_matrix(t.mix, 1, nrows, 1, ncols);
        if (t.exchange) free_matrix(t.exchange, 1, nrows, 1, ncols);
        if (t.boundary) free_matrix(t.boundary, 1, nrows, 1, ncols);
    }
}

// Reads the items by position, not by key: a value added or moved here shifts the meaning of each
// line after it in existing control files. The checks throw, so later steps can rely on a layer
// number of 1 to 999 and a control cell that is 0 or inside the grid.
void gwflowclass::ReadMainSection() {
    controlfile& f = controlFile;
    gwsettings& c = config;
    ReadControlValue(f, "%d", &c.method, "method in ");
    // Any other method solves no heads at all.
    CheckSwitch(msg, f, "[groundwater_flow]", "method", c.method, ERR_CONTROLFILE);
    ReadControlValue(f, "%d", &c.maxiter, "maxiter in ");
    ReadControlValue(f, "%lf", &c.maxError, "maxerror_allowed in ");
    ReadControlValue(f, "%lf", &c.alpha, "alpha in ");
    ReadControlValue(f, "%lf", &c.sorParameter, "sor-parameter in ");
    // A relaxation factor of 2 or more makes the iteration diverge; 0 or less selects
    // the adaptive factor.
    if (!(c.sorParameter <= 0))
        CheckControlRange(msg, {f.name(), f.tokenLine(), "[groundwater_flow]"}, "[groundwater_flow]", "sor-parameter",
                          c.sorParameter, ERR_CONTROLFILE);
    // Same test as the one that skips the range check above: 0 or -1 turns the adaptive factor on,
    // while 1.2 is checked and leaves it off. A value that is not a number fails the comparison
    // and so goes to the range check too.
    c.adaptive = c.sorParameter <= 0;
    ReadControlValue(f, "%d", &c.gridRead, "grid read parameter in ");
    c.gridRead = CheckSwitch(msg, f, "[groundwater_flow]", "read grids", c.gridRead, 17);
    ReadControlValue(f, "%d", &c.layers, "number of layers in ");
    ReadControlValues2(f, "%d%d", &c.controlRow, &c.controlColumn,
                       "control_row/column for control point fluxes in ");
    // Taken right after the row and column are read, since the next read moves the token line on.
    // Later messages can then still name the place of the two values.
    c.controlCellSource = "control file " + f.name() + ", line " + std::to_string(f.tokenLine());
    ReadControlValue(f, "%s", &c.controlFile, "name of the control point file  ");
    c.controlFile = OutputPath(c.controlFile);
    // Guards the sizes that follow: the layer vector gets one entry more than this number, and
    // eight items are read for each layer.
    if (c.layers < 1 || c.layers > 999) {
        *msg << "FATAL: in modul " << ModuleName << ":\n" << "number of layers (" << c.layers
             << ") must be between 1 and 999 in " << ControlSourceName(controlFileName) << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    // Row 0 is allowed because 0 0 means no control-point file. With 100 rows, 0 to 100 pass and
    // 101 ends the run with code 8.
    if (c.controlRow < 0 || c.controlRow > nrows) {
        *msg << "FATAL: in modul " << ModuleName << ":\n" << "row index (" << c.controlRow
             << ") for output-cell must be between " << 1 << " and " << nrows << " (Input as row col) or 0 0 "
             << "[end-entry]";
        throw 8;
    }
    // A control row with column 0 would read outside the grid.
    if (c.controlColumn < 0 || c.controlColumn > ncols || (c.controlRow > 0 && c.controlColumn == 0)) {
        *msg << "FATAL: in modul " << ModuleName << ":\n" << "column index (" << c.controlColumn
             << ") for output-cell must be between " << 1 << " and " << ncols << " (Input as row col) "
             << "[end-entry]";
        throw 9;
    }
}

// The flag line is optional. Peeking decides whether it is there without consuming anything, so
// when it is missing the same characters are still there for ReadLayerItems as the first heads
// name. That name must therefore not begin with 0 or 1 when the flag line is left out.
void gwflowclass::ReadUsePondFlag() {
    controlfile& f = controlFile;
    const int first = f.peek();
    if (first == '1' || first == '0') {
        config.usePond = first == '1' ? 1 : 0;
        // Consumes the flag and anything behind it, so that the next read starts at the first
        // layer's heads name. Only the first character of the line counts.
        f.skipRestOfLine();
        if (config.usePond == 1) {
            // A registered entry may still have no grid, so both are tested. If either is missing,
            // usePond stays 1 and only pondPresent becomes 0; ReadLakeModelSettings relies on
            // usePond holding what the user asked for.
            const int i = GetGridIndex("ponding_storage", true);
            if (i && Entry(i).grid) {
                pond = Entry(i).grid;
                config.pondPresent = 1;
                *msg << "INFO: in modul " << ModuleName << ": Use-Pond-Flag is " << config.usePond
                     << "\n POND-Grid was found --> PONDs will be used in GW-Model" << "[end-entry]";
            } else {
                config.pondPresent = 0;
                *msg << "INFO: in modul " << ModuleName << ": Use-Pond-Flag is " << config.usePond
                     << "\n POND-Grid was not found --> no PONDs will be used in GW-Model" << "[end-entry]";
            }
        } else {
            config.pondPresent = 0;
            *msg << "INFO: in modul " << ModuleName << ": Use-Pond-Flag is " << config.usePond
                 << "; --> no PONDs will be used in GW-Model" << "[end-entry]";
        }
    } else {
        // A missing flag has the same effect as 0, but nothing is skipped here because the line
        // belongs to the layer items.
        config.usePond = 0;
        config.pondPresent = 0;
        *msg << "INFO: in modul " << ModuleName
             << ": no POND-Grid will be used because Use-Pond-Flag is not present" << "[end-entry]";
    }
}

// Reads four pairs of grid name and write code per layer, all of layer 1 before layer 2. The order
// of the reads is the file format.
void gwflowclass::ReadLayerItems() {
    controlfile& f = controlFile;
    const int n = config.layers;
    // Entry 0 stays unused so that the layer number is the index: 3 layers give 4 entries.
    // Assigning fresh entries also resets grid pointers and counters to their defaults.
    layers.assign(static_cast<size_t>(n) + 1, gwlayer{});
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        ReadControlValue(f, "%s", &L.headsName, "name of grid with hydraulic heads in ");
        // This name is derived, not read, so the control file has no line for it.
        L.headsOldName = OldName(L.headsName);
        ReadControlValue(f, "%d", &L.headsCode, "Writegrid (hydraulic heads) in ");
        ReadControlValue(f, "%s", &L.flowXName, "name of grid with x-transmissivities in ");
        ReadControlValue(f, "%d", &L.flowXCode, "Writegrid x-transmissivities in ");
        ReadControlValue(f, "%s", &L.flowYName, "name of grid with y-transmissivities in ");
        ReadControlValue(f, "%d", &L.flowYCode, "Writegrid y-transmissivities in ");
        ReadControlValue(f, "%s", &L.balanceName, "name of grid with balances in ");
        ReadControlValue(f, "%d", &L.balanceCode, "Writegrid balances in ");
    }
}

// Searches the whole control file again, so the section need not follow the layer items. It is
// optional: without it the defaults in gwsettings hold, among them a frozenDepthScaling of 1.0.
// Keys are found anywhere in a line, not only at its start.
void gwflowclass::ReadTuningSection() {
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
    controlfile& f = controlFile;
    if (FindSection("[groundwater_tuning]", false)) {
        std::string line;
        // Keys of the section: a line with none of them is passed over, and the line
        // read last of a key given twice counts. Both are named up to the next section.
        static const std::vector<std::string> kKeys = {"frozenDepthScaling", "boundaryStatistics",
                                                       "storageStatistics"};
        std::map<std::string, long> keyLines;
        // Becomes false at the header of the next section. From there on the warnings about
        // repeated and unknown keys stop, while the search for the keys themselves goes on until
        // an empty line or the end of the file.
        bool ownLines = true;
        while (f.readLine(line) != controlfile::AT_END) {
            size_t p = line.find_first_not_of(" \t");
            if (p == std::string::npos) {  // an empty line ends the section
                if (!f.eof()) WarnLinesAfterBlank(*msg, f, "[groundwater_tuning]");
                break;
            }
            // Leading blanks must go first, or an indented section header would not be recognised
            // by its first character.
            line.erase(0, p);
            if (line[0] == '[') ownLines = false;
            if (ownLines) {
                bool known = false;
                for (const std::string& key : kKeys) {
                    if (line.find(key) == std::string::npos) continue;
                    known = true;
                    // emplace leaves an existing entry as it is, so for a repeated key
                    // seen->second still holds the earlier line number that the warning quotes.
                    const auto [seen, added] = keyLines.emplace(key, f.tokenLine());
                    if (!added) {
                        *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": " << key
                             << " of [groundwater_tuning] is given again (first on line " << seen->second
                             << "); the later one (line " << f.tokenLine() << ") is read" << "[end-entry]";
                        seen->second = f.tokenLine();
                    }
                }
                const std::vector<keyword> words = KeysBeforeEquals(line);
                if (!known && !words.empty() &&
                    warnings.Allow(msg, "control file " + f.name(), "no key of [groundwater_tuning]"))
                    *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": \""
                         << words.front().word << "\" is no key of [groundwater_tuning] (frozenDepthScaling, "
                         << "boundaryStatistics, storageStatistics) and is not read"
                         << MeantText(words.front().word, kKeys) << "[end-entry]";
            }
            // "boundaryStatistics = <file> <statcode>", "storageStatistics = <file> <statcode>".
            for (auto [key, name, code] : {std::tuple{"boundaryStatistics", &config.boundaryStatName,
                                                      &config.boundaryStatCode},
                                           std::tuple{"storageStatistics", &config.storageStatName,
                                                      &config.storageStatCode}}) {
                if (line.find(key) == std::string::npos) continue;
                const size_t eq = line.find('=');
                // A line without '=' gives an empty text and thus no file name, which the check
                // below refuses.
                std::string text = eq == std::string::npos ? std::string() : line.substr(eq + 1);
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
                const size_t hash = text.find('#');
                // Cuts a comment off before splitting; without '#' the whole text is kept.
                // "boundaryStatistics = gwb.stat 5002 # note" gives the file gwb.stat and the code
                // 5002.
                std::istringstream words(text.substr(0, hash));
                std::string file, codeText, extra;
                words >> file >> codeText;
                long v = 0;
                // The file name cannot contain a blank: "my file.stat 5002" puts "file.stat" where
                // the code belongs and ends the run. A third word is refused as well, and the
                // upper limit keeps the value within an int for the cast below.
                if (file.empty() || !ParseWholeInteger(codeText, v) || v < 0 || v > 999999 ||
                    (words >> extra)) {
                    *msg << "FATAL: in modul " << ModuleName << ": " << key << " in line " << f.tokenLine() << " of "
                         << ControlSourceName(controlFileName) << " must be a file name and a statcode: \""
                         << text << "\"" << "[end-entry]";
                    throw static_cast<int>(ERR_CONTROLFILE);
                }
                *name = file;
                *code = static_cast<int>(v);
            }
            if (line.find("frozenDepthScaling") != std::string::npos) {
                const size_t eq = line.find('=');
                // Unlike the two statistics, a line that names this key without '=' is passed over
                // and the value stays as it was.
                if (eq != std::string::npos) {
                    const std::string text = line.substr(eq + 1);
                    const numberfield field = ReadNumberField(text, 0, "", true);
                    const double v = field.value;
                    // Only blanks, tabs and a carriage return from a Windows line end may follow
                    // the number; other text left behind it ends the run.
                    const bool trailing = text.find_first_not_of(" \t\r", field.end) != std::string::npos;
                    if (field.status != numberfield::OK || trailing) {
                        *msg << "FATAL: in modul " << ModuleName << ": frozenDepthScaling in line "
                             << f.tokenLine() << " of " << ControlSourceName(controlFileName) << " is not a number: \"" << text
                             << "\"" << "[end-entry]";
                        throw static_cast<int>(ERR_CONTROLFILE);
                    }
                    CheckControlRange(msg, {f.name(), f.tokenLine(), "[groundwater_tuning]"}, "[groundwater_tuning]",
                                      "frozenDepthScaling", v, ERR_CONTROLFILE);
                    // Reached only after the number and its range have been checked; of several
                    // such lines the last one wins.
                    config.frozenDepthScaling = v;
                }
            }
        }
    }
    CloseControlFile();
}

// Decides in steps: no lake grid or a switch of 0 leaves lakeCodes null and lakeInitMethod at 0.
// Only an active lake model needs the pond flag, the pond grid and a valid initialization method,
// and lacking one of them ends the run. Without a lake grid the control file is not even opened.
void gwflowclass::ReadLakeModelSettings(const char* section) {
    if (!GetGridIndex("lake_codes", true)) {
        *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n" << "Lake modelling is switched off for "
             << ModuleName << ".\n" << "[end-entry]";
        return;
    }
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
    FindSection(section, true);
    const std::string item = std::string("flow control parameter for ") + section;
    ReadControlValue(controlFile, "%d", &config.lakeSwitch, item.c_str());
    config.lakeSwitch = CheckSwitch(msg, controlFile, "[lake_model]", "switch", config.lakeSwitch, ERR_CONTROLFILE);
    if (config.lakeSwitch == 0) {
        CloseControlFile();
        return;
    }
    // Tests what the user set, not whether the grid exists: a missing pond grid has its own
    // message further down.
    if (config.usePond == 0) {
        *msg << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
             << "Error in initialization method for " << section << ".\n" << "pond_use must be set in "
             << ModuleName << "\n" << "for using the " << section << "\n\n=======================================\n"
             << "[end-entry]";
        throw 214;
    }
    const std::string item2 = std::string("initialization method for ") + section;
    ReadControlValue(controlFile, "%d", &config.lakeInitMethod, item2.c_str());
    CloseControlFile();
    // The index cannot be 0 here, because the first test of the method has already returned in
    // that case.
    lakeCodes = Entry(GetGridIndex("lake_codes", true)).grid;
    const int pi = GetGridIndex("ponding_storage", true);
    if (!pi || !Entry(pi).grid) {
        *msg << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
             << "\nLAKE-grid was found, but no POND-Grid. For using lakes," << "\nboth grids must be present."
             << "\n\n=======================================\n" << "[end-entry]";
        throw 28;
    }
    // Binds the grid again even if ReadUsePondFlag has done so; config.pondPresent keeps the
    // result found there.
    pond = Entry(pi).grid;
    // Checked after the grids, so with both a wrong method and no pond grid the run ends with 28
    // and not 214.
    if (config.lakeInitMethod != 1 && config.lakeInitMethod != 2) {
        *msg << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n "
             << "Error in initialization method for " << section << ".\n" << "Lake initialization method ("
             << config.lakeInitMethod << ") not valid.\n"
             << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
             << "In either case, theta_soil will be set to saturation,\n"
             << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
             << "will be set to 0." << "\n\n=======================================\n" << "[end-entry]";
        throw 214;
    }
}

// Takes the number unchecked; SubstepSeconds uses 1 in place of 0 or less. It sets the length of a
// sub-step: a timeInterval of 60 with 4 sub-steps gives 60 * 60 / 4 = 900 s.
void gwflowclass::SetSubsteps(int n) {
    substeps = n;
}

// Ignored while the module is off, so the pointer then stays null.
void gwflowclass::SetQgArrays(double** qg) {
    if (flowControl) QgArrays = qg;
}

void gwflowclass::SetRiverflowTable(riverflowrecord* table) {
    if (flowControl) riverflowTable = table;
}

// Writes what is still buffered, then frees, then closes the statistics. An error from closing
// them is kept in firstError and thrown only at the very end, so that it does not prevent the
// release of the base class.
void gwflowclass::ReleaseModule() {
    int firstError = 0;
    if (flowControl > 0) {
        if (controlActive) {
            // Has to precede the clearing of the buffers, which hold rows not yet written. If the
            // module was never initialized, they are dropped without writing.
            if (initialized == 1) WriteControlPointFluxes();
            // Swapping with an empty temporary gives the memory back, which clear() need not do.
            std::vector<long>().swap(controlDates);
            std::vector<double>().swap(controlValues);
            // Keeps a second release from writing the control-point rows again.
            controlActive = false;
        }
        FreeCreatedGrids();
        FinishStatistic(boundaryStatistic.statistic, firstError);
        FinishStatistic(storageStatistic.statistic, firstError);
    }
    modelobject::ReleaseModule();
    if (firstError) throw firstError;
}

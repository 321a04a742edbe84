// Construction of the unsaturated zone, its main section "[unsatzon_model]" and the
// sub-basin parameter table.
#include "unsatzone/unsatzone_module.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <sstream>

#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/plausible_bands.h"
#include "framework/value_ranges.h"
#include "settings/multilayer_landuse_table.h"
#include "settings/soil_table.h"
#include "framework/switch_sets.h"

namespace {

// Entry i labels config.statistics[i] in error messages, so the order here must match both the
// enumeration behind STAT_COUNT and the order of the lines in the control file. The texts take no
// part in finding a line: reading is purely by position.
const char* const kStatisticItems[STAT_COUNT] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// Column 0 is the label for the grid's file name and column 1 the label for its write code, which
// ReadMainSection reads as two separate values. Row i belongs to config.outputs[i], so inserting
// or moving a row means doing the same in the control file and the enumeration.
const char* const kOutputItems[OUT_COUNT][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Labels for the six files written for the control cell, in the order they are read into
// config.detailFiles.
const char* const kDetailItems[6] = {"Name of the Qbottom-file in ",   "Name of the Theta-file in ",
                                     "Name of the hhyd-file in ",      "Name of the Otherdata file in ",
                                     "Name of the etr-detail file in ", "Name of the interflow file in "};

// Appended to the fatal messages of the sub-basin table. Its example shows the gap rule that
// ReadSubbasinTable applies: a zone that is not listed inherits from the next lower listed one.
const char* const kGroupText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and "
    "the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

const char* const kErrorHead = "FATAL: \n-----------------error------------\n";

// A whole token as a finite number / an integer.
bool wholeDouble(const std::string& t, double& v) {
    return ParseFiniteNumber(t, v);
}
bool wholeInt(const std::string& t, int& v) {
    return ParseWholeInteger(t, v);
}

}  // namespace

// Builds the module in one pass: open the section, rank the zones, read the settings, then bind
// grids and set up state and output. Failures do not leave as exceptions: each ends up as a number
// in *error, so the caller must test that before using the object. Because the constructor still
// returns normally then, the destructor runs even for a module that was only partly set up.
unsatzonmodellklasse::unsatzonmodellklasse(int* error, messagestream* m, statisticdescriptor* table,
                                           int tableSize, const char* moduleName, const ModelSettings& s,
                                           gridtable* registry, const irrigationtable* irrigationTable,
                                           const processregionlists* links, int nsub)
    : teilmodellklasse(m, moduleName, s, registry, nsub) {
    *error = 0;
    try {
        // This early return leaves *error at 0, so a module that is switched off counts as a
        // success. The getters below tell the two states apart through flowControl.
        if (OpenSection(true) == 0) return;  // off: nothing read, nothing allocated
        irrigation = irrigationTable;
        riverLinks = links;
        descriptors = table;
        descriptorCount = tableSize;
        *msg << "file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        // Looked up only if no region grid has been set yet. An index of 0 means no such grid, and
        // the pointer then stays as it was.
        if (!mpiRegions) {
            if (int i = GetGridIndex("MPIRegions", true)) mpiRegions = Entry(i).grid;
            if (int i = GetGridIndex("MPIHelper", true)) mpiHelper = Entry(i).grid;
        }
        vegetationLayers = VegetationLayerCount(multiLayerLanduseTable);
        // Must come before ReadMainSection: the sub-basin table is sized by soilZones.count, and
        // its codes are checked against the ranked zones.
        RankSoilModelZones(soilZoneGrid, soilZones);

        ReadMainSection();
        // The file is closed and opened again between sections so that each reader begins with a
        // freshly opened file, not at the place where the previous one stopped.
        CloseControlFile();
        OpenControlFile();
        ReadHeatSection();
        CloseControlFile();
        OpenControlFile();
        ReadTuningSection();
        CloseControlFile();
        // The simple permafrost section is read only if the heat model is off and all three grids
        // exist. The chain stops at the first grid that is not found, and the section is then not
        // looked at.
        if (!heat.on() && GetGridIndex("PermafrostThawDepth", true) && GetGridIndex("SnowFreeDaysGrid", true) &&
            GetGridIndex("ThawCoeffPermaFrost", true)) {
            OpenControlFile();
            ReadPermafrostSection();
            CloseControlFile();
        }

        BindGrids();
        MakeStatistics();
        SetUpStateAndRegister();
        MakeDrainageAndPondStatistics();
        InitLakeModel("[lake_model]");
        SetUpDetailFiles();
        MakeOptionTag();
        if (heat.on()) CompleteSoilTable();
        SetUpGlaciers();
        WriteStartLines();
        // The layered snow properties and grids are handled only if the first call reports a value
        // above 0.
        if (ReadLayeredSnowModel() > 0) {
            ReadLayeredSnowProperties();
            InitLayeredSnowGrids();
        }
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *error = ERR_MEMORY;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // A reader that throws leaves the control file open, because the closing call after it is
    // skipped. This line closes it on that path; after a normal run the test finds nothing to do.
    if (controlFile.isOpen()) CloseControlFile();
}

unsatzonmodellklasse::~unsatzonmodellklasse() { ReleaseOwnedMemory(); }

// Reads one "name code" line of the control file. Both parts are taken as tokens and the code must
// be an integer as a whole, so "2x" is refused instead of being read as 2. Whatever follows the
// code on the line is skipped.
void unsatzonmodellklasse::ReadNameAndCode(namedcode& out, const char* item) {
    controlfile& f = controlFile;
    std::string name, code;
    // The chain stops at the first failure, so the message below may show an empty name or code:
    // that tells which of the two was missing.
    const bool ok = f.readToken(name) == controlfile::OK && f.readToken(code) == controlfile::OK &&
                    wholeInt(code, out.code);
    if (!ok)
        ControlFileError(item, ModuleName,
                         "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) +
                             ", format %s%d: \"" + name + " " + code + "\" needs a name and a whole integer code");
    out.name = name;
    if (f.skipRestOfLine() == controlfile::TOO_LONG) {
        *msg << "FATAL: line " << f.tokenLine() << " of the control file " << f.name() << " is too long"
             << "[end-entry]";
        // The cast matters: the constructor's catch (int) matches only an exact int. A thrown
        // value of an enumeration type would fall through to catch (...) and be reported as
        // ERR_OTHER_EXCEPTION.
        throw static_cast<int>(ERR_CONTROLFILE);
    }
}

// Reads the section strictly by position, so the order of the calls is the file format: moving,
// adding or dropping one shifts every later value. Checks that fail throw a number, which the
// constructor hands on in *error.
void unsatzonmodellklasse::ReadMainSection() {
    controlfile& f = controlFile;
    unsatzonesettings& c = config;
    ReadControlValue(f, "%d", &c.method, " methode of ");
    // Kept because tokenLine() moves on with every read, and the check of the method further down
    // must still name this line.
    const long methodLine = f.tokenLine();  // checked after the control cell, as before
    ReadControlValue(f, "%d", &c.surfaceWaterInteraction, " surface water interaction parameter of ");
    // Stored with the settings, so that later messages can still name the line after reading has
    // moved on.
    c.surfaceWaterInteractionLine = f.tokenLine();
    c.surfaceWaterInteraction = CheckSwitch(msg, f, "[unsatzon_model]", "surface water interaction",
                                            c.surfaceWaterInteraction, ERR_CONTROLFILE);
    // Pond, drainage and clay are on at 1 only.
    ReadControlValue(f, "%d", &c.pond, " pond parameter of ");
    c.pond = CheckSwitch(msg, f, "[unsatzon_model]", "pond", c.pond, ERR_CONTROLFILE);
    ReadControlValue(f, "%d", &c.drainage, " drainage parameter of ");
    c.drainage = CheckSwitch(msg, f, "[unsatzon_model]", "drainage", c.drainage, ERR_CONTROLFILE);
    ReadControlValue(f, "%d", &c.clay, " clay parameter ");
    c.clay = CheckSwitch(msg, f, "[unsatzon_model]", "clay", c.clay, ERR_CONTROLFILE);
    ReadControlValue(f, "%lf", &c.kSatClay, " k_sat. for clay  ");
    ReadControlValue(f, "%lf", &c.iniGwLevel, " ini_gw_level  ");
    for (int i = 0; i < STAT_COUNT; ++i) ReadNameAndCode(c.statistics[i], kStatisticItems[i]);
    for (int i = 0; i < OUT_COUNT; ++i) {
        ReadControlValue(f, "%s", &c.outputs[i].name, kOutputItems[i][0]);
        ReadControlValue(f, "%d", &c.outputs[i].code, kOutputItems[i][1]);
    }
    ReadControlValues2(f, "%d%d", &c.controlRow, &c.controlColumn, "control_row/column for control point in ");
    // Remembered before the six file names are read, so that the warning about a nodata cell
    // points at the row and column, not at the last file name.
    const long controlCellLine = f.tokenLine();
    for (int i = 0; i < 6; ++i) {
        ReadControlValue(f, "%s", &c.detailFiles[i], kDetailItems[i]);
        c.detailFiles[i] = OutputPath(c.detailFiles[i]);
    }
    // Indices count from 1, and 0 is accepted as "no control cell". With nrows = 120, the values 0
    // to 120 pass, while -1 and 121 stop the start with code 8.
    if (c.controlRow < 0 || c.controlRow > nrows) {
        *msg << "FATAL: in modul " << ModuleName << ":\n" << "row index (" << c.controlRow
             << ") for output-cell must be between " << 1 << " and " << nrows << " (Input as row col) or 0 0 "
             << "[end-entry]";
        throw 8;
    }
    // Same rule as for the row, but with its own code 9. Row and column are tested separately, so
    // a pair such as 0 and 5 passes; the nodata test below then skips it, as it needs both to be
    // at least 1.
    if (c.controlColumn < 0 || c.controlColumn > ncols) {
        *msg << "FATAL: in modul " << ModuleName << ":\n" << "column index (" << c.controlColumn
             << ") for output-cell must be between " << 1 << " and " << ncols << " (Input as row col) "
             << "[end-entry]";
        throw 9;
    }
    // A cell of the grid that the soil model does not compute has no values to write.
    if (c.controlRow >= 1 && c.controlColumn >= 1 && !IsValid(c.controlRow, c.controlColumn)) {
        *msg << "WARNING: control file " << f.name() << ", line " << controlCellLine << ": the control cell (row "
             << c.controlRow << ", column " << c.controlColumn << ") of [" << ModuleName
             << "] is a nodata cell of the soil model's zone grid, which the soil model does not compute; none of "
                "its six detail files (";
        for (int i = 0; i < 6; ++i) *msg << (i ? ", " : "") << c.detailFiles[i];
        *msg << ") is written" << "[end-entry]";
    }
    CheckSwitch(msg, {f.name(), methodLine, "[unsatzon_model]"}, FindSwitchSet("[unsatzon_model]", "method"),
                c.method, 91,
                std::string("in modul ") + ModuleName + ":\n" + "invalid method (" + std::to_string(c.method) +
                    ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                    "Differences with dynamically calculated timestep");
    // Read here because the table stands between the detail files and the start-state mode in the
    // control file. It also relies on the stream being exactly at the code row.
    ReadSubbasinTable();
    ReadControlValue(f, "%d", &c.startStateMode, "read control parameter for storage grids for ");
    c.startStateMode = CheckSwitch(msg, f, "[unsatzon_model]", "start-state mode", c.startStateMode, ERR_CONTROLFILE);
    std::string storage;
    ReadControlValue(f, "%s", &storage, "name of the storage content file ");
    // The process rank keeps parallel processes from sharing one file: "storage" becomes
    // "storage_0" on rank 0 and "storage_1" on rank 1. The output directory is not part of the
    // stored name; OutputPath is applied only where the name is used.
    c.storageFileName = storage + "_" + std::to_string(processRank);
    // Snow, surface routing, evapotranspiration and river routing write their blocks
    // into this file as well: it is claimed once, for all of them.
    // (Appended piece by piece: g++ 12 warns about a literal followed by a temporary.)
    ClaimOutputFile(OutputPath(c.storageFileName), "storage content file",
                    std::string("[").append(ModuleName).append("]"), msg, false);
    // Only method 3 has these further entries in the control file. With another method they are
    // not consumed.
    if (c.method == 3) {
        ReadControlValue(f, "%lf", &c.minDynamicStep, "minimum dynamic time step in secounds ");
        // The inner-step count of a sub-step is at most its length over the minimum step,
        // and that count must be a whole number the loop can hold.
        const double subStep = timeInterval * 60.0 / std::max(1, GetSubsteps());
        // Example: a time interval of 60 min with 4 sub-steps gives 900 s per sub-step, and a
        // minimum of 0.5 s allows up to 1800 inner steps. A minimum of 1e-7 s would need 9e9
        // steps, more than an int holds, and is refused. The comparisons are written negated so
        // that a NaN or an infinite quotient also ends in the error branch.
        if (!std::isfinite(c.minDynamicStep) || !(c.minDynamicStep > 0) ||
            !(std::ceil(subStep / c.minDynamicStep) <= std::numeric_limits<int>::max())) {
            *msg << "FATAL: in modul " << ModuleName << ": the minimum dynamic time step " << c.minDynamicStep
                 << " s (control file " << f.name() << ", line " << f.tokenLine()
                 << ") must be above 0 s and allow at most " << std::numeric_limits<int>::max()
                 << " inner steps in a sub-step of " << subStep << " s" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        ReadNameAndCode(c.substepsStatistic, "name of the SUBSTEPSstatfiles in ");
        ReadControlValue(f, "%s", &c.substepsGrid.name, "name of SUBSTEPS-Grids for ");
        ReadControlValue(f, "%d", &c.substepsGrid.code, "Writegrid SUBSTEPS-Grid in   ");
    }
}

// Fills the per-zone parameter arrays in three passes: the code row, six parameter rows, then the
// final codes. Arrays are indexed by zone rank from 1. Example with zones 1, 3, 8, 14 and the code
// row "1 8 14": ranks 1, 3 and 4 are listed and rank 2 is a gap. A row "10 20 30" then gives 10,
// 10, 20, 30 before conversion.
void unsatzonmodellklasse::ReadSubbasinTable() {
    controlfile& f = controlFile;
    const int Z = soilZones.count;
    const size_t size = static_cast<size_t>(Z) + 1;
    subbasinparameters& p = subbasins;
    // Until the last loop, codes serves as a marker: above 0 the rank is listed and has a value in
    // each row, -1 is a gap, and 0 was never reached by the code row.
    p.codes.assign(size, 0);
    for (std::vector<double>* a : {&p.kelsqd, &p.kelsqi, &p.channelDensity, &p.kelsqlat, &p.qbReduction,
                                   &p.snowRunoffFraction})
        a->assign(size, 0.0);
    auto codeOf = [&](int i) { return static_cast<int>(soilZones.records[static_cast<size_t>(i)].code); };
    const int smallest = codeOf(1), largest = soilZones.largestCode;

    // 1. Codes row, ascending from the smallest to the largest zone code.
    int prev = smallest, lastRead = smallest;
    bool first = true;
    int firstCode = 0;
    int codesRead = 0;
    // The row ends at the largest zone code, not after a given number of values, so that code must
    // be listed. A token that is missing or no integer stops the start with code 10.
    while (true) {
        std::string tok;
        int c = 0;
        if (f.readToken(tok) != controlfile::OK || !wholeInt(tok, c)) {
            *msg << kErrorHead << "error reading code[" << lastRead << "] for " << ModuleName << kGroupText
                 << "[end-entry]";
            throw 10;
        }
        // IndexOfCode gives the rank of a zone code, and 0 stands for a code that no zone has.
        const int index = soilZones.IndexOfCode(c);
        if (c < 1 || c > largest || index == 0) {
            *msg << kErrorHead << "error! there is no code " << c << " (from " << ControlSourceName(controlFileName)
                 << ") for a subbasin in " << ModuleName << kGroupText << "[end-entry]";
            throw 10;
        }
        // The first code is exempt because lastRead starts at the smallest zone code; without the
        // exemption a row beginning with that code would be refused as a repeat. Later on, equal
        // codes are refused as well as falling ones.
        if (!first && c <= lastRead) {
            // Values would otherwise land on other sub-basins than the ones listed.
            *msg << kErrorHead << "error! the subbasin codes must rise: code " << c << " (from " << ControlSourceName(controlFileName)
                 << ") follows code " << lastRead << " in " << ModuleName << kGroupText << "[end-entry]";
            throw 10;
        }
        if (first) firstCode = c;
        first = false;
        lastRead = c;
        p.codes[static_cast<size_t>(index)] = c;
        const int prevIndex = soilZones.IndexOfCode(prev);
        // At least one rank was skipped between the previous code and this one. For the first
        // code, prev is still the smallest zone code, so the comparison starts from rank 1.
        if (prevIndex + 1 < index) {
            if (prev == smallest && p.codes[1] == 0) p.codes[static_cast<size_t>(prevIndex)] = smallest;
            // Marks the skipped ranks, so that the parameter rows read no value for them and copy
            // the one below.
            for (int j = prevIndex + 1; j < index; ++j) p.codes[static_cast<size_t>(j)] = -1;
        }
        prev = c;
        ++codesRead;
        if (c == largest) break;
    }
    SkipRowRest(f, "the sub-basin code row of [" + std::string(ModuleName) + "], ending with the largest zone code " +
                       std::to_string(largest) + ",", codesRead);
    // With zones 1, 3, 8, 14, a row starting at 8 skips rank 2, which also marks rank 1 as listed.
    // A row starting at 3 skips nothing, so rank 1 keeps the marker 0 and copies the 0 held in
    // element 0. The message names whichever case applies.
    if (firstCode != smallest) {
        *msg << "WARNING: the subbasin codes of " << ModuleName << " in " << ControlSourceName(controlFileName)
             << " begin with code " << firstCode << ", not with the smallest zone code " << smallest << ": zone "
             << smallest
             << (p.codes[1] > 0 ? " takes the first value of every parameter row"
                                : " takes 0 for every parameter")
             << "[end-entry]";
    }

    // 2. Parameter rows; a gap takes the converted value of the index below it.
    struct rowdef {
        std::vector<double>* values;
        // Must start with "error reading " and end with "[": the text is used whole in error
        // messages, and is cut down at both ends to name the row for SkipRowRest.
        const char* text;
        int conversion;  // 0 as read, 1 hours to minutes, 2 inverse scale
        const valuerange* range;  // of the value as read; null: every value has a meaning
    };
    // Allowed ranges of the rows kept as read: a negative density or maximum baseflow,
    // or a fraction beyond [0, 1], would make water from nothing.
    static constexpr valuerange kChannelDensity{"channel network density", 0, 1e9};
    static constexpr valuerange kMaxBaseflow{"QB-Red.Faktor", 0, 1e9};
    static constexpr valuerange kSnowRunoffFraction{"SnowRunoff_fraction", 0, 1};
    // The order of the entries is the order of the rows in the control file. The range is given
    // only for rows that are kept as read; converted rows handle odd values in the conversion
    // itself.
    const rowdef rows[6] = {{&p.kelsqd, "error reading kelsqd[", 1, nullptr},
                            {&p.kelsqi, "error reading kelsqi[", 1, nullptr},
                            {&p.channelDensity, "error reading channel network density[", 0, &kChannelDensity},
                            {&p.kelsqlat, "error reading kelsqlat[", 2, nullptr},
                            {&p.qbReduction, "error reading QB-Red.Faktor[", 0, &kMaxBaseflow},
                            {&p.snowRunoffFraction, "error reading SnowRunoff_fraction[", 0, &kSnowRunoffFraction}};
    for (const rowdef& row : rows) {
        std::vector<double>& v = *row.values;
        int valuesRead = 0;
        // Reset for each row, so the plausibility warning appears at most once per parameter and
        // not once per sub-basin.
        bool bandWarned = false;
        for (int i = 1; i <= Z; ++i) {
            const size_t I = static_cast<size_t>(i);
            // Works only because i rises: the element below is already final. It holds the
            // converted value, so copying it must skip the conversion below, or it would be
            // applied twice. Rank 1 falls back on element 0, which was set to 0.
            if (p.codes[I] <= 0) {
                v[I] = v[I - 1];
                continue;
            }
            std::string tok;
            double x = 0;
            if (f.readToken(tok) != controlfile::OK || !wholeDouble(tok, x)) {
                *msg << kErrorHead << row.text << p.codes[I] << "] for " << ModuleName << kGroupText
                     << (row.values == &p.qbReduction ? "\n" : "") << "[end-entry]";
                throw 10;
            }
            // Tested on the value as written in the file, before any conversion, so that the
            // message shows the number the user typed.
            if (row.range)
                CheckValueRange(msg, {f.name(), f.tokenLine(), "subbasin " + std::to_string(p.codes[I])},
                                *row.range, x, 10);
            // A row's first value outside its plausible band is named (the baseflow in
            // another unit).
            if (row.range && !bandWarned)
                bandWarned = WarnOutsidePlausibleBand(msg, {f.name(), f.tokenLine(), "subbasin " + std::to_string(p.codes[I])},
                                                      "[unsatzon_model]", row.range->key, x);
            // A recession constant below 0.001 h is held as the shortest, 0.06 min; below 0
            // it has no reading of its own, and a lost digit would empty the storage at once.
            if (row.conversion == 1 && x < 0)
                *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": subbasin "
                     << p.codes[I] << ": " << (row.values == &p.kelsqd ? "kelsqd" : "kelsqi") << " = " << ValueText(x)
                     << " h is below 0 and is held as the shortest recession constant, 0.06 min" << "[end-entry]";
            // A negative kelsqlat makes the baseflow QB-Red.Faktor at any depth of the table:
            // a reading of its own, but a lost digit gives it as well.
            if (row.conversion == 2 && x < 0)
                *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": subbasin "
                     << p.codes[I] << ": kelsqlat = " << ValueText(x)
                     << " is below 0: its inverse is held as 0, so the baseflow is QB-Red.Faktor at any depth of "
                        "the groundwater table"
                     << "[end-entry]";
            // Hours become minutes: 0.5 becomes 30, and anything under 0.001 becomes 0.06, the
            // same as 0.001 * 60, so there is no jump at the limit and the result stays above 0.
            // The inverse scale turns 0.4 into 2.5, a negative value into 0 and 0 into infinity.
            // Naming the zero case also makes -0 give plus infinity, where a plain division would
            // give minus infinity.
            if (row.conversion == 1)
                x = x < 0.001 ? 0.06 : x * 60;
            else if (row.conversion == 2)
                x = x < 0 ? 0.0 : (x == 0 ? std::numeric_limits<double>::infinity() : 1.0 / x);
            v[I] = x;
            ++valuesRead;
        }
        // Steps over the fixed prefix and drops the bracket: "error reading kelsqd[" becomes
        // "kelsqd".
        std::string name = row.text + std::strlen("error reading ");
        if (!name.empty() && name.back() == '[') name.pop_back();
        SkipRowRest(f, "the row of " + name + " of [" + std::string(ModuleName) + "], one value per listed sub-basin,",
                    valuesRead);
    }
    // 3. Every index carries its zone code.
    for (int i = 1; i <= Z; ++i) p.codes[static_cast<size_t>(i)] = codeOf(i);
}

// Null if the module is off or the table was not filled. Otherwise the array is indexed by zone
// rank from 1, in minutes, and remains the property of this module: the pointer ends with it or
// with a new fill of the table.
const double* unsatzonmodellklasse::GetDirectflowRecessionConstants() const {
    return flowControl && !subbasins.kelsqd.empty() ? subbasins.kelsqd.data() : nullptr;
}

// Same terms as for the direct flow constants: rank from 1, minutes, null when there is nothing to
// give.
const double* unsatzonmodellklasse::GetInterflowRecessionConstants() const {
    return flowControl && !subbasins.kelsqi.empty() ? subbasins.kelsqi.data() : nullptr;
}

// Gives the name with the process rank but without the output directory. The pointer refers to the
// stored string, so it must not outlive the module or a change of that name.
const char* unsatzonmodellklasse::GetStorageFileName() const {
    return flowControl ? config.storageFileName.c_str() : nullptr;
}

// Sized by the number of soil zones, so it can be called only after the constructor has ranked
// them. A module that is off allocates nothing.
void unsatzonmodellklasse::AllocateExchangeArrays(int tracers, bool withRiverflowTable) {
    if (!flowControl) return;
    try {
        exchange.Allocate(tracers, soilZones.count, withRiverflowTable);
    } catch (const std::bad_alloc&) {
        // Caught here because this call runs outside the constructor, whose handler would
        // otherwise turn the failure into ERR_MEMORY.
        MemoryError(1);
    }
}

// Builds a short tag of the active options from the switches, and therefore has to follow
// ReadMainSection. Flow times and drainage alone give "+ft,+dr,".
void unsatzonmodellklasse::MakeOptionTag() {
    std::string t;
    if (flowTimes) t += "+ft,";
    if (irrigation) t += "+ir,";
    if (config.surfaceWaterInteraction == 1) t += "+srf1";
    if (config.surfaceWaterInteraction >= 2) t += "+srf2,";
    if (config.drainage == 1) t += "+dr,";
    if (config.clay == 1) t += "+cl,";
    if (config.pond == 1) t += "+po,";
    // The longest combination, "+ft,+ir,+srf2,+dr,+cl,+po,", has 26 characters, so the limit of 30
    // cuts nothing now. A further option of more than 4 characters could be cut.
    optionTag = t.substr(0, 30);
}

// Construction of the snow model, its [snow_model] section and the wiring operations.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/number_parse.h"
#include "framework/control_ranges.h"
#include "framework/value_ranges.h"
#include "settings/multilayer_landuse_table.h"
#include "snow/melt_methods.h"
#include "snow/snow_module.h"
#include "framework/switch_sets.h"


// Builds the snow model from its control file section and connects it to the shared grids. The
// constructor reads the parameters first, then makes the statistics, binds the inputs and creates
// the states, because each stage uses what the earlier ones set. Integer codes thrown in that
// guarded part end up in the error argument. The wiring operations further down run on the
// finished object and attach water input, lakes, snow layers and the Qg arrays; several of them
// return at once when flowControl is 0.
schneemodellklasse::schneemodellklasse(int* error, messagestream* m, statisticdescriptor* table, int tableSize,
                                       const char* sectionName, const ModelSettings& s, gridtable* gt, int spinUpSw,
                                       const std::vector<hrurecord>* hrus)
    : teilmodellklasse(m, sectionName, s, gt, 1) {
    *error = 0;
    statTable = table;
    statTableSize = tableSize;
    spinUp = spinUpSw;
    hruList = hrus;
    // Starts with the model's own rows; ReadSnowSection widens the range to the whole grid for the
    // slide methods.
    snowFirstRow = firstRow;
    snowLastRow = lastRow;
    // The base part: a missing section or a bad switch or interval is not caught here.
    if (OpenSection(true) == 0) return;
    // From here on a thrown integer becomes the error code, and a thrown 0 is replaced so that it
    // cannot be taken for success. constructed is set as the last statement, so it marks a run
    // through the whole block.
    try {
        *msg << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        elevation = Entry(2).grid;
        // The kernels mark a snow-free pack and an empty firn layer with the run's nodata.
        par.nodata = gpar.nodata = nodata;
        RankSoilModelZones(soilZoneGrid, soilZones);
        // Both MPI grids are optional and are looked up only if the region grid is not bound yet.
        if (!mpiRegions) {
            mpiRegions = BindOptional("MPIRegions");
            mpiHelper = BindOptional("MPIHelper");
        }
        layerCount = multiLayerLanduseTable ? multiLayerLanduseTable->LayerCount() : 1;
        // At least one layer is kept, so landuse1 is bound even without a multilayer table.
        if (layerCount < 1) layerCount = 1;
        // Slot 0 stays null because layers count from 1: three layers give four slots, filled from
        // landuse1 to landuse3.
        landuseLayers.assign(static_cast<size_t>(layerCount) + 1, nullptr);

        // Has to come before the statistics, which need the names and codes read here, and before
        // the grids, whose row range and set depend on the method.
        ReadSnowSection();
        CloseControlFile();

        MakeStatistic(ST_OUTFLOW, "snow_melt_(effective_outflow_from_snow_cover)___", 4);
        MakeStatistic(ST_MELT_ONLY, "snow_melt_only(effective_outflow_from_snow_cover)___", 4);
        MakeStatistic(ST_STORAGE, "snow_storage_in_mm___", 3);
        MakeStatistic(ST_DAYS, "snow_days____", 3);
        MakeStatistic(ST_AGE, "snow_age____", 3);
        MakeStatistic(ST_PSNOW, "p_snow____", 3);
        MakeStatistic(ST_PRAIN, "p_rain____", 3);
        MakeStatistic(ST_ALBEDO, "albedo____", 3);
        // Methods from 5 upwards read the names of these statistics in any case, but the
        // statistics are made only for the methods that compute the quantities.
        if (snowkernel::IsEnergyBalanceMethod(par.method)) {
            MakeStatistic(ST_SNOWTEMP, "snowtemp____", 3);
            MakeStatistic(ST_SURFTEMP, "surftemp____", 3);
        }
        if (snowkernel::IsSlideMethod(par.method)) {
            MakeStatistic(ST_INPUT_MASS, "input_mass____", 3);
            MakeStatistic(ST_MOBILE_MASS, "mobile_mass____", 3);
            MakeStatistic(ST_DEPOSITION, "deposition____", 3);
        }

        // Half the span and the midpoint of the seasonal melt factor: RMFMIN 1 and RMFMAX 3 give
        // an amplitude of 1 around a mean of 2.
        rmfAmplitude = (RMFMAX - RMFMIN) / 2.0;
        rmfMean = RMFMIN + rmfAmplitude;

        albedo = Bind("albedo");
        snowEvaporation = BindOptional("snow_evaporation");
        // Bind is used rather than BindOptional, so each layer of the table needs its own landuse
        // grid.
        for (int k = 1; k <= layerCount; ++k) {
            const std::string id = "landuse" + std::to_string(k);
            landuseLayers[static_cast<size_t>(k)] = Bind(id.c_str());
        }

        // One of the two grids is enough to switch the glacier part on. The flag must be set
        // before MakeStateGrids, which creates the glacier grids by it.
        if (GetGridIndex("ice_firn", false) || GetGridIndex("GlacierizedCells", false)) {
            glacierOn = true;
            ReadGlacierSection();
            SetUpGlacierPart();
        }

        // Inputs come before states: for a slide method the maximum deposition is computed from
        // the slope grid bound here.
        BindInputGrids();
        MakeStateGrids();
        if (glacierOn && glacierkernel::IsDynamic(gpar.method)) BuildGlacierList();
        if (GetGridIndex("ThawCoeffPermaFrost", false) && GetGridIndex("PermafrostThawDepth", false))
            ReadPermafrostSection();

        // The run goes on with the corrected value: T0R 0 with T0 0.5 becomes T0R 0.5. Equal
        // thresholds pass unchanged.
        if (par.T0 > par.T0R) {
            *msg << "ERROR: \n-----------------------------------------------------------------------\n"
                 << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
                 << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
                 << "-----------------------------------------------------------------------" << "[end-entry]";
            par.T0R = par.T0;
        }
        initialized = 0;
        // Other values of the spin-up switch leave this mode off.
        hruMode = spinUp == 1;
        if (hruMode && flowControl != 0 && snowkernel::IsSlideMethod(par.method))
            *msg << "WARNING: spin-up mode ([SpinUp] switch 1) switches off the snow slides of [" << ModuleName
                 << "] method " << par.method << ": no snow slides between cells (the other parts of the method "
                 << "run); switch [SpinUp] off for slides" << "[end-entry]";
        // The response unit grids are required only in this mode, and an already bound pair is
        // kept.
        if (hruMode && !hruGrid) {
            hruGrid = Bind("HydrologicResponseUnits");
            masterHruGrid = Bind("MasterHydrologicResponseUnits");
        }
        constructed = true;
    } catch (int code) {
        *error = code != 0 ? code : ERR_OTHER_EXCEPTION;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
}

// FreeGrids is skipped when released is set. Exceptions are swallowed because one leaving a
// destructor would end the program.
schneemodellklasse::~schneemodellklasse() {
    try {
        if (!released) FreeGrids();
    } catch (...) {
    }
}

// The pointer is borrowed from the table entry: grids bound this way are not in the list of
// FreeGrids, so their owner must outlive the use.
gridmatrix schneemodellklasse::Bind(const char* identifier) const { return Entry(GetGridIndexOrFail(identifier)).grid; }

// An absent grid gives null instead of a failure, so users of these members have to test the
// pointer first.
gridmatrix schneemodellklasse::BindOptional(const char* identifier) const {
    const int i = GetGridIndex(identifier, false);
    return i > 0 ? Entry(i).grid : nullptr;
}

// ---------------------------------------------------------------- section

namespace {
// Does not return: the throw ends the reading of the section, and the constructor turns the code
// into its error result.
void RangeError(messagestream* msg, const char* text, double value, int code) {
    *msg << text << value << "[end-entry]";
    throw code;
}
}  // namespace

void schneemodellklasse::ReadNameAndCode(std::string& name, int& code, const char* item) {
    ReadControlValues2(controlFile, "%s%d", &name, &code, item);
}

// Takes three items in fixed order: the grid's file, its writecode, and then the statistic's name
// and code together. Grids that break this pattern are read item by item.
void schneemodellklasse::ReadGridItems(owngrid& g, statid s, const char* nameLabel, const char* writeLabel,
                                       const char* statLabel) {
    ReadControlValue(controlFile, "%s", &g.file, nameLabel);
    ReadControlValue(controlFile, "%d", &g.writecode, writeLabel);
    ReadNameAndCode(stats[s].file, stats[s].code, statLabel);
}

// The section is positional, so the order of the reads is the file format, and moving one shifts
// the meaning of the items after it. Methods below 5 stop after the storage switch; the others
// read a further block.
void schneemodellklasse::ReadSnowSection() {
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &par.method, "method for ");
    CheckSwitch(msg, f, "[snow_model]", "method", par.method, 80);
    ReadControlValue(f, "%lf", &par.transzone, "transzone for ");
    ReadControlValue(f, "%lf", &par.T0R, "T0R for ");
    ReadControlValue(f, "%lf", &par.T0, "T0 for ");
    ReadControlValue(f, "%lf", &par.CWH, "CWH for ");
    // The liquid water the pack holds as a fraction of its solid storage: 10 for 0.1 is a slip.
    std::string section = "[";  // built by appending: g++ 12 warns (-Wrestrict) on a literal + temporary
    section += ModuleName;
    section += ']';
    // tokenLine refers to the item read last, so the check has to stand directly behind its read
    // for the message to name the right line.
    CheckControlRange(msg, {f.name(), f.tokenLine(), section}, "[snow_model]", "CWH", par.CWH, 80);
    ReadControlValue(f, "%lf", &par.CRFR, "CRFR for ");
    ReadControlValue(f, "%lf", &par.C0, "C0 for ");
    // The degree-day factor of the methods that melt by it: a negative one would freeze
    // rain into the pack when it is warm. Other methods never read it.
    if (par.method == 1 || (par.method >= 8 && par.method <= 10))
        CheckControlRange(msg, {f.name(), f.tokenLine(), section}, "[snow_model]", "C0", par.C0, 80);
    ReadControlValue(f, "%lf", &par.C1, "C1 for ");
    ReadControlValue(f, "%lf", &par.C2, "C2 for ");
    ReadControlValue(f, "%lf", &z0, "z0 for ");
    ReadControlValue(f, "%lf", &RMFMIN, "RMFMIN for ");
    ReadControlValue(f, "%lf", &RMFMAX, "RMFMAX for ");
    ReadControlValue(f, "%lf", &ALBsnowMin, "ALBsnow_min for ");
    // Saved now because reading ALBsnow_max moves tokenLine on, while both later messages still
    // need the line of the minimum.
    const long albedoMinLine = f.tokenLine();
    ReadControlValue(f, "%lf", &ALBsnowMax, "ALBsnow_max for ");
    // The snow's albedo runs from ALBsnow_max for fresh snow down to ALBsnow_min as it ages.
    CheckControlRange(msg, {f.name(), albedoMinLine, section}, "[snow_model]", "ALBsnow_min", ALBsnowMin, 80);
    CheckControlRange(msg, {f.name(), f.tokenLine(), section}, "[snow_model]", "ALBsnow_max", ALBsnowMax, 80);
    // Equal limits pass and mean a constant albedo.
    if (ALBsnowMin > ALBsnowMax)
        RefuseValue(msg, {f.name(), f.tokenLine(), section},
                    "ALBsnow_min = " + ValueText(ALBsnowMin) + " (line " + std::to_string(albedoMinLine) + ") is above ALBsnow_max = " +
                        ValueText(ALBsnowMax) + ": fresh snow would be darker than old snow",
                    80);
    ReadGridItems(rainFraction, ST_PRAIN, "Name of the rain-grid for ", "Writegrid of rain-grid for ",
                  "Name of the rain statistics for ");
    ReadGridItems(snowFraction, ST_PSNOW, "Name of the snow grid for ", "Writegrid of the snow grid for ",
                  "Name of the snow statistics for ");
    ReadGridItems(daysSnow, ST_DAYS, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ",
                  "Name of the snowdays statistics for ");
    ReadGridItems(snowAge, ST_AGE, "Name of the snow age grid for ", "Writegrid of the snow age grid for ",
                  "Name of the snow age statistics for ");
    ReadNameAndCode(stats[ST_ALBEDO].file, stats[ST_ALBEDO].code, "name of the albedo statistics for ");
    ReadGridItems(outflow, ST_OUTFLOW, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ",
                  "Name of the snow outflow statistics for ");
    ReadGridItems(meltOutflow, ST_MELT_ONLY, "Name of the snow melt only outflow grid for ",
                  "Writegrid of the snow melt only outflow grid for ",
                  "Name of the snow melt only outflow statistics for ");
    // Solid, liquid and total storage share one statistic, whose line stands between the liquid
    // and the total grid; ReadGridItems therefore does not fit here.
    ReadControlValue(f, "%s", &snowSolid.file, "Name of the snow storage grids for ");
    ReadControlValue(f, "%d", &snowSolid.writecode, "Writegrid of the snow storage grids for ");
    ReadControlValue(f, "%s", &snowLiquid.file, "Name of the liquid storage grids for ");
    ReadControlValue(f, "%d", &snowLiquid.writecode, "Writegrid of the liquid storage grids for ");
    ReadNameAndCode(stats[ST_STORAGE].file, stats[ST_STORAGE].code, "Name of the total snow storage statistics for ");
    ReadControlValue(f, "%s", &snowTotal.file, "name of the total snow storage grid for ");
    ReadControlValue(f, "%d", &snowTotal.writecode, "Writegrid of the total snow storage grid for ");
    ReadControlValue(f, "%d", &readStorageGrids, "readgrid forr storage grids for ");
    readStorageGrids = CheckSwitch(msg, f, "[snow_model]", "read grids", readStorageGrids, 17);
    // A run that reads the snow pack reads its tracer contents with it.
    startStateMode = readStorageGrids == 1 ? 1 : 0;

    // Slides move snow between cells, so the snow grids must cover all rows. This has to be
    // settled before MakeStateGrids allocates them.
    if (snowkernel::IsSlideMethod(par.method)) {
        wholeGrid = true;
        snowFirstRow = 1;
        snowLastRow = nrows;
    }
    // The items below are not read for these methods, so their members keep the values they had
    // before.
    if (par.method < 5) return;

    // Block of methods 5 and above. Its first line must hold a file name: an empty line
    // (a comment line is one in the compiled copy) ends the section, and so does a
    // section header; the message names the line and what it should hold.
    const long switchLine = f.tokenLine();
    std::string line;
    // Reads a whole line instead of a token, so that an empty line shows up as such and the next
    // item is not taken for the file name.
    const controlfile::Status st = f.readLine(line);
    const size_t b = line.find_first_not_of(" \t\r");
    const size_t e = b == std::string::npos ? b : line.find_first_of(" \t\r", b);
    // Cuts out the first word: "  pack.grd  note" gives "pack.grd". Without a blank after the
    // word, e is npos and substr runs to the end of the line.
    const std::string first = b == std::string::npos ? std::string() : line.substr(b, e == std::string::npos ? e : e - b);
    const bool header = first.size() >= 2 && first.front() == '[' && first.back() == ']';
    // The length test refuses lines of fewer than two characters: "a" gives 1 + 1 = 2, below 3,
    // while "ab" gives 3 and passes.
    if (st != controlfile::OK || line.size() + 1 < 3 || first.empty() || header) {
        std::string found;
        // The order of the cases matters: after a failed read the line content says nothing, and
        // the length case is what remains once the end of file, a header and an empty line are
        // ruled out.
        if (st != controlfile::OK)
            found = "the file ends after line " + std::to_string(switchLine);
        else if (header)
            found = "line " + std::to_string(f.tokenLine()) + " holds the section header " + first;
        else if (first.empty())
            found = "line " + std::to_string(f.tokenLine()) + " is empty (a comment line is empty once the comment is cut)";
        else
            found = "line " + std::to_string(f.tokenLine()) + " holds only \"" + first + "\", too short to be read as a line";
        *msg << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "
             << ControlSourceName(controlFileName) << ": " << found << ", where [" << ModuleName << "] method "
             << par.method << " expects the file name of the snow pack temperature grid (snowtemp), the first of the 22 "
             << "lines that methods 5 to 14 read after the line of the storage-grid switch (line " << switchLine
             << "): the snow pack temperature grid, its writecode and statistics line, the same three of the surface "
             << "temperature, input mass, mobile mass and deposition, then maxDepositionSlope, maxDepositionFactor, "
             << "minSlideSlope, slideMassFrac, LWINcorr, LWOUTcorr and the optional EnBalScaling, one per line, "
             << "without an empty line before them" << "[end-entry]";
        throw 404;
    }
    // Only the first word of the line is kept as the file name.
    snowTemp.file = first;
    ReadControlValue(f, "%d", &snowTemp.writecode, "Writegrid of the snow pack temperature grid for ");
    ReadNameAndCode(stats[ST_SNOWTEMP].file, stats[ST_SNOWTEMP].code,
                    "Name of the snow pack temperature statistics for ");
    ReadGridItems(surfTemp, ST_SURFTEMP, "Name of the snow surface temperature grid for ",
                  "Writegrid of the snow surface temperature grid for ",
                  "Name of the snow surface temperature statistics for ");
    ReadGridItems(inputMass, ST_INPUT_MASS, "Name of the input mass grid for ", "Writegrid of the input mass grid for ",
                  "Name of the input mass statistics for ");
    ReadGridItems(mobileMass, ST_MOBILE_MASS, "Name of the mobile mass grid for ",
                  "Writegrid of the mobile mass grid for ", "Name of the mobile mass statistics for ");
    ReadGridItems(deposition, ST_DEPOSITION, "Name of the deposition grid for ",
                  "Writegrid of the deposition grid for ", "Name of the deposition statistics for ");
    // A limit of 0 is accepted: in MakeSlideGrids no slope of 0 or more lies below it, so the
    // maximum deposition there is 0. NaN needs its own test because it compares false with both
    // bounds.
    ReadControlValue(f, "%lf", &maxDepositionSlope, "maximum slope for deposition for ");
    if (maxDepositionSlope < 0 || maxDepositionSlope > 90 || std::isnan(maxDepositionSlope))
        RangeError(msg, "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ", maxDepositionSlope,
                   405);
    ReadControlValue(f, "%lf", &maxDepositionFactor, "maximum deposition factor for ");
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (!(maxDepositionFactor > 0))
        RangeError(msg, "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                   maxDepositionFactor, 406);
    ReadControlValue(f, "%lf", &minSlideSlope, "minimum slope for slides for ");
    if (minSlideSlope < 0 || minSlideSlope > 90 || std::isnan(minSlideSlope))
        RangeError(msg, "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope, 407);
    // A fraction of 1 is allowed, 0 is not. Code 408 also serves the two long wave corrections
    // below, so the message text is what tells them apart.
    ReadControlValue(f, "%lf", &slideMassFrac, "slide mass fraction for ");
    if (!(slideMassFrac > 0 && slideMassFrac <= 1))
        RangeError(msg, "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac, 408);
    ReadControlValue(f, "%lf", &par.LWINcorr, "incoming long wave radiation correction factor for ");
    if (!(par.LWINcorr > 0 && par.LWINcorr <= 3))
        RangeError(msg,
                   "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter bounds of "
                   "(0...3.0]. Here: ",
                   par.LWINcorr, 408);
    ReadControlValue(f, "%lf", &par.LWOUTcorr, "outgoing long wave radiation correction factor for ");
    if (!(par.LWOUTcorr > 0 && par.LWOUTcorr <= 3))
        RangeError(msg,
                   "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of "
                   "(0...3.0]. Here: ",
                   par.LWOUTcorr, 408);
    // Optional last item: the next number of the file.
    std::string word;
    // The token is read directly because a missing item is no error here; the end of the file
    // merely selects the default.
    bool ok = f.readToken(word) == controlfile::OK;
    if (ok) {
        double v = 0;
        ok = ParseFiniteNumber(word, v);
        // The rest of the line is skipped only when the word was a number. A word such as the
        // header of a following section leaves EnBalScaling at its default of 1.0.
        if (ok) {
            par.EnBalScaling = v;
            f.skipRestOfLine();
        }
    }
    if (!ok) {
        *msg << "WARNING: \n------------- warning: -------------\n"
             << "Could not read the optional parameter EnBalScaling (double),\n"
             << "for snow melt methods with energy ba\xF6lance that will be used for scaling the energy balance (i.e. "
                "affect melt rates)\n"
             << "Setting default values of 1.0" << "[end-entry]";
        par.EnBalScaling = 1.0;
    }
}

// ---------------------------------------------------------------- seasonal factors

double schneemodellklasse::SeasonalMeltFactor(long day, long month) const {
    // The date is reduced to the day of the year, so the factor repeats from year to year and
    // depends on the two limits alone.
    return snowkernel::SeasonalFactor(RMFMIN, RMFMAX, DayOfYear(day, month));
}

// ---------------------------------------------------------------- wiring

void schneemodellklasse::SetRadiationCorrectionGrid(gridmatrix grid) {
    if (flowControl != 0) radiationCorrection = grid;
}

// Gives null when flowControl is 0, which the caller has to expect. The pointer is valid until
// FreeGrids runs.
gridmatrix schneemodellklasse::GetSnowStorageGrid() const { return flowControl != 0 ? snowSolid.g : nullptr; }

// The flag is updated on each call, but the grids are bound once: a later call with another value
// changes interceptionFirst and leaves both inputs as they are.
void schneemodellklasse::SetWaterInputGrid(bool first) {
    if (flowControl == 0) return;
    interceptionFirst = first;
    if (waterInput) return;
    if (first) {
        char id[32];
        std::snprintf(id, sizeof id, "%s%d", "throughfall", 0);
        const int i = GetGridIndex(id, false);
        // Without a throughfall grid the plain precipitation takes its place, and that one is
        // required.
        waterInput = i > 0 ? Entry(i).grid : Bind("precipitation");
        // The canopy's throughfall is the ice-free share's: the precipitation falls on
        // the glacierised share unintercepted, as interception counts its storage and
        // evaporation on the ice-free share only.
        glacierInput = glacierOn ? Bind("precipitation") : waterInput;
    } else {
        // Without interception in front, the ice-free and the glacierised share get the same grid.
        waterInput = Bind("precipitation");
        glacierInput = waterInput;
    }
}

void schneemodellklasse::ReadLakeModelSettings(const char* sectionName) {
    if (flowControl == 0) return;
    // Without a lake grid the section is not even opened, and lakeSwitch keeps its earlier value.
    if (!GetGridIndex("lake_codes", false)) {
        *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
             << "Lake modelling is switched off for " << ModuleName << "." << "[end-entry]";
        return;
    }
    // The constructor closed the control file after the snow section, so it is opened again here
    // and closed on both ways out below.
    OpenControlFile();
    FindSection(sectionName, true);
    ReadControlValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ");
    lakeSwitch = CheckSwitch(msg, controlFile, "[lake_model]", "switch", lakeSwitch, ERR_CONTROLFILE);
    // Comes after the check, so a bad switch is reported in spin-up runs too, although a spin-up
    // has no lakes.
    if (spinUp == 1) lakeSwitch = 0;
    if (lakeSwitch != 0) {
        lakeCodes = Bind("lake_codes");
        ponding = BindOptional("ponding_storage");
        // Second choice of identifier; the first one found is used as the ponding grid.
        if (!ponding) ponding = BindOptional("ponding_storage_top");
        if (!ponding) {
            *msg << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
                 << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                 << "\nboth grids as well as the MAXPOND grid must be present."
                 << "\n\n=======================================\n" << "[end-entry]";
            CloseControlFile();
            // Thrown outside the constructor, so the caller of this method has to catch it.
            throw 28;
        }
    }
    CloseControlFile();
}

// Switching off changes the flag alone and leaves the pointers as they were. Switching on binds
// the layer stacks of the table; heatTransport must be set by then, as it decides whether the
// temperature stack is bound.
void schneemodellklasse::LinkSnowLayers(bool on, const snowlayerproperties* table, double offset) {
    layeredSnow = on;
    if (!on) return;
    // The properties are copied, so the caller's table need not live on; a null table keeps the
    // present ones.
    if (table) snowLayers = *table;
    auto stack = [&](const char* id) { return Entry(GetGridIndexOrFail(id)).stack; };
    sweSolid = stack("SnowWaterEquivalentSolid");
    sweLiquid = stack("SnowWaterEquivalentLiquid");
    upperIndexSnow = Bind("upperIndexSnow");
    layerThickness = stack("SnowLayerThickness");
    layerDensity = stack("SnowDensity");
    if (heatTransport) layerTemperature = stack("Temperature_Stack_Snow");
    dTOffsetFreshSnow = offset;
    // With flowControl 0 the layers are linked, but neither the transfer array nor its statistic
    // is made.
    if (flowControl == 0) return;
    // One value per cell in a flat array, with room for rows and columns that count from 1: 3 rows
    // and 4 columns give 4 * 5 = 20 values. Each call that gets here resets them to zero.
    packToSoil.assign(static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1), 0.0);
    MakeLayersToSoilStatistic();
}

// The water the soil takes from the layered pack is a term of the snow cover's balance
// beside its outflow: its statistic is the outflow statistic's file with "_to_soil"
// before the extension, on with the same statcode.
void schneemodellklasse::MakeLayersToSoilStatistic() {
    snowstatistic& out = stats[ST_OUTFLOW];
    snowstatistic& s = stats[ST_LAYERS_TO_SOIL];
    // Repeated linking does not make a second statistic, and without an outflow statistic there is
    // no name to derive one from.
    if (!out.stat || s.stat) return;
    // The outflow statistic's name already holds the output folder in front, which the
    // new statistic puts there again: take the name as the control file gave it.
    std::string name = out.file;
    if (!outputDirectory.empty() && name.starts_with(outputDirectory)) name.erase(0, outputDirectory.size());
    const size_t slash = name.find_last_of('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    // A dot in a folder name is not an extension: "run.1/out" becomes "run.1/out_to_soil", whereas
    // "run.1/out.stat" becomes "run.1/out_to_soil.stat".
    if (dot == std::string::npos || dot < from) dot = name.size();
    s.file = name.substr(0, dot) + "_to_soil" + name.substr(dot);
    // Name and code must be in place before MakeStatistic, which takes both from the stats entry.
    s.code = out.code;
    MakeStatistic(ST_LAYERS_TO_SOIL, "snow_layers_water_taken_by_the_soil___", 4);
}

void schneemodellklasse::SetDumpOptions(int mode, int close, int repair, long long maxFiles) {
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

// The constructor leaves initialized at 0; handing over the arrays is the step here that marks the
// model as initialized. With flowControl 0 neither happens.
void schneemodellklasse::SetQgArrays(double** qg) {
    if (flowControl == 0) return;
    Qg = qg;
    SetInitialized(1);
}

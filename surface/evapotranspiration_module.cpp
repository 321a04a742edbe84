// The evapotranspiration module: construction, the section "[evapotranspiration]"
// with its checks, the input grids, the lake settings and the wiring setters.
#include "surface/evapotranspiration_module.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <new>
#include <sstream>

#include "framework/plausible_bands.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/control_ranges.h"
#include "framework/value_ranges.h"
#include "settings/multilayer_landuse_table.h"
#include "framework/switch_sets.h"

namespace {

// Used in two places: ReadSection passes it on for a method outside the allowed set, and
// BindInputs prints it when neither a radiation nor a sunshine grid is found.
const std::string kNoRadiationText =
    "--------------------------- ERROR ----------------------------------------\n"
    "Evapotranspiration requires at least one of the following entities\n"
    "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
    "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
    "-------------------------------------------------------------------";

// Closes the framed messages that kModelHeader opens. CheckSettings also ends its message on the
// day fraction with it.
const char* const kRule = "\n\n-----------------------------------------------------------------------\n";
const char* const kModelHeader =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";

// A whole, finite number.
bool WholeNumber(const std::string& word, double& v) {
    return ParseFiniteNumber(word, v);
}

bool WholeInteger(const std::string& word, int& v) {
    return ParseWholeInteger(word, v);
}

}  // namespace

// The order of the steps matters. The layer count is needed by the method check in ReadSection,
// CheckTransmissivity looks at the grids bound by BindInputs, and RegisterOutputs comes last, so
// that wrong settings or missing inputs stop the module before it takes registry entries. Each
// failure sets *error and leaves as an int. No destructor runs for an object whose constructor
// throws, so the handlers clean up themselves.
verdunstungsmodellklasse::verdunstungsmodellklasse(int* error, messagestream* m, statisticdescriptor* table,
                                                   int tableSize, const ModelSettings& s, gridtable* registry,
                                                   const std::vector<hrurecord>* hrus)
    : teilmodellklasse(m, "evapotranspiration", s, registry, 1) {
    *error = 0;
    statTable = table;
    statTableSize = tableSize;
    timeShift = s.timeShift;
    try {
        // A result of 0 ends construction with *error at 0 and with no inputs bound or outputs
        // registered. The later entry points test flowControl or null pointers for this reason.
        if (OpenSection(true) == 0) return;
        *msg << "file " << "verdunst" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        // Grid index 0 means "not found", so the condition both searches and tests. The region
        // grid must be known before RegisterOutputs, because IsDomainCell uses it to decide which
        // cells start with a value and which with nodata.
        if (!mpiRegions)
            if (int i = GetGridIndex("MPIRegions", false)) mpiRegions = Entry(i).grid;
        if (!mpiHelper)
            if (int i = GetGridIndex("MPIHelper", false)) mpiHelper = Entry(i).grid;
        layers = VegetationLayerCount(multiLayerLanduseTable);
        // Units are numbered from 1 and entry 0 is not used as a unit, so a list of length 1 holds
        // no unit at all. hruList then stays unset and each domain cell is computed on its own.
        if (hrus && hrus->size() > 1) hruList = hrus;
        ReadSection();
        CheckSettings();
        CloseControlFile();
        BindInputs();
        CheckTransmissivity();
        RegisterOutputs();
    } catch (int code) {
        *error = code;
        // The file is already closed when the error comes from BindInputs or a later step, so its
        // state is tested first.
        if (controlFile.isOpen()) CloseControlFile();
        FreeEverything();
        throw;
    } catch (const std::bad_alloc&) {
        *error = ERR_OTHER_EXCEPTION;
        if (controlFile.isOpen()) CloseControlFile();
        FreeEverything();
        *msg << "FATAL: memory allocation error in " << ModuleName << "[end-entry]";
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
        if (controlFile.isOpen()) CloseControlFile();
        FreeEverything();
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    }
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() {
    // An exception that leaves a destructor ends the program, so an error from the last statistic
    // lines is dropped here. Callers who need that error get it from ReleaseModule.
    try {
        FreeEverything();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- section

void verdunstungsmodellklasse::ReadSection() {
    // The items have no keys and are told apart by position alone. The order of the reads below is
    // therefore the format of the section: moving, adding or dropping one shifts the meaning of
    // all that follow.
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &method, "Methode fuer ");
    // Any other method has no radiation requirement to satisfy and stops with the
    // radiation message, which the entry follows with the method's set.
    CheckSwitch(msg, f, "[evapotranspiration]", "method", method, ERR_ET_INPUT_MISSING, kNoRadiationText);
    // Only Penman/Monteith has resistances, leaf area and roughness bound per layer in BindInputs;
    // the other methods are refused as soon as there is more than one layer.
    if (method > 1 && layers > 1) {
        *msg << kModelHeader
             << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                "Vegetation. Actual parameters: method: "
             << method << ", number of layers: " << layers << kRule << "[end-entry]";
        throw static_cast<int>(ERR_ET_LAYERED_METHOD);
    }
    // This is only a warning and the run goes on. A time step of 60 minutes triggers it, one of
    // exactly 1440 does not.
    if (method > 1 && timeInterval < 1440) {
        *msg << "WARNING: \n---------------------- error in evapotranspiration model ------------------- \n\n"
                "Modelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily time "
                "steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
             << method << ", timestep: " << timeInterval << " minutes" << kRule << "[end-entry]";
    }
    ReadMonthlyValues(PEC, true);
    ReadMonthlyValues(fh, false);
    ReadControlValue(f, "%lf", &coastFactor, "fk - Coastfactor (WENDLING) for");

    // file name and statcode on one line
    auto readStat = [&](outputkind& o, const char* item) {
        ReadControlValues2(f, "%s%d", &o.statName, &o.statcode, item);
    };
    // Items 5 to 22: per kind the grid name, its writecode, the statistics file and statcode.
    struct kinditems {
        outputkind* kind;
        const char *grid, *writecode, *stat;
    };
    // The table follows the order of the file: six kinds with three reads each. Its row order is
    // part of the format, and a new kind needs a row exactly where its lines stand in the section.
    const kinditems kinds[] = {
        {&potTranspirationOut, "Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for "},
        {&realTranspirationOut, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
         "Name of the ETR-stat.file for "},
        {&potEvaporationOut, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
         "Name of the evaporation_potential-stat.files for "},
        {&realEvaporationOut, "Name of the evaporation_real grid for ", "Writegrid evaporation real for    ",
         "Name of the evaporation_real-stat.files for "},
        {&snowEvaporationOut, "Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ",
         "Name of the evaporation_real-stat.files for "},
        {&interceptionOut, "Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for "},
    };
    for (const kinditems& k : kinds) {
        ReadControlValue(f, "%s", &k.kind->gridName, k.grid);
        ReadControlValue(f, "%d", &k.kind->writecode, k.writecode);
        readStat(*k.kind, k.stat);
    }
    // Corrected radiation has a statistics file but no grid name and no writecode here;
    // RegisterOutputs gives its grid a fixed name.
    readStat(radiationOut, "Name of the RGEX-stat.file for ");

    ReadNumbers(a, 4, "radiation coefficients a0 a1 a2 a3 for ");
    ReadNumbers(CS, 4, "sunshine duration coefficients CS[0] .. CS[3] for ");
    // The pair is read into a local array and copied to the members only after both range checks.
    // Each value is checked alone here; how the two fit together is left to CheckTransmissivity,
    // which also has to know the input grids.
    double tau[2] = {0, 0};
    ReadNumbers(tau, 2, "transmissivity mean and annual amplitude for ");
    // A share of the radiation at the top of the atmosphere (7.5 for 0.75 is a slip).
    CheckControlRange(msg, {f.name(), f.tokenLine(), currentSection}, currentSection, "transmissivity mean", tau[0],
                      ERR_CONTROLFILE);
    CheckControlRange(msg, {f.name(), f.tokenLine(), currentSection}, currentSection,
                      "transmissivity annual amplitude", tau[1], ERR_CONTROLFILE);
    // The position is kept because CheckTransmissivity runs after the control file has been closed
    // and still has to name the line.
    transmissivityRead = {f.name(), f.tokenLine(), currentSection};
    transmissivityMean = tau[0];
    transmissivityAmplitude = tau[1];
    ReadNumbers(&amplitudeElevationScale, 1, "elevation scale of the temperature amplitude for ");
    CheckControlRange(msg, {f.name(), f.tokenLine(), currentSection}, currentSection,
                      "elevation scale of the temperature amplitude", amplitudeElevationScale, ERR_CONTROLFILE);
    // Months count from 1, so the read starts at slot 1 and fills slots 1 to 12.
    ReadNumbers(amplitude + 1, 12, "monthly temperature amplitudes for ");
    // One WARNING for a row outside the plausible band (twelve values in deg F).
    for (int m = 1, warned = 0; m <= 12; ++m)
        warned |= CheckControlRange(msg, {f.name(), f.tokenLine(), currentSection + ", month " + std::to_string(m)},
                                    currentSection, "monthly temperature amplitude", amplitude[m], ERR_CONTROLFILE,
                                    !warned);
    // December is repeated before January and January after December. The neighbours m - 1 and m +
    // 1 of any month from 1 to 12 are then valid slots that hold the right month without a
    // wrap-around.
    amplitude[0] = amplitude[12];
    amplitude[13] = amplitude[1];
    {
        // Both words are fetched before either is parsed. A missing word and one that is not a
        // number end in the same message and code 10, the code CheckSettings uses for the share
        // itself.
        std::string w1, w2;
        double v1 = 0, v2 = 0;
        if (f.readToken(w1) != controlfile::OK || f.readToken(w2) != controlfile::OK || !WholeNumber(w1, v1) ||
            !WholeNumber(w2, v2)) {
            *msg << "FATAL: error reading fraction for temperature amplitude for day/night\n"
                 << "or the annual variability\n" << "--> control file " << f.name() << ", line " << f.tokenLine()
                 << "[end-entry]";
            throw 10;
        }
        // The swing of the share over the year (the share itself has its own check, 10).
        CheckControlRange(msg, {f.name(), f.tokenLine(), currentSection}, currentSection,
                          "annual variability of the day fraction", v2, 10);
        // The swing is v2 x cos(2 pi day / 365): its sign sets the phase, a negative one
        // that of a basin south of the equator. Named where the basin lies north of it.
        if (v2 < 0 && latitude >= 0)
            *msg << "WARNING: " << f.name() << ", line " << f.tokenLine() << ": " << currentSection
                 << ": annual variability of the day fraction = " << ValueText(v2)
                 << " is below 0: the day's share of the temperature amplitude is then largest at mid-year and "
                    "smallest at the turn of the year, the phase of a southern basin, though the basin lies at "
                    "latitude "
                 << ValueText(latitude) << "[end-entry]";
        // Only the day share is read; the night gets the remainder, so the two always add up to 1:
        // 0.3 for the day gives 0.7 for the night. Whether the day share lies within 0 to 1 is
        // tested later in CheckSettings.
        amplitudeFractionDay = v1;
        amplitudeFractionNight = 1 - v1;
        amplitudeVariability = v2;
        // The rest of this row has to be dealt with before ReadCloudinessItem, which takes a whole
        // line and could otherwise mistake leftover words for a file name and statcode.
        SkipRowRest(f, "the line of the share of the day in the temperature amplitude and its variability", 2);
    }
    ReadCloudinessItem();
}

// Fills target[1] to target[12] and repeats the year's ends in slots 0 and 13, so the array needs
// 14 places. The flag only chooses the wording of the messages; both rows are read and checked in
// the same way.
void verdunstungsmodellklasse::ReadMonthlyValues(double* target, bool hamon) {
    // Twelve numbers in one read, January to December; the first word that is not a
    // number ends the read.
    int n = 0;
    // n counts the good values, so n + 1 is the position of the word that stopped the read. If the
    // fifth word is bad, n is 4, the message names value 5, and slots 1 to 4 have already been
    // overwritten when the error is thrown.
    for (; n < 12; ++n) {
        std::string w;
        double v = 0;
        if (controlFile.readToken(w) != controlfile::OK || !WholeNumber(w, v)) break;
        target[n + 1] = v;
    }
    if (n < 12) {
        *msg << kModelHeader << "there have to be 12 (monthly) values for the "
             << (hamon ? "PEC-parameter for \nHAMON-evaporation" : "fh-parameter for \nHAUDE-evaporation")
             << " in the control file.\n" << "\n-----------------------------------------------------------------------\n"
             << "--> control file " << controlFile.name() << ", line " << controlFile.tokenLine() << ", value "
             << n + 1 << "[end-entry]";
        throw static_cast<int>(ERR_ET_MONTHLY_VALUES);
    }
    // The next values are read on from here, on this line or the next: numbers left on
    // this line are most likely one value too many.
    WarnRowSurplus(controlFile.name(), controlFile.tokenLine(), controlFile.peekRestOfLine(),
                   std::string("the row of monthly ") + (hamon ? "Hamon factors" : "Haude factors") +
                       ", January to December,",
                   12,
                   hamon ? "is read as the first Haude factors" : "is read as the coast factor and what follows it");
    // The factors scale a positive evaporation: below 0 would make water from nothing.
    for (int m = 1; m <= 12; ++m)
        CheckControlRange(msg, {controlFile.name(), controlFile.tokenLine(), currentSection + ", month " + std::to_string(m)},
                          currentSection, hamon ? "Hamon factor" : "Haude factor", target[m], ERR_CONTROLFILE);
    // The copies are made after the range checks, so the two extra slots repeat values that have
    // been through them.
    target[0] = target[12];
    target[13] = target[1];
}

// Reads n finite numbers into target[0] to target[n-1]. Callers that count months from 1 pass the
// address of slot 1. The item text serves twice: in full for an error and shortened for the
// message on the rest of the row.
void verdunstungsmodellklasse::ReadNumbers(double* target, int n, const char* item) {
    controlfile& f = controlFile;
    for (int i = 0; i < n; ++i) {
        std::string w;
        const controlfile::Status st = f.readToken(w);
        if (st != controlfile::OK || !WholeNumber(w, target[i]))
            ControlFileError(item, ModuleName,
                             "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) + ", value " +
                                 std::to_string(i + 1) + " of " + std::to_string(n) + ": \"" + w +
                                 "\" is not a finite number");
    }
    // Item texts end in " for " so that a section name can follow. The tail is cut at the last
    // such place: "radiation coefficients a0 a1 a2 a3 for " becomes "radiation coefficients a0 a1
    // a2 a3". A text without it is used as it is.
    std::string row = item;
    const size_t forAt = row.rfind(" for ");
    if (forAt != std::string::npos) row.erase(forAt);
    SkipRowRest(f, "the row of " + row + " of [" + std::string(ModuleName) + "]", n);
}

// The defaults are set first and each early return leaves them in place, so a missing or unusable
// line is not an error. It must stay the last read of the section, because it consumes a whole
// line whatever that holds.
void verdunstungsmodellklasse::ReadCloudinessItem() {
    // Optional last line: statistics file and statcode of the cloudiness.
    cloudinessOut.statName = "cloudiness";
    cloudinessOut.statcode = 0;
    std::string line;
    // The shortest useful line has three characters: a one-letter name, a blank and a one-digit
    // code. Anything shorter counts as no entry.
    if (controlFile.readLine(line) != controlfile::OK || line.size() < 3) return;
    std::istringstream in(line);
    std::string name, code;
    int statcode = 0;
    // The code is parsed into a local variable and both members are set together afterwards. A
    // name with a bad code thus never ends up paired with the default statcode. Words after the
    // second are not looked at.
    if (!(in >> name >> code) || !WholeInteger(code, statcode)) return;
    cloudinessOut.statName = name;
    cloudinessOut.statcode = statcode;
}

// Tests values that depend on each other or need a message of their own, after the whole section
// has been read. Each refusal throws 10, and the success path also delivers x0, so this must run
// before anything uses that threshold.
void verdunstungsmodellklasse::CheckSettings() {
    // With the day share inside 0 to 1, the night share, its complement, lies there too and needs
    // no test.
    if (!(amplitudeFractionDay >= 0 && amplitudeFractionDay <= 1)) {
        *msg << "FATAL: \n---------------------------- error in control file --------------------\n\nThe splitting of "
                "the temperature amplitude between day and night\nhas to be done in a way that the fraction for the "
                "bright day is between 0..1\nread: amplitude_fraction_day: "
             << amplitudeFractionDay << kRule << "[end-entry]";
        throw 10;
    }
    // Both limits are allowed values: 0.05 and 0.5 pass, 0.04 and 0.51 are refused.
    if (a[0] < 0.05 || a[0] > 0.5) {
        *msg << (a[0] < 0.05 ? "FATAL: fraction of diffuse radiation is too small: "
                             : "FATAL: fraction of diffuse radiation is too large: ")
             << a[0] << " (should be 0.05 ... 0.5)\n" << "[end-entry]";
        throw 10;
    }
    // The tolerance leaves room for rounded coefficients. A sum of 1.005 is accepted, one of 1.02
    // is refused.
    const double sum = a[0] + a[1] + a[2] + a[3];
    if (std::fabs(sum - 1) > 0.01) {
        *msg << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
             << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3] << " = " << sum
             << "[end-entry]";
        throw 10;
    }
    // Shared by the two failure messages below, so that both show the same four coefficients.
    auto coefficients = [&]() {
        std::ostringstream o;
        o << "CS[0]=" << CS[0] << ", CS[1]=" << CS[1] << ", CS[2]=" << CS[2] << ", CS[3]=" << CS[3];
        return o.str();
    };
    // The threshold search reports its outcome as a status. Only ok lets the module go on with x0;
    // coefficients without at least a linear term and those without a root between 0 and 1 are
    // told apart just for the message.
    switch (pet::SunshineThreshold(CS, x0)) {
    case pet::thresholdstatus::ok:
        return;
    case pet::thresholdstatus::notLinear:
        *msg << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a "
                "linear relationship\nbetween radiation and sunshine duration\n"
             << coefficients() << "\n\n" << "[end-entry]";
        throw 10;
    case pet::thresholdstatus::noRoot:
        *msg << "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients for "
                "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\n"
             << coefficients()
             << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                "----------------------------------------------------------------"
             << "[end-entry]";
        throw 10;
    }
}

// The clear-sky radiation of methods 1 and 3 takes the transmissivity of the day, mean +
// amplitude x cos(...), unless both radiation and sunshine are given as grids: below 0
// part of the year when the amplitude exceeds the mean. Where nothing reads it, the pair
// is left as written.
void verdunstungsmodellklasse::CheckTransmissivity() const {
    // Needs the bound grids, so it has to run after BindInputs. The cosine goes down to -1, so the
    // lowest value is the mean minus the size of the amplitude: 0.6 and 0.1 give 0.5, while 0.1
    // and 0.2 give -0.1 and are refused. The sign of the amplitude only shifts the phase, hence
    // the absolute value. An amplitude equal to the mean just reaches 0 and passes.
    const bool used = (method == PENMAN_MONTEITH || method == WENDLING) && !(radiation && sunshine);
    if (used && std::fabs(transmissivityAmplitude) > transmissivityMean)
        RefuseValue(msg, transmissivityRead,
                    "transmissivity mean = " + ValueText(transmissivityMean) +
                        " is below the size of its annual amplitude " + ValueText(transmissivityAmplitude) +
                        ": the transmissivity would be negative part of the year",
                    ERR_CONTROLFILE);
}

// ---------------------------------------------------------------- input grids

void verdunstungsmodellklasse::BindInputs() {
    // The two lookups differ in what a missing grid means: this one yields null, which later tests
    // treat as "not given", while required goes through the failing lookup.
    auto optional = [&](const char* id) -> gridmatrix {
        const int i = GetGridIndex(id, false);
        return i ? Entry(i).grid : nullptr;
    };
    auto required = [&](const std::string& id) -> gridmatrix { return Entry(GetGridIndexOrFail(id.c_str())).grid; };

    // The inputs depend on the method, and grids a method does not use are not looked up. Their
    // pointers being null here says nothing about whether the registry has them.
    const bool pm = method == PENMAN_MONTEITH;
    if (pm) {
        airPressure = optional("air_pressure");
        wind = optional("wind_speed");
        humidity = optional("air_humidity");
        vapourPressure = optional("vapor_pressure");
    }
    if (method == HAUDE) {
        humidity14 = optional("air_humidity_14");
        vapourPressure14 = optional("vapor_pressure_14");
    }
    if (pm || method == WENDLING) {
        // Net radiation is preferred and global radiation is the fallback. Both end up in the same
        // pointer, so netRadiationGiven is the only record of which of the two it holds.
        radiation = optional("net_radiation");
        netRadiationGiven = radiation != nullptr;
        if (!radiation) radiation = optional("global_radiation");
        sunshine = optional("sunshine_duration");
    }
    // Either grid alone is enough. Hamon and Haude are excluded by name because they have no
    // radiation lookup above and would otherwise fail here each time.
    if (!radiation && !sunshine && method != HAMON && method != HAUDE) {
        *msg << "FATAL: " << kNoRadiationText << "\n" << "[end-entry]";
        throw static_cast<int>(ERR_ET_INPUT_MISSING);
    }
    // Haude has its own pair of humidity and vapour pressure grids, so the test has to look at the
    // pair that belongs to the method. The value is also formed for Hamon and Wendling, but the
    // condition below ignores it for them.
    const bool noVapour = method == HAUDE ? !vapourPressure14 && !humidity14 : !vapourPressure && !humidity;
    if (noVapour && (pm || method == HAUDE)) {
        *msg << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
             << "Evapotranspiration requires at least one of the following entities\n"
             << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
             << "-------------------------------------------------------------------\n" << "[end-entry]";
        throw static_cast<int>(ERR_ET_INPUT_MISSING);
    }

    // For Haude both temperature pointers refer to one grid, so a write through one is seen
    // through the other. The other methods prefer the corrected temperature and stop only if the
    // plain one is missing as well.
    if (method == HAUDE) {
        temperature = required("temperature_14");
        temperature14 = temperature;
    } else {
        temperature = optional("corr_temperature");
        if (!temperature) temperature = required("temperature");
    }
    elevation = required("[elevation_model]");
    // Slot 0 stays null in these vectors, because the inputs exist per layer and have no total.
    // Loops over them must start at 1, unlike those over the output grids.
    const size_t n1 = static_cast<size_t>(layers) + 1;
    landuseLayer.assign(n1, nullptr);
    lai.assign(n1, nullptr);
    rootDepth.assign(n1, nullptr);
    coverage.assign(n1, nullptr);
    canopyResistance.assign(n1, nullptr);
    interceptionResistance.assign(n1, nullptr);
    roughness.assign(n1, nullptr);
    // The unnumbered land use grid is needed only with several layers; "landuse1" is required even
    // with a single one.
    if (layers > 1) landuse = required("landuse");
    for (int k = 1; k <= layers; ++k) landuseLayer[static_cast<size_t>(k)] = required("landuse" + std::to_string(k));
    if (pm) {
        // Wind was looked up as optional above; here it becomes mandatory for Penman/Monteith, so
        // a missing grid stops the module.
        wind = required("wind_speed");
        for (int k = 1; k <= layers; ++k) {
            const size_t K = static_cast<size_t>(k);
            const std::string n = std::to_string(k);
            lai[K] = required("leaf_area_index" + n);
            rootDepth[K] = required("root_depth" + n);
            coverage[K] = required("vegetation_coverage_degree" + n);
            canopyResistance[K] = required("SurfaceCanopyResistance" + n);
            interceptionResistance[K] = required("SurfaceIntercepResistance" + n);
            roughness[K] = required("RoughnessLength" + n);
        }
        soilResistance = required("SurfaceEvaporationResistance");
    }
    if (pm || method == WENDLING) albedo = required("albedo");
    // A separate night grid is demanded only for Penman/Monteith with steps above 720 minutes,
    // such as daily ones. In the other cases the night pointer is the temperature grid itself, so
    // this line has to follow the choice of the temperature.
    temperatureNight = pm && timeInterval > 720 ? required("temperature_night") : temperature;
    // Either of two ids may supply the glacier share. The pointer may stay null, so its users have
    // to test it.
    glacierFraction = optional("GlacierizedCells");
    if (!glacierFraction) glacierFraction = optional("ice_firn");
    if (hruList) {
        // Both grids are mandatory as soon as there is a unit list, because IsComputedCell,
        // MasterOf and CopyFromMaster then read them without testing for null.
        hruGrid = required("HydrologicResponseUnits");
        masterHruGrid = required("MasterHydrologicResponseUnits");
    }
}

// ---------------------------------------------------------------- lake settings

void verdunstungsmodellklasse::ReadLakeModelSettings(const char* sectionName) {
    // A missing lake grid is a normal setup: lakes are switched off with an INFO and the control
    // file is not even opened.
    if (!GetGridIndex("lake_codes", false)) {
        *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n" << "Lake modelling is switched off for "
             << ModuleName << ".\n" << "[end-entry]";
        lakeSwitch = 0;
        return;
    }
    // The constructor closed the control file after its own section, so it is opened again here.
    // Both ways out below close it: the handler on an error and the last line otherwise.
    OpenControlFile();
    try {
        FindSection(sectionName, true);
        ReadControlValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ");
        lakeSwitch = CheckSwitch(msg, controlFile, "[lake_model]", "switch", lakeSwitch, ERR_CONTROLFILE);
        // Lakes are not modelled together with hydrologic response units. The switch is overridden
        // only after it has been read and checked, so a bad value is still reported, and the
        // remaining items are then not read.
        if (hruList) lakeSwitch = 0;
        if (lakeSwitch != 0) {
            ReadControlValue(controlFile, "%d", &lakeInitMethod, "initialization method for ");
            ReadControlValue(controlFile, "%lf", &albedoOpenWater, "Albedo_OpenWater for ");
            // A share of the radiation reflected: 8 for 0.08 is a slip.
            static constexpr valuerange kOpenWaterAlbedo{"Albedo_OpenWater", 0, 1};
            CheckValueRange(msg, {controlFile.name(), controlFile.tokenLine(), sectionName},
                            kOpenWaterAlbedo, albedoOpenWater, ERR_CONTROLFILE);
            ReadControlValue(controlFile, "%lf", &z0OpenWater, "z0_OpenWater for ");
            lakeCodes = Entry(GetGridIndexOrFail("lake_codes")).grid;
            // The plain ponding grid is tried first and the "_top" one second. Lakes need one of
            // them, so finding neither is an error here, unlike the missing lake grid above.
            int p = GetGridIndex("ponding_storage", false);
            if (!p) p = GetGridIndex("ponding_storage_top", false);
            if (!p) {
                *msg << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
                     << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                     << "\nboth grids as well as the MAXPOND grid must be present."
                     << "\n\n=======================================\n" << "[end-entry]";
                throw static_cast<int>(ERR_ET_LAKE_FILE);
            }
            ponding = Entry(p).grid;
            // Only 1 and 2 are accepted. The value was read before the grids were bound, so a
            // missing ponding grid is reported ahead of a wrong method.
            if (lakeInitMethod != 1 && lakeInitMethod != 2) {
                *msg << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n "
                     << "Error in initialization method for " << sectionName << ".\n"
                     << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                     << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND "
                        "is > 0."
                     << "\n\n=======================================\n" << "[end-entry]";
                throw static_cast<int>(ERR_ET_LAKE_METHOD);
            }
        }
    } catch (...) {
        // A half-read section must not leave lakes partly active, so the grids and the switch are
        // reset before the error is passed on unchanged.
        lakeCodes = ponding = nullptr;
        lakeSwitch = 0;
        CloseControlFile();
        throw;
    }
    CloseControlFile();
}

// ---------------------------------------------------------------- wiring

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(gridmatrix grid) {
    // With flowControl at 0 the call has no effect. The grid remains the caller's: it is not
    // entered in ownedGrids, so FreeEverything will not free it, and it has to outlive its use
    // here. The same holds for the snow storage grid below.
    if (flowControl != 0) correctionFactor = grid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(gridmatrix grid) {
    if (flowControl != 0) snowStorage = grid;
}

void verdunstungsmodellklasse::BindSoilStorageGrids() {
    if (flowControl == 0) return;
    // These two grids are bound by a call of their own instead of in BindInputs, so they need not
    // exist during construction. They must be registered by the time this runs, as both lookups
    // fail otherwise.
    soilStorage = Entry(GetGridIndexOrFail("soil_storage")).grid;
    availableSoilMoisture = Entry(GetGridIndexOrFail("available_soil_moisture")).grid;
}

// ---------------------------------------------------------------- cell helpers

bool verdunstungsmodellklasse::IsDomainCell(int row, int col) const {
    // A missing zone grid or a missing row counts as outside, so such rows can be asked about.
    // Without a region grid each cell with a zone belongs to this process; with one, only cells
    // whose value equals the process rank do.
    const double* z = zoneGrid ? zoneGrid[row] : nullptr;
    if (!z || z[col] == nodata) return false;
    const double* m = mpiRegions ? mpiRegions[row] : nullptr;
    return !m || m[col] == processRank;
}

bool verdunstungsmodellklasse::IsComputedCell(int row, int col) const {
    // Without response units this is the same as IsDomainCell. With them only the master cells are
    // computed, and CopyFromMaster fills in the others.
    if (!IsDomainCell(row, col)) return false;
    return !hruList || masterHruGrid[row][col] != nodata;
}

void verdunstungsmodellklasse::ColumnRange(int row, int& first, int& last) const {
    // Limits the row's bounds to the columns the grids have: with ncols 100, a row reported as 0
    // to 105 becomes 1 to 100.
    first = RowFirst(row) < 1 ? 1 : RowFirst(row);
    last = RowLast(row) > ncols ? ncols : RowLast(row);
}

void verdunstungsmodellklasse::LogStep(const char* label, long hour, long day, long month, long year) {
    // Multiples 0 and 1 both log each step, and testing 0 first also keeps it out of the modulo.
    // With a multiple of 6 and a shift of 1, hour 5 is logged because 5 + 1 divides evenly, and
    // hour 6 is not.
    if (stepMultiple != 1 && stepMultiple != 0 && (hour + static_cast<long>(hourShift)) % stepMultiple != 0) return;
    *msg << std::setw(20) << label << " " << day << "." << month << "." << year << " " << hour << ". h "
         << "(time of meteo data)" << "[end-entry]";
}

void verdunstungsmodellklasse::MasterOf(int row, int col, int& mrow, int& mcol) const {
    const double unit = hruGrid[row][col];
    // Written as a negated range, so that a NaN is refused as well. Valid units run from 1 to size
    // - 1, as entry 0 is no unit; without this test a nodata cell would index outside the list.
    if (!(unit >= 1 && unit < static_cast<double>(hruList->size()))) {
        *msg << "FATAL: the cell in row " << row << ", column " << col << " of " << ModuleName
             << " belongs to the hydrologic response unit " << unit << ", which is not among the units 1 to "
             << static_cast<long>(hruList->size()) - 1 << "[end-entry]";
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    }
    const hrurecord& u = (*hruList)[static_cast<size_t>(unit)];
    mrow = u.row;
    mcol = u.column;
}

void verdunstungsmodellklasse::CopyFromMaster(int r, int c, std::initializer_list<gridmatrix> grids) {
    // Does nothing without response units or when the cell is itself a master. The copy takes the
    // master's present values, so the master must have been computed for this step beforehand.
    if (!hruList || masterHruGrid[r][c] != nodata) return;
    int mr = 0, mc = 0;
    MasterOf(r, c, mr, mc);
    // Callers may pass grids that are not bound; null ones are skipped.
    for (gridmatrix g : grids)
        if (g) g[r][c] = g[mr][mc];
    // Potential transpiration and interception are copied on each call, for the total and all
    // layers, so callers need not list them. Real transpiration is not among them.
    for (int k = 0; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        potTranspiration[K][r][c] = potTranspiration[K][mr][mc];
        potInterception[K][r][c] = potInterception[K][mr][mc];
    }
}

// The tag goes before the extension: "out/etp.grd" with layer 2 gives "out/etp_Layer_2.grd". A dot
// that belongs to a directory is not an extension, so "run.1/etp" becomes "run.1/etp_Layer_2".
// Only a forward slash counts as a separator.
std::string verdunstungsmodellklasse::LayerName(const std::string& name, int k) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const std::string tag = "_Layer_" + std::to_string(k);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

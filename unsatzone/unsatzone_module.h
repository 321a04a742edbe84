// The unsaturated zone: one object per run that owns every cell's soil column (layers
// 1..n, stacks of levels 0..n in the grid registry), reads "[unsatzon_model]" and the
// optional "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]", binds the grids
// of other modules, registers its own, and starts every column from a hydrostatic
// profile or from an earlier run's files.
//
// Code by content:
//   unsatzone_module.cpp    construction order, "[unsatzon_model]", sub-basin parameter table
//   unsatzone_sections.cpp  "[heat_transfer]", "[unsatzon_tuning]", "[permafrost]", soil-table completion
//   temperature_prespinup.cpp  degree days of the temperature pre-spin-up and the profile they give
//   layered_snow_setup.h/.cpp  "[LayeredSnowModel]", "[LayeredSnowProperties]", the snow stacks,
//                           first-step snow temperatures
//   unsatzone_grids.cpp     bindings, registrations, zone statistics, detail files, memory release
//   start_state.cpp         start state of the columns (computed or read), irrigation start
//                           values, glacier records and the start lines of the run log
//   start_column.h/.cpp     per-column start computations (no grids, no I/O)
//   subbasin_exchange.h/.cpp  runoff arrays and river-flow table shared with other modules
//   coupling.cpp            getters and setters the driver and the other modules call
//   step_preparation.cpp    set-up after construction (InitTracers), BeginTimeStep, end of run
//   substep_driver.cpp      RunTimeStep: cell loop region, HRU copy, statistics, detail buffers
//   cell_loop.cpp           the cells of one sub-step, each through the column kernel
//   runoff_formation.h/.cpp travel-time zones and runoff per sub-basin (FinishTimeStep)
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "unsatzone/column_workspace.h"
#include "unsatzone/layered_snow_setup.h"
#include "unsatzone/runoff_formation.h"
#include "unsatzone/soil_heat.h"
#include "unsatzone/subbasin_exchange.h"

struct irrigationtable;
struct processregionlists;
class soiltyperecord;

// A file name with its statistics code or writecode.
struct namedcode {
    std::string name;
    int code = 0;
};

// Zone statistics items of "[unsatzon_model]", in the order they are read.
enum unsatstatistic {
    STAT_QDRAIN, STAT_GWSTAND, STAT_GWN, STAT_SB_1, STAT_SB_2, STAT_ROOT, STAT_INFEX, STAT_POND,
    STAT_QD, STAT_QI, STAT_QB, STAT_QG, STAT_GWIN, STAT_GWEX, STAT_MACRO, STAT_INFILT, STAT_COUNT
};
// Grid and stack output items, in the order they are read.
enum unsatoutput {
    OUT_SB05, OUT_SB1_, OUT_WURZ, OUT_THETA, OUT_HH, OUT_HGEO, OUT_QUNTEN, OUT_GWSTAND, OUT_GWTHETA,
    OUT_GWN, OUT_GWLEVEL, OUT_QDRAIN, OUT_SATURATION, OUT_INFEX, OUT_QD, OUT_QI, OUT_DELTAGW, OUT_GWIN,
    OUT_GWEX, OUT_POND, OUT_GWN_UPRISE, OUT_GWN_PERCOL, OUT_MACROPORE, OUT_IRRIG, OUT_COUNT
};
// Detail files of the control cell, in the order their names are read.
enum unsatdetail { DETAIL_QBOTTOM, DETAIL_THETA, DETAIL_HHYD, DETAIL_OTHER, DETAIL_ETR, DETAIL_INTERFLOW,
                   DETAIL_TEMPERATURE, DETAIL_COUNT };

// Values of "[unsatzon_model]" after the switch and the interval.
struct unsatzonesettings {
    int method = 0;                   // 2 fixed sub-step, 3 dynamic sub-step
    int surfaceWaterInteraction = 0;  // 0 off, 1 soil-river exchange, 2+ also re-infiltration
    int pond = 0, drainage = 0, clay = 0;  // 1: on
    double kSatClay = 0;              // m/s
    double iniGwLevel = 0;            // divisor placing the computed groundwater table
    std::array<namedcode, STAT_COUNT> statistics;
    std::array<namedcode, OUT_COUNT> outputs;
    int controlRow = 0, controlColumn = 0;  // 0 0: no detail files
    std::array<std::string, 6> detailFiles;  // with the output directory in front
    int startStateMode = 0;
    std::string storageFileName;      // "<name>_<rank>"
    double minDynamicStep = 0;        // s, method 3
    namedcode substepsStatistic, substepsGrid;  // method 3
};

// Sub-basin parameter table, indices 0..Z (0 holds zeros).
struct subbasinparameters {
    std::vector<int> codes;              // zone code of every index after reading
    std::vector<double> kelsqd, kelsqi;  // recession constants [min]
    std::vector<double> channelDensity;
    std::vector<double> kelsqlat;        // inverse baseflow recession scale (0 for negative input)
    std::vector<double> qbReduction;     // maximum baseflow
    std::vector<double> snowRunoffFraction;
};

// Values of "[heat_transfer]".
struct heatsettings {
    int heatSwitch = 0;  // on at 1 or more
    int method = 0;
    double lowBoundBase = 12, lapseRate = -0.007;  // degC, degC per m of elevation
    double cDrySoil = 800, rhoDrySoil = 1500, lamDrySoil = 0.58, kMin = 1e-10;
    double lamWater = 0.5562, lamIce = 2.33, cWater = 4187, cIce20 = 1940, cIce0 = 2090;
    double latentHeat = 334000, rhoWater = 1000;
    double freezingFactor = 1.22;  // dTModFactor: temperature below 0 degC to suction
    double seForStat = 0.5;
    double shortestStep = 60, longestStep = 1800;  // s
    double nFactorFreezing = 1, nFactorThawing = 1;
    std::string detailFile;  // with the output directory in front
    namedcode statistic, stack, thawDepthGrid;
    bool on() const { return heatSwitch >= 1; }
};

// Buffer of one control-cell detail file: dated records of a fixed number of values.
struct detailbuffer {
    std::string path;
    int valuesPerRecord = 0;
    long capacity = 0;  // records held before an append
    long held = 0;
    std::vector<long> dates;     // 4 per record: year, month, day, hour
    std::vector<double> values;  // valuesPerRecord per record
};

// Glacier sums of a soil-model zone.
struct glacierzonerecord {
    int flag = 0;            // a glacierised cell lies in the zone
    double glacierSum = 0;   // sum of glacier fractions
    double iceFreeSum = 0;   // sum of ice-free fractions
};

// A zone statistic with its own zone records (0..Z).
struct zonestatisticfile {
    std::vector<zonerecord> zones;
    std::unique_ptr<zonalstatistic> statistic;
    std::string fileName;
};

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // irrigation: null without irrigation table; links: river-link lists of the settings
    // object. *error is 0 on success, else the error code.
    unsatzonmodellklasse(int* error, messagestream* msg, statisticdescriptor* descriptors, int descriptorCount,
                         const char* moduleName, const ModelSettings& settings, gridtable* table,
                         const irrigationtable* irrigation, const processregionlists* links, int substeps);
    ~unsatzonmodellklasse() override;

    // --- coupling (coupling.cpp). Runoff getters: null while off; error 57 before the
    // arrays exist.
    double** GetQg();
    double** GetQD();
    double** GetQI();
    double** GetQBb();
    // Glacier runoff of the step per sub-basin 1..Z [mm] (part of Qg); null while off.
    const double* GetGlacierRunoff() const;
    riverflowrecord* GetRiverflowTable() { return flowControl ? exchange.RiverflowTable() : nullptr; }
    void SetSurfaceRoutingActive(bool on) { surfaceRoutingActive = on; }
    bool IsSurfaceRoutingActive() const { return surfaceRoutingActive; }
    // Whether the groundwater model runs (set by the driver once it is built).
    void SetGroundwaterCoupling(bool on) { groundwaterCoupled = on; }
    void SetDumpOptions(int mode, int closeAfter, int repairAfter, long long maxFiles);
    // Binds the soil's water input grid (error 33 when none of the three exists).
    void SetWaterInputGrid(bool interceptionFirst);
    bool IsLayeredSnowActive() const { return flowControl && snowSetup.on(); }
    // Snow types 1..count of "[LayeredSnowProperties]" (null while layered snow is off).
    const std::vector<soiltyperecord>* GetLayeredSnowProperties() const {
        return IsLayeredSnowActive() ? &snowSetup.types : nullptr;
    }
    double GetTOffsetFreshSnow() const { return snowSetup.tOffsetFreshSnow; }
    // The run's HRU list (records 1..n) for the copy from master cells.
    void SetHruList(const std::vector<hrurecord>* list) { hruList = list; }

    // --- run (step_preparation.cpp, substep_driver.cpp, runoff_formation.cpp)
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void BeginTimeStep(long hour, long day, long month, long year);
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FinishTimeStep(long hour, long day, long month, long year);
    void UpdateMaxPumping();
    void FlushOutputBuffers();
    void FinalizeModel(bool append);
    const double* GetDirectflowRecessionConstants() const;    // [min], zones 0..Z
    const double* GetInterflowRecessionConstants() const;     // [min], zones 0..Z
    const char* GetStorageFileName() const;
    int GetStartStateMode() const { return flowControl ? config.startStateMode : 0; }
    bool IsHeatTransferActive() const { return flowControl && heat.on(); }
    const zonetable& SoilModelZones() const { return soilZones; }
    // Allocates the runoff arrays (and the river-flow table with groundwater coupling).
    void AllocateExchangeArrays(int tracers, bool withRiverflowTable);

    // --- settings (constant for the run)
    unsatzonesettings config;
    subbasinparameters subbasins;
    heatsettings heat;
    double maxError = 1e-5;      // Richards iteration tolerance
    double maxIterations = 100;  // Richards iteration limit
    double reducedKsat = 1e-9;   // m/s below the permafrost thaw depth
    int vegetationLayers = 1;    // L
    int layerCount = 0;          // n, the maximum layer count of the soil table
    std::string optionTag;
    bool groundwaterCoupled = false;
    bool soilTemperaturesPending = false;  // computed start with heat on: set at the first step
    bool heatFluxLowerBoundary = false;    // "HeatFlux_Lower_Boundary_Condition" given
    bool siltingUpIsSurfaceStorage = false;  // "SurfStorSiltingUp" bound instead of "DirectRunoffSiltingUp"
    bool etr2etpOwned = false;

    // --- soil-model zones
    zonetable soilZones;
    gridmatrix soilZoneGrid = nullptr;
    std::vector<glacierzonerecord> glacierZones;  // 0..Z; empty without glacier grids
    gridmatrix glacierGrid = nullptr, glacierGridOld = nullptr, glacierMassBalance = nullptr;

    // --- grids of other modules (null when absent)
    std::vector<gridmatrix> landuse, rootDepth, vegetationCover, leafArea, canopyResistance,
        interceptionResistance, roughnessLength;  // layers 1..L
    std::vector<gridmatrix> potTranspiration, realTranspiration;  // 0..L
    gridmatrix evaporationResistance = nullptr, albedo = nullptr, potEvaporation = nullptr,
               realEvaporation = nullptr, slopeAngle = nullptr, soilTypes = nullptr, elevation = nullptr;
    gridmatrix gwStorageCoeff = nullptr, gwKx = nullptr, gwKy = nullptr;
    gridmatrix maxPondingStorage = nullptr, drainageDepth = nullptr, drainageDistance = nullptr,
               clayDepth = nullptr;
    gridmatrix snowStorageSolid = nullptr, flowTimes = nullptr;
    gridmatrix airTemperature = nullptr, heatFluxLowerBoundaryGrid = nullptr;
    gridmatrix colmationFrozen = nullptr, colmationUnfrozen = nullptr, colmation = nullptr;
    gridmatrix permafrostThawDepth = nullptr;
    gridmatrix irrigationCodes = nullptr;
    gridmatrix siltingUpWater = nullptr;
    gridmatrix hruGrid = nullptr, hruMasterGrid = nullptr;

    // --- own state and results (registry entries kept in gridIndex)
    gridstack theta = nullptr, geodeticHeads = nullptr, hydraulicHeads = nullptr, qDown = nullptr,
              soilTemperature = nullptr;
    gridmatrix thetaGrid = nullptr, geodeticGrid = nullptr, hydraulicGrid = nullptr, qDownGrid = nullptr,
               soilTemperatureGrid = nullptr, qDownExtGrid = nullptr;
    gridmatrix groundwaterDistance = nullptr, pondingStorage = nullptr, baseflow = nullptr,
               groundwaterLevel = nullptr, thetaInGwLevel = nullptr, lowerBoundaryTemperature = nullptr;
    gridmatrix sb1 = nullptr, meanThetaRootZone = nullptr, irrigationAmounts = nullptr, maxPumping = nullptr,
               sbLow = nullptr, sbHigh = nullptr, etr2etp = nullptr, gwTableExtern = nullptr, balance = nullptr,
               tangensBeta = nullptr, sb2 = nullptr, macroporeInfiltration = nullptr, substepCount = nullptr,
               rootGrid = nullptr, groundwaterRecharge = nullptr, capillaryUprise = nullptr,
               percolation = nullptr, directflow = nullptr, interflow = nullptr, infiltrationExcess = nullptr,
               totalInfiltration = nullptr, infiltrationSaturation = nullptr, frozenSoilInGroundwater = nullptr,
               thawDepth = nullptr, drainageFlow = nullptr, drainageLevel = nullptr;
    std::vector<std::pair<std::string, int>> gridIndex;  // identifier and registry entry, in order

    // --- zone statistics (null pointer inside when not made)
    zonestatisticfile gwstandStat, gwnStat, sb1Stat, sb2Stat, rootStat, infexStat, qdStat, qiStat, qbStat, qgStat,
        macroStat, infiltStat, substepsStat, temperStat, qdrainStat, pondStat, immoStat;

    // --- control cell
    bool controlCellActive = false;
    std::array<detailbuffer, DETAIL_COUNT> details;

    subbasinexchange exchange;

    // --- run state
    bool surfaceRoutingActive = false;
    bool interceptionFirst = false;
    gridmatrix waterInput = nullptr;    // soil water input [mm per step]
    gridmatrix riverLinkGrid = nullptr, riverDepth = nullptr, riverWidth = nullptr, kolmationGrid = nullptr;
    gridmatrix riverInfiltration = nullptr, riverExfiltration = nullptr;
    gridmatrix gwHead1 = nullptr;
    zonestatisticfile gwinStat, gwexStat;
    int dumpMode = 0, closeAfterDump = 0, repairAfterDump = 0;
    long long maxDumpFiles = 0;
    long stepDate[4] = {0, 0, 0, 0};    // hour, day, month, year of the step
    bool firstStep = true;
    std::vector<double> maxzeit;        // largest flow-time zone per sub-basin 1..Z
    runoffzones zonesQD, zonesQI;       // water's travel-time zone records
    std::vector<zonerecord> baseflowMeans;  // QB sums of the step per sub-basin, kept whether or not its file is written
    std::vector<double> glacierRunoff;  // glacier part of Qg per sub-basin 1..Z [mm]
    std::vector<ColumnWorkspace> workspaces;  // one per thread
    // Heat transport: constants, per soil type 1..count the thermal tables, per thread the
    // heat work arrays; the snow model's optional surface grids.
    soilheat::HeatParameters heatParams;
    std::vector<soilheat::ThermalTypeTable> thermalTables;
    std::vector<soilheat::HeatWorkspace> heatWorkspaces;
    gridmatrix energyBalance = nullptr, surfaceTemperature_K = nullptr;
    const std::vector<hrurecord>* hruList = nullptr;
    gridmatrix surfaceStorage = nullptr;  // "SurfStorSiltingUp" left by surface routing
    int currentSubstep = 0;               // 1..S within the step
    long flowTimeFallbacks = 0;         // counting cells placed into zone 1 for a time <= 0

    // The cells of one sub-step (cell_loop.cpp); rows first..last.
    void RunTimeStepCells(int firstRow, int lastRow);
    void CopyHruMasterStates();
    // Temperature pre-spin-up (temperature_prespinup.cpp): degree days of one step of a
    // temperature-only pass (error 1040 without heat transport), then the soil profile.
    void PreSpinUpStep(long hour, long day, long month, long year);
    void FinishPreSpinUp();
    struct preSpinUpGrid {
        gridmatrix grid;
        int index;
    };
    std::vector<preSpinUpGrid> preSpinUpGrids;  // the four degree-day grids while it runs
    long preSpinUpStepsToday = 0, preSpinUpSteps = 0;
    // Fully glacierized cells take the temperatures of the nearest computed cell.
    void CopyGlacierCellTemperatures(int firstRow, int lastRow);
    // First-step soil temperatures: linear between the air and the lower boundary.
    void InitSoilTemperatureCells();
    // Layered snow (layered_snow_setup.cpp): the sections, the stacks, and the first-step
    // snow temperatures between the air and the top soil layer.
    layeredsnowsetup snowSetup;
    int ReadLayeredSnowModel();
    void ReadLayeredSnowProperties();
    void InitLayeredSnowGrids();
    void InitSnowTemperatureCells();
    void InitFlowTravelTimes();
    // Writes count records of a detail buffer to its file (error 65) and empties it.
    void WriteDetailBuffer(detailbuffer& b, int firstColumn, int lastColumn);
    // Glacier share of a cell, 0..1.
    double GlacierShare(int r, int c) const;
    // The run ends here for what this build cannot compute yet.
    [[noreturn]] void NotAvailable(const std::string& what);

    // Registry entry of an identifier this module registered, 0 when it did not.
    int OwnIndex(const std::string& identifier) const;
    // Whether a cell is computed by this instance (valid soil-model zone, own region).
    bool InRegion(int r, int c) const;
    bool IsValid(int r, int c) const;

protected:
    // Construction steps (see the .cpp files named above).
    void ReadMainSection();
    void ReadSubbasinTable();
    void ReadHeatSection();
    void ReadTuningSection();
    void ReadPermafrostSection();
    void CompleteSoilTable();
    // Dry thermal values not given and the minimum frozen conductivity from
    // "[heat_transfer]"; freezing tables with its dTModFactor.
    void CompleteThermalValues(soiltyperecord& rec) const;
    void BindGrids();
    void MakeStatistics();
    void MakeStatistic(zonestatisticfile& s, const namedcode& item, const char* title, int decimals);
    void MakeDrainageAndPondStatistics();
    void SetUpStateAndRegister();
    void ComputeStartState();
    void ReadStartState();
    void ComputeIrrigationStart();
    void MakeLowerBoundaryTemperature();
    void RegisterAll();
    void SetUpDetailFiles();
    void SetUpGlaciers();
    void WriteStartLines();
    void MakeOptionTag();
    void ReleaseOwnedMemory();

    // Reads "name code" from one line; a missing value is the control-file error of item.
    void ReadNameAndCode(namedcode& out, const char* item);
    // A grid/stack of the module's rows: region cells get inside, valid cells outside the
    // region and invalid cells nodata (or everything `all` when allCells).
    gridmatrix NewGrid(double inside, bool allCells = false, bool widened = false);
    gridstack NewStack(double inside);
    // Registers at the next free entry at or after the previous registration (error 12 when none).
    void Register(const std::string& file, gridmatrix grid, gridstack stack, long levels,
                  const std::string& identifier, int writecode, bool widened = false);
    const soiltyperecord* SoilAt(int r, int c) const;

    const irrigationtable* irrigation = nullptr;
    const processregionlists* riverLinks = nullptr;
    statisticdescriptor* descriptors = nullptr;
    int descriptorCount = 0;
    int nextRegistration = 0;  // entry at which the next registration starts searching

    struct ownedgrid {
        gridmatrix grid;
        long first, last;
    };
    struct ownedstack {
        gridstack stack;
        long first, last;
    };
    std::vector<ownedgrid> ownedGrids;
    std::vector<ownedstack> ownedStacks;
};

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
//   substep_driver.cpp      RunTimeStep: cell loop region, HRU copy, detail buffers
//   step_statistics.cpp     zone statistics and travel-time zone records of a sub-step
//   cell_loop.cpp           the cells of one sub-step, each through the column kernel
//   runoff_formation.h/.cpp travel-time zones and runoff per sub-basin (FinishTimeStep)
//   dump_mode.h/.cpp        dump mode: snapshot, checks, repair, dump files and events
//   reinfiltration.cpp      river-link cells computed as copies in row 0, in exchange order
//   lake_cells.cpp          lake cells at construction, the external groundwater table
//   external_table.h/.cpp   per-column move of the table to an external one (no grids)
//   tracers.cpp             tracer set-up, per-cell load and store for the column kernel,
//                           tracer zone records, baseflow records, detail buffers, the
//                           tracers' runoff and concentration grids, release
//   tracer_transport.h/.cpp the tracer steps of the column kernel (no grids, no I/O)
//   storage_content.h/.cpp  the block "[unsatzon_model]" of the storage content file
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/substep_sums.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "settings/process_regions.h"
#include "unsatzone/column_workspace.h"
#include "unsatzone/dump_mode.h"
#include "unsatzone/tracer_transport.h"
#include "unsatzone/layered_snow_setup.h"
#include "unsatzone/runoff_formation.h"
#include "unsatzone/soil_heat.h"
#include "unsatzone/storage_content.h"
#include "unsatzone/subbasin_exchange.h"

struct irrigationtable;
struct processregionlists;
class soiltyperecord;
class StorageBlockLines;
struct valuesource;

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
    long surfaceWaterInteractionLine = 0;  // its line in the user's control file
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

// One tracer of the unsaturated zone. Stack levels 1..n hold each layer's value, level
// 0 the surface water's (a concentration or an amount, by the tracer's kind).
struct soiltracer {
    int index = 0;                      // tracer number 1..T
    bool concentration = true;          // evaporating flag set: values are concentrations
    gridstack stack = nullptr;          // "concstor_tracer_<t>_unsatzon_model"
    gridmatrix grid = nullptr;          // the same identifier: layer-1 concentration after each step
    gridmatrix inflow = nullptr;        // concentration of the soil's water input
    gridmatrix silting = nullptr;       // "concflux_tracer_<t>_SiltingUpModel", null when absent
    gridmatrix standing = nullptr;      // "concstor_tracer_<t>_SiltingUpModel": water surface routing left standing
    gridmatrix standingKept = nullptr;  // its value at the end of the last step (before silting-up changes it)
    double standingStepDecay = 1;       // share of a radioactive tracer left after a step (standing water, storages)
    double substepDecay = 1;            // share left after a sub-step (travel-time zones)
    gridmatrix groundwater = nullptr;   // first aquifer layer's concentration (groundwater flow on)
    bool groundwaterRead = false;       // its values came from the previous run's grid
    // Groundwater flow on: the tracer layer 1's exchange of the last groundwater sub-step
    // brings into the column ("gw_tracer_exchange_<t>") [unit x mm per sub-step].
    gridmatrix groundwaterExchange = nullptr;
    // Layered snow: the snow model's store of the pack's tracer ("concstor_tracer_<t>_snow_model",
    // an amount). The column takes it into its surface level for the sub-step, where it
    // moves with the pack's water, and gives back what the pack's water still holds.
    gridmatrix packStore = nullptr;
    gridmatrix directConc = nullptr;    // "_CONC_QD_<t>_": concentration kind: flow-weighted; amount kind: amount
    gridmatrix interflowConc = nullptr; // "_CONC_QI_<t>_", likewise
    gridmatrix baseflowLoad = nullptr;  // tracer leaving with the sub-step's baseflow (or exfiltration) [unit x mm]
    // With irrigation: the concentration of the water groundwater irrigation pumps from the
    // column in the next step (its saturated zone's, or with groundwater flow the first
    // aquifer layer's), as the last step left it; irrigation gives it to the water.
    gridmatrix pumped = nullptr;
    runoffzones zonesQD, zonesQI;       // travel-time zone records of the tracer
    std::vector<zonerecord> baseflowRecord;  // 0..Z: cellCount load sum, weightSum2 flow sum
    std::string stackFile;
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
    // The grid "lake_codes" while the lake model is on (a cell with a code of 0 or more is
    // a lake's), else null.
    gridmatrix GetLakeCodes() const { return lakeSwitch != 0 ? lakeCodes : nullptr; }
    // Keeps the water surface routing left standing for the next step's first sub-step.
    void KeepStandingWater();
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
    // InitTracers refuses tracers that leave with evaporating water together with layered
    // snow (1151): the snow pack carries only the other kind.
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void BeginTimeStep(long hour, long day, long month, long year);
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FinishTimeStep(long hour, long day, long month, long year);
    void UpdateMaxPumping();
    std::vector<double> pumpingLayerWater;  // UpdateMaxPumping's per soil type and layer amounts
    // Moves every column's groundwater table to "GWTableExtern" ("Balance": water stored
    // [mm]); from then on the run is in external-table mode. The step is not used.
    void ApplyExternalGroundwaterTable(double externalStep_min);
    // Lake cells of "lake_codes" (section "[lake_model]"): saturated columns, table at the
    // surface; method 2 also lowers the terrain by the ponding depth. Errors 28, 215.
    void InitLakeModel(const char* section);
    bool IsLakeCell(int r, int c) const;
    // This step's irrigation of the cell when its rule takes groundwater [mm], else 0.
    double GroundwaterIrrigation(int r, int c) const;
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
    // Groundwater flow's "saturated_zone_drainable": the water each column's saturated zone
    // can give it in the next sub-step [mm], which it draws no more than.
    gridmatrix gwDrainable = nullptr;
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
    bool flowTimeBeyondWarned = false;  // flow-time zones beyond the set-up's were reported
    bool interceptionFirst = false;
    gridmatrix waterInput = nullptr;    // soil water input [mm per step]
    gridmatrix riverLinkGrid = nullptr, riverDepth = nullptr, riverWidth = nullptr, kolmationGrid = nullptr;
    gridmatrix riverInfiltration = nullptr, riverExfiltration = nullptr;
    gridmatrix gwHead1 = nullptr;
    zonestatisticfile gwinStat, gwexStat;
    int lakeSwitch = 0;                 // flow control of "[lake_model]" (0 after a run without lakes)
    gridmatrix lakeCodes = nullptr;     // bound when lakes are treated
    // Per cell ((r - 1) x ncols + c - 1) after the lake set-up: 1 a lake cell set as a
    // lake's (at this run's start or at the start of the run whose state it read), 0 a
    // lake cell left as it was, -1 no lake cell of this instance.
    std::vector<signed char> lakeCellsTreated;
    bool externalTableMode = false;     // set by the first external groundwater table
    int dumpMode = 0, closeAfterDump = 0, repairAfterDump = 0;
    long long maxDumpFiles = 0;  // 0: no limit
    long long dumpCount = 0;     // dump events of the run
    std::vector<soildump::Snapshot> dumpSnapshots;  // one per thread in dump mode
    std::vector<soildump::CellContext> dumpCells;   // one per thread in dump mode
    // One dump event of a cell (files while the count allows, count, entry), under the
    // program's critical section. Throws 199 with close after dump; returns whether to
    // repair the column.
    bool HandleDumpEvent(const soildump::CellContext& cell, const ColumnWorkspace& w, const soildump::Flags& flags,
                         double surfaceNow);
    long stepDate[4] = {0, 0, 0, 0};    // hour, day, month, year of the step
    bool firstStep = true;
    std::vector<double> maxzeit;        // largest flow-time zone per sub-basin 1..Z
    runoffzones zonesQD, zonesQI;       // water's travel-time zone records
    std::vector<zonerecord> baseflowMeans;  // QB sums of the step per sub-basin, kept whether or not its file is written
    std::vector<double> glacierRunoff;  // glacier part of Qg per sub-basin 1..Z [mm]
    std::vector<ColumnWorkspace> workspaces;  // one per thread
    // With groundwater flow on: per grid row (0..last row) the water the columns could not
    // give of the rate groundwater flow took from them, for the sub-step's WARNING.
    struct unmetexchange {
        double mm = 0, most = 0;  // sum over the row's cells, and its largest cell
        int cells = 0, mostColumn = 0;
    };
    std::vector<unmetexchange> unmetRows;
    void WarnUnmetExchange();
    // Heat transport: constants, per soil type 1..count the thermal tables, per thread the
    // heat work arrays; the snow model's optional surface grids.
    soilheat::HeatParameters heatParams;
    std::vector<soilheat::ThermalTypeTable> thermalTables;
    std::vector<soilheat::HeatWorkspace> heatWorkspaces;
    gridmatrix energyBalance = nullptr, surfaceTemperature_K = nullptr;
    const std::vector<hrurecord>* hruList = nullptr;
    gridmatrix surfaceStorage = nullptr;  // "SurfStorSiltingUp" left by surface routing
    // "SurfStorSiltingUp" as surface routing left it at the end of the last step (only
    // with the silting-up model's direct runoff, which takes that water into the input).
    gridmatrix standingAtStepEnd = nullptr;
    int currentSubstep = 0;               // 1..S within the step
    long flowTimeFallbacks = 0;         // counting cells placed into zone 1 for a time <= 0

    // The cells of one sub-step (cell_loop.cpp); rows first..last, row 0 the columns
    // 0..row0Cells - 1 of the river-link copies.
    void RunTimeStepCells(int firstRow, int lastRow);
    // The sub-step's zone statistics, travel-time zone records, baseflow means and tracer
    // records (step_statistics.cpp): each sums its cells in row order, in parallel with
    // the others.
    void AddStepStatistics();
    // Sub-stepped fluxes with period grids: the step's sum over the sub-steps, which the
    // period sums take (period_fluxes.cpp). Bound at the first sub-step.
    substepsums stepWaters;
    void AddStepWater();
    std::vector<int32_t> statCellZone;    // per cell of rows firstRow..lastRow: zone index, -1 not counted
    std::vector<double> statCellGlacier;  // glacier share of the counting cells
    // Glacier share and soil water (SB_2) of every cell at the last sub-step's statistics:
    // where the share changed since, the soil column's water joined or left the
    // ice-free area (statistic immo).
    std::vector<double> immoShareBefore, immoWaterBefore;
    std::vector<double> statCellBaseflow;  // baseflow of the sub-step of the counting cells, mm

    // --- river-link cells as copies in row 0 (reinfiltration.cpp). Set up once after all
    // modules are wired: returns the record length S (doubles per cell), 0 without row 0
    // (interaction below 2 or no river-link cell); error 1150 with tracers.
    int prepareMPIReinfiltration();
    int allocateGridElementsInRow0(gridmatrix grid, int cells);
    int allocateStackElementsInRow0(gridstack stack, int cells, int levels);
    long PackCellState(int row, int column, double* buffer, long offset) const;
    long UnpackCellState(int row, int column, const double* buffer, long offset);
    long PackCellList(const std::vector<riverlinkcell>& cells, double* buffer, long offset) const;
    void GatherReinfiltrationCells();   // before the cell loop
    void ScatterReinfiltrationCells();  // after it
    void RedirectHaloRow();             // row 0 of the record's grids and stacks -> the copies
    void RestoreHaloRow();
    void CommunicateGather() {}   // where instances would exchange their buffers
    void CommunicateScatter() {}
    std::vector<gridmatrix> ReinfiltrationGrids() const;  // present grids of the record, in order
    // A river-link cell at its own position while row 0 computes it.
    bool IsRiverLinkCopy(int r, int c) const;
    struct row0grid {
        gridmatrix grid = nullptr;
        std::vector<double> values;  // row 0
        double* saved = nullptr;     // the grid's own row-0 pointer while redirected
    };
    struct row0stack {
        gridstack stack = nullptr;
        int levels = 0;
        std::vector<double> values;
        std::vector<double*> cells;
        double** saved = nullptr;
    };
    std::vector<row0grid> row0Grids;    // record order
    std::vector<row0stack> row0Stacks;
    int row0Cells = 0;                  // C
    long recordLength = 0;              // S
    bool row0Redirected = false;
    std::vector<riverlinkcell> exchangeCells;  // send and receive list 0, exchange order
    std::vector<double> sendBuffer, receiveBuffer;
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
    // A snow type's given DryDensity lies in (0, 1000] kg/m3 (error 29); without it, a
    // WARNING when the default of [heat_transfer] is denser than water.
    void CheckSnowDensities(const soiltyperecord& type, const valuesource& where) const;
    void InitLayeredSnowGrids();
    void InitSnowTemperatureCells();
    void InitFlowTravelTimes();

    // Tracers (tracers.cpp). soilTracers holds 1..T (entry 0 unused); one TracerColumn per
    // thread. The state file writes and reads the stacks (levels 0..n) of every tracer.
    std::vector<soiltracer> soilTracers;
    std::vector<soilcolumn::TracerColumn> tracerColumns;
    std::vector<detailbuffer> tracerDetails;  // 1..T, with the control cell
    gridmatrix aquiferThickness = nullptr;     // "aquifer_thickness_1" (groundwater flow on)
    void SetUpTracers(int count, tracerrecord* table);
    void SetTracerStartValues();
    // The top layer's concentration of a tracer at a cell, as the grid of the tracer holds it.
    double TopLayerConcentration(const soiltracer& st, int r, int c) const;
    void UpdatePumpedConcentrations();
    void LoadTracerColumn(soilcolumn::TracerColumn& tc, int r, int c) const;
    // Binds the concentration of the water surface routing leaves standing (once it exists).
    void BindStandingWaterTracers();
    void AddTracerRecords(int r, int c, int zoneIndex, size_t zone, double iceFree, double rel);
    void RecordTracerDetails();
    void BeginTracerStep();
    void DecayZoneTracers();  // a sub-step's decay of the tracer in the travel-time zones
    void FinishTracerStep(const std::vector<double>& oldQD, const std::vector<double>& oldQI);
    void FlushTracerBuffers();
    void ReleaseTracers() override;
    // Storage content file (storage_content.cpp): the block written at the end of a run
    // (a WARNING when it cannot be), read in start-state mode 1 (64 without the file, 71
    // for a missing block, a mismatch or a value that is not a finite number).
    void WriteStorageContent(bool append);
    void ReadStorageContent();
    [[noreturn]] void StorageMismatchError(const std::string& label, double control, double stored);
    // What the block holds: the module's sub-basin parameters, zone records and storages.
    storagecontent::blocklayout StorageLayout();
    // Runoff state of tracer 1..T in the block.
    storagecontent::runoffstate TracerRunoffState(int tracer);
    // The block "[soil_handover]" (handover_state.cpp), written after the soil's block:
    // the grids one step hands to the next that the end state does not rebuild exactly,
    // and whether the lake model was on. Read in start-state mode 1 (a WARNING naming
    // what starts afresh when a state of an older version lacks it; 71 for a value that
    // is not a finite number or grids of another size).
    struct handovergrid {
        std::string name;
        gridmatrix grid;
    };
    std::vector<handovergrid> HandoverGrids() const;
    std::string FormatHandoverBlock() const;
    void ReadHandoverBlock();
    // The block's lake flag and, of its grids, those named in wanted (each value per cell,
    // row by row; empty when the block holds none), read from the line after the block's
    // head; a value of a cell this run takes over that is out of its range: error 71.
    long ReadHandoverGrids(StorageBlockLines& lines, const std::vector<std::string>& wanted,
                           std::vector<std::vector<double>>& values);
    // What the storage content file read in mode 1 says of the lake cells: kind 0 the
    // state is no lake run's (a WARNING when it does not say), 1 its run set every lake
    // cell as a lake's, 2 it set those marked 1 in marked (per cell row by row: 1, 0, or
    // nodata for a cell that was no lake cell). The cells it set keep their soil as read.
    struct lakestate {
        int kind = 0;
        std::vector<double> marked;
    };
    lakestate StateLakeCells();
    // Writes count records of a detail buffer to its file (error 65) and empties it.
    void WriteDetailBuffer(detailbuffer& b, int firstColumn, int lastColumn);
    // Glacier share of a cell, 0..1.
    double GlacierShare(int r, int c) const;

    // Registry entry of an identifier this module registered, 0 when it did not.
    int OwnIndex(const std::string& identifier) const;
    // Whether a cell is computed by this instance (valid soil-model zone, own region).
    // Inline: every per-cell loop of the module asks.
    bool InRegion(int r, int c) const {
        return IsValid(r, c) && (!mpiRegions || (mpiRegions[r] && mpiRegions[r][c] == processRank));
    }
    bool IsValid(int r, int c) const {
        return r >= 1 && r <= nrows && c >= 1 && c <= ncols && soilZoneGrid && soilZoneGrid[r] &&
               soilZoneGrid[r][c] != nodata;
    }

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
    // "drainage_level" from "drainage_depth" for the cells of the region whose depth
    // differs from the one their level was found for (all cells at the start): a depth
    // changed during the run (a coupling partner's grid) moves the drains from the next
    // step. Lake cells without drains keep -1.
    void UpdateDrainageLevels();
    std::vector<double> drainageDepthUsed;  // per cell, row-major; NaN: not yet placed
    void ReadStartState();
    // Values of the start state read from files: finite and within their ranges (error 22).
    void CheckStartStateValues();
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

// The settings object of one run: compiles the control file, reads the
// model-wide sections, builds the model domain and hands the settings out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/model_settings.h"
#include "framework/modelobject.h"
#include "framework/zonetable.h"
#include "settings/irrigation_table.h"
#include "settings/landuse_table.h"
#include "settings/multilayer_landuse_table.h"
#include "settings/soil_table.h"
#include "settings/vegetation_grids.h"
#include "settings/process_regions.h"
#include "settings/regions.h"
#include "settings/coupling_settings.h"

struct statisticdescriptor;

class zonalstatistic;
// Deletes a zone statistic after writing the lines it still holds.
struct finishingstatistic {
    void operator()(zonalstatistic* s) const;
};

// Settings of one standard grid of "[standard_grids]" beyond its registry entry.
struct standardgridinfo {
    int fillCode = 0;
    int readCode = 1;            // > 0: read from the file, else created
    long sourceLine = 0;         // its line in the user's control file
    double defaultValue = 0;
    int writecode = 0;
    std::string outputName;
    std::string statFileName;    // empty: no statistics
    int statcode = 0;
    // periodic replacement
    int periodCount = -1;        // n
    std::string periodUnit;
    int periodStep = -1;         // k
    bool persistent = true;
    int duration = 0;            // d
    int periodCounter = 0, stepCounter = 0;
    long lastWatched = 9999;
    bool temporary = false;
    int temporarySteps = 0;
    gridmatrix restoreCopy = nullptr;  // the grid as first read (not persistent)
    // zone statistics of the grid, over its own copy of the zone records
    std::vector<zonerecord> statZones;
    std::unique_ptr<zonalstatistic, finishingstatistic> statistic;
};

// Spin-up settings read from "[SpinUp]".
struct spinupsettings {
    int spinUpSwitch = 0;
    int preSpinUp = 0;
    int repeatCount = 0;
    int numGrids = 0;
    std::vector<hrurecord> hrus;  // element 0 empty, units 1..n
};

class defaultini : public modelobject {
public:
    static constexpr int STAGE_COUNT = 23;

    defaultini(int* error, messagestream* msg, const std::string& controlFile, statisticdescriptor* statTable,
               int statTableSize, int variant, gridtable* table);
    ~defaultini() override;

    // Performs one stage; sets *done on the call after the last stage.
    void InitStep(bool* done);
    // Copies the model-wide settings; the compiled file's name is handed out once.
    void GetSettings(ModelSettings& s);
    void ReleaseModule() override;

    // Model-wide sections.
    void ReadOutputSettings();
    // The input or output directory named on an option line of [output_interval].
    std::string FolderPrefix(const char* key, const std::string& word, const std::string& rest,
                             const controlfile& cf);
    void ReadModelTime();
    void ReadRadiationCorrection();
    int ReadSubstepCount();
    spinupsettings ReadSpinUpAndCreateHRUs();
    void NameGridsInMemory(const std::string& identifier, int definition, int count, long line,
                           const std::string& file) const;

    // Grid list and standard grids.
    void ReadGridList();
    void ReadStandardGrids();
    // Refuses a cell of the model domain outside the range of the grid's quantity (the
    // range its defaultValue has), naming the cell as where gives it; nodata is taken.
    void CheckGridCells(gridmatrix g, const std::string& identifier,
                        const std::function<valuesource(int, int)>& where, int errorCode = ERR_CONTROLFILE) const;
    // After the first step: a standard grid whose identifier no module looked up
    // (a misspelt identifier switches a module's part off) and a section that switches
    // a part on whose grids are all missing are named in WARNINGs.
    void WarnGridsNoModuleReads();
    void UpdatePeriodicGrids(long hour, long day, long month, long year, int interval);
    void WriteStandardGrids(long hour, long day, long month, long year);
    void WriteVariableGrids(long hour, long day, long month, long year);
    void CreateGridStatistics();
    void StartGridStatistics();
    void AddGridStatistics();
    void FinishGridStatistics(long hour, long day, long month, long year);
    void FlushGridStatistics();
    void ReleaseGridStatistics();
    void UpdateVegetationParameters(long hour, long day, long month, long year, int interval);
    // The day whose annual-course values the vegetation parameter grids hold since the
    // last day end (false before the first day end or without vegetation grids).
    bool VegetationParameterDay(long& day, long& month, long& year) const;
    // A run that continues from a saved state takes the vegetation parameters of the day
    // the earlier run had them from (its last day end), as a run that went on would.
    void RefillVegetationParameters(long day, long month, long year);
    // The vegetation-period grids and the dynamic phenology's state, appended to the
    // storage content file at the end of a run and read back by a run that continues
    // from it (vegetation_state.cpp); without the block a WARNING, and the grids keep
    // the start values of a run without state.
    void WriteVegetationState(const std::string& path);
    void ReadVegetationState(const std::string& path);
    bool HasVegetationGrids() const;

    // Land-use, multilayer land-use, soil and irrigation tables and the codes of their
    // grids (settings_tables.cpp, code_checks.cpp).
    void ReadMultiLayerLanduseTable(int variant);
    void ReadLanduseTable(int variant);
    void ReadSoilTable(int variant);
    void ReadIrrigation(int variant);
    void ReadIrrigationTable();
    [[noreturn]] void IrrigationRuleError(int rule);
    void CheckLanduseCodes(int index);
    void check_SOIL_Codes(int index);
    void check_irrig_Codes(int index);
    void CheckIrrigationCodeGrid(int index);
    // Codes of a periodically re-read table grid become table positions again (reread
    // set), and the land-use layer grids follow a changed land-use grid.
    void RemapPeriodicCodes(int entry, bool reread);
    const irrigationtable* IrrigationTable() const { return irrigation.get(); }
    // Per-layer vegetation grids and dynamic phenology (vegetation_grids.cpp, dynamic_phenology.cpp).
    void generateMultiLayerParameterGrids(int layers);
    void UpdateDynamicPhenology(int dayOfYear, int layers);

    // Domain.
    void ReadGridGeometry();
    void ReadDomainGrids();
    void RankZones();
    void RankZoneCodes(gridmatrix weights);
    void CheckCellSizes();
    double GetMaxElevation() const { return maxElevation; }
    // Largest value of a registered grid over this process's rows and row extents.
    double ComputeMaxElevation(int index) const;
    // A cell of the zone grid with data but without an elevation (nodata, nan, inf) is
    // refused, naming the cell.
    void CheckElevationModel();

    // Process regions and river links.
    void ReadRiverLinksGrid();
    void MakeMPIRegions(std::vector<int64_t>& cellsPerInstance, std::vector<std::vector<riverlinkcell>>& firstFurther,
                        std::vector<std::vector<riverlinkcell>>& secondFurther, int& firstComputedRow,
                        int& lastComputedRow);
    const processregionlists& ProcessRegionLists() const { return procLists; }

    // Regression regions and their weights.
    void MakeRegionWeightGrids();
    void RankRegions(int index);
    void GenerateRegionWeights();
    const regiontable& Regions() const { return regionTable; }

    // Variable and derived grids.
    void ReadVariableGrids();
    void MakeCoordinateGrids();
    void MakeLanduseLayerGrids();
    void make_nFK_kWert_and_Na();
    // Sets the cell to the mean of its neighbours with data (circular mean for angles
    // in degrees); unchanged when no neighbour has data.
    void FillFromNeighbours(int row, int column, gridmatrix grid, bool angles = false) const;
    void make_Slope_and_Aspect();
    void check_ice_firn_grid();
    gridmatrix IceFirnGrid() const { return iceFirnGrid; }
    const std::vector<gridmatrix>& LanduseLayers() const { return landuseLayers; }
    int LanduseLayerCount() const { return landuseLayerCount; }
    int VariableGridCount() const { return variableGridCount; }
    int FirstVariableGrid() const { return firstVariableGrid; }

    // External coupling: settings (coupling_settings.cpp), exchange (coupling_exchange.cpp).
    void GetCouplingParameters();
    bool IsCouplingActive() const { return coupling.mode == 1; }
    const std::string& GetSemaphoreFileName() const { return coupling.semaphoreFile; }
    const std::string& GetInformSemaphoreName() const { return coupling.informSemaphoreFile; }
    const std::string& GetInformSemaphoreContent() const { return coupling.informSemaphoreContent; }
    long long GetSemaphoreWaitInterval() const { return coupling.waitInterval; }
    char GetCouplingInterval() const { return coupling.interval; }
    int GetExternalTimeStep() const { return coupling.externalTimeStep; }
    bool HasExternalGWTable() const;
    void ResolveExternalNames(statisticdescriptor* table, int capacity);
    // Identifiers [ExternalCoupling] can bind, sorted: every grid of the registry for
    // writing; for reading those whose values the run uses after its start.
    std::vector<std::string> ExchangeableGridNames(bool reading) const;
    int ReadExternalGrids(long year, long month, long day, long hour);
    void AccumulateExternalOutput();
    void WriteExternalOutput(long hour, long day, long month, long year, bool hourChanged, bool dayChanged,
                             bool monthChanged, bool yearChanged);
    const couplingsettings& Coupling() const { return coupling; }

    int GetStage() const { return stage; }
    const std::vector<std::string>& MeteoNames() const { return meteoNames; }
    int GetSecondSwitch() const { return secondSwitch; }
    const std::vector<int>& OutputList() const { return outputList; }
    const zonetable& Zones() const { return zoneTable; }
    const std::vector<rowextent>& Extents() const { return rowExtents; }
    int RegisteredGridCount() const { return registeredGridCount; }

    // Settings read from the model-wide sections.
    int outputInterval = 0;
    int firstSwitch = 0;
    int secondSwitch = 0;
    std::vector<int> outputList;
    double geoLatitude = 0, geoLongitude = 0, referenceMeridian = 0, timeShift = 0;
    int meteoCount = 0;
    std::vector<std::string> meteoNames;
    long startDate[4] = {0, 0, 0, 0};  // hour, day, month, year
    int radiationCorrectionValue = 0;
    int substepCount = 1;
    int irrigationSwitch = 0;

private:
    int RunStage(int s);
    // Registers a grid the settings object made at the first free entry.
    int RegisterDerivedGrid(const std::string& fileName, gridmatrix grid, const std::string& identifier);
    std::string DerivedGridName(const std::string& suffix) const;
    standardgridinfo& Info(int entry);
    void FreeOwnedGrids();
    // Registers a grid made here at the first free entry; a full registry is error 12
    // with the message head + 1000 + tail.
    int RegisterMadeGrid(const std::string& fileName, gridmatrix grid, const std::string& identifier,
                         const char* fullHead, const char* fullTail);
    // A grid over this process's rows with every cell set to value.
    gridmatrix NewGrid(double value);
    // Writes a grid made here once under its output name.
    void WriteMadeGrid(int index);
    // source with its last extension (in the last path component) replaced by suffix,
    // or with plainSuffix appended when that component has no '.'. Behind an output
    // prefix that is no folder ("out/run1_") a leading "./" is dropped, so that the
    // grid is written as "out/run1_zones.$rca", not into a folder "out/run1_.".
    std::string SuffixedName(const std::string& source, const char* suffix, const char* plainSuffix) const;

    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;
    int variant = 2;
    int stage = 0;
    std::string compiledName;
    bool compiledNameHandedOut = false;

    zonetable zoneTable;
    std::vector<rowextent> rowExtents;  // rows 0..nrows, index 0 unused
    int standardGridCount = 0;          // grids of [standard_grids] (entries 3 on)
    int registeredGridCount = 0;        // entries after entry 2 filled by the settings object
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    gridmatrix cellWeights = nullptr;
    double maxElevation = NODATA;
    std::vector<standardgridinfo> gridInfo;  // indexed by registry entry
    std::vector<int> ownedGrids;             // registry entries whose grid the settings object allocated

    // process regions
    processregionlists procLists;
    int mpiRegionsIndex = 0, mpiHelperIndex = 0, mpiHaloIndex = 0;
    gridmatrix mpiHalo = nullptr;
    long mpiHelperLastColumn = 0;  // rows of "MPIHelper" are wider than the grid
    // regions
    regiontable regionTable;
    gridmatrix regionGrids[3] = {nullptr, nullptr, nullptr};  // own, second, third region code
    gridmatrix weightGrids[3] = {nullptr, nullptr, nullptr};
    int regionGridIndex = 0;
    // variable and derived grids
    std::vector<int> variableReadCodes;  // 1-based
    std::vector<long> variableGridLines;  // 1-based: the line of each variable grid
    gridmatrix soilStorageGrid = nullptr;
    gridmatrix elevationGrid = nullptr;
    int elevationIndex = 0;
    int slopeIndex = 0, aspectIndex = 0;
    gridmatrix slopeGrid = nullptr, aspectGrid = nullptr;
    int soilGridIndex[3] = {0, 0, 0};  // available_soil_moisture, hydraulic_conductivity, fillable_porosity
    gridmatrix soilGrids[3] = {nullptr, nullptr, nullptr};
    gridmatrix iceFirnGrid = nullptr;
    std::vector<gridmatrix> landuseLayers = std::vector<gridmatrix>(1, nullptr);  // [0] the "landuse" grid
    int landuseLayerCount = 0;
    couplingsettings coupling;
    void ReleaseCoupling();
    // Adds the current step of a write entry's grid to its accumulation grid.
    void AccumulateGrid(couplingwriteentry& w);
    // 0 on the zone grid's valid cells, nodata elsewhere.
    void ResetAccumulation(gridmatrix acc);
    // Tables owned for the run, the grids checked against them and the vegetation grids
    // (settings_tables.cpp, code_checks.cpp, vegetation_grids.cpp, dynamic_phenology.cpp).
    void StageLanduseCodes();     // stage 13
    void StageVegetationGrids();  // stage 14
    void StageIrrigationCodes();  // stage 15
    void StageSoilCodes();        // stage 16
    void ReleaseTables();
    void ReplaceTableCodes(int index, const std::unordered_map<int, int>& positions, const std::vector<int>& codes,
                           int kind, bool atStart);
    void FillLanduseLayerCells(int layer);
    gridmatrix FindOrRegisterVegetationGrid(const std::string& identifier, bool* created);
    void InitialiseVegetationLayer(int layer, bool newStartTimes);
    // periodGrids false leaves the vegetation-period grids alone (a refill after they
    // were read from the state).
    void UpdateVegetationLayerCells(int layer, int dayOfYear, long day, long month, long year, bool periodGrids = true);
    void StartDynamicPhenologyCells(int layer);
    void AccumulateDailyTemperature();
    void UpdateSevenDayMean();
    bool IsComputedCell(int row, int col) const;
    std::unique_ptr<MultiLayerLanduseTable> ownedMultiLayerLanduse;
    std::unique_ptr<LanduseTable> ownedLanduse;
    std::unique_ptr<SoilTable> ownedSoil;
    std::unique_ptr<irrigationtable> irrigation;
    int landuseGridIndex = 0, soilTypesIndex = 0, irrigationCodesIndex = 0;
    std::unique_ptr<vegetationstate> vegetation;
    bool vegetationRestored = false;  // the vegetation state was read from a storage content file
};

// The snow model: turns each cell's water input into a snow pack and the outflow of
// the snow cover ("snowcover_outflow"), by one of fourteen methods (degree-day,
// degree-day with wind, combination, energy balance; optional wind deposition and
// gravitational slides), and counts the days a cell is snow free for the permafrost
// thaw depth. With a glacier grid ("ice_firn" or "GlacierizedCells") registered it also
// melts the glaciers' ice and firn, drains each glacierised subbasin through three
// linear storages into the runoff arrays and, for the dynamic glacier methods, keeps
// glacier records whose area follows their volume once a year.
//
// Code by content:
//   snow_module.cpp   construction, the [snow_model] section, wiring operations
//   snow_grids.cpp    input grids, own state and output grids, zone statistics
//   permafrost.cpp    the [permafrost] section and the thaw-depth kernel
//   melt_methods.*    per-cell kernels of the fourteen methods (no grids, no I/O)
//   snow_step.cpp     RunSnowStep: the cell loop, snow layers of the soil model, dump files
//   slides.cpp        FinishTimeStep: HRU copy, slides, statistics, grid output
//   snow_state.cpp    storage content block, tracers, flush and release
//   glaciers.*        the [ice_firn] section, glacier grids and statistics, melt kernels
//   glacier_runoff.cpp glacier part of the cell loop, glacier statistics, linear storages
//   glacier_dynamics.* glacier records, volume-area scaling, elevation bands
//   glacier_update.cpp the glacier list and the yearly glacier update
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/teilmodellklasse.h"
#include "framework/unfilled_array.h"
#include "snow/glacier_dynamics.h"
#include "snow/glaciers.h"
#include "snow/melt_methods.h"

// Nominal thickness (m) and density (kg/m3) of the snow layers 1..n of the soil
// model's layered snow pack; element 0 unused.
struct snowlayerproperties {
    int layerCount = 0;
    std::vector<double> thickness, density;
};

// Permafrost parameters of [permafrost].
struct permafrostparameters {
    int method = 1;
    double minSnowAgeRefreeze = 0;  // days of snow cover after which the thaw depth restarts
    double maxSweSnowFree = 0;      // mm up to which a cell counts as snow free
    double reducedKsat = 0;         // m/s, kept for the soil model
};

namespace snowkernel {
// Day counts and thaw depth of one cell after one step with total storage swe (mm).
void PermafrostStep(const permafrostparameters& p, double stepsPerDay, double swe, double alpha,
                    double& coverDays, double& freeDays, double& thawDepth, double& rootDepth);
// Parses the snow block of a storage content file positioned after its "[snow_model]"
// line: count n and n triples of lines into ice, firn and snow (elements 1..n).
// Returns 0, or on a mismatch sets label, expected and found and returns 71. A storage
// that is not a finite number of 0 or more is refused as well (71): label then names
// the storage and its subbasin, found holds the value and range what it must be.
// A word that is not one number as a whole ("0.5x") is refused too (71): fault (when
// given) then says which, with its line, counted on from *lineNo (the block's header
// line; when given, it ends at the line read last).
int ParseStorageBlock(FILE* f, int n, double* ice, double* firn, double* snow, std::string& label,
                      double& expected, double& found, std::string* range = nullptr, long* lineNo = nullptr,
                      std::string* fault = nullptr);
// The block text for n subbasins; null arrays count as zeros.
std::string FormatStorageBlock(int n, const double* ice, const double* firn, const double* snow);
}  // namespace snowkernel

class schneemodellklasse : public teilmodellklasse {
public:
    schneemodellklasse(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                       const char* sectionName, const ModelSettings& settings, gridtable* table,
                       int spinUpSwitch = 0, const std::vector<hrurecord>* hrus = nullptr);
    ~schneemodellklasse() override;

    // --- per step
    virtual void RunSnowStep(long hour, long day, long month, long year);
    virtual void FinishTimeStep(long hour, long day, long month, long year);
    virtual double SeasonalMeltFactor(long day, long month) const;
    virtual double SeasonalSnowRadiationFactor(long day, long month) const;
    virtual double SeasonalIceRadiationFactor(long day, long month) const;
    virtual double SaturationVaporPressureIce(double T) const { return snowkernel::SaturationVaporPressureIce(T); }
    // Keeps the snow layers of the soil model in step: w x amount of fresh snow added
    // (amount >= 0) or removed (amount < 0).
    virtual void ChangeLayeredSnow(int row, int col, bool glacierPart, int refreeze, double w, double amount,
                                   double spare, double T);

    // --- wiring
    virtual void SetRadiationCorrectionGrid(gridmatrix grid);
    virtual gridmatrix GetSnowStorageGrid() const;
    virtual int GetSnowMethod() const { return flowControl > 0 ? par.method : 0; }
    virtual void SetWaterInputGrid(bool interceptionFirst);
    virtual void ReadLakeModelSettings(const char* sectionName);
    virtual void SetHeatTransport(bool on) { heatTransport = on; }
    virtual bool GetHeatTransport() const { return heatTransport; }
    virtual void LinkSnowLayers(bool on, const snowlayerproperties* table, double dTOffsetFreshSnow);
    virtual bool GetLayeredSnow() const { return layeredSnow; }
    virtual void SetDumpOptions(int mode, int closeAfterDump, int repairAfterDump, long long maxFiles);
    virtual void SetQgArrays(double** qg);

    // --- state, tracers, end of run
    virtual void ReadStorageContent(const char* fileName, int startStateMode);
    virtual void WriteStorageContent(bool append);
    // The block "[glacier_volumes]" (dynamic glaciers): each glacier's area and volume,
    // now and at the last yearly update, written after the snow model's block and read
    // with it (a WARNING for a state without it, 71 for a value that is no number).
    std::string FormatGlacierVolumes() const;
    void ReadGlacierVolumes(const std::string& path);
    // Marks the subbasins whose storages hold an earlier version's initial outflows (see
    // heldInitialOutflows), with a WARNING naming them.
    void KeepOlderInitialOutflows(const std::string& path);
    // The block "[permafrost_days]" (permafrost on): the snow-free and snow-cover day
    // counts and the thaw depth of every computed cell, written after the glaciers'
    // volumes and read with the snow model's block (a WARNING for a state without it,
    // 71 for a value that is no finite number of 0 or more).
    std::string FormatPermafrostDays() const;
    void ReadPermafrostDays(const std::string& path);
    [[noreturn]] virtual void StorageMismatchError(const char* label, double control, double stored);
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    virtual void FlushOutputBuffers();
    void ReleaseModule() override;

    // --- parameters and values of the step
    snowkernel::parameters par;
    double z0 = 0, RMFMIN = 0, RMFMAX = 0, ALBsnowMin = 0, ALBsnowMax = 0;
    double maxDepositionSlope = 55.0, maxDepositionFactor = 1.0, minSlideSlope = 30.0, slideMassFrac = 0.01;
    int readStorageGrids = 0;
    double rmfAmplitude = 0, rmfMean = 0;
    bool wholeGrid = false;
    int snowFirstRow = 1, snowLastRow = 0;  // rows of the own state grids
    double meltFactorOfDay = 0;
    int layerCount = 1;                     // land-use layers
    int spinUp = 0;
    bool hruMode = false;
    const std::vector<hrurecord>* hruList = nullptr;
    bool permafrostOn = false;
    permafrostparameters permafrost;
    // Evaluations of the surface energy balance and cells iterated, summed over the
    // last cell loop (benchmark figure).
    long long balanceEvaluations = 0, balanceCells = 0;

    // --- wiring state
    gridmatrix radiationCorrection = nullptr;
    double** Qg = nullptr;
    int lakeSwitch = 0;
    gridmatrix lakeCodes = nullptr, ponding = nullptr;
    bool interceptionFirst = false;
    gridmatrix waterInput = nullptr;
    // Water input of a cell's glacierised share: the precipitation when interception runs
    // first (the canopy stands on the ice-free share only), else the water input.
    gridmatrix glacierInput = nullptr;
    bool heatTransport = false, layeredSnow = false;
    snowlayerproperties snowLayers;
    double dTOffsetFreshSnow = 0;
    gridstack sweSolid = nullptr, sweLiquid = nullptr, layerThickness = nullptr, layerDensity = nullptr,
              layerTemperature = nullptr;
    gridmatrix upperIndexSnow = nullptr;
    int dumpMode = 0, closeAfterDump = 0, repairAfterDump = 0;
    long long maxDumpFiles = 0;
    std::atomic<long long> dumpCounter{0};
    std::string storageFileName;
    bool hasStorageFileName = false;

    // --- grids. Own grids remember their registry entry and rows; bound grids are
    // only pointers into the registry.
    struct owngrid {
        gridmatrix g = nullptr;
        int index = 0;           // registry entry
        int r0 = 1, r1 = 0;      // rows allocated
        bool owned = false;      // made (or read) by this module
        std::string file;
        int writecode = 0;
    };
    owngrid rainFraction, snowFraction, daysSnow, snowAge, outflow, meltOutflow, snowSolid, snowLiquid, snowTotal,
        snowTemp, surfTemp, inputMass, mobileMass, deposition, energyBalance, maxDeposition, elevOrderRow,
        elevOrderCol, snowFreeDays, snowCoverDays;
    // The snow cover's outflow as the snow step left it [mm per step], rows firstRow..
    // lastRow (1-based row pointers into the data). Later modules of the step change
    // "snowcover_outflow" in place (silting-up puts the surface water back into it), so
    // the end-of-step statistics count this copy.
    UnfilledArray<double> stepOutflowData;
    std::vector<double*> stepOutflowRows;
    // Layered snow: the pack's water (levels 1..m of both water equivalents) as the snow
    // step left it, turned at the end of the step into the water the soil took from the
    // pack in between (its drainage, releases and sideways outflow less what it let into
    // the pack) [mm per step]; rows 0..nrows x columns 0..ncols. Its statistic is named
    // after the outflow statistic (ST_LAYERS_TO_SOIL).
    std::vector<double> packToSoil;
    double& PackToSoil(int r, int c) {
        return packToSoil[static_cast<size_t>(r) * (static_cast<size_t>(ncols) + 1) + static_cast<size_t>(c)];
    }
    double LayeredPackWater(int r, int c) const;
    // The statistic of packToSoil, once layered snow is linked.
    void MakeLayersToSoilStatistic();
    gridmatrix elevation = nullptr, albedo = nullptr, snowEvaporation = nullptr, windSpeed = nullptr,
               vaporPressure = nullptr, temperature = nullptr, temperatureNight = nullptr, slopeAngle = nullptr,
               depositionIndex = nullptr, cloudiness = nullptr, airHumidity = nullptr, radiation = nullptr,
               surfaceTemperature = nullptr, thawCoefficient = nullptr, thawDepth = nullptr, rootDepth1 = nullptr,
               hruGrid = nullptr, masterHruGrid = nullptr, soilZoneGrid = nullptr;
    gridmatrix slideFraction[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<gridmatrix> landuseLayers;  // 1..layerCount
    zonetable soilZones;
    // Cells of the zone grid in row-major order, made at the first slide step.
    std::vector<std::pair<int, int>> slidePositions;
    std::vector<double> slideTracer;  // the slides' tracer per cell area, 3 grids per tracer

    // --- zone statistics, in the order of creation
    enum statid {
        ST_OUTFLOW, ST_MELT_ONLY, ST_STORAGE, ST_DAYS, ST_AGE, ST_PSNOW, ST_PRAIN, ST_ALBEDO, ST_SNOWTEMP,
        ST_SURFTEMP, ST_INPUT_MASS, ST_MOBILE_MASS, ST_DEPOSITION, ST_THAW, ST_LAYERS_TO_SOIL, ST_GL_FIRN, ST_GL_ICE, ST_GL_SNOW,
        ST_GL_TOTAL, ST_NOGLAC_STORAGE, ST_WE_FIRN, ST_GMB_SUB, ST_GMB_GLAC, ST_COUNT
    };
    struct snowstatistic {
        std::string file;
        int code = 0;
        std::vector<zonerecord> acc;
        std::unique_ptr<zonalstatistic> stat;
    };
    snowstatistic stats[ST_COUNT];
    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;

    // Tracer inflow concentration grids, 1..tracerCount.
    std::vector<gridmatrix> tracerInflow;

    // --- glacier part (on when a glacier grid is registered)
    bool glacierOn = false;
    glacierkernel::parameters gpar;
    double asnowAmplitude = 0, asnowMean = 0, aiceAmplitude = 0, aiceMean = 0;
    double snowRadiationOfDay = 0, iceRadiationOfDay = 0;
    owngrid meltFirn, meltIce, firnStack, massBalance, oldMassBalance, solidGlacier, liquidGlacier, totalGlacier,
        snowMeltGlacier, surfTempGlacier, snowTempGlacier, snowEvapGlacier, energyBalanceGlacier, glacierCellsOld,
        glacierCodesOld;
    gridmatrix glacierGrid = nullptr, glacierCodes = nullptr, debris = nullptr, glacierRadiation = nullptr;
    int glacierCodesIndex = 0;
    gridstack firn = nullptr;  // levels 0..firnLevels, rows 1..nrows
    bool firnOwned = false;
    std::vector<glacierkernel::glacierfractionrecord> glacierFractions;  // 0..subbasins
    // Linear storage contents per subbasin (mm per step over the glacierised area).
    std::vector<double> Qice, Qfirn, Qsnow;
    // Per subbasin: its storages are a state of an earlier version that gave a subbasin
    // without glacier the initial outflows and never drained them; they stay as they are
    // until a glacier grows there, which empties them (as that version did).
    std::vector<char> heldInitialOutflows;
    // Step sums of ice, firn and snow-on-glacier melt per subbasin, filled whatever the
    // statcodes: glacier runoff reads them.
    enum { ACC_ICE, ACC_FIRN, ACC_SNOW };
    std::vector<zonerecord> glacierAcc[3];
    // Glacier runoff of the last step per subbasin (mm per step), 0..subbasins.
    std::vector<double> glacierRunoff;
    // Dynamic methods: the glaciers and the map from glacier code to list position.
    std::vector<glacierdyn::glacierclass> glaciers;
    std::map<int, int> glacierMap;
    int yearlyUpdates = 0;
    bool evalDaySeen = false, evalDayUpdated = false, evalDayWarned = false;

    // --- glacier list (dynamic methods)
    void BuildGlacierList();
    void UpdateGlacierList(int code, bool widen);
    void SelectChangeableCells(int code);
    void GrowGlacier(int code);
    void Glacierbalance();
    void SumGlacierMassBalance(int code);
    // Persistent snow to glacier, firn ageing, the glacier balance, shares and the new
    // mass-balance reference.
    void YearlyGlacierUpdate();
    // Keeps each cell's water where the update changed its glacierised share.
    void ConserveResizedShares(const std::vector<double>& before, const std::function<double(int, int)>& share);
    // The tracers of the soil (its stack, level 0 the ponded water) and of interception,
    // stores of a cell's ice-free share, where the update changed the share from before
    // (per cell, rows 1..nrows, columns 0..ncols): where it fell the cell keeps its
    // tracer over the larger share (the freed water, which the glacier held, brings
    // none); where it rose the covered share's tracer leaves with it, written as the
    // update's term.
    void MoveStoreTracersWithShares(const std::vector<double>& before);

    // Tracer that leaves the books at the glaciers (their snow, firn and ice hold none),
    // per tracer and term: the amount (concentration x mm over the cell) of the step, and
    // its zone statistic, named and declared like the tracer's own.
    // The snow that wind deposition brings to a cell (or, with a deposition index below 0,
    // blows away) carries its tracer in beside the precipitation: its term
    // (GT_DEPOSITION) is written with the deposition methods, with or without glaciers.
    enum glacierterm { GT_PRECIPITATION, GT_SLIDES, GT_UPDATE, GT_DEPOSITION, GT_COUNT };
    struct glaciertracerterm {
        std::vector<double> cells;  // rows 0..nrows x columns 0..ncols; empty: term not written
        std::vector<zonerecord> acc;
        std::unique_ptr<zonalstatistic> stat;
        std::string file;
    };
    std::vector<glaciertracerterm> glacierTracerTerms;  // (tracer - 1) x GT_COUNT + term
    // Concentration of the glacierised share's water input per tracer (1..tracerCount).
    std::vector<gridmatrix> glacierTracerInflow;
    // The term's amount in cell (r, c) of tracer i; null when the term is not written.
    double* GlacierTerm(int term, int i, int r, int c) {
        if (glacierTracerTerms.empty()) return nullptr;
        std::vector<double>& v = glacierTracerTerms[static_cast<size_t>((i - 1) * GT_COUNT + term)].cells;
        return v.empty() ? nullptr
                         : &v[static_cast<size_t>(r) * (static_cast<size_t>(ncols) + 1) + static_cast<size_t>(c)];
    }
    void MakeGlacierTracerTerms(statisticdescriptor* descriptors, int descriptorCount);
    void CloseGlacierTracerTerms(long year, long month, long day, long hour);

protected:
    void ReadSnowSection();
    // A file name and a statcode on one line.
    void ReadNameAndCode(std::string& name, int& code, const char* item);
    // A grid's file name and writecode, then its statistic's file name and statcode.
    void ReadGridItems(owngrid& g, statid s, const char* nameLabel, const char* writeLabel, const char* statLabel);
    void BindInputGrids();
    void MakeStateGrids();
    void MakeStatistic(statid id, const char* title, int decimals, bool soilZoneStatistic = false);
    void ReadPermafrostSection();
    // Registers (or binds, when registered) an own grid; creates it with zone zeros,
    // all nodata or zeros, or reads it from its file.
    enum initial { ZONE_ZEROS, ALL_NODATA, ALL_ZERO, SOIL_ZEROS };
    void MakeGrid(owngrid& g, const char* identifier, int r0, int r1, initial content, bool existenceTest);
    // A state grid read at the start: finite and within its quantity's range (error 22).
    void CheckStateGrid(owngrid& g, const char* identifier);
    static constexpr double kMaxStateSnow = 1e7;  // [mm] largest snow storage accepted at a start
    void ReadGridInto(owngrid& g, const char* identifier, int r0, int r1, int fillMode, double fillValue,
                      bool report);
    void MakeSlideGrids();
    void FreeGrids();
    void RunSnowStepCells(int row);
    void CopyHruMasterStates(int row);
    void Slides();
    void AddStepStatistics();
    // The step's own copy of "snowcover_outflow": made once; each row copied inside the
    // snow step's row loop right after the row's cells.
    void MakeStepOutflowCopy();
    void KeepStepOutflowRow(int row);
    // The snow model's own outflow of the step ("snowcover_outflow" before it is kept).
    gridmatrix StepOutflow();
    void WriteDumpFile(int row, int col, int gapLayer, int dryLayer);
    void DumpCheck(int row, int col);
    // Outflow of the cell's layered pack in this step (mm): released liquid plus rain.
    double LayeredPackOutflow(int row, int col) const;
    double LanduseAlbedo(int row, int col) const;
    bool IsComputed(int row, int col) const;
    gridmatrix Bind(const char* identifier) const;
    gridmatrix BindOptional(const char* identifier) const;
    // Glacier part.
    void ReadGlacierSection();
    // Glacierised fractions of the glacier grid: nodata or a finite number from 0 (error 80).
    void CheckGlacierFractions(const char* identifier);
    void CheckGlacierCodes();
    void SetUpGlacierPart();
    void RecountGlacierFractions(bool resetFlags);
    void MakeGlacierGrids();
    void ReadFirnStack();
    // Glacier cell of the cell loop (g > 0). glacierWater: the water input of the
    // glacierised share in the step [mm over that share], wind deposition included.
    void GlacierCell(int row, int col, double g, double T, const snowkernel::stepvalues& step,
                     snowkernel::cellforcing& f, const snowkernel::layersink& sink, double& glacierWater);
    void AddGlacierStatistics();
    void GlacierRunoff();
    int nextFreeIndex = 1;
    bool constructed = false;
    bool released = false;
};

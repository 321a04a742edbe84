// Evapotranspiration sub-model of the section "[evapotranspiration]". Every step it
// computes the potential transpiration and interception evaporation of each
// vegetation layer and the potential soil evaporation by one of four methods
// (Penman-Monteith per layer, Hamon, Wendling, Haude), takes snow evaporation out
// of the snow storage, and at the end of the step totals the real
// evapotranspiration that the soil and the canopy wrote into its grids.
//
// Layers: N vegetation layers (the multilayer land-use table's layer count, else 1);
// index k = 0 is the cell total, k = 1..N the layers from the top. Grids it
// registers: "pot_transpiration"k, "real_transpiration"k, "potential_InterceptionEvap"k
// (k = 0..N), "potential_evaporation", "real_evaporation", "snow_evaporation",
// "AspectCorrectedGlobalRadiation", "cloudiness" and "SSDTemp".
//
// Code by content: evapotranspiration_module.cpp (construction, the section and its
// checks, input grids, lake settings, wiring setters), evapotranspiration_grids.cpp
// (registration of the grids and statistics, output flush, release),
// potential_evapotranspiration.cpp (the per-step potential evapotranspiration and its
// cell loop), evapotranspiration_totals.cpp (snow evaporation and the real
// evapotranspiration totals), pet_methods.h (the per-cell kernels).
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/model_settings.h"
#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/value_ranges.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_sums_side_by_side.h"
#include "surface/pet_methods.h"

// Error codes of the section.
enum evapotranspirationerror {
    ERR_ET_LAYERED_METHOD = 44,   // Hamon, Wendling or Haude with several layers
    ERR_ET_MONTHLY_VALUES = 45,   // fewer than 12 monthly factors
    ERR_ET_INPUT_MISSING = 46,    // no radiation or no vapour input
    ERR_ET_LAKE_FILE = 28,        // lake settings: no ponding grid
    ERR_ET_LAKE_METHOD = 211      // lake settings: initialisation method
};

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    enum etmethod { PENMAN_MONTEITH = 1, HAMON = 2, WENDLING = 3, HAUDE = 4 };

    // Reads the section, binds the input grids and registers the module's grids and
    // statistics. hrus: the run's hydrologic response units (element 0 empty); with
    // units the cell loops compute master cells only. Throws the int error code (also
    // stored in *error).
    verdunstungsmodellklasse(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                             const ModelSettings& settings, gridtable* table,
                             const std::vector<hrurecord>* hrus = nullptr);
    ~verdunstungsmodellklasse() override;

    // ---- wiring (driver, once)
    void SetSubsteps(int n) override {
        substepCount = n;
        teilmodellklasse::SetSubsteps(n);
    }
    // Correction-factor grid of the radiation correction; null: no exposure correction.
    virtual void SetRadiationCorrectionGrid(gridmatrix grid);
    // Solid snow storage of the snow model (mm); null switches snow evaporation off.
    virtual void SetSnowStorageGrid(gridmatrix grid);
    virtual void SetSnowMethod(int method) { snowmethod = method; }
    // Reads the lake settings from the section (with brackets, e.g. "[lake_model]").
    virtual void ReadLakeModelSettings(const char* sectionName);
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override {
        teilmodellklasse::InitTracers(error, count, table, descriptors, descriptorCount);
    }
    void ReleaseTracers() override { teilmodellklasse::ReleaseTracers(); }

    // ---- per step (driver order)
    virtual void RunPotentialEvapotranspiration(long hour, long day, long month, long year);
    virtual void RunSnowEvaporation(long hour, long day, long month, long year);
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void RunSubstep() {}
    virtual void FinishTimeStep(long hour, long day, long month, long year);
    virtual void FlushOutputBuffers();
    // Writes the block "[evapotranspiration]" of the storage content file (appended;
    // at the end of a run that completed its set-up), then frees everything.
    void ReleaseModule() override;

    // ---- state between runs (the sunshine bookkeeping of night steps)
    // Keeps the storage content file's name; in start-state modes 1 and 3 reads the
    // block "[evapotranspiration]" (a WARNING when the file or block is missing).
    virtual void ReadStorageContent(const char* fileName, int startStateMode);
    virtual void WriteStorageContent();
    // Puts the albedo grid read with the block into the shared "albedo" grid; called
    // once the set-up has filled the land-use parameters, before the first step.
    void RestoreAlbedo();

    // ---- not called by the driver
    virtual void BindSoilStorageGrids();
    virtual void RunRealEvapotranspiration(long hour, long day, long month, long year) {}

    // ---- formulas
    static int SolveQuadratic(double p, double q, double& smaller, double& larger) {
        return pet::SolveQuadratic(p, q, smaller, larger);
    }
    static double SaturationVaporPressure(double T) { return pet::SaturationVaporPressure(T); }
    // Both parts of the step for the layers 1..N of one cell (pet_methods.h).
    static double PenmanMonteith(const pet::pmstep& st, const pet::pmcell& cell, const pet::pmlayer* layers, int N,
                                 pet::pmresult* out) {
        return pet::PenmanMonteith(st, cell, layers, N, out);
    }

    // Output name of layer k >= 1: "_Layer_k" before the last '.' of the file name
    // (only a '.' after the last '/' counts), appended when there is none.
    static std::string LayerName(const std::string& name, int k);

    // ---- settings
    int method = PENMAN_MONTEITH;
    int layers = 1;                      // N
    double PEC[14] = {};                 // 1..12 monthly Hamon factors; 0 = December, 13 = January
    double fh[14] = {};                  // Haude factors, same layout
    double coastFactor = 0;              // Wendling
    double amplitude[14] = {};           // monthly temperature amplitudes (K), same layout
    double amplitudeElevationScale = 1;  // m
    double amplitudeFractionDay = 0.5, amplitudeFractionNight = 0.5, amplitudeVariability = 0;
    double transmissivityMean = 0, transmissivityAmplitude = 0;
    valuesource transmissivityRead;      // where the pair was read, for the check where it is used
    double a[4] = {};                    // radiation from sunshine; a[0] the diffuse share
    double CS[4] = {};                   // sunshine from radiation
    double x0 = 0;                       // threshold of the sunshine relation
    double timeShift = 0;                // hours from data time to local time
    int substepCount = 1;                // kept for the driver, not used here

    // Output names and codes per kind.
    struct outputkind {
        std::string gridName, statName;
        int writecode = 0, statcode = 0;
    };
    outputkind potTranspirationOut, realTranspirationOut, interceptionOut;
    outputkind potEvaporationOut, realEvaporationOut, snowEvaporationOut, radiationOut, cloudinessOut;

    // Zone statistic with its own per-zone accumulators.
    struct statfile {
        std::vector<zonerecord> zones;
        std::unique_ptr<zonalstatistic> stat;
        void Add(int row, int col, int zone, double value, double weight) {
            if (stat) stat->AddValue(row, col, zone, value, weight);
        }
    };
    std::vector<statfile> potTranspirationStat, realTranspirationStat, interceptionStat;  // k = 0..N
    statfile potEvaporationStat, realEvaporationStat, snowEvaporationStat, radiationStat, cloudinessStat;

    // Registered grids (k = 0..N) and their registry entries.
    std::vector<gridmatrix> potTranspiration, realTranspiration, potInterception;
    std::vector<int> potTranspirationIndex, realTranspirationIndex, potInterceptionIndex;
    gridmatrix potEvaporation = nullptr, realEvaporation = nullptr, snowEvaporation = nullptr;
    gridmatrix correctedRadiation = nullptr, cloudiness = nullptr, carriedSunshine = nullptr;
    int potEvaporationIndex = 0, realEvaporationIndex = 0, snowEvaporationIndex = 0;
    int correctedRadiationIndex = 0, cloudinessIndex = 0, carriedSunshineIndex = 0;

    // Input grids (not owned). Layer arrays k = 1..N.
    gridmatrix temperature = nullptr, temperatureNight = nullptr, temperature14 = nullptr, elevation = nullptr;
    gridmatrix landuse = nullptr;  // multilayer index (N > 1)
    std::vector<gridmatrix> landuseLayer, lai, rootDepth, coverage, canopyResistance, interceptionResistance,
        roughness;
    gridmatrix airPressure = nullptr, vapourPressure = nullptr, humidity = nullptr;
    gridmatrix vapourPressure14 = nullptr, humidity14 = nullptr;
    gridmatrix radiation = nullptr, sunshine = nullptr, wind = nullptr;
    bool netRadiationGiven = false;
    gridmatrix soilResistance = nullptr, albedo = nullptr, glacierFraction = nullptr;
    gridmatrix hruGrid = nullptr, masterHruGrid = nullptr;
    const std::vector<hrurecord>* hruList = nullptr;  // set in HRU mode only
    gridmatrix soilStorage = nullptr, availableSoilMoisture = nullptr;

    // From other modules.
    gridmatrix correctionFactor = nullptr;
    gridmatrix snowStorage = nullptr;
    int snowmethod = 0;
    gridmatrix snowEvaporationGlacier = nullptr, snowStorageGlacier = nullptr;
    bool glacierGridsFirstCall = true;
    // The step's snow evaporation comes from the snow model's energy balance, which runs
    // after RunSnowEvaporation: FinishTimeStep closes its statistic.
    bool snowEvaporationPending = false;
    gridmatrix interceptionEvaporation = nullptr;  // "interception_evaporation0" once found

    // Lake settings.
    int lakeSwitch = 0, lakeInitMethod = 0;
    double albedoOpenWater = 0, z0OpenWater = 0;
    gridmatrix lakeCodes = nullptr, ponding = nullptr;

    // Sunshine bookkeeping of sub-daily steps.
    bool dayStarted = false;
    int litSteps = 0;
    std::string storageFileName;  // storage content file; empty: no state kept
    // The albedo of the state read, [r * (ncols + 1) + c], until RestoreAlbedo; empty
    // when none was read.
    std::vector<double> restoredAlbedo;
    // Sine of the sun elevation of hourly sub-steps 1..24 and their length (hours).
    std::array<double, 25> sunSine{};
    int sunSteps = 0;
    double sunStepHours = 0;

    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;

protected:
    // Whether (row, col) is computed: valid in the reference grid, in the instance's
    // region and, in HRU mode, a master cell.
    bool IsComputedCell(int row, int col) const;
    // Valid in the reference grid and in the instance's region.
    bool IsDomainCell(int row, int col) const;
    // Columns of a row's data, limited to 1..ncols.
    void ColumnRange(int row, int& first, int& last) const;
    // The log line of a per-step operation, when the step multiple allows it.
    void LogStep(const char* label, long hour, long day, long month, long year);
    // Master cell (row, col) of a non-master cell of a unit; throws when its unit is unknown.
    void MasterOf(int row, int col, int& mrow, int& mcol) const;
    // A non-master cell of a unit takes its master's layer and total potentials (k = 0..N)
    // and the given grids (null ones skipped); other cells stay as they are.
    void CopyFromMaster(int r, int c, std::initializer_list<gridmatrix> grids);
    // Adds the snow evaporation grid to its statistic, closes the statistic's step and
    // hands the grid to the timed output.
    void CloseSnowEvaporationStep(long hour, long day, long month, long year);
    // Whether layer k of a cell has a land use.
    // The domain's cells by zone index for the statistics' sums (built at the first use).
    zonecelllists zoneCells;
    const zonecelllists& ZoneCells();
    bool LayerPresent(int k, int row, int col) const {
        const double* l = landuseLayer[static_cast<size_t>(k)][row];
        return l && l[col] > nodata;
    }

private:
    void ReadSection();
    void ReadMonthlyValues(double* target, bool hamon);
    void ReadNumbers(double* target, int n, const char* item);
    void ReadCloudinessItem();
    void CheckSettings();
    void BindInputs();
    void CheckTransmissivity() const;
    void RegisterOutputs();
    void MakeStatistic(statfile& s, const std::string& fileName, int statcode, int decimals, const std::string& title,
                       const char* subtitle);
    gridmatrix NewOutputGrid(int r0, int r1, double value);
    void RegisterOutput(int index, const std::string& fileName, gridmatrix grid, const std::string& id, int writecode,
                        int r0, int r1);
    void FreeEverything();
    // Per-step parts of the potential evapotranspiration.
    void PrepareSun(long day, long month);
    void KeepSunshine();
    void PotentialEvapotranspirationCells(double amplitudeOfDay, double amplitudeShift, long day, long month);
    void CopyToUnitsAndAddStatistics();

    // Registered entries with their row ranges, released in ReleaseModule.
    struct owned {
        gridmatrix grid;
        int index, r0, r1;
    };
    std::vector<owned> ownedGrids;
    bool released = false;
};

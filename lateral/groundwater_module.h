// Groundwater flow: horizontal flow in aquifer layers 1 (top) to n below the land
// surface, leakage between neighbouring layers, fixed-head and fixed-flux cells, and
// the exchange with the soil column through layer 1 once per soil sub-step: layer 1
// takes its head from the soil's "groundwater_distance" at the start of the sub-step
// and hands its storage change back through the soil's "baseflow" grid.
//
// Code by content:
//   groundwater_module.cpp    construction order, "[groundwater_flow]", "[groundwater_tuning]",
//                             lake items, setters, release
//   groundwater_grids.cpp     bindings of other modules' grids, the layer-1 thickness,
//                             registration of the module's grids and the start heads
//   groundwater_step.cpp      one sub-step: leakage, start heads, transmissivities, the
//                             sweep loops, oscillations, flows, the storage change for the soil
//   groundwater_solvers.h/.cpp  per-cell and per-row kernels of the point relaxation
//                             (red-black) and of the row-wise line solve (no grids, no I/O)
//   groundwater_balance.cpp   balances, tracer mixing, control-point file, tracer set-up
//                             and release, begin/finish/flush of a model step
//
// Solvers. Method 1 relaxes every layer point by point (red-black order, in place) until
// the largest change of a sweep is at most maxerror_allowed. Method 2 runs one line solve
// per layer and sub-step: implicit along each row, explicit in y (the north and south
// flows use the start heads), and without leakage, relaxation or time weighting; its
// result therefore holds for flow along rows. An unconfined cell (start head below the
// layer top) of any layer stores with the top layer's coefficient S[1] in the relaxation
// and in the tracers' mobile volume; the line solve stores with the layer's own S[k].
// The balance counts the storage change with the coefficient the solver used, so it is 0
// wherever the heads conserve water, also in an unconfined lower layer whose S[1] (the
// soil's drainable pore space in a coupled run) differs from S[k]. A cell whose update
// has no positive denominator (no storage and no conducting face), a zero pivot of a row
// segment, or an isolated fixed-flux cell without storage keeps its head; such cells are
// counted and reported in one WARNING per model step.
//
// Tracers. Layer 1 is the soil's saturated zone and its tracer is the soil's: the
// layer's concentration grid holds what the soil wrote, and each sub-step hands every
// column the tracer its exchange brought (each face's water at the concentration of
// the cell it leaves, one volume per face, so what one column gives its neighbour
// receives), which the soil takes up with the exchange's water in its next sub-step.
// The layers below mix their concentrations with the volumes exchanged (upwind).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/substep_sums.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "lateral/groundwater_solvers.h"

struct hrurecord;
struct riverflowrecord;

// The start-of-sub-step heads file name: "_old" inserted before the last '.' of the
// file part of name, or appended when the file part has none.
std::string GroundwaterOldHeadsName(const std::string& name);

// Values of "[groundwater_flow]" after the switch and the interval.
struct gwsettings {
    int method = 0;              // 1 point relaxation, 2 one row-wise line solve, else no solve
    int maxiter = 0;             // sweeps per layer and sub-step (at least one runs)
    double maxError = 0;         // m, convergence and oscillation threshold
    double alpha = 1;            // time weight of the neighbour heads
    double sorParameter = 1;     // relaxation factor; <= 0: adaptive
    bool adaptive = false;
    int gridRead = 0;            // 1: heads (and tracer concentrations) read from files
    int layers = 0;              // n
    int controlRow = 0, controlColumn = 0;  // 0 0: no control-point file
    std::string controlCellSource;  // the control file's name and line of the two
    std::string controlFile;     // with the output directory in front
    int usePond = 0;             // 1: ponded water raises the layer-1 head
    int pondPresent = 0;         // usePond and "ponding_storage" exists
    double frozenDepthScaling = 1.0;
    int lakeSwitch = 0, lakeInitMethod = 0;
    // Optional statistics of "[groundwater_tuning]" (statcode <= 1000: none): the water the
    // fixed-head and fixed-flux cells exchange with outside the model, and the change of
    // the water groundwater flow holds apart from the soil column.
    std::string boundaryStatName, storageStatName;
    int boundaryStatCode = 0, storageStatCode = 0;
};

// One per-sub-basin statistic of the groundwater balance: its zone accumulators and the
// partial records of the row blocks of a sub-step.
struct gwbalancestatistic {
    std::string fileName;
    std::vector<zonerecord> zones;   // 0..Z
    std::vector<zonerecord> blocks;  // blocks x (Z + 1)
    std::unique_ptr<zonalstatistic> statistic;
    bool On() const { return statistic && statistic->IsOn(); }
};

// One aquifer layer: its names, input grids and the grids the module creates.
struct gwlayer {
    std::string headsName, headsOldName, flowXName, flowYName, balanceName;
    int headsCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
    // input grids (owned by the settings object); kolmation only for k < n
    gridmatrix thickness = nullptr, kx = nullptr, ky = nullptr, storage = nullptr, fixH = nullptr,
               fixQ = nullptr, kolmation = nullptr;
    // created grids
    gridmatrix head = nullptr;         // m
    gridmatrix headStart = nullptr;    // m, start of the sub-step
    gridmatrix headPrevStart = nullptr;  // m, start of the previous sub-step
    gridmatrix headIter = nullptr;     // m, previous relaxation iterate
    gridmatrix tx = nullptr, ty = nullptr;  // m2/s, east and south interfaces
    gridmatrix flowX = nullptr, flowY = nullptr;  // m/s towards east and south
    gridmatrix balance = nullptr;      // mm per sub-step
    gridmatrix leakage = nullptr;      // m/s from layer k+1 up into k
    gridmatrix top = nullptr;          // m
    // The fixed flux a sub-step applies [m/s]: the input grid, except that a well in a
    // cell that holds less is reduced to what the cell holds: in layer 1 before the solve
    // (with the leakage down), in layers 2..n after it, with what flowed in counted.
    gridmatrix fixQApplied = nullptr;
    // In a sub-step whose draw was limited (drawLimited): the solved heads the faces'
    // flows follow, and the share of each east and south face's flow that passes (the
    // share of the cell the water leaves, 1 where that cell held enough). Allocated at
    // the layer's first limited sub-step.
    gridmatrix faceHead = nullptr, faceX = nullptr, faceY = nullptr;
    bool drawLimited = false;
    // registry entries: head, old, old_old, iterate, tx, ty, flow x, flow y, balance, leakage, top
    int index[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // counters of the last sub-step
    int sweeps = 0;
    double lastChange = 0;
    double relaxationSum = 0;
    long relaxationCount = 0;
    long oscillations = 0;
    double oscillationSum = 0, oscillationMax = 0;
};

// Tracer state of one tracer: concentration per layer, mixing grid, statistics per layer.
struct gwtracer {
    std::vector<gridmatrix> conc;          // layers 1..n
    std::vector<int> concIndex;            // registry entries, layers 1..n
    std::vector<std::string> gridNames;    // layers 1..n
    std::vector<std::string> statNames;    // layers 1..n
    std::vector<std::vector<zonerecord>> accumulators;  // layers 1..n, zones 0..Z
    std::vector<std::unique_ptr<zonalstatistic>> statistics;  // layers 1..n
    gridmatrix mix = nullptr;              // concentration just mixed
    int mixIndex = 0;
    // Layer 1 is the soil's saturated zone, whose tracer the soil holds: per cell the
    // tracer the layer-1 exchange of the sub-step brought into the soil column [unit x mm
    // over the cell, positive into it; 0 at fixed heads], which the soil takes up with the
    // "baseflow" rate in its next sub-step (grid "gw_tracer_exchange_<tracer>"), and what
    // the fixed heads and fixed fluxes of layer 1 exchanged with outside the model [unit
    // x mm, positive into the model].
    gridmatrix exchange = nullptr, boundary = nullptr;
    int exchangeIndex = 0;
    // Statistic of the exchange the soil took up, per sub-basin [unit x mm per step,
    // positive into the soil]: over the basin what groundwater flow brought into the soil
    // columns from the layers below and from outside (the moves between columns cancel).
    std::vector<zonerecord> exchangeZones;  // 0..Z
    std::unique_ptr<zonalstatistic> exchangeStatistic;
    std::string exchangeStatName, exchangeGridName;
    double decayFactor = 1;                // per sub-step
    bool radioactive = false;
};

class gwflowclass : public teilmodellklasse {
public:
    // soilZones: the soil-model zone table of the unsaturated zone (statistics, tracers);
    // hrus: the run's response units (the module switches itself off with units).
    // *error is 0 on success, else the error code.
    gwflowclass(int* error, messagestream* msg, statisticdescriptor* descriptors, int descriptorCount,
                const char* moduleName, const ModelSettings& settings, gridtable* table,
                const zonetable* soilZones, const std::vector<hrurecord>* hrus, int substeps);
    ~gwflowclass() override;

    // --- operations of the driver
    void SetSubsteps(int n) override;
    void SetQgArrays(double** qg);
    void SetRiverflowTable(riverflowrecord* table);
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    void BeginTimeStep(long hour, long day, long month, long year);
    // One soil sub-step; the arguments are not used (the date comes from BeginTimeStep).
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FinishTimeStep(long hour, long day, long month, long year);
    void FlushOutputBuffers();
    void ReleaseModule() override;

    // --- parts of a sub-step
    void ReadLakeModelSettings(const char* sectionName);
    void ComputeTransmissivities();
    void ComputeFlows();
    // One sweep over layer k; the largest change (confined cells counted at one fifth).
    double SorSweep(int k);
    double LineSolveSweep(int k);
    long CountOscillations(int k);
    void WriteControlPointFluxes();

    void LayerLeakageCells(int k, int row);
    void InitLayerHeadsCells(int k, int row);
    void ComputeTransmissivitiesCells(int k, int row);
    void ComputeFlowsCells(int k, int row);
    // Balance and tracer mixing of one row; partial[j]: zone records 0..Z of tracer j for
    // the row's block of rows.
    void GroundwaterBalanceCells(int k, int row, double dt, zonerecord* const* partial);
    // No layer gives in a sub-step more than a cell holds (HeldMetres). Before the solve
    // (LimitSinks): layer 1's well and leakage down are reduced to what the soil column
    // holds (fixQApplied, the leakage grid), and the leakage up out of layers 2..n to
    // what their cells hold (their fixQApplied is set to the input). After the solve, per
    // layer from the top down (LimitFaces): the flows a cell gives through its faces,
    // cells taken from the highest head down so that each knows what its neighbours above
    // it could give (faceX, faceY, the heads); in layers 2..n with the leakage down into
    // the next layer, which then receives less (lessFromAbove, m3 per cell, in and out),
    // and then the cell's well.
    void LimitSinks(double dt);
    // Leakage is explicit (from the heads of the previous sub-step): where the leakage
    // coefficient times the sub-step exceeds the layers' storage it would carry more than
    // brings the two heads together, and heads would swing past each other. Before the
    // solve (and before LimitSinks) each leakage is reduced to the exchange that equalises
    // the two layers' heads at the sub-step's start (EqualisingLeakage); a layer between
    // two others shares its storage between its two faces.
    void LimitLeakageToEqualHeads(double dt);
    void LimitFaces(int k, double dt, std::vector<double>& lessFromAbove);
    // What may be drawn from a cell holding `held` mm [m]: a billionth less (and 1e-9 mm),
    // so that a soil column's draw over its inner steps never falls short of it, nor a
    // head below its base, by rounding.
    static double DrawableMetres(double held) { return std::max(0.0, held * (1 - 1e-9) - 1e-9) / 1000.0; }
    // Water a cell of layer k can give in the sub-step [m over the cell]; infinity where
    // nothing limits it. Layer 1: what the soil column's saturated zone holds
    // ("saturated_zone_drainable"). Layers 2..n: the water above the layer's base at the
    // coefficient the solver stores with; a cell confined at the start (which may turn
    // unconfined within the sub-step) at most its elastic water above the top plus the
    // thickness at the smaller of its confined and unconfined coefficients.
    double HeldMetres(int k, int r, int c) const;
    // A tracer concentration of any layer that is negative or not a finite number ends
    // the run (error 45, as a runoff that is not a finite number does).
    void RefuseBadConcentrations() const;

    bool IsOn() const { return flowControl != 0; }
    // Smallest grid [cells] whose cell loops and sweeps run on threads. A sweep costs a
    // few ns per cell, so on smaller grids starting and joining the threads (twice per
    // sweep) costs more than it saves, and far more on a busy machine, where waiting
    // threads spin. The results are the same either way; tests lower it.
    long threadCells = 1L << 16;
    bool Threaded() const { return static_cast<long>(lastRow - firstRow + 1) * ncols >= threadCells; }
    // Cells per row for ParallelRows: 0 keeps the loop on one thread.
    long RowWork() const { return Threaded() ? ncols : 0; }
    double SubstepSeconds() const { return 60.0 * timeInterval / (substeps > 0 ? substeps : 1); }
    // Registry entry of the grid named by stem and layer, 0 when absent.
    const gwlayer& Layer(int k) const { return layers[static_cast<size_t>(k)]; }

    // --- settings and state
    gwsettings config;
    std::vector<gwlayer> layers;  // 1..n
    zonetable soilZones;          // copy of the soil-model zone table
    double** QgArrays = nullptr;  // kept, never read
    riverflowrecord* riverflowTable = nullptr;  // kept, never read

    // grids of other modules (null when absent)
    gridmatrix dem = nullptr, recharge = nullptr, gwDistance = nullptr, soilTypes = nullptr, baseflow = nullptr;
    gridmatrix cellSizeX = nullptr, cellSizeY = nullptr, glacier = nullptr, pond = nullptr;
    gridmatrix thawDepth = nullptr, frozenGround = nullptr, siltingUp = nullptr, lakeCodes = nullptr;
    int baseflowIndex = 0;
    // "saturated_zone_drainable": what each soil column's saturated zone can give in the
    // sub-step [mm], written by the soil before each sub-step of groundwater flow (nodata
    // where it has not: no limit there). Layer 1 draws no more than that from a column.
    gridmatrix drainable = nullptr;
    int drainableIndex = 0;
    int thawDepthIndex = -1, frozenGroundIndex = -1;

    // control-point buffer
    long controlRows = 0;      // rows held
    long controlCapacity = 0;  // rows per buffer
    std::vector<long> controlDates;     // 4 per row
    std::vector<double> controlValues;  // 6 n per row
    bool controlActive = false;

    // tracers 1..tracerCount
    std::vector<gwtracer> tracers;
    std::vector<std::vector<zonerecord>> blockRecords;  // per tracer 1..: blocks x (Z + 1)

    // Balance statistics per sub-basin [mm per step]. handedMm: per cell (row x (ncols + 1)
    // + column) the layer-1 exchange handed to the soil for its next sub-step [mm, positive
    // out of the soil]; known from the first step on.
    gwbalancestatistic boundaryStatistic, storageStatistic;
    std::vector<double> handedMm;
    bool handedKnown = false;
    // Adds the sub-step's boundary exchange and storage change of every cell to the
    // balance statistics (after the balances of every layer).
    void AddBalanceStatistics(double dt);
    // Adds the layer-1 tracer exchange the soil took up in this sub-step to the tracers'
    // exchange statistics (before the sub-step's balances write the next one).
    void AddExchangeStatistics();

    // cells left unchanged in the last sub-step (zero denominator or pivot)
    long guardedCells = 0;
    long stepCounter = 0;  // model steps begun
    int tracerSubstep = 0;  // sub-steps run in this model step
    // The step's balances, flows and tracer exchanges over its sub-steps, which the
    // period grids take (the grids hold the last sub-step's).
    substepsums stepValues;
    void AddStepValues();

    // Cell geometry [m].
    double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    double GlacierFraction(int r, int c) const {
        if (!glacier || !glacier[r]) return 0;
        const double g = glacier[r][c];
        return g < 0 ? 0 : (g > 1 ? 1 : g);
    }
    bool HasZone(int r, int c) const { return zoneGrid && zoneGrid[r] && zoneGrid[r][c] > nodata; }
    bool InRegion(int r, int c) const { return !mpiRegions || (mpiRegions[r] && mpiRegions[r][c] == processRank); }
    bool Computed(int r, int c) const { return zoneGrid && zoneGrid[r] && zoneGrid[r][c] != nodata && InRegion(r, c); }

protected:
    void ReadMainSection();
    void ReadUsePondFlag();
    void ReadLayerItems();
    void ReadTuningSection();
    void BindGrids();
    void ReplaceLayerOneThickness();
    // Refuses an aquifer value of a computed cell outside its physical range (error 17).
    void CheckAquiferGrids();
    // Refuses a tracer exchange read as start state that holds, on a computed cell, a value
    // that is no finite number or lies beyond any amount of sense (error 22).
    void CheckExchangeState(const std::string& file, gridmatrix g);
    void BindThawAndSiltingUp();
    void CreateGrids();
    void StartHeads();
    // WARNING per layer naming the fixed heads that lie below the layer's base.
    void WarnFixedHeadsBelowBase();
    void CreateControlPointFile();
    void CreateBalanceStatistics();
    void FreeCreatedGrids();
    gridmatrix NewGrid();
    // Sets head, start and previous start heads of the solved fixed-head cells of layer k
    // and the cell kinds of the relaxation.
    void ApplyFixedHeads(int k);
    // Coefficients of the relaxation of layer k (fixed heads set first).
    void PrepareSweep(int k, double dt);
    // Storage coefficient the solver of layer k uses at a cell in this sub-step: the
    // relaxation takes S[1] where the start head lies below the layer top, else S[k].
    double SolverStorage(int k, int r, int c) const {
        const gwlayer& L = layers[static_cast<size_t>(k)];
        if (config.method == 1 && L.headStart[r][c] < L.top[r][c]) return layers[1].storage[r][c];
        return L.storage[r][c];
    }
    double EffectiveThickness(int k, int r, int c) const;
    // Cells of one row left unchanged by the line solve; heads of the row solved in place.
    long LineSolveRow(int k, int r, double dt, double* aW, double* diag, double* aE, double* rhs, double* kind,
                      double& change);

    statisticdescriptor* descriptors = nullptr;
    int descriptorCount = 0;
    std::vector<gridmatrix> ownedGrids;
    gwsweepwork work;  // coefficient arrays of the relaxation
    long long warnedStep = -1;
};

// Surface routing: moves ponded surface water between cells in every soil sub-step,
// hands what reaches river cells to the flow-time zones of its sub-basin, and delays
// direct runoff and interflow per sub-basin through the zones and two linear storages
// before river routing takes the sub-basin runoff (`Qg`).
//
// Coupling per sub-step: the soil leaves the water on the surface in "directflow"
// [mm]; this module routes it, leaves the water still on the surface in
// "SurfStorSiltingUp" [mm] and the water delivered to river cells in "directflow".
//
// Code by content:
//   surface_routing_module.cpp  construction, "[SurfaceRoutingModel]", grids, statistics, setters
//   surface_routing_step.cpp    sub-step (cell friction, the overland kernels), step begin/end, zones
//   surface_routing_state.cpp   storage block, tracers, dump files, end of run
//   overland_flow.h, head_based_flow.h, overland_substep.h  the per-cell kernels (no I/O)
//   flow_time_zones.h           zones and storages (no I/O)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_sums_side_by_side.h"
#include "lateral/flow_time_zones.h"
#include "lateral/overland_substep.h"

class surfaceroutingclass : public teilmodellklasse {
public:
    // Reads "[SurfaceRoutingModel]"; *error receives a thrown code (103 other exceptions).
    surfaceroutingclass(int* error, messagestream* msg, statisticdescriptor* descriptors, int descriptorCount,
                        const ModelSettings& settings, gridtable* table, int substeps, bool hruMode);
    ~surfaceroutingclass() override;

    void SetSubsteps(int n) override { substeps = n; }
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    virtual void InitFlowTravelTimes();
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void FinishTimeStep();
    virtual void FinalizeModel(bool append);
    virtual void FlushOutputBuffers();
    virtual double** GetQg();

    virtual void SetQBbArray(double** qbb);
    virtual void SetInterflowOutArray(double** a);
    virtual void SetDirectflowOutArray(double** a);
    virtual void SetDirectflowRecessionConstants(const double* k);
    virtual void SetInterflowRecessionConstants(const double* k);
    // The soil's glacier runoff of the step per sub-basin [mm], 1..Z (null: none); added
    // to the water of `Qg` so that glacier water reaches the river once.
    virtual void SetGlacierRunoffArray(const double* perSubbasin);
    // The soil's lake codes (a cell with a code of 0 or more is a lake's; null: no lakes).
    // A lake cell takes the water routed to it, and the water its lake lets run off above
    // its ponding capacity, as a river cell does: into its sub-basin's runoff, which the
    // river brings to the lake.
    void SetLakeCells(const gridmatrix lakeCodes);

    virtual void ReadStorageContent(const char* fileName, int startStateMode);
    virtual void WriteStorageContent(bool append);
    // Start-state modes that read the block also read the overland velocities from the
    // section's velocity stack (a WARNING when the file is missing).
    void ReadVelocityState();
    static constexpr double kMaxStateVelocity = 1000;  // [m/s] largest velocity accepted at a restart
    [[noreturn]] virtual void StorageMismatchError(const char* label, double control, double stored);
    virtual void SetDumpOptions(int dumpMode, int closeAfterDump, int repairAfterDump, long long maxFiles);

    // Water the head solver's storage update gained beyond rounding and water dropped by sub-basins without
    // river flux, reported once at the end of the run [mm x cells].
    void ReportHeadBalance();

    // --- settings
    int method = 1;
    std::string statNames[5];  // QDSR, QISR, QBSR, QGSR, storage
    int statCodes[5] = {};
    std::string velocityName, fluxesName;
    int velocityWritecode = 0, fluxesWritecode = 0;
    int readStorageGrids = 0;
    int layerCount = 1;
    double T = 0;  // sub-step length [s]

    // --- dump options
    int dumpMode = 0, closeAfterDump = 0, repairAfterDump = 0;
    long long maxDumpFiles = 0, dumpCount = 0;
    bool dumpStopped = false;

    // --- kernel view of the grids, parameters and work
    overland::OverlandGrids g;
    overland::Params p;
    std::vector<overland::Friction> friction;  // entries per land use, then per cell (cultivation 1, 2)
    std::vector<size_t> rowEntries;  // cell friction: dated entries before each row (rows from firstRow)
    overland::SubstepWork work;
    flowzones::FlowTimeZones zoneState;
    zonecelllists subbasinCells;  // the computed cells by sub-basin, built at the first accumulation
    bool zonesReady = false;
    bool frictionDated = false;
    bool flowTimeBeyondWarned = false;  // a flow time beyond the set-up's zones was reported

    // --- bound grids
    gridmatrix elevation = nullptr, surfStor = nullptr, directflow = nullptr, interflow = nullptr,
               riverDepth = nullptr, riverWidth = nullptr, flowTimes = nullptr, cellSizeX = nullptr,
               cellSizeY = nullptr;
    std::vector<gridmatrix> landuseGrids;  // layers 1..L

    // --- own grids: registry entries (0: not own) and whether registered here
    enum {
        VELOCITY, FLUXES, WEIGHTS, HEAD, HEAD_OLD, ROUGH_X, ROUGH_Y, MANNING, CURVATURE, QIN, QOUT, CRIT_SHEAR,
        OWN_GRIDS
    };
    int gridIndex[OWN_GRIDS] = {};
    bool ownGrid[OWN_GRIDS] = {};
    int missingLanduseCells = 0;

    // --- coupling arrays (not owned)
    double** QBb = nullptr;
    const double* kD = nullptr;
    const double* kI = nullptr;
    const double* glacierRunoff = nullptr;
    std::vector<double*> QgRows;  // [0..T] -> zoneState.Qg rows

    // --- tracers
    std::vector<overland::TracerGrids> tracerGrids;  // 0..T-1
    std::vector<int> ownSurfaceConcIndex;            // per tracer: registry entry, -1 silting-up's
    // Per tracer: the registry entry of the silting-up model's storage grid, which the
    // sub-steps leave as the step's end state and FinishTimeStep writes; -1 own grid.
    std::vector<int> siltingUpConcIndex;
    std::vector<char> evaporating;                   // 1..T
    bool siltingUpTracers = false;

    std::string storageFileName;

    // --- statistics
    std::unique_ptr<zonalstatistic> stats[5];
    std::vector<zonerecord> statZones[5];

private:
    void ReadSection();
    void AdjustStepBounds();
    void MakeStatistics(statisticdescriptor* descriptors, int descriptorCount);
    void MakeGrids();
    void BindCouplingGrids();
    int CellLanduse(int r, int c) const;
    // Flow-time zone of a cell: zone 1 without a flow-time grid or for 0, negative or nodata.
    int FlowTimeZone(int r, int c) const;
    void UpdateCellFriction();
    void AccumulateZones();
    void WriteHeadDump(int row, int col, int iteration, const overland::HeadDumpRecord& rec);
    void ReleaseOwnGrids();
    // The own grid of the standing water's tracer (without the silting-up model's):
    // "<path><tracer>Silti.<gridext>", the name the silting-up model gives its store.
    static std::string StandingWaterTracerFileName(const tracerrecord& t);
    // "<path><tracer><module>.<gridext>", the name of a module's tracer grid.
    static std::string TracerGridFileName(const tracerrecord& t, const char* module);
    // Whether a grid file of the start state is there (read from the input folder; a
    // netCDF name or a netCDF file in its place counts, for the reader to name).
    bool StateGridExists(const std::string& file) const;
    void ReadStandingWaterTracer(const std::string& file, gridmatrix grid);
    overland::HeadDumpHandler dumpHandler;
    statisticdescriptor* statDescriptors = nullptr;
    int statDescriptorCount = 0;
};

// Silting-up model: crusting of tilled soil surfaces under rain. Every step and
// computed cell it keeps the rain pause, the days since the last tillage of the
// cell's land use and the kinetic energy of the rain on the forming crust, derives
// the infiltration capacity from them, the soil cover and the grain sizes, and lets
// the water input (with water standing on the surface) infiltrate up to it; the rest
// becomes direct runoff ("DirectRunoffSiltingUp"). The water-input grid is changed in
// place, so the soil receives only what infiltrates. Method 1 uses built-in
// parameters, method 2 parameters of the section, method 3 user expressions.
//
// Code by content: silting_up.cpp (construction, section, sub-basin list, expression
// block, grids, statistics, release), silting_up_step.cpp (time step, cell loop, HRU
// copy, statistics and tracers), silting_up_kernel.h (the per-cell formulas),
// expression_evaluator.h (the evaluator of method 3).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/model_settings.h"
#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_sums_side_by_side.h"
#include "surface/expression_evaluator.h"
#include "surface/silting_up_kernel.h"

class landuserecord;

class siltingupclass : public teilmodellklasse {
public:
    // Reads the section "[SiltingUpModel]"; *error receives a thrown code (103 for any
    // other exception). hrus: the run's response units (record 0 empty), or null.
    siltingupclass(int* error, messagestream* msg, statisticdescriptor* descriptors, int descriptorCount,
                   const ModelSettings& settings, gridtable* table, const std::vector<hrurecord>* hrus);
    ~siltingupclass() override;

    // Binds the water-input grid once: with interception before snow the first present
    // of "snowcover_outflow", "throughfall0", "precipitation", else "throughfall0" first.
    void SetWaterInputGrid(bool interceptionBeforeSnow);
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FlushOutputBuffers();
    void ReleaseModule() override;

    // Per-cell loop of one step over the instance rows (parallel over rows).
    void SiltingUpCellLoop();

    // --- state read by tests and other modules
    int method = 1;
    siltingupparams parameters;
    std::vector<std::string> expressions;     // method 3, in block order
    int secondGroup = 0;                      // index of the first expression holding "V="
    std::vector<ExpressionProgram> programs;  // the expressions compiled once
    std::vector<double> minimumRainPause;     // zones 1..zoneCount, days
    std::vector<char> zoneListed;             // zones 1..zoneCount
    int readGridSwitch = 0;
    bool interceptionBeforeSnow = false;
    bool surfaceRoutingOn = false;
    bool surfaceRoutingTested = false;
    int layerCount = 1;

    // Grids of the module: disposition, rain pause, kinetic energy, days since
    // tillage, direct runoff (indices into the registry).
    enum { DISPOSITION, RAIN_PAUSE, KINETIC_ENERGY, TILLAGE_DAYS, DIRECT_RUNOFF, OWN_GRIDS };
    gridmatrix grids[OWN_GRIDS] = {};
    int gridIndex[OWN_GRIDS] = {};

    // Bound grids.
    gridmatrix elevation = nullptr, soilTypes = nullptr, surfaceStorage = nullptr, waterInput = nullptr;
    gridmatrix hruGrid = nullptr, masterHruGrid = nullptr;
    std::vector<gridmatrix> landuseGrids;  // layers 1..layerCount
    std::vector<gridmatrix> coverGrids;    // layers 1..layerCount
    std::vector<gridmatrix> tracerInflow;  // tracers 1..tracerCount

private:
    void ReadSection();
    void ReadSubbasinList();
    void ReadExpressionBlock();
    void MakeStatistics(statisticdescriptor* descriptors, int descriptorCount);
    void MakeGrids();
    [[noreturn]] void SubbasinError(const std::string& head);
    void ComputeRow(int row, ExpressionParser* parser, ExpressionVariableList* variables, long* nanCell);
    void Evaluate(ExpressionParser& parser, std::vector<std::vector<int>>& hints, size_t first, size_t last,
                  int row, int col) const;
    void CopyResponseUnits();
    void AddStatistics();

    std::string fileNames[OWN_GRIDS];
    int writeCodes[OWN_GRIDS] = {};
    std::string dispositionStatName, runoffStatName;
    int dispositionStatcode = 0, runoffStatcode = 0;
    std::unique_ptr<zonalstatistic> dispositionStat, runoffStat;
    std::vector<zonerecord> dispositionZones, runoffZones;
    zonecelllists zoneCells;  // the computed cells by zone, built at the first step
    const std::vector<hrurecord>* hruList = nullptr;
    bool hruMode = false;
    bool nanCapacityWarned = false;
};

// Irrigation (section "irrigation"): every step each cell's irrigation code selects a
// rule of the irrigation table: dated amounts, or a demand from the root-zone water
// content when the soil is too dry (kind 3) or real evapotranspiration falls behind
// its potential (kind 4). Groundwater rules are capped by "Max_Pumping"; surface-water
// rules share per subbasin what reservoirs and the river (river routing's maxirrig
// arrays) can give, and the river flows below an abstraction are lowered. The amounts
// go to "irrigation_amounts" and are added to "precipitation" before snow,
// interception and the soil read it. Two zone statistics (groundwater, surface water);
// the surface-water sums of a step are the demand table river routing reads.
//
// Code by content: irrigation.cpp (section, grids, wiring, tracers, release),
// irrigation_step.cpp (the step: rule pass, share-out, water input, statistics),
// irrigation_rules.h (amounts of one cell and the share-out, no grids).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/river_exchange.h"
#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "framework/zone_sums_side_by_side.h"
#include "surface/irrigation_rules.h"

struct irrigationtable;

// Error of a run with irrigation but without river routing's arrays.
constexpr int ERR_IRRIGATION_NEEDS_ROUTING = 60;

class irrigationclass : public teilmodellklasse {
public:
    // Reads the section, binds the grids and creates the statistics. soilZones: the
    // soil model's zone table (the subbasins river routing indexes), with its grid
    // "zonegrid_soilmodel"; null: the run's zones. spinUp 1: nothing beyond the base
    // items is read and the step does nothing. Never throws: *error is 0 or the code.
    irrigationclass(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                    const char* sectionName, const ModelSettings& settings, gridtable* table,
                    const irrigationtable* rules, const zonetable* soilZones, int spinUp);
    ~irrigationclass() override;

    void ReleaseModule() override;
    // Base tracer set-up, then per tracer "concflux_tracer_<i>_input" (error 33).
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    // Runoff arrays of the soil: kept, not used.
    virtual void SetQgArrays(double** qg);
    // The surface-water sums of the step (records 1..zone count), null when off.
    virtual irrigationdemand* GetIrrigationDemand();
    // The soil's river-flow table, may be null.
    virtual void SetRiverflowTable(riverflowrecord* table);
    // River routing's maxirrig and maxirrigFromReservoirs arrays; null: error 60.
    virtual void SetMaxirrigArrays(double** maxirrig, double** maxirrigFromReservoirs);
    // River routing's routing-target arrays (the second is the downstream map); null or
    // a map that leaves 0..zone count or does not reach an outlet: error 60.
    virtual void SetRoutingTarget(int** routingTarget);
    // River routing's abfrel arrays: kept, not used; null: error 60.
    virtual void SetAbfrel(double** abfrel);
    // Binds per tracer the soil's storage concentration grid (error 33).
    virtual void LinkUnsatTracers();
    virtual void FlushOutputBuffers();

    // --- section values
    std::string groundwaterStatFile, surfaceStatFile;
    int groundwaterStatcode = 0, surfaceStatcode = 0;

    // One statistics file with its zone accumulators (records 0..zone count).
    struct statistic {
        std::vector<zonerecord> zones;
        std::unique_ptr<zonalstatistic> file;
    };
    statistic groundwaterStat, surfaceStat;

    // Results of the step's share-out per subbasin (1..zone count), read by tests.
    std::vector<irrigation::subbasinsupply> supply;

private:
    void ReadStatisticItem(std::string& name, int& code);
    gridmatrix BindGrid(const char* identifier);
    void CheckRules();
    void MakeStatistic(statistic& s, int statcode, const char* title);
    void RulePass(long month, long day);
    void ShareOut();
    double SurfaceWaterConcentration(int tracer, int zone) const;
    void WaterInputPass();
    // The cells irrigation works on by subbasin, each subbasin's cells in row order (the
    // order of every sum per subbasin); built at the first step on threads.
    const zonecelllists& ZoneCells();
    // Calls add(r, c, origin, amount, weight) for the cells of one subbasin in row order.
    template <class Add>
    void ForEachZoneCell(int zone, Add&& add) const;
    // Runs job(j, zone) for the jobs 0..jobs-1 and every subbasin with cells side by side,
    // each on one thread.
    template <class Job>
    void ZoneJobsSideBySide(int jobs, Job&& job);
    // Adds value(origin, amount) of one subbasin's cells, weight 1, to a statistic.
    template <class Value>
    void AddZoneStatistic(statistic& s, int zone, Value&& value) const;
    void FreeAll();
    [[noreturn]] void RoutingMissing(const char* head, const char* tail);

    const irrigationtable* rules = nullptr;
    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;
    int spinUp = 0;
    bool released = false;
    zonetable ownZones;  // copy of the subbasin table
    gridmatrix subbasinGrid = nullptr;
    gridmatrix regionGrid = nullptr;

    gridmatrix precipitation = nullptr, codes = nullptr, maxPumping = nullptr, amounts = nullptr;
    gridmatrix sb1 = nullptr, sbLow = nullptr, sbHigh = nullptr, etr2etp = nullptr, rootDepth = nullptr;
    int amountsIndex = 0;

    double** qg = nullptr;
    riverflowrecord* riverflow = nullptr;
    double** maxirrig = nullptr;
    double** maxirrigFromReservoirs = nullptr;
    int** routingTarget = nullptr;
    double** abfrel = nullptr;

    // Per cell of rows firstRow..lastRow (stride ncols + 1): subbasin index, -1 outside
    // the cells irrigation works on; and the weight of the cell in zone sums.
    std::vector<int> cellZone;
    std::vector<double> cellWeight;
    zonecelllists zoneCells;
    std::vector<double> datedAmount;     // per rule: amount of a dated rule in this step [mm]
    std::vector<double> surfaceSum;      // per subbasin: sum of weight * surface-water amount
    std::vector<double> weightSum;       // per subbasin: sum of cell weights
    // Per cell (rows of the instance, columns 0..ncols): where its rule takes the water
    // from in this step (0 no rule, 1 groundwater, 2 surface water, 3 another source).
    std::vector<unsigned char> cellOrigin;
    std::vector<irrigationdemand> demand;  // per subbasin, handed to river routing
    std::vector<gridmatrix> tracerInflow;  // 1..tracerCount
    std::vector<gridmatrix> unsatStorage;  // 1..tracerCount
    // 1..tracerCount: concentration of the groundwater the soil columns pump for a
    // groundwater rule (their saturated zone's, or the aquifer's); null when absent.
    std::vector<gridmatrix> pumpedGroundwater;
};

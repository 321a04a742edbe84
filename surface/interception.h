// Canopy interception (section "interception_model"): every step the water reaching
// the vegetation (precipitation, or the snow cover's outflow) passes one bucket per
// vegetation layer; part falls through, part is held up to the layer's capacity and
// the held water evaporates up to a potential rate of the evapotranspiration module.
// Per layer k = 0..n (0: cell totals) it registers "interception_storage"k,
// "interception_evaporation"k and "throughfall"k (mm) with a zone statistic each;
// "throughfall0" is the water leaving the canopy. With one layer it carries the
// tracers in the storage of layer 1.
//
// Code by content: interception.cpp (section, grids, statistics, release),
// interception_step.cpp (the step: cell loop, statistics, tracers, output),
// interception_kernel.h (the buckets of one cell, no grids),
// layer_file_names.h (names of the layer files).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Reads the section sectionName and sets up grids and statistics. Never throws:
    // *error is 0, or the error code (103 for anything but an error code).
    interzeptionsmodellklasse(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                              const char* sectionName, const ModelSettings& settings, gridtable* table);
    ~interzeptionsmodellklasse() override;

    // Base tracer set-up, then per tracer the inflow concentration grid: the first
    // present of the snow model's, irrigation's and the input's flux grid (error 33).
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushOutputBuffers();
    // The method number when the module is on, else 0 (above 10: before snow).
    virtual int GetInterceptionMethod() const;
    void ReleaseModule() override;

    // Number of vegetation layers n.
    int LayerCount() const { return layerCount; }

    // One statistics file with its zone accumulators.
    struct statistic {
        std::string fileName;
        std::vector<zonerecord> zones;           // records 0..zoneCount
        std::unique_ptr<zonalstatistic> file;
        zonerecord* sums = nullptr;              // zones.data() while the statistic is on
    };
    // The three grids and statistics of one layer (0: cell totals) and the grids it reads.
    struct layer {
        std::string storageFile, evaporationFile, throughfallFile;
        gridmatrix storage = nullptr, evaporation = nullptr, throughfall = nullptr;  // instance rows
        int storageIndex = 0, evaporationIndex = 0, throughfallIndex = 0;             // registry entries
        statistic storageStat, evaporationStat, throughfallStat;
        // read (layers 1..n; for 0 only the potentials)
        gridmatrix landuse = nullptr, lai = nullptr, cover = nullptr;
        gridmatrix potTranspiration = nullptr, potInterceptionEvap = nullptr, realTranspiration = nullptr;
    };

private:
    void ReadInterceptionSection();
    // Reads a "file name and statcode" item.
    void ReadNameAndCode(std::string& name, int& code, const char* label);
    gridmatrix BindGrid(const std::string& identifier);
    void BindInputGrids();
    void PrecomputeCells();
    void MakeLayerGrids();
    gridmatrix LayerGrid(const std::string& file, bool read);
    int RegisterNext(int& next, const std::string& file, gridmatrix grid, const std::string& id, int writecode);
    void MakeStatistic(statistic& s, const std::string& file, int statcode, const char* stem, int k);
    void FreeAll();
    // The cell loop of a step; FixedLayers > 0: for exactly that many layers.
    template <int FixedLayers>
    void CellLoop();
    // The zone sums of the layers' statistics from the grids the cell loop wrote.
    void AccumulateLayerSums(int n);

public:
    // --- section values
    int method = 0;
    double maxWaterThickness = 0;   // mm of water per unit of leaf area
    int readGridSwitch = 0;         // 1: initial storages read from the storage files
    std::string throughfallFile, evaporationFile, storageFile;
    std::string throughfallStatFile, evaporationStatFile, storageStatFile;
    int throughfallWritecode = 0, evaporationWritecode = 0, storageWritecode = 0;
    int throughfallStatcode = 0, evaporationStatcode = 0, storageStatcode = 0;

    int layerCount = 1;
    std::vector<layer> layers;      // 0..n

private:
    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;
    gridmatrix inputGrid = nullptr;     // "snowcover_outflow" or "precipitation", mm per step
    gridmatrix elevationGrid = nullptr;
    gridmatrix glacierGrid = nullptr;   // "GlacierizedCells" or "ice_firn", share 0..1; null: none
    gridmatrix regionGrid = nullptr;    // "MPIRegions"; null: every cell is computed
    std::vector<double> capacityPerLai; // IntercepCap per land-use table position 1..N
    // Per cell of the instance rows (stride ncols + 1): zone index, -1 for a cell not
    // computed; and the cell weight the zone statistics apply.
    std::vector<int> cellZone;
    std::vector<double> cellWeight;
    std::vector<gridmatrix> tracerInflow;  // 1..tracerCount
    bool released = false;
};

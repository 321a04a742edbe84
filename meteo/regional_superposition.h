// Regional superposition: new grids made as region-dependent linear combinations of
// registered grids (typically the result grids of meteorological inputs). Every
// entity mixes its inputs cell by cell with the weights of the cell's own region
// and, near region borders, of up to two neighbouring regions, in proportion to the
// region weight grids the settings object prepared.
//
// Code by content: regional_superposition.cpp (the module and its section),
// superposition_entity.cpp (reading and checking one entity block, its output grid
// and statistics), superposition_step.cpp (the per-step cell loop and the outputs).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_settings.h"
#include "framework/statisticdescriptor.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

class RegionalSuperposition;

// Error codes of the section.
enum superpositionerror {
    ERR_SUPERPOSITION_COUNT = 133,    // no "NumberOfEntities"
    ERR_SUPERPOSITION_REGIONS = 134,  // region list of an input
    ERR_SUPERPOSITION_WEIGHTS = 135   // weights of an input or their sums
};

// One output grid of the superposition.
class cSuperposition {
public:
    // Parses and checks the block text, registers the output grid and makes the
    // statistics; throws an int error code (everything made so far is freed).
    cSuperposition(RegionalSuperposition& module, const std::string& block);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Grid output of the step and one statistics step.
    virtual void WriteEntityOutput();
    virtual void FlushEntityStatistics();
    // Stores the date and mixes the inputs into the output grid (parallel over rows).
    virtual void ComputeSuperposition(long hour, long day, long month, long year);
    // Frees the output grid and its registry entry, writes the statistics' last lines
    // and frees them; safe to call again.
    virtual void DestroyEntity();

    // The mixture at cell (row i, column j) of the inputs' values there, value(k) of input
    // k (the grid nodata value: none), as the step computes it; the grid nodata value
    // when an input that counts there has none or the cell has no region. Cells the
    // step does not compute (Active) are the caller's to skip.
    template <class Value>
    double MixAt(int i, int j, Value value) const;
    // Whether the step computes cell (row i, column j).
    bool Computes(int i, int j) const {
        return zoneGrid_ && zoneGrid_[i] && Active(zoneGrid_[i], mpiRegions_ ? mpiRegions_[i] : nullptr, j);
    }

    struct inputgrid {
        std::string identifier;
        int index = 0;                 // registry entry of the grid (not owned)
        std::vector<long> regionCodes;  // as listed, one per region
        std::vector<double> weights;    // 1..regionCount at 0..regionCount-1
    };

    std::string name;  // identifier of the output grid and title of the statistics
    std::vector<inputgrid> inputs;
    gridmatrix output = nullptr;  // active rows, all columns
    int outputIndex = 0;          // registry entry, 0: none
    std::string outputFileName, statisticFileName;
    int writeCode = 0, statcode = 0;
    std::unique_ptr<zonalstatistic> statistic;
    std::vector<zonerecord> zoneAccumulators;  // copy of the model's zone table, sums from 0
    // Region grids and region weight grids, layers 1 to 3 (null where absent).
    gridmatrix regionGrids[3] = {nullptr, nullptr, nullptr};
    gridmatrix weightGrids[3] = {nullptr, nullptr, nullptr};
    int regionCount = 0;
    long date[4] = {0, 0, 0, 0};  // year, month, day, hour

private:
    void ParseBlock(const std::string& block);
    void ParseInput(const std::string& text, size_t& pos);
    void CheckWeightSums() const;
    void ReadOutputKeys(const std::string& text, size_t pos);
    void MakeOutputGrid();
    void MakeStatistics();
    void LookUpRegionGrids();
    // Whether cell (row, col) is computed here: zone data and this process's region.
    bool Active(const double* zoneRow, const double* mpiRow, int col) const;

    RegionalSuperposition& module_;
    gridmatrix zoneGrid_ = nullptr;
    gridmatrix mpiRegions_ = nullptr;
    bool destroyed_ = false;
};

class RegionalSuperposition : public teilmodellklasse {
public:
    // Reads the section "[<sectionName>]"; when it is on, every entity block. The
    // region table gives the region count, the largest code and the code-to-position
    // map (null: no regions). Throws the int error code (also stored in *error).
    RegionalSuperposition(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                          const char* sectionName, const ModelSettings& settings, gridtable* table,
                          const regiontable* regions);
    ~RegionalSuperposition() override;

    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void WriteSuperpositionOutputs();
    virtual void FlushOutputBuffers();
    void ReleaseModule() override;

    // Whether the module is switched on by its flow control parameter.
    bool IsOn() const { return flowControl != 0; }

    std::vector<std::unique_ptr<cSuperposition>> entities;  // in section order
    long stepDate[4] = {0, 0, 0, 0};                        // hour, day, month, year
    int regionCount = 0;
    int largestRegionCode = 0;
    const int32_t* regionPosition = nullptr;  // codes 0..largestRegionCode: position 1..n, 0 absent
    std::vector<long> regionCodes;            // code of each position 1..regionCount (0 unused)
    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;

    // Columns of a row's data, limited to 1..ncols (first > last: none).
    void ColumnRange(int row, int& first, int& last) const {
        first = RowFirst(row) < 1 ? 1 : RowFirst(row);
        last = RowLast(row) > ncols ? ncols : RowLast(row);
    }
    // The form of the section's entries with this model's region codes, shown after a
    // message about an entity block so that the user sees what was expected.
    std::string ExpectedForm() const;
    // Position of a region code, 0 when it is none.
    int PositionOf(long code) const {
        return regionPosition && code >= 0 && code <= largestRegionCode ? regionPosition[code] : 0;
    }

private:
    void ReadEntities();
    void DestroyEntities();
};

template <class Value>
double cSuperposition::MixAt(int i, int j, Value value) const {
    const RegionalSuperposition& m = module_;
    const double nd = m.nodata;
    const int n = static_cast<int>(inputs.size());
    const int layers = regionCount > 2 ? 3 : regionCount;
    double sum = 0;
    for (int layer = 0; layer < layers; ++layer) {
        const double* regionRow = regionGrids[layer] ? regionGrids[layer][i] : nullptr;
        const double* weightRow = weightGrids[layer] ? weightGrids[layer][i] : nullptr;
        if (!regionRow || !weightRow) {
            if (layer == 0) return nd;
            continue;
        }
        const double code = std::trunc(regionRow[j]);
        // Only the own region (layer 1) must exist; further regions apply when set.
        if (layer > 0 && !(code > 0)) continue;
        const int p = code >= 0 && code <= m.largestRegionCode ? m.PositionOf(static_cast<long>(code)) : 0;
        if (p < 1) {
            if (layer == 0) return nd;
            continue;
        }
        const double regionWeight = weightRow[j];
        for (int k = 0; k < n; ++k) {
            const double w = inputs[static_cast<size_t>(k)].weights[static_cast<size_t>(p - 1)];
            const double v = value(k);
            // An input that counts here but has no value leaves the cell without one.
            if (v == nd) {
                if (w * regionWeight != 0) return nd;
                continue;
            }
            sum += v * w * regionWeight;
        }
    }
    return sum;
}

// Zone statistics file of one output quantity: per-step cell values accumulated per
// zone, aggregated over a number of steps into dated lines of per-zone weighted
// means (or sums) and a domain total, held in memory and appended in blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/statisticdescriptor.h"
#include "framework/zonetable.h"

class messagestream;

class zonalstatistic {
public:
    // Bytes a statistic may hold before its lines are appended to the file: 32 per
    // line for the date and 8 per value slot.
    static constexpr long kBufferBytes = 2097152;
    // Whether a statistic of this mode writes a line's mean over its steps (else their sum).
    static bool MeanMode(int mode) { return mode == 1 || mode == 2 || mode == 5; }

    // statcode <= 1000: off. Otherwise mode = statcode / 1000, aggregation =
    // statcode % 1000 steps per line. zones: records 0..zoneCount of the creator,
    // used in place as accumulators (weightSum: weight sum, cellCount: value sum,
    // weightSum2: cell-weighted weight sum); the creator keeps them alive.
    // cellWeights: rows 1..nrows, columns 1..ncols, or null. fileName is completed
    // in place with outputDirectory (null or empty: none) in front of a relative name.
    // outputList: codes at 1..outputListLength, ascending. errorCode: 0 or 1.
    zonalstatistic(int* errorCode, messagestream* msg, statisticdescriptor* table, int tableSize,
                   gridmatrix cellWeights, int nrows, int ncols, zonerecord* zones, int zoneCount, int statcode,
                   int precision, std::string& fileName, const char* outputDirectory, int outputListLength,
                   const int* outputList);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the file at the stored path (error 15) and closes it (error 16).
    virtual void OpenFile(const char* mode);
    virtual void CloseFile();
    // Appends the lines held to the file; a failed append leaves the file as it was
    // and keeps the lines.
    virtual void FlushBuffer();
    // Adds one cell: row and column from 1, zone index 0..zoneCount. Inline and not
    // virtual: modules call it for every cell of every statistic.
    void AddValue(int row, int column, int zoneIndex, double value, double weight) {
        if (mode_ <= 0) return;
        AddValueTo(zones_, row, column, zoneIndex, value, weight);
    }
    // For passes that sum blocks of rows on their own: AddValueTo adds one cell to the
    // caller's records 0..zoneCount (zeroed by the caller) as AddValue adds it to the
    // step's; AddRecords then adds such records to the step's accumulators.
    // Inline: the per-cell passes that call it run over every cell of every step.
    void AddValueTo(zonerecord* partial, int row, int column, int zoneIndex, double value, double weight) const {
        zonerecord& z = partial[zoneIndex];
        z.weightSum += weight;
        // A missing row of the cell-weight grid counts like a missing cell weight.
        if (cellWeights_ && row >= 1 && row <= nrows_ && column >= 1 && column <= ncols_ && cellWeights_[row]) {
            const double g = cellWeights_[row][column];
            if (g > NODATA) {
                z.weightSum2 += g * weight;
                z.cellCount += value * g * weight;
                return;
            }
        }
        z.weightSum2 += weight;
        z.cellCount += value * weight;
    }
    void AddRecords(const zonerecord* partial);
    int ZoneCount() const { return zoneCount_; }
    // Begins a step: counts it and zeroes the accumulators of records 0..zoneCount.
    virtual void ResetStep();
    // Ends the step; completes a line every aggregation steps.
    virtual void CloseStep(long year, long month, long day, long hour);
    // Creates the file with its three header lines and publishes the descriptor in the
    // first free entry of table; result that entry, -1 when off or the table is full.
    virtual int WriteHeader(const char* title, const char* subtitle, statisticdescriptor* table, int tableSize);
    // Writes the lines still held and frees the line buffer and accumulators.
    virtual void Finish();
    // How messages about the file name this statistic (its section and key or item,
    // "boundaryStatistics in [groundwater_tuning]"); set before WriteHeader, which
    // claims the file for it. Without one the title and subtitle name it.
    void SetOwner(std::string owner) { owner_ = std::move(owner); }

    // Adds every cell of rows 1..nrows (columns limited by extents, rows 1..nrows, or
    // all columns when null) whose zone-grid cell is not zoneNodata and whose value is
    // not valueNodata, with weight 1, to the zone of its code (truncated toward zero,
    // looked up in the code-to-index map; codes outside the map go to record 0).
    void AddGrid(gridmatrix values, double valueNodata, gridmatrix zoneGrid, double zoneNodata,
                 const zonetable& zones, const std::vector<rowextent>* extents);

    // A line of two or more steps begun but not complete: the steps it holds and its
    // sums per zone record 0..zoneCount (values, weights, cell-weighted weights). A run
    // that ends inside a line carries it in its state; a run that continues the state
    // goes on with it, so that its lines are those of a run without the split.
    struct partialline {
        long steps = 0;
        std::vector<double> value, weight, cellWeight;
    };
    bool HasPartialLine() const { return mode_ > 0 && aggregation_ >= 2 && stepCount_ > 0 && stepCount_ < aggregation_; }
    partialline PartialLine() const;
    // Goes on with a partial line (steps 1..aggregation - 1, sizes zoneCount + 1);
    // false, changing nothing, when it does not fit this statistic.
    bool ContinuePartialLine(const partialline& line);
    // The file name as the control file gave it (before the output folder was put in
    // front): the statistic's name in a saved state.
    const std::string& GivenName() const { return givenName_; }
    // The statistics of the process whose header is written, in the order they were
    // created; each leaves the list when it is destroyed.
    static std::vector<zonalstatistic*> Live();

    // Off for statcode <= 1000, after a failed construction and after Finish.
    bool IsOn() const { return mode_ > 0; }
    int Mode() const { return mode_; }
    int Aggregation() const { return aggregation_; }
    const std::string& Path() const { return path_; }
    long LinesHeld() const { return linesHeld_; }
    // Lines held before an append is due.
    long CapacityLines() const { return capacityLines_; }
    // Bytes reserved for held lines (grows with the lines, up to the capacity).
    size_t ReservedBufferBytes() const;
    const statisticdescriptor& Descriptor() const { return descriptor_; }
    const zonerecord* Zones() const { return zones_; }

protected:
    // Value columns a line gets in this mode before the total (0 in total-only modes).
    int ZoneColumns() const;
    // Zone index of line column j (1..ZoneColumns()).
    int ZoneOfColumn(int j) const { return (mode_ == 2 || mode_ == 4) ? j : listedZone_[j]; }
    // Takes a new line dated year..hour and makes it the last date; column counter 0.
    double* NewLine(long year, long month, long day, long hour);
    // Stores value as the next column of the current line and of the current values.
    void PutColumn(double* line, double value) {
        ++columnCounter_;
        line[columnCounter_ - 1] = value;
        currentValues_[columnCounter_] = value;
    }
    // Zeroes the accumulating fields of records 0..zoneCount.
    void ZeroAccumulators();
    // Size of the file at the stored path, -1 when it does not exist.
    long FileSize() const;
    // Cuts the file back to size bytes (removes it for -1) after a failed write.
    void RestoreFile(long size) const;
    // Writes text to the open file; on failure closes it, restores it to restoreSize
    // and throws 16.
    void WriteOrRestore(const std::string& text, long restoreSize);
    // Claims the file for this statistic (no other output of the run may write it):
    // error 26 when another output has claimed it.
    void ClaimFile(const char* title, const char* subtitle) const;
    // Writes the header lines (removing the file when that fails) and points the
    // descriptor at the statistic's column arrays.
    void WriteHeaderText(const std::string& text);
    // "%.*f" with decimals (6 when negative).
    static void AppendFixed(std::string& out, double value, int decimals);
    // AppendFixed, or "%.6g" when decimals is 99 or more.
    static void AppendNumber(std::string& out, double value, int decimals);
    static void AppendDate(std::string& out, const int64_t* date);
    // Value text "%s_submodel:%s" shortened to the published title's limit.
    void SetTitle(const char* title, const char* subtitle);
    // Fills the descriptor's date, arrays and title pointer; registers it in the first
    // free entry. Result the entry index, -1 when none is free.
    static int Register(const statisticdescriptor& d, statisticdescriptor* table, int tableSize);

    messagestream* msg_ = nullptr;
    gridmatrix cellWeights_ = nullptr;
    int nrows_ = 0, ncols_ = 0, zoneCount_ = 0, precision_ = 0;
    int mode_ = -1, aggregation_ = 0;
    zonerecord* zones_ = nullptr;
    int listedCount_ = 0;
    std::vector<int> listedCodes_;  // 1..listedCount_
    std::vector<int> listedZone_;   // 1..listedCount_: zone index of the listed code
    std::string path_;
    std::string givenName_;
    std::string owner_;
    FILE* file_ = nullptr;
    long stepCount_ = 0;

    // Period accumulators (aggregation 2 or more), records 0..zoneCount.
    std::vector<double> periodValue_, periodWeight_, periodCellWeight_;

    // Held lines: 4 date values and lineStride_ values per line, reserved as lines are
    // added so that memory follows what is written.
    long capacityLines_ = 0;
    int lineRoom_ = 0;    // value slots of a line, counted as the buffer limit counts them
    int lineStride_ = 0;  // values stored per held line: the zone columns and the total
    long linesHeld_ = 0;
    int columnCounter_ = 0;
    std::vector<int64_t> lineDates_;
    std::vector<double> lineValues_;

    // Published columns, indexed from 1.
    std::vector<double> currentValues_, couplingAccumulator_, shares_;
    std::vector<int64_t> codes_;
    std::string title_;
    int64_t lastDate_[4] = {0, 0, 0, 0};
    statisticdescriptor descriptor_;
    bool initialised_ = false;
};

// Writes the last lines of a statistic a module holds and frees it. A failure is kept
// in firstError (when that is still 0; other exceptions as 103) instead of thrown, so
// a module frees everything before it raises its first failure.
void FinishStatistic(std::unique_ptr<zonalstatistic>& statistic, int& firstError);

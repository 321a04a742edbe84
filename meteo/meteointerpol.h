// One meteorological input of a run: it reads its section of the control file and
// its station file, keeps the model clock with the dates of its data rows and
// interpolates one result grid per step, registered under the input's name.
//
// Code by content: meteointerpol.cpp (construction, clock, release),
// interpolation_section.cpp (the control-file section), station_rows.cpp (the
// station file's rows), regression_file.cpp (regression parameter files),
// grid_list.cpp (grid lists of method 9), anisotropy.cpp (rotated frame),
// interpolate_step.cpp (the per-step cell pipeline), point_interpolation.cpp
// (value at one point), station_mesh.cpp (mesh orientation, bilinear methods),
// station_mesh_splines.cpp (spline methods), tsplines.h (the splines themselves),
// earlier_station_rows.cpp (a first step's cells without a value).
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/model_settings.h"
#include "framework/modelobject.h"
#include "framework/parallel_rows.h"
#include "framework/statisticdescriptor.h"
#include "framework/unfilled_array.h"
#include "framework/zonalstatistic.h"
#include "meteo/grid_list.h"
#include "meteo/idw_thiessen.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"
#include "meteo/tsplines.h"

// Interpolation methods.
enum meteomethod {
    METHOD_IDW = 1,
    METHOD_REGRESSION = 2,
    METHOD_IDW_REGRESSION = 3,
    METHOD_THIESSEN = 4,
    METHOD_BILINEAR = 5,
    METHOD_BILINEAR_GRADIENTS = 6,
    METHOD_SPLINE = 7,
    METHOD_SPLINE_GRADIENTS = 8,
    METHOD_READ_GRID = 9,
    METHOD_STATION_REGRESSION = 10,
    METHOD_IDW_STATION_REGRESSION = 11,
    METHOD_THIESSEN_LAPSE_RATE = 12
};

// Marked cells of one step, per row (rows are filled by the threads of the cell
// loop, each row by one thread): their number, the first column and its value.
// Kept from step to step: Reset clears the counts; a row's first column and value
// are written when its count leaves 0, so they are not cleared.
struct cellmarks {
    cellmarks() = default;
    explicit cellmarks(int rows) { Reset(rows); }
    void Reset(int rows) {
        const size_t n = static_cast<size_t>(rows) + 1;
        count.assign(n, 0);
        if (first.size() != n) {
            first.resize(n);
            value.resize(n);
        }
    }
    void Add(int row, int col, double v = 0) {
        if (count[static_cast<size_t>(row)]++ == 0) {
            first[static_cast<size_t>(row)] = col;
            value[static_cast<size_t>(row)] = v;
        }
    }
    // Number of marks; row, col and v of the first in row order (row 0: none).
    long Total(int* row = nullptr, int* col = nullptr, double* v = nullptr) const;
    std::vector<long> count;
    std::vector<int> first;
    std::vector<double> value;
};
using radiusmisses = cellmarks;

// What the cells of one step left to report: cells without a value and without an
// earlier one, cells that kept their earlier value, results replaced at the lower
// and at the upper limit.
struct stepmarks {
    stepmarks() = default;
    explicit stepmarks(int rows) { Reset(rows); }
    void Reset(int rows) {
        for (cellmarks* m : {&noValue, &kept, &low, &high, &notFinite}) m->Reset(rows);
    }
    cellmarks noValue, kept, low, high;
    cellmarks notFinite;  // results that are no finite number after the limits (NaN)
};

// Missing values and limits of an input over the run, reported at its end.
struct valuecounts {
    long lowCells = 0, highCells = 0;      // results replaced at the lower / upper limit
    long stationValues = 0;                // station values beyond the limits
    long keptCells = 0;                    // cells that kept the previous step's value
    long keptSteps = 0;                    // steps that kept the whole previous grid
    bool stationWarned = false, cellWarned = false, keptWarned = false;
};

class meteointerpol : public modelobject {
public:
    // Reads the section "[<name>]" and the data files, positions them at the model
    // start and registers the result grid at registry entry gridIndex. A failure
    // stores its code in *error and throws it (103 for anything but an int code).
    // hrus: the run's hydrologic response units (element 0 empty); with units the
    // input computes master cells only and copies their results to the units' cells.
    meteointerpol(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                  const std::string& name, const ModelSettings& settings, gridtable* table, int gridIndex,
                  const std::vector<hrurecord>* hrus = nullptr);
    ~meteointerpol() override;

    // --- driver interface
    virtual void SetRadiusWarning(int on) { radiusWarning = on; }
    virtual void SetHourShift(double hours) { hourShift = hours; }
    virtual void GetDate(long* hour, long* day, long* month, long* year) const;
    // Fills the result grid for the step dated hour, day, month, year (error 52 when
    // the input's data carry another date) and adds it to the zone statistics, unless
    // these wait for a correction of the grid (DeferStatistics).
    virtual void Interpolate(long hour, long day, long month, long year);
    // The input whose rows date the steps (the first), named in the message of a date
    // that differs from its own.
    void SetClockInput(const meteointerpol* first) { clockInput = first; }
    // Where the row of the current step stands ("regression parameter file reg.txt of
    // temperature, line 5", "grid list t.txt of temperature, line 7"); "" for station files.
    std::string CurrentRowPlace() const;
    // The zone statistics take the step's grid only when AddDeferredStatistics is
    // called, after a later correction of the grid (the precipitation correction on the
    // grid), so that they hold what the modules receive.
    void DeferStatistics(bool on) { statisticsDeferred = on; }
    bool StatisticsDeferred() const { return statisticsDeferred; }
    void AddDeferredStatistics(long hour, long day, long month, long year) {
        if (statisticsDeferred) AddStepToStatistics(hour, day, month, year, false);
    }
    // Marks, each step, the cells whose result is an earlier step's result kept for want
    // of a value, for a correction of the grid that has treated that value already.
    void TrackKeptCells(bool on) { trackKept = on; }
    // The step's marks of a row (1: the cell kept an earlier step's result); null when
    // nothing is marked this step. KeptWholeGrid: the step kept every cell.
    const unsigned char* KeptRow(int row) const {
        return markKept && row >= firstRow && row <= lastRow
                   ? keptCells.data() + static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1)
                   : nullptr;
    }
    bool KeptWholeGrid() const { return keptWhole; }
    // Takes the result grid as the input's own values of the step: what a cell without a
    // value keeps at a later step. Called at the end of Interpolate and again by a
    // correction of the grid after it has corrected the step (the grid is shared: later
    // modules of the step change it in place, and a kept cell must not keep that).
    void StoreOwnResult();
    virtual void ReadNextTimeStep();
    virtual bool IsEndOfData() const { return endOfData != 0; }
    virtual void SetEndToCurrentDate();
    virtual void FlushOutputBuffers();
    virtual void Rewind();
    virtual void WriteResultGrid();
    // The step of the input's data in minutes, as the rows of its (first) station file
    // follow each other over the run's period, or as the row after the start row of
    // its grid list or regression file follows the start row; 0 when unknown (a run
    // of one step, monthly rows).
    long DataIntervalMinutes() const;
    // The file whose rows give that step.
    const std::string& DataFileName() const;
    // Value at the plain map point (x, y) with elevation z for the current step,
    // post-processed like a cell; below -N when the method found nothing. work:
    // station count + 1 doubles.
    virtual double InterpolateAtPoint(double* work, double x, double y, double z);
    void ReleaseModule() override;
    // Fits the altitude bands and the trend plane to the current values of a station file.
    virtual void FitElevationRegression(int file);
    // Value of the altitude bands at a point (x or y the grid nodata value: no plane).
    virtual double RegressionValue(int row, int col, double x, double y, double z) const;

    // --- earlier rows computed for a first step (earlier_station_rows.cpp)
    // Set by a correction of the input (the gauge correction of precipitation), applied
    // to every earlier row a first step computes as that row's own step applied it:
    // rowCorrection before the row dated date (year, month, day, hour) is interpolated,
    // on its station values; cellCorrection after it, on the cells of the result grid
    // that the row gave a value, which the step then marks as kept.
    std::function<void(const long date[4])> earlierRowCorrection;
    std::function<void(const long date[4], const std::vector<std::pair<int, int>>& cells)> earlierCellCorrection;
    // Makes the input's values at points those of its row dated date before the run's
    // start (its station values, their fitted bands, its regression record, the grid its
    // list names, the scenario of that date); false, changing nothing, when its data
    // have no such row. RestoreCurrentRow brings the current row back.
    bool UseEarlierRow(const long date[4]);
    void RestoreCurrentRow();
    // The value of a cell: for an earlier row in use, the cell of the grid that row's step
    // computed (cells without a value there keep what the rows before it gave them, as
    // the run through them kept it); else the point value times the scaling grid. Below
    // -N when there is none.
    double ValueAtCell(double* work, int row, int col);
    // Whether the result grid holds the input's own values of the step dated step (hour,
    // day, month, year): it has interpolated that step.
    bool HoldsStep(const long step[4]) const {
        return haveResult && std::equal(step, step + 4, interpolatedStep);
    }

    // --- data files
    virtual void ReadInterpolationSection();
    virtual void ReadStationDescription(int file);
    virtual void FindStartDateStations(int file);
    virtual void FillReadAheadBuffer(int file);
    virtual void FetchStationRow(int file);
    // Regression parameter file (methods 2 and 3; one file, index 1).
    virtual void FindStartDateRegression(int file);
    virtual void ReadRegressionBlock(int file);
    virtual void FetchRegressionRow(int file);
    // Grid list (method 9).
    virtual void FindStartDateGridList();
    virtual void ReadGridListEntry();

    // --- anisotropy and kernels
    virtual void MakeRotatedCoordinates();
    virtual void SetupAnisotropy();
    // First station of file 0 strictly inside the window around (x0, y0) in the
    // rotated frame (1-based), 0 when none.
    virtual int FindStationInWindow(double x0, double y0, double dx1, double dx2, double dy1, double dy2) const;
    virtual int AnyFlagSet(const int* flags, int n) const;
    virtual double GetScenarioValue(int row, int col, double x, double y) const;
    // Kernels at one point on the current values of a station file; work (count + 1
    // doubles, or null) receives each station's weight (IDW) or squared distance
    // (Thiessen).
    virtual double IdwIsotropic(int file, double* work, double x, double y);
    virtual double IdwAnisotropic(int file, double* work, double xr, double yr);
    virtual double ThiessenValue(int file, double* work, double x, double y);
    virtual double ThiessenLapseRateValue(double x, double y, double z, double rate, double inversionHeight,
                                          double upperRate);

    // --- station meshes (methods 5 to 8)
    // Methods 5 to 8: the anisotropy angle (degrees) and ratio from the mesh direction.
    virtual void DetectMeshOrientation();
    // Mean spacings of the mesh in the rotated frame, logged.
    virtual void ComputeAverageStationDistance();
    // Methods 5 and 6: the four corner stations of every active cell.
    virtual void ChooseLookupStations(int stationFiles);
    // Bilinear value of a cell from its corner stations on file f's values, or the
    // anisotropic inverse distance value at the rotated point (x, y).
    virtual double BilinearValue(int f, int row, int col, double* work, double x, double y);
    // Methods 7 and 8: arranges the stations of a file as mesh rows and columns
    // (error 70 when the columns differ in length) and sets up the splines.
    virtual void StationMeshToGrid(int file);
    // Methods 6 and 8: the second station file must hold the stations of the first (error 73).
    virtual void CheckSecondStationFile();

    // --- state (read by the tests and the benchmarks)
    std::string name;
    int method = 0;
    int fileCount = 1;
    std::array<stationfile, 2> files;
    std::string regressionFileName;
    regressiondata::regressionfile regression;  // methods 2 and 3
    gridlistfile gridList;                      // method 9
    const meteointerpol* clockInput = nullptr;  // the input that dates the steps
    std::string methodLine;   // method-parameter line of methods 9 to 12
    stationkernels::lapsesettings lapse;
    double gifParameters[5] = {0, 0, 0, 0, 0};
    double regressionParameters[6] = {0, 0, 0, 0, 0, -9999};
    // Band parameters a1, g1, z_low, a2, g2, z_up, a3, g3, c0, cx, cy of the step
    // (invalid until filled: a1 below -N).
    double regressionSet[11] = {-1e300, 0, 0, 0, 0, 0, 0, 0, -1e300, 0, 0};
    std::string resultFileName;
    int writeCode = 0;
    double scalingFactor = 1;
    std::string statisticFileName;
    int statcode = 0;
    double bound = 9999;               // nodata bound N
    double idwWeight = 2;              // exponent p
    int exponentCode = 2000;
    double fractionIdw = 0;
    double maxDistance = 0;            // as given
    double maxDistanceCompare = 0;     // squared on the 1/d^2 path
    double anisotropySlope = 0;        // degrees as read, radians after the set-up
    double anisotropyRatio = 1;        // b/a
    double meshDX = -9999, meshDY = -9999;  // mean mesh spacings
    double meshTolerance = 0.25;            // window tolerance, a fraction of a spacing
    // Corner stations of each cell (0: none): north-east, north-west, south-west,
    // south-east, over the active rows (LookupIndex).
    std::array<std::vector<int>, 4> lookup;
    // Station mesh of methods 7 and 8: meshRows x meshCols nodes (row 1 north, column
    // 1 west) with their station index, rotated position, values of the step and the
    // second derivatives of the column splines.
    int meshRows = 0, meshCols = 0;
    gridmatrix meshIndex = nullptr, meshX = nullptr, meshY = nullptr, meshValues = nullptr, meshSecond = nullptr;
    std::unique_ptr<TSplines> splines;
    gridmatrix splineGrid2 = nullptr;  // method 8: the spline of the second file, active rows
    double lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0;
    int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
    std::vector<std::string> scenarioGridNames;  // 12 names for SzenMeth 5 and 6
    std::vector<double> scenarioTable;           // SzenNum rows of x, y, 12 months, current value

    gridmatrix resultGrid = nullptr;
    int resultIndex = 0;
    gridmatrix scenarioGrid = nullptr;
    int scenarioIndex = 0;
    int scenarioMonth = 0;
    gridmatrix scalingGrid = nullptr;
    gridmatrix coordX = nullptr, coordY = nullptr;        // plain cell coordinates
    gridmatrix coordXRot = nullptr, coordYRot = nullptr;  // rotated frame (b/a < 1)
    int coordXRotIndex = -1, coordYRotIndex = -1;
    gridmatrix elevation = nullptr;
    gridmatrix zoneGridRef = nullptr;
    gridmatrix regionGrid = nullptr;                       // "MPIRegions", null: every cell is ours
    const std::vector<hrurecord>* hruList = nullptr;       // HRU mode when it holds units
    gridmatrix hruGrid = nullptr, masterHruGrid = nullptr;  // "HydrologicResponseUnits", "Master..." 
    bool regionLookedUp = false;
    int radiusWarning = 0;
    int logInterval = 0;
    short endOfData = 0;
    long startDate[4] = {0, 0, 0, 0};  // hour, day, month, year
    std::unique_ptr<zonalstatistic> statistic;
    std::vector<zonerecord> zoneAccumulators;

protected:
    static constexpr double kDegreesToRadians = 0.017453292519944444;
    // Threads for a cell loop over the input's rows: a cell's finishing (limits,
    // scaling, statistics) is about half a light cell, each station the kernel visits
    // adds about a sixteenth.
    static double CellWork(double stationsPerCell) { return 0.5 + stationsPerCell / 16.0; }
    int CellLoopThreads(double stationsPerCell) const {
        const double cells = static_cast<double>(lastRow >= firstRow ? lastRow - firstRow + 1 : 0) * ncols;
        return LoopThreads(cells * CellWork(stationsPerCell));
    }

    // The valid stations of file 0 (in its kernel frame) packed for the kernels.
    stationkernels::stationset PackStations(int file, bool rotated);
    stationkernels::kernelsetup KernelSetup(bool rotated);
    // Whether every cell of the domain has a valid packed station within the maximum
    // distance (then an IDW of equal values is that value).
    bool EveryCellInReach(const stationkernels::stationset& s) const;
    // Whether every station lies within the maximum distance (1/d^2 path) of every
    // cell of the domain, x distances scaled by xScale.
    bool EveryStationInReach(const stationkernels::stationset& s, double xScale) const;
    // Bounding box of the interpolation coordinates of the domain's cells.
    void ComputeReachBox();
    // The scenario value of a cell, and whether it applies (not a nodata grid cell).
    bool ScenarioValueAt(int row, int col, double x, double y, double& v) const;
    // Scaling, limits and scenario of one value (not the scaling grid); clip is -1
    // when the lower limit replaced the value, 1 for the upper, else 0.
    double PostProcess(double r, int row, int col, double x, double y) const {
        int clip;
        return PostProcess(r, row, col, x, y, clip);
    }
    double PostProcess(double r, int row, int col, double x, double y, int& clip) const;
    // The cells of a row after the kernel: a cell without a value (below -N) keeps
    // its previous result (prev) and is not post-processed, marked as kept, or as
    // without value when it has none; the others are post-processed (when
    // postProcess is set) and their replacements at the limits marked.
    // kept: the row's marks of cells that keep an earlier step's result (null: none made).
    void FinishRow(int row, int c0, int c1, const unsigned char* active, double* res, const double* prev,
                   bool postProcess, stepmarks& marks, unsigned char* kept) const;
    // After the cells of a step: FATAL for cells without any value, WARNINGs for the
    // first kept value and the first result replaced at a limit, and the run's counts.
    void ReportStep(const stepmarks& marks, const char* reason);
    // Before the cells of a step: station values of file 0 beyond the limits are
    // counted, the first one in the run named in a WARNING.
    void CheckStationLimits();
    // A step that keeps the whole previous grid (no valid station value, no
    // regression parameters): counted, or FATAL when there is no previous grid.
    void KeepPreviousGrid(const char* reason);
    // The run's counts of missing values and limits, written at the end of the run.
    void ReportValueCounts();
    valuecounts counts;
    bool haveResult = false;             // a step has filled the result grid
    // Cells that kept an earlier step's result this step (TrackKeptCells): marked only
    // when a step of the run came before (a first step's kept values are not results
    // of the run), active rows x (ncols + 1); keptWhole: the step kept the whole grid.
    bool trackKept = false, markKept = false, keptWhole = false;
    std::vector<unsigned char> keptCells;
    unsigned char* KeptMarkRow(int row) {
        return markKept && !replaying
                   ? keptCells.data() + static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1)
                   : nullptr;
    }
    // The marks of the step's cell loop, kept between steps and reset at each.
    stepmarks stepMarks;
    radiusmisses stepMisses;
    // The input's own results of the last step (StoreOwnResult), active rows x (ncols + 1).
    UnfilledArray<double> ownResult;
    bool haveOwnResult = false;
    // The row a cell without a value keeps from: the own results of the last step, or
    // the result grid as it stands (before the first step, and for earlier rows computed
    // for a first step, whose grid starts as nodata).
    const double* KeptSourceRow(int row) const {
        return haveOwnResult && !replaying
                   ? ownResult.get() + static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1)
                   : resultGrid[row];
    }
    // Results of the previous step, active rows x (ncols + 1). Made once and left
    // unfilled: the columns of a row are copied in from the result grid before they are
    // read (in the cell loops by the row's own thread).
    UnfilledArray<double> previousResult;
    void MakePreviousResult() {
        previousResult.Resize(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)) * static_cast<size_t>(ncols + 1));
    }
    double* PreviousRow(int row) {
        return previousResult.get() + static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1);
    }
    // One WARNING per step for the cells without a station in reach (the first cell
    // and their number), capped per run like every repeated WARNING.
    void ReportRadiusMisses(const radiusmisses& misses, gridmatrix gx, gridmatrix gy, const char* at);
    void UpdateScenario(long day, long month);
    // Current values of the scenario table for the day: between the two monthly
    // values that enclose it.
    void UpdateScenarioTable(long day, long month);
    void LoadScenarioGrid(int month);
    void InterpolateCells(int& postProcess);
    enum meshdirection { MESH_EAST, MESH_WEST, MESH_NORTH, MESH_SOUTH };
    // The next station of the mesh in a direction, 0 when none (or station is 0).
    int MeshNeighbour(int station, int direction) const;
    size_t LookupIndex(int row, int col) const {
        return static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1) + static_cast<size_t>(col);
    }
    // Bilinear value of a cell; fallback is set when the cell needs the IDW value.
    double BilinearCorners(int f, int row, int col, double x, double y, bool& fallback) const;
    // Per step: the IDW fallbacks of the station files, safe to share between threads.
    void PrepareBilinearStep();
    // Methods 5 and 6 over the active cells of a row.
    void BilinearRow(int row, int c0, int c1, const unsigned char* active, double* res) const;
    // Methods 7 and 8 per step: the node values of each file and their splines on the
    // result grid (file 0) and the second spline grid (file 1).
    void PrepareSplineStep();
    // Methods 7 and 8 over the active cells of a row: the spline values, inverse
    // distance where they are missing.
    void SplineRow(int row, int c0, int c1, const unsigned char* active, double* res) const;
    void ReleaseStationMesh();
    // Raw value of methods 5 to 8 at a point in containing cell (row, col), rotated
    // position (xr, yr), elevation z.
    double MeshValueAtPoint(double* work, int row, int col, double xr, double yr, double z);
    std::array<stationkernels::kernelsetup, 2> meshFallback;
    std::array<std::array<std::vector<double>, 4>, 2> meshPack;
    void InterpolateRegressionCells(int postProcess);
    // Method 2 starting on a step without parameters: the result grid of the last step
    // before the start that gave them (regression.earlierParameters).
    void ComputeEarlierRegressionGrid();
    // The cells of the result grid that hold a value corrected by earlierCellCorrection
    // for the step dated date, and marked as kept.
    void CorrectEarlierGrid(const long date[4]);
    regressiondata::readcontext RegressionContext() const;
    // The regression record of the step (method 3: checked against the station date).
    void ReadRegressionStep();
    void RewindRegression();
    void RewindGridList();
    // Geometry and class conversion of the listed rasters, from the list's header and the method line.
    void SetListedRasterGeometry();
    // Method 9: the step's grid (or the last valid one for "-9999") into the result grid.
    void ReadListedGrid();
    // A first step whose grid lacks values on cells of the domain: each such cell's
    // previous result becomes its value in the latest earlier grid that has one, as a
    // run through the earlier rows holds it (gridList.earlier, read newest first), with
    // that row's gauge correction (earlierCellCorrection).
    void KeepEarlierListedValues();
    using cellpairs = std::vector<std::pair<int, int>>;
    bool ListedCellActive(int row, int col) const;
    // The grids of gridList.earlier before entry upto, newest first and each name once
    // (read: the names taken already), read into the result grid until the missing
    // cells have a value: take gets each grid's date and the cells it gave a value,
    // post-processed in the result grid; missing keeps the cells none gave one.
    void TakeEarlierListedValues(size_t upto, std::vector<std::string>& read, cellpairs& missing,
                                 const std::function<void(const long date[4], const cellpairs& found)>& take);
    // The entry of gridList.earlier whose rows include the date (year, month, day, hour); -1: none.
    long EarlierListEntry(const long date[4]) const;
    // The result grid as the step of entry earlierListEntry's row made it.
    void ComputeEarlierListedGrid();
    void InterpolateListedGridCells(int postProcess);
    // A first step whose station rows leave cells without a value (methods 1, 3 to 8 and
    // 10 to 12): each such cell takes its value at the latest row before the start that
    // gives it one, computed and post-processed as a run through those rows computes it
    // (earlier_station_rows.cpp). Cells still without a value keep the grid nodata; true
    // when there are none. With before (year, month, day, hour) only rows before that
    // date are taken: the grid of an earlier row in use (ComputeEarlierGrid).
    bool KeepEarlierStationValues(const long* before = nullptr);
    // Whether a row of the station file before the start holds a valid value.
    bool EarlierRowHasValue(int file);
    // Set while earlier rows are computed: the step's messages, counts and stops are left out.
    bool replaying = false;
    // UseEarlierRow: the readers of the rows before the start (open for the first step)
    // and the current row's values, bands and date set aside.
    std::array<std::unique_ptr<stationdata::earlierrows>, 2> earlierReaders;
    bool usingEarlierRow = false;
    long earlierListEntry = -1;  // method 9: the entry of gridList.earlier in use
    // The grid of the earlier row in use as its step computed it (active rows x
    // (ncols + 1)), computed when a cell's value is first asked for.
    std::vector<double> earlierGrid;
    bool haveEarlierGrid = false;
    void ComputeEarlierGrid();
    // Methods 2 and 3: the records before the start record (read when first needed, for
    // the first step) and the parameters of the one dated date; false when there is none.
    bool EarlierRegressionRecord(const long date[4], double parameters[regressiondata::kParameters]);
    bool earlierRecordsRead = false;
    std::vector<int64_t> earlierRecordDates;
    std::vector<double> earlierRecordParameters;
    long interpolatedStep[4] = {0, 0, 0, 0};  // hour, day, month, year of the last step interpolated
    std::array<std::vector<double>, 2> currentRowValues;
    std::array<int, 2> currentRowAllEqual = {0, 0};
    double currentRowBands[11] = {};
    long currentRowDate[4] = {0, 0, 0, 0};
    // Copies the master cells' results to the cells of their units (copyUnits) and adds
    // the step to the zone statistics (unless they are deferred while copyUnits is set).
    void AddStepToStatistics(long hour, long day, long month, long year, bool copyUnits = true);
    bool statisticsDeferred = false;
    std::vector<zonerecord> statisticBlocks;  // per-block zone sums of a step
    void BuildStatisticTitle(char* title, size_t size) const;
    // Frees everything; writes the statistics' last lines when finish is set.
    void FreeAll(bool finish);
    [[noreturn]] void Fatal(const std::string& text, int code);
    int FreeGridIndex(int from) const;

    statisticdescriptor* statTable = nullptr;
    int statTableSize = 0;
    std::vector<double> packX, packY, packV, packH;
    double reachMinX = 0, reachMaxX = 0, reachMinY = 0, reachMaxY = 0;  // interpolation coordinates of the domain
    bool haveReachBox = false;
    bool released = false;
    stationdata::readcontext ReadContext() const;
    // WARNING at set-up for each station of a file that lies farther outside the
    // grid than the grid is large.
    void WarnFarStations(int file);
    // WARNING for each station of the file without a valid value in the run's period
    // (such a station gets no weight); error 49 when no station of the file has one.
    void LeaveOutStationsWithoutData(int file, const stationdata::periodcheck& p);
    // Method 3 whose station file has no valid value in the period: error 49 unless the
    // regression parameter file gives parameters in it (then a WARNING).
    void CheckRegressionPeriod();
    bool stationsWithoutData = false;
    std::string stationsWithoutDataText;
};

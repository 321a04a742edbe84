// Base of every model object: geometry, dates, control-file values, the grid
// registry, fatal error reports, the run log and a running statistic.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/grid_header.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "framework/model_settings.h"
#include "framework/value_ranges.h"
#include "framework/warning_cap.h"
#include "framework/zonetable.h"

class ncgridwriter;
class ncgridreader;
class ncfileregistry;

// Error codes shared by the framework.
enum frameworkerror {
    ERR_CONTROLFILE = 17,
    ERR_WRITE = 18,
    ERR_READ = 19,
    ERR_REGISTRY_FULL = 12,
    ERR_GRID_NOT_FOUND = 33,
    ERR_MEMORY = 81,
    ERR_OTHER_EXCEPTION = 103
};

// Days of a month in the Gregorian calendar.
int DaysInMonth(long month, long year);
bool IsLeapYear(long year);
// Days from 1 January 1970 to a date of the proleptic Gregorian calendar, and back.
long long DaysFromCivil(long y, long m, long d);
void CivilFromDays(long long z, long& y, long& m, long& d);

class modelobject : public memory_handling {
public:
    // Constructor arguments that every model object takes.
    struct Context {
        messagestream* msg = nullptr;
        std::string controlFile;
        bool writeAscii = false, writeDouble = false, writeNetcdf = false;
        std::string inputDirectory, outputDirectory;  // empty: none
        const processregionlists* processRegions = nullptr;
    };

    explicit modelobject(const Context& ctx);
    ~modelobject() override;
    modelobject(const modelobject&) = delete;
    modelobject& operator=(const modelobject&) = delete;

    // Run log "modell_<rank>.log".
    virtual void WriteLogFile(const std::string& text);
    virtual void SetEndTime(long year, long month, long day, long hour);
    virtual void SetStepMultiple(int n) { stepMultiple = n; }
    virtual int GetStepMultiple() const { return stepMultiple; }
    virtual double GetHourShift() const { return hourShift; }

    // Grid registry (index 0 when absent / fatal variants throw 33).
    virtual int GetGridIndex(const char* identifier, bool includeGridless) const;
    virtual int GetGridIndexOrFail(const char* identifier) const;
    virtual int GetGridIndexOneOf3(const char* a, const char* b, const char* c) const;
    virtual int GetGridIndexOneOf4(const char* a, const char* b, const char* c, const char* d) const;
    virtual void RegisterGrid(int index, const std::string& fileName, gridmatrix grid, gridstack stack,
                              long stackLevels, const std::string& identifier, int writecode, int firstRow,
                              long lastRow);
    virtual void ReleaseGrid(int index);
    // Marks entry index's stack as written by its grid's writecode (gridtableentry::
    // stackEndAsGrid): units 6, 7 and 8 write its end state under its file name at the
    // run's last step, as they write the grid's. Call after RegisterGrid.
    void SetStackEndAsGrid(int index);
    // Marks entry index as a start state a restart reads (gridtableentry::restartState):
    // a grid (or stack) written under a dated name per day, month or year then writes
    // its end state under its own name at the run's last step also where its period does
    // not end there. Call after RegisterGrid; index 0 is ignored.
    void SetRestartState(int index);
    // Entry index checked against 1..999; anything else is fatal (error 12).
    gridtableentry& Entry(int index) const;
    // First entry from 1 to 999 without an identifier; 1000 when the table is full.
    int FirstFreeGridIndex() const;
    // First entry from max(start, 1) to 999 without an identifier; 1000 when none is
    // left. Modules that register a run of grids start each search at the entry they
    // would like (or after the one taken before), so a used entry is never overwritten.
    int NextFreeGridIndex(int start) const;

    [[noreturn]] virtual void ControlFileError(const char* item, const char* context);
    // The same message followed, in the same entry, by detail naming the file, line
    // and value (a value that is present but unreadable is no missing value).
    [[noreturn]] void ControlFileError(const char* item, const char* context, const std::string& detail);
    // error: the system's error number of the failed write (0: none known), named in the message.
    [[noreturn]] virtual void WriteError(const std::string& fileName, int code, int error = 0);
    [[noreturn]] virtual void ReadError(const std::string& fileName, int code);

    // One value per line; the rest of the line is a free comment, returned in rest.
    // The format ("%d", "%ld", "%lf", "%f", "%s") must fit the target type.
    virtual int ReadControlValue(controlfile& f, const char* format, int* target, const char* item,
                                 std::string* rest = nullptr);
    virtual int ReadControlValue(controlfile& f, const char* format, long* target, const char* item,
                                 std::string* rest = nullptr);
    virtual int ReadControlValue(controlfile& f, const char* format, double* target, const char* item,
                                 std::string* rest = nullptr);
    virtual int ReadControlValue(controlfile& f, const char* format, float* target, const char* item,
                                 std::string* rest = nullptr);
    virtual int ReadControlValue(controlfile& f, const char* format, std::string* target, const char* item,
                                 std::string* rest = nullptr);
    virtual int ReadControlValues2(controlfile& f, const char* format, double* a, double* b, const char* item,
                                   std::string* rest = nullptr);
    virtual int ReadControlValues2(controlfile& f, const char* format, int* a, int* b, const char* item,
                                   std::string* rest = nullptr);
    // A file name and a code on one line ("%s%d"), as statistics items are written.
    virtual int ReadControlValues2(controlfile& f, const char* format, std::string* a, int* b, const char* item,
                                   std::string* rest = nullptr);
    // Positions the object's control file after the line holding the section name.
    // A second line holding the name is never read: a WARNING names it (once per
    // section and compiled control file).
    virtual bool FindSection(const char* name, bool mandatory);
    // Skips the rest of the line of a row of `holds` values just read. Numbers at its
    // start are values the row does not hold: they stay unread with a WARNING naming
    // them; words there are a free comment.
    void SkipRowRest(controlfile& f, const std::string& row, int holds);
    // The WARNING of SkipRowRest for the rest of a row already cut off; fate says what
    // becomes of the surplus.
    void WarnRowSurplus(const std::string& file, long line, const std::string& rest, const std::string& row,
                        int holds, const char* fate = "is left unread");
    // After the last value a count announced: lines that hold more than blanks before
    // the next section are left unread, with a WARNING naming them and what.
    void WarnLinesLeftUnread(controlfile& f, const std::string& what);
    // Opens the object's control file (error 28 when it cannot be opened).
    void OpenControlFile();
    void CloseControlFile();

    virtual void ResetStatistics(double threshold);
    virtual void AddToStatistics(double v, double w);
    virtual void GetStatistics(double* count, double* minimum, double* maximum, double* sum, double* mean,
                               double* stddev) const;

    virtual double LinearInterpolation(double x1, double y1, double x2, double y2, double x) const;
    virtual void SetInitialized(int flag) { initialized = flag; }
    virtual void ReleaseModule();

    // Date helpers.
    long timekey(long year, long month, long day, long hour) const {
        return timekeyWeights[0] * year + timekeyWeights[1] * month + timekeyWeights[2] * day +
               timekeyWeights[3] * hour;
    }
    int GetDaysOfMonth(long month, long year) const { return DaysInMonth(month, year); }
    void SetDate(long hour, long day, long month, long year);
    // Relative names get the input (reading) or output (writing) directory in front.
    std::string InputPath(const std::string& name) const;
    // Where the values of grid entry i come from, for messages: the file it was read
    // from, or for a grid made from its control-file line (a standard grid's
    // defaultValue) that line: "defaultValue of control.txt, line 64".
    std::string GridOrigin(int i) const;
    // The grid with its identifier: "gw_k_x_1.asc (gw_k_x_1)", or
    // "gw_k_x_1 (defaultValue of control.txt, line 64)".
    std::string GridText(int i) const;
    // The place of one cell of grid entry i for a value message: the file and the
    // cell, or the control-file line that made the grid and the cell.
    valuesource GridCellSource(int i, const std::string& identifier, int row, int col) const;
    std::string OutputPath(const std::string& name) const;

    // Geometry and registry shared by every model object.
    void SetGeometry(int ncols, int nrows, int firstRow, int lastRow, double xll, double yll, double cs,
                     double nodata);
    void SetGridTable(gridtable* table) { gridTable = table; }
    gridtable* GetGridTable() const { return gridTable; }

    // --- fields ---
    int outputListCount = 0;
    std::vector<int> outputListCodes;   // element 0 holds the list length
    double min_to_int_end = 0;          // minutes from the meteo hour stamp to the step end
    double hourShift = 0;               // min_to_int_end / 60
    int daysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::string workBuffer1, workBuffer2;  // line scratch; section name while reading it
    std::string controlFileName;
    controlfile controlFile;
    std::string currentSection;  // the section found last, named in value messages

    // running statistic
    double statCount = 0, statMin = 0, statMax = 0, statSum = 0, statSumSq = 0, statThreshold = NODATA;
    long statValues = 0;  // values added since the reset

    // grid geometry
    int ncols = 0, nrows = 0, firstRow = 1, lastRow = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 1, nodata = NODATA;
    gridmatrix RelCellArea = nullptr;
    // input raster geometry of raster inputs
    double inXll = 0, inYll = 0, inCellsize = 0;
    const void* inRasterRef = nullptr;

    const zonetable* zones = nullptr;
    const std::vector<rowextent>* extents = nullptr;  // rows 1..nrows
    int zoneCount = 0;
    int largestZoneCode = 0;

    long currentDate[4] = {0, 0, 0, 0};  // hour, day, month, year
    long endDate[4] = {0, 0, 0, 0};      // hour, day, month, year
    static constexpr long timekeyWeights[4] = {93000, 7750, 250, 1};
    long endTimekey = 0;

    const MultiLayerLanduseTable* multiLayerLanduseTable = nullptr;
    const LanduseTable* landuseTable = nullptr;
    const SoilTable* soilTable = nullptr;

    bool writeAscii = false, writeDouble = false, writeNetcdf = false;
    std::string outputDirectory, inputDirectory;  // empty: none
    bool hasOutputDirectory = false, hasInputDirectory = false;
    gridtable* gridTable = nullptr;
    gridmatrix mpiRegions = nullptr, mpiHelper = nullptr;
    int processRank = 0, processCount = 1;
    const processregionlists* processRegions = nullptr;
    int stepMultiple = 1;
    // Repeated WARNINGs of one kind from this object are capped (summary at release).
    warningcap warnings;

    // ================================================================ grid and stack files
    // ASCII, binary (float32/float64) and netCDF grid and stack files; code in
    // grid_writer.cpp, stack_writer.cpp, grid_reader.cpp, grid_nodata_filling.cpp
    // and stack_reader.cpp. Failures write a FATAL entry and throw the error code.

    // Writes grid (rows 1..nrows, absent rows as nodata) in the form chosen by the flags:
    // netCDF when netcdf is set, else ASCII when ascii is set, else binary; dbl selects
    // float64 values. Relative names get the output directory in front.
    // endState: the grid as the run leaves it, written at its last step under its own
    // name, which a later run may start from; in ASCII and binary form it is written
    // under a temporary name and replaces the file only with the run's other state files
    // (runfiles::Commit), so a run that fails leaves the state before it whole.
    void WriteGrid(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf,
                   bool endState = false);
    // As WriteGrid, but in ASCII and binary form the cells outside each row's valid
    // columns are first set to nodata in grid.
    void WriteGridMasked(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf);
    // Writes a stack with levels 0..n per cell (endState as for WriteGrid).
    void WriteStack(const std::string& name, gridstack stack, long n, bool ascii, bool dbl, bool netcdf,
                    bool endState = false);
    // Reads a grid file of any form (ASCII, binary, GIF, netCDF "file<var>step") into *grid.
    // fillMode 0: none, 1: holes from the nearest value, 2: holes get fillValue.
    void ReadGrid(const std::string& name, gridmatrix* grid, int fillMode, bool allocate, bool report,
                  double fillValue, bool strict, bool wholeGrid, bool halo);
    // Reads a stack file into a new stack (*stack); returns its highest level index n.
    int ReadStack(const std::string& name, gridstack* stack, bool wholeGrid);
    // The run-wide record of netCDF files written (shared by every writer of a run); null: own record.
    void SetNcFileRegistry(ncfileregistry* registry);

    gridheader gridHeader;                   // header of the last grid or stack file written or read
    // Cells of the last grid read that held no finite number (now nodata): their
    // count and the first of them (row, column).
    struct nonfinitecells {
        long count = 0;
        long row = 0, col = 0;
    } gridNonFinite;
    std::unique_ptr<ncgridwriter> ncWriter;  // made at the first netCDF write
    std::unique_ptr<ncgridreader> ncReader;  // made at the first netCDF read; keeps its files open
    ncfileregistry* ncRegistry = nullptr;
    std::vector<double> ncLatitudes, ncLongitudes;  // packed latitude/longitude grids handed to ncWriter
    // Raster inputs resampled onto the model grid (meteorological inputs reading grids with
    // interpolation method 9): the geometry is inXll/inYll/inCellsize above, unset while
    // inCellsize is not positive or all three are 9999.
    gridmatrix inputMask = nullptr;  // where it holds nodata, resampled cells become nodata
    double classA = 0, classB = 0, classC = 0, classD = 0;  // GIF class-value conversion
    int classLimit = 0;
    bool hasClassConversion = false;
    bool HasInputRasterGeometry() const;

protected:
    void WriteGridFile(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf, bool masked,
                       bool endState = false);
    // The netCDF writer with the model geometry and the registry's latitude/longitude grids set.
    ncgridwriter& PrepareNcWriter();
    void FillNodataHoles(gridmatrix grid, const std::string& name, int fillMode, bool report, double fillValue,
                         bool strict);
    // The FATAL entry of a grid or stack file whose geometry (header values h, nodata
    // fileNodata) is not the model's; mark ends the first line.
    void ReportGeometryMismatch(const std::string& name, const gridheader& h, double fileNodata, const char* mark);
    // ================================================================ end of grid and stack files

public:
    // ================================================================ timed grid output
    // Code in grid_output.cpp. One output call for registry entry index, by its
    // writecode: period sums, means, extremes and the vegetation-period grid
    // accumulate over the active cells, and the grid and the period grids are
    // written when due. regionFlag: only cells of this process's region count as
    // active; suppressPeriods 1: accumulate, but write no extremes or period grids.
    void ProcessGridOutput(int index, int regionFlag, int suppressPeriods);
    // One output call for the stack of entry index.
    void WriteOutputStack(int index);
    // The run ends after the step it computed last (gridtable::outputStep), without another
    // step: every entry whose output was called at that step gets what those calls would
    // have written had that step been the run's end (the end state under the grid's own
    // name, the extremes and the sums over the run); sums and extremes are not added to.
    static void WriteRunEndOfLastStep(gridtable& table);
    // Records a file this run read, so that no output of the run replaces it.
    void NoteInputFile(const std::string& path);
    // Whether this run read the grid file name (input directory in front when relative).
    bool WasReadAsInput(const std::string& name) const;
    // The name under which an output named name is written: name itself, or, when
    // that file was read by this run, its last path component in the output
    // directory (".out" appended when that is an input file too), with a WARNING.
    std::string SafeOutputName(const std::string& name, const std::string& identifier, bool netcdf);
    // The current date ends a day, a month (Gregorian month lengths), a year or the run.
    bool IsDayEnd() const;
    bool IsMonthEnd() const;
    bool IsYearEnd() const;
    bool IsRunEnd() const;
    // Dated name "<base>_YYYYMMDD.HHH" of an output of entry e at the current date
    // (base cut to maxBase characters); a second output at the same date gets the
    // repeat count "_001", "_002", ...
    std::string DatedName(gridtableentry& e, const std::string& source, size_t maxBase);

private:
    // runEndOnly: the call at the end after a computed step (WriteRunEndOfLastStep).
    void TimedGridOutput(int index, int regionFlag, int suppressPeriods, bool runEndOnly);
    void TimedStackOutput(int index, bool runEndOnly);
    void RecordOutputCall(timedoutputcall& call, int regionFlag, int suppressPeriods);

public:
    // ================================================================ end of timed grid output

protected:
    // First column and last column of a row's data (1..ncols when no extents are known).
    int RowFirst(int row) const;
    int RowLast(int row) const;

private:
    template <class T>
    int readSingle(controlfile& f, const char* format, T* target, const char* item, std::string* rest);
    template <class T, class U>
    int readPair(controlfile& f, const char* format, T* a, U* b, const char* item, std::string* rest);
    void lineTooLong(controlfile& f);
    // "<item> in [section]": what a value message says the value belongs to.
    std::string itemInSection(const char* item) const;
    void freeCompanions(gridtableentry& e);
    // Claims the files that writecode makes entry e write, registered under fileName
    // with grid and stack (dated and period names by their pattern), so that no other
    // output of the run writes them; a claim of the entry made before is given up first.
    void claimTimedOutputs(gridtableentry& e, const std::string& fileName, gridmatrix grid, gridstack stack,
                           const std::string& identifier, int writecode);
    void releaseTimedOutputs(gridtableentry& e);
};

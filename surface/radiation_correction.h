// Topographic radiation correction, section [radiation_correction]. Every n-th step
// it computes for each computed cell the direct-beam radiation that the sloped and
// possibly shaded cell receives during the step, divided by what a horizontal,
// unshaded surface receives ("radiation_correction"), traces cast shadows of the
// terrain ("Shadow", methods 1 and 2) and keeps the beam sum on the slope
// ("Ieff_max", Wh/m2). Methods 2 and 4 also derive an exposure-corrected air
// temperature ("corr_temperature") from the factor, rebuilt every step from that
// step's temperature and sunshine. With steps longer than 12 hours the uncorrected
// temperature is kept as "temperature_night".
//
// Method: 1 shadows; 2 shadows and temperature; 3 neither; 4 temperature.
//
// Code by content: radiation_correction.cpp (section, grids, registration, release),
// radiation_step.cpp (the step: sub-intervals, cell loops, outputs),
// radiation_kernels.h (per-cell and per-sub-interval formulas), shadows.h/.cpp
// (cast-shadow sweep).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "framework/model_settings.h"
#include "framework/teilmodellklasse.h"
#include "framework/unfilled_array.h"
#include "surface/radiation_kernels.h"
#include "surface/shadows.h"

class expokorrklasse : public teilmodellklasse {
public:
    // Reads the section [sectionName] ("radiation_correction"), binds the grids and
    // registers its own. A failure stores its code in *error (103 for anything but an
    // int code); the object can then only be released. spinUpSwitch 1 means hydrologic
    // response units: only their master cells are computed.
    expokorrklasse(int* error, messagestream* msg, const char* sectionName, const ModelSettings& settings,
                   gridtable* table, int spinUpSwitch);
    ~expokorrklasse() override;

    void RunTimeStep(long hour, long day, long month, long year) override;
    // The factor grid when the flow control parameter is exactly 1, else null.
    virtual gridmatrix GetRadiationCorrectionGrid() const { return flowControl == 1 ? factorGrid : nullptr; }
    void ReleaseModule() override;
    // The block "[radiation_correction_state]" of the storage content file (only when
    // computed every n-th step, n above 1; radiation_state.cpp): read in start-state
    // modes 1 and 3 (a WARNING for a state without it, 71 for a value that is no finite
    // number of 0 or more), appended at the end of the run.
    void ReadStorageContent(const char* fileName, int startStateMode);
    void WriteStorageContent();

    // --- section
    int method = 0;                  // 1..4
    double temperatureScaling = 0;   // K per unit of ln(factor) and relative sunshine
    int stepPeriod = 0;              // n: computed every n-th step
    int stepCounter = 0;             // starts at n, so the first step computes
    int splittings = 0;              // sub-intervals per computed step
    std::string temperatureFileName, factorFileName, shadowFileName;
    int temperatureWritecode = 0, factorWritecode = 0, shadowWritecode = 0;

    // --- bound grids (not owned)
    gridmatrix elevation = nullptr;   // m
    gridmatrix slopeAngle = nullptr;  // degrees
    gridmatrix slopeAspect = nullptr; // degrees from north, clockwise
    gridmatrix sunshine = nullptr;    // relative sunshine duration 0..1, optional
    gridmatrix temperature = nullptr; // degrees Celsius, optional
    gridmatrix hruGrid = nullptr, masterHruGrid = nullptr;  // HRU mode only
    bool hruMode = false;
    int regionNumber = 0;             // cells of this instance hold it in "MPIRegions"
    double timeShift = 0;             // hours from data time to local time

    // --- owned grids and their registry entries (0: none)
    gridmatrix factorGrid = nullptr;       // "radiation_correction", instance rows
    gridmatrix shadowGrid = nullptr;       // "Shadow": 1 shaded, 0 lit
    gridmatrix effectiveGrid = nullptr;    // "Ieff_max", Wh/m2
    gridmatrix correctedTemperature = nullptr;  // "corr_temperature", degrees Celsius
    gridmatrix nightTemperature = nullptr;      // "temperature_night" (own copy or the temperature grid)
    bool ownsNightTemperature = false;
    int factorIndex = 0, shadowIndex = 0, effectiveIndex = 0, correctedIndex = 0, nightIndex = 0;
    int shadowFirstRow = 0, shadowLastRow = 0;
    bool shadowsMarked = false;  // a sweep has marked cells since the shadow grid was reset
    shadows::workspace sweepWork;
    std::string storageFileName;  // storage content file; empty: no state kept
    bool stateWritten = false;
    // The grids the state keeps, with their rows.
    struct stategrid {
        std::string name;
        gridmatrix grid;
        int r0, r1;
    };
    std::vector<stategrid> StateGrids() const;
    bool KeepsState() const;
    bool Held(const stategrid& g, int r, int c) const {
        return g.grid && r >= g.r0 && r <= g.r1 && g.grid[r] && zoneGrid && zoneGrid[r] && IsComputed(r, c);
    }

    // Sub-intervals of a computed step whose sweeps run side by side: the sun of each,
    // and for a lit one its byte grid of marks (2: not marked by its sweep).
    struct subsun {
        double beam = 0, azimuth = 0, cosZenith = 0, sinZenith = 0;
        bool dark = true;
        bool litBefore = false;  // an earlier sub-interval of the step was lit
        int plane = -1;          // index of its mark grid, -1 when dark
        shadows::sweep sweep;
    };
    std::vector<subsun> subSuns;
    // Room for a plane per sub-interval, made once and left unfilled: each lit
    // sub-interval fills its plane inside the loop of sweeps before its rays mark it.
    UnfilledArray<unsigned char> shadowPlanes;
    std::vector<unsigned char*> shadowPlaneRows;
    std::vector<shadows::workspace> sweepWorks;

    // --- sun state of the current sub-interval
    double sunrise = 0, sunset = 0;  // clock hours of the step's day
    radiationkernel::subinterval sub;
    double sunAzimuth = 0;    // radians from north, clockwise
    double sunElevation = 0;  // radians
    double zenith = 0, cosZenith = 0, sinZenith = 0;
    double beamWeight = 0;    // Q: direct beam on a horizontal surface, Wh/m2

    // Lit sub-intervals of the step, for the single pass over the cells without shadows.
    std::vector<radiationkernel::sunpart> litParts;

    // --- per computed step
    double horizontalSum = 0;   // Wh/m2 on a horizontal unshaded surface
    double sunUp = 0;           // w: 1 when the horizontal sum was above 0, else 0
    double subIntervalHours = 0;

    // Whether (row, col) is computed by this instance (the row's column range assumed).
    // Slope and aspect of a cell in degrees; a cell without them (nodata, as on a domain
    // one or two cells wide) counts as flat.
    bool MissingSlope(int row, int col) const {
        const double s = slopeAngle[row][col], a = slopeAspect[row][col];
        return !std::isfinite(s) || !std::isfinite(a) || s == nodata || a == nodata;
    }
    void CellSlope(int row, int col, double& slope, double& aspect) const {
        const bool missing = MissingSlope(row, col);
        slope = missing ? 0.0 : slopeAngle[row][col];
        aspect = missing ? 0.0 : slopeAspect[row][col];
    }
    bool IsComputed(int row, int col) const {
        return zoneGrid[row][col] != nodata && (!mpiRegions || mpiRegions[row][col] == regionNumber) &&
               (!masterHruGrid || masterHruGrid[row][col] != nodata);
    }

protected:
    void ReadSection();
    void BindGrids();
    void RegisterOwnGrids();
    // First free registry entry after `after`; "no free grid left" and error 12 when none.
    int TakeGridEntry(int after);
    gridmatrix NewGrid(int fromRow, int toRow);
    void FreeGrids();

    // Step parts (radiation_step.cpp).
    void CopyNightTemperature();
    void ComputeSubInterval(long day, long month, double centre);
    void ResetShadows();
    void AccumulateRadiationFactor(bool first);
    // Whether the shadow grid is written or aggregated (each sub-interval's marks are
    // then handed to the output one after the other).
    bool ShadowGridWritten() const;
    // Every sub-interval's sweep at once, each into its own mark grid, then one pass
    // over the cells that sums the beam of all sub-intervals and forms the factor; the
    // same grids as sub-interval after sub-interval.
    void CastShadowsSideBySide(long day, long month, double centre, double step);
    // All lit sub-intervals at once, then the factor (no cast shadows).
    void AccumulateAndApply();
    void ApplyRadiationCorrection();
    void ApplyRow(int row, double horizontal, bool withTemperature);
    void CorrectTemperatureRow(int row);
    void CorrectTemperature();
    // Columns of a row's data, limited to 1..ncols (first > last: none).
    void ColumnRange(int row, int& first, int& last) const {
        first = RowFirst(row) < 1 ? 1 : RowFirst(row);
        last = RowLast(row) > ncols ? ncols : RowLast(row);
    }
};

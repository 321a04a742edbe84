// Base of every sub-model: its section's switch and interval, sub-steps, the
// per-step gate, the floating-point error report and zone ranking.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"

class teilmodellklasse : public modelobject {
public:
    // Takes over the run's settings. Reading the section is done by OpenSection so
    // that derived constructors can catch its error codes.
    teilmodellklasse(messagestream* msg, const char* moduleName, const ModelSettings& settings, gridtable* table,
                     int substeps);
    // Frees the tracer grids a run that stopped early left (ReleaseTracers frees them at a
    // run's end); writes nothing.
    ~teilmodellklasse() override;

    virtual int GetFlowControlParameter() const { return flowControl; }
    virtual int GetTimeInterval() const { return static_cast<int>(timeInterval); }
    virtual int GetSubsteps() const { return substeps; }
    virtual void SetSubsteps(int n) { substeps = n; }
    virtual void ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                          double a4, double a5);
    virtual void RunTimeStep(long hour, long day, long month, long year);

    // Ranks the zones of the grid "zonegrid_soilmodel".
    void RankSoilModelZones(gridmatrix& zoneGrid, zonetable& table);
    // Copies the source grid into target where the mask grid holds data.
    void CopyWhereValid(int sourceIndex, int maskIndex, gridmatrix target) const;
    // Per cell of this instance's rows (index (r - firstRow) * (ncols + 1) + c): the index
    // in zones of the cell's code in zoneGrid (0 without a table), -1 where the zone grid
    // holds no finite code or the cell belongs to another region of regionGrid; and the
    // weight of the zone statistics, RelCellArea where it has a value, else 1.
    void IndexZoneCells(gridmatrix zoneGrid, gridmatrix regionGrid, const zonetable* zones,
                        std::vector<int>& cellZone, std::vector<double>& cellWeight) const;
    // A zone statistic of zones 0..count: their codes and shares (from table, when given)
    // go into sums, which then holds its per-zone sums; cells weighted by RelCellArea,
    // fileName completed with the output directory, the run's output list applied.
    // Throws the statistic's error code.
    std::unique_ptr<zonalstatistic> MakeZoneStatistic(std::vector<zonerecord>& sums, const zonetable* table,
                                                      int count, statisticdescriptor* statTable, int statTableSize,
                                                      int statcode, int decimals, std::string& fileName);

    // Set asynchronously by the SIGFPE handler: 0 none, 1 raised, 2 reported.
    volatile std::sig_atomic_t fpeFlag = 0;

    int tracerCount = 0;
    int flowControl = 0;         // 0: module off
    int startStateMode = 0;
    double timeInterval = 0;     // minutes
    double stepsPerDay = 0;
    int substeps = 1;
    double latitude = 0, longitude = 0, referenceLongitude = 0;  // degrees
    double pi = 3.141592653;
    double degreesPerRadian = 57.29577952383886;
    gridmatrix zoneGrid = nullptr;  // registry entry 1, or the soil-model zone grid
    bool hasZones = false;

    // ================================================================ solar geometry
    // Code in solar_geometry.cpp. Calendar without leap days; angles in degrees unless
    // stated; hours are hours of the data clock (mean solar time of referenceLongitude).
    // All but ComputeDaylightFraction only read the object and may run in cell loops.

    // Day of the year, 1 March is always 60.
    int DayOfYear(long day, long month) const;
    virtual double GetSunDeclination(long day, long month) const;
    // Equation of time (apparent minus mean solar time) in hours.
    virtual double GetTimeEquation(long day, long month) const;
    // Sun elevation in degrees, negative below the horizon.
    virtual double GetSunElevation(long day, long month, double lat, double lon, double hour) const;
    // Azimuth in radians from north, clockwise (0..2 pi); elevation in radians.
    virtual void GetSunAzimuth(long day, long month, double& azimuth, double& elevation, double lat, double lon,
                               double hour) const;
    // Cosine of the angle between the sun and the normal of a slope (all radians).
    virtual double GetIncidenceCosine(double aspect, double slope, double sunAzimuth, double zenith) const;
    // Sunrise and sunset in clock hours (may lie outside 0..24); 24 and 0 where the sun
    // does not rise or does not set.
    virtual void GetSunriseSunset(long day, long month, double& sunrise, double& sunset, double lat,
                                  double lon) const;
    // Dark and lit parts of the current step (current date, hour shift, time interval).
    virtual void ComputeDaylightFraction();

    // Minutes on the first day of each month; entry 0: 1 December before, 13: 1 January after.
    double timeEquationTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10, 16.4, 11.3, -3.2};
    // Results of ComputeDaylightFraction.
    double daylightFraction = 0, nightFraction = 0;
    double darkBeforeSunrise = 0, darkAfterSunset = 0;  // hours of the step
    int nightStep = 0;                                  // 1: the step is (nearly) dark
    double sunriseHour = 0, sunsetHour = 0;             // clock hours in 0..24
    // ================================================================ end of solar geometry

    // ================================================================ tracer bookkeeping
    // Code in tracer_bookkeeping.cpp. Per tracer a storage and a flux concentration grid
    // in the registry and a zone statistics file of the concentration.

    // Sets up tracers 1..count of table; never throws: *error is 0 on success, else the
    // error code (12 registry full, 81 memory, the statistic's or grid reader's code,
    // 103 any other failure). The table must outlive the module.
    virtual void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                             int descriptorCount);
    virtual double GetTracerMass(double concentration, double volume) const { return concentration * volume; }
    // Concentration of two mixed water volumes; 0 when both are empty.
    virtual double MixConcentrations(double c1, double c2, double w1, double w2) const {
        return w1 + w2 == 0 ? 0.0 : (c1 * w1 + c2 * w2) / (w1 + w2);
    }
    // Concentration after loss leaves the volume v without the tracer; 0 when all leaves.
    virtual double EnrichConcentration(double c, double v, double loss) const {
        return v == loss ? 0.0 : c * v / (v - loss);
    }
    // Frees the grids, their registry entries and the statistics of all tracers; safe
    // to call again and after a set-up that failed part way. A statistic whose last
    // lines cannot be written raises its error code after everything is freed.
    virtual void ReleaseTracers();

    struct tracerstate {
        std::vector<zonerecord> zoneAccumulators;   // zones 0..zoneCount, used by the statistic
        std::unique_ptr<zonalstatistic> statistic;  // statistics file of the concentration
        std::string statisticFileName;
        std::string gridFileName;
        int storageGridIndex = 0, fluxGridIndex = 0;  // registry entries, 0: none
        gridmatrix storageGrid = nullptr;           // "concstor_tracer_<i>_<module>"
        gridmatrix fluxGrid = nullptr;              // "concflux_tracer_<i>_<module>", never written
        bool ownGrids = false;                      // both grids made by InitTracers (a module may set its own)
        // Decay per step for this module's own time interval (1 for a stable tracer). The
        // table's decayFactor holds the factor of the module set up last.
        double decayFactor = 1;
    };
    tracerrecord* tracerTable = nullptr;    // records 1..tracerCount, owned by the tracer settings
    std::vector<tracerstate> tracerStates;  // records 1..tracerCount; empty without tracers
    // ================================================================ end of tracer bookkeeping

protected:
    // Opens the control file, finds "[<module name>]" and reads the flow control
    // parameter and the time interval. Returns the flow control parameter; throws
    // 28, 17, 63 or 11. A missing optional section leaves the module off.
    int OpenSection(bool mandatory);
};

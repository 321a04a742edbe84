// Base of every sub-model: its section's switch and interval, sub-steps, the
// per-step gate, the floating-point error report and zone ranking.
#pragma once

#include <csignal>
#include <string>

#include "framework/modelobject.h"

class teilmodellklasse : public modelobject {
public:
    // Takes over the run's settings. Reading the section is done by OpenSection so
    // that derived constructors can catch its error codes.
    teilmodellklasse(messagestream* msg, const char* moduleName, const ModelSettings& settings, gridtable* table,
                     int substeps);
    ~teilmodellklasse() override = default;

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

protected:
    // Opens the control file, finds "[<module name>]" and reads the flow control
    // parameter and the time interval. Returns the flow control parameter; throws
    // 28, 17, 63 or 11. A missing optional section leaves the module off.
    int OpenSection(bool mandatory);
};

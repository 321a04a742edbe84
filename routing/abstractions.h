// Abstractions (AL elements): water taken at the outlet of a routing description
// by one of six modes, to an internal inflow of another description or out of the
// basin, with the result file of the extern modes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/tracerrecord.h"
#include "routing/reservoirs.h"
#include "routing/routing_step.h"
#include "routing/rules.h"
#include "routing/time_series_table.h"

enum abstractionmode {
    AL_INTERN = 3,
    AL_EXTERN = 4,
    AL_FROM_FILE = 5,
    AL_INTERN_RULE = 6,
    AL_EXTERN_RULE = 7,
    AL_INTERN_RULE_RESERVOIR = 8
};

// Mode of a mode word ("extern)" reads as "extern"); 0 for an unknown word.
int AbstractionMode(const std::string& word);

class AL_class {
public:
    // Reads the mode and its items from the element's own text (behind "AL" and its
    // number); opens the series (mode 5).
    // area [km2], factor, stepMin: the description's; start: year, month, day, hour.
    // Throws rulefault 44 (mode, missing items, a unit word other than m3/s or mm), 37,
    // 38. warnings: texts of WARNINGs (no unit word: mm per step).
    void ReadParams(int abstractionNumber, const std::string& elementText, int tracerCount, double area,
                    double factor, double stepMin, const std::array<long, 4>& start,
                    const std::string& outputDirectory, const tracerrecord* tracers,
                    std::vector<std::string>* warnings = nullptr);
    // Modes 4, 5, 7: the result file with its header (rulefault 37).
    void CreateResultFile(const tracerrecord* tracers) const;
    bool HasRules() const { return mode >= AL_INTERN_RULE; }
    bool HasResultFile() const { return mode == AL_EXTERN || mode == AL_FROM_FILE || mode == AL_EXTERN_RULE; }
    bool Connected() const { return targetIndex > 0 && targetSource > 0; }

    // Abstraction of a step [mm per step]: Q available, P running total (both mm per
    // step, P is increased by the result). F: the network's flows (connected cap).
    double ComputeAbstraction(flowfield& F, double& P, double Q, const std::array<int, 4>& date);
    // Rule rate of modes 6, 7 at flow Q [m3/s], in mm per step.
    double InterpolateRuleTable(flowfield& F, const std::array<int, 4>& date, double Q) const;
    // The step's rate of mode 8 as a function of the reservoir volume.
    innerabstraction EvaluateRule(flowfield& F, const std::array<int, 4>& date) const;
    void StoreResultRow(const std::array<int, 4>& date, const std::vector<double>& values);
    void FlushToDisk();  // rulefault 65

    double Mm(double m3s) const { return M3sToMm(m3s, area / factor, dt); }
    double M3s(double mm) const { return MmToM3s(mm, area / factor, dt); }

    int number = 0;
    int mode = 0;
    int tracers = 0;
    double Qmin = 0, fraction = 0, Qmax = 0;  // mm per step
    double area = 0, factor = 1, dt = 60;     // km2, -, min
    std::string inputFile, resultFile;
    int column = 0;
    std::unique_ptr<timeseriesbuffer> reader;
    ruletable rules;
    std::vector<double> values;  // [0] rate of the step [m3/s], [k] concentrations
    // Connection to the internal inflow of the same number.
    int targetIndex = -1, targetSource = 0;
    double targetArea = 0, targetFactor = 1, convArea = 0;
    long missingValues = 0;      // from_file values <= -9998 taken as nothing
    bool pastEndWarned = false;
    bool negativeWarned = false;  // a negative rate was taken (one warning per element)
    double lastRate = 0;          // the rate of the last step before the cap by the available water
    std::vector<std::vector<double>> rows;
    size_t rowsPerBuffer = 1;
};

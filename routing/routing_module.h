// River routing: the sub-model abflussmodellklasse and one routingclass per
// routing description. The module routes the sub-basin runoff (Qg of the
// unsaturated zone or of surface routing) through the channels of the descriptions
// to the outlets, writes the routed discharge per sub-basin (Qstat file) and
// compares it with observed discharge.
//
// Code by content:
//   routing_descriptions.cpp  constructor: the section, the routing descriptions,
//                             set-up of the arrays, statistics and observed series
//   routing_module.cpp        coupling (SetQgArrays, getters, setters), InitRouting,
//                             the module step, observed comparison, release
//   routing_elements.cpp      abstractions and reservoirs of the descriptions: reading,
//                             rules, lakes, connections and their part of the step
//   routing_state.cpp         the routing block of the storage content file
//   reservoirs.*, abstractions.*, rules.*, lake_tables.*  the element kernels
//   routing_step.{h,cpp}      the routing step of one description (kernel)
//   channel_tables.{h,cpp}    water-level/discharge tables of the channels
//   time_series_table.{h,cpp} the dated series reader (inflows, observed discharge)
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/river_exchange.h"
#include "framework/routstatistic.h"
#include "framework/teilmodellklasse.h"
#include "framework/value_ranges.h"
#include "routing/abstractions.h"
#include "routing/reservoirs.h"
#include "routing/routing_step.h"
#include "routing/time_series_table.h"

// Position of the next routing keyword ("TG", "AL", ...) at a word boundary from
// pos; npos when none.
size_t FindKeyword(const std::string& text, const char* keyword, size_t pos);
// End of the element whose text goes on at pos: the next keyword of any kind, or the
// end of the text.
size_t ElementEnd(const std::string& text, size_t pos);

// One routing description: its outlet, channels and inflows. The step itself is
// routingdescription's; this class adds the inflow readers, the table files and
// the messages.
class routingclass {
public:
    routingclass(messagestream* msg, int number, int outletCode, int outletIndex, double area, double factor,
                 int S, int tracers);

    // Adds channel c (in text order of the kinds). Throws 17 for a channel whose
    // table cannot be built (the reason names the channel).
    void SetChannelParams(routingnetwork& net, channelkind kind, int sourceCode, int source,
                          const std::vector<int>& memberCodes, const std::vector<int>& members,
                          const double values[10], const wqladder& ladder, int inflowMode);
    // Inflow k (of this description) with its mode; extern: opens the series and
    // finds the start date (37, 38).
    void SetInflowParams(int inflowNumber, int mode, const std::string& file, long startRow, double constant,
                         int column, long startYear, long startMonth, long startDay, long startHour);
    // This step's values of the extern inflows into F (36, 39).
    void ReadInflows(routingnetwork& net, long year, long month, long day, long hour);
    // Writes the table file of every channel in the working directory.
    void WriteWQTables(const routingnetwork& net, const std::vector<int>& codeOfIndex) const;
    void ReleaseModule();

    // Abstractions and reservoirs of the step (after the channels), then the
    // reservoirs' result rows; date year, month, day, hour (month 0: no date).
    void RouteElements(routingnetwork& net, const std::array<int, 4>& date, const tracerrecord* tracers);
    void FlushResultBuffers();
    // Writes the fault's message and throws its code.
    [[noreturn]] void Fault(const rulefault& f) const;
    // The description's part of the storage block (the module reads it back).
    void WriteStorageBlock(FILE* f, const routingnetwork& net) const;

    std::vector<AL_class> abstractions;  // 1..nAL
    std::vector<SP_class> reservoirs;    // 1..nSP
    std::vector<innerabstraction> fed;   // scratch: rates of the reservoir-fed abstractions

    struct inflow {
        int number = 0;        // inflow number of the basin
        int mode = 0;
        int column = 5;        // value column of an extern file (water is column - 4)
        std::string file;
        long line = 0;         // control-file line, for messages
        std::vector<double> setupValue;  // per tracer; water in m3/s
        std::unique_ptr<timeseriesbuffer> reader;
        int channel = 0;
    };

    messagestream* msg;
    int number;                 // description number (from 1)
    std::string where;          // " (routing description ... line ... of <file>)" for messages
    routingdescription desc;
    std::vector<channelparams> valuesAsRead;  // per channel: values after defaults, k in hours
    std::vector<inflow> inflows;              // 1..nZL
};

// Error of a step whose runoff or inflow is not a finite number.
constexpr int kNonFiniteRunoff = 45;

class abflussmodellklasse : public teilmodellklasse {
public:
    // Reads "[routing_model]" and the routing descriptions. soilZones: the
    // soil-model zone table (sub-basins). Errors end in *error (103 for non-int).
    abflussmodellklasse(int* error, messagestream* msg, statisticdescriptor* table, int tableSize,
                        const ModelSettings& settings, gridtable* grids, const zonetable* soilZones, long hour,
                        long day, long month, long year, int spinUp, int startStateMode, int tracerCount,
                        tracerrecord* tracers);
    ~abflussmodellklasse() override;

    // Keeps the runoff arrays (per tracer, entries 1..n); null is fatal (43).
    virtual void SetQgArrays(double** qg);
    virtual void InitLakeModel(int interceptionBeforeSnow);
    virtual void InitRouting();
    virtual void SetIrrigationDemand(irrigationdemand* records);
    virtual void SetRiverflowTable(riverflowrecord* table);
    virtual void SetRoutedDischargeUnit(int unit);
    void RunTimeStep(long hour, long day, long month, long year) override;
    // FATAL (kNonFiniteRunoff) naming the sub-basin or inflow and the step's date when a
    // flow entry 1..entries of any tracer is not finite: nothing routes NaN.
    void RefuseNonFiniteFlows(int entries);
    virtual void FlushOutputBuffers();
    void ReleaseModule() override;
    // Decay factors of radioactive tracers and a statistics file of the routed
    // concentration per tracer; errors end in *error.
    void InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                     int descriptorCount) override;
    void ReleaseTracers() override;
    // Storage content file: keeps the name; reads the block unless the mode is 0, 2 or 4.
    virtual void ReadStorageContent(const std::string& fileName, int startStateMode);
    virtual void WriteStorageContent();
    [[noreturn]] void StorageMismatchError(const std::string& label, double control, double stored);

    // Arrays irrigation reads; null when the module is off.
    int** GetRoutingTarget();
    double** GetAbfrel();
    double** GetMaxirrig();
    double** GetMaxirrigFromReservoirs();

    // Occurrences of a keyword at word boundaries (not inside longer words).
    static int CountOccurrences(const std::string& text, const char* keyword);

    bool IsOn() const { return flowControl != 0 && processRank == 0; }
    int Subbasins() const { return net.n; }
    int Descriptions() const { return static_cast<int>(descriptions.size()) - 1; }

    // --- state (read by the tests)
    routingnetwork net;
    std::vector<std::unique_ptr<routingclass>> descriptions;  // 1..count
    wqladder ladder;
    int S = 1;
    std::string qstatFile, observedFile;
    int qstatCode = 0;
    std::vector<int> observedColumn;    // per sub-basin, 0: none
    std::vector<long> observedColumnLine;  // control-file line of each column pair
    int rSquareOffset = 0;
    int routedUnit = 0;
    int replaceObserved = 0;
    int lakeSwitch = 0, readgrids = 0;
    long startDate[4] = {0, 0, 0, 0};   // hour, day, month, year
    int spinUp = 0;
    std::vector<int> routingOrder, downstream, descriptionOfOutlet;  // routing-target arrays
    std::vector<int> codeOfIndex;       // zone code of each sub-basin index
    std::vector<int> tributaryOf;       // description routing each tributary sub-basin, 0: none
    int inflowCount = 0;
    double** qg = nullptr;
    std::unique_ptr<routstatistic> qstat;
    std::vector<zonerecord> qstatZones;
    int observedDescriptor = 0;
    std::unique_ptr<timeseriesbuffer> observedReader;
    std::vector<std::vector<double>> observed;  // 21 x (columns + 1)
    std::vector<double> observedMm;             // per sub-basin, for the replacement
    int pastEnd = 0;
    long stepCounter = 0;
    int readerDate[4] = {0, 0, 0, 0};           // year, month, day, hour of the observed reader
    // Minutes (from a fixed origin) the next observed row read must be dated: rows
    // follow the steps one by one; a row out of step ends the comparison.
    long long observedNextMinutes = 0;
    bool observedOutOfStep = false;
    // Checks the date of the observed reader's current row against observedNextMinutes
    // and advances it by a step; false (with a WARNING, the comparison and the
    // replacement by observed discharge stopped) when the row is out of step.
    bool ObservedRowInStep();
    std::unique_ptr<qualitysumtable> linearSums, logSums;
    int precOnLakesIndex = 0;
    gridmatrix precOnLakes = nullptr;
    const zonetable* soilZones = nullptr;
    bool routingInitialized = false;
    int abstractionCount = 0;
    std::string storageFile;           // kept for writing at release
    std::map<int, SP_class*> lakeMap;  // reservoir number -> element
    std::map<int, int> flagMap;        // outlet index -> HydraulicConnection of its last reservoir
    std::array<int, 4> stepDate{0, 0, 0, 0};  // year, month, day, hour
    std::vector<std::string> controlLines;    // the control file, for the rule sections
    // Lake grids (null when absent).
    gridmatrix lakeCodes = nullptr;
    gridmatrix waterInput = nullptr;  // the lake cells' precipitation source

private:
    void ReadSettings();
    void ReadDescriptions();
    // lineStarts: offset in text and control-file line of each line joined into it.
    void ParseDescription(const std::string& text, const std::vector<std::pair<size_t, long>>& lineStarts,
                          int number);
    // WARNINGs for the element lines after the line that ended the descriptions, up to
    // the next section; endLine: that line.
    void WarnUnreadElementLines(long endLine);
    // WARNING for an area AE (km2) of a channel or outlet more than 1000 times the grid's.
    void WarnAreaBeyondGrid(const valuesource& where, double area) const;
    // WARNING for each rule section of the control file that no element reads.
    void WarnUnreadRuleSections();
    void OpenObserved();
    void AdvanceObserved(long hour, long day, long month, long year);
    void CompareObserved();
    void UpdateObservedMm();
    double RoutedValue(int i) const;
    void ParseElements(routingclass& rc, const std::string& text);
    void SetUpElements();
    // Refuses a lake cell (lake code 0 or more in a cell of the zone grid) whose code no
    // SP element carries (error 224).
    void RefuseLakeCellsOfNoLake(gridmatrix zones);
    void ConnectAbstractions();
    gridmatrix Grid(const char* identifier, bool required);
    // The block "[routing_irrigation]" of the storage content file (with irrigation
    // demand records only): per sub-basin the river water the last step left for the
    // next step's irrigation with its tracer values, and the water irrigation was given
    // that the outlet's flow still owes.
    std::string FormatIrrigationBlock() const;
    void ReadIrrigationBlock(const std::string& path);

    // The tracer records as river routing uses them: its own decay factors (its time
    // step), which the shared table holds only until another module sets its own.
    std::vector<tracerrecord> routingTracers;
    std::vector<int*> targetPointers;
    std::vector<double*> abfrelPointers, maxirrigPointers, maxirrigResPointers;
    std::vector<std::vector<double>> flowBackup;
};

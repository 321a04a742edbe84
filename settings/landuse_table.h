// The land-use table: one record per land use of the section "[landuse_table]",
// written either as one line or as a keyed block, and the table the settings object
// owns for the whole run (entry 0 a summary, entries 1..N in control-file order).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/memory_handling.h"

class messagestream;
class modelobject;

// How an entry describes its annual courses.
enum LanduseMethod {
    LANDUSE_ONELINE = 1,            // one-line entry, monthly resistances
    LANDUSE_VARIABLEDAYCOUNT = 2,   // "VariableDayCount"
    LANDUSE_DYNAMICPHENOLOGY1 = 3,  // "DynamicPhenology_1"
    LANDUSE_DYNAMICPHENOLOGY2 = 4,  // "DynamicPhenology_2"
    LANDUSE_DYNAMICPHENOLOGY3 = 5,  // "DynamicPhenology_3"
    LANDUSE_DYNAMICPHENOLOGY4 = 6   // "DynamicPhenology_4"
};

// Parameters whose grids the table sets every day.
enum LanduseParameterMask {
    LANDUSE_Z0 = 0x80,
    LANDUSE_ROOTDEPTH = 0x40,
    LANDUSE_VCF = 0x20,
    LANDUSE_LAI = 0x10,
    LANDUSE_RS_INTERCEPTION = 0x08,
    LANDUSE_RSC = 0x04,
    LANDUSE_RS_EVAPORATION = 0x02,
    LANDUSE_ALBEDO = 0x01
};

// Error code of every failure of the land-use table reader.
constexpr int ERR_LANDUSE_TABLE = 29;
// Error code of a date whose day of the year lies outside 0..366.
constexpr int ERR_DAY_OF_YEAR = 150;

// One land use. A "row" is a vector of n+1 values over the fix points 0..n (element 0
// repeats element n); the monthly rows of a one-line entry hold 14 values (0 December,
// 1..12 January to December, 13 January).
class landuserecord {
public:
    landuserecord();
    explicit landuserecord(int code);

    // Reads a one-line entry; variant 2 reads RootDist and HReduDry as well.
    void ReadLanduseEntryOldFormat(messagestream* msg, const std::string& line, int variant);
    // Reads a block entry opened by the method keyword (code in landuse_block.cpp).
    void ReadLanduseEntry(messagestream* msg, const std::string& text, const std::string& methodKeyword);

    // Julian day of a date (Gregorian February); outside 0..366 throws 150. Works on its
    // own month lengths, so concurrent calls on a shared record do not interfere.
    int DayOfYear(int day, int month, int year) const;
    // Month lengths for a year: [0] December, [1..12] January..December.
    static void MonthLengths(int year, int lengths[13]);

    // --- accessors other modules call
    const std::string& GetName() const { return name; }
    int GetCode() const { return code; }
    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetIntercepCap() const { return IntercepCap; }
    // Number of tillage days and the days (1..count; element 0 = last - 366).
    void GetSoilTillage(int& count, const int*& days) const {
        count = SoilTillageCount;
        days = SoilTillage.empty() ? nullptr : SoilTillage.data();
    }
    int GetSRCultivation() const { return SR_cultivation; }
    double GetSRCropDistX() const { return SR_CropDistX; }
    double GetSRCropDistY() const { return SR_CropDistY; }
    double GetSRKST() const { return SR_K_ST; }
    double GetSRCWR() const { return SR_C_WR; }
    void GetSRRoughCoeff1(double& a, double& b, double& c) const {
        a = SR_rough_coeff1[1], b = SR_rough_coeff1[2], c = SR_rough_coeff1[3];
    }
    void GetSRRoughCoeff2(double& a, double& b, double& c) const {
        a = SR_rough_coeff2[1], b = SR_rough_coeff2[2], c = SR_rough_coeff2[3];
    }
    double GetNFactorFreezing() const { return nf_freezing; }
    double GetNFactorThawing() const { return nf_thawing; }
    // ForcingThreshold[i] for "DynamicPhenology_3", else -1.
    double GetForcingThreshold(int i) const;

    // --- further accessors
    int GetMethod() const { return method; }
    int GetTStart() const { return TStart; }
    void SetTStart(int t) { TStart = t; }
    int GetJulDayCount() const { return JulDayCount; }
    int GetJulDay(int i) const { return i >= 0 && static_cast<size_t>(i) < JulDays.size() ? JulDays[i] : -1; }
    double GetAltDep(int i) const { return i >= 0 && static_cast<size_t>(i) < AltDep.size() ? AltDep[i] : 0.0; }
    int GetDynamicFixPoint() const { return dynamicFixPoint; }
    unsigned char GetDynamicStartFlag() const { return dynamicStartFlag; }
    void SetDynamicStartFlag(unsigned char f) { dynamicStartFlag = f; }
    int GetParameterMask() const { return parameterMask; }
    void SetParameterMask(int mask) { parameterMask = mask; }
    int TestParameterMask(int bit) const { return parameterMask & bit; }
    // Prepares the dynamic start for a date (methods 3, 4 and 6).
    void InitDynamicStart(int day, int month, int year);

    // --- annual courses (annual_courses.cpp). Day forms take the day of the year, date
    // forms the date; layer, row and column address the cell's per-cell state of the
    // dynamic methods, elevation (m) shifts the fix points. The operations only read the
    // record and the linked grids, so parallel cell loops may call them on one record.
    // Failures write their message and throw 150 (date), 152 (shifted fix point) or 154 (month).
    double GetRscAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetRscAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                        int col) const;
    double GetRsInterceptionAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetRsInterceptionAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                                   int row, int col) const;
    double GetRsEvaporationAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetRsEvaporationAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                                  int row, int col) const;
    double GetZ0AtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetZ0AtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                       int col) const;
    double GetLAIAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetLAIAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                        int col) const;
    double GetVCFAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetVCFAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                        int col) const;
    double GetRootDepthAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetRootDepthAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                              int col) const;
    double GetAlbedoAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetAlbedoAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation, int row,
                           int col) const;
    double GetStemDiameterAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetStemDiameterAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                                 int row, int col) const;
    double GetResidCovrgAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double GetResidCovrgAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                               int row, int col) const;
    // Checks the fix points shifted by altitude and start day (error 152); shifted, when
    // given, receives s[0..n].
    void ApplyAltitudeCorrection(messagestream* msg, int startDay, double elevation, int* shifted = nullptr) const;
    // Where a day falls among one cell's shifted fix points, found once for all the
    // courses read at that cell and day (the shift depends on the cell, not the course).
    struct daypoint {
        bool ready = false;  // false: the courses take their own way (cell fix points, long
                             // tables, a shift out of the year that they report)
        bool hold = false;   // before a dynamic start: the value of fix point k - 1
        int k = 0;           // interval 1..n
        double x0 = 0, x1 = 0, t = 0;  // its shifted ends and the day within it
    };
    daypoint DayPointAt(int day, int layer, int row, int col, double elevation) const;
    // The course v at the day point p (p.ready): the value the AtDay and AtDate forms give.
    double CourseAt(const std::vector<double>& v, const daypoint& p) const;
    // Index k in 1..n+1 of the first shifted fix point not before day (n+1: after the last).
    int FindFixpointInterval(messagestream* msg, int day, int startDay, double elevation) const;
    // The day when it counts into the vegetation period of the balances, -1 when not, 0
    // without StartVegetationPeriodForBalance.
    double InVegetationPeriodAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double InVegetationPeriodAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                                    int row, int col) const;
    // The day when it ends the vegetation period, -1 when not, 0 without StopVegetationPeriodForBalance.
    double IsVegetationEndAtDay(messagestream* msg, int day, int layer, int row, int col, double elevation) const;
    double IsVegetationEndAtDate(messagestream* msg, int day, int month, int year, int layer, double elevation,
                                 int row, int col) const;
    double GetNFactorAtDay(messagestream* msg, int day) const;
    double GetNFactorAtDate(messagestream* msg, int day, int month, int year) const;
    // Monthly course of a row of 14 values (method 1 resistances): [0] December .. [13] January.
    double MonthlyCourse(const std::vector<double>& m, int day, int month, int year) const;

    // --- fields, in the order of the record
    std::string name;        // one word, at most 199 characters
    int code = 0;            // as written; in entry 0 the number of entries
    int method = 0;          // LanduseMethod
    int JulDayCount = 0;     // n
    int maxJulDayCount = 0;  // largest n of the table, set with the per-cell links
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int parameterMask = 255;  // LanduseParameterMask bits
    std::string useInternalParameters = "11111111";
    // per-cell links over the vegetation layers (not owned)
    gridstack* MultipleStartTimes = nullptr;
    gridmatrix* Pheno_start = nullptr;
    gridmatrix* FStar_ForcingThreshold = nullptr;
    gridmatrix* SumOfForcingUnits = nullptr;
    int TStart = 0;
    int dynamicFixPoint = 0;          // -1 none
    std::vector<int> JulDays;         // raw fix points 0..n, [0] = [n] - 366
    std::vector<int> shiftedJulDays;  // shifted fix points 0..n
    std::vector<double> rsc, rs_interception, rs_evaporation;
    std::vector<double> Albedo, LAI, Z0, VCF, RootDepth;
    std::vector<double> AltDep;
    std::vector<double> ForcingThreshold;  // "DynamicPhenology_3" only
    double RootDist = 0, HReduDry = 0, TReduWet = 0, LimitReduWet = 0;
    double FStar = 0;  // "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0, DP2_t1_dorm = 0;
    double DP2_T_Bc = 0, DP2_T_Bf = 0, DP2_Par_a = 0, DP2_Par_b = 0, DP2_Offset_1 = 0, DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0, DP4_t1_dorm = 0;
    double DP4_T0 = 0, DP4_T1 = 0, DP4_Par_a = 0, DP4_Par_b = 0, DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0, DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    unsigned char dynamicStartFlag = 0;
    double StressFactorDynPhen = 0;
    double IntercepCap = -1;
    std::vector<int> SoilTillage;  // 0..k, [0] = [k] - 366
    int SoilTillageCount = 0;      // k
    int SR_cultivation = 0;        // 1 conserving, 2 nonconserving, 3 other
    std::vector<double> SR_StemDiameter, SR_ResidCovrg;
    double SR_CropDistX = 0, SR_CropDistY = 0, SR_K_ST = 0, SR_C_WR = 0;
    // elements 1..3 (element 0 = element 3 when read)
    std::vector<double> SR_rough_coeff1{0.0, 0.0198, 0.712, 0.142}, SR_rough_coeff2{0.0, 0.0198, 0.712, 0.142};
    std::vector<double> nFactor;  // "n-factor" row
    double nf_freezing = -9999.9, nf_thawing = -9999.9;
    int monthLength[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

private:
    // Course pieces (annual_courses.cpp).
    int startDayAt(int layer, int row, int col) const;
    int shiftedFixPoint(int i, int startDay, double elevation) const;
    // The fix points shifted for startDay and elevation into shifted[1..n]; false at the
    // first outside -1..366 (its index and day in badIndex, badDay).
    bool shiftFixPoints(int startDay, double elevation, int* shifted, int& badIndex, int& badDay) const;
    const double* cellFixPoints(int layer, int row, int col) const;
    double courseAtDay(messagestream* msg, const std::vector<double>& v, int day, int layer, int row, int col,
                       double elevation) const;
    double cellCourse(const std::vector<double>& v, int day, const double* q, int layer, int row, int col) const;
    int cellPeriodIndex(int day, const double* q) const;
    double resistanceAtDate(messagestream* msg, const std::vector<double>& v, int day, int month, int year,
                            int layer, double elevation, int row, int col) const;
    void readOneLine(const std::string& line, int variant);
    void readBlock(messagestream* msg, const std::string& text, const std::string& methodKeyword);
    void readJulDays(messagestream* msg, const std::string& body);
    void readSoilTillage(messagestream* msg, const std::string& body);
    // Creates a row of n+1 elements: read from the key, or filled with the default.
    void readJulianDayRow(messagestream* msg, const std::string& body, const char* key, std::vector<double>& row,
                          bool mandatory, double fallback);
    // The block defaults of the fields a one-line entry does not give.
    void setOneLineDefaults();
    [[noreturn]] void failEntry(messagestream* msg, const std::string& text) const;
};

// The land-use table: entries[0] the summary (code N, the reset and write days),
// entries[1..N] the land uses in control-file order.
struct LanduseTable {
    std::vector<landuserecord> entries;

    // Reads the mandatory section "[landuse_table]" from obj's open control file;
    // variant is the model variant (2 reads RootDist and HReduDry of one-line entries).
    static std::unique_ptr<LanduseTable> Read(modelobject& obj, int variant);

    int Count() const { return entries.empty() ? 0 : entries[0].code; }
    landuserecord& operator[](int i) { return entries[static_cast<size_t>(i)]; }
    const landuserecord& operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    int ResetDay() const { return entries[0].JDVegetationResetForBalance; }
    int WriteDay() const { return entries[0].JDVegetationWriteForBalance; }
    // 1-based table position a grid code is replaced by, 0 when no entry has the code.
    // With repeated codes it is the position that replacing entry by entry in table
    // order leaves (the last entry with the code, unless that code equals its own
    // position).
    int PositionOf(int code) const;
    const std::unordered_map<int, int>& Positions() const { return positions; }
    void BuildPositions();

private:
    std::unordered_map<int, int> positions;
};

// Code-to-position map for entries 1..n with the given codes, as LanduseTable::PositionOf.
std::unordered_map<int, int> MakeCodePositions(const std::vector<int>& codesFrom1);

// Annual courses of the land-use parameters: fix points shifted with altitude and the
// dynamic vegetation start, interval search, interpolation with the wrap-around at the
// year's end, per-cell fix points of the dynamic methods, the monthly course of one-line
// entries, the vegetation-period tests and the n-factor course.
//
// Every operation here is const and keeps its working values (shifted fix points,
// February's length) on the stack, so the parallel cell loops can share a record.
#include <climits>
#include <cmath>
#include <sstream>

#include "framework/messagestream.h"
#include "settings/landuse_table.h"

namespace {

// Methods whose dynamic fix point is replaced by a per-cell start day.
bool usesDynamicStart(int method) {
    return method == LANDUSE_DYNAMICPHENOLOGY1 || method == LANDUSE_DYNAMICPHENOLOGY2 ||
           method == LANDUSE_DYNAMICPHENOLOGY4;
}

// Methods whose cells carry their own fix points once linked.
bool usesCellFixPoints(int method) {
    return method == LANDUSE_DYNAMICPHENOLOGY3 || method == LANDUSE_DYNAMICPHENOLOGY4;
}

// One failure message as a single entry; entries from parallel loops do not interleave.
void report(messagestream* msg, const std::string& text) {
    // Without a message stream the text is dropped; the callers here throw their error code either
    // way.
    if (!msg) return;
#pragma omp critical(pluvo_messages)
    { *msg << text << "[end-entry]"; }
}

// Integer part of a value, limited so that no conversion overflows.
int truncated(double v) {
    // The negated test also catches NaN, which becomes -1000000000. As a shift or a start day such
    // a value falls far below -1, so shiftFixPoints rejects it instead of using a random day.
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::trunc(v));
}

// Shifted fix points of up to this many entries are kept on the stack for one call.
constexpr int kStackFixPoints = 64;

// Interval index k in 1..n+1 over shifted fix points s[0..n] (see FindFixpointInterval).
int intervalIn(const int* s, int n, int day) {
    // A fix point belongs to the interval it ends: with n = 3 and s = {-6, 100, 200, 360}, day 100
    // gives 1, day 101 gives 2 and day 365 gives 4. A negative s[1] stands for a start not yet
    // known and stops the search in interval 1.
    if (n <= 0 || day <= s[1] || s[1] < 0) return 1;
    for (int k = 2; k <= n; ++k)
        if (s[k] >= day || s[k] < 0) return k;
    // The day lies after the last fix point. Callers turn n + 1 into interval 1 and take 366 off
    // the day, which puts it between the wrap-around point and the first fix point.
    return n + 1;
}

// Straight line through two points: with (100, 2.0) and (200, 4.0), x = 150 gives 3.0. Two fix
// points on the same day would divide by zero, so the earlier value is returned. x is not limited
// to the interval, and a value outside it is extrapolated.
double interpolate(double x0, double y0, double x1, double y1, double x) {
    if (x1 == x0) return y0;
    return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

}  // namespace

// Yields -1, the mark for an unknown start, when the method has no dynamic start or the grid row
// is absent. The range test in shiftFixPoints accepts -1, and the interval searches stop at it.
int landuserecord::startDayAt(int layer, int row, int col) const {
    if (!usesDynamicStart(method) || !Pheno_start || !Pheno_start[layer] || !Pheno_start[layer][row]) return -1;
    return truncated(Pheno_start[layer][row][col]);
}

// Computes one fix point without any range check, so ApplyAltitudeCorrection has to accept the
// same start day and elevation first. The rules must stay the same as in shiftFixPoints; otherwise
// tables too long for the stack buffer would give other courses than short ones.
int landuserecord::shiftedFixPoint(int i, int startDay, double elevation) const {
    const int n = JulDayCount;
    // With a last fix point on day 350 this gives -16, the same point seen from the following
    // year.
    if (i <= 0) return JulDays[static_cast<size_t>(n)] - 366;  // the wrap-around point is not shifted
    // The table days hold for 400 m. With an altitude factor of 0.025 days per metre, a cell at
    // 800 m is shifted by 10 days, and the fraction of a shift is cut off towards zero.
    const double shift = AltDep[static_cast<size_t>(i)] * (elevation - 400);
    int s = JulDays[static_cast<size_t>(i)] + truncated(shift);
    const int d = dynamicFixPoint;
    // d < n guarantees that fix point d + 1 exists.
    if (usesDynamicStart(method) && d >= 1 && d < n) {
        // For these two points the altitude shift is discarded. The table entry of point d + 1
        // counts as days after the start, not as a day of the year: start 110 and entry 40 give
        // day 150.
        if (i == d) s = startDay;
        else if (i == d + 1) s = startDay + JulDays[static_cast<size_t>(d + 1)];
    }
    return s;
}

// A null result sends the caller to the table's fix points with their altitude shift.
// LANDUSE_DYNAMICPHENOLOGY4 belongs to both method groups, so it works with the start day as long
// as no fix points are linked for the cell.
const double* landuserecord::cellFixPoints(int layer, int row, int col) const {
    if (!usesCellFixPoints(method) || !MultipleStartTimes || !MultipleStartTimes[layer] ||
        !MultipleStartTimes[layer][row])
        return nullptr;
    return MultipleStartTimes[layer][row][col];
}

// Shifts and tests all fix points in one pass and stops at the first bad one, leaving the rest of
// shifted unwritten. Element 0 is left to the caller. shifted may be null when just the test is
// wanted.
bool landuserecord::shiftFixPoints(int startDay, double elevation, int* shifted, int& badIndex, int& badDay) const {
    const int n = JulDayCount;
    const int* raw = JulDays.data();
    const double* altDep = AltDep.data();
    const double dz = elevation - 400;
    // The value -10 matches neither i nor i + 1 in the loop, which switches the dynamic
    // replacement off without a further test.
    const int d = usesDynamicStart(method) && dynamicFixPoint >= 1 && dynamicFixPoint < n ? dynamicFixPoint : -10;
    for (int i = 1; i <= n; ++i) {
        const double shift = altDep[i] * dz;
        // The direct cast drops the fraction just as truncated does; very large shifts and NaN
        // take the limited path, since casting them to int is undefined.
        int s = raw[i] + (std::fabs(shift) < 1e9 ? static_cast<int>(shift) : truncated(shift));
        if (i == d) s = startDay;
        else if (i == d + 1) s = startDay + raw[d + 1];
        // -1 has to pass because it marks an unknown start. A late start can fail through its
        // successor: start 330 with an offset of 40 gives 370.
        if (s < -1 || s > 366) {
            badIndex = i;
            badDay = s;
            return false;
        }
        if (shifted) shifted[i] = s;
    }
    return true;
}

// Throws 152 after reporting the first fix point outside -1 to 366. Called without an array it is
// a pure check, as in FindFixpointInterval; with one, the array needs JulDayCount + 1 elements.
void landuserecord::ApplyAltitudeCorrection(messagestream* msg, int startDay, double elevation, int* shifted) const {
    int badIndex = 0, badDay = 0;
    if (!shiftFixPoints(startDay, elevation, shifted, badIndex, badDay)) {
        std::ostringstream text;
        text << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << badDay << " for fix point "
             << badIndex << " (JD should be between 1 and 366)";
        report(msg, text.str());
        throw 152;
    }
    if (shifted && JulDayCount >= 0) shifted[0] = shiftedFixPoint(0, startDay, elevation);
}

// Finds the interval of a day once, so that CourseAt can evaluate several parameter rows without
// repeating the search. Cells with their own fix points, tables too long for the stack buffer and
// shifts out of range return the point before ready is set; unlike courseAtDay, a bad shift here
// neither reports nor throws.
landuserecord::daypoint landuserecord::DayPointAt(int day, int layer, int row, int col, double elevation) const {
    daypoint p;
    const int n = JulDayCount;
    if (n < 1 || n + 1 > kStackFixPoints || cellFixPoints(layer, row, col)) return p;
    const int b = startDayAt(layer, row, col);
    int s[kStackFixPoints];
    int badIndex = 0, badDay = 0;
    if (!shiftFixPoints(b, elevation, s, badIndex, badDay)) return p;
    s[0] = shiftedFixPoint(0, b, elevation);
    int k = intervalIn(s, n, day);
    int t = day;
    // With fix points from 100 to 350, day 360 becomes t = -6 in interval 1, between the
    // wrap-around point -16 and 100.
    if (k == n + 1) {
        k = 1;
        t -= 366;
    }
    // Interval k ends at fix point k, so this marks the stretch just before the dynamic start,
    // where the earlier value is held.
    p.hold = usesDynamicStart(method) && dynamicFixPoint >= 1 && k == dynamicFixPoint;
    p.k = k;
    p.x0 = s[k - 1];
    p.x1 = s[k];
    p.t = t;
    p.ready = true;
    return p;
}

// Must give the same result as the last part of courseAtDay, including 0 for an empty row and the
// first value for a row shorter than the fix points. p.ready is not tested here, so the caller has
// to do it.
double landuserecord::CourseAt(const std::vector<double>& v, const daypoint& p) const {
    if (v.empty()) return 0;
    if (v.size() < static_cast<size_t>(JulDayCount) + 1) return v[0];
    const size_t k = static_cast<size_t>(p.k);
    if (p.hold) return v[k - 1];
    return interpolate(p.x0, v[k - 1], p.x1, v[k], p.t);
}

// Same search as intervalIn, but each fix point is computed when needed, so the table length is
// not limited. The check comes first because shiftedFixPoint does not test its result; it throws
// 152 on a bad day.
int landuserecord::FindFixpointInterval(messagestream* msg, int day, int startDay, double elevation) const {
    ApplyAltitudeCorrection(msg, startDay, elevation);
    const int n = JulDayCount;
    if (n <= 0) return 1;
    const int s1 = shiftedFixPoint(1, startDay, elevation);
    if (day <= s1 || s1 < 0) return 1;
    for (int k = 2; k <= n; ++k) {
        const int s = shiftedFixPoint(k, startDay, elevation);
        if (s >= day || s < 0) return k;  // a start not yet known ends the search
    }
    return n + 1;
}

double landuserecord::cellCourse(const std::vector<double>& v, int day, const double* q, int layer, int row,
                                 int col) const {
    const int n = JulDayCount;
    int k = 1;
    // Here a day equal to a fix point opens the next interval, while intervalIn lets it close the
    // previous one. A fix point of 0 or below has not been reached and ends the search, and k
    // stops at n without a wrap to the new year.
    if (!(day < q[1] || n <= 1 || q[1] <= 0)) {
        k = 2;
        while (!(q[k] > day || k == n || q[k] <= 0)) ++k;
    }
    const size_t K = static_cast<size_t>(k);
    if (method == LANDUSE_DYNAMICPHENOLOGY3) {
        const double threshold = GetForcingThreshold(k);
        // The accumulated forcing takes the place of the day on the x axis: with q[0] = 0, a
        // threshold of 200 and a sum of 50, the result lies a quarter of the way from v[k - 1] to
        // v[k]. A missing forcing grid counts as 0. Without a positive threshold the dates below
        // decide.
        if (threshold > 0) {  // the course follows the accumulated forcing
            const double F = SumOfForcingUnits && SumOfForcingUnits[layer] && SumOfForcingUnits[layer][row]
                                 ? SumOfForcingUnits[layer][row][col]
                                 : 0.0;
            return interpolate(q[0], v[K - 1], threshold, v[K], F);
        }
    }
    return interpolate(q[K - 1], v[K - 1], q[K], v[K], day);
}

// Common path of the parameter getters. A row without a value per fix point is treated as
// constant, the cell's own fix points come next, and the table's shifted fix points are the last
// choice. A shift out of range throws 152.
double landuserecord::courseAtDay(messagestream* msg, const std::vector<double>& v, int day, int layer, int row,
                                  int col, double elevation) const {
    const int n = JulDayCount;
    if (v.empty()) return 0;
    if (n < 1 || v.size() < static_cast<size_t>(n) + 1) return v[0];
    if (const double* q = cellFixPoints(layer, row, col)) return cellCourse(v, day, q, layer, row, col);

    const int b = startDayAt(layer, row, col);
    int buffer[kStackFixPoints];
    // Up to 63 fix points plus the wrap-around point fit the buffer; longer tables compute the
    // points on demand through the lambda below.
    const bool stacked = n + 1 <= kStackFixPoints;
    int k;
    if (stacked) {
        ApplyAltitudeCorrection(msg, b, elevation, buffer);
        k = intervalIn(buffer, n, day);
    } else {
        k = FindFixpointInterval(msg, day, b, elevation);
    }
    auto s = [&](int i) { return stacked ? buffer[i] : shiftedFixPoint(i, b, elevation); };
    int t = day;
    if (k == n + 1) {
        k = 1;
        t -= 366;
    }
    // The value before the dynamic start holds until the start day.
    if (usesDynamicStart(method) && dynamicFixPoint >= 1 && k == dynamicFixPoint)
        return v[static_cast<size_t>(k - 1)];
    return interpolate(s(k - 1), v[static_cast<size_t>(k - 1)], s(k), v[static_cast<size_t>(k)], t);
}

// The value of a month applies on its 15th. Besides elements 1 to 12 the row needs element 0 for
// the days before 15 January and element 13 for those after 15 December, hence the 14 entries; a
// shorter row counts as constant. A month outside 1 to 12 throws 154.
double landuserecord::MonthlyCourse(const std::vector<double>& m, int day, int month, int year) const {
    if (month < 1 || month > 12) throw 154;
    if (m.size() < 14) return m.empty() ? 0.0 : m[0];
    int lengths[13];
    MonthLengths(year, lengths);
    const int L = lengths[month];
    int i, d;
    if (day <= 14) {
        i = month - 1;
        d = day + lengths[month - 1] - 1;  // lengths[0] is December
    } else {
        i = month;
        d = day;
    }
    if (L == 0) return m[static_cast<size_t>(i)];
    // On 20 April, with L = 30, the April value weighs 25/30 and the May value 5/30. The
    // multiplication has to come before the division: (L + 15 - d) / L on its own would be an
    // integer division and lose the fraction.
    return m[static_cast<size_t>(i)] * (L + 15 - d) / L + m[static_cast<size_t>(i + 1)] * (d - 15) / L;
}

// One-line entries follow the calendar months, which need the date itself. The day forms of the
// same parameters get no month and go through courseAtDay for every method.
double landuserecord::resistanceAtDate(messagestream* msg, const std::vector<double>& v, int day, int month, int year,
                                       int layer, double elevation, int row, int col) const {
    if (method == LANDUSE_ONELINE) return MonthlyCourse(v, day, month, year);
    return courseAtDay(msg, v, DayOfYear(day, month, year), layer, row, col, elevation);
}

// ---------------------------------------------------------------- parameter rows

#define PLUVO_DAY_FORM(Name, row)                                                                          \
    double landuserecord::Get##Name##AtDay(messagestream* msg, int day, int layer, int r, int c, double z) \
        const {                                                                                            \
        return courseAtDay(msg, row, day, layer, r, c, z);                                                 \
    }
// The argument order differs from the day form: the elevation stands before row and column here
// and after them there. Swapped numeric arguments would convert silently.
#define PLUVO_DATE_FORM(Name, row)                                                                                \
    double landuserecord::Get##Name##AtDate(messagestream* msg, int day, int month, int year, int layer, double z, \
                                            int r, int c) const {                                                 \
        return courseAtDay(msg, row, DayOfYear(day, month, year), layer, r, c, z);                                \
    }
#define PLUVO_RESISTANCE_DATE_FORM(Name, row)                                                                     \
    double landuserecord::Get##Name##AtDate(messagestream* msg, int day, int month, int year, int layer, double z, \
                                            int r, int c) const {                                                 \
        return resistanceAtDate(msg, row, day, month, year, layer, z, r, c);                                      \
    }

// RootDepth gets just its date form from the macros; its day form is written out below because it
// adds the cell to the failure message.
PLUVO_DAY_FORM(Rsc, rsc)
PLUVO_RESISTANCE_DATE_FORM(Rsc, rsc)
PLUVO_DAY_FORM(RsInterception, rs_interception)
PLUVO_RESISTANCE_DATE_FORM(RsInterception, rs_interception)
PLUVO_DAY_FORM(RsEvaporation, rs_evaporation)
PLUVO_RESISTANCE_DATE_FORM(RsEvaporation, rs_evaporation)
PLUVO_DAY_FORM(Z0, Z0)
PLUVO_DATE_FORM(Z0, Z0)
PLUVO_DAY_FORM(LAI, LAI)
PLUVO_DATE_FORM(LAI, LAI)
PLUVO_DAY_FORM(VCF, VCF)
PLUVO_DATE_FORM(VCF, VCF)
PLUVO_DATE_FORM(RootDepth, RootDepth)
PLUVO_DAY_FORM(Albedo, Albedo)
PLUVO_DATE_FORM(Albedo, Albedo)
PLUVO_DAY_FORM(StemDiameter, SR_StemDiameter)
PLUVO_DATE_FORM(StemDiameter, SR_StemDiameter)
PLUVO_DAY_FORM(ResidCovrg, SR_ResidCovrg)
PLUVO_DATE_FORM(ResidCovrg, SR_ResidCovrg)

#undef PLUVO_DAY_FORM
#undef PLUVO_DATE_FORM
#undef PLUVO_RESISTANCE_DATE_FORM

double landuserecord::GetRootDepthAtDay(messagestream* msg, int day, int layer, int row, int col,
                                        double elevation) const {
    try {
        return courseAtDay(msg, RootDepth, day, layer, row, col, elevation);
    } catch (int) {
        // The error code has no place in it, so the cell, layer and day are reported here before
        // the same code is passed on.
        std::ostringstream text;
        text << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer << "\nAltitude=" << elevation
             << "m\nJulday=" << day << "\nLanduse Code=" << code << "\nTStart=" << TStart;
        report(msg, text.str());
        throw;
    }
}

// ---------------------------------------------------------------- vegetation period

int landuserecord::cellPeriodIndex(int day, const double* q) const {
    // Gives the last fix point reached on the day, at most n - 1, and 0 before the first one. With
    // n = 4 and q[1..3] = 100, 150, 0, day 200 gives 2, because the third point is not yet set.
    const int n = JulDayCount;
    if (day < q[1] || n <= 1 || q[1] <= 0) return 0;
    int c = 1;
    while (c + 1 <= n - 1 && q[c + 1] > 0 && q[c + 1] <= day) ++c;
    return c;
}

double landuserecord::InVegetationPeriodAtDay(messagestream* msg, int day, int layer, int row, int col,
                                              double elevation) const {
    // The result is coded: 0 when no period is defined, -1 when the test fails, otherwise the day
    // itself.
    const int S = StartVegetationPeriodForBalance, E = StopVegetationPeriodForBalance;
    if (S == 0) return 0;
    if (JulDayCount < 1) return -1;
    if (const double* q = cellFixPoints(layer, row, col)) {
        const int c = cellPeriodIndex(day, q);
        // With S = 2 and E = 4 the reached points 2 and 3 count as inside. A stop index below the
        // start index sets no upper end.
        return c >= S && (c < E || E < S) && day >= q[c] ? day : -1;
    }
    const int b = startDayAt(layer, row, col);
    int k = FindFixpointInterval(msg, day, b, elevation);
    int t = day;
    if (k == JulDayCount + 1) {
        k = 1;
        t -= 366;
    }
    const int s = shiftedFixPoint(k, b, elevation);
    return k >= S && (k < E || E < S) && t >= s && s > 0 ? day : -1;
}

double landuserecord::IsVegetationEndAtDay(messagestream* msg, int day, int layer, int row, int col,
                                           double elevation) const {
    const int E = StopVegetationPeriodForBalance;
    if (E == 0) return 0;
    const int n = JulDayCount;
    if (n < 1) return -1;
    if (const double* q = cellFixPoints(layer, row, col)) {
        if (day < q[1] || n <= 1 || q[1] <= 0) return -1;
        const int c = cellPeriodIndex(day, q);
        // True on the single day of fix point E, not on the days after it, although c stays at E
        // until the next point is reached.
        return c == E && day == q[E] ? day : -1;
    }
    const int b = startDayAt(layer, row, col);
    int k = FindFixpointInterval(msg, day, b, elevation);
    int t = day;
    if (k == n + 1) {
        k = 1;
        t -= 366;
    }
    // A day that falls on a fix point closes its interval, so on the end day the search returns k
    // = E and the shifted day matches exactly.
    return k == E && shiftedFixPoint(E, b, elevation) == t ? day : -1;
}

double landuserecord::InVegetationPeriodAtDate(messagestream* msg, int day, int month, int year, int layer,
                                               double elevation, int row, int col) const {
    return InVegetationPeriodAtDay(msg, DayOfYear(day, month, year), layer, row, col, elevation);
}

double landuserecord::IsVegetationEndAtDate(messagestream* msg, int day, int month, int year, int layer,
                                            double elevation, int row, int col) const {
    return IsVegetationEndAtDay(msg, DayOfYear(day, month, year), layer, row, col, elevation);
}

// ---------------------------------------------------------------- n-factor

double landuserecord::GetNFactorAtDay(messagestream*, int day) const {
    // Works on the table days as they stand, without altitude shift, dynamic start or cell fix
    // points. No shift can fail, so the message stream is not needed. An empty row gives -9999.9
    // here, whereas the other courses give 0.
    const int n = JulDayCount;
    const std::vector<double>& v = nFactor;
    if (v.empty()) return -9999.9;
    if (n < 1 || v.size() < static_cast<size_t>(n) + 1 || JulDays.size() < static_cast<size_t>(n) + 1) return v[0];
    const auto r = [&](int i) { return JulDays[static_cast<size_t>(i)]; };
    // Stays n + 1 when no fix point lies on or after the day, which leads to the wrap below.
    int k = n + 1;
    if (day <= r(1) || r(1) < 0) {
        k = 1;
    } else {
        for (int i = 2; i <= n; ++i)
            if (r(i) >= day || r(i) < 0) {
                k = i;
                break;
            }
    }
    int t = day;
    if (k == n + 1) {
        k = 1;
        t -= 366;
    }
    // In interval 1 the left end is JulDays[0] as stored, while shiftedFixPoint derives it from
    // the last fix point. The stored element must therefore already be the wrap-around point.
    return interpolate(r(k - 1), v[static_cast<size_t>(k - 1)], r(k), v[static_cast<size_t>(k)], t);
}

double landuserecord::GetNFactorAtDate(messagestream* msg, int day, int month, int year) const {
    return GetNFactorAtDay(msg, DayOfYear(day, month, year));
}

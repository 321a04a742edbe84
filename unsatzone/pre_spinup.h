// Start temperatures of the soil and snow columns: degree days of a temperature-only
// run before the model run and the soil profile they give (the temperature at the top
// of permafrost with frozen and thawed conductivities, a geothermal gradient below),
// and the first step's profiles when there is no such run.
//
// Pure functions on one cell's values; the module owns the grids and counters, loops
// over the cells and writes the stacks.
#pragma once

class soiltyperecord;

namespace prespinup {

constexpr double kNodata = -9999;
constexpr double kGeothermalFlux = 0.06;   // W/m2 without "HeatFlux_Lower_Boundary_Condition"
constexpr double kMinutesPerYear = 525600;  // 365-day years
constexpr double kPermafrostDepth_m = 1;    // depth of layers whose third gives the TTOP layer
constexpr double kAirConductivity = 0.0262;  // W/(m K)

// Per-cell sums of the pre-spin-up ("FreezingDegreeDays", "thawingDegreeDays",
// "DailyTemperature", "AnnualTemperature").
struct DegreeDays {
    double freezing = 0;  // K d, magnitudes of negative daily means
    double thawing = 0;   // K d, non-negative daily means
    double daily = 0;     // sum of the day's air temperatures so far
    double annual = 0;    // sum of all air temperatures
};

// One step at one cell: the air temperature joins both sums; on the last step of a day
// the day's mean over its stepsToday steps (this one included) goes to the thawing or
// freezing sum and the daily sum restarts.
void AccumulateStep(DegreeDays& d, double airTemperature, bool lastStepOfDay, long stepsToday);

// Whether a step is the last of its day: hour plus the hour shift (truncated) is 24.
inline bool IsLastStepOfDay(int hour, double hourShift) { return hour + static_cast<int>(hourShift) == 24; }

// Duration of the pre-spin-up in 365-day years.
inline double DurationYears(long steps, double interval_min) { return steps * interval_min / kMinutesPerYear; }

// What the profile of one cell uses besides its sums.
struct ProfileInputs {
    const soiltyperecord* soil = nullptr;  // dz, theta_sat, dry conductivity per layer
    const double* theta = nullptr;         // "theta", levels 1..N
    const double* z = nullptr;             // "geodetic_heads", levels 0..N
    long steps = 0;                        // steps accumulated in total
    double years = 0;                      // Y
    // n-factors of "landuse" 1 as the table answers, below -9999 when not given, and
    // the defaults of "[heat_transfer]" that replace them.
    double nFactorFreezing = -99999, nFactorThawing = -99999;
    double defaultNFactorFreezing = 1, defaultNFactorThawing = 1;
    double lamWater = 0.5562, lamIce = 2.33;  // W/(m K)
    double heatFlux = kGeothermalFlux;        // W/m2
};

// Temperature at the top of permafrost (Smith and Riseborough 2002) of a cell.
struct TopOfPermafrost {
    int layer = 1;     // n: layers down to 1 m
    int conductivityLayer = 1;  // j = n / 3, at least 1
    double thawed = 0, frozen = 0;  // conductivities of layer j, W/(m K)
    double ttop = 0;   // degrees C
    double meanAir = 0;  // T_a
};
TopOfPermafrost ComputeTopOfPermafrost(const DegreeDays& d, const ProfileInputs& in);

// Soil profile from the degree days into T (levels 0..N; level 0 is kept unless the
// cell has permafrost).
TopOfPermafrost SoilTemperatureFromDegreeDays(const DegreeDays& d, const ProfileInputs& in, double* T);

// First-step soil profile: level 0 the lower boundary; the layers on the line between
// the air (surface) and the lower boundary (bottom) by the relative depth of their
// centres. z: levels 0..n.
void InitialSoilProfile(int n, const double* z, double airTemperature, double lowerBoundary, double* T);

// First-step snow profile of a cell with m snow levels: returns "upperIndexSnow"
// (m + 1 without snow) and sets T levels 0..m (nodata above the pack). Thicknesses still
// -9999 are derived from the water equivalents and density (the table density where
// that is -9999 too), and the levels' elevations are summed up from the soil surface
// (the pack depth is the sum of the thicknesses).
struct SnowLevelsAtStart {
    int m = 0;
    const double* swes = nullptr;       // levels 0..m
    const double* swel = nullptr;
    const double* density = nullptr;    // share of water density
    const double* thickness = nullptr;  // m
    const soiltyperecord* snowType = nullptr;
};
int InitialSnowProfile(const SnowLevelsAtStart& s, double soilTop, double airTemperature, double* T);

}  // namespace prespinup

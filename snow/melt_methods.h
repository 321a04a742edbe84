// Per-cell snow physics of the fourteen snow methods: rain/snow split, wind
// deposition, accumulation, degree-day, degree-day-with-wind and combination melt,
// refreezing, and the energy balance of the snow surface with its surface-temperature
// iteration, pack temperature and sublimation. Plain functions on one cell's values:
// no grids, messages, I/O or OpenMP, so the model's cell loop, one-column tests and
// the benchmark drive the same code.
#pragma once

namespace snowkernel {

// Physical constants (SI units; vapour pressures in hPa).
constexpr double kMeltingPointK = 273.16;
constexpr double kStefanBoltzmann = 5.67e-8;         // W/(m2 K4)
constexpr double kLatentFusion = 337500.0;           // J/kg
constexpr double kLatentSublimation = 2835500.0;     // J/kg
constexpr double kHeatCapacityIce = 2100.0;          // J/(kg K)
constexpr double kHeatCapacityWater = 4180.0;        // J/(kg K)
constexpr double kBalanceConstant = 1.0;             // W/m2
constexpr double kSensibleTransfer = 18.85;
constexpr double kLatentTransfer = 32.82;
constexpr double kBalanceTolerance = 0.25;           // W/m2
constexpr int kMaxBalanceEvaluations = 151;
constexpr double kNodata = -9999.0;  // default nodata of the pack temperatures

// Method groups of the method number 1..14.
inline bool IsEnergyBalanceMethod(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
inline bool IsSlideMethod(int m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
inline bool IsDepositionMethod(int m) { return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14; }
inline bool IsDegreeDayMethod(int m) { return m == 1 || m == 8 || m == 9 || m == 10; }
inline bool IsWindDegreeDayMethod(int m) { return m == 2 || m == 12 || m == 13 || m == 14; }
inline bool UsesWind(int m) { return !IsDegreeDayMethod(m); }

struct parameters {
    int method = 1;
    double transzone = 0, T0R = 0, T0 = 0;  // K, degrees Celsius
    double CWH = 0, CRFR = 0;
    double C0 = 0, C1 = 0, C2 = 0;          // mm/(K day), mm/(K day m/s)
    double LWINcorr = 1, LWOUTcorr = 1, EnBalScaling = 1;
    double nodata = kNodata;  // the run's nodata: a pack temperature without snow
};

// Values of the step shared by all cells.
struct stepvalues {
    double dtMinutes = 1440;   // time interval
    double stepsPerDay = 1;    // 1440 / dtMinutes
    double meltFactor = 0;     // seasonal melt factor of the day (methods 3, 4)
};

// Forcing of one cell for one call. Optional inputs carry a flag.
struct cellforcing {
    double P = 0;                 // water input of the step, mm
    double depositionIndex = 0;   // deposition methods
    double windSpeed = 0;         // m/s
    double vaporPressure = 0;     // hPa (method 4)
    double airHumidity = 0;       // 0..1
    double cloudiness = 0;        // 0..1
    double radiation = 0;         // aspect-corrected global radiation, unit of its grid
    double albedo = 0;
    double elevation = 0;         // m
    bool hasSurfaceTemperature = false;
    double surfaceTemperature = 0;  // K or degrees Celsius (below 100)
    bool hasRadiationCorrection = false;
    double radiationCorrection = 1;
    bool openLake = false;        // lake cell with ponded water: all input is rain
};

// Pack of one part of a cell.
struct pack {
    double solid = 0, liquid = 0;        // mm
    double snowTemperature = kNodata;    // K; nodata (parameters::nodata) or 0: not known
    double surfaceTemperature = kNodata; // K
};

// Receiver of the amounts the snow layers of the soil model must follow: a positive
// amount adds snow, a negative one removes it; refreeze marks frozen melt water.
struct layersink {
    void (*change)(void* context, int refreeze, double weight, double amount) = nullptr;
    void* context = nullptr;
    void operator()(int refreeze, double weight, double amount) const {
        if (change) change(context, refreeze, weight, amount);
    }
};

struct callflags {
    bool layered = false;        // layered snow of the soil model on
    bool layeredHeat = false;    // layered snow and heat transport both on
    bool glacierPart = false;
    bool hasSnowTempGrid = false, hasSurfTempGrid = false;
};

struct callresult {
    double share = 0;            // snow share of the water input
    double snow = 0, rain = 0;   // mm per step of this call (snow with deposition)
    double deposited = 0;        // mm per step added to the water input by wind deposition
    double melt = 0;             // potential melt of the call, mm (already weighted)
    double evaporation = 0;      // sublimation of the call, mm, positive for loss
    bool evaporationSet = false; // the call set the snow evaporation
    double energyBalance = 0;    // W/m2
    bool energyBalanceSet = false;
    bool snowTemperatureSet = false;  // the call wrote the pack temperature
    int evaluations = 0;         // evaluations of the surface balance (cold energy balance)
    void Reset() {
        share = snow = rain = deposited = melt = evaporation = energyBalance = 0;
        evaporationSet = energyBalanceSet = snowTemperatureSet = false;
        evaluations = 0;
    }
};

// Snow share of the water input for air temperature T.
double SnowShare(const parameters& p, double T, bool openLake);
// Saturation vapour pressure over ice, hPa (T in degrees Celsius).
double SaturationVaporPressureIce(double T);
// Seasonal factor mean + amplitude sin((dayOfYear - 80) 2pi/365).
double SeasonalFactor(double minimum, double maximum, int dayOfYear);

// One call of the snow computation: split, deposition, accumulation, refreezing and
// potential melt; the energy-balance methods settle sublimation and refreezing here.
// Returns (and stores in result.melt) the potential melt in mm; the caller limits it to
// the solid storage and forms the outflow. For the glacierised part, snow and rain are
// taken from result on entry (the unglacierised part's amounts) instead of the split.
double CalcSnowCell(const parameters& p, const stepvalues& step, const cellforcing& f, double T, double w,
                    pack& s, const callflags& flags, const layersink& layers, callresult& result);

// Outflow rule: melt m = min(solid, M) moves to the liquid storage; the liquid storage
// holds at most CWH x solid, the rest is the outflow. M below 0 is taken as 0 (a
// negative potential melt of methods 3 and 4 never draws on the liquid storage).
// Returns the outflow; melted receives m.
inline double SnowOutflow(double CWH, double M, double& solid, double& liquid, double& melted) {
    const double m = solid < M ? solid : (M > 0 ? M : 0.0);
    liquid += m;
    solid -= m;
    melted = m;
    const double capacity = CWH * solid;
    if (liquid > capacity) {
        const double out = liquid - capacity;
        liquid = capacity;
        return out;
    }
    return 0.0;
}

// Terms of the energy balance of the snow surface (methods 5, 6, 7, 11).
struct energyterms {
    double Ta = 0, Tk = 0;   // air temperature, degrees Celsius and K
    double ea = 0;           // vapour pressure of the air, hPa
    double f = 0;            // transfer function
    double SW = 0, LWin = 0, Qp = 0;
    double LWOUTcorr = 1;
    // Balance G(W) for surface temperature W (K); le receives the latent heat flux.
    double Balance(double W, double& le) const;
    double LatentAt(double W) const;
};
energyterms MakeEnergyTerms(const parameters& p, const stepvalues& step, const cellforcing& f, double T,
                            double snow, double rain);
// Saturation vapour pressure of a surface at W (K) over ice, hPa.
double SurfaceVaporPressure(double W);
// Saturation vapour pressure of the air at Ta: over water above the melting point, else over ice.
double AirSaturationVaporPressure(double Ta);
// Wet-bulb temperature of air at Ta (degrees Celsius) with vapour pressure ea at elevation z (m).
double WetBulbTemperature(double Ta, double ea, double z);

}  // namespace snowkernel

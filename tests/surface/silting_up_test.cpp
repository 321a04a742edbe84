// Silting-up: the per-cell formulas against published and hand-computed anchors, and
// whole runs of the program: the water balance per cell and step, method 3
// restating method 1, the sub-basin list and the section's errors.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "surface/silting_up_kernel.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(SiltingUpKernel, AnchorsOfLoam) {
    // Loam of 40 % sand, 40 % silt, 20 % clay.
    const double f[7] = {0.4, 0.4, 0.2, 0, 0, 0, 0};
    const siltingupparams p;
    const double dg = siltingup::MeanGrainDiameter(f);
    EXPECT_NEAR(dg, 21.402, 5e-4);
    EXPECT_NEAR(siltingup::FinalCapacity(p, dg, 0.4), 5.6608, 5e-5);
    EXPECT_NEAR(siltingup::Disposition(p, dg, 0.4, 10), 0.0016038, 5e-8);
    // One hour at 10 mm/h (USLE energy per mm in SI units), cover 0.3.
    const double e = siltingup::EnergyPerMm(10);
    EXPECT_NEAR(e, 20.62, 5e-3);
    const double ke = siltingup::NextKineticEnergy(0, 10, 10, e, 0.3, 60, 0, 1);
    EXPECT_NEAR(ke, 144.34, 5e-3);
    const double cv = siltingup::Disposition(p, dg, 0.4, 10);
    EXPECT_NEAR(siltingup::StepCapacity(cv, ke, p.A, siltingup::FinalCapacity(p, dg, 0.4), 60), 52.738, 5e-4);
}

TEST(SiltingUpKernel, MeanGrainDiameterIsTheGeometricMeanOfTheClasses) {
    // Class limits in micrometres: clay, silt, sand, then four stone classes.
    const double limits[] = {0.04, 2, 63, 2000, 6300, 20000, 63000, 200000};
    const int classOfFraction[7] = {2, 1, 0, 3, 4, 5, 6};  // sand silt clay stones1..4
    const double mixes[][7] = {{0.4, 0.4, 0.2, 0, 0, 0, 0},    {1, 0, 0, 0, 0, 0, 0},
                               {0, 0, 1, 0, 0, 0, 0},          {0.1, 0.2, 0.3, 0.1, 0.1, 0.1, 0.1},
                               {0.05, 0.7, 0.25, 0, 0, 0, 0}};
    for (const auto& f : mixes) {
        double logSum = 0;
        for (int k = 0; k < 7; ++k) {
            const int c = classOfFraction[k];
            logSum += f[k] * 0.5 * (std::log10(limits[c]) + std::log10(limits[c + 1]));
        }
        const double expected = std::pow(10.0, logSum);
        EXPECT_NEAR(siltingup::MeanGrainDiameter(f) / expected, 1.0, 5e-5) << f[0] << " " << f[1] << " " << f[2];
    }
}

TEST(SiltingUpKernel, DaysSinceTillageRainPauseAndCapacity) {
    const int days[] = {200 - 366, 100, 200};  // tillage on days 100 and 200
    struct {
        int day;
        double td;
    } cases[] = {{100, 0.3}, {101, 1}, {150, 50}, {200, 0.3}, {366, 166}, {1, 167}, {99, 265}};
    for (const auto& c : cases) EXPECT_EQ(siltingup::DaysSinceTillage(c.day, 2, days), c.td) << c.day;
    // 0.05 mm/h is no rain, 76.2 mm/h the largest energy.
    EXPECT_EQ(siltingup::EnergyPerMm(0.05), 0);
    EXPECT_EQ(siltingup::EnergyPerMm(76.2), 28.33);
    EXPECT_EQ(siltingup::NextRainPause(0.5, 0.05, 60), 0.5 + 60.0 / 1440);
    EXPECT_EQ(siltingup::NextRainPause(0.5, 0.06, 60), 0);
    // Six dry hours make a full pause of 0.25 days although their sum falls short.
    double pause = 0;
    for (int h = 0; h < 6; ++h) pause = siltingup::NextRainPause(pause, 0, 60);
    ASSERT_LT(pause, 0.25);
    EXPECT_EQ(siltingup::NextKineticEnergy(100, 5, 10, 20, 0, 60, pause, 0.25), 200);
    EXPECT_EQ(siltingup::NextKineticEnergy(100, 5, 10, 20, 0, 60, 0.1, 0.25), 300);
    EXPECT_EQ(siltingup::NextKineticEnergy(100, 5, 10, 20, 1, 60, 0.1, 0.25), 100);  // full cover
    EXPECT_EQ(siltingup::NextKineticEnergy(100, 0, 10, 20, 0, 60, 0.1, 0.25), 0);    // no tillage
    // Capacity below 0 counts as 0; NaN lets everything infiltrate.
    EXPECT_EQ(siltingup::DirectRunoff(5, -1), 5);
    EXPECT_EQ(siltingup::DirectRunoff(5, NAN), 0);
    EXPECT_EQ(siltingup::DirectRunoff(5, 3), 2);
    EXPECT_EQ(siltingup::DirectRunoff(5, 7), 0);
}

// A tracer carried as a mass through the water at the surface, one cell and step as the
// cell loop runs it: the water that stood there (S0 mm holding m0) takes the input (w mm
// at cin), then all of it leaves, dr mm as direct runoff and the rest as infiltration.
// The soil takes the infiltration's tracer itself: the share of it that stood there at
// the standing water's concentration, the rest at the input's. What came in is what
// left plus what the store still holds; with 1 mg/l everywhere the runoff carries 1 mg/l
// (S0 10 mm, runoff 2 mm gave 4.17 mg/l and the infiltration's tracer stayed behind too).
TEST(SiltingUpKernel, MassTracerBalancesPerCellAndStep) {
    struct {
        const char* what;
        double S0, m0, w, cin, dr, maxConc;
    } cases[] = {
        {"store empty, runoff and infiltration", 0, 0, 10, 1, 2, 1e9},
        {"store full, no input, runoff and infiltration", 10, 10, 0, 1, 2, 1e9},
        {"store full, input, runoff and infiltration", 10, 10, 5, 1, 3, 1e9},
        {"store empty, all infiltrates", 0, 0, 10, 1, 0, 1e9},
        {"store full, all infiltrates", 4, 4, 6, 1, 0, 1e9},
        {"store full, all runs off", 4, 4, 6, 1, 10, 1e9},
        {"concentrated standing water, diluting input", 10, 30, 5, 1, 3, 1e9},
        {"standing water without tracer", 8, 0, 2, 2, 5, 1e9},
        {"no water", 0, 0, 0, 1, 0, 1e9},
        {"runoff above the maximum concentration", 0, 0, 10, 1, 4, 0.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        double m = k.m0 + k.w * k.cin;  // the input mixes in
        const double s = k.S0 + k.w;
        const double cout = siltingup::MassTracerLeaving(m, s, k.dr, k.maxConc);
        const double infiltration = s - k.dr;
        const double standingShare = s > 0 ? infiltration * k.S0 / s : 0.0;
        const double infiltrated =
            standingShare * (k.S0 > 0 ? k.m0 / k.S0 : 0.0) + (infiltration - standingShare) * k.cin;
        const double in = k.w * k.cin, out = k.dr * cout + infiltrated, change = m - k.m0;
        EXPECT_NEAR(in, out + change, 1e-12 * std::max(1.0, in))
            << "in " << in << ", out " << out << ", change " << change;
        EXPECT_GE(m, 0);
        if (k.dr > 0) {
            EXPECT_LE(cout, k.maxConc);
        }
        if (k.cin == 1 && k.m0 == k.S0 && k.maxConc >= 1) {
            if (k.dr > 0) {
                EXPECT_NEAR(cout, 1.0, 1e-15);
            }
            EXPECT_EQ(m, 0) << "all the water left";
        }
    }
}

// Whole runs on the small test domain (zones 2, 5, 7): hourly precipitation from one
// station over two days, an arable land use tilled on day 1 in zones 2 and 5 and a
// meadow without tillage in zone 7.
const char* const kArable =
    "1 arable method VariableDayCount {\n JulDays = 1, 100, 200, 366;\n Albedo = 0.2 0.2 0.2 0.2;\n"
    " rsc = 60 60 60 60;\n LAI = 1 1 1 1;\n Z0 = 0.1 0.1 0.1 0.1;\n VCF = 0.1 0.1 0.1 0.1;\n"
    " RootDepth = 0.2 0.2 0.2 0.2;\n AltDep = 0 0 0 0;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;\n"
    " SoilTillage = 1, 200;\n SR_ResidCovrg = 0.05 0.05 0.05 0.05;\n}";
const char* const kMeadow =
    "2 meadow method VariableDayCount {\n JulDays = 1, 100, 200, 366;\n Albedo = 0.2 0.2 0.2 0.2;\n"
    " rsc = 60 60 60 60;\n LAI = 2 2 2 2;\n Z0 = 0.1 0.1 0.1 0.1;\n VCF = 0.8 0.8 0.8 0.8;\n"
    " RootDepth = 0.2 0.2 0.2 0.2;\n AltDep = 0 0 0 0;\n RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;\n}";
const char* const kSoil =
    "1\n1 loam { method = MultipleHorizons;\n layers = 4;\n ksat = 1e-5;\n theta_sat = 0.45; theta_res = 0.05;\n"
    " alpha = 2.0; Par_n = 1.4;\n thickness = 0.2;\n GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;\n"
    " SU_PAR01 = 65; SU_PAR02 = 12.2;\n}\n";

// Method 1 written as expressions of method 3 (X, Y, Z, W, then V).
const char* const kRestated =
    "SiltingUpExpressions {\n"
    "  X = 65;\n"
    "  Y = 12.2*K^0.52*(100*L)^-0.64;\n"
    "  Z = (O>0)*0.013*(100*L)^-1.03*K^0.7*(O+(O<=0))^-0.19;\n"
    "  W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
    "  V = (EXP(-Z*Q)*(X-Y)+Y)*R/60;\n"
    "}\n";

std::string Repeat(const std::string& part, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += part;
    return s;
}

std::string Section(const std::string& method, const std::string& tail = "") {
    return "1\n60\n" + method + "sdisp.stat 1001\nqdsu.stat 1001\ndisp.asc\n2\npause.asc\n2\nekin.asc\n2\n"
           "tsbb.asc\n2\nqdsu.asc\n2\n2 7     # codes\n0.25 0.5  # minimum rain pause [d]\n0\n" + tail;
}

struct RunResult {
    int exitCode;
    std::string output;
};

// Runs the domain with the given silting-up section (last in the control file, so
// that a block without its closing bracket meets the end of the file).
// side > 0: a side x side domain instead of the small one (zones 2, 5, 7 in bands,
// arable land on two thirds of the cells); env is put before the program. tracers: two
// tracers at 1 mg/l in the rain, "con" carried as a concentration and "mas" as a mass,
// their statistics and stored grids (at the end) written as tr_<name>Silti.
RunResult RunDomain(const TempDir& tmp, const std::string& section, const std::string& extra = "", int side = 0,
                    const std::string& env = "", bool tracers = false) {
    if (side == 0) {
        testsupport::WriteSmallGrids(tmp);
        const std::string head =
            "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
        WriteFile(tmp.file("landuse.asc"), head + "2\t1\t1\t-9999\n1\t1\t1\t2\n-9999\t1\t1\t1\n");
        WriteFile(tmp.file("soil.asc"), head + "1\t1\t1\t-9999\n1\t1\t1\t1\n-9999\t1\t1\t1\n");
        WriteFile(tmp.file("surf.asc"), head + "0\t0\t0\t-9999\n0\t0\t0\t0\n-9999\t0\t0\t0\n");
    } else {
        const std::string head = "ncols\t" + std::to_string(side) + "\nnrows\t" + std::to_string(side) +
                                 "\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
        std::string zones = head, dem = head, lu = head, soil = head, surf = head;
        for (int r = 0; r < side; ++r) {
            for (int c = 0; c < side; ++c) {
                const bool out = (r + c) % 17 == 0;
                const char* sep = c + 1 < side ? "\t" : "\n";
                zones += (out ? std::string("-9999") : std::to_string(r < side / 3 ? 2 : (r < 2 * side / 3 ? 5 : 7))) + sep;
                dem += std::to_string(300 + r * 3 + c) + sep;
                lu += std::string((r * 7 + c * 3) % 3 == 0 ? "2" : "1") + sep;
                soil += std::string("1") + sep;
                surf += std::string("0") + sep;
            }
        }
        WriteFile(tmp.file("zones.asc"), zones);
        WriteFile(tmp.file("dem.asc"), dem);
        WriteFile(tmp.file("landuse.asc"), lu);
        WriteFile(tmp.file("soil.asc"), soil);
        WriteFile(tmp.file("surf.asc"), surf);
    }
    // Rain spells with pauses, intensities at the thresholds 0.05 and 76.2 mm/h.
    const double rain[48] = {0, 0, 2, 5, 10, 10, 0.05, 0,  0,   0, 0, 0, 0, 0, 0, 0, 3,   76.2, 80, 1, 0, 0, 0, 0,
                             0, 4, 4, 0, 0,  0,  0,    25, 0.06, 0, 0, 0, 0, 0, 0, 0, 0.5, 0,    0,  0, 0, 7, 7, 0};
    std::string st = "rain\nYY MM DD HH 500\nYY MM DD HH 500150\nYY MM DD HH 5200150\nYY MM DD HH s1\n";
    for (int h = 0; h < 48; ++h)
        st += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24 + 1) + " " +
              std::to_string(rain[h]) + "\n";
    WriteFile(tmp.file("precipitation.txt"), st);
    const std::string interpolation = "\n9999\n2\n0.5\n1e7\n0\n1\n0\n0\n1e9\n1e9\n0\n";
    std::string meteo = "[precipitation]\n4\nprecipitation.txt\nnone\nprecipitation.asc\n2\n1\nprecipitation.stat 0" +
                        interpolation;
    std::string names = "precipitation\n", transport = "0\n";
    if (tracers) {
        std::string conc = "tracer\nYY MM DD HH 500\nYY MM DD HH 500150\nYY MM DD HH 5200150\nYY MM DD HH s1\n";
        for (int h = 0; h < 48; ++h)
            conc += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24 + 1) + " 1.0\n";
        WriteFile(tmp.file("tracer.txt"), conc);
        transport = "2\n";
        for (int t = 1; t <= 2; ++t) {
            const std::string id = "concflux_tracer_" + std::to_string(t) + "_input";
            names += id + "\n";
            meteo += "[" + id + "]\n4\ntracer.txt\nnone\n" + id + ".asc\n0\n1\n" + id + ".stat 0" + interpolation;
            transport += std::string(t == 1 ? "con non_radioactive evaporating"
                                            : "mas non_radioactive non_evaporating") +
                         " min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0 statcode = 1001 gridcode = 3"
                         " path = tr_ statext = stat gridext = asc\n";
        }
    }
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[output_interval]", "1\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"},
                                {"[meteo_data_count]", tracers ? "3\n" : "1\n"},
                                {"[meteo_names]", names},
                                {"[substance_transport]", transport},
                                {"[model_time]", "1\n1\n1\n2000\n24\n2\n1\n2000\n"},
                                {"[standard_grids]",
                                 "4\nlanduse.asc landuse 0\nsoil.asc soil_types 0\nsurf.asc SurfStorSiltingUp 1 writecode = 2\n"
                                 "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"},
                                {"[landuse_table]", std::string("2\n") + kArable + "\n" + kMeadow + "\n"},
                                {"[soil_table]", kSoil},
                                {"[SiltingUpModel]", "<omit>"}},
                               meteo + extra + "[SiltingUpModel]\n" + section));
    const auto out = testsupport::Run("cd " + tmp.path().string() + " && " + env + " " PLUVO_BINARY " c.ctl");
    return {out.exitCode, out.output};
}

// numpy: per cell and step the water at the surface (the water input, no surface
// routing) leaves as infiltration or direct runoff: SurfStorSiltingUp holds the input,
// 0 <= DR <= it, DR = 0 without tillage; the state grids stay finite.
const char* const kBalance = R"(
import glob, sys, numpy as np
def grid(p): return np.loadtxt(p, skiprows=6)
zones = grid('zones.asc'); lu = grid('landuse.asc'); valid = zones != -9999
names = sorted(glob.glob('precipitation_*'))
assert len(names) == 48, len(names)
worst = 0.0
for n in names:
    stamp = n[len('precipitation'):]
    p, s, dr = grid(n), grid('surf' + stamp), grid('qdsu' + stamp)
    for g in (s, dr, grid('disp' + stamp), grid('pause' + stamp), grid('ekin' + stamp), grid('tsbb' + stamp)):
        assert np.all(np.isfinite(g[valid])) and np.all(g[~valid] == -9999)
    assert np.all(dr[valid] >= 0) and np.all(dr[valid] <= s[valid] + 1e-12)
    assert np.all(dr[valid & (lu == 2)] == 0)
    worst = max(worst, np.max(np.abs(s[valid] - p[valid])))
print('worst', worst)
print('runoff', sum(grid('qdsu' + n[len('precipitation'):])[valid].sum() for n in names))
)";

TEST(SiltingUpRun, WaterBalancePerCellAndStepAndMethod3RestatesMethod1) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    TempDir m1, m3;
    const RunResult r1 = RunDomain(m1, Section("1\n"));
    ASSERT_EQ(r1.exitCode, 0) << r1.output;
    const RunResult r3 = RunDomain(m3, Section("3\n", kRestated));
    ASSERT_EQ(r3.exitCode, 0) << r3.output;
    WriteFile(m1.file("check.py"), kBalance);
    const auto b = testsupport::Run("cd " + m1.path().string() + " && " + testsupport::Python() + " check.py");
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_NE(b.output.find("worst 0.0\n"), std::string::npos) << b.output;
    // Some rain must have run off for the comparison to mean something.
    EXPECT_EQ(b.output.find("runoff 0.0\n"), std::string::npos) << b.output;
    // Method 3 restating method 1 gives method 1's grids.
    const std::string compare = std::string("import glob, numpy as np\nworst = 0.0\nfor n in glob.glob('") +
                                m1.path().string() +
                                "/*_2000*'):\n"
                                "    a = np.loadtxt(n, skiprows=6); b = np.loadtxt(n.replace('" +
                                m1.path().string() + "', '" + m3.path().string() +
                                "'), skiprows=6)\n"
                                "    worst = max(worst, np.max(np.abs(a - b) / np.maximum(1, np.abs(a))))\n"
                                "print('worst', worst)\n";
    WriteFile(m1.file("compare.py"), compare);
    const auto c = testsupport::Run(std::string(testsupport::Python()) + " " + m1.file("compare.py"));
    ASSERT_EQ(c.exitCode, 0) << c.output;
    const double worst = std::stod(c.output.substr(c.output.find("worst ") + 6));
    EXPECT_LE(worst, 1e-12) << c.output;
}

TEST(SiltingUpRun, SectionErrors) {
    struct Case {
        const char* name;
        std::string section;
        std::string extra;
        int code;
        const char* text;
    } cases[] = {
        {"missing item", "1\n60\n1\nsdisp.stat 1001\nqdsu.stat 1001\ndisp.asc\n", "", 17,
         "Writegrid for silting-up-disposition-grid"},
        {"code not in the zone grid", Section("1\n").replace(Section("1\n").find("2 7"), 3, "3 7"), "", 10,
         "there is no code 3"},
        {"codes falling", Section("1\n").replace(Section("1\n").find("2 7"), 3, "5 2 7"), "", 10, "must rise"},
        {"pause not a number", Section("1\n").replace(Section("1\n").find("0.25 0.5"), 8, "0.25 nan"), "", 10,
         "error reading RainPause[7]"},
        {"no expression block", Section("3\n"), "", 402, "no SiltingUpExpressios found"},
        {"empty line before the block", Section("3\n", "\nSiltingUpExpressions { V = 1; }\n"), "", 402,
         "no SiltingUpExpressios found"},
        {"no opening bracket", Section("3\n", "SiltingUpExpressions V = 1; }\n"), "", 400, "opening bracket"},
        {"no closing bracket", Section("3\n", "SiltingUpExpressions { V = 1;\n"), "", 401, "closing bracket"},
        // A block without its "}" ends where the next section or block begins, instead
        // of swallowing them into one overlong expression.
        {"no closing bracket before the next section",
         Section("3\n", "SiltingUpExpressions { V = 1;\n\n[next_section]\n1 a { b = 2; c = 3; }\n"), "", 401,
         "has no \"}\" before line "},
        {"no closing bracket before another block",
         Section("3\n", "SiltingUpExpressions {\n V = 1;\n2 loam { method = MultipleHorizons; ksat = 1; }\n"), "", 401,
         "(\"2 loam { method = MultipleHorizons; ksat = 1; }\"), which opens another block"},
        {"expression error", Section("3\n", "SiltingUpExpressions { Z = 2 * undefinedvar; V = 1; }\n"), "", 403,
         "expression Z=2*undefinedvar could not be parsed correctly. Parser message: Error: Unknown variable "
         "undefinedvar (col 5)"},
        {"empty expression", Section("3\n", "SiltingUpExpressions { ; }\n"), "", 403, "Empty expression"},
        // 261 characters: the parser's limit is 255, and the run ends with 403 like every
        // other expression fault (the parser's own number 200 stays inside its message).
        {"expression too long", Section("3\n", "SiltingUpExpressions { Z = 1" + Repeat("+1", 129) + "; V = 1; }\n"),
         "", 403, "Parser message: Error: Too long expression, maximum number of characters exceeded (col 256)"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const RunResult r = RunDomain(tmp, c.section, c.extra);
        EXPECT_EQ(r.exitCode, c.code % 256) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.name << "\n" << r.output;
        if (std::string(c.text).find("Too long") == std::string::npos) {
            EXPECT_EQ(r.output.find("Too long expression"), std::string::npos) << c.name << "\n" << r.output;
        }
        EXPECT_EQ(r.output.find(".$$$"), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST(SiltingUpRun, MethodLineIsOptionalAndTheSubbasinListFillsGaps) {
    // Without a method line the first line is the disposition statistics; codes 5 and
    // 7 with values 0.5 and 2: zones 2 and 5 take 0.5 (with a warning), zone 7 takes 2.
    TempDir a;
    std::string s = Section("");
    s.replace(s.find("2 7"), 3, "5 7");
    s.replace(s.find("0.25 0.5"), 8, "0.5 2");
    const RunResult r = RunDomain(a, s);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("begins with code 5"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(a.file("sdisp.stat")));
    EXPECT_TRUE(std::filesystem::exists(a.file("qdsu.stat")));
}

TEST(SiltingUpRun, ResultsDoNotDependOnTheThreadCount) {
    // 80 x 80 cells are enough for the cell loop to run in parallel; every output file
    // of runs at 1 and 8 threads (dynamic schedule, chunks of one row) is identical.
    std::vector<std::unique_ptr<TempDir>> dirs;
    for (const char* threads : {"1", "8"}) {
        dirs.push_back(std::make_unique<TempDir>());
        const RunResult r = RunDomain(*dirs.back(), Section("1\n"), "", 80,
                                      std::string("OMP_NUM_THREADS=") + threads + " OMP_SCHEDULE=dynamic,1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    for (size_t k = 1; k < dirs.size(); ++k) {
        const auto d = testsupport::Run("diff -r -x '*.xml' -x '*.log' -x 'c.ctl*' " + dirs[0]->path().string() +
                                        " " + dirs[k]->path().string());
        EXPECT_EQ(d.exitCode, 0) << d.output.substr(0, 2000);
    }
    // A failing expression reports the same text at any thread count (the lowest
    // failing row wins): the factorial of 0.3 days on a tillage day.
    std::string first;
    for (const char* threads : {"1", "8"}) {
        TempDir tmp;
        const RunResult r = RunDomain(tmp, Section("3\n", "SiltingUpExpressions { Z = FACTORIAL(O); V = 1; }\n"), "",
                                      80, std::string("OMP_NUM_THREADS=") + threads);
        EXPECT_EQ(r.exitCode, 403 % 256);
        const size_t at = r.output.find("expression Z=FACTORIAL(O)");
        ASSERT_NE(at, std::string::npos) << r.output;
        const std::string message = r.output.substr(at, r.output.find('\n', at) - at);
        if (first.empty()) first = message;
        EXPECT_EQ(message, first);
    }
}

TEST(SiltingUpRun, ResponseUnitsTakeTheirMastersValues) {
    // Response units classed by elevation bands of 20 m: every cell shows its master
    // cell's values in the module's grids and the surface storage, at every step.
    TempDir tmp;
    const RunResult r = RunDomain(tmp, Section("1\n"), "[SpinUp]\n1\n0\n1\n1\nelevation_model 20 none\n", 30);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const char* check = R"(
import glob, numpy as np
def grid(p): return np.loadtxt(p, skiprows=6)
units, master = grid(glob.glob('All_HydrologicResponseUnits*')[0]), grid(glob.glob('Master_HydrologicResponseUnits*')[0])
where = {int(u): (r, c) for (r, c), u in np.ndenumerate(master) if u != -9999}
assert len(where) >= 5, len(where)
checked = 0
for stem in ('disp', 'pause', 'ekin', 'tsbb', 'qdsu', 'surf'):
    for name in sorted(glob.glob(stem + '_2000*')):
        g = grid(name)
        for (r, c), u in np.ndenumerate(units):
            if u == -9999: continue
            mr, mc = where[int(u)]
            assert g[r, c] == g[mr, mc], (name, r, c)
            checked += 1
print('checked', checked)
)";
    WriteFile(tmp.file("check.py"), check);
    const auto c = testsupport::Run("cd " + tmp.path().string() + " && " + testsupport::Python() + " check.py");
    EXPECT_EQ(c.exitCode, 0) << c.output;
}

// Values of the dated lines of a statistics file (the columns after year, month, day, hour).
std::vector<std::vector<double>> StatRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string year;
        int month, day, hour;
        if (!(words >> year >> month >> day >> hour) || year.find_first_not_of("0123456789") != std::string::npos)
            continue;
        rows.emplace_back();
        for (double v; words >> v;) rows.back().push_back(v);
    }
    return rows;
}

// Two tracers at 1 mg/l in the rain: the crust's direct runoff carries 1 mg/l of both, the
// tracer carried as a concentration and the one carried as a mass, whatever ran off or
// infiltrated in the steps before; without surface routing all the water at the surface
// leaves in its step, so at the end no tracer stands there.
TEST(SiltingUpRun, TracersAtOneMilligramPerLitreRunOffAtOne) {
    TempDir tmp;
    const RunResult r = RunDomain(tmp, Section("1\n"), "", 0, "", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto runoff = StatRows(tmp.file("qdsu.stat"));
    ASSERT_EQ(runoff.size(), 48u);
    int steps = 0;
    for (const auto& row : runoff) steps += row.back() > 0 ? 1 : 0;
    EXPECT_GE(steps, 2) << "some rain must run off";
    for (const char* name : {"tr_conSilti.sta", "tr_masSilti.sta"}) {
        SCOPED_TRACE(name);
        const auto conc = StatRows(tmp.file(name));
        ASSERT_EQ(conc.size(), runoff.size());
        for (size_t i = 0; i < runoff.size(); ++i) {
            if (runoff[i].back() > 0) {
                EXPECT_NEAR(conc[i].back(), 1.0, 1e-4) << "step " << i + 1;
            }
        }
    }
    std::istringstream grid(ReadFile(tmp.file("tr_masSilti.asc")));
    std::string word;
    for (int k = 0; k < 12; ++k) grid >> word;  // the six header lines
    for (double v; grid >> v;) {
        if (v != -9999) {
            EXPECT_EQ(v, 0);
        }
    }
}

}  // namespace

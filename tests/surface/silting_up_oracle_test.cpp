// Silting-up against an independent numpy transcription of the cell computation
// (silting_up_oracle.py): whole program runs over two days across the new year on a
// 20 x 15 domain with five soils, three land-use layers (layers 2 and 3 partly
// empty), tillage days on both sides of the new year, rain spells and pauses and the
// intensities 0.05 and 76.2 mm/h. Every step's five grids must agree to 1e-12.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct LandUse {
    int code;
    double vcf;    // vegetation cover, the same on every day
    double resid;  // residue cover, the same on every day
    std::string tillage;  // SoilTillage days, empty for none
};
const LandUse kLandUses[] = {
    {1, 0.1, 0.05, "1, 365"},  // tilled on both days of the run
    {2, 0.3, 0.2, "200, 300"},
    {3, 0.0, 0.0, "365"},      // a single tillage day: the next counts from it again
    {4, 0.6, 0.5, "2, 150"},   // cover above 1 is capped
    {5, 0.8, 0.01, ""},        // meadow, never tilled
    {6, 0.2, 0.1, "1"},
    {7, 0.7, 0.02, ""},        // tree canopy
    {8, 0.4, 0.03, "100"},
};

// Multilayer land uses: layer codes top first, -9999 an empty layer.
struct Layers {
    int code;
    int layer[3];
};
const Layers kLayers[] = {{11, {1, -9999, -9999}}, {12, {2, 8, -9999}}, {13, {7, 1, 3}}, {14, {4, -9999, 7}},
                          {15, {5, -9999, -9999}}, {16, {6, 7, 8}},       {17, {3, 3, -9999}}};

struct Soil {
    int code;
    double f[7];  // sand, silt, clay, stones1..4
};
const Soil kSoils[] = {{1, {0.4, 0.4, 0.2, 0, 0, 0, 0}},
                       {2, {0.85, 0.1, 0.05, 0, 0, 0, 0}},
                       {3, {0.1, 0.3, 0.6, 0, 0, 0, 0}},
                       {4, {0.3, 0.3, 0.1, 0.1, 0.1, 0.05, 0.05}},
                       {5, {0.05, 0.8, 0.15, 0, 0, 0, 0}}};

// Minimum rain pause per zone code, days (0.25 is six hourly steps).
const double kPause[5] = {0.25, 0.1, 0.5, 2, 0.04};

// Hourly rain from 31 December 1999, hour 1, to 1 January 2000, hour 24, mm.
const double kRain[48] = {0, 0,  2,    5, 10, 10, 0.05, 0.05, 0,   0,   0, 0,   3,   76.2, 80, 1,
                          0.06, 0, 0, 0, 0, 0, 4, 4,   20, 0, 0,  76.2, 0.05, 30,  0, 0,
                          0,    0, 0, 7, 0.5, 0, 0, 0,  0, 0, 0,  12,   50,   0,   2, 0};

const char* const kMethod2 = "-1\n10\n0.5\n-0.6\n0.02\n-1.0\n0.65\n-0.2\n";  // A to H

std::string Num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

std::string LandUseEntry(const LandUse& u) {
    const std::string v = Num(u.vcf), r = Num(u.resid);
    std::string e = std::to_string(u.code) + " use" + std::to_string(u.code) +
                    " method VariableDayCount {\n JulDays = 1, 100, 200, 366;\n Albedo = 0.2 0.2 0.2 0.2;\n"
                    " rsc = 60 60 60 60;\n LAI = 1 1 1 1;\n Z0 = 0.1 0.1 0.1 0.1;\n VCF = " +
                    v + " " + v + " " + v + " " + v +
                    ";\n RootDepth = 0.2 0.2 0.2 0.2;\n AltDep = 0 0 0 0;\n RootDist = 1; TReduWet = 0.9; "
                    "HReduDry = 3.45;\n SR_ResidCovrg = " +
                    r + " " + r + " " + r + " " + r + ";\n";
    if (!u.tillage.empty()) e += " SoilTillage = " + u.tillage + ";\n";
    return e + "}\n";
}

std::string SoilEntry(const Soil& s) {
    std::string g;
    for (double f : s.f) g += " " + Num(f);
    return std::to_string(s.code) + " soil" + std::to_string(s.code) +
           " { method = MultipleHorizons;\n layers = 4;\n ksat = 1e-5;\n theta_sat = 0.45; theta_res = 0.05;\n"
           " alpha = 2.0; Par_n = 1.4;\n thickness = 0.2;\n GrainSizeDist =" +
           g + ";\n SU_PAR01 = 65; SU_PAR02 = 12.2;\n}\n";
}

// Writes the domain, the tables, the station file and the control file for a run of
// the given method, and the oracle's description of the same tables.
void WriteRun(const TempDir& tmp, int method) {
    const int ncols = 20, nrows = 15;
    const std::string head = "ncols\t" + std::to_string(ncols) + "\nnrows\t" + std::to_string(nrows) +
                             "\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    std::string zones = head, dem = head, landuse = head, soil = head, surf = head;
    for (int i = 0; i < nrows; ++i) {
        for (int j = 0; j < ncols; ++j) {
            const bool valid = (i + 2 * j) % 17 != 0;
            const char* sep = j + 1 < ncols ? "\t" : "\n";
            zones += (valid ? std::to_string((i / 3 + j / 4) % 5 + 1) : "-9999") + sep;
            dem += std::to_string(400 + 10 * i + 3 * j) + sep;
            landuse += (valid ? std::to_string((3 * i + 5 * j) % 7 + 11) : "-9999") + sep;
            soil += (valid ? std::to_string((i + 2 * j + i * j) % 5 + 1) : "-9999") + sep;
            surf += std::string(valid ? "0" : "-9999") + sep;
        }
    }
    WriteFile(tmp.file("zones.asc"), zones);
    WriteFile(tmp.file("dem.asc"), dem);
    WriteFile(tmp.file("landuse.asc"), landuse);
    WriteFile(tmp.file("soil.asc"), soil);
    WriteFile(tmp.file("surf.asc"), surf);

    std::string st = "rain\nYY MM DD HH 500\nYY MM DD HH 500150\nYY MM DD HH 5200150\nYY MM DD HH s1\n";
    for (int h = 0; h < 48; ++h)
        st += std::string(h < 24 ? "1999 12 31 " : "2000 1 1 ") + std::to_string(h % 24 + 1) + " " + Num(kRain[h]) +
              "\n";
    WriteFile(tmp.file("precipitation.txt"), st);

    std::string lu = std::to_string(std::size(kLandUses)) + "\n", ml = std::to_string(std::size(kLayers)) + "\n",
                soils = std::to_string(std::size(kSoils)) + "\n", oracle = "method " + std::to_string(method) + "\ndt 60\n";
    for (const LandUse& u : kLandUses) {
        lu += LandUseEntry(u);
        std::string days = u.tillage;
        for (char& c : days)
            if (c == ',') c = ' ';
        oracle += "landuse " + std::to_string(u.code) + " " + Num(u.vcf) + " " + Num(u.resid) + " " + days + "\n";
    }
    for (const Layers& l : kLayers) {
        ml += std::to_string(l.code) + " multi" + std::to_string(l.code) + " { Landuse_Layers = " +
              std::to_string(l.layer[0]) + ", " + std::to_string(l.layer[1]) + ", " + std::to_string(l.layer[2]) +
              "; }\n";
        oracle += "layers " + std::to_string(l.code) + " " + std::to_string(l.layer[0]) + " " +
                  std::to_string(l.layer[1]) + " " + std::to_string(l.layer[2]) + "\n";
    }
    for (const Soil& s : kSoils) {
        soils += SoilEntry(s);
        oracle += "soil " + std::to_string(s.code);
        for (double f : s.f) oracle += " " + Num(f);
        oracle += "\n";
    }
    std::string codes, pauses;
    for (int z = 0; z < 5; ++z) {
        codes += std::to_string(z + 1) + " ";
        pauses += Num(kPause[z]) + " ";
        oracle += "pause " + std::to_string(z + 1) + " " + Num(kPause[z]) + "\n";
    }
    if (method == 2) {
        std::string params = kMethod2;
        for (char& c : params)
            if (c == '\n') c = ' ';
        oracle += "params " + params + "\n";
    }
    WriteFile(tmp.file("oracle.txt"), oracle);

    const std::string meteo =
        "[precipitation]\n4\nprecipitation.txt\nnone\nprecipitation.asc\n2\n1\nprecipitation.stat 0\n9999\n2\n0.5\n"
        "1e7\n0\n1\n0\n0\n1e9\n1e9\n0\n";
    const std::string section = "1\n60\n" + std::to_string(method) +
                                "\nsdisp.stat 1001\nqdsu.stat 1001\ndisp.asc\n2\npause.asc\n2\nekin.asc\n2\n"
                                "tsbb.asc\n2\nqdsu.asc\n2\n" +
                                codes + "\n" + pauses + "\n0\n" + (method == 2 ? kMethod2 : "");
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[output_interval]", "1\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"},
                                {"[meteo_data_count]", "1\n"},
                                {"[meteo_names]", "precipitation\n"},
                                {"[model_time]", "1\n31\n12\n1999\n24\n1\n1\n2000\n"},
                                {"[standard_grids]",
                                 "4\nlanduse.asc landuse 0\nsoil.asc soil_types 0\nsurf.asc SurfStorSiltingUp 1 "
                                 "writecode = 2\nalbedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"},
                                {"[landuse_table]", lu},
                                {"[soil_table]", soils},
                                {"[SiltingUpModel]", "<omit>"}},
                               meteo + "[multilayer_landuse]\n" + ml + "[SiltingUpModel]\n" + section));
}

TEST(SiltingUpOracle, FiveGridsOfWholeRunsAgreeWithTheNumpyTranscription) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    // Method 0, like any number other than 2 and 3, computes as method 1.
    for (int method : {1, 2, 0}) {
        SCOPED_TRACE("method " + std::to_string(method));
        TempDir tmp;
        WriteRun(tmp, method);
        const auto run = testsupport::Run("cd " + tmp.path().string() + " && " PLUVO_BINARY " c.ctl");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto check = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                            "/tests/surface/silting_up_oracle.py " + tmp.path().string());
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(check.output.find("agree"), std::string::npos) << check.output;
    }
}

}  // namespace

// The section "[evapotranspiration]" and the lake settings: construction errors with
// their codes and texts, the sunshine threshold, optional items and layer names.
#include <gtest/gtest.h>

#include <functional>

#include "evapotranspiration_fixture.h"
#include "settings/multilayer_landuse_table.h"

using namespace ettest;

namespace {

// Inputs of a valid daily Penman-Monteith set-up on one cell.
void PenmanMonteithInputs(Domain& d) {
    d.AddGrid("temperature", 10);
    d.AddGrid("temperature_night", 10);
    d.AddGrid("vapor_pressure", 8);
    d.AddGrid("wind_speed", 2);
    // Radiation is given without a sunshine grid, so the clear-sky radiation is needed and the
    // transmissivity is checked. TransmissivityIsJudgedWhereItIsUsed relies on this.
    d.AddGrid("global_radiation", 3000);
    d.AddGrid("landuse1", 1);
    d.AddGrid("albedo", 0.2);
    d.AddGrid("SurfaceEvaporationResistance", 150);
    // Layer 1 with leaf area index 3, cover 0.8, canopy resistance 60, roughness length 0.1 and
    // interception resistance 20.
    d.AddLayer(1, 3, 0.8, 60, 0.1, 20);
}

// One faulty set-up and the outcome expected of it. The section function changes a default
// Section, and the inputs function fills the domain before the module is built. A non-null lake
// body moves the expected error from construction to ReadLakeModelSettings.
struct ErrorCase {
    const char* name;
    std::function<void(Section&)> section;
    std::function<void(Domain&)> inputs;  // default: PenmanMonteithInputs
    // The integer that is thrown; 0 means that nothing is thrown and just the message is expected.
    int code;
    // A part of the message text, searched for in everything the domain has logged.
    const char* text;
    const char* lake = nullptr;           // "[lake_model]" body: the error comes from reading it
};

}  // namespace

TEST(EvapotranspirationSection, ConstructionErrors) {
    // Declared outside the loop because the settings keep a pointer to it, taken through a lambda
    // that captures by reference. It has to outlive the cases.
    MultiLayerLanduseTable twoLayers;
    twoLayers.entries.resize(2);
    twoLayers.entries[0].code = 1;
    twoLayers.entries[1].layerCount = 2;
    // For cases whose fault lies in the grids or the lake body: the section keeps its defaults.
    auto none = [](Section&) {};
    const ErrorCase cases[] = {
        {"layered Hamon, before any other check",
         [](Section& s) {
             // Three faults at once: two layers with method 2, an unreadable PEC value and
             // radiation coefficients that sum to 0.9. Getting code 44 and not 45 or 10 shows that
             // the layer check comes first.
             s.method = "2";
             s.pec = "1 2 three";
             s.radiation = "0.9 0 0 0";
         },
         [&](Domain& d) { d.settings.multiLayerLanduse = &twoLayers; }, 44,
         "only possible\nfor unlayered Vegetation. Actual parameters: method: 2, number of layers: 2"},
        {"eleven PEC values", [](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 PEC"; }, {}, 45,
         "12 (monthly) values for the PEC-parameter for \nHAMON-evaporation"},
        {"eleven fh values", [](Section& s) { s.fh = "1 1 1 1 1 1 1 1 1 1 1 fh"; }, {}, 45,
         "12 (monthly) values for the fh-parameter for \nHAUDE-evaporation"},
        {"split unreadable", [](Section& s) { s.split = "0.5 none"; }, {}, 10,
         "error reading fraction for temperature amplitude for day/night\nor the annual variability"},
        {"day fraction above 1", [](Section& s) { s.split = "1.5 0"; }, {}, 10,
         "bright day is between 0..1\nread: amplitude_fraction_day: 1.5"},
        {"diffuse share too small", [](Section& s) { s.radiation = "0.01 0.33 0.33 0.33"; }, {}, 10,
         "fraction of diffuse radiation is too small: 0.01 (should be 0.05 ... 0.5)"},
        {"diffuse share too large", [](Section& s) { s.radiation = "0.6 0.2 0.1 0.1"; }, {}, 10,
         "fraction of diffuse radiation is too large: 0.6"},
        {"coefficient sum", [](Section& s) { s.radiation = "0.1 0.3 0.3 0.32"; }, {}, 10,
         "in ihrer Summe 1 ergeben\n derzeitige Summe: 0.1 + 0.3 + 0.3 + 0.32 = 1.02"},
        {"no linear term", [](Section& s) { s.sunshine = "0.5 0 0 0"; }, {}, 10,
         "There must be at minimum a linear relationship"},
        {"no threshold in 0..1", [](Section& s) { s.sunshine = "0.6 0.5 0 0"; }, {}, 10,
         "No null point (root) was found between 0 and 1!\nCS[0]=0.6, CS[1]=0.5"},
        {"no radiation input", none,
         [](Domain& d) {
             // Temperature and vapour pressure are there, so the radiation input is what is
             // missing.
             d.AddGrid("temperature", 10);
             d.AddGrid("vapor_pressure", 8);
         },
         46, "erlative sunshine duration (SSD, in 1/1)  or global radiation"},
        {"unknown method", [](Section& s) { s.method = "5"; }, {}, 46, "or net radiation (RN, in Wh/m^2)"},
        {"no vapour input", none, [](Domain& d) { d.AddGrid("sunshine_duration", 0.5); }, 46,
         "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
        {"no wind", none,
         [](Domain& d) {
             // Sunshine stands in for radiation and relative humidity for vapour pressure, so both
             // of those checks pass and the missing wind grid is reached. It is reported by its
             // identifier with code 33.
             d.AddGrid("temperature", 10);
             d.AddGrid("temperature_night", 10);
             d.AddGrid("air_humidity", 0.5);
             d.AddGrid("sunshine_duration", 0.5);
             d.AddGrid("landuse1", 1);
         },
         33, "wind_speed"},
        {"writecode not a number", [](Section& s) { s.etpGrid = "etp.asc\nzero"; }, {}, 17, "Writegrid ETP for "},
        {"lake without ponding grid", none,
         [](Domain& d) {
             PenmanMonteithInputs(d);
             d.AddGrid("lake_codes", 1);
         },
         28, "LAKE-grid was found, but no POND-Grid.", "1\n1\n0.08\n0.001\n"},
        {"lake initialisation method", none,
         [](Domain& d) {
             // Both lake grids are present here, so reading gets past the ponding check of the
             // case above and on to the method, the second item of the body, which is 3.
             PenmanMonteithInputs(d);
             d.AddGrid("lake_codes", 1);
             d.AddGrid("ponding_storage", 0);
         },
         211, "Error in initialization method for [lake_model].\nAllowed values are 1", "1\n3\n0.08\n0.001\n"},
        // An albedo is a share of the radiation: 8 for 0.08 is a slip, as is a sign.
        {"open-water albedo 8", none,
         [](Domain& d) {
             PenmanMonteithInputs(d);
             d.AddGrid("lake_codes", 1);
             d.AddGrid("ponding_storage", 0);
         },
         17, "control.txt, line 37: [lake_model]: Albedo_OpenWater = 8 is outside its allowed range [0, 1]", "1\n1\n8\n0.001\n"},
        {"open-water albedo -0.08", none,
         [](Domain& d) {
             PenmanMonteithInputs(d);
             d.AddGrid("lake_codes", 1);
             d.AddGrid("ponding_storage", 0);
         },
         17, "[lake_model]: Albedo_OpenWater = -0.08 is outside its allowed range [0, 1]", "1\n1\n-0.08\n0.001\n"},
        // Snow's albedo typed for water's is taken, with its band's WARNING.
        {"open-water albedo 0.8", none,
         [](Domain& d) {
             // 0.8 is inside the allowed range [0, 1] but above the plausible limit 0.35. Expected
             // code 0 together with a text means that the value is accepted and the message is
             // still logged.
             PenmanMonteithInputs(d);
             d.AddGrid("lake_codes", 1);
             d.AddGrid("ponding_storage", 0);
         },
         0, "control.txt, line 37: [lake_model]: Albedo_OpenWater = 0.8 lies outside its plausible band [0, 0.35]",
         "1\n1\n0.8\n0.001\n"},
        {"registry full", none,
         [](Domain& d) {
             // The valid inputs are registered before the table is filled, as there would be no
             // room for them afterwards.
             PenmanMonteithInputs(d);
             // Two entries left: the first triple cannot be completed.
             for (int i = d.registrar->FirstFreeGridIndex(); i <= GRIDTABLE_LAST - 2; ++i)
                 d.registrar->RegisterGrid(i, "x", d.zone, nullptr, 0, "filler" + std::to_string(i), 0, 1, 1);
         },
         12, "no free ghrid left of 1000!"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new domain for each case keeps grids and messages of one case from satisfying the text
        // search of the next.
        Domain d(1, 1);
        (c.inputs ? c.inputs : PenmanMonteithInputs)(d);
        Section s;
        c.section(s);
        int code = 0;
        if (c.lake) {
            // Construction stands outside the try block: the set-up itself has to be valid, and
            // just the error from reading the lake section is taken as the result.
            auto et = d.Make(s, std::string("[lake_model]\n") + c.lake);
            try {
                et->ReadLakeModelSettings("[lake_model]");
            } catch (int e) {
                code = e;
            }
        } else {
            code = d.MakeFails(s);
        }
        // Non-fatal checks, so that one failing case does not hide the ones after it.
        EXPECT_EQ(code, c.code);
        EXPECT_NE(d.Messages().find(c.text), std::string::npos) << d.Messages();
    }
}

TEST(EvapotranspirationSection, SunshineThreshold) {
    // Coefficients in ascending powers. For the first case the slope -0.808 + 3.498 x - 0.717 x^2
    // is zero at x = (3.498 - 3.1494) / 1.434 = 0.2431. The linear case -0.1 + 0.5 x gives 0.2,
    // while 0.6 + 0.5 x has its root at -1.2, outside 0..1.
    struct {
        double cs[4];
        pet::thresholdstatus status;
        double x0;
    } cases[] = {
        {{0.072, -0.808, 1.749, -0.239}, pet::thresholdstatus::ok, 0.24310},  // turning point of the cubic
        {{-0.04, 0, 1, 0}, pet::thresholdstatus::ok, 0.2},                    // larger root of the quadratic
        {{-0.1, 0.5, 0, 0}, pet::thresholdstatus::ok, 0.2},
        {{0.6, 0.5, 0, 0}, pet::thresholdstatus::noRoot, 0},
        {{1, 0, 1, 0}, pet::thresholdstatus::noRoot, 0},  // no real root
        {{0.5, 0, 0, 0}, pet::thresholdstatus::notLinear, 0},
    };
    for (const auto& c : cases) {
        // Starts outside 0..1, so a status of ok without a written threshold would fail the
        // comparison below.
        double x0 = -1;
        EXPECT_EQ(pet::SunshineThreshold(c.cs, x0), c.status);
        if (c.status == pet::thresholdstatus::ok) {
            // The expected values are rounded to five decimals, hence a tolerance of half a unit
            // in the fifth.
            EXPECT_NEAR(x0, c.x0, 5e-6);
        }
    }
    double lo = 0, hi = 0;
    // The arguments are p and q of x^2 + p x + q, and the return value is the number of real
    // roots: x^2 - 3 x + 2 has 1 and 2, in ascending order.
    EXPECT_EQ(verdunstungsmodellklasse::SolveQuadratic(-3, 2, lo, hi), 2);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    EXPECT_EQ(verdunstungsmodellklasse::SolveQuadratic(-2, 1, lo, hi), 1);
    EXPECT_EQ(verdunstungsmodellklasse::SolveQuadratic(0, 1, lo, hi), 0);
    // Without a real root both outputs are 0, which could be mistaken for a root. Callers have to
    // go by the returned count.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST(EvapotranspirationSection, OptionalItemsAndNames) {
    // Item 30 missing, one character long, or a statistic.
    for (const char* item : {"", "x", "clouds.txt 1001"}) {
        Domain d(1, 1);
        PenmanMonteithInputs(d);
        Section s;
        s.cloudiness = item;
        auto et = d.Make(s);
        // An item shorter than three characters counts as absent. The output then falls back to
        // the name "cloudiness" with code 0, and its statistic is off.
        const bool on = std::string(item).size() >= 3;
        EXPECT_EQ(et->cloudinessOut.statName, on ? "clouds.txt" : "cloudiness") << item;
        EXPECT_EQ(et->cloudinessOut.statcode, on ? 1001 : 0) << item;
        EXPECT_EQ(et->cloudinessStat.stat->IsOn(), on) << item;
    }
    // Layer names: "_Layer_k" before the last '.' of the file name itself.
    const std::pair<const char*, const char*> names[] = {
        {"etp.grd", "etp_Layer_1.grd"},
        {"out/etp.v2.asc", "out/etp.v2_Layer_1.asc"},
        {"../out/etp", "../out/etp_Layer_1"},
        {"etp", "etp_Layer_1"},
    };
    for (auto& [in, out] : names) EXPECT_EQ(verdunstungsmodellklasse::LayerName(in, 1), out);

    // With one layer the layer grid is written as etp_Layer_1.grd; a grid that holds
    // a used entry is never taken over.
    Domain d(1, 1);
    PenmanMonteithInputs(d);
    Section s;
    s.etpGrid = "etp.grd";
    auto et = d.Make(s);
    // Index 0 of potTranspirationIndex is the cell total and index 1 the first layer; both are
    // positions in the grid table.
    const gridtableentry& e1 = d.table->entries[static_cast<size_t>(et->potTranspirationIndex[1])];
    EXPECT_EQ(e1.fileName, "etp_Layer_1.grd");
    EXPECT_EQ(e1.identifier, "pot_transpiration1");
    EXPECT_EQ(d.table->entries[static_cast<size_t>(et->potTranspirationIndex[0])].fileName, "etp.grd");
    // The carried sunshine starts at 0.5 on construction, so a dark step before any lit one has a
    // value to use.
    EXPECT_EQ(d.Grid("SSDTemp")[1][1], 0.5);
}

TEST(EvapotranspirationSection, NetRadiationIsPreferredAndLakesNeedNoUnits) {
    Domain d(1, 1);
    PenmanMonteithInputs(d);
    // Added beside the global radiation from PenmanMonteithInputs, so the module has a choice
    // between the two.
    gridmatrix net = d.AddGrid("net_radiation", 1000);
    d.AddGrid("lake_codes", 1);
    d.AddGrid("ponding_storage", 5);
    // Units are counted from 1 and entry 0 stays unused, so one unit needs two entries.
    d.hrus.resize(2);
    d.hrus[1].row = d.hrus[1].column = 1;
    d.AddGrid("HydrologicResponseUnits", 1);
    d.AddGrid("MasterHydrologicResponseUnits", 1);
    Section s;
    auto et = d.Make(s, "[lake_model]\n1\n1\n0.08\n0.001\n");
    // Compares the grid pointers, not cell values: the module has to work on the net radiation
    // grid itself.
    EXPECT_EQ(et->radiation, net);
    EXPECT_TRUE(et->netRadiationGiven);
    // In HRU mode the lake modelling is off.
    et->ReadLakeModelSettings("[lake_model]");
    // The same lake body and lake grids give lakeSwitch 1 in LakeCellsEvaporateLikeWetBareSoil,
    // which has no unit grids. The units make the difference.
    EXPECT_EQ(et->lakeSwitch, 0);
}

// A transmissivity whose amplitude exceeds its mean is negative part of the year: it is
// refused where the clear-sky radiation reads it (methods 1 and 3 without both radiation
// and sunshine grids) and left as written where nothing does.
TEST(EvapotranspirationSection, TransmissivityIsJudgedWhereItIsUsed) {
    // One input set for methods 2 and 4. It holds no radiation or sunshine grid.
    const auto hamonOrHaude = [](Domain& d) {
        d.AddGrid("temperature", 10);
        d.AddGrid("temperature_14", 12);
        d.AddGrid("air_humidity_14", 0.6);
        d.AddGrid("landuse1", 1);
    };
    const struct {
        const char* name;
        const char* method;
        std::function<void(Domain&)> inputs;
        bool refused;
    } cases[] = {
        {"Penman-Monteith with radiation alone", "1", PenmanMonteithInputs, true},
        {"Penman-Monteith with radiation and sunshine grids", "1",
         [](Domain& d) {
             // With sunshine given as well, the relative radiation comes from the sunshine
             // relation, and the clear-sky sum that would read the transmissivity is not needed.
             PenmanMonteithInputs(d);
             d.AddGrid("sunshine_duration", 0.5);
         },
         false},
        {"Wendling with radiation alone", "3", PenmanMonteithInputs, true},
        {"Hamon", "2", hamonOrHaude, false},
        {"Haude", "4", hamonOrHaude, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Domain d(1, 1);
        c.inputs(d);
        Section s;
        s.method = c.method;
        // Mean 0.05 with amplitude 0.1 would fall to 0.05 - 0.1 = -0.05 at the low point of the
        // year.
        s.transmissivity = "0.05 0.1";
        // Shared by both branches: refused cases must log this text, and accepted ones must not
        // log it even as a warning.
        const std::string refusal = "transmissivity mean = 0.05 is below the size of its annual amplitude 0.1: the "
                                    "transmissivity would be negative part of the year";
        if (c.refused) {
            EXPECT_EQ(d.MakeFails(s), 17);
            EXPECT_NE(d.Messages().find("control.txt, line 29: [evapotranspiration]: " + refusal), std::string::npos)
                << d.Messages();
        } else {
            EXPECT_NO_THROW(d.Make(s)) << d.Messages();
            EXPECT_EQ(d.Messages().find(refusal), std::string::npos) << d.Messages();
        }
    }
}

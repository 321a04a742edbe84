// The freezing curve of a snow type of [LayeredSnowProperties], as the heat steps use
// it, against the table the manual prints of it (docs/control-file.md): the liquid share
// of a saturated layer at -0.1, -0.5 and -1 degrees C, and the temperature at which a
// layer of 300 kg/m3 holds half of its water liquid, or one eleventh of it (a layer
// drained to a holding capacity of a tenth of its ice). The curve is the van Genuchten
// retention at the suction dTModFactor x |T|, shifted by the freezing-point depression of
// a layer that is not saturated, so the table is computed here by the program's own
// lookups and a snow hydrologist can choose alpha and Par_n from it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "settings/soil_table.h"
#include "table_test_fixture.h"

namespace {

constexpr double kFactor = 1.22;  // dTModFactor of the manual's [heat_transfer] section

struct curveRow {
    double alpha, n;
    double liquid[3];   // saturated layer at -0.1, -0.5, -1 degrees C
    double tHalf;       // degrees C, layer of 300 kg/m3 half liquid
    double tDrained;    // degrees C, layer of 300 kg/m3 with 1/11 of its water liquid
};

// A one-layer snow type (the manual's second layer: theta_sat 0.65, theta_res 0.02).
std::unique_ptr<SoilTable> SnowType(TableFixture& f, double alpha, double n) {
    std::ostringstream s;
    s << "[soil_table]\n1\n1 snow { method = MultipleHorizons; layers = 1; thickness = 0.08; ksat = 1e-4;"
      << " theta_sat = 0.65; theta_res = 0.02; alpha = " << alpha << "; Par_n = " << n << "; }\n";
    f.control(s.str());
    std::unique_ptr<SoilTable> t = SoilTable::Read(f.obj);
    (*t)[1].MakeFreezingCurveTables(1, kFactor);
    return t;
}

// Temperature at which the lookup gives the liquid share F at water content theta.
double TemperatureOf(const soiltyperecord& rec, double F, double theta) {
    double cold = rec.freezingLimit, warm = 0;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (cold + warm);
        (rec.UnfrozenFractionAt(1, mid, theta) < F ? cold : warm) = mid;
    }
    return 0.5 * (cold + warm);
}

curveRow Compute(double alpha, double n) {
    TableFixture f;
    std::unique_ptr<SoilTable> t = SnowType(f, alpha, n);
    const soiltyperecord& rec = (*t)[1];
    curveRow r{alpha, n, {}, 0, 0};
    const double T[3] = {-0.1, -0.5, -1.0};
    for (int i = 0; i < 3; ++i) r.liquid[i] = rec.UnfrozenFractionAt(1, T[i], 0.65);
    r.tHalf = TemperatureOf(rec, 0.5, 0.3);
    r.tDrained = TemperatureOf(rec, 1.0 / 11, 0.3);
    return r;
}

// Rows of the manual's table: "| alpha | Par_n | 3 liquid shares in % | two temperatures |".
std::vector<curveRow> ManualRows() {
    std::ifstream in(std::string(PLUVO_SOURCE_DIR) + "/docs/control-file.md");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head = "| `alpha` [1/m] | `Par_n` | liquid at -0.1 °C";
    const size_t at = text.find(head);
    std::vector<curveRow> rows;
    if (at == std::string::npos) return rows;
    std::istringstream lines(text.substr(at));
    std::string line;
    std::getline(lines, line);  // header
    std::getline(lines, line);  // rule
    const std::string num = R"(\s*(-?[0-9.]+)\s*)";
    const std::regex row("^\\|" + num + "\\|" + num + "\\|" + num + "%\\s*\\|" + num + "%\\s*\\|" + num + "%\\s*\\|" +
                         num + "\\|" + num + "\\|.*$");
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "manual row not understood: " << line;
            continue;
        }
        curveRow r{};
        r.alpha = std::stod(m[1]);
        r.n = std::stod(m[2]);
        for (int i = 0; i < 3; ++i) r.liquid[i] = std::stod(m[3 + i]) / 100;
        r.tHalf = std::stod(m[6]);
        r.tDrained = std::stod(m[7]);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

// The table's rows as the program computes them, to print when the manual lacks them.
std::string ComputedRows() {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    for (const double alpha : {10.0, 30.0, 100.0})
        for (const double n : {2.5, 5.0}) {
            const curveRow c = Compute(alpha, n);
            s.precision(1);
            s << "| " << alpha << " | " << n << " | " << 100 * c.liquid[0] << " % | " << 100 * c.liquid[1] << " % | "
              << 100 * c.liquid[2] << " % | ";
            s.precision(2);
            s << c.tHalf << " | " << c.tDrained << " |\n";
        }
    return s.str();
}

TEST(SnowFreezingCurve, ManualTableIsTheProgramsCurve) {
    const std::vector<curveRow> rows = ManualRows();
    ASSERT_GE(rows.size(), 4u) << "the manual's table of snow freezing curves is missing; the program's:\n"
                               << ComputedRows();
    bool printedPair = false;
    for (const curveRow& m : rows) {
        SCOPED_TRACE("alpha " + std::to_string(m.alpha) + ", Par_n " + std::to_string(m.n));
        const curveRow c = Compute(m.alpha, m.n);
        // The manual prints shares to 0.1 % and temperatures to 0.01 K.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.liquid[i], c.liquid[i], 0.0006);
        EXPECT_NEAR(m.tHalf, c.tHalf, 0.006);
        EXPECT_NEAR(m.tDrained, c.tDrained, 0.006);
        if (m.alpha == 10 && m.n == 2.5) printedPair = true;
    }
    EXPECT_TRUE(printedPair) << "the table leaves out the printed snow type (alpha 10, Par_n 2.5)";
}

// The manual's words on the printed snow type: a layer of it holds liquid water well
// below 0 degrees C and drains at a few tenths of a degree below it.
TEST(SnowFreezingCurve, PrintedSnowTypeHoldsLiquidBelowZero) {
    const curveRow c = Compute(10, 2.5);
    EXPECT_NEAR(c.liquid[2], 0.0234, 0.0005);  // 2.4 % liquid at -1 degree C when saturated
    EXPECT_LT(c.tDrained, -0.3);
    // A steeper curve (larger alpha and Par_n) keeps the pack within a few hundredths of 0.
    const curveRow steep = Compute(100, 5);
    EXPECT_GT(steep.tDrained, -0.05);
}

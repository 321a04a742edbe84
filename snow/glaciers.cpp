// Glaciers of the snow model: the [ice_firn] section, the glacier grids and statistics,
// the per-subbasin glacier shares, the seasonal radiation factors and the melt kernels.
#include "snow/glaciers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "framework/control_ranges.h"
#include "framework/plausible_bands.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"
#include "framework/value_ranges.h"
#include "snow/snow_module.h"
#include "framework/switch_sets.h"

namespace glacierkernel {

// Computes the melt of one step for one cell from the temperature excess over T0, less in.u. The
// static methods take ice or firn from glacierValue and leave firn and firnTotal alone. The
// dynamic ones decide by firnTotal, take firn melt out of the layers and hand back the new sum
// through firnTotal. For the dynamic methods with firnLevels above 0, firn must therefore point to
// entries 0 to firnLevels.
icefirnresult IceFirnMelt(const parameters& p, const icefirninput& in, double* firn, double& firnTotal) {
    icefirnresult out;
    // The excess may be negative. It is not cut here, because the tests against 0 further down
    // drop whatever melt comes out negative.
    const double d = in.T - in.T0;
    const bool radiation = UsesRadiation(p.method);
    // The degree-day factors and MF are divided by spd, while the radiation term is used as it is.
    // With DDFice = 6, d = 4 and spd = 24 the rate is 6 * 4 / 24 = 1 per step.
    const double iceRate = radiation ? (p.MF / in.spd + in.iceRadiationFactor * in.I) * d : p.DDFice * d / in.spd;
    const double firnRate = radiation ? (p.MF / in.spd + in.snowRadiationFactor * in.I) * d : p.DDFfirn * d / in.spd;
    // Values other than 1 and 2 melt nothing here, so out keeps the state it was created with.
    if (!IsDynamic(p.method)) {
        // The glacier grid tells ice (1) from firn (2).
        if (in.glacierValue == 1) {
            // Debris scales the melt rate of ice before in.u is taken off. Firn gets no debris
            // factor in either branch.
            const double x = in.debris * iceRate - in.u;
            if (x > 0) out.ice = x;
        } else if (in.glacierValue == 2) {
            const double y = firnRate - in.u;
            if (y > 0) out.firn = y;
        }
        return out;
    }
    double v = 0;
    // No firn left means the ice lies bare. In this case v stays 0, so the layer loop below melts
    // nothing and just cleans up nodata and sums.
    if (firnTotal <= 0) {
        const double x = in.debris * iceRate - in.u;
        if (x > 0) out.ice = x;
    } else {
        v = firnRate - in.u;
        if (v > 0) out.firn = v;
        else v = 0;
    }
    // Firn melt comes out of the layers from the top; what they cannot give melts ice
    // (and is firn melt no more: the step melts v in all).
    const double asked = v;
    // Example with layers of 3 and 5 and v = 10: the first layer gives 3 and leaves 7, the second
    // gives 5 and leaves 2. Then out.firn = 10 - 2 = 8, out.ice = 2 and the new total is 0.
    double sum = 0;
    for (int k = 1; k <= p.firnLevels; ++k) {
        double& layer = firn[k];
        // Cells without glacier are set up with nodata in their layers. A cell that became glacier
        // later would otherwise add nodata to the sum or give melt from it.
        if (layer == p.nodata) layer = 0;
        if (v > 0) {
            if (layer - v >= 0) {
                layer -= v;
                v = 0;
            } else {
                v -= layer;
                layer = 0;
            }
        }
        // The loop goes on after v has reached 0, because the sum has to take in the layers that
        // were not touched.
        sum += layer;
    }
    // The remainder was worked out with the firn rate and goes to ice unchanged, without the ice
    // rate or the debris factor. With firnLevels = 0 the loop does not run, so the whole of v ends
    // up here and out.firn becomes 0.
    out.ice += v;
    if (v > 0) out.firn = asked - v;
    // Entry 0 of the stack and firnTotal have to hold the same sum, since the next step chooses
    // between ice and firn by the total.
    if (p.firnLevels > 0) {
        firnTotal = sum;
        firn[0] = sum;
    } else {
        // Without layers no firn can be held, so a positive total is cleared and the next step
        // takes the branch for bare ice.
        firnTotal = 0;
    }
    return out;
}

// Routes the melt of ice, firn and snow through one linear storage each. The three outflows are
// passed by reference and carry the state from step to step, so the caller has to keep them per
// subbasin.
double GlacierRunoffStep(const parameters& p, double Mi, double Mf, double Ms, double g, double countOverWeight,
                         double& Qice, double& Qfirn, double& Qsnow) {
    // The inputs refer to the whole subbasin and the storages to its glacier share g, hence the
    // division here and the factor g in the result. With g = 0.25 an Mi of 2 enters the ice
    // storage as 8, and outflows adding up to 3 return 3 * 0.25 = 0.75, times countOverWeight.
    if (g > 0) {
        LinearStorageStep(Qice, p.kIce, Mi / g);
        LinearStorageStep(Qfirn, p.kFirn, Mf / g);
        LinearStorageStep(Qsnow, p.kSnow, Ms / g);
    } else {
        // This also keeps the division by g away from 0. The storages are emptied and the result
        // is 0, so a caller that still needs what they held must take it before this call.
        Qice = Qfirn = Qsnow = 0;
    }
    return (Qice + Qfirn + Qsnow) * g * countOverWeight;
}

}  // namespace glacierkernel

// ---------------------------------------------------------------- section

namespace {
const char* kFatalHead = "FATAL: \n------------- Fatal Error: -------------\n";


// Reads count numbers in free format (line ends skipped before each), then skips the
// rest of the last number's line (into rest when given). Returns how many were read.
int ReadNumbers(controlfile& f, double* values, int count, std::string* rest = nullptr) {
    // Entries behind the returned count keep what the caller put there. ReadGlacierSection relies
    // on this for the optional last row, whose defaults are already in the array.
    int n = 0;
    for (; n < count; ++n) {
        std::string word;
        if (f.readToken(word) != controlfile::OK) break;
        double v = 0;
        if (!ParseFiniteNumber(word, v)) break;
        values[n] = v;
    }
    // The skip also runs after a failed read, so the next read starts on a new line whatever the
    // outcome.
    f.skipRestOfLine(rest);
    return n;
}

// The bound keeps the later casts to int within range. It is strict, so 2147483646 passes and
// 2147483647 does not.
bool IsWholeNumber(double v) { return v == std::floor(v) && std::fabs(v) < 2147483647.0; }
}  // namespace

// Reads the section by position: the order of the read calls is the order of the entries in the
// control file, so a call moved or added here changes the file format. Static methods stop after
// the statistic names; dynamic ones go on with firn, mass balance, volume-area and snow-on-glacier
// entries. The grids themselves are made later from the names and write codes kept here.
void schneemodellklasse::ReadGlacierSection() {
    glacierkernel::parameters& g = gpar;
    OpenControlFile();
    FindSection("[ice_firn]", true);
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &g.method, "Glacier-Method for ");
    CheckSwitch(msg, f, "[ice_firn]", "method", g.method, 80,
                "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
                "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
                "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
                "model)");
    // The method decides which grids are bound and how long the section is, so it has to be known
    // before anything else is read.
    const bool dynamic = glacierkernel::IsDynamic(g.method);
    debris = BindOptional("debris_on_glaciers");
    if (!dynamic) {
        glacierGrid = Bind("ice_firn");
        CheckGlacierFractions("ice_firn");
    } else {
        // The row range is widened before the grid is checked, because CheckGlacierFractions and
        // CheckGlacierCodes both loop from snowFirstRow to snowLastRow. MakeGlacierGrids takes the
        // same range for the dynamic state grids.
        wholeGrid = true;
        snowFirstRow = 1;
        snowLastRow = nrows;
        glacierGrid = Bind("GlacierizedCells");
        CheckGlacierFractions("GlacierizedCells");
        glacierCodesIndex = GetGridIndexOrFail("GlacierCodes");
        // CheckGlacierCodes compares the codes with glacierGrid, so both grids must be bound
        // before it is called.
        glacierCodes = Entry(glacierCodesIndex).grid;
        CheckGlacierCodes();
    }
    // Melt factors, storages and firn are never negative; a recession constant of 0
    // has no outflow rule (the ranges of the one table of control ranges).
    auto check = [&](const char* key, double v) {
        // The line reported is that of the last token read, so a check has to follow its read
        // before the next value is fetched.
        CheckControlRange(msg, {f.name(), f.tokenLine(), "[ice_firn]"}, "[ice_firn]", key, v, 80);
    };
    ReadControlValue(f, "%lf", &g.DDFice, "DDFice  for ");
    check("DDFice", g.DDFice);
    ReadControlValue(f, "%lf", &g.DDFfirn, "DDFfirn for ");
    check("DDFfirn", g.DDFfirn);
    ReadControlValue(f, "%lf", &g.DDFsnow, "DDFsnow for ");
    check("DDFsnow", g.DDFsnow);
    ReadControlValue(f, "%lf", &g.MF, "MF  for ");
    check("MF", g.MF);
    // Radiation factors of the seasonal melt: 0 or more.
    auto declared = [&](const char* key, double v) {
        CheckControlRange(msg, {f.name(), f.tokenLine(), "[ice_firn]"}, "[ice_firn]", key, v, 80);
    };
    ReadControlValue(f, "%lf", &g.AiceMin, "Aice_min for ");
    declared("Aice_min", g.AiceMin);
    // The read of the maximum moves tokenLine on, so the line of the minimum is kept for the
    // warning below. The snow pair does the same with asnowLine.
    const long aiceLine = f.tokenLine();
    ReadControlValue(f, "%lf", &g.AiceMax, "Aice_max for ");
    declared("Aice_max", g.AiceMax);
    ReadControlValue(f, "%lf", &g.AsnowMin, "Asnow_min for ");
    declared("Asnow_min", g.AsnowMin);
    const long asnowLine = f.tokenLine();
    ReadControlValue(f, "%lf", &g.AsnowMax, "Asnow_max for ");
    declared("Asnow_max", g.AsnowMax);
    // The seasonal factor is mean + amplitude x sin((d - 80) 2 pi / 365): largest in June
    // when _min is below _max, largest in December when it is above (a southern glacier's
    // season). Named where the basin lies north of the equator, where it is most likely
    // a slip.
    for (const auto& [low, high, name, line] :
         {std::tuple{g.AiceMin, g.AiceMax, "Aice", aiceLine}, {g.AsnowMin, g.AsnowMax, "Asnow", asnowLine}})
        if (low > high && latitude >= 0)
            *msg << "WARNING: " << f.name() << ", line " << line << ": [ice_firn]: " << name
                 << "_min = " << ValueText(low) << " is above " << name << "_max = " << ValueText(high)
                 << ": the seasonal factor is largest in December and smallest in June, the season of a "
                    "southern glacier, though the basin lies at latitude "
                 << ValueText(latitude) << " (are the two swapped?)" << "[end-entry]";
    ReadControlValue(f, "%lf", &g.kIce, "kice_els for ");
    check("kice_els", g.kIce);
    ReadControlValue(f, "%lf", &g.kFirn, "kfirn_els ");
    check("kfirn_els", g.kFirn);
    ReadControlValue(f, "%lf", &g.kSnow, "ksnow_els for ");
    check("ksnow_els", g.kSnow);
    // These three initial outflows are kept as read; SetUpGlacierPart gives them to the
    // glacierised subbasins.
    ReadControlValue(f, "%lf", &g.Qice0, "initial Qice_els for ");
    check("Qice_els", g.Qice0);
    ReadControlValue(f, "%lf", &g.Qfirn0, "initial Qfirn_els ");
    check("Qfirn_els", g.Qfirn0);
    ReadControlValue(f, "%lf", &g.Qsnow0, "initial Qsnow_els for ");
    check("Qsnow_els", g.Qsnow0);
    ReadControlValue(f, "%s", &meltFirn.file, "name of the firn grid for ");
    ReadControlValue(f, "%d", &meltFirn.writecode, "write code for firn grid for ");
    ReadNameAndCode(stats[ST_GL_FIRN].file, stats[ST_GL_FIRN].code, "name of the qfirn-statistic-file for ");
    ReadControlValue(f, "%s", &meltIce.file, "name of the ice grid for ");
    ReadControlValue(f, "%d", &meltIce.writecode, "write code for ice grid for ");
    ReadNameAndCode(stats[ST_GL_ICE].file, stats[ST_GL_ICE].code, "name of the qice-statistic-file for ");
    ReadNameAndCode(stats[ST_GL_TOTAL].file, stats[ST_GL_TOTAL].code, "name of the qglac-statistic-file for ");
    if (!dynamic) {
        // The snow-melt statistic takes the total's code and a name made from it.
        const std::string& name = stats[ST_GL_TOTAL].file;
        // Just the last dot counts, so dots earlier in the name stay in the front part.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            *msg << "FATAL: the name of the qglac-statistic-file in [ice_firn] of " << ControlSourceName(controlFileName) << " (\""
                 << name << "\") has no '.'; the name of the snow melt statistic on glaciers is made from it "
                 << "as <name before the last '.'>_qsgl_<rest>" << "[end-entry]";
            throw 103;
        }
        // From glac.sub.stat the name glac.sub_qsgl_.stat is made, because the second part still
        // begins with the dot.
        stats[ST_GL_SNOW].file = name.substr(0, dot) + "_qsgl_" + name.substr(dot);
        stats[ST_GL_SNOW].code = stats[ST_GL_TOTAL].code;
        // The static section has no entry for this statistic, while SetUpGlacierPart sets it up
        // for both kinds of method. Name and code are therefore cleared rather than left as they
        // were.
        stats[ST_NOGLAC_STORAGE].file.clear();
        stats[ST_NOGLAC_STORAGE].code = 0;
        // The static section holds no scaling factor either, so the neutral 1 is set.
        g.debrisScaling = 1.0;
        CloseControlFile();
        return;
    }
    ReadNameAndCode(stats[ST_GL_SNOW].file, stats[ST_GL_SNOW].code, "name of the qSnowOnGlac-statistic-file for ");
    ReadControlValue(f, "%d", &g.readGrids, "read grid parameter for glacier model ");
    // With 1, MakeGlacierGrids reads the glacier state from files; otherwise it builds the firn
    // from the elevation and makes new grids.
    g.readGrids = CheckSwitch(msg, f, "[ice_firn]", "read grids", g.readGrids, 17);
    // One buffer serves the three rows that follow. The values of a row must be stored in gpar
    // before the next ReadNumbers overwrites them.
    double v[4] = {0, 0, 0, 0};
    std::string rest;
    // The lambda holds rest by reference and so sees the remainder of the row read last. It has to
    // be called before the next row is read.
    auto surplus = [&](const char* row, int holds) { WarnRowSurplus(f.name(), f.tokenLine(), rest, row, holds); };
    if (ReadNumbers(f, v, 3, &rest) != 3 || !IsWholeNumber(v[0])) {
        *msg << kFatalHead << "Could not read the three parameters firn_levels (int),\n"
             << "firn_base (double), and deltafirnper100m (double)  \n" << "for dynamic glacier modelling "
             << "[end-entry]";
        throw 80;
    }
    // The count is checked as long long before it is cut to int. A count of 0 is allowed and means
    // a glacier without firn layers.
    CheckCountRange(msg, {f.name(), f.tokenLine(), "[ice_firn]"}, "firn_levels", static_cast<long long>(v[0]),
                    0, glacierkernel::kMaxFirnLevels, 80);
    // No range is checked for firn_base, which may lie at any elevation.
    check("deltafirnper100m", v[2]);
    surplus("the line of firn_levels, firn_base and deltafirnper100m of [ice_firn]", 3);
    // This count applies when the firn is built anew. ReadFirnStack replaces it with the number of
    // levels in the file.
    g.firnLevels = static_cast<int>(v[0]);
    g.firnBase = v[1];
    g.deltaFirnPer100m = v[2];
    if (ReadNumbers(f, v, 2, &rest) != 2 || !IsWholeNumber(v[0]) || !IsWholeNumber(v[1])) {
        *msg << kFatalHead << "Could not read the two parameters GMBEvalDay (int 1...31)\n"
             << "and GMBEvalMonth (int 1..12) for dynamic glacier modelling " << "[end-entry]";
        throw 80;
    }
    surplus("the line of GMBEvalDay and GMBEvalMonth of [ice_firn]", 2);
    g.evalDay = static_cast<int>(v[0]);
    g.evalMonth = static_cast<int>(v[1]);
    if (ReadNumbers(f, v, 4, &rest) != 4 || !IsWholeNumber(v[2]) || !IsWholeNumber(v[3])) {
        *msg << kFatalHead
             << "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n"
             << "for Volume-Area-Relation in dynamic glacier modelling " << "[end-entry]";
        throw 80;
    }
    surplus("the line of VAscaling, VAexponent, numElevBands and extraWeightFactorBand0 of [ice_firn]", 4);
    check("VAscaling", v[0]);
    check("VAexponent", v[1]);
    // At least one elevation band is required, whereas extraWeightFactorBand0 may be 0.
    CheckCountRange(msg, {f.name(), f.tokenLine(), "[ice_firn]"}, "numElevBands",
                    static_cast<long long>(v[2]), 1, glacierkernel::kMaxElevationBands, 80);
    CheckCountRange(msg, {f.name(), f.tokenLine(), "[ice_firn]"}, "extraWeightFactorBand0",
                    static_cast<long long>(v[3]), 0, glacierkernel::kMaxElevationBands, 80);
    g.VAscaling = v[0];
    g.VAexponent = v[1];
    g.numElevBands = static_cast<int>(v[2]);
    g.extraWeightBand0 = static_cast<int>(v[3]);
    // A day that no month can hold is not refused (the range is not enforced), but
    // without it the yearly update never runs.
    static const int monthLength[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first, so that the table is not indexed outside 1 to 12. Day 31 of month
    // 4 is named because April has 30 days, while day 29 of month 2 passes although it occurs in
    // leap years alone.
    if (g.evalMonth < 1 || g.evalMonth > 12 || g.evalDay < 1 || g.evalDay > monthLength[g.evalMonth])
        *msg << "WARNING: the glacier mass balance evaluation day " << g.evalDay << " of month " << g.evalMonth
             << " in [ice_firn] of " << ControlSourceName(controlFileName)
             << " never occurs: the yearly glacier update will not run" << "[end-entry]";
    ReadControlValue(f, "%s", &firnStack.file, "name of the firn stack for ");
    ReadControlValue(f, "%d", &firnStack.writecode, "write code for the firn stack in ");
    ReadNameAndCode(stats[ST_WE_FIRN].file, stats[ST_WE_FIRN].code, "name of the firn-statistic-file for ");
    ReadControlValue(f, "%s", &massBalance.file, "name of the glacier mass balance grid for ");
    ReadControlValue(f, "%d", &massBalance.writecode, "write code for glacier mass balance grid in ");
    ReadControlValue(f, "%s", &oldMassBalance.file, "name of the glacier mass balance grid (old reference) for ");
    ReadControlValue(f, "%d", &oldMassBalance.writecode,
                     "write code for glacier mass balance grid (old reference) in ");
    ReadNameAndCode(stats[ST_GMB_SUB].file, stats[ST_GMB_SUB].code,
                    "name of the glacier mass balance statistics file (1) for ");
    ReadNameAndCode(stats[ST_GMB_GLAC].file, stats[ST_GMB_GLAC].code,
                    "name of the glacier mass balance statistics file (2) for ");
    ReadControlValue(f, "%lf", &g.debrisScaling,
                     "global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    check("global debris scaling factor", g.debrisScaling);
    ReadNameAndCode(stats[ST_NOGLAC_STORAGE].file, stats[ST_NOGLAC_STORAGE].code,
                    "name of the sow statistics for snow on glacier for ");
    // Pairs a member grid with the prompts for its name and its write code. The pointer lets the
    // loop below fill the member directly.
    struct gi {
        owngrid* g;
        const char* name;
        const char* code;
    } items[] = {
        {&solidGlacier, "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
        {&liquidGlacier, "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
        {&totalGlacier, "name of the snow storage grid (total on glacierized fraction of cell) for ",
         "write code for snow storage grid (total on glacierized fraction of cell) in "},
        {&snowMeltGlacier, "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
        {&surfTempGlacier,
         "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
        {&snowTempGlacier, "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
        {&snowEvapGlacier, "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "},
    };
    // The order of the rows in items is the order of the entries in the control file. The two
    // temperature entries are read for every dynamic method, though MakeGlacierGrids makes their
    // grids just for the energy balance methods.
    for (const gi& i : items) {
        ReadControlValue(f, "%s", &i.g->file, i.name);
        ReadControlValue(f, "%d", &i.g->writecode, i.code);
    }
    // The buffer starts with the values gpar holds already, so an entry that is not read keeps its
    // default in the checks and afterwards.
    double opt[2] = {g.maxSnowPackToCreateGlacier, g.relSizeNewGlacier};
    std::string optRest;
    // The row may be missing: the end of the file or a word that is no number ends the read with a
    // count below 2. A count of 1 replaces the first value and leaves the second at its default.
    const int got = ReadNumbers(f, opt, 2, &optRest);
    if (got == 2)
        WarnRowSurplus(f.name(), f.tokenLine(), optRest,
                       "the line of maxSnowPackToCreateGlacier and relSizeNewGlacier of [ice_firn]", 2);
    if (got >= 1) g.maxSnowPackToCreateGlacier = opt[0];
    if (got >= 2) g.relSizeNewGlacier = opt[1];
    // The checks run for defaults as well as for values read, before the warning about a short row
    // is given.
    check("maxSnowPackToCreateGlacier", g.maxSnowPackToCreateGlacier);
    check("relSizeNewGlacier", g.relSizeNewGlacier);
    if (got < 2)
        *msg << "WARNING: \n------------- warning: -------------\n"
             << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
             << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
                "glaciers\n"
             << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
                "glacierized already, the rest is put into the glacier.\n"
             << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                "encompasses 25% of the cell"
             << "[end-entry]";
    CloseControlFile();
}

// Goes over the bound glacierGrid twice: first to count values above 1 for a single warning, then
// to stop with error 80 at the first value that is no fraction. The warning is thus written even
// if the run ends here. The identifier serves the messages; the values come from glacierGrid.
void schneemodellklasse::CheckGlacierFractions(const char* identifier) {
    // A glacierised fraction is nodata, or a finite number from 0 (values above 1
    // count as 1); anything else is named with its cell rather than taken as no glacier.
    // Cells above 1 are named once: a percentage typed for a fraction reads as a full glacier.
    long above = 0;
    // Position and value of the first cell above 1, for the message.
    int aboveRow = 0, aboveCol = 0;
    double firstValue = 0;
    for (int r = snowFirstRow; r <= snowLastRow; ++r) {
        if (!glacierGrid[r]) continue;
        // The counter is raised inside the condition, after the value tests, so it counts the
        // cells above 1 and is 0 just for the first of them. With two such cells, the message
        // names the first and adds "and 1 more cells above 1".
        for (int c = std::max(RowFirst(r), 1); c <= std::min(RowLast(r), ncols); ++c)
            if (std::isfinite(glacierGrid[r][c]) && glacierGrid[r][c] > 1 && above++ == 0)
                aboveRow = r, aboveCol = c, firstValue = glacierGrid[r][c];
    }
    if (above > 0) {
        const int index = GetGridIndex(identifier, false);
        *msg << "WARNING: the grid \"" << identifier << "\" (" << (index > 0 ? GridOrigin(index) : std::string())
             << ") holds the glacierised fraction " << firstValue << " at row " << aboveRow << ", column " << aboveCol
             << (above > 1 ? " and " + std::to_string(above - 1) + " more cells above 1" : std::string(" (above 1)"))
             << "; a fraction above 1 counts as 1 (a whole glacierised cell)" << "[end-entry]";
    }
    for (int r = snowFirstRow; r <= snowLastRow; ++r) {
        if (!glacierGrid[r]) continue;
        for (int c = std::max(RowFirst(r), 1); c <= std::min(RowLast(r), ncols); ++c) {
            const double v = glacierGrid[r][c];
            // Nodata is let through before the range test. NaN and infinity fail isfinite and are
            // refused like a negative fraction, for example -0.1.
            if (v == nodata || (std::isfinite(v) && v >= 0)) continue;
            const int index = GetGridIndex(identifier, false);
            *msg << "FATAL: the grid \"" << identifier << "\" (" << (index > 0 ? GridOrigin(index) : std::string())
                 << ") holds the glacierised fraction " << v << " at row " << r << ", column " << c
                 << "; a fraction must be a number from 0 to 1 (or the nodata value " << nodata << ")"
                 << "[end-entry]";
            throw 80;
        }
    }
}

// Makes sure that the dynamic model has something to work on: a code on each glacier cell, at
// least one glacier cell, and at least one positive code inside the basin. Any of these missing
// ends the run with error 80. The row range and both grids have to be set before.
void schneemodellklasse::CheckGlacierCodes() {
    bool anyGlacier = false, anyCode = false;
    for (int r = snowFirstRow; r <= snowLastRow; ++r) {
        if (!glacierGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const double gv = glacierGrid[r][c];
            // A row without codes counts as nodata, so a glacier cell in it is reported like any
            // other cell without a code.
            const double code = glacierCodes[r] ? glacierCodes[r][c] : nodata;
            if (gv > 0) {
                anyGlacier = true;
                // Here a code just has to differ from nodata. That it is above 0 is asked below,
                // and there for one cell of the basin, not for each.
                if (code == nodata) {
                    *msg << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
                            "having no valid value in \n"
                         << "GlacierCodes" << " (must be an integer ID for each separate glacier) at row " << r
                         << " and col " << c << "[end-entry]";
                    throw 80;
                }
            }
        }
    }
    if (!anyGlacier) {
        *msg << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
                "(all nodata or equal to 0)!"
             << "[end-entry]";
        throw 80;
    }
    // Cells outside the soil zone grid do not count, so codes that lie wholly beyond the basin
    // fail this test. The search ends with the row in which a code was found.
    for (int r = snowFirstRow; r <= snowLastRow && !anyCode; ++r) {
        if (!glacierCodes[r] || !soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c)
            if (soilZoneGrid[r][c] != nodata && glacierCodes[r][c] > 0) anyCode = true;
    }
    if (!anyCode) {
        *msg << "FATAL: \n----------- Fatal Error: ----------\nThe " << "GlacierCodes" << " grid ("
             << GridOrigin(glacierCodesIndex) << ")contains nodata values only. \n"
             << "Dynamic glacier modelling will not be possible without \n"
             << "distinct glacier codes for each glacier" << "[end-entry]";
        throw 80;
    }
}

// Glacier statistics, radiation factors, radiation grid, subbasin shares and storages.
void schneemodellklasse::SetUpGlacierPart() {
    // Needs the names and codes from ReadGlacierSection. These five statistics are set up for
    // static and dynamic methods alike.
    MakeStatistic(ST_GL_FIRN, "glacier_melt_from_firn_areas__", 5, true);
    MakeStatistic(ST_GL_ICE, "glacier_melt_from_ice_areas__", 5, true);
    MakeStatistic(ST_GL_SNOW, "snow_melt_from_ice_areas__", 5, true);
    MakeStatistic(ST_GL_TOTAL, "glacier_melt_total(firn+ice)__", 5, true);
    MakeStatistic(ST_NOGLAC_STORAGE, "snow_storage_in_mm_WITHOUT_GLACIERS_", 3, false);
    // Half the span is the amplitude, and the minimum plus that is the mean. A minimum of 2 and a
    // maximum of 6 give amplitude 2 and mean 4, so the sine runs from 2 to 6. A minimum above the
    // maximum gives a negative amplitude, which turns the season round.
    asnowAmplitude = (gpar.AsnowMax - gpar.AsnowMin) / 2;
    asnowMean = gpar.AsnowMin + asnowAmplitude;
    aiceAmplitude = (gpar.AiceMax - gpar.AiceMin) / 2;
    aiceMean = gpar.AiceMin + aiceAmplitude;
    // The radiation grid is bound for the methods whose melt rate uses it; for the others
    // glacierRadiation is not set here.
    if (glacierkernel::UsesRadiation(gpar.method))
        glacierRadiation = Entry(GetGridIndexOneOf3("global_radiation", "Ieff_max", "global_radiation")).grid;
    // Has to come before the storages are filled, because the loop below asks for the glacierised
    // flag of each subbasin.
    RecountGlacierFractions(true);
    // Subbasins are numbered from 1, so the vectors get one entry more than there are subbasins
    // and entry 0 stays unused by the loop.
    const size_t n = static_cast<size_t>(soilZones.count) + 1;
    Qice.assign(n, 0.0);
    Qfirn.assign(n, 0.0);
    Qsnow.assign(n, 0.0);
    // The initial outflows are those of the glacierised subbasins' storages: a subbasin
    // without glacier holds none (what its storages hold runs off, see GlacierRunoff).
    for (size_t i = 1; i < n; ++i) {
        if (!glacierFractions[i].glacierised) continue;
        Qice[i] = gpar.Qice0;
        Qfirn[i] = gpar.Qfirn0;
        Qsnow[i] = gpar.Qsnow0;
    }
    for (auto& a : glacierAcc) a.assign(n, zonerecord{});
    // The names of these three statistics are read for the dynamic methods alone.
    if (glacierkernel::IsDynamic(gpar.method)) {
        MakeStatistic(ST_WE_FIRN, "WE_in_firn_[mm_per_subbasin]", 4, true);
        MakeStatistic(ST_GMB_SUB, "glacier_mass_balance_[mm_per_subbasin]", 5, true);
        MakeStatistic(ST_GMB_GLAC, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true);
    }
}

// Adds up the glacier and free shares of the subbasins anew from the current glacierGrid. With
// resetAll the glacierised flags are cleared as well; without it they survive the recount while
// both sums start again from 0.
void schneemodellklasse::RecountGlacierFractions(bool resetAll) {
    glacierFractions.resize(static_cast<size_t>(soilZones.count) + 1);
    for (auto& rec : glacierFractions) {
        if (resetAll) rec.glacierised = 0;
        rec.glacierSum = rec.freeSum = 0;
    }
    // Runs over the whole grid and not over the snow rows, so the shares do not depend on
    // snowFirstRow and snowLastRow.
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r] || !glacierGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const double z = soilZoneGrid[r][c];
            // Written as a negation so that NaN is skipped too, along with nodata and anything
            // below it. Such a value must not reach the cast to long.
            if (!(z > nodata)) continue;
            const int i = soilZones.IndexOfCode(static_cast<long>(z));
            glacierkernel::AddToFraction(glacierFractions[static_cast<size_t>(i)], glacierGrid[r][c]);
        }
    }
}

// Works from the minimum and maximum themselves and not from asnowMean and asnowAmplitude, so it
// can be used before SetUpGlacierPart has run. The ice factor below is formed the same way.
double schneemodellklasse::SeasonalSnowRadiationFactor(long day, long month) const {
    return snowkernel::SeasonalFactor(gpar.AsnowMin, gpar.AsnowMax, DayOfYear(day, month));
}
double schneemodellklasse::SeasonalIceRadiationFactor(long day, long month) const {
    return snowkernel::SeasonalFactor(gpar.AiceMin, gpar.AiceMax, DayOfYear(day, month));
}

// ---------------------------------------------------------------- grids

void schneemodellklasse::MakeGlacierGrids() {
    // The two melt grids exist for every method; all that follows belongs to the dynamic ones.
    // ReadGlacierSection must have run, since it supplies file names, write codes and the row
    // range.
    MakeGrid(meltFirn, "melt_from_firn", firstRow, lastRow, SOIL_ZEROS, false);
    MakeGrid(meltIce, "melt_from_ice", firstRow, lastRow, SOIL_ZEROS, false);
    if (!glacierkernel::IsDynamic(gpar.method)) return;
    const int s0 = snowFirstRow, s1 = snowLastRow;
    const bool energy = snowkernel::IsEnergyBalanceMethod(par.method);
    // Taken before ReadFirnStack can change gpar.firnLevels. The branch that builds a new stack is
    // the one that uses it.
    const int levels = gpar.firnLevels;
    if (gpar.readGrids == 1) {
        // The glacier cells and codes (standard grids the yearly update changes) read
        // from files are part of the state read: the run writes them again under those
        // names, as it does its other state files.
        for (const char* identifier : {"GlacierizedCells", "GlacierCodes"})
            if (const int k = GetGridIndex(identifier, false)) {
                const std::string& file = Entry(k).fileName;
                if (!file.empty() && WasReadAsInput(file)) NoteStateInputFile(InputPath(file));
            }
        ReadFirnStack();
        ReadGridInto(massBalance, "GlacierMassBalance", s0, s1, 1, 0.0, true);
        ReadGridInto(oldMassBalance, "OldGlacierMassBalance", s0, s1, 1, 0.0, true);
        // Where just one of the two balances has a value, the other takes it over. A cell with
        // nodata and -300 ends up with -300 in both. Afterwards both grids have nodata in the same
        // cells, namely where neither file had a value.
        for (int r = s0; r <= s1; ++r) {
            double* a = massBalance.g[r];
            double* b = oldMassBalance.g[r];
            if (!a || !b) continue;
            for (int c = 1; c <= ncols; ++c) {
                if (a[c] == nodata && b[c] != nodata) a[c] = b[c];
                else if (b[c] == nodata && a[c] != nodata) b[c] = a[c];
            }
        }
        ReadGridInto(solidGlacier, "SolidSnowStorage_onGlacier", s0, s1, 1, 0.0, true);
        ReadGridInto(liquidGlacier, "LiquidSnowStorage_onGlacier", s0, s1, 1, 0.0, true);
        ReadGridInto(totalGlacier, "TotalSnowStorage_onGlacier", s0, s1, 1, 0.0, true);
        if (energy) {
            ReadGridInto(surfTempGlacier, "surftemp_onGlacier", firstRow, lastRow, 0, snowkernel::kMeltingPointK,
                         true);
            ReadGridInto(snowTempGlacier, "snowtemp_onGlacier", firstRow, lastRow, 0, snowkernel::kMeltingPointK,
                         true);
        }
    } else {
        // Initial firn: levels 1..n from the elevation above the firn base on glacier cells.
        firnStack.g = matrix(s0, s1, 1, ncols, nrows);
        firnStack.r0 = s0;
        firnStack.r1 = s1;
        firnStack.owned = true;
        // Entry 0 of a cell holds the sum of its levels 1 to n, the layout that IceFirnMelt
        // expects and writes back. The flat grid firnStack.g holds the same sum.
        firn = matrix3d(s0, s1, 1, ncols, levels, nrows);
        firnOwned = true;
        for (int r = s0; r <= s1; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                // A glacier cell needs a valid soil zone as well as a share above 0, so ice
                // outside the basin gets no firn.
                const bool glacier = soilZoneGrid[r] && soilZoneGrid[r][c] != nodata && glacierGrid[r] &&
                                     glacierGrid[r][c] > 0;
                const double per = glacier ? std::max(0.0, (elevation[r][c] - gpar.firnBase) * gpar.deltaFirnPer100m)
                                           : nodata;
                // Each level starts with the same amount, and 0 is the least, for cells at or
                // below the firn base. With 200 per level and 7 levels the total is 1400. Cells
                // without glacier hold nodata in all entries.
                for (int k = 1; k <= levels; ++k) firn[r][c][k] = per;
                const double total = glacier ? per * levels : nodata;
                firn[r][c][0] = total;
                firnStack.g[r][c] = total;
            }
        }
        firnStack.index = NextFreeGridIndex(nextFreeIndex);
        RegisterGrid(firnStack.index, firnStack.file, firnStack.g, firn, levels, "firn_WE_stack", firnStack.writecode,
                     s0, s1);
        // Moves the search start past the stack, so that the grids made next look for their index
        // behind it.
        nextFreeIndex = firnStack.index + 1;
        MakeGrid(massBalance, "GlacierMassBalance", s0, s1, SOIL_ZEROS, false);
        MakeGrid(oldMassBalance, "OldGlacierMassBalance", s0, s1, SOIL_ZEROS, false);
        MakeGrid(solidGlacier, "SolidSnowStorage_onGlacier", s0, s1, SOIL_ZEROS, false);
        MakeGrid(liquidGlacier, "LiquidSnowStorage_onGlacier", s0, s1, SOIL_ZEROS, false);
        MakeGrid(totalGlacier, "TotalSnowStorage_onGlacier", s0, s1, SOIL_ZEROS, false);
        if (energy) {
            MakeGrid(surfTempGlacier, "surftemp_onGlacier", s0, s1, SOIL_ZEROS, true);
            MakeGrid(snowTempGlacier, "snowtemp_onGlacier", s0, s1, SOIL_ZEROS, true);
        }
    }
    // The state a restart reads, and with dynamic glaciers the cells and codes the yearly
    // update changes.
    for (const owngrid* g : {&firnStack, &massBalance, &oldMassBalance, &solidGlacier, &liquidGlacier, &totalGlacier,
                             &surfTempGlacier, &snowTempGlacier})
        SetRestartState(g->index);
    for (const char* identifier : {"GlacierizedCells", "GlacierCodes"})
        if (const int k = GetGridIndex(identifier, false)) SetRestartState(k);
    if (energy) {
        // The section has no entry for this grid, so its file name is set here before the grid is
        // made. The two grids of old cells and codes below are named in the same way.
        energyBalanceGlacier.file = "EnergyBalance_onGlacier";
        MakeGrid(energyBalanceGlacier, "EnergyBalance_onGlacier", s0, s1, SOIL_ZEROS, true);
    }
    glacierCellsOld.file = "GlacierizedCellsOld";
    MakeGrid(glacierCellsOld, "GlacierizedCellsOld", s0, s1, ALL_ZERO, false);
    glacierCodesOld.file = "GlacierCodesOld";
    MakeGrid(glacierCodesOld, "GlacierCodesOld", s0, s1, ALL_ZERO, false);
    // The old grids start as copies of the present cells and codes, so they must be made and
    // filled after both inputs are bound. A row that an input lacks becomes nodata.
    for (int r = s0; r <= s1; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            glacierCellsOld.g[r][c] = glacierGrid[r] ? glacierGrid[r][c] : nodata;
            glacierCodesOld.g[r][c] = glacierCodes[r] ? glacierCodes[r][c] : nodata;
        }
    }
    MakeGrid(snowMeltGlacier, "SnowMelt_onGlacier", firstRow, lastRow, SOIL_ZEROS, false);
    MakeGrid(snowEvapGlacier, "SnowEvaporation_onGlacier", firstRow, lastRow, SOIL_ZEROS, false);
}

// Reads the firn layers of an earlier state and takes the number of levels from the file, which
// overrides firn_levels of the control file. Code that needs the level count must read
// gpar.firnLevels after this call.
void schneemodellklasse::ReadFirnStack() {
    gridstack s = nullptr;
    const int n = ReadStack(firnStack.file, &s, true);
    NoteStateInputFile(InputPath(firnStack.file));
    // The member takes over the stack that ReadStack has delivered, and firnOwned marks it as
    // belonging to this object.
    firn = s;
    firnOwned = true;
    gpar.firnLevels = n;
    firnStack.g = matrix(1, nrows, 1, ncols, nrows);
    firnStack.r0 = 1;
    firnStack.r1 = nrows;
    firnStack.owned = true;
    // The flat grid is filled from entry 0 without summing the levels, so the file has to hold the
    // total there. IceFirnMelt uses such a total to choose between firn and ice. Rows missing in
    // the stack become nodata.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) firnStack.g[r][c] = (firn[r] ? firn[r][c][0] : nodata);
    firnStack.index = NextFreeGridIndex(nextFreeIndex);
    // Registers the flat totals and the layers under one index, with the level count from the
    // file, just as for a newly built stack.
    RegisterGrid(firnStack.index, firnStack.file, firnStack.g, firn, n, "firn_WE_stack", firnStack.writecode, 1,
                 nrows);
    nextFreeIndex = firnStack.index + 1;
}

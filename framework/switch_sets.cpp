/*
 * Decides what a whole number given for a switch or method runs as. A table holds, per section and
 * key, ranges of values with their meaning, and the first range that covers the value settles it:
 * the value is accepted, or a warning is given and the range's replacement returned. A value in no
 * range is fatal and is thrown as the caller's error code. The variant that takes a control file
 * picks the set, holds back repeated warnings and leaves the rest to the general one.
 */
#include "framework/switch_sets.h"

#include <stdexcept>

#include "framework/controlfile.h"
#include "framework/messagestream.h"

namespace {

constexpr int kMin = INT_MIN + 1;  // INT_MIN itself marks "as written"
constexpr int kMax = INT_MAX;

// A sub-model's switch: 0 switches it off; any other value switches it on, and a value
// that selects no variant of the module runs as on (1), so that the module and every
// module wired to it agree that it is on.
std::vector<switchvalues> moduleSwitch(std::vector<switchvalues> variants = {}) {
    std::vector<switchvalues> v = {{0, 0, "0 (off)"}, {1, 1, "1 (on)"}};
    // Variants must stand before the catch-all ranges, which overlap them. With a variant 3, the
    // value 3 is found here and accepted, while 2 falls through to the last range, is warned of
    // and runs as 1.
    v.insert(v.end(), variants.begin(), variants.end());
    v.push_back({kMin, -1, "1 (on)", true, 1});
    v.push_back({2, kMax, "1 (on)", true, 1});
    return v;
}

// A part that runs at 1 only: any other value leaves it off.
std::vector<switchvalues> offOn() {
    // Replaces odd values by 0, where moduleSwitch replaces them by 1: a pond value of 2 gives a
    // warning and leaves the pond off.
    return {{0, 0, "0 (off)"}, {1, 1, "1 (on)"}, {kMin, -1, "0 (off)", true, 0}, {2, kMax, "0 (off)", true, 0}};
}

// Whether a module reads its start grids: only 1 reads them.
std::vector<switchvalues> readGrids() {
    return {{0, 0, "0 (not read)"},
            {1, 1, "1 (read)"},
            {kMin, -1, "0 (not read)", true, 0},
            {2, kMax, "0 (not read)", true, 0}};
}

// Accepted values that no entry above them covers are warned of; the entries are
// searched in order, so variants come before the catch-all runs of moduleSwitch.
const std::vector<switchset>& table() {
    // Built once, at the first call, and constant from then on, so references and pointers into it
    // stay valid for the run. The set with the empty section must stay first, because
    // FindSwitchSet falls back on front(). A set without catch-all ranges makes odd values fatal:
    // 5 as the [evapotranspiration] method ends in a throw, while 5 as the [radiation_correction]
    // method warns and runs as 2.
    static const std::vector<switchset> sets = {
        {"", "switch", moduleSwitch()},
        {"[radiation_correction]", "switch",
         moduleSwitch({{2, 2, "2 (on; the correction factors stay with the module)"}})},
        {"[SurfaceRoutingModel]", "switch", moduleSwitch({{3, 3, "3 (on; no flow between sub-basins)"}})},
        {"[groundwater_flow]", "switch", moduleSwitch({{3, 3, "3 (on; no flow between sub-basins)"}})},
        {"[routing_model]", "switch", moduleSwitch({{2, 2, "2 (on; observed discharge replaces the simulated "
                                                           "inflow of gauged sub-basins)"}})},
        {"[lake_model]", "switch", moduleSwitch()},
        {"[output_interval]",
         "routed-discharge unit",
         {{0, 0, "0 (mm per sub-basin)"},
          {1, 1, "1 (m3/s)"},
          {kMin, -1, "0 (mm per sub-basin)", true, 0},
          {2, kMax, "0 (mm per sub-basin)", true, 0}}},
        {"[output_interval]",
         "station-radius warning",
         {{0, 0, "0 (off)"}, {1, 1, "1 (on)"}, {kMin, -1, "1 (on)", true, 1}, {2, kMax, "1 (on)", true, 1}}},
        {"[radiation_correction]",
         "method",
         {{1, 1, "1 (cast shadows)"},
          {2, 2, "2 (cast shadows and corrected temperature)"},
          {3, 3, "3 (no cast shadows)"},
          {4, 4, "4 (no cast shadows, corrected temperature)"},
          {kMin, 0, "2 (cast shadows and corrected temperature)", true, 2},
          {5, kMax, "2 (cast shadows and corrected temperature)", true, 2}}},
        {"[evapotranspiration]",
         "method",
         {{1, 1, "1 (Penman-Monteith)"}, {2, 2, "2 (Hamon)"}, {3, 3, "3 (Wendling)"}, {4, 4, "4 (Haude)"}}},
        {"[interception_model]",
         "method",
         {{1, 1, "1 (after snow, evaporating the potential transpiration)"},
          {2, 2, "2 (after snow, evaporating the potential interception evaporation)"},
          {11, 11, "11 (as 1, before snow)"},
          {12, 12, "12 (as 2, before snow)"},
          {kMin, 10, "a method without interception evaporation (after snow)", true},
          {13, kMax, "a method without interception evaporation (before snow)", true}}},
        {"[snow_model]", "method", {{1, 14, "1 to 14"}}},
        {"[ice_firn]",
         "method",
         {{1, 1, "1 (degree-day)"},
          {2, 2, "2 (with radiation)"},
          {11, 11, "11 (as 1, dynamic glaciers)"},
          {12, 12, "12 (as 2, dynamic glaciers)"},
          {13, 13, "13 (dynamic glaciers, snow by the snow method)"}}},
        {"[permafrost]", "method", {{1, 1, "1 (alpha times the square root of time)"}}},
        {"[unsatzon_model]", "method",
         {{2, 2, "2 (fixed sub-step)"}, {3, 3, "3 (dynamic inner step)"}}},
        {"[unsatzon_model]",
         "surface water interaction",
         {{0, 0, "0 (off)"},
          {1, 1, "1 (exfiltration into the river)"},
          {2, kMax, "2 or more (also infiltration from the river)"},
          {kMin, -1, "1 (exfiltration into the river)", true, 1}}},
        {"[unsatzon_model]", "pond", offOn()},
        {"[unsatzon_model]", "drainage", offOn()},
        {"[unsatzon_model]", "clay", offOn()},
        {"[unsatzon_model]",
         "start-state mode",
         {{0, 0, "0 (computed)"},
          {1, 1, "1 (read, with the storage content file)"},
          {2, 2, "2 (groundwater table read, the rest computed)"},
          {3, 3, "3 (read, without the storage content file)"},
          {kMin, -1, "0 (computed)", true, 0},
          {4, kMax, "0 (computed)", true, 0}}},
        {"[snow_model]", "read grids", readGrids()},
        {"[ice_firn]", "read grids", readGrids()},
        {"[interception_model]", "read grids", readGrids()},
        {"[SiltingUpModel]", "read grids", readGrids()},
        {"[SurfaceRoutingModel]", "read grids", readGrids()},
        {"[groundwater_flow]", "read grids", readGrids()},
        {"[heat_transfer]",
         "switch",
         {{0, 0, "0 (off)"}, {1, kMax, "1 or more (on)"}, {kMin, -1, "0 (off)", true, 0}}},
        {"[heat_transfer]",
         "method",
         {{0, 10, "0 to 10 (explicit)"},
          {11, 11, "11 (implicit)"},
          {12, 12, "12 (implicit with water advection)"},
          {kMin, -1, "an explicit method (up to 10)", true},
          {13, kMax, "12 (implicit with water advection)", true}}},
        {"[LayeredSnowModel]",
         "switch",
         {{0, 0, "0 (off)"}, {1, kMax, "1 or more (on)"}, {kMin, -1, "0 (off)", true, 0}}},
        {"[SurfaceRoutingModel]",
         "method",
         {{1, 5, "1 to 5 (overland flow by terrain or water-surface slope)"},
          {6, 6, "6 (solved for the water-surface head)"}}},
        {"[groundwater_flow]", "method", {{1, 1, "1 (SOR)"}, {2, 2, "2 (line solver)"}}},
        {"[SpinUp]",
         "switch",
         {{0, 0, "0 (off)"},
          {1, 1, "1 (on)"},
          {kMin, -1, "a switch that reads the section but does not repeat the period", true},
          {2, kMax, "a switch that reads the section but does not repeat the period", true}}},
        {"[SpinUp]",
         "doTemperaturePreSpinUp",
         {{0, 0, "0 (off)"}, {1, 1, "1 (on)"}, {kMin, -1, "0 (off)", true, 0}, {2, kMax, "1 (on)", true, 1}}},
        {"[precipitation_correction]",
         "do_it",
         {{0, 0, "0 (off)"}, {1, 1, "1 (on)"}, {kMin, -1, "1 (on)", true, 1}, {2, kMax, "1 (on)", true, 1}}},
        {"[meteorological input]",
         "SzenUse",
         {{0, 0, "0 (no climate scenario)"},
          {1, 1, "1 (climate scenario)"},
          {kMin, -1, "0 (no climate scenario)", true, 0},
          {2, kMax, "0 (no climate scenario)", true, 0}}},
    };
    return sets;
}

// The first entry that covers value; null when none does.
const switchvalues* find(const switchset& set, int value) {
    // Both bounds belong to the range, so a single value is written with low equal to high.
    for (const switchvalues& v : set.values)
        if (value >= v.low && value <= v.high) return &v;
    return nullptr;
}

}  // namespace

const std::vector<switchset>& SwitchSets() { return table(); }

// Section and key must match exactly, brackets included. The section's own set wins over the
// general one for "switch", so a module with variants needs its own entry in the table.
const switchset& FindSwitchSet(const std::string& section, const std::string& key) {
    for (const switchset& s : table())
        if (section == s.section && key == s.key) return s;
    if (key == "switch") return table().front();
    // For other keys there is no fallback. This is a logic_error rather than an int code because
    // the section and key come from the calling code, not from the value being checked.
    throw std::logic_error("no set of values for " + key + " of " + section);
}

std::string SwitchSetText(const switchset& set) {
    std::string t;
    for (const switchvalues& v : set.values) {
        // Ranges that warn are left out, so the message offers only values accepted as they stand:
        // for a plain module switch "0 (off), 1 (on)".
        if (v.warn) continue;
        if (!t.empty()) t += ", ";
        t += v.meaning;
    }
    return t;
}

// Returns the value to run with, which can differ from the one passed in, so callers must go on
// with the result. A null msg silences the messages but changes neither the result nor the throw.
// The lead goes into the fatal message only.
int CheckSwitch(messagestream* msg, const valuesource& where, const switchset& set, int value, int errorCode,
                const std::string& lead) {
    const switchvalues* hit = find(set, value);
    if (hit && !hit->warn) return value;
    // "<file>, line <n>: <section>: <key> = <v> is none of its values <set>"
    std::string text;
    // The place is given as far as it is known: no file name drops the line number too, and a line
    // of 0 or less is left out.
    if (!where.file.empty()) {
        text += where.file;
        if (where.line > 0) text += ", line " + std::to_string(where.line);
        text += ": ";
    }
    // The general set has an empty section, so its message names the section only through
    // where.context. A switch of 5 for [lake_model] reads "[lake_model]: switch = 5 is none of its
    // values 0 (off), 1 (on)", and the warning below adds "; it runs as 1 (on)".
    text += (where.context.empty() ? std::string(set.section) : where.context) + ": " + set.key + " = " +
            std::to_string(value) + " is none of its values " + SwitchSetText(set);
    if (!hit) {
        if (msg) *msg << "FATAL: " << (lead.empty() ? "" : lead + "\n") << text << "[end-entry]";
        throw errorCode;
    }
    if (msg) *msg << "WARNING: " << text << "; it runs as " << hit->meaning << "[end-entry]";
    // kAsWritten hands the value back unchanged, for ranges where the module itself deals with the
    // odd number and the warning only says what that amounts to.
    return hit->runsAs == switchvalues::kAsWritten ? value : hit->runsAs;
}

// Does the lookup by section and key and takes the file name and line from f, so the caller passes
// neither.
int CheckSwitch(messagestream* msg, const controlfile& f, const std::string& section, const std::string& key,
                int value, int errorCode, const std::string& lead) {
    const switchset& set = FindSwitchSet(section, key);
    const long line = f.tokenLine();
    // A section several modules read (the lake model's) is warned of once.
    const switchvalues* hit = find(set, value);
    // The line number is part of the mark, so the same switch on another line is warned of again.
    // The mark is asked for only when the range warns; accepted values never set it, and a value
    // in no range goes on to the fatal message below each time. A repeat skips the message but
    // must return the same value as the first check, or modules sharing the section would disagree
    // about the switch.
    if (hit && hit->warn &&
        !FirstWarningOfSection(f.path(), "switch " + section + " " + key + " " + std::to_string(line)))
        return hit->runsAs == switchvalues::kAsWritten ? value : hit->runsAs;
    // Passing the section as context lets messages name it even when the general set was chosen.
    return CheckSwitch(msg, {f.name(), line, section}, set, value, errorCode, lead);
}

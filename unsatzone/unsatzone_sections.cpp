// The optional sections of the unsaturated zone: "[heat_transfer]", "[unsatzon_tuning]"
// and "[permafrost]", and the completion of the soil table for heat transport.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/control_ranges.h"
#include "framework/known_names.h"
#include "framework/switch_sets.h"
#include "framework/number_parse.h"
#include "framework/value_ranges.h"
#include "settings/soil_table.h"
#include "unsatzone/unsatzone_module.h"

void unsatzonmodellklasse::ReadHeatSection() {
    if (!FindSection("[heat_transfer]", false)) return;
    controlfile& f = controlFile;
    heatsettings& h = heat;
    ReadControlValue(f, "%d", &h.heatSwitch, "");
    // Below 0 heat transport is off, as at 0.
    h.heatSwitch = CheckSwitch(msg, f, "[heat_transfer]", "switch", h.heatSwitch, ERR_CONTROLFILE);
    if (h.heatSwitch < 1) return;
    ReadControlValue(f, "%d", &h.method, " method of heat transfer modelling ");
    // Up to 10 explicit, 11 implicit, from 12 implicit with advection: a number beyond
    // them is read as the nearest.
    CheckSwitch(msg, f, "[heat_transfer]", "method", h.method, ERR_CONTROLFILE);
    int unused = 0;
    ReadControlValue(f, "%d", &unused, "");
    ReadControlValue(f, "%d", &unused, "");
    struct item {
        double* value;
        const char* description;
    };
    const item values[19] = {{&h.lowBoundBase, " dTModLowBoundBase "},
                             {&h.lapseRate, " dTModLapseRate "},
                             {&h.cDrySoil, " dTModCDrySoil "},
                             {&h.rhoDrySoil, " dTModRhoDrySoil "},
                             {&h.lamDrySoil, " dTModLamDrySoil "},
                             {&h.kMin, " dTModKmin "},
                             {&h.lamWater, " dTModLamWat "},
                             {&h.lamIce, " dTModLamIce "},
                             {&h.cWater, " dTModCWater "},
                             {&h.cIce20, " dTModCIce20 "},
                             {&h.cIce0, " dTModCIce0 "},
                             {&h.latentHeat, " dTModLatHeat "},
                             {&h.rhoWater, " dTModRhoWater "},
                             {&h.freezingFactor, " dTModFactor "},
                             {&h.seForStat, " dTModSEForStat "},
                             {&h.shortestStep, " dTModShortestStep "},
                             {&h.longestStep, " dTModLongestStep "},
                             {&h.nFactorFreezing, " dTModNFactorFreezing "},
                             {&h.nFactorThawing, " dTModNFactorThawing "}};
    // Each value is held to its physical range by the value reader (a dry density, heat
    // capacity or conductivity of 0 or below, a water conductivity below 0 has no reading).
    for (const item& v : values) ReadControlValue(f, "%lf", v.value, v.description);
    // The inner step of the heat transport adapts between its shortest and longest.
    if (h.shortestStep > h.longestStep)
        RefuseValue(msg, {f.name(), f.tokenLine(), "[heat_transfer]"},
                    "the shortest inner step dTModShortestStep = " + ValueText(h.shortestStep) +
                        " is longer than the longest, dTModLongestStep = " + ValueText(h.longestStep) +
                        " (lines before); are the two swapped?",
                    ERR_CONTROLFILE);
    ReadControlValue(f, "%s", &h.detailFile, "Name of the temperature-file in ");
    h.detailFile = OutputPath(h.detailFile);
    ReadNameAndCode(h.statistic, "name of the temperstatfiles in ");
    ReadControlValue(f, "%s", &h.stack.name, "name of the temper-stacks in ");
    ReadControlValue(f, "%d", &h.stack.code, "Writecode temper in ");
    ReadControlValue(f, "%s", &h.thawDepthGrid.name, "name of the thawdepth-grid (heat-tr.mod.) in ");
    ReadControlValue(f, "%d", &h.thawDepthGrid.code, "Writecode thawdepth (heat-tr.mod.) in ");
}

void unsatzonmodellklasse::ReadTuningSection() {
    const std::string section = std::string("[") + "unsatzon" + "_tuning" + "]";
    if (!FindSection(section.c_str(), false)) return;
    controlfile& f = controlFile;
    static const std::vector<std::string> kKeys = {"max_error", "max_iterations"};
    std::map<std::string, long> keyLines;  // key and the line read last
    bool ownLines = true;                  // no later section header read yet
    std::string line;
    while (true) {
        const controlfile::Status st = f.readLine(line);
        if (st == controlfile::AT_END && line.empty()) break;
        // A line of nothing but its end (LF or CR-LF; the reader cuts both) ends the
        // section: key lines after it, before the next section, are named.
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) {
            if (!f.eof()) WarnLinesAfterBlank(*msg, f, section);
            break;
        }
        const std::string text = line.substr(start);
        if (text[0] == '[') ownLines = false;
        double* target = nullptr;
        const char* key = nullptr;
        if (text.find("max_error") != std::string::npos)
            target = &maxError, key = "max_error";
        else if (text.find("max_iterations") != std::string::npos)
            target = &maxIterations, key = "max_iterations";
        // A last line without its line end is not used; a key line there is named, as
        // the value it sets would silently be left at its default.
        if (f.eof()) {
            if (key)
                *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": the last line (\""
                     << text.substr(0, 80) << "\") has no line end and is not read; " << key << " of " << section
                     << " keeps " << (target == &maxError ? maxError : maxIterations)
                     << " (end the line to have it read)" << "[end-entry]";
            break;
        }
        if (ownLines) {
            if (key) {
                const auto [seen, added] = keyLines.emplace(key, f.tokenLine());
                if (!added) {
                    *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": " << key << " of "
                         << section << " is given again (first on line " << seen->second << "); the later one (line "
                         << f.tokenLine() << ") is read" << "[end-entry]";
                    seen->second = f.tokenLine();
                }
            } else if (const std::vector<keyword> words = KeysBeforeEquals(text); !words.empty()) {
                *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": \""
                     << words.front().word << "\" is no key of " << section
                     << " (max_error, max_iterations) and is not read" << MeantText(words.front().word, kKeys)
                     << "[end-entry]";
            }
        }
        if (target) {
            const size_t eq = text.find('=');
            const numberfield field =
                eq == std::string::npos ? numberfield{} : ReadNumberField(text, eq + 1, ";,", true);
            if (field.status != numberfield::OK) {
                *msg << "FATAL: error in control file, " << section << " of " << ModuleName << ": the value in line "
                     << f.tokenLine() << " of " << f.name() << " (\"" << line << "\") is not a number" << "[end-entry]";
                throw static_cast<int>(ERR_CONTROLFILE);
            }
            // A tolerance below 0 is never met; an iteration limit below 0 has no reading
            // (0 still computes one iteration).
            CheckControlRange(msg, {f.name(), f.tokenLine(), section}, section, key, field.value, ERR_CONTROLFILE);
            *target = field.value;
        }
    }
}

void unsatzonmodellklasse::ReadPermafrostSection() {
    FindSection("[permafrost]", true);
    controlfile& f = controlFile;
    // The snow model's items come first and are passed over.
    int method = 0;
    double snowAge = 0, maxSwe = 0;
    namedcode thawStatistic;
    ReadControlValue(f, "%d", &method, "permafrost method ");
    ReadControlValue(f, "%lf", &snowAge, "minimum snow age for refreezing ");
    ReadControlValue(f, "%lf", &maxSwe, "maximum snow water equivalent of snow-free ground ");
    ReadNameAndCode(thawStatistic, "name of the thaw depth statfile ");
    ReadControlValue(f, "%lf", &reducedKsat, "reduced k_sat ");
    permafrostThawDepth = Entry(GetGridIndex("PermafrostThawDepth", true)).grid;
}

void unsatzonmodellklasse::CompleteThermalValues(soiltyperecord& rec) const {
    for (int k = 1; k <= rec.layerCount; ++k) {
        const size_t K = static_cast<size_t>(k);
        if (rec.DryDensity[K] < 0) rec.DryDensity[K] = heat.rhoDrySoil;
        if (rec.DryHeatCapacity[K] < 0) rec.DryHeatCapacity[K] = heat.cDrySoil;
        if (rec.DryThermalConduct[K] < 0) rec.DryThermalConduct[K] = heat.lamDrySoil;
    }
    if (rec.KMinFrozenSoil < 0) rec.KMinFrozenSoil = heat.kMin;
    for (int k = 1; k <= rec.layerCount; ++k) rec.MakeFreezingCurveTables(k, heat.freezingFactor);
}

void unsatzonmodellklasse::CompleteSoilTable() {
    // The settings object owns the table; this completion during construction is the
    // only place that changes it.
    SoilTable& table = const_cast<SoilTable&>(*soilTable);
    for (int s = 1; s <= table.Count(); ++s) CompleteThermalValues(table[s]);
    heatParams = soilheat::MakeHeatParameters(heat);
    thermalTables.assign(1, soilheat::ThermalTypeTable{});
    for (int s = 1; s <= table.Count(); ++s) thermalTables.push_back(soilheat::MakeThermalTypeTable(table[s], heatParams));
}

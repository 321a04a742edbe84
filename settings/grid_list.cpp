// The grid list of the control file ("[zone_grid]", "[elevation_model]",
// "[standard_grids]"), the standard grids, their periodic re-reading, their
// timed output and their zone statistics files.
#include <cctype>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "framework/plausible_bands.h"
#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "framework/control_ranges.h"
#include "framework/value_ranges.h"
#include "framework/zonalstatistic.h"
#include "settings/defaultini.h"
#include "settings/grid_cell_ranges.h"
#include "settings/name_checks.h"
#include "settings/table_text.h"

namespace {

// Position of the value of a keyword: after the first '=' following the keyword.
const char* keywordValue(const std::string& rest, const char* key) {
    size_t k = rest.find(key);
    if (k == std::string::npos) return nullptr;
    size_t eq = rest.find('=', k + std::strlen(key));
    if (eq == std::string::npos) return nullptr;
    return rest.c_str() + eq + 1;
}

// The whole integer at p (after blanks) up to a blank, ";" or ","; single: no second
// number may follow it before the next of them.
numberfield intField(const char* p, bool single) {
    return ReadNumberField(std::string(p), 0, ";,", single, true);
}

bool readWord(const char* p, std::string& w, const char** next = nullptr) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* b = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (p == b) return false;
    w.assign(b, p);
    if (next) *next = p;
    return true;
}

}  // namespace

void defaultini::ReadGridList() {
    controlfile& cf = controlFile;
    std::string name;
    FindSection("[zone_grid]", true);
    ReadControlValue(cf, "%s", &name, " Name for ");
    RegisterGrid(1, name, nullptr, nullptr, 0, "[zone_grid]", 0, 1, 0);
    FindSection("[elevation_model]", true);
    ReadControlValue(cf, "%s", &name, " Name for ");
    RegisterGrid(2, name, nullptr, nullptr, 0, "[elevation_model]", 0, 1, 0);

    FindSection("[standard_grids]", true);
    int n = 0;
    ReadControlValue(cf, "%d", &n, "couner/number of grids ");
    if (n < 1) n = 0;
    if (n > GRIDTABLE_LAST - 2) {
        *msg << "FATAL: " << n << " standard grids in " << ControlSourceName(controlFileName) << " exceed the grid registry ("
             << GRIDTABLE_LAST - 2 << " at most)" << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    registeredGridCount = standardGridCount = n;
    for (int p = 1; p <= n; ++p) {
        const int e = p + 2;
        standardgridinfo& info = Info(e);
        info = standardgridinfo{};
        std::string line;
        if (cf.readLine(line) == controlfile::TOO_LONG) {
            *msg << "FATAL: line " << cf.tokenLine() << " of the control file " << cf.name()
                 << " is longer than " << static_cast<long>(MAX_LINE) << " characters" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        // skip empty lines between entries as the value reader would
        while (line.find_first_not_of(" \t\r") == std::string::npos && !cf.eof())
            cf.readLine(line);
        std::string file, ident;
        const char* p0 = line.c_str();
        const char* q = nullptr;
        if (!readWord(p0, file, &q) || !readWord(q, ident, &q)) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "\nerror reading a grid name or identifier %d in\n", p);
            *msg << "--> control file " << cf.name() << ", line " << cf.tokenLine() << "[end-entry]";
            ControlFileError(buf, ModuleName);
        }
        const char* afterIdent = q;
        int fill = 0;
        const char* afterFill = nullptr;
        bool oldStyle = false;
        {
            std::string third;
            const char* t = nullptr;
            if (readWord(afterIdent, third, &t)) {
                int v = 0;
                if (ParseWholeInteger(third, v)) {
                    oldStyle = true;
                    fill = v;
                    afterFill = t;
                }
            }
        }
        std::string rest = oldStyle ? std::string(afterFill) : std::string(afterIdent);
        // A keyword without its '=' would take the value of the keyword after it.
        const std::vector<const char*> keys = {"fillcode", "readcode", "defaultValue", "writecode", "outname",
                                               "statfile", "statcode", "periodicity", "persistent"};
        for (const char* key : keys) {
            const std::string between = tabletext::MissingEqualsText(rest, rest.find(key), std::strlen(key), keys);
            if (between.empty()) continue;
            *msg << "FATAL: error in control file " << cf.name() << ", line " << cf.tokenLine() << ": the keyword "
                 << key << " of standard grid " << p << " (" << ident << ") is followed by \"" << between
                 << "\", not by \"=\" (write " << key << " = <value>)" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        auto badField = [&](const char* key, const numberfield& f, bool integer) {
            *msg << "FATAL: error in control file " << cf.name() << ", line " << cf.tokenLine() << ": "
                 << NumberFieldFault(f, key, integer) << " for standard grid " << p << " (" << ident << ")"
                 << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        };
        // A whole integer keyword value; fields after it (periodicity, persistent) continue at *next.
        auto intValue = [&](const char* v, const char* key, int& target, bool single, const char** next = nullptr) {
            const numberfield f = intField(v, single);
            if (f.status == numberfield::NOT_ONE_NUMBER) badField(key, f, true);
            if (f.status != numberfield::OK) return false;
            target = static_cast<int>(f.value);
            if (next) *next = v + f.end;
            return true;
        };
        WarnGridLineKeys(*msg, cf.name(), cf.tokenLine(), p, ident, rest, keys, &warnings);
        if (const char* v = keywordValue(rest, "fillcode")) {
            if (!intValue(v, "fillcode", fill, true)) oldStyle = false, fill = INT32_MIN;
        } else if (!oldStyle) {
            fill = INT32_MIN;
        }
        if (fill == INT32_MIN) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "\nerror reading the fillcode for standard grid %d (found neither in old nor in new style "
                          "standard grid definition) in\n",
                          p);
            *msg << "--> control file " << cf.name() << ", line " << cf.tokenLine() << "[end-entry]";
            ControlFileError(buf, ModuleName);
        }
        info.fillCode = fill;
        info.sourceLine = cf.tokenLine();
        auto badValue = [&](const char* key) {
            *msg << "FATAL: error in control file " << cf.name() << ", line " << cf.tokenLine() << ": value of "
                 << key << " for standard grid " << p << " (" << ident << ") cannot be read" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        };
        if (const char* v = keywordValue(rest, "readcode"))
            if (!intValue(v, "readcode", info.readCode, true)) badValue("readcode");
        if (const char* v = keywordValue(rest, "defaultValue")) {
            const numberfield f = ReadNumberField(std::string(v), 0, ";,", true);
            if (f.status == numberfield::NOT_ONE_NUMBER) badField("defaultValue", f, false);
            if (f.status != numberfield::OK) badValue("defaultValue");
            info.defaultValue = f.value;
            // The default fills every cell of a grid that is not read: for a share such as
            // the albedo, 15 for 0.15 is a slip, as is water standing at -5 mm or a
            // storage coefficient of 0. The ranges are those of the grid's identifier
            // (numbered ones without their number); the nodata value stays a user's choice.
            const std::string kind = GridQuantity(ident);
            if (const controlrange* declared = GridQuantityRange(ident); declared && f.value != -9999.0) {
                valuerange range = declared->range;
                range.key = "defaultValue";
                CheckValueRange(msg, {cf.name(), cf.tokenLine(), "standard grid " + std::to_string(p) + " (" + ident + ")"},
                                range, f.value, ERR_CONTROLFILE);
            }
            if (const plausibleband* band = FindPlausibleBand("[standard_grids]", kind); band && f.value != -9999.0) {
                plausibleband b = *band;
                b.key = "defaultValue";
                WarnOutsideBand(msg, {cf.name(), cf.tokenLine(), "standard grid " + std::to_string(p) + " (" + ident + ")"},
                                b, f.value);
            }
            // A grid made from a defaultValue below 0 that reads as none has none anywhere.
            if (const char* reading = BelowZeroReading(ident); reading && info.readCode <= 0 && f.value < 0 &&
                                                               f.value != -9999.0)
                *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": standard grid " << p
                     << " (" << ident << "): defaultValue = " << ValueText(f.value) << " is below 0 in every cell: "
                     << reading << "[end-entry]";
            // A layer without storage is steady: its heads follow from its fixed heads and
            // fluxes alone, and run away where none holds them.
            if (kind == "gw_storage_coeff" && f.value == 0)
                *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": defaultValue = 0 of "
                     << ident << " gives the layer no storage: its heads are steady, set by its fixed heads and "
                     << "fluxes alone, and undefined in cells no fixed head holds (is 0.1 meant?)" << "[end-entry]";
        }
        if (const char* v = keywordValue(rest, "writecode"))
            if (!intValue(v, "writecode", info.writecode, true)) badValue("writecode");
        if (const char* v = keywordValue(rest, "outname"))
            if (!readWord(v, info.outputName)) badValue("outname");
        if (const char* v = keywordValue(rest, "statfile"))
            if (!readWord(v, info.statFileName)) badValue("statfile");
        if (const char* v = keywordValue(rest, "statcode"))
            if (!intValue(v, "statcode", info.statcode, true)) badValue("statcode");
        if (const char* v = keywordValue(rest, "periodicity")) {
            const char* t = nullptr;
            if (!intValue(v, "periodicity", info.periodCount, false, &t) || !readWord(t, info.periodUnit, &t) ||
                !intValue(t, "periodicity", info.periodStep, true))
                badValue("periodicity");
            info.persistent = true;
            if (const char* pv = keywordValue(rest, "persistent")) {
                int flag = 1;
                if (!intValue(pv, "persistent", flag, false, &t) || !intValue(t, "persistent", info.duration, true))
                    badValue("persistent");
                info.persistent = flag != 0;
            }
        }
        info.periodCounter = info.stepCounter = 0;
        info.lastWatched = 9999;
        info.temporary = false;
        RegisterGrid(e, file, nullptr, nullptr, 0, ident, 0, 1, 0);
        Entry(e).listedInFile = ControlSourceName(controlFileName);
        Entry(e).listedAtLine = info.sourceLine;
        if (!info.outputName.empty()) Entry(e).outputName = info.outputName;
        if (ident == "latitude") {
            *msg << "found latitude grid on position: " << p << "[end-entry]";
            gridTable->latitudeGridFlag = 1;
            gridTable->latitudeIndex = e;
        } else if (ident == "longitude") {
            *msg << "found longitude grid on position: " << p << "[end-entry]";
            gridTable->longitudeGridFlag = 1;
            gridTable->longitudeIndex = e;
        }
    }
    // A grid listed twice under one identifier: the modules find the first.
    std::map<std::string, int> firstOf;
    for (int e = 3; e <= n + 2; ++e) {
        const auto [seen, added] = firstOf.emplace(Entry(e).identifier, e);
        if (!added)
            *msg << "WARNING: control file " << cf.name() << ", line " << Info(e).sourceLine << ": standard grid "
                 << e - 2 << " has the identifier " << Entry(e).identifier << " of standard grid " << seen->second - 2
                 << " (line " << Info(seen->second).sourceLine << "); the modules read the first (line "
                 << Info(seen->second).sourceLine << ")" << "[end-entry]";
    }
    WarnLinesLeftUnread(cf, "the " + std::to_string(n) + " standard grids the count of [standard_grids] gives");
}

void defaultini::ReadStandardGrids() {
    gridmatrix zones = Entry(1).grid;
    for (int e = 3; e <= registeredGridCount + 2; ++e) {
        gridtableentry& entry = Entry(e);
        standardgridinfo& info = Info(e);
        if (entry.grid) continue;  // read earlier (river links)
        gridmatrix g = nullptr;
        if (info.readCode > 0) {
            ReadGrid(entry.fileName, &g, info.fillCode, true, true, info.defaultValue, true, true, false);
        } else {
            g = matrix(1, nrows, 1, ncols, nrows);
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    g[r][c] = (zones && zones[r] && zones[r][c] != nodata) ? info.defaultValue : nodata;
        }
        std::string file = entry.fileName, ident = entry.identifier;
        RegisterGrid(e, file, g, nullptr, 0, ident, info.writecode, 1, nrows);
        entry.listedInFile = ControlSourceName(controlFileName);
        entry.listedAtLine = info.sourceLine;
        // A grid read from its file: its cells have the range its defaultValue has.
        if (info.readCode > 0)
            CheckGridCells(g, ident, [&](int r, int c) { return GridCellSource(e, ident, r, c); });
        if (info.readCode <= 0) {
            // No file holds this grid: messages about its cells name its line.
            entry.madeFromFile = ControlSourceName(controlFileName);
            entry.madeFromLine = info.sourceLine;
        }
        if (!info.persistent) {
            info.restoreCopy = matrix(1, nrows, 1, ncols, nrows);
            for (int r = 1; r <= nrows; ++r)
                std::memcpy(info.restoreCopy[r] + 1, g[r] + 1, sizeof(double) * static_cast<size_t>(ncols));
        }
    }
}

void defaultini::UpdatePeriodicGrids(long hour, long day, long month, long year, int) {
    for (int e = 3; e <= registeredGridCount + 2; ++e) {
        standardgridinfo& info = gridInfo[e];
        if (info.periodCount <= 0) continue;
        long v;
        const std::string& u = info.periodUnit;
        if (u.find('H') != std::string::npos || u.find('D') != std::string::npos) v = hour;
        else if (u.find('M') != std::string::npos) v = day;
        else if (u.find('Y') != std::string::npos) v = month;
        else continue;
        if (v > info.lastWatched) {
            ++info.stepCounter;
        } else if (v < info.lastWatched) {
            info.stepCounter = 1;
            ++info.periodCounter;
        }
        info.lastWatched = v;
        gridtableentry& entry = Entry(e);
        if (info.periodCounter == info.periodCount && info.stepCounter == info.periodStep) {
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", year, month, day, hour);
            gridmatrix g = entry.grid;
            ReadGrid(entry.fileName + stamp, &g, info.fillCode, false, true, info.defaultValue, true, true, false);
            CheckGridCells(g, entry.identifier, [&](int r, int c) {
                return valuesource{entry.fileName + stamp, 0,
                                   "grid " + entry.identifier + ", row " + std::to_string(r) + ", column " +
                                       std::to_string(c)};
            });
            RemapPeriodicCodes(e, true);
            info.periodCounter = info.stepCounter = 0;
            if (!info.persistent) {
                info.temporary = true;
                info.temporarySteps = 0;
            }
        } else if (info.temporary) {
            if (++info.temporarySteps == info.duration && info.restoreCopy) {
                for (int r = firstRow; r <= lastRow; ++r) {
                    if (!entry.grid[r]) continue;
                    for (int c = RowFirst(r); c <= RowLast(r); ++c) entry.grid[r][c] = info.restoreCopy[r][c];
                }
                RemapPeriodicCodes(e, false);
                info.temporary = false;
            }
        }
    }
}

// ---------------------------------------------------------------- grid output

void defaultini::WriteStandardGrids(long hour, long day, long month, long year) {
    SetDate(hour, day, month, year);
    // The elevation model, the standard grids and the grids made here before the
    // variable grids; without variable grids every grid the settings object holds.
    const int last = variableGridCount > 0 ? firstVariableGrid - 1 : registeredGridCount + 2;
    for (int e = 2; e <= std::min(last, GRIDTABLE_LAST); ++e) ProcessGridOutput(e, 1, 0);
}

void defaultini::WriteVariableGrids(long hour, long day, long month, long year) {
    SetDate(hour, day, month, year);
    for (int k = 0; k < variableGridCount; ++k) ProcessGridOutput(firstVariableGrid + k, 1, 0);
}

// ---------------------------------------------------------------- zone statistics of standard grids

void finishingstatistic::operator()(zonalstatistic* s) const {
    // Runs at the release of the settings object: a failed write is reported by the
    // statistic itself and must not escape a destructor.
    try {
        s->Finish();
    } catch (...) {
    }
    delete s;
}

void defaultini::CreateGridStatistics() {
    // The codes of "[output_list]" with their count in front, for the listed-zone modes.
    std::vector<int> list(1, static_cast<int>(outputList.size()));
    list.insert(list.end(), outputList.begin(), outputList.end());
    const int last = std::min(registeredGridCount + 2, GRIDTABLE_LAST);
    for (int e = 2; e <= last; ++e) {
        standardgridinfo& info = gridInfo[e];
        if (info.statFileName.empty()) continue;
        info.statZones.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
        for (int k = 0; k <= zoneCount && k < static_cast<int>(zoneTable.records.size()); ++k) {
            const zonerecord& z = zoneTable.records[k];
            info.statZones[k].code = z.code;
            info.statZones[k].share = z.share;
            info.statZones[k].weightSum2 = z.weightSum2;
        }
        int code = 0;
        info.statistic.reset(new zonalstatistic(&code, msg, statTable, statTableSize, cellWeights, nrows, ncols,
                                                info.statZones.data(), zoneCount, info.statcode, 5,
                                                info.statFileName,
                                                hasOutputDirectory ? outputDirectory.c_str() : nullptr,
                                                static_cast<int>(outputList.size()), list.data()));
        if (code != 0) throw code;
        info.statistic->SetOwner("the statfile of the grid " + Entry(e).identifier + " in [standard_grids]");
        info.statistic->WriteHeader(Entry(e).identifier.c_str(), "(default)", statTable, statTableSize);
    }
}

void defaultini::StartGridStatistics() {
    for (standardgridinfo& info : gridInfo)
        if (info.statistic) info.statistic->ResetStep();
}

void defaultini::AddGridStatistics() {
    const gridmatrix zones = Entry(1).grid;
    const int last = std::min(registeredGridCount + 2, GRIDTABLE_LAST);
    for (int e = 2; e <= last; ++e) {
        standardgridinfo& info = gridInfo[e];
        if (!info.statistic) continue;
        info.statistic->AddGrid(Entry(e).grid, nodata, zones, nodata, zoneTable, &rowExtents);
    }
}

void defaultini::FinishGridStatistics(long hour, long day, long month, long year) {
    for (standardgridinfo& info : gridInfo)
        if (info.statistic) info.statistic->CloseStep(year, month, day, hour);
}

void defaultini::FlushGridStatistics() {
    for (standardgridinfo& info : gridInfo)
        if (info.statistic) info.statistic->FlushBuffer();
}

void defaultini::ReleaseGridStatistics() {
    for (standardgridinfo& info : gridInfo)
        if (info.statistic) info.statistic->Finish();
}

void defaultini::WarnGridsNoModuleReads() {
    const std::set<std::string>& asked = gridTable->askedFor;
    const std::vector<std::string> known(asked.begin(), asked.end());
    const std::string file = ControlSourceName(controlFileName);
    auto registered = [&](const char* id) {
        for (int i = 1; i <= GRIDTABLE_LAST && Entry(i).inUse; ++i)
            if (Entry(i).identifier == id) return true;
        return false;
    };
    for (int e = 3; e < standardGridCount + 3 && e <= GRIDTABLE_LAST; ++e) {
        const std::string& id = Entry(e).identifier;
        // The settings object itself reads the coordinate grids.
        if (asked.count(id) || id == "latitude" || id == "longitude") continue;
        // A grid written or counted in statistics is a use of its own, and only an
        // identifier close to one a module asked for is a slip (a grid kept for a module
        // switched off is none).
        const standardgridinfo& info = Info(e);
        const std::string meant = ClosestName(id, known);
        if (meant.empty()) continue;
        const bool both = registered(meant.c_str());
        // A grid written or counted is a slip only when the grid it is close to is not
        // given: a module then runs without a grid it looked for.
        if ((info.writecode != 0 || !info.statFileName.empty()) && both) continue;
        // Grids numbered by layer or aquifer ("gw_k_x_2" beside "gw_k_x_1") are a family:
        // a member the run's modules do not read (fewer layers) is no slip.
        auto withoutDigits = [](std::string t) {
            t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; }), t.end());
            return t;
        };
        if (withoutDigits(id) == withoutDigits(meant)) continue;
        *msg << "WARNING: control file " << file << ", line " << info.sourceLine << ": no module reads the grid of "
             << "standard grid " << e - 2 << ", identifier " << id << " (did you mean " << meant << "? "
             << (both ? "A grid of that identifier is given as well)"
                      : "No grid is given under that identifier: the part of the model that reads it runs without it)")
             << "[end-entry]";
    }
    // A variable grid is read by a coupling partner or written; its identifier is a slip
    // when it is close to one a module looked for and did not find.
    for (int g = 1; g <= variableGridCount && g < static_cast<int>(variableGridLines.size()); ++g) {
        const int e = firstVariableGrid + g - 1;
        if (e < 1 || e > GRIDTABLE_LAST || !Entry(e).inUse) continue;
        const std::string& id = Entry(e).identifier;
        if (asked.count(id)) continue;
        const std::string meant = ClosestName(id, known);
        if (meant.empty() || registered(meant.c_str())) continue;
        *msg << "WARNING: control file " << file << ", line " << variableGridLines[static_cast<size_t>(g)]
             << ": no module reads the grid of variable grid " << g << ", identifier " << id << " (did you mean "
             << meant << "? No grid is given under that identifier: the part of the model that reads it runs "
             << "without it)" << "[end-entry]";
    }
    // A part switched on in its section that runs only with grids none of which is given.
    struct part {
        const char* section;
        bool bySwitch;  // the section's first value switches the part (else the section itself)
        std::vector<const char*> grids;
        const char* what;
        bool anyOf = false;  // one of the grids is enough
    };
    const part parts[] = {
        {"[lake_model]", true, {"lake_codes"}, "lakes are not modelled"},
        {"[permafrost]", false, {"ThawCoeffPermaFrost", "PermafrostThawDepth"}, "permafrost is not computed"},
        {"[ice_firn]", false, {"ice_firn", "GlacierizedCells"}, "glaciers are not modelled", true},
    };
    for (const part& p : parts) {
        std::string missing;
        bool any = false;
        for (const char* g : p.grids) {
            if (!registered(g)) missing += std::string(missing.empty() ? "" : (p.anyOf ? " or " : " and ")) + g;
            else any = true;
        }
        if (missing.empty() || (p.anyOf && any)) continue;
        controlfile f;
        if (!f.open(controlFileName)) continue;
        const controlfile::textline at = f.nextLineStartingWith(p.section);
        if (at.line == 0) continue;
        long on = 1;
        if (p.bySwitch) {
            // The line after the header holds the switch.
            std::string token;
            while (f.readToken(token) == controlfile::OK && token != p.section) f.skipRestOfLine();
            if (f.readToken(token) != controlfile::OK || !ParseWholeInteger(token, on)) on = 0;
        }
        if (on == 0) continue;
        const bool several = missing.find(" and ") != std::string::npos;
        if (p.anyOf) {
            *msg << "WARNING: control file " << file << ", line " << at.line << ": " << p.section
                 << " is given, but none of the grids " << missing << " it needs is given: " << p.what
                 << "[end-entry]";
            continue;
        }
        *msg << "WARNING: control file " << file << ", line " << at.line << ": " << p.section
             << (p.bySwitch ? " switches its part on" : " is given") << ", but the grid" << (several ? "s " : " ")
             << missing << " it needs " << (several ? "are" : "is") << " not given: " << p.what
             << "[end-entry]";
    }
}

// The run's start state against the run: the date the storage content file was
// written for, and its blocks against the modules switched on. At the end of a run the
// date of its last step (and the day of the vegetation parameters, which sub-daily steps
// use until the next day end) is appended to the file, after every module's block.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"
#include "lateral/surface_routing_module.h"
#include "routing/routing_module.h"
#include "settings/defaultini.h"
#include "snow/snow_module.h"
#include "surface/evapotranspiration_module.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// The labels that mark the date lines; they hold no module's section name.
const char* const kDateLabel = "(date of this state: year month day hour of the last step)";
const char* const kVegetationLabel = "(day of the vegetation parameters: year month day of the last day end)";

// Hours from 1 January of year 0 to the end of hour h of the given day (h 24 is the
// next day's hour 0); proleptic Gregorian calendar.
long long HourNumber(long year, long month, long day, long hour) {
    const long y = month <= 2 ? year - 1 : year;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (month + 9) % 12;
    const long doy = (153 * mp + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe;
    return days * 24 + hour;
}

std::string DateText(long year, long month, long day, long hour) {
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:00", year, month, day, hour);
    return text;
}

}  // namespace

void ModellApplication::CheckStartState() {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0) return;
    const int mode = unsatzone->GetStartStateMode();
    if (mode != 1 && mode != 3) return;  // the run does not start from a saved state
    const char* name = unsatzone->GetStorageFileName();
    if (!name || !*name) return;
    const std::string path = unsatzone->InputPath(name);
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return;  // the modules that need the file report it
    std::vector<std::string> lines;
    for (std::string line; ReadTextLine(f, line);) lines.push_back(line);
    std::fclose(f);
    auto on = [&](submodelslot s) { return submodels[s] && submodels[s]->GetFlowControlParameter() != 0; };
    // Blocks, the module that reads each and whether this run reads it.
    struct block {
        const char* head;
        const char* module;
        bool read;
    };
    const block blocks[] = {
        {"[routing_model]", "river routing", on(SLOT_ROUTING)},
        {"[unsatzon_model]", "the unsaturated zone (start-state mode 1 only)", mode == 1},
        {"[SurfaceRoutingModel]", "surface routing", on(SLOT_SURFACE_ROUTING)},
        {"[snow_model]", "the snow model", on(SLOT_SNOW)},
        {"[evapotranspiration]", "evapotranspiration", on(SLOT_EVAPOTRANSPIRATION)},
        {"[vegetation]", "the vegetation grids (the run has no land-use table)", settingsObject->HasVegetationGrids()},
    };
    bool dated = false;
    long date[4] = {0, 0, 0, 0};  // year, month, day, hour
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        for (const block& b : blocks)
            if (line.rfind(b.head, 0) == 0 && !b.read) {
                *msg << "WARNING: the storage content file " << path << " holds the block " << b.head << " (line "
                     << i + 1 << "), which this run does not read: " << b.module << " is switched off";
                if (std::string(b.head) == "[SurfaceRoutingModel]") {
                    // The water surface routing left standing is its state too.
                    long cells = 0;
                    double sum = 0;
                    if (const int k = unsatzone->GetGridIndex("SurfStorSiltingUp", false)) {
                        gridmatrix s = unsatzone->Entry(k).grid;
                        for (int r = settings.firstRow; r <= settings.lastRow; ++r)
                            for (int c = 1; c <= settings.ncols; ++c)
                                if (unsatzone->InRegion(r, c) && s[r] && s[r][c] > 0) ++cells, sum += s[r][c];
                    }
                    if (cells > 0)
                        *msg << "; the water standing on the surface (\"SurfStorSiltingUp\", " << sum << " mm on "
                             << cells << " cells) is not routed either";
                }
                *msg << "[end-entry]";
            }
        if (const size_t v = line.find(kVegetationLabel); v != std::string::npos) {
            std::istringstream words(line.substr(0, v));
            std::string w;
            long day[3] = {0, 0, 0};
            int n = 0;
            while (n < 3 && words >> w && ParseWholeInteger(w, day[n])) ++n;
            if (n != 3 || day[1] < 1 || day[1] > 12 || day[2] < 1 || day[2] > DaysInMonth(day[1], day[0])) {
                *msg << "FATAL: the date line " << i + 1 << " of the storage content file " << path
                     << " is not a date: \"" << line << "\"" << "[end-entry]";
                throw 71;
            }
            // Sub-daily steps use the parameters of the last day end until the next one.
            settingsObject->RefillVegetationParameters(day[2], day[1], day[0]);
            continue;
        }
        const size_t at = line.find(kDateLabel);
        if (at == std::string::npos) continue;
        std::istringstream words(line.substr(0, at));
        std::string w;
        int n = 0;
        while (n < 4 && words >> w && ParseWholeInteger(w, date[n])) ++n;
        if (n != 4 || date[1] < 1 || date[1] > 12 || date[2] < 1 || date[2] > DaysInMonth(date[1], date[0]) ||
            date[3] < 0 || date[3] > 24) {
            *msg << "FATAL: the date line " << i + 1 << " of the storage content file " << path << " is not a date: \""
                 << line << "\"" << "[end-entry]";
            throw 71;
        }
        dated = true;
    }
    const long sy = settings.startYear, sm = settings.startMonth, sd = settings.startDay, sh = settings.startHour;
    if (!dated) {
        *msg << "WARNING: the storage content file " << path
             << " does not say the date of its state; the run's start (" << DateText(sy, sm, sd, sh)
             << ") cannot be checked against it" << "[end-entry]";
        return;
    }
    // The first step of the run ends one step after the state's date.
    const long long step = static_cast<long long>(unsatzone->GetTimeInterval()) / 60;
    const long long state = HourNumber(date[0], date[1], date[2], date[3]);
    const long long start = HourNumber(sy, sm, sd, sh);
    if (start == state + step) return;
    const std::string stateText = DateText(date[0], date[1], date[2], date[3]);
    const std::string startText = DateText(sy, sm, sd, sh);
    if (start > state + step) {
        *msg << "FATAL: the start state " << path << " is of " << stateText << ", but the run starts at " << startText
             << ": the " << (start - state - step) << " hours between them would be skipped; start the run one step "
             << "after the state's date (or use a state of the day before the start)" << "[end-entry]";
        throw 71;
    }
    *msg << "WARNING: the start state " << path << " is of " << stateText << ", and the run starts at " << startText
         << ", not after it: the run repeats a period from the state's end" << "[end-entry]";
}

void ModellApplication::WriteVegetationState() {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0 || !settingsObject) return;
    const char* name = unsatzone->GetStorageFileName();
    if (name && *name) settingsObject->WriteVegetationState(unsatzone->OutputPath(name));
}

void ModellApplication::WriteStateDate() {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0 || ModelTime[3] == -9999) return;
    const char* name = unsatzone->GetStorageFileName();
    if (!name || !*name) return;
    const std::string path = unsatzone->OutputPath(name);
    std::FILE* f = OpenStateFile(path, true, "storage content file", msg);
    if (!f) {
        *msg << "ERROR: the date of the state cannot be appended to the storage content file " << path
             << "[end-entry]";
        StateFileFailed(path, "the date of the state cannot be appended");
        return;
    }
    char line[320];
    int n = std::snprintf(line, sizeof line, "%ld %ld %ld %ld %s\n", ModelTime[3], ModelTime[2], ModelTime[1],
                          ModelTime[0], kDateLabel);
    long vd = 0, vm = 0, vy = 0;
    if (n > 0 && settingsObject && settingsObject->VegetationParameterDay(vd, vm, vy))
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%ld %ld %ld %s\n", vy, vm, vd,
                           kVegetationLabel);
    const bool ok = n > 0 && std::fwrite(line, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    if (!CloseStateFile(f) || !ok) {
        *msg << "ERROR: the date of the state could not be appended to the storage content file " << path
             << "[end-entry]";
        StateFileFailed(path, "the date of the state could not be appended completely");
    }
}

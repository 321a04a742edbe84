// The run's start state against the run: the date the storage content file was
// written for, and its blocks against the modules switched on. At the end of a run the
// date of its last step (and the day of the vegetation parameters, which sub-daily steps
// use until the next day end) is appended to the file, after every module's block.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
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
const char* const kStepLabel = "(step length of this state in minutes)";
const char* const kFileCountLabel = "(grid and stack files written at the last step of the run of this state)";
const char* const kFileLabel = "(fingerprint and size of a grid or stack file written at the last step)";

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

void ModellApplication::CheckStateStepLength() {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0) return;
    const int mode = unsatzone->GetStartStateMode();
    if (mode != 1 && mode != 3) return;
    const char* name = unsatzone->GetStorageFileName();
    if (!name || !*name) return;
    const std::string path = unsatzone->InputPath(name);
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return;  // the modules that need the file report it
    long stateStep = 0;  // minutes; 0: the file does not say
    std::string line;
    long number = 0;
    // A block written twice (two files joined, a block pasted in): the modules read
    // the first copy, which is said, since the second may be the one meant.
    std::map<std::string, long> heads;  // block head and its first line
    for (bool more = ReadTextLine(f, line); more; more = ReadTextLine(f, line), ++number) {
        std::string head = line;
        while (!head.empty() && (head.back() == '\r' || head.back() == ' ' || head.back() == '\t')) head.pop_back();
        if (head.size() > 2 && head.front() == '[' && head.back() == ']' &&
            head.find_first_of(" \t") == std::string::npos) {
            const auto [at, first] = heads.emplace(head, number + 1);
            if (!first && at->second > 0) {
                *msg << "WARNING: the storage content file " << path << " holds the block " << head
                     << " twice (lines " << at->second << " and " << number + 1 << "); the run reads the first, "
                     << "from line " << at->second << "[end-entry]";
                at->second = -at->second;  // said once
            }
        }
        const size_t v = line.find(kStepLabel);
        if (v == std::string::npos) continue;
        std::istringstream words(line.substr(0, v));
        std::string w;
        if (!(words >> w) || !ParseWholeInteger(w, stateStep) || stateStep <= 0) {
            std::fclose(f);
            *msg << "FATAL: the step-length line " << number + 1 << " of the storage content file " << path
                 << " is not a number of minutes: \"" << line << "\"" << "[end-entry]";
            throw 71;
        }
    }
    std::fclose(f);
    // Before any block is read: a state of another step length fails on its own terms,
    // not on the first per-step parameter that differs.
    const long runStep = unsatzone->GetTimeInterval();
    if (stateStep > 0 && stateStep != runStep) {
        *msg << "FATAL: the start state " << path << " was computed with steps of " << stateStep
             << " minutes, but this run steps " << runStep << " minutes; a state goes on only with its own step "
             << "length" << "[end-entry]";
        throw 71;
    }
}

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
        {"[routing_irrigation]", "irrigation from the river (river routing or irrigation)",
         on(SLOT_ROUTING) && on(SLOT_IRRIGATION)},
        {"[unsatzon_model]", "the unsaturated zone (start-state mode 1 only)", mode == 1},
        {"[SurfaceRoutingModel]", "surface routing", on(SLOT_SURFACE_ROUTING)},
        {"[snow_model]", "the snow model", on(SLOT_SNOW)},
        {"[evapotranspiration]", "evapotranspiration", on(SLOT_EVAPOTRANSPIRATION)},
        {"[vegetation]", "the vegetation grids (the run has no land-use table)", settingsObject->HasVegetationGrids()},
        {"[soil_handover]", "the unsaturated zone (start-state mode 1 only)", mode == 1},
        {"[glacier_volumes]", "the snow model", on(SLOT_SNOW)},
        {"[permafrost_days]", "the snow model's permafrost (no [permafrost] section)", on(SLOT_SNOW) && snow->permafrostOn},
    };
    bool dated = false;
    long date[4] = {0, 0, 0, 0};  // year, month, day, hour
    long listed = -1;             // files written with the state; -1: not said
    std::vector<std::pair<unsigned long long, unsigned long long>> fingerprints;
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
        if (line.find(kStepLabel) != std::string::npos) continue;  // checked before the blocks are read
        if (const size_t v = line.find(kFileCountLabel); v != std::string::npos) {
            std::istringstream words(line.substr(0, v));
            std::string w;
            if (words >> w && ParseWholeInteger(w, listed) && listed >= 0) continue;
            listed = -1;
        }
        if (const size_t v = line.find(kFileLabel); v != std::string::npos) {
            std::istringstream words(line.substr(0, v));
            std::string h, n;
            unsigned long long hash = 0, size = 0;
            if (words >> h >> n && std::sscanf(h.c_str(), "%llx", &hash) == 1 &&
                std::sscanf(n.c_str(), "%llu", &size) == 1)
                fingerprints.emplace_back(hash, size);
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
    const long runStep = unsatzone->GetTimeInterval();
    const std::string stateText = DateText(date[0], date[1], date[2], date[3]);
    CheckStateFiles(path, stateText, listed, fingerprints);
    // The first step of the run ends one step after the state's date.
    const long long step = static_cast<long long>(runStep) / 60;
    const long long state = HourNumber(date[0], date[1], date[2], date[3]);
    const long long start = HourNumber(sy, sm, sd, sh);
    if (start == state + step) return;
    const std::string startText = DateText(sy, sm, sd, sh);
    // A state of another date (spun up, or of a typical year) is a start like any other;
    // it is said, as it may be a mistake.
    if (start > state + step) {
        *msg << "WARNING: the start state " << path << " is of " << stateText << ", but the run starts at "
             << startText << ": " << (start - state) << " hours after the state's date, not one step ("
             << step << " hours); the run starts from a state of another date" << "[end-entry]";
        return;
    }
    *msg << "WARNING: the start state " << path << " is of " << stateText << ", and the run starts at " << startText
         << ", not after it: the run repeats a period from the state's end" << "[end-entry]";
}

void ModellApplication::CheckStateFiles(const std::string& path, const std::string& stateText, long listed,
                                        const std::vector<std::pair<unsigned long long, unsigned long long>>& prints) {
    const runfiles* files = runfiles::Active();
    if (!files) return;
    std::vector<std::string> read;
    for (const std::string& f : files->StateInputs())
        if (files->FindInput(f) != files->FindInput(path)) read.push_back(f);
    if (read.empty()) return;
    if (listed < 0) {
        *msg << "WARNING: the storage content file " << path
             << " does not list the grid and stack files written with its state; the state files this run read ("
             << read.size() << ", the first " << read.front() << ") cannot be checked against the state's date"
             << "[end-entry]";
        return;
    }
    for (const std::string& f : read) {
        unsigned long long hash = 0, size = 0;
        if (!FileFingerprint(f, hash, size)) continue;
        bool found = false;
        for (const auto& p : prints) found = found || (p.first == hash && p.second == size);
        if (found) continue;
        *msg << "WARNING: the state file " << f << " is not one of the files written with the start state " << path
             << " of " << stateText << " (the run that wrote that state did not write it at its last step, or it "
             << "changed since): its values may be of another date" << "[end-entry]";
    }
}

void ModellApplication::WriteVegetationState() {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0 || !settingsObject) return;
    const char* name = unsatzone->GetStorageFileName();
    if (name && *name) settingsObject->WriteVegetationState(unsatzone->OutputPath(name));
}

void ModellApplication::WriteStateDate() {
    // A run finished on request in a coupled run has the next step's date as its model
    // date by now: the state is of the last step computed.
    const long* const date = StateDate();
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0 || date[3] == -9999) return;
    const char* name = unsatzone->GetStorageFileName();
    if (!name || !*name) return;
    const std::string path = unsatzone->OutputPath(name);
    // The grid and stack files written at the last step go with this state: their
    // fingerprints let a restart tell them from files of another date.
    std::vector<std::string> prints;
    if (const runfiles* registry = runfiles::Active()) {
        for (const std::string& written : registry->WrittenAt(DateKey(date[3], date[2], date[1], date[0]))) {
            // A state file the run read waits under its temporary name for the end of the run.
            const std::string* staged = registry->Staged(written);
            unsigned long long hash = 0, size = 0;
            if (!FileFingerprint(staged ? *staged : written, hash, size)) continue;
            char text[256];
            std::snprintf(text, sizeof text, "%016llx %llu %s\n", hash, size, kFileLabel);
            prints.emplace_back(text);
        }
    }
    // In the order of their fingerprints, not of writing: the files are written in another
    // order when a run names them otherwise (a rerun reading them by their full paths),
    // and the state is the same file either way.
    std::sort(prints.begin(), prints.end());
    const long listed = static_cast<long>(prints.size());
    std::string files;
    for (const std::string& p : prints) files += p;
    std::FILE* f = OpenStateFile(path, true, "storage content file", msg);
    if (!f) {
        const std::string reason = SystemReason(errno);
        *msg << "ERROR: the date of the state cannot be appended to the storage content file " << path << reason
             << "[end-entry]";
        StateFileFailed(path, "the date of the state cannot be appended" + reason);
        return;
    }
    char line[320];
    int n = std::snprintf(line, sizeof line, "%ld %ld %ld %ld %s\n", date[3], date[2], date[1], date[0], kDateLabel);
    long vd = 0, vm = 0, vy = 0;
    if (n > 0 && settingsObject && settingsObject->VegetationParameterDay(vd, vm, vy))
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%ld %ld %ld %s\n", vy, vm, vd,
                           kVegetationLabel);
    std::string text = n > 0 ? std::string(line, static_cast<size_t>(n)) : std::string();
    text += std::to_string(unsatzone->GetTimeInterval()) + " " + kStepLabel + "\n";
    text += std::to_string(listed) + " " + kFileCountLabel + "\n" + files;
    std::string failure = WriteAndClose(f, text);
    if (n <= 0 && failure.empty()) failure = " (the date could not be formatted)";
    if (!failure.empty()) {
        *msg << "ERROR: the date of the state could not be appended to the storage content file " << path << failure
             << "[end-entry]";
        StateFileFailed(path, "the date of the state could not be appended completely" + failure);
    }
}

void ModellApplication::ReportEarlyEndState() {
    if (!finishRequested && !dataEndedEarly) return;
    const long* const date = StateDate();
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0 || date[3] == -9999) return;
    const char* name = unsatzone->GetStorageFileName();
    if (!name || !*name) return;
    *msg << "INFO: the run ended before its end date, after the step of "
         << DateText(date[3], date[2], date[1], date[0]) << "; its state ("
         << unsatzone->OutputPath(name) << " and the grid and stack files written at that step) is of that step: a "
         << "restart from it starts with the step after it" << "[end-entry]";
}

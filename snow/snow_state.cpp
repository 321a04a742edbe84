// State of the snow model between runs (its block of the storage content file),
// tracer set-up, flushing of the statistics and the release at the end of a run.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/controlfile.h"
#include "framework/gridfile_io.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "snow/snow_module.h"
#include "framework/output_files.h"

namespace snowkernel {

std::string FormatStorageBlock(int n, const double* ice, const double* firn, const double* snow) {
    std::string out = "[snow_model]\n" + std::to_string(n) + " (number of subasins)\n";
    const char* labels[3] = {"(TG code and Qice_slr value)\n", "(TG code and Qfirn_slr value)\n",
                             "(TG code and Qsnow_slr value)\n"};
    const double* arrays[3] = {ice, firn, snow};
    for (int i = 1; i <= n; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Exact round trip, so that a restart continues with the same storages.
            out += std::to_string(i) + "\t" + gridfile::ExactText(arrays[k] ? arrays[k][i] : 0.0) + labels[k];
        }
    }
    out += "\n";
    return out;
}

int ParseStorageBlock(FILE* f, int n, double* ice, double* firn, double* snow, std::string& label, double& expected,
                      double& found, std::string* range, long* lineNo, std::string* fault) {
    long ownLine = 0;
    long& at = lineNo ? *lineNo : ownLine;
    std::string line;
    // The words of the next line before its label; a word that is not one number whole
    // (a letter among the digits) is named rather than read by its leading digits.
    auto words = [&]() {
        ++at;
        if (!ReadTextLine(f, line)) line.clear();
        return StorageLineWords(line.substr(0, line.find('(')));
    };
    auto refuse = [&](const std::string& what) {
        label = what;
        if (fault)
            *fault = "line " + std::to_string(at) + ": " + what + ": \"" + line.substr(0, 200) +
                     (line.size() > 200 ? "...\"" : "\"");
        return 71;
    };
    std::vector<std::string> w = words();
    long count = -1;
    if (!w.empty() && !ParseWholeInteger(w[0], count)) return refuse("the number of subbasins \"" + w[0] + "\" is no whole number");
    if (count != n) {
        label = "number of subbasins";
        expected = n;
        found = static_cast<double>(count);
        return 71;
    }
    double* arrays[3] = {ice, firn, snow};
    static const char* const names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
    for (int i = 1; i <= n; ++i) {
        for (int k = 0; k < 3; ++k) {
            w = words();
            long code = -1;
            if (!w.empty() && !ParseWholeInteger(w[0], code))
                return refuse("the subbasin code \"" + w[0] + "\" is no whole number");
            if (code != i) {
                label = "subbasin code";
                expected = i;
                found = static_cast<double>(code);
                return 71;
            }
            if (w.size() < 2) {
                label = "storage value of subbasin";
                expected = i;
                found = static_cast<double>(code);
                return 71;
            }
            // Whole word: a finite number, or nan or inf, which the range check names.
            char* end = nullptr;
            const double v = std::strtod(w[1].c_str(), &end);
            if (end == w[1].c_str() || *end != '\0')
                return refuse(std::string("the ") + names[k] + " of subbasin " + std::to_string(i) + " \"" + w[1] +
                              "\" is no number");
            if (const std::string must = StateValueFault(names[k], v); !must.empty()) {
                label = std::string(names[k]) + " of subbasin " + std::to_string(i);
                expected = i;
                found = v;
                if (range) *range = must;
                return 71;
            }
            if (arrays[k]) arrays[k][i] = v;
        }
    }
    return 0;
}

}  // namespace snowkernel

// The dynamic glaciers' areas and volumes, now and at the last yearly update: a start
// rebuilds them from the glacier grid (V = c A^gamma), which after an update is not what
// the run that wrote the state holds, so the next update would move the glaciers a little
// differently. The block "[glacier_volumes]" follows the snow model's block.
namespace {
const char* const kGlacierBlock = "[glacier_volumes]";
}  // namespace

std::string schneemodellklasse::FormatGlacierVolumes() const {
    if (!glacierOn || !glacierkernel::IsDynamic(gpar.method)) return "";
    std::string out = std::string(kGlacierBlock) + "\n" + std::to_string(glaciers.size()) + " (glaciers)\n";
    for (const glacierdyn::glacierclass& g : glaciers)
        out += std::to_string(g.code) + " " + gridfile::ExactText(g.area) + " " + gridfile::ExactText(g.oldArea) + " " +
               gridfile::ExactText(g.volume) + " " + gridfile::ExactText(g.oldVolume) +
               " (glacier code; area and area at the last update [km2]; volume and volume at the last update "
               "[million m3])\n";
    return out + "\n";
}

void schneemodellklasse::ReadGlacierVolumes(const std::string& path) {
    if (!glacierOn || !glacierkernel::IsDynamic(gpar.method)) return;
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kGlacierBlock, " for the glaciers' volumes",
                                    "; the glaciers' volumes start from their areas in the glacier grid (V = c A^gamma), "
                                    "as in a run without state",
                                    msg, &lineNo);
    if (!f) return;
    std::string line;
    auto fail = [&](const std::string& what) {
        std::fclose(f);
        *msg << "FATAL: error in storage file content reading " << kGlacierBlock << " of " << path << ", line "
             << lineNo << ": " << what << ": \"" << line.substr(0, 200) << "\"" << "[end-entry]";
        throw 71;
    };
    ++lineNo;
    long count = 0;
    {
        const bool read = ReadTextLine(f, line);
        const std::vector<std::string> w = StorageLineWords(line);
        if (!read || w.empty() || !ParseWholeInteger(w[0], count) || count < 0 || count > 1000000)
            fail("the glacier count is not a whole number within 0..1000000");
    }
    // Values go to the glaciers only once the whole block has been read.
    std::vector<std::pair<long, std::array<double, 4>>> read;
    for (long i = 0; i < count; ++i) {
        ++lineNo;
        if (!ReadTextLine(f, line)) fail("the block ends after " + std::to_string(i) + " of its glaciers");
        const std::vector<std::string> w = StorageLineWords(line);
        long code = 0;
        std::array<double, 4> v{};
        if (w.size() < 5 || !ParseWholeInteger(w[0], code)) fail("no glacier code and four values");
        for (size_t k = 0; k < 4; ++k)
            if (!ParseFiniteNumber(w[k + 1], v[k]) || !StateValueFault("glacier area or volume", v[k]).empty())
                fail("an area or volume is not a finite number of 0 or more");
        read.emplace_back(code, v);
    }
    std::fclose(f);
    std::vector<bool> restored(glaciers.size(), false);
    for (const auto& [code, v] : read) {
        auto it = glacierMap.find(static_cast<int>(code));
        if (it == glacierMap.end()) continue;  // no cell of the glacier grid holds it any more
        glacierdyn::glacierclass& g = glaciers[static_cast<size_t>(it->second)];
        g.area = v[0];
        g.oldArea = v[1];
        g.volume = v[2];
        g.oldVolume = v[3];
        restored[static_cast<size_t>(it->second)] = true;
    }
    // Glaciers of this run the block does not hold (a state of another glacier grid)
    // start as without the block, which is said as for a missing block.
    std::string missing;
    size_t unrestored = 0;
    for (size_t k = 0; k < glaciers.size(); ++k)
        if (!restored[k] && ++unrestored <= 10)
            missing += (missing.empty() ? "" : ", ") + std::to_string(glaciers[k].code);
    if (unrestored == 0) return;
    if (unrestored > 10) missing += ", ...";
    const bool none = unrestored == glaciers.size();
    *msg << "WARNING: the block " << kGlacierBlock << " of the storage content file " << path
         << (none ? " holds none of the glaciers of this run's glacier grid (codes "
                  : " holds no volumes for " + std::to_string(unrestored) + " of the " + std::to_string(glaciers.size()) +
                        " glaciers of this run's glacier grid (codes ")
         << missing << "); " << (none ? "the glaciers' volumes" : "their volumes")
         << " start from their areas in the glacier grid (V = c A^gamma), as in a run without state" << "[end-entry]";
}

void schneemodellklasse::StorageMismatchError(const char* label, double control, double stored) {
    *msg << "FATAL: (snow model) error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is: " << stored
         << "\nPluvo throws..." << "[end-entry]";
    throw 71;
}

void schneemodellklasse::ReadStorageContent(const char* fileName, int mode) {
    if (!fileName || !*fileName || mode == 2 || mode == 4) return;
    storageFileName = fileName;
    hasStorageFileName = true;
    // Only the glacier linear storages live in the block; without glaciers there is
    // nothing to read.
    double* ice = Qice.empty() ? nullptr : Qice.data();
    double* firnQ = Qfirn.empty() ? nullptr : Qfirn.data();
    double* snow = Qsnow.empty() ? nullptr : Qsnow.data();
    if (mode != 0 && permafrostOn) ReadPermafrostDays(InputPath(storageFileName));
    if (mode == 0) return;
    // Without glaciers the block's storages are not kept, but a block that is there is
    // read and checked all the same, as every other block of the file is: a damaged
    // state file is named, not taken because its values happen to be unused.
    const bool glaciers = ice && firnQ && snow;
    const std::string path = InputPath(storageFileName);
    FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) {
        if (!glaciers) return;
        *msg << "WARNING: in snow/glacier model: error opening storage content file " << path << "[end-entry]";
        *msg << "WARNING: glacier model will be run with cold start initialization values" << "[end-entry]";
        return;
    }
    NoteStateInputFile(path);
    // The block is the first line that holds the name; a line that holds it inside other
    // text (a renamed head) is read as the block too, which a WARNING says.
    std::string line;
    long lineNo = 0;
    bool found = false;
    while (ReadTextLine(f, line)) {
        ++lineNo;
        if (line.find("snow_model") == std::string::npos) continue;
        found = true;
        if (Trimmed(line) != "[snow_model]")
            *msg << "WARNING: in snow/glacier model: line " << lineNo << " of the storage content file " << path
                 << " (\"" << line.substr(0, 200) << "\") is not the block head [snow_model], but holds its name: "
                 << "the block is read from the lines after it" << "[end-entry]";
        break;
    }
    if (!found) {
        std::fclose(f);
        if (!glaciers) return;
        *msg << "WARNING: in snow/glacier model: [snow_model] not found in storage content file " << path
             << "[end-entry]";
        *msg << "WARNING: glacier model will be run with cold start initialization values" << "[end-entry]";
        return;
    }
    std::string label, range, fault;
    double expected = 0, stored = 0;
    const int code =
        snowkernel::ParseStorageBlock(f, soilZones.count, glaciers ? ice : nullptr, glaciers ? firnQ : nullptr,
                                      glaciers ? snow : nullptr, label, expected, stored, &range, &lineNo, &fault);
    std::fclose(f);
    if (code != 0 && !fault.empty()) {
        *msg << "FATAL: (snow model) error in storage file content reading [snow_model] of " << path << ", " << fault
             << "[end-entry]";
        throw 71;
    }
    if (code != 0 && !range.empty()) {
        *msg << "FATAL: (snow model) error in storage file content reading [snow_model] of " << path << ": "
             << label << " is " << stored << "; a glacier storage must be " << range
             << (range.rfind("within", 0) == 0 ? " mm per step (10 m of water a step lies above any glacier's runoff)"
                                                 : "")
             << "[end-entry]";
        throw 71;
    }
    if (code != 0) StorageMismatchError(label.c_str(), expected, stored);
    if (glaciers) {
        KeepOlderInitialOutflows(path);
        ReadGlacierVolumes(path);
    }
}

void schneemodellklasse::KeepOlderInitialOutflows(const std::string& path) {
    // An earlier version gave every subbasin the initial outflows and drained only those
    // with glacier: a subbasin without glacier that holds exactly the three initial values
    // holds that version's, which never ran off. This version starts such a subbasin empty
    // and drains what a vanished glacier left there, so those values would run off as
    // water that never was: they stay held, as that version held them.
    heldInitialOutflows.assign(Qice.size(), 0);
    if (!(gpar.Qice0 > 0 || gpar.Qfirn0 > 0 || gpar.Qsnow0 > 0)) return;
    std::string held;
    for (size_t k = 1; k < Qice.size() && k < glacierFractions.size(); ++k) {
        if (glacierFractions[k].glacierised) continue;
        if (Qice[k] != gpar.Qice0 || Qfirn[k] != gpar.Qfirn0 || Qsnow[k] != gpar.Qsnow0) continue;
        heldInitialOutflows[k] = 1;
        held += (held.empty() ? "" : ", ") + std::to_string(k);
    }
    if (held.empty()) return;
    *msg << "WARNING: in snow/glacier model: the storage content file " << path << " gives subbasin"
         << (held.find(',') == std::string::npos ? " " : "s ") << held
         << " (by position), which hold" << (held.find(',') == std::string::npos ? "s" : "")
         << " no glacier, the initial glacier runoff outflows of [ice_firn], as a state of an earlier version does: "
         << "that version never let them run off, and this run holds them as it did (they run off nowhere and "
         << "are emptied when a glacier grows there)" << "[end-entry]";
}

void schneemodellklasse::WriteStorageContent(bool append) {
    if (!hasStorageFileName) return;
    const std::string path = OutputPath(storageFileName);
    FILE* f = OpenStateFile(path, append, "storage content file", msg);
    if (!f) {
        const std::string reason = SystemReason(errno);
        *msg << "ERROR: the snow model could not open the storage content file " << path
             << " for writing; its block is not saved" << reason << "[end-entry]";
        StateFileFailed(path, "the block [snow_model] cannot be written" + reason);
        return;
    }
    const std::string block = snowkernel::FormatStorageBlock(
        soilZones.count, Qice.empty() ? nullptr : Qice.data(), Qfirn.empty() ? nullptr : Qfirn.data(),
        Qsnow.empty() ? nullptr : Qsnow.data()) + FormatGlacierVolumes() + FormatPermafrostDays();
    WriteStateBlock(f, path, "[snow_model]", block, msg);
}

void schneemodellklasse::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                     int descriptorCount) {
    *error = 0;
    if (flowControl == 0) return;
    teilmodellklasse::InitTracers(error, count, table, descriptors, descriptorCount);
    if (*error != 0) return;
    try {
        tracerInflow.assign(static_cast<size_t>(count) + 1, nullptr);
        for (int i = 1; i <= count; ++i) {
            char a[64], b[64], t[64];
            std::snprintf(a, sizeof a, "concflux_tracer_%1d_%s", i, "irrigation");
            std::snprintf(b, sizeof b, "concflux_tracer_%1d_%s", i, "input");
            std::snprintf(t, sizeof t, "concflux_tracer_%1d_%s", i, "interception_model");
            // With interception before snow the snow cover receives the throughfall and
            // its tracers.
            int k = interceptionFirst ? GetGridIndex(t, false) : 0;
            if (!k) k = GetGridIndex(a, false);
            if (!k) k = GetGridIndexOrFail(b);
            tracerInflow[static_cast<size_t>(i)] = Entry(k).grid;
        }
        // The glacierised share's water input is the precipitation when interception runs
        // first (see SetWaterInputGrid), with the tracers the precipitation carries.
        glacierTracerInflow = tracerInflow;
        if (glacierOn && interceptionFirst)
            for (int i = 1; i <= count; ++i) {
                char a[64], b[64];
                std::snprintf(a, sizeof a, "concflux_tracer_%1d_%s", i, "irrigation");
                std::snprintf(b, sizeof b, "concflux_tracer_%1d_%s", i, "input");
                int k = GetGridIndex(a, false);
                if (!k) k = GetGridIndexOrFail(b);
                glacierTracerInflow[static_cast<size_t>(i)] = Entry(k).grid;
            }
        MakeGlacierTracerTerms(descriptors, descriptorCount);
    } catch (int code) {
        *error = code;
    }
}

// One statistic per tracer and glacier term, named and declared as the tracer's own
// ("<path><first 3 of the tracer><term>.<first 3 of statext>", its statcode), the term
// in the place of the module: "glpre" what falls on glacier shares, "glsli" snow slid
// onto them, "glupd" the yearly update's transfers; and, with a deposition method,
// "depos" what wind-deposited snow brought in (an input beside the precipitation).
void schneemodellklasse::MakeGlacierTracerTerms(statisticdescriptor* descriptors, int descriptorCount) {
    glacierTracerTerms.clear();
    const bool deposition = snowkernel::IsDepositionMethod(par.method);
    if (!(glacierOn || deposition) || tracerCount < 1 || !tracerTable) return;
    struct termname {
        const char* key;
        const char* title;
        bool on;
    };
    const termname names[GT_COUNT] = {
        {"glpre", "tracer amount falling on glacier shares for tracer %d (%s) ", glacierOn},
        {"glsli", "tracer amount slid onto glacier shares for tracer %d (%s) ",
         glacierOn && snowkernel::IsSlideMethod(par.method)},
        {"glupd", "tracer amount taken by the yearly glacier update for tracer %d (%s) ",
         glacierOn && glacierkernel::IsDynamic(gpar.method)},
        {"depos", "tracer amount wind deposition brought (blown away: below 0) for tracer %d (%s) ", deposition}};
    glacierTracerTerms.resize(static_cast<size_t>(tracerCount) * GT_COUNT);
    const size_t cells = (static_cast<size_t>(nrows) + 1) * (static_cast<size_t>(ncols) + 1);
    for (int i = 1; i <= tracerCount; ++i) {
        const tracerrecord& t = tracerTable[i];
        for (int k = 0; k < GT_COUNT; ++k) {
            if (!names[k].on) continue;
            glaciertracerterm& term = glacierTracerTerms[static_cast<size_t>((i - 1) * GT_COUNT + k)];
            char buf[1201];
            std::snprintf(buf, sizeof buf, "%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), names[k].key,
                          t.statext.c_str());
            term.file = buf;
            term.stat = MakeZoneStatistic(term.acc, zones, zoneCount, descriptors, descriptorCount, t.statcode, 99,
                                          term.file);
            std::snprintf(buf, sizeof buf, names[k].title, i, t.name.c_str());
            term.stat->WriteHeader(buf, ModuleName, descriptors, descriptorCount);
            // The amounts per cell only for a statistic that writes them.
            if (term.stat->IsOn()) term.cells.assign(cells, 0.0);
        }
    }
}

// Adds each cell's amount of the step to its term's statistic and closes the step.
void schneemodellklasse::CloseGlacierTracerTerms(long year, long month, long day, long hour) {
    for (glaciertracerterm& term : glacierTracerTerms) {
        if (!term.stat) continue;
        if (!term.cells.empty()) {
            const size_t W = static_cast<size_t>(ncols) + 1;
            for (int r = 1; r <= nrows; ++r) {
                if (!zoneGrid[r]) continue;
                for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                    if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                        continue;
                    const int zi = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                    term.stat->AddValue(r, c, zi, term.cells[static_cast<size_t>(r) * W + static_cast<size_t>(c)],
                                        1.0);
                }
            }
        }
        term.stat->CloseStep(year, month, day, hour);
    }
}

void schneemodellklasse::ReleaseTracers() {
    if (flowControl == 0) return;
    int firstError = 0;
    for (glaciertracerterm& term : glacierTracerTerms)
        if (term.stat) FinishStatistic(term.stat, firstError);
    glacierTracerTerms.clear();
    glacierTracerInflow.clear();
    teilmodellklasse::ReleaseTracers();
    if (firstError != 0) throw firstError;
}

void schneemodellklasse::FlushOutputBuffers() {
    if (flowControl == 0) return;
    // The statistics are numbered in flush order.
    for (snowstatistic& s : stats)
        if (s.stat) s.stat->FlushBuffer();
    for (int i = 1; i <= tracerCount && i < static_cast<int>(tracerStates.size()); ++i)
        if (tracerStates[static_cast<size_t>(i)].statistic) tracerStates[static_cast<size_t>(i)].statistic->FlushBuffer();
    for (glaciertracerterm& term : glacierTracerTerms)
        if (term.stat) term.stat->FlushBuffer();
}

void schneemodellklasse::ReleaseModule() {
    int failure = 0;
    if (flowControl > 0 && !released) {
        if (initialized) WriteStorageContent(true);
        for (snowstatistic& s : stats) {
            if (!s.stat) continue;
            FinishStatistic(s.stat, failure);
            std::vector<zonerecord>().swap(s.acc);
        }
        FreeGrids();
        storageFileName.clear();
        hasStorageFileName = false;
        released = true;
    }
    modelobject::ReleaseModule();
    if (failure) throw failure;
}

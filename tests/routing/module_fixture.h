// A river-routing module on a small control file: sub-basin zone table, settings,
// message capture and runoff arrays supplied by the test. The working directory is
// a temporary one while the fixture lives (the module writes its channel tables there).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "framework/messagestream.h"
#include "framework/statisticdescriptor.h"
#include "routing/routing_module.h"
#include "test_support.h"

namespace routingtest {

// "kh=.. kv=.. Bh=.. Bv=.. Th=.. Mh=.. Mv=.. I=.. L=.. AE=.." of a channel.
inline std::string ChannelValues(double k1, double k2, double length, double area = 100, double depth = 1) {
    std::ostringstream o;
    o << "(kh=" << k1 << ", kv=" << k2 << ", Bh=10, Bv=100, Th=" << depth << ", Mh=30, Mv=10, I=0.001, L=" << length
      << ", AE=" << area << ")";
    return o.str();
}

struct modulerun {
    testsupport::TempDir dir;
    std::filesystem::path oldCwd;
    std::ostringstream console;
    std::unique_ptr<messagestream> msg;
    zonetable zones;
    ModelSettings settings;
    statisticdescriptortable table;
    gridtable grids;
    std::unique_ptr<abflussmodellklasse> module;
    std::vector<std::vector<double>> qgStore;
    std::vector<double*> qg;
    int tracers = 0;
    std::vector<tracerrecord> tracerTable;  // records 1..tracers

    // Carries T tracers: runoff arrays and tracer records (names "t1_", ...).
    void UseTracers(int T) {
        tracers = T;
        tracerTable.assign(T + 1, tracerrecord{});
        for (int t = 1; t <= T; ++t) {
            tracerTable[t].name = "t" + std::to_string(t) + "_";
            tracerTable[t].statext = "txt";
            tracerTable[t].statcode = 2001;
        }
        qgStore.assign(T + 1, std::vector<double>(qgStore[0].size(), 0.0));
        qg.clear();
        for (auto& q : qgStore) qg.push_back(q.data());
    }

    // Sub-basin codes with their area shares; the domain has domainArea km2.
    modulerun(const std::vector<int>& codes, const std::vector<double>& shares, double domainArea = 1000) {
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        msg = std::make_unique<messagestream>(dir.file("diag.xml"), 4, &console);
        zones.count = static_cast<int>(codes.size());
        zones.records.resize(codes.size() + 1);
        zones.records[0].share = domainArea;
        for (size_t i = 0; i < codes.size(); ++i) {
            zones.records[i + 1].code = codes[i];
            zones.records[i + 1].share = shares[i];
            zones.largestCode = std::max(zones.largestCode, codes[i]);
        }
        zones.codeToIndex.assign(zones.largestCode + 1, 0);
        for (size_t i = 0; i < codes.size(); ++i) zones.codeToIndex[codes[i]] = static_cast<int>(i) + 1;
        settings.zones = &zones;
        settings.ncols = settings.nrows = 2;
        settings.firstRow = 1;
        settings.lastRow = 2;
        settings.outputDirectory = dir.path().string() + "/";
        settings.inputDirectory = dir.path().string() + "/";
        settings.secondSwitch = 1;
        qgStore.assign(1, std::vector<double>(codes.size() + 1, 0.0));
        qg = {qgStore[0].data()};
    }
    ~modulerun() {
        if (module) module->ReleaseModule();
        module.reset();
        std::filesystem::current_path(oldCwd);
    }
    // Writes the control file with the routing section and builds the module; returns its error code.
    int Build(const std::string& section, long hour = 0, long day = 1, long month = 1, long year = 2000,
              int startState = 0) {
        settings.controlFile = dir.file("control.txt");
        testsupport::WriteFile(settings.controlFile, "[routing_model]\n" + section + "\n[end]\n");
        int e = 0;
        module = std::make_unique<abflussmodellklasse>(&e, msg.get(), table.data(), table.usable(), settings, &grids,
                                                       &zones, hour, day, month, year, 0, startState, tracers,
                                                       tracers ? tracerTable.data() : nullptr);
        return e;
    }
    std::string Output() const { return console.str(); }
};

// Section head: switch, interval, ladder, Qstat, observed file, column pairs, offset.
inline std::string SectionHead(int flow, int dt, int S, const std::string& observed = "none.txt",
                               const std::string& pairs = "0\n", int offset = 0, int statcode = 2001) {
    std::ostringstream o;
    o << flow << "\n" << dt << "\n1 2000 30 " << S << "   # qmin qmax intervals sub-intervals\nqstat.txt " << statcode
      << "\n" << observed << "\n" << pairs << offset << "\n";
    return o.str();
}

}  // namespace routingtest

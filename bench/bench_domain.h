// Shared set-up of the module benchmarks: the best of several timed runs, and the
// registry side of an n x n domain of 100 m cells in a single zone.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/statisticdescriptor.h"

// Seconds of the fastest of runs calls of f.
inline double BestSeconds(int runs, const std::function<void()>& f) {
    double b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return b;
}

// A fresh directory /tmp/<stem>-XXXXXX (removed at destruction) with the message
// stream (diag.xml, messages up to msgLevel), the grid table and a model object
// registering into it; zone 1 covers every row from column 1 to n, and the settings
// point at the zone table, the extents and a control file in the directory.
struct benchdomain {
    std::filesystem::path dir;
    std::ostringstream console;
    std::unique_ptr<messagestream> msg;
    memory_handling mem;
    int n;
    std::unique_ptr<gridtable> table = std::make_unique<gridtable>();
    std::unique_ptr<modelobject> registrar;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    ModelSettings settings;

    benchdomain(const std::string& stem, int cells, int msgLevel) : n(cells) {
        std::string tmpl = "/tmp/" + stem + "-XXXXXX";
        dir = mkdtemp(tmpl.data());
        msg = std::make_unique<messagestream>((dir / "diag.xml").string(), msgLevel, &console);
        modelobject::Context c;
        c.msg = msg.get();
        registrar = std::make_unique<modelobject>(c);
        registrar->SetGeometry(n, n, 1, n, 0, 0, 100, NODATA);
        registrar->SetGridTable(table.get());
        extents.assign(static_cast<size_t>(n) + 1, rowextent{1, n});
        zones.count = 1;
        zones.largestCode = 1;
        zones.records.assign(2, zonerecord{});
        zones.records[1].code = 1;
        zones.records[1].share = 1;
        zones.codeToIndex = {0, 1};
        settings.controlFile = (dir / "control.txt").string();
        settings.zones = &zones;
        settings.extents = &extents;
        settings.ncols = settings.nrows = n;
        settings.firstRow = 1;
        settings.lastRow = n;
        settings.cellsize = 100;
    }
    ~benchdomain() { std::filesystem::remove_all(dir); }
    benchdomain(const benchdomain&) = delete;
    benchdomain& operator=(const benchdomain&) = delete;
};

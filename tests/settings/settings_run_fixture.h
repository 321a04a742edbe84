// A settings object initialised from a control file in a fresh directory.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "settings/defaultini.h"
#include "test_support.h"

struct SettingsRun {
    testsupport::TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    std::unique_ptr<defaultini> ini;
    int calls = 0;  // InitStep calls of the last run

    // The 4 x 3 grids of testsupport::WriteSmallGrids share this header.
    static std::string Head() {
        return "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    }
    // smallGrids: write the 4 x 3 zones.asc and dem.asc; tests with grids of their
    // own pass false.
    explicit SettingsRun(bool smallGrids = true) {
        if (smallGrids) testsupport::WriteSmallGrids(tmp);
    }

    void write(const std::string& name, const std::string& text) { testsupport::WriteFile(tmp.file(name), text); }
    // Runs the staged initialisation; the error code thrown, 0 on success.
    // after: called once the initialisation has finished.
    template <class F>
    int run(const std::string& control, F&& after) {
        write("c.ctl", control);
        return inDir([&] {
            int err = 0;
            ini = std::make_unique<defaultini>(&err, &ms, "c.ctl", nullptr, 200, 2, &table);
            if (err) throw err;
            bool done = false;
            calls = 0;
            while (!done) {
                ini->InitStep(&done);
                ++calls;
            }
            after();
        });
    }
    int run(const std::string& control) {
        return run(control, [] {});
    }
    // Runs f with the test directory as working directory; the error code thrown, else 0.
    template <class F>
    int inDir(F&& f) {
        auto old = std::filesystem::current_path();
        std::filesystem::current_path(tmp.path());
        int code = 0;
        try {
            f();
        } catch (int c) {
            code = c;
        }
        std::filesystem::current_path(old);
        return code;
    }
    gridmatrix grid(const char* id) const {
        const int i = ini->GetGridIndex(id, true);
        return i ? table.entries[i].grid : nullptr;
    }
    // A registered grid, or null when the identifier is not registered.
    gridmatrix optionalGrid(const char* id) const {
        const int i = ini->GetGridIndex(id, false);
        return i > 0 ? table.entries[i].grid : nullptr;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(tmp.file(name)); }
    bool logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

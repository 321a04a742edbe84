// Station files, input sections and the driver call of the small driver runs (4 x 3
// cells of 100 m, two stations).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/modellapplication.h"
#include "test_support.h"

namespace runinputs {

// Header of a 4 x 3 ASCII grid at the small grids' position.
inline const char* kGridHead =
    "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";

// A station file of two stations with the given data rows.
inline std::string Stations(const std::vector<std::string>& rows) {
    std::string t = "station data\nYY MM DD HH 500 600\nYY MM DD HH 500020 500380\nYY MM DD HH 5200030 5200270\n"
                    "YY MM DD HH s1 s2\n";
    for (const std::string& r : rows) t += r + "\n";
    return t;
}

// Section of a meteorological input read from <name>.txt by inverse distances.
inline std::string Input(const std::string& name) {
    return "[" + name + "]\n1\n" + name + ".txt\nnone\n" + name + ".asc\n0\n1\n" + name +
           ".stat 0\n9999\n2\n0.5\n1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// Runs the driver on c.ctl in dir (the working directory meanwhile), its messages in
// diag.xml there; body gets the built application (its checks, then run()). An error
// code thrown by the driver fails the test. Returns the console text.
inline std::string RunDriver(const testsupport::TempDir& dir, const std::function<void(ModellApplication&)>& body) {
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    {
        messagestream msg(dir.file("diag.xml"), 4, &console);
        char program[] = "pluvo", control[] = "c.ctl";
        char* argv[] = {program, control, nullptr};
        try {
            ModellApplication app(&msg, 2, argv, 1);
            body(app);
            app.ClearMemory();
        } catch (int code) {
            ADD_FAILURE() << "error " << code << "\n" << console.str();
        }
    }
    std::filesystem::current_path(home);
    return console.str();
}

}  // namespace runinputs

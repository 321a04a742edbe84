// A settings object for the benchmarks: the control file is written into a
// directory, which becomes the working directory, and the staged initialisation
// runs to its end.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/defaultini.h"

struct benchsettings {
    bool written;
    std::ostringstream console;
    messagestream msg;
    gridtable table;
    int error = 0;  // 0, or the initialisation's error code
    defaultini ini;

    benchsettings(const std::filesystem::path& dir, const std::string& control)
        : written(Write(dir, control)),
          msg((dir / "diag.xml").string(), 2, &console),
          ini(&error, &msg, "c.ctl", nullptr, 200, 2, &table) {
        try {
            bool done = false;
            while (!done && error == 0) ini.InitStep(&done);
        } catch (int code) {
            error = code;
        }
        if (error) std::fprintf(stderr, "initialisation failed with %d\n%s\n", error, console.str().c_str());
    }

private:
    static bool Write(const std::filesystem::path& dir, const std::string& control) {
        std::ofstream((dir / "c.ctl").string()) << control;
        std::filesystem::current_path(dir);
        return true;
    }
};

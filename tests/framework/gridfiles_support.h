// Fixture of the grid and stack file tests: a model object over a small grid with
// UTM-sized coordinates, its registry, a captured console and a temp directory that
// is also the working directory (the run log of the nodata filling goes there).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "test_support.h"

class GridFilesTest : public ::testing::Test {
protected:
    GridFilesTest() : msg(dir.file("diag.xml"), 4, &console), obj(context(&msg)) {
        Geometry(4, 3);
        obj.SetGridTable(&table);
        std::snprintf(obj.ModuleName, sizeof obj.ModuleName, "gridtest");
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    ~GridFilesTest() override {
        for (auto& a : absent) a.grid[a.row] = a.saved;
        for (auto& g : grids) obj.free_matrix(g.m, g.first, g.last, 1, g.cols);
        std::filesystem::current_path(oldCwd);
    }

    static modelobject::Context context(messagestream* m) {
        modelobject::Context c;
        c.msg = m;
        return c;
    }

    // Model geometry with region rows 1..nrows.
    void Geometry(int ncols, int nrows, double xll = 512345.5, double yll = 5234567.5, double cs = 25) {
        obj.SetGeometry(ncols, nrows, 1, nrows, xll, yll, cs, NODATA);
    }

    // A grid of the model's size freed by the fixture; cell (r, c) = f(r, c).
    gridmatrix Grid(const std::function<double(int, int)>& f) {
        gridmatrix m = obj.matrix(1, obj.nrows, 1, obj.ncols, 0);
        for (int r = 1; r <= obj.nrows; ++r)
            for (int c = 1; c <= obj.ncols; ++c) m[r][c] = f(r, c);
        grids.push_back({m, 1, obj.nrows, obj.ncols});
        return m;
    }
    // Makes row r of g absent (a null row) until the end of the test.
    void Absent(gridmatrix g, int r) {
        absent.push_back({g, r, g[r]});
        g[r] = nullptr;
    }
    // Takes a grid the reader allocated over rows first..last.
    void Own(gridmatrix m, int first, int last) {
        if (m) grids.push_back({m, first, last, obj.ncols});
    }
    void Own(gridmatrix m) { Own(m, 1, obj.nrows); }

    // The error code thrown by f, 0 when none.
    static int CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    std::string File(const std::string& name) const { return dir.file(name); }

    // Runs a python3 script (with numpy, netCDF4 and the GDAL command-line tools at
    // hand); the script prints OK when its checks hold.
    void Python(const std::string& body) {
        const std::string script = dir.file("check.py");
        testsupport::WriteFile(script, "import json, subprocess, numpy as np\n" + body);
        testsupport::CommandResult r = testsupport::Run(std::string(testsupport::Python()) + " " + script);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    }

    // Values of a binary file.
    template <class T>
    std::vector<T> Values(const std::string& path) {
        std::string bytes = testsupport::ReadFile(path);
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }

    struct owned {
        gridmatrix m;
        int first, last, cols;
    };

    testsupport::TempDir dir;
    std::ostringstream console;
    messagestream msg;
    gridtable table;
    modelobject obj;
    std::vector<owned> grids;
    struct absentrow {
        gridmatrix grid;
        int row;
        double* saved;
    };
    std::vector<absentrow> absent;
    std::filesystem::path oldCwd;
};

// libFuzzer target of the grid reader on ASCII grids: the model takes the size the
// header gives (bounded), so the values, nodata and non-finite cells and the
// filling of nodata holes are reached. Any input ends in a grid of finite values
// or nodata, or in a FATAL with its code. Built and run by `make fuzz`.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"

namespace {
// Header numbers as the reader takes them (six words and numbers).
bool headerSize(const std::string& path, int& ncols, int& nrows, double& cellsize) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    gridfile::textscanner text(f);
    std::string word;
    double v[6] = {};
    bool ok = true;
    for (int i = 0; i < 6 && ok; ++i) ok = text.Word(word) && text.Number(v[i]);
    std::fclose(f);
    if (!ok || !(v[0] >= 1 && v[0] <= 64 && v[1] >= 1 && v[1] <= 64) || !(v[4] > 0) || !std::isfinite(v[4]))
        return false;
    ncols = static_cast<int>(std::floor(v[0]));
    nrows = static_cast<int>(std::floor(v[1]));
    cellsize = v[4];
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the ASCII form: the other forms have their own readers and libraries.
    if (size < 5 || (std::string(reinterpret_cast<const char*>(data), 4) != "ncol" &&
                     std::string(reinterpret_cast<const char*>(data), 4) != "NCOL"))
        return 0;
    static const bool inTemp = [] { return chdir("/tmp") == 0; }();
    (void)inTemp;
    const int fillMode = data[size - 1] % 3;
    const std::string path = fuzzsupport::WriteInput(data, size - 1, ".asc");
    int ncols = 0, nrows = 0;
    double cellsize = 1;
    if (!headerSize(path, ncols, nrows, cellsize)) return 0;

    modelobject::Context ctx;
    ctx.msg = &fuzzsupport::Messages();
    modelobject obj(ctx);
    std::snprintf(obj.ModuleName, sizeof obj.ModuleName, "fuzz");
    gridtable table;
    obj.SetGridTable(&table);
    // The corner as the header gives it does not matter for the values: a mismatch
    // ends in the geometry error, which is a path of its own.
    obj.SetGeometry(ncols, nrows, 1, nrows, 0, 0, cellsize, NODATA);
    gridmatrix grid = nullptr;
    try {
        obj.ReadGrid(path, &grid, fillMode, true, false, 0.5, false, true, false);
    } catch (int) {
        return 0;
    }
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!std::isfinite(grid[r][c])) std::abort();  // a non-finite value passed as data
    obj.free_matrix(grid, 1, nrows, 1, ncols);
    return 0;
}

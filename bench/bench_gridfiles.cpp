// Throughput of the grid files: a 4000 x 4000 grid written and read in every form,
// against a plain fwrite/fread of the same bytes, and the time per netCDF append.
//
//   bench_gridfiles [cells per side (4000)] [netCDF appends (1000)] [append grid side (200)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/ncgridreader.h"

namespace {

using clock_type = std::chrono::steady_clock;

// f runs exactly once, so repeats are left to the caller. The steady clock cannot be set back, so
// the difference is not negative even if the system time changes during a run.
double seconds(const std::function<void()>& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// file_size throws when the file does not exist, so this may be called only after the write has
// finished. One MB here is 1024 * 1024 bytes.
double fileMB(const std::string& path) {
    return static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

// Both rates come from the same time s: mb is the size of the file on disk, so forms of different
// size can differ in MB/s and still be equal in cells/s.
void report(const char* form, const char* op, double s, double mb, double cells) {
    std::printf("%-22s %-13s %8.3f s %9.1f MB/s %12.3g cells/s\n", form, op, s, mb / s, cells / s);
}

// Plain fwrite and fread of the same number of bytes in rows of the same size (best of three).
void plainIo(const std::string& path, size_t rowBytes, size_t rows, const char* label) {
    std::vector<char> buf(rowBytes, 1);
    const double mb = static_cast<double>(rowBytes * rows) / (1024.0 * 1024.0);
    // The minimum over the runs replaces these start values in the first pass. The row counter in
    // the write lambda is also called r and hides the outer r, which holds the best read time.
    double w = 1e300, r = 1e300;
    for (int run = 0; run < 3; ++run) {
    w = std::min(w, seconds([&] {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (size_t r = 0; r < rows; ++r) std::fwrite(buf.data(), 1, rowBytes, f);
        // Closing inside the timed block counts the flush of the stdio buffer. Nothing forces the
        // data to the disk, so the read below may be served from the system's file cache.
        std::fclose(f);
    }));
    r = std::min(r, seconds([&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        for (size_t i = 0; i < rows; ++i)
            if (std::fread(buf.data(), 1, rowBytes, f) != rowBytes) break;
        std::fclose(f);
    }));
    }
    std::printf("%-22s %-13s %8.3f s %9.1f MB/s\n", label, "write", w, mb / w);
    std::printf("%-22s %-13s %8.3f s %9.1f MB/s\n", label, "read", r, mb / r);
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int appends = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int appendSide = argc > 3 ? std::atoi(argv[3]) : 200;

    // The process id in the name keeps benchmarks running at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-gridfiles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ostringstream console;
    messagestream msg((dir / "diag.xml").string(), 0, &console);
    modelobject::Context ctx;
    ctx.msg = &msg;
    modelobject obj(ctx);
    obj.SetGeometry(side, side, 1, side, 512345.5, 5234567.5, 25, NODATA);

    // Bounds are inclusive and start at 1, so the loops below and the later free_matrix calls use
    // 1..side as well.
    gridmatrix grid = obj.matrix(1, side, 1, side, 0);
    // Cells with r + c divisible by 97, such as row 40 and column 57, become NODATA, about one in
    // a hundred. The others lie between 50 and 150 with many decimals, which gives the text forms
    // real digits to write.
    for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c)
            grid[r][c] = (r + c) % 97 == 0 ? NODATA : 100 + 50 * std::sin(r * 0.01) * std::cos(c * 0.013);
    // The cast comes before the product, so a side of 50000 gives 2.5e9 instead of overflowing an
    // int.
    const double cells = static_cast<double>(side) * side;
    std::printf("grid %d x %d (%.3g cells)\n", side, side, cells);

    // Writing takes the bare path, while reading takes the path plus readSuffix. For netCDF the
    // two differ, because the file on disk is the path with .nc appended.
    struct form {
        const char* label;
        const char* file;
        bool ascii, dbl, netcdf;
        const char* readSuffix;
    } forms[] = {
        {"binary float32", "g32.bin", false, false, false, ""},
        {"binary float64", "g64.bin", false, true, false, ""},
        {"ASCII %g", "gs.asc", true, false, false, ""},
        {"ASCII exact", "gd.asc", true, true, false, ""},
        {"netCDF float32", "gnc32", false, false, true, ".nc<gnc32>0"},
        {"netCDF float64", "gnc64", false, true, true, ".nc<gnc64>0"},
    };
    // Best of three runs (one for netCDF, whose writes append steps).
    auto best = [](int runs, const std::function<void()>& f) {
        double b = 1e300;
        for (int i = 0; i < runs; ++i) b = std::min(b, seconds(f));
        return b;
    };
    // One matrix is allocated ahead of the timing and reused by the plain read of each form, so
    // that figure holds no allocation.
    gridmatrix into = obj.matrix(1, side, 1, side, 0);
    for (const form& f : forms) {
        const std::string path = (dir / f.file).string();
        const int runs = f.netcdf ? 1 : 3;
        const double w = best(runs, [&] { obj.WriteGrid(path, grid, f.ascii, f.dbl, f.netcdf); });
        const std::string written = f.netcdf ? path + ".nc" : path;
        const double mb = fileMB(written);
        // back starts as null and ReadGrid has to supply the matrix. It is freed inside the timed
        // call, so the figure covers the release too and repeated runs do not pile up memory.
        const double ra = best(runs, [&] {
            gridmatrix back = nullptr;
            obj.ReadGrid(path + f.readSuffix, &back, 0, true, false, 0, false, true, false);
            obj.free_matrix(back, 1, side, 1, side);
        });
        const double r = best(runs, [&] {
            obj.ReadGrid(path + f.readSuffix, &into, 0, false, false, 0, false, true, false);
        });
        report(f.label, "write", w, mb, cells);
        report(f.label, "read", r, mb, cells);
        report(f.label, "read+allocate", ra, mb, cells);
        if (!f.netcdf) {
            // Integer division gives the bytes per row: 64,000,000 bytes over 4000 rows make
            // 16,000. A remainder from a header is dropped, which changes the total by fewer than
            // side bytes.
            plainIo((dir / "plain.bin").string(), std::filesystem::file_size(written) / side, side,
                    "  plain fwrite/fread");
        }
        std::filesystem::remove(written);
    }
    obj.free_matrix(into, 1, side, 1, side);
    obj.ncReader.reset();  // closes the netCDF files read
    obj.free_matrix(grid, 1, side, 1, side);

    // netCDF appends: time per step, in blocks, should stay flat.
    obj.SetGeometry(appendSide, appendSide, 1, appendSide, 512345.5, 5234567.5, 25, NODATA);
    gridmatrix small = obj.matrix(1, appendSide, 1, appendSide, 0);
    const std::string series = (dir / "series").string();
    // Ten blocks when the count divides evenly: 1000 appends give blocks of 100. 1005 give ten of
    // 100 and a last one of 5, which std::min cuts to size. Below ten, a block is a single step.
    const int block = appends >= 10 ? appends / 10 : 1;
    std::printf("netCDF appends of a %d x %d float32 grid, mean time per step per block of %d:\n", appendSide,
                appendSide, block);
    for (int done = 0; done < appends;) {
        const int n = std::min(block, appends - done);
        const double s = seconds([&] {
            for (int i = 0; i < n; ++i) {
                // One cell changes per step, so successive steps do not hold identical data. The
                // path stays the same, which makes the call below append.
                small[1][1] = done + i;
                obj.WriteGrid(series, small, false, false, true);
            }
        });
        done += n;
        // done has already been advanced, so the first block of 100 prints as steps 1-100.
        std::printf("  steps %5d-%5d: %8.3f ms/step\n", done - n + 1, done, 1000 * s / n);
    }
    obj.free_matrix(small, 1, appendSide, 1, appendSide);
    std::filesystem::remove_all(dir);
    return 0;
}

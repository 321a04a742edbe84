// State of the evapotranspiration module between runs: the sunshine bookkeeping that a
// later step reads from earlier ones (the day-started flag, the count of lit steps and
// the grid "SSDTemp" that night steps use), and the albedo grid as the last step left
// it (the snow model sets a cell's albedo in a step, and the next step's
// evapotranspiration uses it until a day end renews the land-use albedo). It is kept
// in the block "[evapotranspiration]" of the storage content file, appended after the
// other blocks at the end of a run and read at the start in the start-state modes 1
// and 3; only steps shorter than half a day keep it (longer steps leave "SSDTemp" as
// it starts).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"
#include "surface/evapotranspiration_module.h"

void verdunstungsmodellklasse::ReadStorageContent(const char* fileName, int mode) {
    if (flowControl == 0 || !fileName || !*fileName) return;
    storageFileName = fileName;
    // Steps of half a day and more keep no sunshine from step to step.
    if ((mode != 1 && mode != 3) || timeInterval >= 720) return;
    const std::string path = InputPath(storageFileName);
    const char* cold = "; the sunshine carried into night steps starts at 0.5";
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, "[evapotranspiration]", std::string(" for ") + ModuleName, cold, msg, &lineNo);
    if (!f) return;
    std::string line;
    auto fail = [&](const std::string& what) {
        std::fclose(f);
        *msg << "FATAL: error in storage file content reading [evapotranspiration] of " << path << ", line " << lineNo
             << ": " << what << ": \"" << line << "\"" << "[end-entry]";
        throw 71;
    };
    // One line of whole integers, `count` of them.
    auto integers = [&](int count, const char* what, long* out) {
        ++lineNo;
        if (!ReadTextLine(f, line)) fail(std::string("missing ") + what);
        const std::vector<std::string> w = StorageLineWords(line);
        if (static_cast<int>(w.size()) < count) fail(std::string("no ") + what);
        for (int i = 0; i < count; ++i)
            if (!ParseWholeInteger(w[static_cast<size_t>(i)], out[i])) fail(std::string("no ") + what);
    };
    long flag = 0, lit = 0, size[2] = {0, 0};
    integers(1, "day-started flag (0 or 1)", &flag);
    if (flag != 0 && flag != 1) fail("the day-started flag must be 0 or 1");
    integers(1, "count of lit steps", &lit);
    if (lit < 0 || lit > 100000) fail("the count of lit steps must lie within 0..100000");
    integers(2, "rows and columns", size);
    if (size[0] != nrows || size[1] != ncols)
        fail("the grid has " + std::to_string(size[0]) + " rows and " + std::to_string(size[1]) +
             " columns, the run's grid " + std::to_string(nrows) + " and " + std::to_string(ncols));
    for (int r = 1; r <= nrows; ++r) {
        ++lineNo;
        if (!ReadTextLine(f, line)) fail("missing row " + std::to_string(r) + " of SSDTemp");
        const std::vector<std::string> w = StorageLineWords(line);
        if (static_cast<int>(w.size()) < ncols) fail("row " + std::to_string(r) + " of SSDTemp is short");
        for (int c = 1; c <= ncols; ++c) {
            double v = 0;
            const std::string& word = w[static_cast<size_t>(c - 1)];
            if (!ParseFiniteNumber(word, v)) fail("SSDTemp at row " + std::to_string(r) + ", column " +
                                                  std::to_string(c) + " is \"" + word + "\", not a finite number");
            if (r < firstRow || r > lastRow || !IsComputedCell(r, c)) continue;
            // A relative sunshine, or during a day the sum over its lit steps.
            if (const std::string must = StateValueFault("SSDTemp", v); !must.empty())
                fail("SSDTemp at row " + std::to_string(r) + ", column " + std::to_string(c) + " is " + word +
                     "; the carried sunshine must be " + must);
            carriedSunshine[r][c] = v;
        }
    }
    // The albedo grid follows; a block written before it was kept lacks it.
    ++lineNo;
    const bool more = ReadTextLine(f, line);
    const std::vector<std::string> head = more ? StorageLineWords(line) : std::vector<std::string>();
    if (head.empty()) {
        if (albedo)
            *msg << "WARNING: the block [evapotranspiration] of the storage content file " << path
                 << " holds no albedo grid (it was written before the albedo was kept): the first steps use the "
                 << "land-use albedo, not the albedo the snow cover gave the cells at the state's last step"
                 << "[end-entry]";
    } else if (albedo) {
        if (head.size() < 2 || !ParseWholeInteger(head[0], size[0]) || !ParseWholeInteger(head[1], size[1]))
            fail("no rows and columns of the albedo grid");
        if (size[0] != nrows || size[1] != ncols)
            fail("the albedo grid has " + std::to_string(size[0]) + " rows and " + std::to_string(size[1]) +
                 " columns, the run's grid " + std::to_string(nrows) + " and " + std::to_string(ncols));
        restoredAlbedo.assign(static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1), nodata);
        for (int r = 1; r <= nrows; ++r) {
            ++lineNo;
            if (!ReadTextLine(f, line)) fail("missing row " + std::to_string(r) + " of the albedo grid");
            const std::vector<std::string> w = StorageLineWords(line);
            if (static_cast<int>(w.size()) < ncols) fail("row " + std::to_string(r) + " of the albedo grid is short");
            for (int c = 1; c <= ncols; ++c) {
                double v = 0;
                const std::string& word = w[static_cast<size_t>(c - 1)];
                if (!ParseFiniteNumber(word, v))
                    fail("the albedo at row " + std::to_string(r) + ", column " + std::to_string(c) + " is \"" +
                         word + "\", not a finite number");
                // The cells the run takes over (the others hold nodata).
                if (IsDomainCell(r, c))
                    if (const std::string must = StateValueFault("albedo", v); !must.empty())
                        fail("the albedo at row " + std::to_string(r) + ", column " + std::to_string(c) + " is " +
                             word + "; an albedo must be " + must);
                restoredAlbedo[static_cast<size_t>(r) * static_cast<size_t>(ncols + 1) + static_cast<size_t>(c)] = v;
            }
        }
    }
    std::fclose(f);
    dayStarted = flag == 1;
    litSteps = static_cast<int>(lit);
}

void verdunstungsmodellklasse::RestoreAlbedo() {
    if (restoredAlbedo.empty() || !albedo) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!albedo[r]) continue;
        for (int c = 1; c <= ncols; ++c)
            if (IsDomainCell(r, c))
                albedo[r][c] = restoredAlbedo[static_cast<size_t>(r) * static_cast<size_t>(ncols + 1) +
                                              static_cast<size_t>(c)];
    }
    std::vector<double>().swap(restoredAlbedo);
}

void verdunstungsmodellklasse::WriteStorageContent() {
    if (flowControl == 0 || storageFileName.empty() || !carriedSunshine || timeInterval >= 720) return;
    const std::string path = OutputPath(storageFileName);
    std::FILE* f = OpenStateBlock(path, true, std::string("[").append(ModuleName).append("]"), msg);
    if (!f) return;
    std::string out = "[evapotranspiration]\n";
    out += std::string(dayStarted ? "1" : "0") + " (sunshine of the day started: 1 yes, 0 no)\n";
    out += std::to_string(litSteps) + " (lit steps of the day so far)\n";
    out += std::to_string(nrows) + " " + std::to_string(ncols) + " (rows and columns of SSDTemp)\n";
    for (int r = 1; r <= nrows; ++r) {
        const bool held = r >= firstRow && r <= lastRow;
        for (int c = 1; c <= ncols; ++c) {
            out += gridfile::ExactText(held && IsComputedCell(r, c) ? carriedSunshine[r][c] : nodata);
            out += ' ';
        }
        out += "(SSDTemp row " + std::to_string(r) + ")\n";
    }
    if (albedo) {
        out += std::to_string(nrows) + " " + std::to_string(ncols) + " (rows and columns of the albedo grid)\n";
        for (int r = 1; r <= nrows; ++r) {
            const bool held = r >= firstRow && r <= lastRow && albedo[r];
            for (int c = 1; c <= ncols; ++c) {
                out += gridfile::ExactText(held && IsDomainCell(r, c) ? albedo[r][c] : nodata);
                out += ' ';
            }
            out += "(albedo row " + std::to_string(r) + ")\n";
        }
    }
    out += "\n";
    WriteStateBlock(f, path, std::string("[").append(ModuleName).append("]"), out, msg);
}

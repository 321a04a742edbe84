/*
 * Allocates and frees the 2-D grids and 3-D stacks of the model objects. A grid is a table of row
 * pointers over a few larger blocks. The block boundaries are stored nowhere: MatrixBlockLayout
 * computes them from the row and column bounds, once for matrix and again for free_matrix, so a
 * grid has to be freed with the bounds it was made with. A stack has one block per row and is
 * freed through its own pointers. A failed allocation writes a FATAL entry if there is a sink and
 * throws an int.
 */
#include "framework/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/huge_page_blocks.h"
#include "framework/messagestream.h"

namespace {
constexpr double kBlockLimit = 2147480000.0;  // largest block in bytes
}

// Returns the smallest k for which 2^k is not below x, and 0 for x up to 1: 1000 gives 10, since
// 2^9 = 512 is too small and 2^10 = 1024 is enough.
int memory_handling::HalvingCount(double x) {
    int k = 0;
    while (x > 1.0) {
        x *= 0.5;
        ++k;
    }
    return k;
}

void memory_handling::MatrixFatal(const char* text, long firstRow, long lastRow, long lastCol, long levels) {
    if (msg) {
        *msg << text;
        if (ModuleName[0]) *msg << " for " << ModuleName;
        // The default arguments give an empty row range, so a caller that knows no size gets no
        // size text.
        if (lastRow >= firstRow && lastCol >= 0) {
            const double bytes =
                static_cast<double>(lastRow - firstRow + 1) * static_cast<double>(lastCol + 1) * levels * 8.0;
            *msg << " (rows " << firstRow << " to " << lastRow << ", " << lastCol << " columns";
            if (levels > 1) *msg << ", " << levels << " levels";
            *msg << ": " << bytes << " bytes)";
        }
        *msg << "[end-entry]";
    }
    throw 1;
}

// Example with rows 1 to 1000 and lastCol 99: R is 800 bytes and T 800800. The power of two below
// B + 24 is 524288, which holds 655 rows; the next, 262144, holds 327. The 18 rows left need 14400
// bytes, less than a tenth of T, and become the last block.
bool MatrixBlockLayout(long firstRow, long lastRow, long lastCol, void (*visit)(void*, long, long), void* ctx) {
    const double R = static_cast<double>(lastCol + 1) * 8.0;
    if (R + 24.0 > kBlockLimit) return false;
    if (lastRow < firstRow) return true;
    const double T = static_cast<double>(lastRow - firstRow + 2) * R;
    const double tenth = static_cast<double>(static_cast<long long>(0.1 * T));
    memory_handling h;
    double B = T;
    long r = firstRow;
    for (;;) {
        int k = h.HalvingCount(B + 24.0);
        double pk = std::ldexp(1.0, k);
        double pk1 = std::ldexp(1.0, k - 1);
        // Past this test pk1 is at least R + 24, so n is at least 1 and the loop moves on.
        if ((B <= tenth && pk < kBlockLimit) || pk1 < R + 24.0) break;
        long n = static_cast<long>(std::floor(std::min(pk1 - 24.0, kBlockLimit) / R));
        visit(ctx, r, n);
        B = static_cast<double>(lastRow - r - n + 1) * R;
        if (B < 1.0) return true;
        r += n;
    }
    visit(ctx, r, lastRow - r + 1);
    return true;
}

gridmatrix memory_handling::matrix(long firstRow, long lastRow, long firstCol, long lastCol, long rowCapacity) {
    const size_t rowBytes = static_cast<size_t>(lastCol + 1) * sizeof(double);
    if (static_cast<double>(rowBytes) + 24.0 > kBlockLimit || lastCol < 0)
        MatrixFatal("FATAL: too long matrix rows", firstRow, lastRow, lastCol);
    // The pointer table starts at index 0 and each row is stored at its own number, so a given
    // rowCapacity must not be below lastRow. Entries without a row stay null.
    const long entries = rowCapacity > 0 ? rowCapacity + 1 : lastRow + 1;
    if (entries <= 0 || firstRow < 0) MatrixFatal("FATAL: memory allocation error 1 in matrix()", firstRow, lastRow, lastCol);
    auto rows = static_cast<double**>(std::calloc(static_cast<size_t>(entries), sizeof(double*)));
    if (!rows) MatrixFatal("FATAL: memory allocation error 1 in matrix()", firstRow, lastRow, lastCol);
    struct Ctx {
        double** rows;
        size_t rowBytes;
        bool failed;
    } ctx{rows, rowBytes, false};
    MatrixBlockLayout(
        firstRow, lastRow, lastCol,
        [](void* p, long r, long n) {
            auto* c = static_cast<Ctx*>(p);
            // The layout walk cannot be stopped from inside, so after a failure the remaining
            // blocks are passed over.
            if (c->failed) return;
            auto* block = static_cast<char*>(AllocGridBlock(static_cast<size_t>(n) * c->rowBytes));
            if (!block) {
                c->failed = true;
                return;
            }
            for (long i = 0; i < n; ++i) c->rows[r + i] = reinterpret_cast<double*>(block + i * c->rowBytes);
        },
        &ctx);
    // This walk also visits the failed block and those after it, whose row pointers are still null
    // from calloc.
    if (ctx.failed) {
        // The blocks made before the failing one are given back.
        MatrixBlockLayout(
            firstRow, lastRow, lastCol,
            [](void* p, long r, long) {
                auto** rowsOf = static_cast<double**>(p);
                FreeGridBlock(rowsOf[r]);
                rowsOf[r] = nullptr;
            },
            rows);
        std::free(rows);
        MatrixFatal("FATAL: memory allocation error 2 in matrix()", firstRow, lastRow, lastCol);
    }
    return rows;
}

// The pointer of a block's first row is the address handed to FreeGridBlock, so it must still be
// the one matrix() stored.
void memory_handling::free_matrix(gridmatrix m, long firstRow, long lastRow, long firstCol, long lastCol) {
    if (!m) return;
    if (!MatrixBlockLayout(firstRow, lastRow, lastCol,
                           [](void* p, long r, long) {
                               auto** rows = static_cast<double**>(p);
                               FreeGridBlock(rows[r]);
                               rows[r] = nullptr;
                           },
                           m))
        MatrixFatal("FATAL: too long matrix rows");
    std::free(m);
}

gridstack memory_handling::matrix3d(long firstRow, long lastRow, long firstCol, long lastCol, long lastLevel,
                                    long rowCapacity) {
    const long entries = rowCapacity > 0 ? rowCapacity + 1 : lastRow + 1;
    if (entries <= 0 || firstRow < 0 || lastCol < 0 || lastLevel < 0)
        MatrixFatal("FATAL: memory allocation error (1) in 3_d_matrix()", firstRow, lastRow, lastCol, lastLevel + 1);
    auto rows = static_cast<double***>(std::calloc(static_cast<size_t>(entries), sizeof(double**)));
    if (!rows) MatrixFatal("FATAL: memory allocation error (1) in 3_d_matrix()", firstRow, lastRow, lastCol, lastLevel + 1);
    // The levels of a cell lie side by side: with lastLevel 3 there are 4 levels, and column 2
    // starts at block + 8.
    const size_t levels = static_cast<size_t>(lastLevel) + 1;
    for (long r = firstRow; r <= lastRow; ++r) {
        auto cols = static_cast<double**>(std::calloc(static_cast<size_t>(lastCol) + 1, sizeof(double*)));
        if (!cols) {
            free_matrix3d(rows, firstRow, lastRow);  // the rows made so far
            MatrixFatal("FATAL: memory allocation error (2) in 3_d_matrix()", firstRow, lastRow, lastCol, lastLevel + 1);
        }
        // Stored before the block is made, so that free_matrix3d also releases this column table
        // if the block fails.
        rows[r] = cols;
        const size_t cells = static_cast<size_t>(lastCol) + 1;
        // Dividing instead of multiplying keeps the size test itself from overflowing.
        auto block = cells > SIZE_MAX / sizeof(double) / levels
                         ? nullptr
                         : static_cast<double*>(AllocGridBlock(cells * levels * sizeof(double)));
        if (!block) {
            free_matrix3d(rows, firstRow, lastRow);  // the rows made so far
            MatrixFatal("FATAL: memory allocation error (3) in 3_d_matrix()", firstRow, lastRow, lastCol, lastLevel + 1);
        }
        // Set even when firstCol is 1, because free_matrix3d finds the block through column 0.
        cols[0] = block;
        for (long j = firstCol; j <= lastCol; ++j) cols[j] = block + static_cast<size_t>(j) * levels;
    }
    return rows;
}

void memory_handling::free_matrix3d(gridstack m, long firstRow, long lastRow) {
    if (!m) return;
    for (long r = firstRow; r <= lastRow; ++r) {
        // Rows not yet made are null, which lets matrix3d use this method to undo a half-built
        // stack.
        if (!m[r]) continue;
        FreeGridBlock(m[r][0]);
        std::free(m[r]);
        m[r] = nullptr;
    }
    std::free(m);
}

void* memory_handling::AllocMemory(size_t bytes, int code) {
    // calloc may return null for 0 bytes, which would look like a failure, so at least 1 byte is
    // asked for.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) MemoryError(code);
    return p;
}

void memory_handling::MemoryError(int code) {
    if (msg) *msg << "FATAL: memory allocation error in " << ModuleName << " (" << code << ")" << "[end-entry]";
    throw 81;
}

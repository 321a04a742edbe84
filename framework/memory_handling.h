// Root of every model object: zero-filled 1-based grids and stacks, plain memory.
#pragma once

#include <cstddef>

class messagestream;

// 2-D grid m[row][column], rows and columns from 1; a null row reads as nodata.
using gridmatrix = double**;
// 3-D grid m[row][column][level], levels from 0.
using gridstack = double***;

// Nodata value of files and arrays.
constexpr double NODATA = -9999.0;

class memory_handling {
public:
    memory_handling() = default;
    virtual ~memory_handling() = default;

    virtual gridstack matrix3d(long firstRow, long lastRow, long firstCol, long lastCol, long lastLevel,
                               long rowCapacity);
    virtual void free_matrix3d(gridstack m, long firstRow, long lastRow);
    virtual gridmatrix matrix(long firstRow, long lastRow, long firstCol, long lastCol, long rowCapacity);
    virtual void free_matrix(gridmatrix m, long firstRow, long lastRow, long firstCol, long lastCol);
    virtual void* AllocMemory(size_t bytes, int code);
    [[noreturn]] virtual void MemoryError(int code);
    virtual int HalvingCount(double x);

    int initialized = 0;              // 1 after a run's initialisation
    messagestream* msg = nullptr;     // the program's message sink
    char ModuleName[101] = {0};       // name the object reports under

protected:
    // The FATAL entry of a failed grid or stack allocation, naming the object and the
    // size asked for (rows firstRow..lastRow, columns 0..lastCol, levels per cell).
    [[noreturn]] void MatrixFatal(const char* text, long firstRow = 0, long lastRow = -1, long lastCol = -1,
                                  long levels = 1);
};

// Block layout of a gridmatrix: calls visit(firstRowOfBlock, rowsInBlock) for each
// block, in row order. Returns false when a row is too long to allocate.
bool MatrixBlockLayout(long firstRow, long lastRow, long lastCol, void (*visit)(void*, long, long), void* ctx);

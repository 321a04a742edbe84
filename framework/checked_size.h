// Sizes and counts read from files: products in 64 bits with an overflow check, the
// largest grid the system takes, and allocations that end with a FATAL naming what
// was being allocated and how large instead of an anonymous "out of memory".
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "framework/messagestream.h"

// Largest number of cells of a grid read from a file.
constexpr uint64_t kMaxGridCells = uint64_t(1) << 31;
// Largest flow-time zone number (flow time in steps to the sub-basin outlet): every
// zone is kept per sub-basin, tracer and runoff kind.
constexpr int kMaxFlowTimeZones = 10000;
// Error code of a failed allocation.
constexpr int kAllocationError = 81;

// a x b; false when the product does not fit in 64 bits.
inline bool CheckedProduct(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// rows x cols cells, false when either is below 1 or the product overflows or
// exceeds kMaxGridCells.
inline bool GridCellCount(long long rows, long long cols, uint64_t& cells) {
    if (rows < 1 || cols < 1) return false;
    return CheckedProduct(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols), cells) && cells <= kMaxGridCells;
}

// The FATAL entry of an allocation that failed; throws kAllocationError.
[[noreturn]] inline void AllocationFailed(messagestream* msg, const std::string& what, uint64_t count,
                                          uint64_t elementBytes) {
    uint64_t bytes = 0;
    const bool fits = CheckedProduct(count, elementBytes, bytes);
    if (msg) {
        *msg << "FATAL: out of memory allocating " << what << " (" << static_cast<unsigned long>(count)
             << " values";
        if (fits) *msg << ", " << static_cast<unsigned long>(bytes) << " bytes";
        *msg << ")" << "[end-entry]";
    }
    throw kAllocationError;
}

// v gets count elements of value fill; a failure names what and the size.
template <class T>
void AllocateOrFail(messagestream* msg, std::vector<T>& v, uint64_t count, const std::string& what, T fill = T()) {
    try {
        if (count > v.max_size()) throw std::bad_alloc();
        v.assign(static_cast<size_t>(count), fill);
    } catch (const std::bad_alloc&) {
        AllocationFailed(msg, what, count, sizeof(T));
    } catch (const std::length_error&) {
        AllocationFailed(msg, what, count, sizeof(T));
    }
}

// Zero-filled memory blocks for grids and stacks, in memory that the kernel may back with
// transparent huge pages.
//
// A run's grids are some hundred megabytes, touched first during the set-up and then in
// every step. In pages of 4 KiB the set-up spent much of its time in page faults (50,000
// for 85,000 cells); in huge pages of 2 MiB there are a few thousand, and each step's
// passes over the grids need fewer page-table walks. Where the system gives huge pages
// only on request (transparent_hugepage "madvise"), the blocks come from regions that
// are asked for them (madvise MADV_HUGEPAGE) before they are touched. Results do not
// depend on it.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

class hugepageblocks {
public:
    // regionBytes: the size of each region taken from the system (rounded up to 2 MiB;
    // a larger block gets a region of its own).
    explicit hugepageblocks(size_t regionBytes = size_t{64} << 20);
    ~hugepageblocks();
    hugepageblocks(const hugepageblocks&) = delete;
    hugepageblocks& operator=(const hugepageblocks&) = delete;

    // A zero-filled block of bytes, aligned to 64 bytes; nullptr when the system gives
    // no more memory.
    void* Allocate(size_t bytes);
    // Gives back a block of Allocate for reuse; false (nothing done) when p is not one.
    // The regions stay with the process (a region all of whose blocks are free is used
    // again from its start).
    bool Free(void* p);
    // Regions taken from the system.
    size_t Regions() const;

private:
    struct region {
        char* base = nullptr;
        size_t bytes = 0;
        size_t used = 0;   // blocks are handed out from here on
        size_t dirty = 0;  // memory below this was used before and is zeroed when handed out
        long liveBlocks = 0;
    };
    region* RegionOf(const void* p);
    mutable std::mutex lock_;
    size_t regionBytes_;
    std::vector<region> regions_;
    std::unordered_map<size_t, std::vector<char*>> freeBlocks_;  // by block size
};

// The blocks of the program's grids and stacks. With the address sanitizer, plain
// calloc and free instead, so that it sees every block on its own.
void* AllocGridBlock(size_t bytes);
void FreeGridBlock(void* p);

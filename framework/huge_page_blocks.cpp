/*
 * Hands out zero-filled blocks cut one after another from large mapped regions, and takes them
 * back for reuse. Allocate looks first for a freed block of the same size, then for a region with
 * room, and maps a new region last. Free puts a block on the list for its size until the region's
 * last live block comes back; then the region starts over. One mutex guards both the regions and
 * the lists. AllocGridBlock and FreeGridBlock put one shared pool in front of calloc and free.
 */
#include "framework/huge_page_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAlign = 64;
// Each block starts with a header of kAlign bytes that holds its size.
constexpr size_t kHeader = kAlign;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A region of bytes (a multiple of kHugePage) aligned to kHugePage, asked for huge pages
// before anything touches it; nullptr when the system gives none.
char* MapRegion(size_t bytes) {
    // mmap aligns only to the ordinary page, so one huge page more is mapped and the ends are cut
    // off. For 4 MiB placed at address 3 MiB, 3 to 9 is mapped, 4 to 8 is kept, and 3 to 4 and 8
    // to 9 are unmapped.
    void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(p);
    char* aligned = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    char* end = start + bytes + kHugePage;
    if (end > aligned + bytes) munmap(aligned + bytes, static_cast<size_t>(end - (aligned + bytes)));
#ifdef MADV_HUGEPAGE
    madvise(aligned, bytes, MADV_HUGEPAGE);  // only advice: without it the region keeps small pages
#endif
    return aligned;
}

}  // namespace

hugepageblocks::hugepageblocks(size_t regionBytes) : regionBytes_(RoundUp(std::max<size_t>(regionBytes, 1), kHugePage)) {}

hugepageblocks::~hugepageblocks() {
    for (const region& r : regions_) munmap(r.base, r.bytes);
}

hugepageblocks::region* hugepageblocks::RegionOf(const void* p) {
    const char* c = static_cast<const char*>(p);
    for (region& r : regions_)
        if (c >= r.base && c < r.base + r.bytes) return &r;
    return nullptr;
}

void* hugepageblocks::Allocate(size_t bytes) {
    // Keeps the rounding and the added header below from overflowing size_t.
    if (bytes > SIZE_MAX / 2) return nullptr;
    // 100 bytes become 128 + 64 = 192, and 0 bytes become 64 + 64 = 128. This total is also the
    // key of the free lists, so a reused block fits exactly.
    const size_t size = RoundUp(std::max<size_t>(bytes, 1), kAlign) + kHeader;
    std::lock_guard<std::mutex> guard(lock_);
    char* block = nullptr;
    auto reuse = freeBlocks_.find(size);
    if (reuse != freeBlocks_.end() && !reuse->second.empty()) {
        block = reuse->second.back();
        reuse->second.pop_back();
        std::memset(block + kHeader, 0, size - kHeader);  // a block used before
    } else {
        region* r = nullptr;
        for (region& candidate : regions_)
            if (candidate.bytes - candidate.used >= size) r = &candidate;
        if (r == nullptr) {
            const size_t regionBytes = std::max(regionBytes_, RoundUp(size, kHugePage));
            char* base = MapRegion(regionBytes);
            if (base == nullptr) return nullptr;
            regions_.push_back({base, regionBytes, 0, 0, 0});
            // Taken after push_back, which may move the regions in memory.
            r = &regions_.back();
        }
        block = r->base + r->used;
        // After a restart, used lies below dirty. With dirty at 192, a 192-byte block at offset 0
        // is cleared, while the next one, at 192, is still zero from mmap.
        if (r->used < r->dirty) std::memset(block + kHeader, 0, size - kHeader);  // else never touched: zero
        r->used += size;
        r->dirty = std::max(r->dirty, r->used);
    }
    std::memcpy(block, &size, sizeof size);
    ++RegionOf(block)->liveBlocks;
    return block + kHeader;
}

bool hugepageblocks::Free(void* p) {
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock_);
    region* r = RegionOf(p);
    // Outside every region, as a block from calloc is: FreeGridBlock then passes it to std::free.
    if (r == nullptr) return false;
    char* block = static_cast<char*>(p) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (--r->liveBlocks > 0) {
        freeBlocks_[size].push_back(block);
        return true;
    }
    // The region's last block: the region is used again from its start, so its free
    // blocks leave the lists.
    const char* base = r->base;
    const size_t regionBytes = r->bytes;
    // Left on the lists, these bytes could be handed out twice, from a list and again from the
    // region's start. dirty keeps its value because the memory still holds old contents.
    for (auto& [s, list] : freeBlocks_)
        list.erase(std::remove_if(list.begin(), list.end(), [&](char* b) { return b >= base && b < base + regionBytes; }),
                   list.end());
    r->used = 0;
    return true;
}

size_t hugepageblocks::Regions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return regions_.size();
}

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainBlocks = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainBlocks = true;
#else
constexpr bool kPlainBlocks = false;
#endif
#else
constexpr bool kPlainBlocks = false;
#endif

// Never destroyed, so blocks given back by destructors of static objects at exit still find their
// pool.
hugepageblocks& GridBlocks() {
    static hugepageblocks* blocks = new hugepageblocks();  // lives to the end of the process
    return *blocks;
}
}  // namespace

void* AllocGridBlock(size_t bytes) {
    if (kPlainBlocks) return std::calloc(bytes ? bytes : 1, 1);
    if (void* p = GridBlocks().Allocate(bytes)) return p;
    return std::calloc(bytes ? bytes : 1, 1);
}

void FreeGridBlock(void* p) {
    if (p == nullptr) return;
    if (kPlainBlocks || !GridBlocks().Free(p)) std::free(p);
}

// The memory a 4Base or 16Base decode takes, counted through this program's
// own operator new: the peak of the first read (which decodes) and of a whole
// turned read stays within 1.1 times the decoded YCC planes, and probing the
// levels takes no planes. The whole-image block of PcdReadWhole comes
// from the global-memory stand-in's own allocator and is not counted here.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/pcdlib/runtime/planecache.h"
#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"

namespace {

std::atomic<size_t> current{0};
std::atomic<size_t> peak{0};
// Any one allocation of this many bytes or more fails, as when memory runs out.
std::atomic<size_t> failFrom{SIZE_MAX};
constexpr size_t kHeader = 16;  // keeps the block aligned as malloc's

void* allocate(size_t n) {
    if (n >= failFrom.load()) throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = n;
    const size_t now = current.fetch_add(n) + n;
    size_t high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now)) {}
    return block + kHeader;
}

void release(void* p) {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    current.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(size_t n) {
    return allocate(n);
}
void* operator new[](size_t n) {
    return allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}

namespace {

using namespace hirestest;

size_t planeBytes(int32_t level) {
    return size_t{3} * static_cast<size_t>(pcd::levelWidth(level)) *
           static_cast<size_t>(pcd::levelHeight(level)) / 2;
}

TEST(HiresMemory, DecodePeakIsWithinATenthOverThePlanes) {
    const std::string file = save("memory.pcd", makePack({}));
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    for (const int level : {4, 5}) {
        const size_t planes = planeBytes(level);
        pcd::emptyPlaneCache();  // the planes are to be made here, not taken from the last handle
        PcdHandle handle = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
        const size_t start = current.load();
        peak.store(start);
        ASSERT_EQ(PcdSelectLevel(handle, level), 0);
        ASSERT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0);
        const size_t used = peak.load() - start;
        const size_t kept = current.load() - start;
        PcdClose(handle);
        RecordProperty("level" + std::to_string(level) + "_peak", std::to_string(used));
        EXPECT_GE(kept, planes) << "the handle keeps the planes";
        EXPECT_LE(used, planes + planes / 10) << "level " << level << ": peak " << used
                                              << " bytes for " << planes << " bytes of planes";
    }
}

// A file decoded after another takes the planes the first handle left: no
// new plane memory (nothing to fault in), and the same pixels as planes made
// anew, whatever the buffers held before.
TEST(HiresMemory, TheNextFileReusesThePlanesOfTheLast) {
    const std::string file = save("memory_reuse.pcd", makePack({}));
    std::vector<uint8_t> noise = makePack({});
    // Another picture first: the plasma upside down in the Base level.
    std::reverse(noise.begin() + 196608, noise.begin() + 786432);
    const std::string other = save("memory_reuse_other.pcd", noise);
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    pcd::emptyPlaneCache();
    pcd::YccPlanes fresh;
    ASSERT_EQ(decode(file, 5, &fresh), pcd::kOk);
    pcd::YccPlanes first;
    ASSERT_EQ(decode(other, 5, &first), pcd::kOk);
    ASSERT_FALSE(first.y == fresh.y);

    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    const size_t start = current.load();
    peak.store(start);
    ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
    ASSERT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0);
    const size_t used = peak.load() - start;
    RecordProperty("reuse_peak", std::to_string(used));
    EXPECT_LT(used, planeBytes(5) / 4);
    expectPlanes(handle->pipe.reads().planes, fresh.y, fresh.c1, fresh.c2, 3072);
    PcdClose(handle);
}

// Turned, each output pixel's chroma comes from the subsampled planes: no
// full-size chroma planes beside the decoded ones.
TEST(HiresMemory, TurnedWholeReadPeakIsWithinATenthOverThePlanes) {
    const std::string file = save("memory_turned.pcd", makePack({}));
    const size_t planes = planeBytes(5);
    for (const int32_t code :
         {pcd::kOrientClockwise, pcd::kOrientHalfTurn, pcd::kOrientCounterClockwise}) {
        PcdHandle handle = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
        ASSERT_EQ(PcdApplyOrientation(handle, code), 0);
        const size_t start = current.load();
        peak.store(start);
        ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
        int32_t w = 0, h = 0;
        pcd::pictureSize(*handle, w, h);
        const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
        HGLOBAL memory = nullptr;
        ASSERT_EQ(PcdReadWhole(handle, &all, &memory), 0);
        const size_t used = peak.load() - start;
        PcdFreeWhole(memory);
        PcdClose(handle);
        RecordProperty("turned" + std::to_string(code) + "_peak", std::to_string(used));
        EXPECT_LE(used, planes + planes / 10) << "orientation " << code << ": peak " << used
                                              << " bytes for " << planes << " bytes of planes";
    }
}

// What the filter does to learn a pack's sizes (every level selected and
// queried, nothing read) decodes nothing: the selects walk the coded levels'
// rows with their code tables (three of 140 KiB for 16Base) and a read
// window, far less than a level's planes.
TEST(HiresMemory, ProbingTheLevelsTakesNoPlanes) {
    const std::string file = save("memory_probe.pcd", makePack({}));
    const size_t start = current.load();
    peak.store(start);
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    for (int32_t level = 0; level < pcd::kLevelCount; ++level) {
        ASSERT_EQ(PcdSelectLevel(handle, level), 0);
        int32_t now = -1;
        ASSERT_EQ(PcdQueryLevel(handle, &now), 0);
        ASSERT_EQ(now, level);
    }
    PcdClose(handle);
    const size_t used = peak.load() - start;
    RecordProperty("probe_peak", std::to_string(used));
    EXPECT_LT(used, size_t{1280} * 1024);
    EXPECT_LT(used, planeBytes(4) / 2);
}

// Memory that cannot be had is kNoMemory, never kCorrupt, whether the
// select's walk or the read's decode runs out, at a coded or a stored level;
// and it is not remembered: with memory back, the same handle reads.
TEST(HiresMemory, AllocationFailureIsNoMemoryAndPasses) {
    const std::string file = save("memory_fail.pcd", makePack({}));
    struct Case {
        const char* name;
        int32_t level;
        int32_t orientation;
        size_t failFrom;  // the first allocation size that fails
        bool atSelect;    // the select's allocations already fail
    };
    const Case cases[] = {
        {"16Base walk (its code tables)", 5, pcd::kOrientUpright, 64 * 1024, true},
        {"16Base decode (its planes)", 5, pcd::kOrientUpright, 1024 * 1024, false},
        {"4Base decode (its planes)", 4, pcd::kOrientClockwise, 1024 * 1024, false},
        {"Base turned (its planes)", 3, pcd::kOrientHalfTurn, 256 * 1024, false},
    };
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Planes kept from the handles before would spare the decode its
        // allocations.
        pcd::emptyPlaneCache();
        PcdHandle handle = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
        ASSERT_EQ(PcdApplyOrientation(handle, c.orientation), 0);
        failFrom.store(c.failFrom);
        const PcdStatus selected = PcdSelectLevel(handle, c.level);
        const PcdStatus read = selected == 0 ? PcdReadArea(handle, &corner, bgr, 3) : selected;
        failFrom.store(SIZE_MAX);
        EXPECT_EQ(selected, c.atSelect ? pcd::kNoMemory : pcd::kOk);
        EXPECT_EQ(read, pcd::kNoMemory);
        EXPECT_EQ(PcdSelectLevel(handle, c.level), 0);
        EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0);
        PcdClose(handle);
    }
}

// A plane of a coded level taken anew asks for huge pages over its whole
// 2 MiB blocks (its decode threads would otherwise fault it in 4 KiB at a
// time); the advice shows as the hg flag of the mapping that holds them.
TEST(HiresMemory, LargeNewPlanesAskForHugePages) {
    // The flags of the mapping that holds address a; empty when none does.
    auto flagsAt = [](uintptr_t a) {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        while (std::getline(smaps, line)) {
            uintptr_t lo = 0, hi = 0;
            char dash = 0;
            std::istringstream head(line);
            if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
                inside = lo <= a && a < hi;
            } else if (inside && line.rfind("VmFlags:", 0) == 0) {
                return line;
            }
        }
        return std::string();
    };
    auto hasFlag = [](const std::string& flags, const char* flag) {
        std::istringstream words(flags);
        std::string w;
        while (words >> w) {
            if (w == flag) return true;
        }
        return false;
    };
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    pcd::emptyPlaneCache();
    pcd::PlaneBytes luma = pcd::takePlane(size_t{3072} * 2048);
    const uintptr_t block = (reinterpret_cast<uintptr_t>(luma.data()) + kHuge - 1) & ~(kHuge - 1);
    ASSERT_LE(block + kHuge, reinterpret_cast<uintptr_t>(luma.data()) + luma.size());
    const std::string lumaFlags = flagsAt(block);
    ASSERT_FALSE(lumaFlags.empty()) << "no mapping holds the plane";
    EXPECT_TRUE(hasFlag(lumaFlags, "hg")) << lumaFlags;
}

}  // namespace

// The memory a 4Base or 16Base decode takes, counted through this program's
// own operator new: the peak stays within 1.1 times the decoded YCC planes.
#include <atomic>
#include <cstdlib>
#include <new>

#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"

namespace {

std::atomic<size_t> current{0};
std::atomic<size_t> peak{0};
constexpr size_t kHeader = 16;  // keeps the block aligned as malloc's

void* allocate(size_t n) {
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = n;
    const size_t now = current.fetch_add(n) + n;
    size_t high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    return block + kHeader;
}

void release(void* p) {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    current.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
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
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

using namespace hirestest;

TEST(HiresMemory, DecodePeakIsWithinATenthOverThePlanes) {
    const std::string file = save("memory.pcd", makePack({}));
    for (const int level : {4, 5}) {
        const size_t planes = size_t{3} * static_cast<size_t>(pcd::levelWidth(level)) *
                              static_cast<size_t>(pcd::levelHeight(level)) / 2;
        PcdHandle handle = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
        const size_t start = current.load();
        peak.store(start);
        ASSERT_EQ(PcdSelectLevel(handle, level), 0);
        const size_t used = peak.load() - start;
        const size_t kept = current.load() - start;
        PcdClose(handle);
        RecordProperty("level" + std::to_string(level) + "_peak", std::to_string(used));
        EXPECT_GE(kept, planes) << "the handle keeps the planes";
        EXPECT_LE(used, planes + planes / 10) << "level " << level << ": peak " << used << " bytes for "
                                               << planes << " bytes of planes";
    }
}

}  // namespace

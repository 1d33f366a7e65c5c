// The Windows global memory and string calls on Linux.
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/winmem_diag.h"
#include "services/winmem.h"

namespace {

TEST(WinMem, MoveableBlockIsReachedThroughItsLock) {
    // Taken first and compared as a difference, so blocks that were live before this test do not
    // matter.
    size_t before = OvGlobalLiveBlocks();
    HGLOBAL memory = GlobalAlloc(GHND, 1000);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(OvGlobalLiveBlocks(), before + 1);
    EXPECT_EQ(GlobalSize(memory), 1000u);
    EXPECT_EQ(OvGlobalLockCount(memory), 0);

    auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), memory);  // a handle, not the address
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << i;  // GMEM_ZEROINIT
    std::memset(bytes, 0x5A, 1000);
    EXPECT_EQ(OvGlobalLockCount(memory), 1);
    EXPECT_EQ(GlobalLock(memory), bytes);  // the same address every time
    EXPECT_EQ(OvGlobalLockCount(memory), 2);

    EXPECT_EQ(GlobalUnlock(memory), 1);  // still locked once
    EXPECT_EQ(GlobalUnlock(memory), 0);  // now unlocked
    EXPECT_EQ(GlobalUnlock(memory), 0);  // was not locked
    EXPECT_EQ(OvGlobalLockCount(memory), 0);

    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(OvGlobalLiveBlocks(), before);
    // A freed handle has no lock count at all: -1 tells it from a live block that is merely
    // unlocked, which gives 0.
    EXPECT_EQ(OvGlobalLockCount(memory), -1);
}

// With GMEM_FIXED the handle is the data pointer, so the bytes are read here straight through it,
// and locking gives the same address back.
TEST(WinMem, FixedBlockIsItsOwnAddress) {
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 64);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalLock(memory), memory);
    auto* bytes = static_cast<uint8_t*>(memory);
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
    GlobalUnlock(memory);
    EXPECT_EQ(GlobalFree(memory), nullptr);
}

TEST(WinMem, BadAndFreedHandlesAreAnswered) {
    // Its address stands for a pointer that is not null but never came from GlobalAlloc. Each call
    // must reject it without touching what it points to.
    int local = 0;
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalLock(&local), nullptr);
    EXPECT_EQ(GlobalUnlock(nullptr), 0);
    EXPECT_EQ(GlobalUnlock(&local), 0);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalSize(&local), 0u);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalFree(&local), &local);  // failure gives the handle back

    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(GlobalLock(memory), nullptr);  // a locked block may be freed
    EXPECT_EQ(GlobalFree(memory), nullptr);
    // Nothing has been allocated since the free, so the stale handle cannot have been given to a
    // new block. It has to fail just as an unknown pointer does.
    EXPECT_EQ(GlobalLock(memory), nullptr);
    EXPECT_EQ(GlobalSize(memory), 0u);
    EXPECT_EQ(GlobalFree(memory), memory);
}

TEST(WinMem, ZeroBytesStillMakeABlock) {
    // The handle is not null although the size is 0, so a caller can tell an empty block from a
    // failed allocation, and must still free it.
    HGLOBAL memory = GlobalAlloc(GHND, 0);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalSize(memory), 0u);
    EXPECT_EQ(GlobalFree(memory), nullptr);
}

TEST(WinMem, ThreadsAllocateLockAndFreeAtOnce) {
    size_t before = OvGlobalLiveBlocks();
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                HGLOBAL memory = GlobalAlloc(GHND, static_cast<size_t>(16 + i));
                auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
                // A failed ASSERT leaves only this lambda, ending the one worker; the others run
                // on and the joins below still complete.
                ASSERT_NE(bytes, nullptr);
                bytes[0] = static_cast<uint8_t>(t);
                // Each worker holds the only lock on its own block, so a single unlock must bring
                // the count to 0 whatever the other threads do.
                EXPECT_EQ(GlobalUnlock(memory), 0);
                EXPECT_EQ(GlobalFree(memory), nullptr);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Read only after all joins: 8 workers times 500 rounds make 4000 blocks, and each must have
    // been freed.
    EXPECT_EQ(OvGlobalLiveBlocks(), before);
}

TEST(WinMem, LstrcpyCopiesWithItsTerminator) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(lstrcpyA(buffer, "Photo CD"), buffer);
    EXPECT_STREQ(buffer, "Photo CD");
    // The text fills indexes 0 to 7 and the terminator index 8, so index 9 is the first byte the
    // copy must leave alone.
    EXPECT_EQ(buffer[9], 'x');
    EXPECT_EQ(lstrcpyA(buffer, ""), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(lstrcpyA(nullptr, "a"), nullptr);
    EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
}

}  // namespace

// The filter through the Linux module life cycle: every thread that ends
// frees its level cell, and the unload frees the attaching thread's.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/kernel/kern_diag.h"
#include "platform/linux/ovmodule.h"

namespace {

constexpr const char* kMissingFile = "/nonexistent/ovpcd-missing.pcd";

TEST(FilterThreads, ThousandEndingThreadsAndTheUnloadLeaveNoCell) {
    const int32_t before = KernLiveBlocks();
    char error[256] = "unset";
    OvModule* module = OvModuleLoad(OVPCD_PATH, error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    // Process attach gave this thread its cell.
    EXPECT_EQ(KernLiveBlocks(), before + 1);
    auto info = reinterpret_cast<FltInfoFn>(OvModuleSymbol(module, "fltInfo"));
    ASSERT_NE(info, nullptr);

    constexpr int kThreads = 1000;
    constexpr int kAtOnce = 50;
    std::atomic<int> unexpected{0};
    for (int started = 0; started < kThreads; started += kAtOnce) {
        std::atomic<int> described{0};
        std::atomic<bool> release{false};
        std::vector<std::thread> batch;
        for (int i = 0; i < kAtOnce; ++i) {
            batch.emplace_back([&] {
                ImageDescription description{};
                InfoRequest request{kMissingFile, 0, &description, nullptr, 2};
                if (info(&request) != FLT_ERR_READ) ++unexpected;
                ++described;
                while (!release.load()) std::this_thread::yield();
            });
        }
        while (described.load() != kAtOnce) std::this_thread::yield();
        // Each living thread holds a cell of its own.
        EXPECT_EQ(KernLiveBlocks(), before + 1 + kAtOnce);
        release = true;
        for (std::thread& thread : batch) thread.join();
        // ... and gave it back as it ended.
        EXPECT_EQ(KernLiveBlocks(), before + 1);
    }
    EXPECT_EQ(unexpected.load(), 0);

    // A thread that never called the filter costs nothing.
    std::thread([] {}).join();
    EXPECT_EQ(KernLiveBlocks(), before + 1);

    // Process detach frees this thread's cell, as it gets no thread detach
    // of its own, and gives the slot back: the load and unload leave nothing.
    OvModuleUnload(module);
    EXPECT_EQ(KernLiveBlocks(), before);
}

}  // namespace

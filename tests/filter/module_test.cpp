// Module state: the entry point's notifications, the per-thread level cell
// and its fallback, and the save refusal.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "tests/filter/support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ModuleTest : public FilterTest {};

InfoRequest InfoAt(ImageDescription& description, int32_t level) {
    InfoRequest request{};
    request.fileName = "any.pcd";
    request.description = &description;
    request.level = level;
    return request;
}

// A load of "any.pcd" into `bitmap` whose rows are all taken.
LoadRequest LoadInto(ImageDescription& description, BitmapDescriptor& bitmap) {
    LoadRequest load{};
    load.fileName = "any.pcd";
    load.bitmap = &bitmap;
    load.description = &description;
    load.rowCallback = [](ImageDescription*, BitmapDescriptor*, const uint8_t*, int32_t, int32_t, int32_t,
                          void*) -> int32_t { return 1; };
    return load;
}

TEST_F(ModuleTest, SaveRefusesWithoutReadingTheRequest) {
    EXPECT_EQ(fltSave(nullptr), FLT_ERR_BAD_ARGUMENT);
    // A pointer to nowhere: any read through it would crash the test.
    EXPECT_EQ(fltSave(reinterpret_cast<void*>(static_cast<uintptr_t>(0x10))), FLT_ERR_NOT_SUPPORTED);
    int realRequest = 5;
    EXPECT_EQ(fltSave(&realRequest), FLT_ERR_NOT_SUPPORTED);
    EXPECT_THAT(fakes::Journal(), IsEmpty());
}

TEST_F(ModuleTest, ThreadAttachAndUnknownReasonsMakeNoKernelCall) {
    for (unsigned long reason : {2ul, 4ul, 17ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
    }
    EXPECT_THAT(fakes::Journal(), IsEmpty());
}

TEST_F(ModuleTest, ProcessAttachTakesASlotAndGivesTheAttachingThreadACell) {
    std::thread([] {
        const int32_t before = ovpcd::levelSlot;
        ovpcd::levelSlot = SLOT_NONE;
        fakes::Reset();
        EXPECT_EQ(DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr), 1);
        EXPECT_THAT(fakes::Names(), ElementsAre("KernSlotAlloc", "KernCellAlloc", "KernSlotSet"));
        const auto alloc = fakes::CallsNamed("KernCellAlloc");
        ASSERT_EQ(alloc.size(), 1u);
        EXPECT_THAT(alloc[0].args, ElementsAre(4, 1));
        const auto set = fakes::CallsNamed("KernSlotSet");
        EXPECT_EQ(set[0].args[0], ovpcd::levelSlot);
        EXPECT_NE(set[0].pointer, nullptr);
        // The attaching thread now finds its cell without making one.
        fakes::Reset();
        ImageDescription description{};
        InfoRequest request = InfoAt(description, 2);
        fakes::Pcd().openStatus = 1;
        EXPECT_EQ(fltInfo(&request), FLT_ERR_READ);
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 0u);
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
        ovpcd::levelSlot = before;
    }).join();
}

TEST_F(ModuleTest, RefusedAttachLeavesNoSlotTaken) {
    const int32_t before = ovpcd::levelSlot;
    struct Case {
        bool slotFails;
        bool cellFails;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        ovpcd::levelSlot = SLOT_NONE;
        fakes::Reset();
        fakes::Kern().slotAllocFails = c.slotFails;
        fakes::Kern().cellAllocFails = c.cellFails;
        EXPECT_EQ(DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr), 0);
        EXPECT_EQ(ovpcd::levelSlot, SLOT_NONE);
        // A slot that was taken went back; none was taken when the slot failed.
        EXPECT_EQ(fakes::CountOf("KernSlotRelease"), c.cellFails ? 1u : 0u);
        EXPECT_EQ(fakes::CountOf("KernSlotSet"), 0u);
    }
    ovpcd::levelSlot = before;
}

TEST_F(ModuleTest, CellIsMadeLazilyOnAThreadsFirstCall) {
    std::thread([] {
        fakes::Reset();
        ImageDescription description{};
        InfoRequest request = InfoAt(description, 1);
        fltInfo(&request);
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 1u);
        fltInfo(&request);
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 1u);
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
    }).join();
    std::thread([] {
        fakes::Reset();
        fakes::Pcd().openStatus = 1;
        LoadRequest request{};
        EXPECT_EQ(fltLoad(&request), FLT_ERR_BAD_ARGUMENT);
        // Even a refused request makes the cell: it is looked up first.
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 1u);
        EXPECT_EQ(fltLoad(nullptr), FLT_ERR_BAD_ARGUMENT);
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 1u);
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
    }).join();
}

TEST_F(ModuleTest, ThreadDetachFreesOnlyTheEndingThreadsCell) {
    const void* mainCell = nullptr;
    {
        fakes::Reset();
        ImageDescription description{};
        InfoRequest request = InfoAt(description, 1);
        fltInfo(&request);  // the main thread already has its cell
        mainCell = ovpcd::LookUpLevelCell().isFallback() ? nullptr : KernSlotGet(ovpcd::levelSlot);
        ASSERT_NE(mainCell, nullptr);
    }
    const void* workerCell = nullptr;
    std::thread([&] {
        ImageDescription description{};
        InfoRequest request = InfoAt(description, 1);
        fltInfo(&request);
        workerCell = KernSlotGet(ovpcd::levelSlot);
        fakes::Reset();
        EXPECT_EQ(DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr), 1);
        const auto frees = fakes::CallsNamed("KernBufferFree");
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].pointer, workerCell);
    }).join();
    EXPECT_NE(workerCell, mainCell);
    // A thread that never needed a cell frees nothing at its end.
    std::thread([] {
        fakes::Reset();
        EXPECT_EQ(DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr), 1);
        EXPECT_EQ(fakes::CountOf("KernBufferFree"), 0u);
    }).join();
}

// The detaching thread gets no thread detach of its own, so process detach
// frees its cell before it gives the slot back; a thread still running then
// keeps its cell.
TEST_F(ModuleTest, ProcessDetachFreesTheDetachingThreadsCellAndGivesTheSlotBack) {
    const int32_t before = ovpcd::levelSlot;
    ImageDescription description{};
    InfoRequest request = InfoAt(description, 1);
    fltInfo(&request);  // the main thread has its cell
    void* mainCell = KernSlotGet(before);
    ASSERT_NE(mainCell, nullptr);

    std::atomic<int> phase{0};
    void* workerCell = nullptr;
    std::thread worker([&] {
        ImageDescription own{};
        InfoRequest info = InfoAt(own, 2);
        fltInfo(&info);
        workerCell = KernSlotGet(before);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
    });
    while (phase.load() != 1) std::this_thread::yield();
    ASSERT_NE(workerCell, nullptr);
    const size_t liveBefore = fakes::LiveKernBlocks();

    fakes::Reset();
    EXPECT_EQ(DllMain(nullptr, OVPCD_PROCESS_DETACH, nullptr), 1);
    phase = 2;
    worker.join();
    EXPECT_THAT(fakes::Names(), ElementsAre("KernSlotGet", "KernBufferFree", "KernSlotRelease"));
    const auto frees = fakes::CallsNamed("KernBufferFree");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].pointer, mainCell);
    EXPECT_EQ(fakes::LiveKernBlocks(), liveBefore - 1) << "the worker's cell stays its own";
    EXPECT_EQ(fakes::CallsNamed("KernSlotRelease")[0].args[0], before);
    EXPECT_EQ(ovpcd::levelSlot, SLOT_NONE);
    // Once detached, a second detach of either kind does nothing.
    fakes::Reset();
    DllMain(nullptr, OVPCD_PROCESS_DETACH, nullptr);
    DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
    EXPECT_THAT(fakes::Journal(), IsEmpty());
    ASSERT_EQ(DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr), 1);
    // The worker ended after the detach, so its cell had no one left to
    // free it; the kernel's own end of the process takes it back.
    fakes::Reset();
    KernBufferFree(workerCell);
}

// A thread whose slot cannot take its new cell would otherwise make, and
// lose, a cell on every call: the cell goes back at once and the thread
// works on the shared fallback.
TEST_F(ModuleTest, CellTheSlotCannotHoldIsFreedAndTheFallbackUsed) {
    std::thread([] {
        fakes::Reset();
        fakes::Kern().slotSetFails = true;
        fakes::Pcd().selectStatus = {};
        const size_t liveBefore = fakes::LiveKernBlocks();
        for (const int32_t level : {4, 2}) {
            fakes::Reset();
            fakes::Kern().slotSetFails = true;
            ImageDescription description{};
            InfoRequest request = InfoAt(description, level);
            EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
            EXPECT_EQ(ovpcd::fallbackLevel.load(), level);
            const auto made = fakes::CallsNamed("KernSlotSet");
            const auto freed = fakes::CallsNamed("KernBufferFree");
            ASSERT_EQ(made.size(), 1u);
            ASSERT_EQ(freed.size(), 1u);
            EXPECT_EQ(freed[0].pointer, made[0].pointer) << "the cell the slot refused";
            EXPECT_EQ(fakes::LiveKernBlocks(), liveBefore) << "at level " << level;
        }
        // The load reads the fallback, and again leaves no cell behind.
        fakes::Reset();
        fakes::Kern().slotSetFails = true;
        ImageDescription description{};
        description.width = 384;
        description.height = 256;
        description.bitsPerPixel = 24;
        BitmapDescriptor bitmap{};
        bitmap.width = 384;
        bitmap.height = 256;
        bitmap.bitsPerPixel = 24;
        LoadRequest load = LoadInto(description, bitmap);
        EXPECT_EQ(fltLoad(&load), FLT_SUCCESS);
        EXPECT_EQ(fakes::CallsNamed("PcdSelectLevel")[0].args[0], 2);
        EXPECT_EQ(fakes::LiveKernBlocks(), liveBefore);
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
    }).join();

    // At process attach the attaching thread's cell is freed the same way,
    // and the load is refused with its slot given back.
    const int32_t before = ovpcd::levelSlot;
    ovpcd::levelSlot = SLOT_NONE;
    fakes::Reset();
    fakes::Kern().slotSetFails = true;
    const size_t liveBefore = fakes::LiveKernBlocks();
    EXPECT_EQ(DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr), 0);
    EXPECT_THAT(fakes::Names(), ElementsAre("KernSlotAlloc", "KernCellAlloc", "KernSlotSet",
                                            "KernBufferFree", "KernSlotRelease"));
    EXPECT_EQ(fakes::LiveKernBlocks(), liveBefore);
    EXPECT_EQ(ovpcd::levelSlot, SLOT_NONE);
    ovpcd::levelSlot = before;
}

TEST_F(ModuleTest, ThreadWithoutACellWorksOnTheSharedFallback) {
    std::thread([] {
        fakes::Reset();
        fakes::Kern().cellAllocFails = true;
        fakes::Pcd().selectStatus = {};
        ovpcd::fallbackLevel.store(0);
        ImageDescription description{};
        InfoRequest request = InfoAt(description, 4);
        EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
        EXPECT_EQ(ovpcd::fallbackLevel.load(), 4);
        EXPECT_EQ(description.width, 1536);

        // The load selects what the fallback holds, and tries for a cell again.
        fakes::Reset();
        fakes::Kern().cellAllocFails = true;
        fakes::Pcd().openStatus = 1;
        BitmapDescriptor bitmap{};
        bitmap.bitsPerPixel = 24;
        LoadRequest load = LoadInto(description, bitmap);
        EXPECT_EQ(fltLoad(&load), FLT_ERR_OPEN);
        EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 1u);

        fakes::Reset();
        fakes::Kern().cellAllocFails = true;
        fakes::Pcd().openStatus = 0;
        fakes::Pcd().readAreaStatus = [](int) -> PcdStatus { return 9; };
        EXPECT_EQ(fltLoad(&load), FLT_ERR_READ);
        const auto selects = fakes::CallsNamed("PcdSelectLevel");
        ASSERT_EQ(selects.size(), 1u);
        EXPECT_EQ(selects[0].args[0], 4);
        // No cell was ever stored, so none is freed at the thread's end.
        fakes::Reset();
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
        EXPECT_EQ(fakes::CountOf("KernBufferFree"), 0u);
    }).join();
}

TEST_F(ModuleTest, DescribeAndLoadPairUpPerThread) {
    // Two threads describe at different levels, interleaved; each thread's
    // load then selects its own level, and a failed describe in between
    // leaves the earlier level in place.
    std::atomic<int> phase{0};
    auto waitFor = [&](int turn) {
        while (phase.load() != turn) std::this_thread::yield();
    };
    auto worker = [&](int32_t level, int first) {
        ImageDescription description{};
        InfoRequest request = InfoAt(description, level);
        waitFor(first);
        EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
        phase.fetch_add(1);

        waitFor(first + 2);
        InfoRequest failing = InfoAt(description, 0);
        failing.fileName = nullptr;
        EXPECT_EQ(fltInfo(&failing), FLT_ERR_BAD_ARGUMENT);
        BitmapDescriptor bitmap{};
        bitmap.width = description.width;
        bitmap.height = description.height;
        bitmap.bitsPerPixel = 24;
        LoadRequest load = LoadInto(description, bitmap);
        const size_t before = fakes::CountOf("PcdSelectLevel");
        EXPECT_EQ(fltLoad(&load), FLT_SUCCESS);
        const auto selects = fakes::CallsNamed("PcdSelectLevel");
        ASSERT_EQ(selects.size(), before + 1);
        EXPECT_EQ(selects.back().args[0], level);
        phase.fetch_add(1);
        DllMain(nullptr, OVPCD_THREAD_DETACH, nullptr);
    };
    std::thread a(worker, 2, 0);
    std::thread b(worker, 5, 1);
    a.join();
    b.join();
    EXPECT_EQ(phase.load(), 4);
}

}  // namespace

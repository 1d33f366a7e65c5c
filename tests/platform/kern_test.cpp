// The kernel stand-in: slots, memory blocks, the file reader, palettes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "platform/kernel/kern_diag.h"
#include "services/kern.h"

namespace {

// ---- Slots -----------------------------------------------------------------

TEST(KernSlots, SetAndGetActOnTheCallingThreadOnly) {
    // The calling thread stores one address and a second thread another, both under the same
    // index. Reading the first again after the join shows that the other thread's store did not
    // replace it.
    int32_t slot = KernSlotAlloc();
    ASSERT_GE(slot, 0);
    int mine = 0;
    // Null is what a thread reads before it has stored anything, so a caller can take it to mean
    // "nothing here yet".
    EXPECT_EQ(KernSlotGet(slot), nullptr);
    EXPECT_EQ(KernSlotSet(slot, &mine), 1);
    EXPECT_EQ(KernSlotGet(slot), &mine);

    int theirs = 0;
    std::thread([&] {
        EXPECT_EQ(KernSlotGet(slot), nullptr);
        KernSlotSet(slot, &theirs);
        EXPECT_EQ(KernSlotGet(slot), &theirs);
    }).join();
    EXPECT_EQ(KernSlotGet(slot), &mine);
    EXPECT_EQ(KernSlotRelease(slot), 1);
}

// Sixteen threads store through one shared index at the same time. Were the value kept once per
// slot instead of once per thread, the yield between set and get would let another thread's
// address show up.
TEST(KernSlots, EachOfManyThreadsKeepsItsOwnValue) {
    int32_t slot = KernSlotAlloc();
    ASSERT_GE(slot, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 16; ++t) {
        workers.emplace_back([&, t] {
            std::vector<int> cells(1000);
            for (int i = 0; i < 1000; ++i) {
                // The address differs in every round, so a get that returns this thread's previous
                // value counts as wrong too, not only another thread's.
                KernSlotSet(slot, &cells[static_cast<size_t>(i)]);
                std::this_thread::yield();
                if (KernSlotGet(slot) != &cells[static_cast<size_t>(i)]) ++wrong;
            }
            (void)t;
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
    KernSlotRelease(slot);
}

// The second thread stays alive across the release and the new allocation, so its old value may
// still lie in its own storage. Clearing only the releasing thread's value would not be enough to
// pass.
TEST(KernSlots, ANewSlotIsNullOnEveryThreadAlsoWhenItsIndexIsReused) {
    int32_t slot = KernSlotAlloc();
    ASSERT_GE(slot, 0);
    int value = 0;
    KernSlotSet(slot, &value);

    // A second thread sets its value, then waits while the slot is given
    // back and taken again.
    std::atomic<int> step{0};
    // It starts non-null, so the last check passes only if the thread really ran its read and got
    // null.
    void* seenAfterReuse = &value;
    std::thread other([&] {
        KernSlotSet(slot, &value);
        // Step 1 says the value is stored, step 2 that the slot has been taken again. Without this
        // order the thread could read before the reuse and prove nothing.
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        seenAfterReuse = KernSlotGet(slot);
    });
    while (step.load() != 1) std::this_thread::yield();

    EXPECT_EQ(KernSlotRelease(slot), 1);
    EXPECT_EQ(KernSlotGet(slot), nullptr);  // a released slot reads null
    int32_t again = KernSlotAlloc();
    // This must stop the test on failure: with a different index the checks below would say
    // nothing about reuse.
    ASSERT_EQ(again, slot);  // the lowest free index comes back
    EXPECT_EQ(KernSlotGet(again), nullptr);
    step = 2;
    other.join();
    EXPECT_EQ(seenAfterReuse, nullptr);
    KernSlotRelease(again);
}

TEST(KernSlots, RunsOutAndComesBack) {
    std::vector<int32_t> taken;
    for (;;) {
        int32_t slot = KernSlotAlloc();
        if (slot < 0) {
            EXPECT_EQ(slot, -1);
            break;
        }
        taken.push_back(slot);
        // The bound turns an allocator that never runs out into a failure instead of an endless
        // loop.
        ASSERT_LT(taken.size(), 100000u);
    }
    EXPECT_GE(taken.size(), 64u);  // at least what Windows promises
    // Every index is given back, so the allocation that follows must work, and later tests in this
    // process are not left without slots.
    for (int32_t slot : taken) EXPECT_EQ(KernSlotRelease(slot), 1);
    int32_t slot = KernSlotAlloc();
    EXPECT_GE(slot, 0);
    KernSlotRelease(slot);
}

TEST(KernSlots, BadOrFreeSlotsAreAnswered) {
    int dummy = 0;
    EXPECT_EQ(KernSlotGet(-1), nullptr);
    // 1 << 20 is 1048576, far above the 100000 slots at which the test above gives up, so it
    // serves as an index past the end of the table.
    EXPECT_EQ(KernSlotGet(1 << 20), nullptr);
    EXPECT_EQ(KernSlotSet(-1, &dummy), 0);
    EXPECT_EQ(KernSlotSet(1 << 20, &dummy), 0);
    EXPECT_EQ(KernSlotRelease(-1), 0);
    int32_t slot = KernSlotAlloc();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(KernSlotRelease(slot), 1);
    // The first release answers 1 and the second 0, and the freed index then behaves like one that
    // was never handed out: set answers 0 and get answers null.
    EXPECT_EQ(KernSlotRelease(slot), 0);
    EXPECT_EQ(KernSlotSet(slot, &dummy), 0);
    EXPECT_EQ(KernSlotGet(slot), nullptr);
}

// ---- Memory ----------------------------------------------------------------

TEST(KernMemory, BufferHasItsBytesAndIsCounted) {
    // The memory tests compare with a count taken at their start, not with zero, because other
    // code in the process may hold blocks of its own.
    int32_t before = KernLiveBlocks();
    auto* block = static_cast<uint8_t*>(KernBufferAlloc(65536));
    ASSERT_NE(block, nullptr);
    // Writing all 65536 bytes gives a block shorter than the request a chance to crash or to trip
    // a memory checker.
    std::memset(block, 0xA5, 65536);
    EXPECT_EQ(KernLiveBlocks(), before + 1);
    EXPECT_EQ(KernBufferFree(block), 1);
    EXPECT_EQ(KernLiveBlocks(), before);
}

TEST(KernMemory, NoBufferForNothingOrLess) {
    int32_t before = KernLiveBlocks();
    EXPECT_EQ(KernBufferAlloc(0), nullptr);
    EXPECT_EQ(KernBufferAlloc(-1), nullptr);
    // Sizes are signed here. A negative one passed on as an unsigned size would become a huge
    // request, so it has to be turned away by its sign, with the live count unchanged.
    EXPECT_EQ(KernBufferAlloc(INT32_MIN), nullptr);
    EXPECT_EQ(KernCellAlloc(0, 1), nullptr);
    EXPECT_EQ(KernCellAlloc(-4, 1), nullptr);
    EXPECT_EQ(KernLiveBlocks(), before);
}

TEST(KernMemory, CellIsClearedAndFreedLikeABuffer) {
    int32_t before = KernLiveBlocks();
    auto* cell = static_cast<int32_t*>(KernCellAlloc(4, 1));
    ASSERT_NE(cell, nullptr);
    // A cell has to read zero before anyone writes to it; the buffer test makes no such demand.
    // Both kinds share one free function and one live count.
    EXPECT_EQ(*cell, 0);
    *cell = 5;
    EXPECT_EQ(KernLiveBlocks(), before + 1);
    EXPECT_EQ(KernBufferFree(cell), 1);
    EXPECT_EQ(KernLiveBlocks(), before);
}

TEST(KernMemory, FreeRefusesWhatItDidNotHandOut) {
    int32_t before = KernLiveBlocks();
    int local = 0;
    EXPECT_EQ(KernBufferFree(nullptr), 0);
    // A stack address cannot be told from a block by looking at it, so the free has to know which
    // addresses it handed out. A refusal answers 0 and leaves the count alone.
    EXPECT_EQ(KernBufferFree(&local), 0);
    void* block = KernBufferAlloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KernBufferFree(block), 1);
    EXPECT_EQ(KernBufferFree(block), 0);  // a second free is refused
    EXPECT_EQ(KernLiveBlocks(), before);
}

// Each thread makes 250 cells and 250 buffers, the buffers from 65 bytes (i = 1) to 563 (i = 499),
// and frees nothing until it has them all. Up to 4000 blocks can therefore be live together, and a
// lost update of the shared count would show at the end.
TEST(KernMemory, ThreadsAllocateAndFreeAtOnce) {
    int32_t before = KernLiveBlocks();
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 500; ++i) {
                blocks.push_back(i % 2 == 0 ? KernCellAlloc(4, 1) : KernBufferAlloc(64 + i));
            }
            for (void* block : blocks) EXPECT_EQ(KernBufferFree(block), 1);
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(KernLiveBlocks(), before);
}

// ---- Files -----------------------------------------------------------------

class KernFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ovkern-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        openBefore_ = KernOpenFiles();
    }
    // A handle that a test leaves open fails that same test here. The files go before the folder,
    // since rmdir removes only an empty one.
    void TearDown() override {
        EXPECT_EQ(KernOpenFiles(), openBefore_);
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
    }

    // The file is made with plain system calls, not through the kernel functions under test. The
    // checks are EXPECT because gtest's ASSERT macros return without a value and so cannot be used
    // in a function that returns a string.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        if (!bytes.empty()) {
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
        files_.push_back(path);
        return path;
    }

    static int32_t openRead(const std::string& path) {
        return KernFileOpen(path.c_str(), KERN_O_BINARY_READ, KERN_S_IREAD);
    }

    std::string dir_;
    std::vector<std::string> files_;
    // Taken in SetUp, so that handles already open elsewhere in the process do not count against
    // the test.
    int32_t openBefore_ = 0;
};

TEST_F(KernFiles, MissingFileDoesNotOpen) {
    // Any negative value counts as a refusal; the tests do not fix which one.
    EXPECT_LT(openRead(dir_ + "/no-such-file.pcd"), 0);
    EXPECT_LT(openRead(""), 0);
    EXPECT_LT(KernFileOpen(nullptr, KERN_O_BINARY_READ, KERN_S_IREAD), 0);
}

TEST_F(KernFiles, DirectoryFailsToOpenOrToRead) {
    int32_t handle = openRead(dir_);
    // Two outcomes are accepted: the open is refused, or it works and the read answers -1. The
    // handle is closed in the second case because TearDown counts open files.
    if (handle >= 0) {
        uint8_t buffer[8];
        EXPECT_EQ(KernFileRead(handle, buffer, 8), -1);
        KernFileClose(handle);
    }
    SUCCEED();
}

TEST_F(KernFiles, OnlyReadingIsOffered) {
    std::string path = write("plain", {1, 2, 3});
    EXPECT_LT(KernFileOpen(path.c_str(), KERN_O_BINARY_READ | 0x0001, KERN_S_IREAD), 0);  // write only
    EXPECT_LT(KernFileOpen(path.c_str(), KERN_O_BINARY_READ | 0x0002, KERN_S_IREAD), 0);  // read-write
    EXPECT_LT(KernFileOpen(path.c_str(), 0x0100, KERN_S_IREAD), 0);                       // create
    // Flags and mode of zero open as well, so the binary flag is not a condition for reading.
    int32_t handle = KernFileOpen(path.c_str(), 0, 0);                                   // plain read-only
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernFileClose(handle), 0);
}

TEST_F(KernFiles, ReadsTheSignatureTheWayTheFilterDoes) {
    // The file is 2064 bytes long and the mark fills bytes 2048 to 2051, so the four-byte read
    // lies wholly inside it.
    std::vector<uint8_t> bytes(2048 + 16, 0);
    std::memset(bytes.data(), 0xFF, 8);
    std::memcpy(bytes.data() + 2048, "PCD_", 4);
    std::string path = write("image.pcd", bytes);

    int32_t handle = openRead(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernOpenFiles(), openBefore_ + 1);
    EXPECT_EQ(KernFileSeek(handle, 0, 0), 0);
    uint8_t lead[8];
    ASSERT_EQ(KernFileRead(handle, lead, 8), 8);
    for (uint8_t byte : lead) EXPECT_EQ(byte, 0xFF);
    // The lead-in read left the position at 8. Origin 0 counts from the start of the file, so the
    // seek answers 2048 and not 2056, which also pins the value of SIGNATURE_OFFSET.
    EXPECT_EQ(KernFileSeek(handle, SIGNATURE_OFFSET, 0), 2048);
    char signature[4];
    ASSERT_EQ(KernFileRead(handle, signature, 4), 4);
    EXPECT_EQ(std::memcmp(signature, "PCD_", 4), 0);
    EXPECT_EQ(KernFileClose(handle), 0);
}

TEST_F(KernFiles, ShortReadsGiveWhatIsThere) {
    std::string path = write("short", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    int32_t handle = openRead(path);
    ASSERT_GE(handle, 0);
    uint8_t buffer[16];
    // Five bytes are there and eight are asked for: the answer is 5, then 0 at the end. Only a
    // failure answers -1, so a caller can tell a short file from a read error.
    EXPECT_EQ(KernFileRead(handle, buffer, 8), 5);
    EXPECT_EQ(KernFileRead(handle, buffer, 8), 0);
    EXPECT_EQ(KernFileRead(handle, buffer, 0), 0);
    // Past the end the seek still lands, and the read there gives nothing.
    EXPECT_EQ(KernFileSeek(handle, 2048, 0), 2048);
    EXPECT_EQ(KernFileRead(handle, buffer, 4), 0);
    EXPECT_EQ(KernFileClose(handle), 0);

    std::string empty = write("empty", {});
    handle = openRead(empty);
    // An empty file opens like any other; its emptiness shows only in the read, which answers 0.
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernFileRead(handle, buffer, 8), 0);
    KernFileClose(handle);
}

TEST_F(KernFiles, SeekReturnsTheNewPositionOrMinusOne) {
    std::vector<uint8_t> bytes(100);
    // Each byte holds its own offset, so the value read tells where the position really was.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::string path = write("hundred", bytes);
    int32_t handle = openRead(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernFileSeek(handle, 10, 0), 10);
    // Origin 1 counts from the current position and origin 2 from the end. Here 10 + 5 gives 15,
    // the one-byte read moves on to 16, and 16 - 4 gives 12.
    EXPECT_EQ(KernFileSeek(handle, 5, 1), 15);
    uint8_t byte = 0;
    ASSERT_EQ(KernFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, 15);
    EXPECT_EQ(KernFileSeek(handle, -4, 1), 12);
    EXPECT_EQ(KernFileSeek(handle, 0, 2), 100);
    EXPECT_EQ(KernFileSeek(handle, -1, 2), 99);
    ASSERT_EQ(KernFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, 99);
    EXPECT_EQ(KernFileSeek(handle, -1, 0), -1);   // before the start
    EXPECT_EQ(KernFileSeek(handle, -200, 2), -1);
    EXPECT_EQ(KernFileSeek(handle, 0, 3), -1);    // no such origin
    EXPECT_EQ(KernFileSeek(handle, 0, -1), -1);
    EXPECT_EQ(KernFileClose(handle), 0);
}

TEST_F(KernFiles, PositionsBeyondThirtyTwoBitsAreRefused) {
    std::string path = write("sparse", {});
    ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);  // 3 GiB, sparse
    int32_t handle = openRead(path);
    ASSERT_GE(handle, 0);
    // The end lies at 3221225472, above the 2147483647 that the int32_t result can hold, so the
    // seek answers -1 and not a wrapped number. The next seek shows that the handle still works
    // afterwards.
    EXPECT_EQ(KernFileSeek(handle, 0, 2), -1);
    EXPECT_EQ(KernFileSeek(handle, 7, 0), 7);
    KernFileClose(handle);
}

TEST_F(KernFiles, BadHandlesAreAnswered) {
    uint8_t buffer[4];
    for (int32_t bad : {-1, -100, 4095, 1 << 30}) {
        EXPECT_EQ(KernFileRead(bad, buffer, 4), -1);
        EXPECT_EQ(KernFileSeek(bad, 0, 0), -1);
        EXPECT_EQ(KernFileClose(bad), -1);
    }
    std::string path = write("closed", {1, 2, 3, 4});
    int32_t handle = openRead(path);
    ASSERT_GE(handle, 0);
    // A null buffer or a negative count is refused on a good handle too, and the handle can still
    // be closed normally.
    EXPECT_EQ(KernFileRead(handle, nullptr, 4), -1);
    EXPECT_EQ(KernFileRead(handle, buffer, -1), -1);
    EXPECT_EQ(KernFileClose(handle), 0);
    EXPECT_EQ(KernFileClose(handle), -1);
    EXPECT_EQ(KernFileRead(handle, buffer, 4), -1);
    EXPECT_EQ(KernFileSeek(handle, 0, 0), -1);
}

TEST_F(KernFiles, HandlesAreReusedAndIndependent) {
    std::string one = write("one", {1});
    std::string two = write("two", {2});
    int32_t a = openRead(one);
    int32_t b = openRead(two);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    uint8_t byte = 0;
    // The second file is read first, so a position or a file shared between the two handles would
    // give the wrong byte.
    ASSERT_EQ(KernFileRead(b, &byte, 1), 1);
    EXPECT_EQ(byte, 2);
    ASSERT_EQ(KernFileRead(a, &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(KernFileClose(a), 0);
    int32_t c = openRead(two);
    // The freed number is handed out again at once. The handle had stood at position 1 in the
    // other one-byte file; had that position survived, the read below would give nothing instead
    // of 2.
    EXPECT_EQ(c, a);
    ASSERT_EQ(KernFileRead(c, &byte, 1), 1);
    EXPECT_EQ(byte, 2);
    KernFileClose(b);
    KernFileClose(c);
}

TEST_F(KernFiles, ThreadsOpenReadAndCloseAtOnce) {
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::string path = write("shared", bytes);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int32_t handle = openRead(path);
                if (handle < 0) {
                    // Failures on the workers are only counted, and the total is checked once they
                    // have all been joined.
                    ++wrong;
                    continue;
                }
                // The offset is at most 3999, so 64 bytes always fit in the 4096-byte file. For t
                // = 7 and i = 199 it is (917 + 3383) % 4000 = 300. Threads mostly read at
                // different places, so a position mixed up between handles gives other bytes.
                int32_t at = (t * 131 + i * 17) % 4000;
                uint8_t chunk[64];
                if (KernFileSeek(handle, at, 0) != at || KernFileRead(handle, chunk, 64) != 64 ||
                    std::memcmp(chunk, bytes.data() + at, 64) != 0) {
                    ++wrong;
                }
                if (KernFileClose(handle) != 0) ++wrong;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Palette ---------------------------------------------------------------

std::vector<PaletteEntry> ramp(size_t count) {
    std::vector<PaletteEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        auto v = static_cast<uint8_t>(i);
        // Entry 9 becomes {9, 246, 9, 0}. The index is cut to eight bits, so entry 256 repeats
        // entry 0.
        entries[i] = PaletteEntry{v, static_cast<uint8_t>(255 - v), v, 0};
    }
    return entries;
}

TEST(KernPalette, StoresTheEntriesInTheHostsStorage) {
    std::vector<PaletteEntry> storage(256, PaletteEntry{9, 9, 9, 9});
    BitmapDescriptor bitmap{};
    bitmap.palette = storage.data();
    bitmap.colorCount = 42;
    std::vector<PaletteEntry> entries = ramp(256);
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), 256), 1);
    EXPECT_EQ(std::memcmp(storage.data(), entries.data(), 256 * sizeof(PaletteEntry)), 0);
    EXPECT_EQ(bitmap.colorCount, 42);  // the palette only
}

TEST(KernPalette, StoresAtMost256) {
    // The storage is larger than the 256 entries allowed, so a copy that went too far would land
    // in memory the test owns and can look at. The surplus is dropped and the call still answers
    // 1.
    std::vector<PaletteEntry> storage(300, PaletteEntry{9, 9, 9, 9});
    BitmapDescriptor bitmap{};
    bitmap.palette = storage.data();
    std::vector<PaletteEntry> entries = ramp(300);
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), 300), 1);
    EXPECT_EQ(std::memcmp(storage.data(), entries.data(), 256 * sizeof(PaletteEntry)), 0);
    for (size_t i = 256; i < 300; ++i) EXPECT_EQ(storage[i].c0, 9) << i;
}

TEST(KernPalette, FewerEntriesLeaveTheRest) {
    std::vector<PaletteEntry> storage(256, PaletteEntry{9, 9, 9, 9});
    BitmapDescriptor bitmap{};
    bitmap.palette = storage.data();
    std::vector<PaletteEntry> entries = ramp(10);
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), 10), 1);
    // The second component is checked because the first would be 9 whether entry 9 was copied or
    // still held the filler; 255 - 9 = 246 can only come from the copy.
    EXPECT_EQ(storage[9].c1, 246);
    EXPECT_EQ(storage[10].c0, 9);
    // A count of zero is a success that stores nothing, while the next test has a negative count
    // refused.
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), 0), 1);
}

TEST(KernPalette, NothingToStoreIntoOrFrom) {
    std::vector<PaletteEntry> entries = ramp(256);
    EXPECT_EQ(KernCopyPalette(nullptr, entries.data(), 256), 0);
    BitmapDescriptor bitmap{};
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), 256), 0);  // no storage
    std::vector<PaletteEntry> storage(256, PaletteEntry{9, 9, 9, 9});
    bitmap.palette = storage.data();
    EXPECT_EQ(KernCopyPalette(&bitmap, nullptr, 256), 0);
    EXPECT_EQ(KernCopyPalette(&bitmap, entries.data(), -1), 0);
    // Entry 0 of the ramp starts with 0, so a 9 here shows that neither refused call wrote to the
    // storage.
    EXPECT_EQ(storage[0].c0, 9);
}

}  // namespace

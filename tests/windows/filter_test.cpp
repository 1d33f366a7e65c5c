// The filter as a Windows host meets it: OVPCD.DLL loaded by the system
// loader, so that DllMain runs for real on attach, detach and every thread
// end; each operation fetched by ordinal; the stand-in libraries beside it.
//
// Tests that need a Photo CD pack skip when the run was given none.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "filter/ovpcd.h"
#include "tests/windows/filter_module.h"

using ovpcd_test::FilterModule;
using ovpcd_test::KernelModule;
using ovpcd_test::packPath;
using ovpcd_test::runOnThreads;
using ovpcd_test::Signal;
using ovpcd_test::SystemThread;

namespace {

constexpr int32_t kLadder[PCD_LEVEL_COUNT][2] = {
    {96, 64}, {192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048},
};

// Names no file (relative to the test's working folder).
const char kMissingFile[] = "no-such-pack.pcd";

// A host record as the host leaves it before a call: every byte known.
template <typename Record>
Record patterned() {
    Record record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

template <typename Record>
bool sameBytes(const Record& a, const Record& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The kernel stand-in is loaded by the test first and stays loaded, so its
// counters run across the filter's loads and unloads.
class KernelTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(kernel.load(why)) << why;
        baseline = kernel.liveBlocks();
    }

    KernelModule kernel;
    int32_t baseline = 0;
};

class FilterTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(filter.load(why)) << why;
    }
    void TearDown() override { filter.unload(); }

    int32_t describe(const char* fileName, int32_t level, ImageDescription& description) const {
        InfoRequest request{};
        request.fileName = fileName;
        request.description = &description;
        request.level = level;
        return filter.info(&request);
    }

    FilterModule filter;
};

// ---- Export table ------------------------------------------------------

TEST_F(FilterTest, EveryOperationSitsAtItsOrdinalAndUnderItsName) {
    struct Export {
        int ordinal;
        const char* name;
    };
    const Export exports[] = {
        {OVPCD_ORD_DLLMAIN, "DllMain"},
        {OVPCD_ORD_INFO, "fltInfo"},
        {OVPCD_ORD_LOAD, "fltLoad"},
        {OVPCD_ORD_SAVE, "fltSave"},
        {OVPCD_ORD_GET_RES, "fltGetRes"},
        {OVPCD_ORD_ENUM_DIMENSIONS, "fltEnumDimensions"},
        {OVPCD_ORD_GET_DIMENSION, "fltGetDimension"},
    };
    for (const Export& e : exports) {
        FARPROC byOrdinal = ovpcd_test::procByOrdinal(filter.handle(), e.ordinal);
        ASSERT_NE(byOrdinal, nullptr) << e.name;
        EXPECT_EQ(byOrdinal, GetProcAddress(filter.handle(), e.name)) << e.name;
    }
    // The unfilled slots of the table, and one past its end, give nothing.
    for (int ordinal : {2, 3, 50, 99, 104, 106, 108}) {
        EXPECT_EQ(ovpcd_test::procByOrdinal(filter.handle(), ordinal), nullptr) << ordinal;
    }
}

// ---- Module life cycle -------------------------------------------------

// The attaching thread's cell is the only kernel block the load takes;
// the unload frees the unloading thread's cell and gives the slot back, so
// a new load takes a new cell and nothing stays behind.
TEST_F(FilterTest, ProcessAttachTakesTheLoadingThreadsCell) {
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    filter.unload();
    EXPECT_EQ(kernel.liveBlocks(), baseline);
    std::string why;
    ASSERT_TRUE(filter.load(why)) << why;
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

// Each load takes a slot; if an unload did not give it back, the system's
// per-thread slots would run out long before this many loads.
TEST_F(FilterTest, RepeatedLoadsGiveTheirSlotsBack) {
    for (int i = 0; i < 1200; ++i) {
        filter.unload();
        std::string why;
        ASSERT_TRUE(filter.load(why)) << "load " << i << ": " << why;
    }
    InfoRequest* none = nullptr;
    EXPECT_EQ(filter.info(none), FLT_ERR_BAD_ARGUMENT);
}

// With every per-thread slot of the process taken, process attach gets
// none and refuses: the system refuses the load (DLL initialisation
// failed) and no cell is made. Once slots are free again it loads.
TEST_F(KernelTest, LoadIsRefusedWhenNoSlotIsLeft) {
    std::vector<DWORD> taken;
    for (;;) {
        const DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES) break;
        taken.push_back(index);
        if (taken.size() > 100000) break;  // a system without a limit
    }
    FilterModule filter;
    std::string refusal;
    const bool loadedWithoutSlots = filter.load(refusal);
    for (DWORD index : taken) TlsFree(index);
    ASSERT_FALSE(loadedWithoutSlots) << taken.size() << " slots were taken";
    EXPECT_NE(refusal.find("error " + std::to_string(ERROR_DLL_INIT_FAILED)), std::string::npos)
        << refusal;
    EXPECT_EQ(kernel.liveBlocks(), baseline);
    std::string why;
    ASSERT_TRUE(filter.load(why)) << why;
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

// A thread that was running before the load has no cell; its first
// fltInfo makes one, and its end frees it.
TEST_F(KernelTest, ThreadRunningBeforeTheLoadGetsAndFreesItsCell) {
    FilterModule filter;
    Signal loaded;
    Signal called;
    Signal checked;
    int32_t result = 0;
    SystemThread early([&] {
        if (!loaded.wait()) return;
        InfoRequest request{};
        ImageDescription description = patterned<ImageDescription>();
        request.fileName = kMissingFile;
        request.description = &description;
        request.level = 1;
        result = filter.info(&request);
        called.open();
        checked.wait();
    });
    ASSERT_TRUE(early.started());
    std::string why;
    const bool ok = filter.load(why);
    loaded.open();
    if (!ok) {
        checked.open();
        early.join();
        FAIL() << why;
    }
    ASSERT_TRUE(called.wait());
    EXPECT_EQ(result, FLT_ERR_READ);
    EXPECT_EQ(kernel.liveBlocks(), baseline + 2);  // the loading thread's and the early one's
    checked.open();
    early.join();
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    filter.unload();
}

// Threads started after the load call in at once and end; each end frees
// the cell its thread made, through the loader's thread detach.
TEST_F(FilterTest, ConcurrentThreadsEndWithoutLeavingCells) {
    constexpr int kThreads = 8;
    const bool withPack = !packPath().empty();
    std::vector<std::string> faults(kThreads, "never ran");
    ASSERT_TRUE(runOnThreads(kThreads, [&](int t) {
        faults[t].clear();
        for (int round = 0; round < 4; ++round) {
            ImageDescription description = patterned<ImageDescription>();
            const ImageDescription before = description;
            InfoRequest request{};
            request.description = &description;
            request.level = 1 + (t + round) % 3;
            request.fileName = kMissingFile;
            if (filter.info(&request) != FLT_ERR_READ || !sameBytes(description, before)) {
                faults[t] = "fltInfo of a missing file";
                return;
            }
            if (!withPack) continue;
            request.fileName = packPath().c_str();
            if (filter.info(&request) != FLT_SUCCESS ||
                description.width != kLadder[request.level][0] ||
                description.height != kLadder[request.level][1]) {
                faults[t] = "fltInfo of the pack at level " + std::to_string(request.level);
                return;
            }
        }
    }));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    EXPECT_EQ(kernel.openFiles(), 0);
}

// ---- Requests that need no file ----------------------------------------

TEST_F(FilterTest, NullRequestIsRefusedByEveryOperation) {
    EXPECT_EQ(filter.info(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(filter.load_(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(filter.save(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(filter.getRes(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(filter.enumDimensions(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(filter.getDimension(nullptr), FLT_ERR_BAD_ARGUMENT);
}

// Save reads nothing through its pointer: an address that cannot be read
// gets the same answer as a real record.
TEST_F(FilterTest, SaveRefusesEveryRequest) {
    int32_t record[16] = {};
    EXPECT_EQ(filter.save(record), FLT_ERR_NOT_SUPPORTED);
    EXPECT_EQ(filter.save(reinterpret_cast<void*>(uintptr_t{16})), FLT_ERR_NOT_SUPPORTED);
}

TEST_F(FilterTest, GetDimensionAnswersFromTheLadder) {
    struct Case {
        int32_t level;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {
        {0, 96, 64},     {1, 192, 128},   {2, 384, 256}, {3, 768, 512},
        {4, 1536, 1024}, {5, 3072, 2048}, {6, 0, 0},     {-1, 0, 0},
        {INT_MIN, 0, 0}, {INT_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = -77;
        int32_t height = -77;
        DimensionRequest request{&width, &height, c.level};
        EXPECT_EQ(filter.getDimension(&request), FLT_SUCCESS) << c.level;
        EXPECT_EQ(width, c.width) << c.level;
        EXPECT_EQ(height, c.height) << c.level;
    }
    // Nowhere to write one of the sides: refused, the other side untouched.
    int32_t side = -77;
    DimensionRequest noWidth{nullptr, &side, 2};
    EXPECT_EQ(filter.getDimension(&noWidth), FLT_ERR_BAD_ARGUMENT);
    DimensionRequest noHeight{&side, nullptr, 2};
    EXPECT_EQ(filter.getDimension(&noHeight), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(side, -77);
}

// A name that names no file: each operation's own code, nothing written,
// no callback, no handle or block left behind.
TEST_F(FilterTest, MissingFileIsReportedAndNothingIsWritten) {
    ImageDescription description = patterned<ImageDescription>();
    const ImageDescription untouched = description;
    EXPECT_EQ(describe(kMissingFile, 2, description), FLT_ERR_READ);
    EXPECT_TRUE(sameBytes(description, untouched));

    int32_t available[PCD_LEVEL_COUNT] = {-5, -5, -5, -5, -5, -5};
    LevelScanRequest scan{kMissingFile, available};
    EXPECT_EQ(filter.getRes(&scan), FLT_ERR_OPEN);
    for (int32_t flag : available) EXPECT_EQ(flag, -5);

    Dimension dimensions[PCD_LEVEL_COUNT] = {};
    int32_t count = -5;
    DimensionListRequest list{kMissingFile, dimensions, &count};
    EXPECT_EQ(filter.enumDimensions(&list), FLT_ERR_READ);
    EXPECT_EQ(count, -5);

    EXPECT_EQ(kernel.openFiles(), 0);
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

// ---- With a Photo CD pack ------------------------------------------------

class PackTest : public FilterTest {
protected:
    void SetUp() override {
        if (packPath().empty()) GTEST_SKIP() << "no --pack=PATH given";
        FilterTest::SetUp();
    }
    const char* pack() const { return packPath().c_str(); }
};

// What one load handed to the host's callback.
struct RowLog {
    ImageDescription* description = nullptr;
    BitmapDescriptor* bitmap = nullptr;
    int32_t rowBytes = 0;
    int32_t refuseAt = -1;  // the rowIndex to answer with `refusal`
    int32_t refusal = 1;
    int32_t rows = 0;
    uint32_t byteSum = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of every delivered byte
    std::string fault;  // the first wrong argument seen

    void note(const std::string& what) {
        if (fault.empty()) fault = what + " at row " + std::to_string(rows);
    }
};

int32_t OVPCD_CALL recordRow(ImageDescription* description, BitmapDescriptor* bitmap,
                             const uint8_t* row, int32_t flags, int32_t rowIndex,
                             int32_t lineCount, void* userData) {
    RowLog& log = *static_cast<RowLog*>(userData);
    if (description != log.description) log.note("description pointer");
    if (bitmap != log.bitmap) log.note("bitmap pointer");
    if (row == nullptr) log.note("null row");
    if (rowIndex != log.rows) log.note("rowIndex " + std::to_string(rowIndex));
    if (lineCount != 1) log.note("lineCount " + std::to_string(lineCount));
    int32_t expected = ROWFLAG_ALWAYS;
    if (rowIndex == 0) expected |= ROWFLAG_FIRST;
    if (rowIndex == log.bitmap->height - 1) expected |= ROWFLAG_LAST;
    if (flags != expected) log.note("flags " + std::to_string(flags));
    // Every byte of the row must be readable.
    if (row != nullptr) {
        for (int32_t k = 0; k < log.rowBytes; ++k) {
            log.byteSum += row[k];
            log.hash = (log.hash ^ row[k]) * 1099511628211ull;
        }
    }
    ++log.rows;
    return rowIndex == log.refuseAt ? log.refusal : 1;
}

// A host's bitmap for a description, with palette storage of its own.
struct HostBitmap {
    explicit HostBitmap(const ImageDescription& description) {
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.palette = palette;
        bitmap.width = description.width;
        bitmap.height = description.height;
        bitmap.bitsPerPixel = description.bitsPerPixel;
        bitmap.colorOrder = COLOR_ORDER_RGB;
    }
    BitmapDescriptor bitmap;
    PaletteEntry palette[PCD_PALETTE_SIZE] = {};
};

// One host load of the pack into a bitmap built from `description`, on
// the calling thread, into `log`.
// `perspective`, when given, receives the bitmap's viewPerspective.
int32_t loadPack(const FilterModule& filter, const char* fileName, ImageDescription& description,
                 RowLog& log, int32_t* perspective = nullptr) {
    HostBitmap host(description);
    log.description = &description;
    log.bitmap = &host.bitmap;
    log.rowBytes = description.width * (description.bitsPerPixel / 8);
    LoadRequest request{};
    request.fileName = fileName;
    request.bitmap = &host.bitmap;
    request.rowCallback = recordRow;
    request.userData = &log;
    request.description = &description;
    const int32_t result = filter.load_(&request);
    if (perspective != nullptr) *perspective = host.bitmap.viewPerspective;
    log.bitmap = nullptr;
    return result;
}

TEST_F(PackTest, InfoDescribesEachStoredLevel) {
    for (int32_t level = 1; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        ImageDescription description = patterned<ImageDescription>();
        const ImageDescription before = description;
        ASSERT_EQ(describe(pack(), level, description), FLT_SUCCESS);
        EXPECT_EQ(description.formatId, PCD_FORMAT_ID);
        EXPECT_EQ(description.width, kLadder[level][0]);
        EXPECT_EQ(description.height, kLadder[level][1]);
        EXPECT_EQ(description.bitsPerPixel, 24);
        EXPECT_EQ(description.imageSize,
                  static_cast<uint32_t>(3 * kLadder[level][0] * kLadder[level][1]));
        EXPECT_STREQ(description.compression, "None");
        EXPECT_EQ(description.viewPerspective, PERSPECTIVE_TOP_FIRST);
        // The host's own members keep what the host put there.
        EXPECT_EQ(description.hostStructSize, before.hostStructSize);
        EXPECT_EQ(0, std::memcmp(description.hostFormatName, before.hostFormatName,
                                 sizeof before.hostFormatName));
        EXPECT_EQ(description.hostPlanes, before.hostPlanes);
        EXPECT_EQ(description.hostResolution, before.hostResolution);
        EXPECT_EQ(description.hostFlags, before.hostFlags);
        EXPECT_EQ(0, std::memcmp(description.hostReserved, before.hostReserved,
                                 sizeof before.hostReserved));
    }
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

// The pack holds Base/16, Base/4 and Base, and nothing above; the list of
// sizes agrees with the flags, smallest first.
TEST_F(PackTest, GetResAndEnumDimensionsAgreeOnTheStoredLevels) {
    int32_t available[PCD_LEVEL_COUNT] = {-5, -5, -5, -5, -5, -5};
    LevelScanRequest scan{pack(), available};
    ASSERT_EQ(filter.getRes(&scan), FLT_SUCCESS);
    EXPECT_TRUE(available[0] == 0 || available[0] == 1);
    EXPECT_EQ(available[1], 1);
    EXPECT_EQ(available[2], 1);
    EXPECT_EQ(available[3], 1);
    EXPECT_EQ(available[4], 0);
    EXPECT_EQ(available[5], 0);

    int32_t count = -5;
    DimensionListRequest counting{pack(), nullptr, &count};
    ASSERT_EQ(filter.enumDimensions(&counting), FLT_SUCCESS);
    Dimension dimensions[PCD_LEVEL_COUNT];
    std::memset(dimensions, 0x5A, sizeof dimensions);
    int32_t listed = -5;
    DimensionListRequest list{pack(), dimensions, &listed};
    ASSERT_EQ(filter.enumDimensions(&list), FLT_SUCCESS);
    EXPECT_EQ(listed, count);
    int32_t j = 0;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (available[level] != 1) continue;
        ASSERT_LT(j, listed);
        EXPECT_EQ(dimensions[j].width, kLadder[level][0]) << "entry " << j;
        EXPECT_EQ(dimensions[j].height, kLadder[level][1]) << "entry " << j;
        ++j;
    }
    EXPECT_EQ(j, listed);
    EXPECT_EQ(kernel.openFiles(), 0);
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

TEST_F(PackTest, LoadDeliversEveryRowOfTheDescribedLevel) {
    for (int32_t level = 1; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        ImageDescription description = patterned<ImageDescription>();
        ASSERT_EQ(describe(pack(), level, description), FLT_SUCCESS);
        const ImageDescription described = description;
        RowLog log;
        int32_t perspective = -1;
        EXPECT_EQ(loadPack(filter, pack(), description, log, &perspective), FLT_SUCCESS);
        EXPECT_EQ(log.fault, "");
        EXPECT_EQ(log.rows, kLadder[level][1]);
        EXPECT_NE(log.byteSum, 0u);  // a picture, not an untouched buffer
        EXPECT_EQ(perspective, PERSPECTIVE_TOP_FIRST);
        EXPECT_TRUE(sameBytes(description, described));  // the load writes none of it
        EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
        EXPECT_EQ(kernel.openFiles(), 0);
    }
}

// A callback result other than 1 ends the load at once and is the load's
// result, whatever its value.
TEST_F(PackTest, CallbackRefusalEndsTheLoadWithItsValue) {
    struct Case {
        int32_t refuseAt;
        int32_t refusal;
    };
    const Case cases[] = {{0, 0}, {5, -1}, {200, FLT_ERR_READ}, {511, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("refuse row " + std::to_string(c.refuseAt) + " with " +
                     std::to_string(c.refusal));
        ImageDescription description = patterned<ImageDescription>();
        ASSERT_EQ(describe(pack(), 3, description), FLT_SUCCESS);
        RowLog log;
        log.refuseAt = c.refuseAt;
        log.refusal = c.refusal;
        EXPECT_EQ(loadPack(filter, pack(), description, log), c.refusal);
        EXPECT_EQ(log.fault, "");
        EXPECT_EQ(log.rows, c.refuseAt + 1);
        EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
        EXPECT_EQ(kernel.openFiles(), 0);
    }
}

// The rows of each stored level, loaded alone on the test's own thread.
struct LevelPictures {
    uint64_t hash[PCD_LEVEL_COUNT] = {};
    std::string fault;
};

LevelPictures referencePictures(const FilterModule& filter, const char* fileName) {
    LevelPictures pictures;
    for (int32_t level = 1; level <= 3; ++level) {
        ImageDescription description = patterned<ImageDescription>();
        InfoRequest request{};
        request.fileName = fileName;
        request.description = &description;
        request.level = level;
        RowLog log;
        if (filter.info(&request) != FLT_SUCCESS ||
            loadPack(filter, fileName, description, log) != FLT_SUCCESS || !log.fault.empty()) {
            pictures.fault = "reference load at level " + std::to_string(level) + " " + log.fault;
            break;
        }
        pictures.hash[level] = log.hash;
    }
    // Three different pictures, or the comparisons below prove nothing.
    if (pictures.fault.empty() &&
        (pictures.hash[1] == pictures.hash[2] || pictures.hash[2] == pictures.hash[3]))
        pictures.fault = "levels 1 to 3 are not three different pictures";
    return pictures;
}

// Describe and load pair up per thread, whatever the other threads do:
// every load delivers the very rows of the level its own thread described.
TEST_F(PackTest, ThreadsLoadTheLevelTheyDescribed) {
    const LevelPictures reference = referencePictures(filter, pack());
    ASSERT_EQ(reference.fault, "");
    constexpr int kThreads = 6;
    std::vector<std::string> faults(kThreads, "never ran");
    ASSERT_TRUE(runOnThreads(kThreads, [&](int t) {
        faults[t].clear();
        for (int round = 0; round < 3; ++round) {
            const int32_t level = 1 + (t + round) % 3;
            ImageDescription description = patterned<ImageDescription>();
            if (describe(pack(), level, description) != FLT_SUCCESS) {
                faults[t] = "fltInfo at level " + std::to_string(level);
                return;
            }
            RowLog log;
            const int32_t result = loadPack(filter, pack(), description, log);
            if (result != FLT_SUCCESS || !log.fault.empty() || log.rows != kLadder[level][1] ||
                log.hash != reference.hash[level]) {
                faults[t] = "fltLoad at level " + std::to_string(level) + ": result " +
                            std::to_string(result) + ", " + std::to_string(log.rows) +
                            " rows " + log.fault +
                            (log.hash != reference.hash[level] ? " (other rows)" : "");
                return;
            }
        }
    }));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    EXPECT_EQ(kernel.openFiles(), 0);
}

// Two threads take turns, so each describe falls between the other
// thread's describe and load: A describes at level 2, B at level 3, A
// fails to describe a missing file and loads, A describes at level 1, B
// loads. A loads level 2 (its failed describe changed nothing) and B
// level 3 (A's later describe did not reach B's cell).
TEST_F(PackTest, InterleavedDescribesKeepEachThreadsOwnLevel) {
    const LevelPictures reference = referencePictures(filter, pack());
    ASSERT_EQ(reference.fault, "");
    Signal aDescribed;
    Signal bDescribed;
    Signal aDone;
    std::string faultA = "never ran";
    std::string faultB = "never ran";
    RowLog logA;
    RowLog logB;
    SystemThread a([&] {
        faultA.clear();
        ImageDescription description = patterned<ImageDescription>();
        if (describe(pack(), 2, description) != FLT_SUCCESS) faultA = "fltInfo at level 2";
        aDescribed.open();
        if (!faultA.empty()) return;
        if (!bDescribed.wait()) {
            faultA = "B never described";
            return;
        }
        ImageDescription untouched = patterned<ImageDescription>();
        if (describe(kMissingFile, 5, untouched) != FLT_ERR_READ) faultA = "fltInfo of no file";
        if (loadPack(filter, pack(), description, logA) != FLT_SUCCESS) faultA += " fltLoad";
        ImageDescription other = patterned<ImageDescription>();
        if (describe(pack(), 1, other) != FLT_SUCCESS) faultA += " fltInfo at level 1";
        aDone.open();
    });
    SystemThread b([&] {
        faultB.clear();
        if (!aDescribed.wait()) {
            faultB = "A never described";
            return;
        }
        ImageDescription description = patterned<ImageDescription>();
        if (describe(pack(), 3, description) != FLT_SUCCESS) faultB = "fltInfo at level 3";
        bDescribed.open();
        if (!faultB.empty()) return;
        if (!aDone.wait()) {
            faultB = "A never finished";
            return;
        }
        if (loadPack(filter, pack(), description, logB) != FLT_SUCCESS) faultB = "fltLoad";
    });
    ASSERT_TRUE(a.started() && b.started());
    a.join();
    b.join();
    ASSERT_EQ(faultA, "");
    ASSERT_EQ(faultB, "");
    EXPECT_EQ(logA.fault, "");
    EXPECT_EQ(logB.fault, "");
    EXPECT_EQ(logA.rows, kLadder[2][1]);
    EXPECT_EQ(logA.hash, reference.hash[2]);
    EXPECT_EQ(logB.rows, kLadder[3][1]);
    EXPECT_EQ(logB.hash, reference.hash[3]);
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    EXPECT_EQ(kernel.openFiles(), 0);
}

// ---- Turned packs: the whole-image path ---------------------------------

// A picture as RGB bytes, top row first, whatever order the load used.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    std::string fault;

    const uint8_t* pixel(int32_t x, int32_t y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    }
};

struct KeptRows {
    int32_t rowBytes = 0;
    int32_t height = 0;
    int32_t rows = 0;
    bool badRow = false;
    std::vector<uint8_t> bytes;
};

int32_t OVPCD_CALL keepRow(ImageDescription*, BitmapDescriptor*, const uint8_t* row, int32_t,
                           int32_t rowIndex, int32_t, void* userData) {
    KeptRows& kept = *static_cast<KeptRows*>(userData);
    if (row == nullptr || rowIndex < 0 || rowIndex >= kept.height) {
        kept.badRow = true;
        return 1;
    }
    std::memcpy(&kept.bytes[static_cast<size_t>(rowIndex) * static_cast<size_t>(kept.rowBytes)], row,
                static_cast<size_t>(kept.rowBytes));
    ++kept.rows;
    return 1;
}

// Writes a copy of `from` with byte `offset` set to `value`.
bool copyWithByte(const std::string& from, const std::string& to, long offset, uint8_t value) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
    if (offset < 0 || static_cast<size_t>(offset) >= bytes.size()) return false;
    bytes[static_cast<size_t>(offset)] = value;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

class TurnedPackTest : public PackTest {
protected:
    // Describes and loads `fileName` at `level` as a host would.
    Picture loadPicture(const char* fileName, int32_t level) const {
        Picture picture;
        ImageDescription description = patterned<ImageDescription>();
        if (describe(fileName, level, description) != FLT_SUCCESS || description.bitsPerPixel != 24) {
            picture.fault = "fltInfo";
            return picture;
        }
        HostBitmap host(description);
        KeptRows kept;
        kept.rowBytes = description.width * 3;
        kept.height = description.height;
        kept.bytes.assign(static_cast<size_t>(kept.rowBytes) * static_cast<size_t>(kept.height), 0);
        LoadRequest request{};
        request.fileName = fileName;
        request.bitmap = &host.bitmap;
        request.rowCallback = keepRow;
        request.userData = &kept;
        request.description = &description;
        const int32_t result = filter.load_(&request);
        if (result != FLT_SUCCESS || kept.badRow || kept.rows != kept.height) {
            picture.fault = "fltLoad: result " + std::to_string(result) + ", " +
                            std::to_string(kept.rows) + " rows";
            return picture;
        }
        const bool bottomFirst = host.bitmap.viewPerspective == PERSPECTIVE_BOTTOM_FIRST;
        const bool bgr = host.bitmap.colorOrder == COLOR_ORDER_BGR;
        picture.width = description.width;
        picture.height = description.height;
        picture.rgb.resize(kept.bytes.size());
        for (int32_t i = 0; i < kept.height; ++i) {
            const int32_t y = bottomFirst ? kept.height - 1 - i : i;
            for (int32_t x = 0; x < picture.width; ++x) {
                const uint8_t* from = &kept.bytes[static_cast<size_t>(i) * static_cast<size_t>(kept.rowBytes) +
                                                  static_cast<size_t>(x) * 3];
                uint8_t* to = &picture.rgb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                                            static_cast<size_t>(x)) * 3];
                to[0] = bgr ? from[2] : from[0];
                to[1] = from[1];
                to[2] = bgr ? from[0] : from[2];
            }
        }
        return picture;
    }
};

// The pack's rotation byte (0xE02, bits 0-1) turned to each of its other
// values: the load goes through the whole-image block (the library's
// GlobalAlloc, the filter's GlobalLock and GlobalUnlock, all KERNEL32's) and
// must deliver exactly the upright picture turned, with the sides exchanged
// for the quarter turns.
TEST_F(TurnedPackTest, TurnedPacksDeliverTheUprightPictureTurned) {
    struct Case {
        uint8_t rotation;
        const char* name;
    };
    const Case cases[] = {{1, "turned-ccw.pcd"}, {2, "turned-half.pcd"}, {3, "turned-cw.pcd"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(copyWithByte(packPath(), c.name, 0xE02, c.rotation)) << c.name;
    }
    for (int32_t level = 1; level <= 3; ++level) {
        const Picture upright = loadPicture(pack(), level);
        ASSERT_EQ(upright.fault, "") << "level " << level;
        ASSERT_EQ(upright.width, kLadder[level][0]);
        ASSERT_EQ(upright.height, kLadder[level][1]);
        const int32_t W = upright.width;
        const int32_t H = upright.height;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
            const Picture turned = loadPicture(c.name, level);
            ASSERT_EQ(turned.fault, "");
            const bool quarter = c.rotation != 2;
            ASSERT_EQ(turned.width, quarter ? H : W);
            ASSERT_EQ(turned.height, quarter ? W : H);
            int32_t wrong = 0;
            for (int32_t y = 0; y < turned.height; ++y) {
                for (int32_t x = 0; x < turned.width; ++x) {
                    const uint8_t* from = c.rotation == 1   ? upright.pixel(W - 1 - y, x)
                                          : c.rotation == 3 ? upright.pixel(y, H - 1 - x)
                                                            : upright.pixel(W - 1 - x, H - 1 - y);
                    if (std::memcmp(turned.pixel(x, y), from, 3) != 0) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels that differ from the upright picture turned";
            EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
            EXPECT_EQ(kernel.openFiles(), 0);
        }
    }
}

// ---- Files that are not packs -------------------------------------------

// Writes `bytes` to `name` in the working folder; false if it cannot.
bool writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// The signature test and what lies behind it, each failure with its own
// code: fltGetRes tells "not a Photo CD file" (FLT_ERR_FORMAT) from "cannot
// be read" (FLT_ERR_READ), and writes no flag either way; a file with the
// signature but no pack behind it fails in the Photo CD library, for
// fltGetRes, fltEnumDimensions and fltInfo alike.
TEST_F(FilterTest, FilesThatAreNotPacksAreRefusedWithTheirOwnCodes) {
    const std::vector<uint8_t> leadIn(8, 0xFF);
    auto withMarkAt2048 = [&](const char mark[4]) {
        std::vector<uint8_t> bytes = leadIn;
        bytes.resize(2048, 0);
        bytes.insert(bytes.end(), mark, mark + 4);
        bytes.resize(4096, 0);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t getRes;
        bool signatureFault;  // refused before the Photo CD library is asked
    };
    const Case cases[] = {
        {"notpack-empty.bin", {}, FLT_ERR_READ, true},
        {"notpack-short.bin", {0xFF, 0xFF, 0xFF}, FLT_ERR_READ, true},
        {"notpack-gif.bin", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, FLT_ERR_FORMAT, true},
        {"notpack-seven.bin", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0},
         FLT_ERR_FORMAT, true},
        {"notpack-leadin.bin", leadIn, FLT_ERR_FORMAT, true},
        {"notpack-mark.bin", withMarkAt2048("PCD-"), FLT_ERR_FORMAT, true},
        {"notpack-nopack.bin", withMarkAt2048("PCD_"), FLT_ERR_READ, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(c.name, c.bytes));
        int32_t available[PCD_LEVEL_COUNT] = {-5, -5, -5, -5, -5, -5};
        LevelScanRequest scan{c.name, available};
        EXPECT_EQ(filter.getRes(&scan), c.getRes);
        if (c.signatureFault) {
            for (int32_t flag : available) EXPECT_EQ(flag, -5);
        } else {
            int32_t count = -5;
            DimensionListRequest list{c.name, nullptr, &count};
            EXPECT_EQ(filter.enumDimensions(&list), FLT_ERR_READ);
            EXPECT_EQ(count, -5);
            ImageDescription description = patterned<ImageDescription>();
            const ImageDescription untouched = description;
            EXPECT_EQ(describe(c.name, 2, description), FLT_ERR_READ);
            EXPECT_TRUE(sameBytes(description, untouched));
        }
        EXPECT_EQ(kernel.openFiles(), 0);
        EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
    }
}

// A load of a file that cannot be opened: FLT_ERR_OPEN and no row; a
// bitmap depth the filter cannot fill is refused before any file is
// opened, so the same missing file gives FLT_ERR_BAD_BIT_DEPTH.
TEST_F(FilterTest, LoadOfAMissingFileDeliversNoRow) {
    ImageDescription description = patterned<ImageDescription>();
    description.width = 192;
    description.height = 128;
    description.bitsPerPixel = 24;
    for (const auto& [depth, expected] : {std::pair{24, FLT_ERR_OPEN}, std::pair{8, FLT_ERR_OPEN},
                                          std::pair{7, FLT_ERR_BAD_BIT_DEPTH}}) {
        SCOPED_TRACE("bitmap depth " + std::to_string(depth));
        RowLog log;
        HostBitmap host(description);
        host.bitmap.bitsPerPixel = depth;
        log.description = &description;
        log.bitmap = &host.bitmap;
        LoadRequest request{};
        request.fileName = kMissingFile;
        request.bitmap = &host.bitmap;
        request.rowCallback = recordRow;
        request.userData = &log;
        request.description = &description;
        EXPECT_EQ(filter.load_(&request), expected);
        EXPECT_EQ(log.rows, 0);
    }
    EXPECT_EQ(kernel.openFiles(), 0);
    EXPECT_EQ(kernel.liveBlocks(), baseline + 1);
}

TEST_F(PackTest, BitmapDepthTheFilterCannotFillIsRefused) {
    ImageDescription description = patterned<ImageDescription>();
    ASSERT_EQ(describe(pack(), 1, description), FLT_SUCCESS);
    for (int32_t depth : {0, 2, 12, 48}) {
        HostBitmap host(description);
        host.bitmap.bitsPerPixel = depth;
        RowLog log;
        log.description = &description;
        log.bitmap = &host.bitmap;
        LoadRequest request{};
        request.fileName = pack();
        request.bitmap = &host.bitmap;
        request.rowCallback = recordRow;
        request.userData = &log;
        request.description = &description;
        EXPECT_EQ(filter.load_(&request), FLT_ERR_BAD_BIT_DEPTH) << depth;
        EXPECT_EQ(log.rows, 0) << depth;
    }
    EXPECT_EQ(kernel.openFiles(), 0);
}

}  // namespace

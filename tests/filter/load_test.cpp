// fltLoad: preparation of the host's bitmap and row delivery, against the
// fakes' journal.
#include <gmock/gmock.h>

#include <cstring>

#include "tests/filter/support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Runs fltLoad against scripted fakes and checks rows, calls, release order and bitmap changes for
// one described picture at a time. Describe sets the level cell, clears the fakes and rebuilds
// description, bitmap and recorder, so a test scripts the fakes and alters the bitmap only after
// calling it. Load then sends one request through fltLoad, which hands rows to Recorder::Callback
// with the recorder as user data. The tests afterwards compare the recorded rows with the fakes'
// journal. Orientations 0 to 3 go through strip reads into a work buffer, 4 to 7 through one
// whole-image block.
struct Delivered {
    int32_t rowIndex;
    int32_t flags;
    // Kept only so that addresses can be compared. The load has freed its buffer or block by the
    // time a test looks at this, so the bytes behind it are read in the callback and nowhere
    // later.
    const uint8_t* row;
    int32_t number;  // the row number the fake wrote into the row's first bytes
};

// The host side of a load: records every row and refuses where told to.
struct Recorder {
    std::vector<Delivered> rows;
    // No row has index -1, so by default nothing is refused.
    int32_t refuseAt = -1;
    // Returned as it stands for the row at refuseAt; the tests expect fltLoad to hand the same
    // value back as its own result.
    int32_t refusal = 0;
    ImageDescription* description = nullptr;
    BitmapDescriptor* bitmap = nullptr;
    // Once false it stays false until Describe replaces the recorder, so a single bad row among
    // thousands still fails the check in Load.
    bool recordsMatched = true;
    // Bytes in one row at the description's depth, which bounds the pattern check in Callback. It
    // does not follow the bitmap's depth.
    size_t rowBytes = 0;
    // Palette storage the kernel fills.
    std::array<PaletteEntry, 256> palette{};

    // Checks the row while its memory is still alive, records it, and only then decides whether to
    // refuse. A refused row therefore counts as delivered: refusing at row 40 leaves 41 records.
    static int32_t OVPCD_CALL Callback(ImageDescription* description, BitmapDescriptor* bitmap,
                                       const uint8_t* row, int32_t flags, int32_t rowIndex,
                                       int32_t lineCount, void* userData) {
        auto* self = static_cast<Recorder*>(userData);
        // The load must pass on the very pointers of the request, not copies, and one row per
        // call.
        if (description != self->description || bitmap != self->bitmap || lineCount != 1)
            self->recordsMatched = false;
        int32_t number = 0;
        // Copied rather than read through a cast, because a row pointer need not be aligned for an
        // int32_t. The pattern check starts at byte 4 for the same reason that these four bytes
        // hold the number.
        std::memcpy(&number, row, sizeof number);
        // Touch every byte of the row: a row outside the buffer shows under ASan.
        for (size_t i = 4; i < self->rowBytes; ++i)
            if (row[i] != fakes::PatternByte(number, static_cast<int32_t>(i)))
                self->recordsMatched = false;
        self->rows.push_back({rowIndex, flags, row, number});
        if (rowIndex == self->refuseAt) return self->refusal;
        // 1 asks for the next row. The refusals tried below, 0, 2, -1, 77 and a result code, all
        // end the load.
        return 1;
    }
};

class LoadTest : public FilterTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, since Describe uses the level cell and the fakes.
        FilterTest::SetUp();
        Describe(3, 768, 512, 24);
    }

    // Puts the fixture into a known state for one picture. Tests that loop over cases call it at
    // the top of each pass, because it also wipes the scripts, the journal and the recorded rows
    // of the pass before.
    void Describe(int32_t level, int32_t width, int32_t height, int32_t bits) {
        // Looking up the cell can allocate it on a thread's first use. Doing so before the reset
        // keeps that call out of the journal, and the block is then already part of blocksBefore_.
        ovpcd::LookUpLevelCell().store(level);
        fakes::Reset();
        // A non-zero fill gives the fields not set below a recognisable value, so that a stray
        // write shows in the memcmp of Load.
        std::memset(&description_, 0x5A, sizeof description_);
        description_.width = width;
        description_.height = height;
        description_.bitsPerPixel = bits;
        // BitmapUntouched fills its reference with the same 0x3C; the two values must be changed
        // together.
        std::memset(&bitmap_, 0x3C, sizeof bitmap_);
        bitmap_.palette = recorder_.palette.data();
        bitmap_.width = width;
        bitmap_.height = height;
        bitmap_.bitsPerPixel = bits;
        // 7 and -1 are values a successful load can be told apart from: a palette sets the count
        // to 256, and the colour order ends as 0 or 1.
        bitmap_.colorCount = 7;
        bitmap_.colorOrder = -1;
        recorder_ = Recorder{};
        bitmap_.palette = recorder_.palette.data();
        recorder_.description = &description_;
        recorder_.bitmap = &bitmap_;
        // Whole bytes only: 192 pixels at 24 bits give 576, while depths of 4 or 1 give 0.
        // Descriptions with such depths are refused before a row arrives, so the 0 is not used for
        // a check.
        recorder_.rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
        // Baseline for the leak checks. It is a count of what is alive now, not zero, since the
        // thread's level cell may be among the blocks.
        blocksBefore_ = fakes::LiveKernBlocks();
    }

    // Runs one load and checks what must hold whatever its result: the description and host flags
    // are unchanged, each recorded row matched, and no whole-image block is left alive. Work
    // buffers are compared with blocksBefore_ by the tests themselves.
    int32_t Load() {
        LoadRequest request{};
        request.fileName = "a.pcd";
        request.bitmap = &bitmap_;
        request.hostFlags = 0xFEED;
        request.rowCallback = &Recorder::Callback;
        request.userData = &recorder_;
        request.hostContext = &request;
        request.description = &description_;
        // Taken just before the call, so edits a test made after Describe count as part of the
        // expected state.
        const ImageDescription before = description_;
        const int32_t result = fltLoad(&request);
        EXPECT_EQ(std::memcmp(&before, &description_, sizeof before), 0) << "description written";
        EXPECT_EQ(request.hostFlags, 0xFEEDu);
        EXPECT_TRUE(recorder_.recordsMatched);
        EXPECT_EQ(fakes::LiveWholeBlocks(), 0u);
        return result;
    }

    // True while the fields that preparation may write still hold what Describe put there. Width,
    // height and depth are left out because tests change them on purpose, and the palette entries
    // are not compared.
    bool BitmapUntouched() const {
        BitmapDescriptor fresh;
        std::memset(&fresh, 0x3C, sizeof fresh);
        return bitmap_.colorCount == 7 && bitmap_.colorOrder == -1 &&
               bitmap_.viewPerspective == fresh.viewPerspective &&
               bitmap_.hostStride == fresh.hostStride &&
               bitmap_.hostPaletteCapacity == fresh.hostPaletteCapacity &&
               bitmap_.hostStructSize == fresh.hostStructSize;
    }

    // Reduces the journal to the four releasing calls in the order they were made, so a test can
    // compare release order without listing the reads and queries in between.
    std::vector<std::string> Releases() const {
        std::vector<std::string> names;
        for (const std::string& n : fakes::Names({"Pcd", "Kern", "Global"}))
            if (n == "PcdClose" || n == "KernBufferFree" || n == "GlobalUnlock" ||
                n == "PcdFreeWhole")
                names.push_back(n);
        return names;
    }

    ImageDescription description_{};
    BitmapDescriptor bitmap_{};
    Recorder recorder_;
    size_t blocksBefore_ = 0;
};

struct StripCase {
    // The picture as described; the bitmap gets the same size and depth.
    int32_t width, height, bits;
    // rowsBefore is how many rows fit 65536 bytes and sizes the buffer; rowsAfter is that number
    // cut to the picture's height and is the step between strips. At 96 x 64 the two differ: 65536
    // / 288 gives 227, cut to 64.
    int32_t rowBytes, rowsBefore, rowsAfter, reads, lastRows;
};

TEST_F(LoadTest, StripSizesAtTheLadderLevels) {
    const StripCase cases[] = {
        {96, 64, 24, 288, 227, 64, 1, 64},     {192, 128, 24, 576, 113, 113, 2, 15},
        {384, 256, 8, 384, 170, 170, 2, 86},   {768, 512, 8, 768, 85, 85, 7, 2},
        {3072, 2048, 8, 3072, 21, 21, 98, 11}, {3072, 2048, 24, 9216, 7, 7, 293, 4},
    };
    for (const StripCase& c : cases) {
        Describe(3, c.width, c.height, c.bits);
        ASSERT_EQ(Load(), FLT_SUCCESS) << c.width << "x" << c.height;
        // The buffer follows the uncut row count and four bytes a pixel, whatever the depth. For
        // 96 x 64 that is 100 * 227 * 4 = 90800 bytes, although only 64 rows are read.
        EXPECT_THAT(fakes::BufferSizes(), ElementsAre((c.width + 4) * c.rowsBefore * 4));
        const auto reads = fakes::CallsNamed("PcdReadArea");
        ASSERT_EQ(reads.size(), static_cast<size_t>(c.reads));
        for (size_t j = 0; j < reads.size(); ++j) {
            const LevelRect& r = reads[j].rect;
            EXPECT_EQ(reads[j].args[0], c.rowBytes);
            EXPECT_EQ(r.top, static_cast<int32_t>(j) * c.rowsAfter);
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.right, c.width);
            // The last strip is cut at the picture's height. For 768 x 512 at 8 bits, j = 6 starts
            // at 510 and would end at 595, so it ends at 512 and holds 2 rows.
            const int32_t bottom = std::min((static_cast<int32_t>(j) + 1) * c.rowsAfter, c.height);
            EXPECT_EQ(r.bottom, bottom);
            EXPECT_LE((r.bottom - r.top) * c.rowBytes, STRIP_BUDGET);
        }
        EXPECT_EQ(reads.back().rect.bottom - reads.back().rect.top, c.lastRows);
        EXPECT_EQ(recorder_.rows.size(), static_cast<size_t>(c.height));
    }
}

TEST_F(LoadTest, EveryRowOnceInOrderFromItsBufferRow) {
    // 576 bytes a row puts 113 rows in a strip, so 128 rows need a full strip and one of 15. The
    // short second strip is what tells a row's place in its strip from its place in the buffer.
    Describe(1, 192, 128, 24);
    ASSERT_EQ(Load(), FLT_SUCCESS);
    const auto reads = fakes::CallsNamed("PcdReadArea");
    ASSERT_EQ(reads.size(), 2u);
    // Journalled as an address only; the buffer has been freed by now, so it serves for pointer
    // arithmetic and is not read.
    const auto* buffer = static_cast<const uint8_t*>(reads[0].pointer);
    ASSERT_EQ(recorder_.rows.size(), 128u);
    for (int32_t i = 0; i < 128; ++i) {
        const Delivered& d = recorder_.rows[static_cast<size_t>(i)];
        EXPECT_EQ(d.rowIndex, i);
        EXPECT_EQ(d.number, i) << "row " << i << " is not the picture's row " << i;
        // The strip's top row sits in its last buffer row.
        const int32_t top = i < 113 ? 0 : 113;
        const int32_t bottom = i < 113 ? 113 : 128;
        // Strips are stored bottom row first. Row 0 lies at 112 * 576 = 64512 and row 112 at
        // offset 0; row 113 opens the second strip at 14 * 576 = 8064, counted from the 15 rows of
        // that strip and not from 113.
        EXPECT_EQ(d.row, buffer + static_cast<size_t>(bottom - 1 - i) * 576u) << i;
        (void)top;
        // 3 is on each row, 4 marks the first and 8 the last, which gives 7, 3 and 11.
        EXPECT_EQ(d.flags, i == 0 ? 7 : (i == 127 ? 11 : 3));
    }
    // On success the buffer goes before the file. The failing and refused strip loads in
    // ExitsReleaseInTheirOrder expect the opposite order.
    EXPECT_THAT(Releases(), ElementsAre("KernBufferFree", "PcdClose"));
}

TEST_F(LoadTest, LastFlagMarksTheLastRowDelivered) {
    // Rows follow the description's height, so the last row flagged is the
    // last one handed over, whatever height the host gave its bitmap.
    struct Case {
        int32_t descriptionHeight, bitmapHeight;
    };
    // One orientation for each delivery path: 0 reads strips, 5 reads the whole image without
    // exchanging width and height.
    for (const int32_t orientation : {0, 5}) {
        for (const Case c : {Case{128, 100}, Case{128, 200}, Case{1, 1}, Case{128, INT32_MIN},
                             Case{128, 0}, Case{128, 128}, Case{113, 127}}) {
            Describe(1, 192, c.descriptionHeight, 24);
            // Changed after Describe, which would otherwise set it equal to the description's
            // height.
            bitmap_.height = c.bitmapHeight;
            fakes::Pcd().orientation = orientation;
            ASSERT_EQ(Load(), FLT_SUCCESS);
            ASSERT_EQ(recorder_.rows.size(), static_cast<size_t>(c.descriptionHeight));
            for (const Delivered& d : recorder_.rows) {
                // Built up by bits because one row can be both first and last: for a height of 1
                // the value becomes 3 | 4 | 8 = 15.
                int32_t want = ROWFLAG_ALWAYS;
                if (d.rowIndex == 0) want |= ROWFLAG_FIRST;
                if (d.rowIndex == c.descriptionHeight - 1) want |= ROWFLAG_LAST;
                EXPECT_EQ(d.flags, want) << d.rowIndex << " under bitmap height " << c.bitmapHeight
                                         << ", orientation " << orientation;
            }
        }
    }
    // The last case has 113 rows, so its row 0 is first but not last.
    EXPECT_EQ(recorder_.rows[0].flags, 7);
}

TEST_F(LoadTest, OneRowPictureCarriesFifteen) {
    Describe(1, 192, 1, 24);
    ASSERT_EQ(Load(), FLT_SUCCESS);
    ASSERT_EQ(recorder_.rows.size(), 1u);
    EXPECT_EQ(recorder_.rows[0].flags, 15);
}

TEST_F(LoadTest, WholeImagePathDeliversStoredRowsFirstFirst) {
    // With 256 palette entries the rows start 1024 bytes later in the block than with none, so
    // both counts are needed to show that the offset follows the header.
    for (const uint32_t clrUsed : {0u, 256u}) {
        Describe(3, 512, 768, 24);
        fakes::Pcd().orientation = 4;
        fakes::Pcd().wholeClrUsed = clrUsed;
        const void* lockedAt = nullptr;
        ASSERT_EQ(Load(), FLT_SUCCESS);
        const auto whole = fakes::CallsNamed("PcdReadWhole");
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0].rect.top, 0);
        EXPECT_EQ(whole[0].rect.left, 0);
        EXPECT_EQ(whole[0].rect.bottom, 768);
        EXPECT_EQ(whole[0].rect.right, 512);
        EXPECT_EQ(fakes::CountOf("PcdReadArea"), 0u);
        ASSERT_EQ(recorder_.rows.size(), 768u);
        // Works back from the first row to the start of the block: 40 bytes of header plus 4 for
        // each palette entry, so 40 or 1064 bytes.
        lockedAt = recorder_.rows[0].row - 40 - 4 * clrUsed;
        for (size_t k = 0; k < 768; ++k) {
            // Rows leave in stored order, with index and number rising together; unlike a strip,
            // the block is not walked from its last row.
            EXPECT_EQ(recorder_.rows[k].number, static_cast<int32_t>(k));
            EXPECT_EQ(recorder_.rows[k].row,
                      static_cast<const uint8_t*>(lockedAt) + 40 + 4 * clrUsed + k * 1536u);
        }
        EXPECT_THAT(Releases(),
                    ElementsAre("GlobalUnlock", "PcdFreeWhole", "KernBufferFree", "PcdClose"));
        // The work buffer is still sized and taken on this path.
        EXPECT_THAT(fakes::BufferSizes(), ElementsAre((512 + 4) * (65536 / 1536) * 4));
        EXPECT_EQ(bitmap_.viewPerspective, PERSPECTIVE_BOTTOM_FIRST);
    }
}

TEST_F(LoadTest, ExitsReleaseInTheirOrder) {
    struct Case {
        const char* name;
        // Values with bit 4 set choose the whole-image path; 4 and 7 also exchange width and
        // height.
        int32_t orientation;
        // Plain function pointers, so the scripts capture nothing and act on the fakes' shared
        // state.
        void (*script)();
        int32_t refuseAt;
        int32_t refusal;
        int32_t result;
        // Expected order of releases. An exit gives back only what had been obtained: a failed
        // lock frees the block without unlocking it, and a null handle leaves just the file to
        // close.
        std::vector<std::string> releases;
        // Rows recorded, the refused one included. When the third strip fails this is 56: a row of
        // 768 * 3 = 2304 bytes puts 28 in each of the two strips before it.
        size_t rows;
    };
    const Case cases[] = {
        {"read whole runs out of memory",
         5,
         [] { fakes::Pcd().readWholeStatus = PCD_STATUS_NO_MEMORY; },
         -1,
         0,
         FLT_ERR_NO_MEMORY,
         {"PcdClose"},
         0},
        {"read whole finds damaged data",
         5,
         [] { fakes::Pcd().readWholeStatus = PCD_STATUS_CORRUPT; },
         -1,
         0,
         FLT_ERR_READ,
         {"PcdClose"},
         0},
        {"lock fails",
         5,
         [] { fakes::Win().lockFails = true; },
         -1,
         0,
         FLT_ERR_NO_MEMORY,
         {"PcdFreeWhole", "PcdClose"},
         0},
        {"null block handle",
         5,
         [] { fakes::Pcd().readWholeGivesNullHandle = true; },
         -1,
         0,
         FLT_ERR_NO_MEMORY,
         {"PcdClose"},
         0},
        {"buffer fails, whole",
         7,
         [] { fakes::Kern().bufferAllocFails = true; },
         -1,
         0,
         FLT_ERR_NO_MEMORY,
         {"GlobalUnlock", "PcdFreeWhole", "PcdClose"},
         0},
        {"buffer fails, strips",
         0,
         [] { fakes::Kern().bufferAllocFails = true; },
         -1,
         0,
         FLT_ERR_NO_MEMORY,
         {"PcdClose"},
         0},
        {"third strip fails",
         0,
         [] { fakes::Pcd().readAreaStatus = [](int n) -> PcdStatus { return n == 2 ? 1 : 0; }; },
         -1,
         0,
         FLT_ERR_READ,
         {"PcdClose", "KernBufferFree"},
         56},
        {"refused at row 0", 0, [] {}, 0, 0, 0, {"PcdClose", "KernBufferFree"}, 1},
        {"refused at the last row", 0, [] {}, 511, 2, 2, {"PcdClose", "KernBufferFree"}, 512},
        {"refused with -1", 0, [] {}, 40, -1, -1, {"PcdClose", "KernBufferFree"}, 41},
        {"refused with a result code",
         0,
         [] {},
         3,
         FLT_ERR_READ,
         FLT_ERR_READ,
         {"PcdClose", "KernBufferFree"},
         4},
        {"whole refused at row 5",
         4,
         [] {},
         5,
         77,
         77,
         {"GlobalUnlock", "PcdFreeWhole", "PcdClose", "KernBufferFree"},
         6},
        {"success, strips", 0, [] {}, -1, 0, FLT_SUCCESS, {"KernBufferFree", "PcdClose"}, 512},
    };
    for (const Case& c : cases) {
        // The description must already have the turned shape, since the load compares the
        // whole-image block with it.
        const bool exchanges = c.orientation == 4 || c.orientation == 7;
        Describe(3, exchanges ? 512 : 768, exchanges ? 768 : 512, 24);
        fakes::Pcd().orientation = c.orientation;
        // Must follow Describe, whose reset would wipe the script.
        c.script();
        recorder_.refuseAt = c.refuseAt;
        recorder_.refusal = c.refusal;
        EXPECT_EQ(Load(), c.result) << c.name;
        EXPECT_EQ(Releases(), c.releases) << c.name;
        EXPECT_EQ(recorder_.rows.size(), c.rows) << c.name;
        // Checked in addition to the release names: it shows that the freed buffer was the one
        // taken, and that no other kernel block stayed behind.
        EXPECT_EQ(fakes::LiveKernBlocks(), blocksBefore_) << c.name;
        // Delivery failures leave the bitmap as preparation set it.
        EXPECT_EQ(bitmap_.colorOrder, COLOR_ORDER_BGR) << c.name;
        EXPECT_EQ(bitmap_.viewPerspective, (c.orientation & 4) ? 4 : 1) << c.name;
        // The refusal must also end the reading: 512 rows would need 19 strips, yet only the first
        // is fetched.
        if (c.refuseAt == 0) {
            EXPECT_EQ(fakes::CountOf("PcdReadArea"), 1u);
        }
    }
}

TEST_F(LoadTest, FailedWholeImageReadReportsItsCause) {
    // A turned 3072 x 2048 picture: damaged data, and every refusal that is
    // not for want of memory, is a read failure; only an allocation that
    // failed is reported as memory.
    struct Case {
        const char* name;
        void (*script)();
        int32_t result;
    };
    const Case cases[] = {
        {"damaged data", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_CORRUPT; }, FLT_ERR_READ},
        {"impossible rectangle", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_BAD_RECTANGLE; },
         FLT_ERR_READ},
        {"level absent", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_LEVEL_ABSENT; },
         FLT_ERR_READ},
        {"not a pack", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_NOT_A_PACK; }, FLT_ERR_READ},
        {"bad argument", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_BAD_ARGUMENT; },
         FLT_ERR_READ},
        {"a status of no known meaning", [] { fakes::Pcd().readWholeStatus = 0x7FFF; },
         FLT_ERR_READ},
        {"allocation refused", [] { fakes::Pcd().readWholeStatus = PCD_STATUS_NO_MEMORY; },
         FLT_ERR_NO_MEMORY},
        {"block beyond the memory to be had", [] { fakes::Pcd().wholeBlockLimit = 1u << 20; },
         FLT_ERR_NO_MEMORY},
    };
    // 4 and 7 exchange width and height, 5 does not, so the mapping of causes is tried on both
    // shapes.
    for (const int32_t orientation : {4, 5, 7}) {
        for (const Case& c : cases) {
            // 5 is the one orientation in this list that keeps 3072 x 2048.
            const bool exchanges = orientation != 5;
            Describe(5, exchanges ? 2048 : 3072, exchanges ? 3072 : 2048, 24);
            fakes::Pcd().orientation = orientation;
            c.script();
            EXPECT_EQ(CodeName(Load()), CodeName(c.result))
                << c.name << ", orientation " << orientation;
            EXPECT_EQ(fakes::CountOf("PcdReadWhole"), 1u) << c.name;
            // The whole image is read before the lock and before the work buffer, so at this point
            // the file is the only thing to give back.
            EXPECT_THAT(Releases(), ElementsAre("PcdClose")) << c.name;
            EXPECT_EQ(fakes::CountOf("GlobalLock"), 0u) << c.name;
            EXPECT_EQ(fakes::CountOf("KernBufferAlloc"), 0u) << c.name;
            EXPECT_TRUE(recorder_.rows.empty()) << c.name;
            EXPECT_EQ(fakes::LiveKernBlocks(), blocksBefore_) << c.name;
        }
    }
}

TEST_F(LoadTest, FailedStripReadReportsItsCause) {
    // An upright 3072 x 2048 picture whose fourth strip fails: damaged data
    // is a read failure, memory the library could not have is memory; both
    // leave as every failed strip does, the file closed before the buffer.
    struct Case {
        const char* name;
        PcdStatus status;
        int32_t result;
    };
    const Case cases[] = {
        {"damaged data", PCD_STATUS_CORRUPT, FLT_ERR_READ},
        {"impossible rectangle", PCD_STATUS_BAD_RECTANGLE, FLT_ERR_READ},
        {"allocation refused", PCD_STATUS_NO_MEMORY, FLT_ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        Describe(5, 3072, 2048, 24);
        // A static can be used in the lambda without being captured. It is assigned on the next
        // line and not in its declaration, because an initialiser would run for the first case
        // only.
        static PcdStatus failing;
        failing = c.status;
        // The read index counts from 0, so 3 is the fourth strip.
        fakes::Pcd().readAreaStatus = [](int n) -> PcdStatus { return n == 3 ? failing : 0; };
        EXPECT_EQ(CodeName(Load()), CodeName(c.result)) << c.name;
        // Reading stops at the strip that failed; a complete load of this picture takes 293 reads.
        EXPECT_EQ(fakes::CountOf("PcdReadArea"), 4u) << c.name;
        EXPECT_THAT(Releases(), ElementsAre("PcdClose", "KernBufferFree")) << c.name;
        EXPECT_EQ(fakes::LiveKernBlocks(), blocksBefore_) << c.name;
    }
}

TEST_F(LoadTest, WholeImageBlockMustBeThePictureDescribed) {
    // A block that is not the picture the description announces (another
    // level, another depth, a palette count beyond any palette, or fewer
    // bytes than its rows) is refused before a row is taken from it, and
    // given back in the whole-image path's order.
    struct Case {
        const char* name;
        // Either edits the header of an otherwise whole block or shortens the block under a
        // correct header, so that the load has to compare both with the description.
        void (*script)();
    };
    const Case cases[] = {
        {"narrower",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biWidth -= 4; }; }},
        {"wider",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biWidth *= 2; }; }},
        {"lower",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biHeight -= 1; }; }},
        {"stored top row first",
         [] {
             // A negative height means rows stored from the top down. The size is right, but the
             // order is not the one delivery relies on, so the block is refused.
             fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biHeight = -h.biHeight; };
         }},
        {"another level",
         [] {
             // Both sides are halved, so the shape still agrees with 2048 x 3072 and only the size
             // gives the level away.
             fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) {
                 h.biWidth = 1024;
                 h.biHeight = 1536;
             };
         }},
        {"8 bits a pixel",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biBitCount = 8; }; }},
        {"32 bits a pixel",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biBitCount = 32; }; }},
        {"palette count past any palette",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biClrUsed = 257; }; }},
        {"palette count that wraps the offset",
         [] {
             // 0xC0000000 entries of 4 bytes are 0x300000000, which is 0 in 32 bits. An offset
             // worked out in that width would look like a block without a palette.
             fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biClrUsed = 0xC0000000u; };
         }},
        {"palette entries in the header only",
         [] { fakes::Pcd().editWholeHeader = [](BITMAPINFOHEADER& h) { h.biClrUsed = 256; }; }},
        {"one byte short", [] { fakes::Pcd().wholeBlockShortBy = 1; }},
        {"one row short", [] { fakes::Pcd().wholeBlockShortBy = 2048 * 3; }},
        {"shorter than its header", [] { fakes::Pcd().wholeBlockShortBy = 2048 * 3 * 3072 + 20; }},
    };
    for (const Case& c : cases) {
        Describe(5, 2048, 3072, 24);
        fakes::Pcd().orientation = 4;
        c.script();
        EXPECT_EQ(CodeName(Load()), CodeName(FLT_ERR_READ)) << c.name;
        EXPECT_TRUE(recorder_.rows.empty()) << c.name;
        // The header can be read only while the block is locked, so the refusal comes after the
        // lock and has to undo it. The work buffer has not been taken yet.
        EXPECT_THAT(Releases(), ElementsAre("GlobalUnlock", "PcdFreeWhole", "PcdClose")) << c.name;
        EXPECT_EQ(fakes::CountOf("KernBufferAlloc"), 0u) << c.name;
        EXPECT_EQ(fakes::LiveKernBlocks(), blocksBefore_) << c.name;
    }
    // The block as it should be, with and without palette entries, loads.
    for (const uint32_t clrUsed : {0u, 256u}) {
        Describe(5, 2048, 3072, 24);
        fakes::Pcd().orientation = 4;
        fakes::Pcd().wholeClrUsed = clrUsed;
        EXPECT_EQ(CodeName(Load()), CodeName(FLT_SUCCESS)) << clrUsed;
        EXPECT_EQ(recorder_.rows.size(), 3072u);
    }
    // The same acceptance at one byte a pixel: the block has to agree with the description's
    // depth, and 24 bits is not assumed.
    Describe(2, 384, 256, 8);
    fakes::Pcd().orientation = 5;
    fakes::Pcd().wholeBytesPerPixel = 1;
    fakes::Pcd().wholeClrUsed = 256;
    EXPECT_EQ(CodeName(Load()), CodeName(FLT_SUCCESS));
    EXPECT_EQ(recorder_.rows.size(), 256u);
}

TEST_F(LoadTest, NoRowsStillTakesAndReleasesTheBuffer) {
    // A height of 0 is accepted as a picture without rows, whereas a height of -1 is refused as a
    // format error in DescriptionsNoStripCanServeAreRefused.
    Describe(3, 768, 0, 24);
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(fakes::CountOf("PcdReadArea"), 0u);
    EXPECT_TRUE(recorder_.rows.empty());
    EXPECT_EQ(fakes::CountOf("KernBufferAlloc"), 1u);
    EXPECT_THAT(Releases(), ElementsAre("KernBufferFree", "PcdClose"));
}

TEST_F(LoadTest, PreparationCallsAndFailures) {
    struct Case {
        const char* name;
        void (*script)();
        // The complete list of library calls: each step must stop at its own failure, and the file
        // is closed however far the preparation came.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"select",
         [] { fakes::Pcd().selectStatus[3] = 4; },
         {"PcdOpen", "PcdSelectLevel", "PcdClose"}},
        {"format",
         [] { fakes::Pcd().formatStatus = 4; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdClose"}},
        {"orientation",
         [] { fakes::Pcd().orientationStatus = 4; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdQueryOrientation", "PcdClose"}},
        {"apply",
         [] { fakes::Pcd().applyStatus = 4; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdQueryOrientation",
          "PcdApplyOrientation", "PcdClose"}},
    };
    for (const Case& c : cases) {
        Describe(3, 768, 512, 24);
        c.script();
        EXPECT_EQ(Load(), FLT_ERR_READ) << c.name;
        EXPECT_EQ(PcdCalls(), c.calls) << c.name;
        // The four steps come before the first write to the bitmap, so a host whose load fails
        // here finds its structure as it was.
        EXPECT_TRUE(BitmapUntouched()) << c.name;
    }
    Describe(3, 768, 512, 24);
    fakes::Pcd().openStatus = 1;
    EXPECT_EQ(Load(), FLT_ERR_OPEN);
    // A failed open gives nothing to close.
    EXPECT_THAT(PcdCalls(), ElementsAre("PcdOpen"));
    EXPECT_TRUE(BitmapUntouched());

    // The level comes from the cell, the orientation applied is the one queried.
    Describe(2, 384, 256, 24);
    fakes::Pcd().orientation = 3;
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(fakes::CallsNamed("PcdSelectLevel")[0].args[0], 2);
    EXPECT_EQ(fakes::CallsNamed("PcdApplyOrientation")[0].args[0], 3);
    // The load takes the level from the cell and does not ask the file for it.
    EXPECT_EQ(fakes::CountOf("PcdQueryLevel"), 0u);
}

TEST_F(LoadTest, BitDepthsOfBitmapAndDescription) {
    // These depths are refused on the bitmap alone, before a file is opened.
    for (const int32_t bits : {2, 12, 0, -8, 3}) {
        Describe(3, 768, 512, 24);
        bitmap_.bitsPerPixel = bits;
        EXPECT_EQ(Load(), FLT_ERR_BAD_BIT_DEPTH) << bits;
        EXPECT_THAT(PcdCalls(), IsEmpty());
        EXPECT_TRUE(BitmapUntouched());
    }
    for (const int32_t bits : {1, 4, 8, 16, 24, 32}) {
        Describe(3, 768, 512, 24);
        bitmap_.bitsPerPixel = bits;
        EXPECT_EQ(Load(), FLT_SUCCESS) << bits;
        // 768 * 3 = 2304 bytes for each bitmap depth in the list: the bitmap's own depth is
        // checked but does not set the row size.
        EXPECT_EQ(fakes::CallsNamed("PcdReadArea")[0].args[0], 768 * 3)
            << "rows at the description's depth";
    }
    // The description's depth is judged only once the file is open, so unlike the bitmap's depth
    // it needs a close on the way out.
    for (const int32_t bits : {16, 4, 1, 0}) {
        Describe(3, 768, 512, bits);
        bitmap_.bitsPerPixel = 24;
        // A code that brings a palette at 8 bits, so the missing copy below shows that the refusal
        // comes before the palette is written.
        fakes::Pcd().formatCode = 10;
        EXPECT_EQ(Load(), FLT_ERR_FORMAT) << bits;
        EXPECT_EQ(PcdCalls().back(), "PcdClose");
        EXPECT_EQ(fakes::CountOf("KernCopyPalette"), 0u);
        EXPECT_TRUE(BitmapUntouched());
    }
    Describe(3, 768, 512, 32);
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(fakes::CallsNamed("PcdReadArea")[0].args[0], 768 * 4);
}

TEST_F(LoadTest, PaletteByFormatCode) {
    Describe(2, 384, 256, 8);
    fakes::Pcd().formatCode = 10;
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(bitmap_.colorCount, 256);
    const auto copies = fakes::CallsNamed("KernCopyPalette");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args[0], 256);
    EXPECT_EQ(copies[0].pointer, &bitmap_);
    // In the entries sampled the value is the low four bits of the index times 16: 15 gives 0xF0,
    // 16 starts again at 0, and 17 gives 0x10 like 1.
    for (const auto& [index, value] :
         {std::pair{0, 0x00}, {1, 0x10}, {15, 0xF0}, {16, 0x00}, {17, 0x10}, {255, 0xF0}}) {
        const PaletteEntry& e = recorder_.palette[static_cast<size_t>(index)];
        EXPECT_EQ(e.c0, value) << index;
        EXPECT_EQ(e.c1, value) << index;
        EXPECT_EQ(e.c2, value) << index;
    }
    for (const PaletteEntry& e : recorder_.palette) EXPECT_EQ(e.reserved, 0);

    Describe(2, 384, 256, 8);
    // Describe leaves the palette zeroed, so it is filled with nines first; the zeros found
    // afterwards must have been written by the load.
    recorder_.palette.fill(PaletteEntry{9, 9, 9, 9});
    fakes::Pcd().formatCode = 13;
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(bitmap_.colorCount, 256);
    for (const PaletteEntry& e : recorder_.palette) {
        EXPECT_EQ(e.c0 | e.c1 | e.c2 | e.reserved, 0);
    }

    Describe(2, 384, 256, 24);
    fakes::Pcd().formatCode = 11;
    ASSERT_EQ(Load(), FLT_SUCCESS);
    // Still the 7 from Describe: without a palette the host's count is left alone.
    EXPECT_EQ(bitmap_.colorCount, 7);
    EXPECT_EQ(fakes::CountOf("KernCopyPalette"), 0u);
    // The palette reaches the bitmap before its colour order is decided.
    Describe(2, 384, 256, 8);
    fakes::Pcd().formatCode = 10;
    // Makes the first strip fail, to show that the palette and its count are already in place when
    // reading begins and stay there after the failure.
    fakes::Pcd().readAreaStatus = [](int) -> PcdStatus { return 1; };
    EXPECT_EQ(Load(), FLT_ERR_READ);
    EXPECT_EQ(bitmap_.colorCount, 256);
    EXPECT_EQ(recorder_.palette[1].c0, 0x10);
}

TEST_F(LoadTest, ColorOrderAndPerspective) {
    struct Case {
        // The order the host asked for, the description's depth, and the order left in the bitmap.
        int32_t host, bits, after;
    };
    // A host value of 0 or 1 is kept at either depth tried. Other values are replaced according to
    // depth: 1 at 24 and 32 bits, 0 at 8 bits.
    for (const Case c :
         {Case{0, 24, 0}, Case{1, 8, 1}, Case{2, 24, 1}, Case{-1, 24, 1}, Case{2, 8, 0},
          Case{-1, 8, 0}, Case{1, 24, 1}, Case{0, 8, 0}, Case{5, 32, 1}}) {
        Describe(3, 768, 512, c.bits);
        bitmap_.colorOrder = c.host;
        ASSERT_EQ(Load(), FLT_SUCCESS);
        EXPECT_EQ(bitmap_.colorOrder, c.after) << c.host << " at " << c.bits;
    }
    for (int32_t orientation = 0; orientation < 8; ++orientation) {
        const bool exchanges = orientation == 4 || orientation == 7;
        Describe(3, exchanges ? 512 : 768, exchanges ? 768 : 512, 24);
        fakes::Pcd().orientation = orientation;
        ASSERT_EQ(Load(), FLT_SUCCESS);
        // 4 and 1 go with the two delivery paths, and the count of whole-image reads below changes
        // at the same orientation.
        EXPECT_EQ(bitmap_.viewPerspective, orientation >= 4 ? 4 : 1) << orientation;
        EXPECT_EQ(fakes::CountOf("PcdReadWhole"), orientation >= 4 ? 1u : 0u);
    }
}

TEST_F(LoadTest, BitmapOfAnotherWidthGetsWholeCorrectRows) {
    // Rows are addressed by the spacing at which the library wrote them; the
    // buffer is still sized by the wider of the two.
    for (const int32_t bitmapWidth : {1, 100, 192, 4000}) {
        Describe(1, 192, 128, 24);
        bitmap_.width = bitmapWidth;
        ASSERT_EQ(Load(), FLT_SUCCESS) << bitmapWidth;
        EXPECT_THAT(fakes::BufferSizes(), ElementsAre((std::max(192, bitmapWidth) + 4) * 113 * 4));
        // The row's own number proves the spacing: stepping by the bitmap's width would land
        // inside another row and read a wrong number.
        for (const Delivered& d : recorder_.rows) EXPECT_EQ(d.number, d.rowIndex);
    }
    for (const int32_t bitmapWidth : {1, 4000}) {
        Describe(3, 512, 768, 24);
        bitmap_.width = bitmapWidth;
        fakes::Pcd().orientation = 4;
        ASSERT_EQ(Load(), FLT_SUCCESS) << bitmapWidth;
        for (const Delivered& d : recorder_.rows) EXPECT_EQ(d.number, d.rowIndex);
    }
    // A bitmap so wide that the buffer's size would not fit 32 bits.
    Describe(1, 192, 128, 24);
    // (2147483647 + 4) * 113 * 4 is far beyond 32 bits. The load has to answer as for a failed
    // allocation instead of taking a buffer of the wrapped size.
    bitmap_.width = INT32_MAX;
    EXPECT_EQ(Load(), FLT_ERR_NO_MEMORY);
    EXPECT_THAT(Releases(), ElementsAre("PcdClose"));
}

TEST_F(LoadTest, DescriptionsNoStripCanServeAreRefused) {
    struct Case {
        int32_t width, height, bits;
    };
    // 21846 * 3 = 65538 and 16385 * 4 = 65540 leave no whole row in 65536 bytes. 32768 is refused
    // as a width or a height even at 8 bits, where a row would fit. Zero or negative widths and
    // negative heights are refused too.
    for (const Case c : {Case{0, 128, 24}, Case{-192, 128, 24}, Case{21846, 10, 24},
                         Case{16385, 10, 32}, Case{32768, 10, 8}, Case{192, 32768, 8},
                         Case{192, -1, 24}, Case{INT32_MIN, 5, 24}, Case{INT32_MAX, 5, 32}}) {
        for (const int32_t orientation : {0, 4}) {
            Describe(3, c.width, c.height, c.bits);
            // Gives the bitmap an ordinary width, so that the refusal can come only from the
            // description.
            bitmap_.width = 192;
            fakes::Pcd().orientation = orientation;
            EXPECT_EQ(Load(), FLT_ERR_FORMAT) << c.width << "x" << c.height;
            EXPECT_EQ(PcdCalls().back(), "PcdClose");
            EXPECT_EQ(fakes::CountOf("KernBufferAlloc"), 0u);
            // The description is judged before the palette, colour order and perspective are
            // written.
            EXPECT_TRUE(BitmapUntouched());
        }
    }
    // The largest a rectangle holds still loads.
    Describe(3, 21845, 3, 24);
    EXPECT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(recorder_.rows.size(), 3u);
}

TEST_F(LoadTest, NullMembersAreRefusedBeforeAnyFileIsOpened) {
    EXPECT_EQ(fltLoad(nullptr), FLT_ERR_BAD_ARGUMENT);
    // Each pass leaves out one of the four members the load cannot do without and supplies the
    // other three, so that no refusal is owed to a second null.
    for (int missing = 0; missing < 4; ++missing) {
        LoadRequest request{};
        request.fileName = missing == 0 ? nullptr : "a.pcd";
        request.bitmap = missing == 1 ? nullptr : &bitmap_;
        request.description = missing == 2 ? nullptr : &description_;
        request.rowCallback = missing == 3 ? nullptr : &Recorder::Callback;
        request.userData = &recorder_;
        EXPECT_EQ(fltLoad(&request), FLT_ERR_BAD_ARGUMENT) << missing;
    }
    // Checked after all the refusals together: none of them may have reached the library.
    EXPECT_THAT(PcdCalls(), IsEmpty());
    EXPECT_TRUE(BitmapUntouched());
}

TEST_F(LoadTest, NothingIsAllocatedPerRow) {
    // The largest picture of the strip tests has 7 rows to a strip, hence 293 reads for 2048 rows,
    // all through one allocation.
    Describe(5, 3072, 2048, 24);
    ASSERT_EQ(Load(), FLT_SUCCESS);
    EXPECT_EQ(fakes::CountOf("KernBufferAlloc"), 1u);
    EXPECT_EQ(fakes::CountOf("PcdReadArea"), 293u);
    EXPECT_EQ(recorder_.rows.size(), 2048u);
    // Every row points into the one buffer.
    const auto* buffer = static_cast<const uint8_t*>(fakes::CallsNamed("PcdReadArea")[0].pointer);
    for (const Delivered& d : recorder_.rows) {
        EXPECT_GE(d.row, buffer);
        // The end of the buffer is 3076 * 7 * 4 = 86128 bytes on. Seven rows of 9216 take 64512 of
        // them, so a row outside the range means a wrong strip base.
        EXPECT_LT(d.row, buffer + (3072 + 4) * 7 * 4);
    }
}

}  // namespace

// The library's handle is opaque: one that is null after a successful open
// is used and closed like any other, on success and on a failed read.
TEST_F(LoadTest, ANullHandleFromASuccessfulOpenIsClosed) {
    // One status that succeeds and one that fails, because the two ways out release in different
    // orders and each must close the file.
    for (const PcdStatus readStatus : {PcdStatus{0}, PcdStatus{3}}) {
        SCOPED_TRACE(readStatus);
        Describe(3, 768, 512, 24);
        fakes::Pcd().openGivesNullHandle = true;
        // Captured by value, so the script does not depend on the loop variable's lifetime.
        fakes::Pcd().readAreaStatus = [readStatus](int) { return readStatus; };
        const int32_t result = Load();
        EXPECT_EQ(result == FLT_SUCCESS, readStatus == 0);
        EXPECT_EQ(fakes::CountOf("PcdOpen"), 1u);
        // Exactly one close: a load that took the null handle for a failed open would make none.
        EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);
    }
}

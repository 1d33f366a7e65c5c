// The decode shared among threads against the same decode on one thread.
//
// Through the library: packs in every layout the writer makes, damaged in the
// ways the decode tests damage them, and cut short inside and at the ends of
// each coded level, each selected and read whole at 4Base and 16Base with one
// decode thread and with several: the same statuses and the same bytes.
//
// At the row stream: the walk shared among threads against the one-thread
// walk of decodeRows on streams damaged at random (bits flipped, sync marks
// planted inside rows, where a thread that starts inside a row finds them,
// rows repeated, the data cut), and the decode of the rows it finds against
// decodeRows' own decode.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/runtime/pool.h"
#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"
#include "tests/hires/hires_damage.h"

namespace {

using namespace hirestest;

// More threads than most machines here have cores, so that shares are small
// and begin inside rows.
constexpr unsigned kManyThreads = 7;

void expectSameOutcome(const std::string& file) {
    for (const int32_t level : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const Outcome one = readLevel(file, level, 1);
        const Outcome many = readLevel(file, level, kManyThreads);
        EXPECT_EQ(one.opened, many.opened);
        EXPECT_EQ(one.selected, many.selected);
        EXPECT_EQ(one.readBgr, many.readBgr);
        EXPECT_EQ(one.read, many.read);
        EXPECT_EQ(one.bgr.size(), many.bgr.size());
        EXPECT_TRUE(one.bgr == many.bgr) << "the colour pictures differ";
        EXPECT_EQ(one.ycc.size(), many.ycc.size());
        EXPECT_TRUE(one.ycc == many.ycc) << "the pictures differ";
    }
}

class Packs : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packs, DecodeAlikeOnOneThreadAndOnSeveral) {
    const PackCase& c = GetParam();
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack(c.options, &layout);
    c.damage(pack, layout);
    expectSameOutcome(save(std::string("threads_") + c.name + ".pcd", pack));
}

INSTANTIATE_TEST_SUITE_P(Hires, Packs, ::testing::ValuesIn(damagedPacks()),
                         [](const ::testing::TestParamInfo<PackCase>& p) {
                             return std::string(p.param.name);
                         });

// Cuts inside and at the ends of each coded level's rows and around its end
// marker.
TEST(HiresThreads, CutPacksDecodeAlikeOnOneThreadAndOnSeveral) {
    packwriter::Layout l;
    const std::vector<uint8_t> pack = makePack({}, &l);
    const uint64_t rows4 = (l.end4Bit - 40 + 7) / 8, end4 = (l.end4Bit + 7) / 8;
    const uint64_t rows16 = (l.end16Bit - 40 + 7) / 8, end16 = (l.end16Bit + 7) / 8;
    const uint64_t cuts[] = {l.data4Offset + 1,
                             (l.data4Offset + rows4) / 2,
                             rows4 - 1,
                             rows4,
                             end4 - 1,
                             l.tables16Offset + 5,
                             l.data16Offset + 1,
                             (l.data16Offset + rows16) / 3,
                             (l.data16Offset + rows16) / 2,
                             rows16 - 1,
                             rows16,
                             end16 - 1,
                             end16,
                             pack.size() - 1};
    for (const uint64_t at : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at byte " << at);
        ASSERT_LE(at, pack.size());
        expectSameOutcome(
            save("threads_cut.pcd",
                 std::vector<uint8_t>(pack.begin(), pack.begin() + static_cast<ptrdiff_t>(at))));
    }
}

// ---- The colour conversion ---------------------------------------------------

// The conversion of the coded levels shared among threads (strips served from
// rows converted ahead, large reads split in bands) against the conversion on
// the calling thread alone: the same bytes in every turn, for strips of odd
// heights read down the picture and up it, strips that cut columns, and reads
// that switch turns on the same handle.
TEST(HiresThreads, ColourConversionAlikeOnOneThreadAndOnSeveral) {
    const std::string file = save("threads_colour.pcd", makePack({}));
    struct Reading {
        int32_t rows;  // strip height; 0: the whole rectangle at once
        bool upwards;
        int32_t leftCut, rightCut;  // columns left out at each side
    };
    const Reading readings[] = {{0, false, 0, 0},  {1, false, 0, 0},  {7, false, 0, 0},
                                {3, false, 0, 0},  {14, false, 0, 0}, {29, false, 0, 0},
                                {41, false, 0, 0}, {13, true, 0, 0},  {100, false, 0, 0},
                                {301, true, 0, 0}, {7, false, 3, 5},  {37, true, 1, 0},
                                {2, false, 0, 1}};
    for (const int32_t level : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        PcdImage* opened = nullptr;
        ASSERT_EQ(pcd::openImage(file.c_str(), opened), pcd::kOk);
        const std::unique_ptr<PcdImage> image(opened);
        ASSERT_EQ(pcd::selectLevel(*image, level), pcd::kOk);
        for (const int32_t turn : {pcd::kOrientUpright, pcd::kOrientClockwise, pcd::kOrientHalfTurn,
                                   pcd::kOrientCounterClockwise}) {
            SCOPED_TRACE(::testing::Message() << "orientation " << turn);
            ASSERT_EQ(pcd::applyOrientation(*image, turn), pcd::kOk);
            int32_t w = 0, h = 0;
            pcd::pictureSize(*image, w, h);
            const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
            std::vector<uint8_t> serial;
            {
                const ThreadsGuard guard(1);
                ASSERT_EQ(readBgrStrips(*image, all, h, false, serial), pcd::kOk);
            }
            for (const Reading& r : readings) {
                SCOPED_TRACE(::testing::Message()
                             << "strips of " << r.rows << " rows" << (r.upwards ? " upwards" : "")
                             << ", columns " << r.leftCut << " .. " << w - 1 - r.rightCut);
                const LevelRect area{0, static_cast<int16_t>(r.leftCut), static_cast<int16_t>(h),
                                     static_cast<int16_t>(w - r.rightCut)};
                std::vector<uint8_t> shared;
                {
                    const ThreadsGuard guard(kManyThreads);
                    ASSERT_EQ(
                        readBgrStrips(*image, area, r.rows == 0 ? h : r.rows, r.upwards, shared),
                        pcd::kOk);
                }
                // The serial picture's same columns.
                const size_t n = static_cast<size_t>(area.right - area.left);
                std::vector<uint8_t> expected;
                expected.reserve(shared.size());
                for (int32_t y = 0; y < h; ++y) {
                    const auto at =
                        serial.begin() + (static_cast<ptrdiff_t>(y) * w + r.leftCut) * 3;
                    expected.insert(expected.end(), at, at + static_cast<ptrdiff_t>(3 * n));
                }
                std::string where;
                EXPECT_EQ(differences(expected, shared, static_cast<int>(3 * n), &where), 0u)
                    << where;
            }
        }
    }
}

// Reads that go back and forth between turns and levels on one handle get
// the rows of the turn and level they ask for, not the rows converted ahead
// for another: the same rectangle (same width in both turns), read strip by
// strip in the upright and the half-turned picture by turns, then at 4Base
// and at 16Base by turns.
TEST(HiresThreads, ColourConversionFollowsTurnAndLevel) {
    const std::string file = save("threads_colour_switch.pcd", makePack({}));
    PcdImage* opened = nullptr;
    ASSERT_EQ(pcd::openImage(file.c_str(), opened), pcd::kOk);
    const std::unique_ptr<PcdImage> image(opened);
    const LevelRect area{0, 0, 64, 1000};
    constexpr int32_t kRows = 8;
    // What one thread reads of the rows top .. top + kRows - 1.
    auto serialStrip = [&](int32_t level, int32_t turn, int32_t top) {
        const ThreadsGuard guard(1);
        std::vector<uint8_t> out;
        EXPECT_EQ(pcd::selectLevel(*image, level), pcd::kOk);
        EXPECT_EQ(pcd::applyOrientation(*image, turn), pcd::kOk);
        const LevelRect strip{static_cast<int16_t>(top), area.left,
                              static_cast<int16_t>(top + kRows), area.right};
        EXPECT_EQ(readBgrStrips(*image, strip, kRows, false, out), pcd::kOk);
        return out;
    };
    struct Step {
        int32_t level, turn;
    };
    const Step turns[] = {{5, pcd::kOrientUpright}, {5, pcd::kOrientHalfTurn}};
    const Step levels[] = {{4, pcd::kOrientUpright}, {5, pcd::kOrientUpright}};
    for (const auto& pair : {turns, levels}) {
        std::vector<uint8_t> expected[2];
        for (int32_t top = 0; top < area.bottom; top += kRows) {
            for (int k = 0; k < 2; ++k) {
                const Step& step = pair[k];
                SCOPED_TRACE(::testing::Message() << "level " << step.level << ", orientation "
                                                  << step.turn << ", rows from " << top);
                const std::vector<uint8_t> want = serialStrip(step.level, step.turn, top);
                const ThreadsGuard guard(kManyThreads);
                ASSERT_EQ(pcd::selectLevel(*image, step.level), pcd::kOk);
                ASSERT_EQ(pcd::applyOrientation(*image, step.turn), pcd::kOk);
                const LevelRect strip{static_cast<int16_t>(top), area.left,
                                      static_cast<int16_t>(top + kRows), area.right};
                std::vector<uint8_t> got;
                ASSERT_EQ(readBgrStrips(*image, strip, kRows, false, got), pcd::kOk);
                EXPECT_TRUE(got == want) << "the rows differ";
            }
        }
    }
}

// Strip reads that leave the order the rows are converted ahead in: reads
// that skip rows, start again at the top, go back up, or stop half way
// (the handle closed while rows are being converted ahead, with workers
// waiting for room) get the same rows as one thread reads, and the close
// returns.
TEST(HiresThreads, StripReadsOutOfOrderOrCutShort) {
    const std::string file = save("threads_strip_order.pcd", makePack({}));
    for (const int32_t level : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        int32_t w = 0, h = 0;
        std::vector<uint8_t> serial;
        {
            const ThreadsGuard guard(1);
            PcdImage* opened = nullptr;
            ASSERT_EQ(pcd::openImage(file.c_str(), opened), pcd::kOk);
            const std::unique_ptr<PcdImage> image(opened);
            ASSERT_EQ(pcd::selectLevel(*image, level), pcd::kOk);
            pcd::pictureSize(*image, w, h);
            const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
            ASSERT_EQ(readBgrStrips(*image, all, h, false, serial), pcd::kOk);
        }
        const size_t rowBytes = 3 * static_cast<size_t>(w);
        // Strips of 7 rows at these tops, in this order.
        const std::vector<int32_t> tops = {0,   7,   14,  100, 107, 500, 0,    7,
                                           600, 593, 586, 300, 307, 314, h - 7};
        const ThreadsGuard guard(kManyThreads);
        PcdImage* opened = nullptr;
        ASSERT_EQ(pcd::openImage(file.c_str(), opened), pcd::kOk);
        std::unique_ptr<PcdImage> image(opened);
        ASSERT_EQ(pcd::selectLevel(*image, level), pcd::kOk);
        for (const int32_t top : tops) {
            SCOPED_TRACE(::testing::Message() << "rows from " << top);
            const LevelRect strip{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + 7),
                                  static_cast<int16_t>(w)};
            std::vector<uint8_t> got(7 * rowBytes);
            ASSERT_EQ(pcd::readBgr(*image, strip, got.data(), static_cast<ptrdiff_t>(rowBytes)),
                      pcd::kOk);
            // `serial` holds the picture bottom row first.
            for (int32_t r = 0; r < 7; ++r) {
                const auto want = serial.begin() + static_cast<ptrdiff_t>(h - 1 - (top + r)) *
                                                       static_cast<ptrdiff_t>(rowBytes);
                EXPECT_TRUE(std::equal(
                    want, want + static_cast<ptrdiff_t>(rowBytes),
                    got.begin() + static_cast<ptrdiff_t>(r) * static_cast<ptrdiff_t>(rowBytes)))
                    << "row " << top + r << " differs";
            }
        }
        // Cut short: a few strips from the top, then the handle goes.
        for (int32_t top = 0; top < 21; top += 7) {
            const LevelRect strip{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + 7),
                                  static_cast<int16_t>(w)};
            std::vector<uint8_t> got(7 * rowBytes);
            ASSERT_EQ(pcd::readBgr(*image, strip, got.data(), static_cast<ptrdiff_t>(rowBytes)),
                      pcd::kOk);
        }
        image.reset();
    }
}

// A task that throws is caught by the pool: the other tasks still run, on
// the workers or on the caller, and the outcome says how the first one ended.
TEST(HiresThreads, ATaskThatThrowsLeavesTheOthersToRun) {
    for (unsigned threads : {1u, kManyThreads}) {
        const ThreadsGuard guard(threads);
        std::vector<std::atomic<int>> ran(64);
        const ovthread::Outcome outcome = pcd::parallelFor(ran.size(), [&](size_t i) {
            ran[i].fetch_add(1);
            if (i % 20 == 3) throw std::bad_alloc();
        });
        EXPECT_EQ(outcome, ovthread::Outcome::NoMemory) << threads << " threads";
        for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;
        EXPECT_EQ(pcd::parallelFor(8, [](size_t) {}), ovthread::Outcome::Done);
    }
}

// Tasks started in the background run on the pool's workers while the caller
// goes on, and are all done once it waits; with the pool taken (here by the
// caller's own tasks) they are refused and nothing runs, so that tasks which
// wait for their caller never run on it.
TEST(HiresThreads, BackgroundTasksRunOnWorkersOrNotAtAll) {
    const ThreadsGuard guard(kManyThreads);
    std::vector<std::atomic<int>> ran(64);
    struct Context {
        std::vector<std::atomic<int>>* ran;
    } context{&ran};
    auto task = [](void* c, size_t i) { (*static_cast<Context*>(c)->ran)[i].fetch_add(1); };
    {
        pcd::BackgroundTasks tasks;
        ASSERT_TRUE(tasks.start(ran.size(), task, &context));
        EXPECT_EQ(tasks.wait(), ovthread::Outcome::Done);
        for (const auto& n : ran) EXPECT_EQ(n.load(), 1);
    }
    std::atomic<int> refused{0};
    EXPECT_EQ(pcd::parallelFor(4, [&](size_t) {
        pcd::BackgroundTasks inner;
        if (!inner.start(ran.size(), task, &context)) refused.fetch_add(1);
    }),
              ovthread::Outcome::Done);
    // Every caller inside the pool's own tasks found it taken, and whoever
    // ran on a thread the pool was not using found it free only if it was.
    EXPECT_GE(refused.load(), 1);
    int total = 0;
    for (const auto& n : ran) total += n.load();
    EXPECT_EQ(total % static_cast<int>(ran.size()), 0);
}

// ---- The row stream ---------------------------------------------------------

struct Stream16 {
    std::vector<uint8_t> pack;
    packwriter::Layout layout;
    pcd::hires::HuffTable tables[3];
};

const Stream16& stream16() {
    static const Stream16 made = [] {
        Stream16 s;
        s.pack = makePack({}, &s.layout);
        const pcd::hires::MemorySource source(s.pack.data(), s.pack.size());
        size_t used = 0;
        if (pcd::hires::readTables(source, s.layout.tables16Offset, s.pack.size(), 4096, s.tables,
                                   3, &used) != pcd::kOk) {
            ADD_FAILURE() << "the 16Base tables do not parse";
        }
        return s;
    }();
    return made;
}

pcd::hires::RowTarget target16(const Stream16& s, std::vector<uint8_t>* planes) {
    pcd::hires::RowTarget t;
    t.width = 3072;
    t.height = 2048;
    for (int i = 0; i < 3; ++i) t.tables[i] = &s.tables[i];
    if (planes != nullptr) {
        t.planes[0] = planes[0].data();
        t.planes[1] = planes[1].data();
        t.planes[2] = planes[2].data();
    } else {
        t.walkOnly = true;
    }
    return t;
}

// Planes holding a fixed pattern (a prediction to add residuals to).
void predict(std::vector<uint8_t>* planes) {
    const size_t sizes[3] = {3072u * 2048u, 1536u * 1024u, 1536u * 1024u};
    for (int i = 0; i < 3; ++i) {
        planes[i].resize(sizes[i]);
        for (size_t k = 0; k < sizes[i]; ++k) planes[i][k] = static_cast<uint8_t>(k * 7 + i * 50);
    }
}

// One random damage of the 16Base rows of a copy of the pack, and where the
// copy ends.
size_t damage(std::vector<uint8_t>& pack, const packwriter::Layout& l, std::mt19937& random) {
    const uint64_t first = l.data16Offset;
    const uint64_t last = (l.end16Bit + 7) / 8;
    std::uniform_int_distribution<uint64_t> byteAt(first, last - 1);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> count(1, 6);
    size_t size = pack.size();
    const int n = count(random);
    for (int k = 0; k < n; ++k) {
        const uint64_t at = byteAt(random);
        switch (kind(random)) {
        case 0: pack[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1: packwriter::putBits(pack, at * 8 + random() % 8, 0xFFFFFE, 24); break;
        case 2: {
            // A row header made to repeat another row's number.
            const auto& rows = l.rows;
            const packbits::RowRecord& r = rows[random() % rows.size()];
            if (r.level == 5 && r.row > 2 && r.row < 2048) {
                packwriter::putBits(pack, r.syncBit + 24, (r.plane << 14) | ((r.row - 2) << 1), 16);
            }
            break;
        }
        default: size = std::min<size_t>(size, static_cast<size_t>(at)); break;
        }
    }
    return size;
}

TEST(HiresThreads, SharedWalkIsTheWalkOnDamagedStreams) {
    const Stream16& s = stream16();
    std::mt19937 random(20261224);
    int decodedCases = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<uint8_t> pack = s.pack;
        const size_t size = round == 0 ? pack.size() : damage(pack, s.layout, random);
        const pcd::hires::MemorySource source(pack.data(), size);
        const uint64_t start = s.layout.data16Offset;

        pcd::hires::StreamResult serial;
        const pcd::Status walked =
            pcd::hires::decodeRows(source, start, size, target16(s, nullptr), &serial);
        for (const unsigned threads : {1u, 3u, kManyThreads}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            const ThreadsGuard guard(threads);
            pcd::hires::RowIndex index;
            const pcd::Status located =
                pcd::hires::locateRows(source, start, size, size, target16(s, nullptr), index);
            ASSERT_EQ(located, walked);
            if (walked != pcd::kOk) continue;
            EXPECT_EQ(index.result.endBit, serial.endBit);
            EXPECT_EQ(index.result.rowsApplied, serial.rowsApplied);
            EXPECT_EQ(index.result.rowsRejected, serial.rowsRejected);
            EXPECT_EQ(index.result.rowsSkipped, serial.rowsSkipped);
            EXPECT_EQ(index.rows.size(), static_cast<size_t>(serial.rowsApplied));
            if (threads == 1) continue;  // the decode once, with threads
            std::vector<uint8_t> one[3], shared[3];
            predict(one);
            predict(shared);
            ASSERT_EQ(pcd::hires::decodeRows(source, start, size, target16(s, one), nullptr),
                      pcd::kOk);
            ASSERT_EQ(pcd::hires::decodeIndexedRows(source, size, target16(s, shared), index),
                      pcd::kOk);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(one[i] == shared[i]) << "plane " << i;
            ++decodedCases;
        }
    }
    // The table must have exercised the decode, not only refusals.
    EXPECT_GE(decodedCases, 4);
}

// Data made of sync marks (each with a header no row has) fills the threads'
// notes to their bound; the walk then takes the steps past the bound itself.
// Before the rows, the walk stops at the first mark, as the one-thread walk;
// after the end marker the rows are whole.
TEST(HiresThreads, SyncMarksEverywhereAreWalkedAlike) {
    const Stream16& s = stream16();
    const uint64_t start = s.layout.data16Offset;
    const uint64_t end16 = (s.layout.end16Bit + 7) / 8;
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "marks before the rows" : "marks after the end marker");
        std::vector<uint8_t> pack(s.pack.begin(), s.pack.begin() + static_cast<ptrdiff_t>(end16));
        std::vector<uint8_t> marks;
        for (int i = 0; i < 60000; ++i) {
            // 0xFFFFFE, then plane 0 and row 3000 (past the height).
            marks.insert(marks.end(), {0xFF, 0xFF, 0xFE, 0x17, 0x70});
        }
        const auto at = static_cast<ptrdiff_t>(before ? start : end16);
        pack.insert(pack.begin() + at, marks.begin(), marks.end());
        const pcd::hires::MemorySource source(pack.data(), pack.size());
        pcd::hires::StreamResult serial;
        const pcd::Status walked =
            pcd::hires::decodeRows(source, start, pack.size(), target16(s, nullptr), &serial);
        EXPECT_EQ(walked, before ? pcd::kCorrupt : pcd::kOk);
        for (const unsigned threads : {1u, kManyThreads}) {
            const ThreadsGuard guard(threads);
            pcd::hires::RowIndex index;
            EXPECT_EQ(pcd::hires::locateRows(source, start, pack.size(), pack.size(),
                                             target16(s, nullptr), index),
                      walked);
            if (walked == pcd::kOk) {
                EXPECT_EQ(index.result.endBit, serial.endBit);
                EXPECT_EQ(index.result.rowsApplied, serial.rowsApplied);
            }
        }
    }
}

// A row that is not where the walk found it (the file changed since) makes
// the decode fail, however many threads decode.
TEST(HiresThreads, DecodeChecksEachRowWhereTheWalkFoundIt) {
    const Stream16& s = stream16();
    const pcd::hires::MemorySource source(s.pack.data(), s.pack.size());
    const uint64_t start = s.layout.data16Offset;
    pcd::hires::RowIndex index;
    ASSERT_EQ(pcd::hires::locateRows(source, start, s.pack.size(), s.pack.size(),
                                     target16(s, nullptr), index),
              pcd::kOk);
    ASSERT_GT(index.rows.size(), 100u);
    for (const unsigned threads : {1u, kManyThreads}) {
        const ThreadsGuard guard(threads);
        pcd::hires::RowIndex moved = index;
        moved.rows[moved.rows.size() / 2].codesBit += 1;
        std::vector<uint8_t> planes[3];
        predict(planes);
        EXPECT_EQ(pcd::hires::decodeIndexedRows(source, s.pack.size(), target16(s, planes), moved),
                  pcd::kCorrupt);
        pcd::hires::RowIndex renamed = index;
        renamed.rows[7].header ^= 2;  // another row's number
        EXPECT_EQ(
            pcd::hires::decodeIndexedRows(source, s.pack.size(), target16(s, planes), renamed),
            pcd::kCorrupt);
    }
}

// The in-place growth in waves gives the bytes of the one in order.
TEST(HiresThreads, SharedUpsampleIsTheInOrderOne) {
    for (const auto& [w, h] : {std::pair{384, 256}, std::pair{1536, 1024}, std::pair{50, 37}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        std::vector<uint8_t> a(size_t{4} * static_cast<size_t>(w) * static_cast<size_t>(h));
        const size_t tail = a.size() - static_cast<size_t>(w) * static_cast<size_t>(h);
        std::mt19937 random(static_cast<unsigned>(w * h));
        for (size_t k = tail; k < a.size(); ++k) a[k] = static_cast<uint8_t>(random());
        std::vector<uint8_t> b = a;
        std::vector<uint8_t> rows(size_t{2} * static_cast<size_t>(w));
        pcd::hires::upsample2xInPlace(a.data(), w, h, rows.data());
        const ThreadsGuard guard(kManyThreads);
        pcd::hires::upsample2xInPlaceShared(b.data(), w, h, rows.data());
        EXPECT_TRUE(a == b);
    }
}

}  // namespace

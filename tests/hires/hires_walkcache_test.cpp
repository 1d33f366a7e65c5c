// The walk cache: a second handle on the same unchanged file takes what the
// first one's select found instead of walking the coded levels again, and
// answers exactly as a handle that walks them; a file changed in place is
// walked anew; files being written are never kept; and many threads opening
// the same and different files at once read what one thread alone reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcdlib/runtime/walkcache.h"
#include "tests/hires/hires_common.h"
#include "tests/hires/hires_damage.h"

namespace {

using namespace hirestest;

// A modification time well in the past, as a pack on a disc or an archive
// has: such a file is settled, and what is read from it may be kept.
constexpr time_t kLongAgo = 1'000'000'000;

bool setModified(const std::string& file, time_t seconds, long nanoseconds = 0) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

std::string saveSettled(const std::string& name, const std::vector<uint8_t>& bytes,
                        time_t modified = kLongAgo) {
    const std::string file = save(name, bytes);
    EXPECT_TRUE(setModified(file, modified)) << file;
    return file;
}

// Writes bytes over the file's own (same inode, same size when the bytes
// are as long as the file).
bool overwrite(const std::string& file, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

ino_t inodeOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

void expectSame(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.opened, b.opened);
    EXPECT_EQ(a.selected, b.selected);
    EXPECT_EQ(a.readBgr, b.readBgr);
    EXPECT_EQ(a.read, b.read);
    EXPECT_EQ(a.bgr.size(), b.bgr.size());
    EXPECT_TRUE(a.bgr == b.bgr) << "the colour pictures differ";
    EXPECT_EQ(a.ycc.size(), b.ycc.size());
    EXPECT_TRUE(a.ycc == b.ycc) << "the pictures differ";
}

// The threads a decode uses, as the library picks them.
constexpr unsigned kDefaultThreads = 0;

class Packs : public ::testing::TestWithParam<PackCase> {};

// Every pack of the damage table, settled: the first handle walks, the
// second (a new open of the same file) gives the same statuses and the same
// bytes, at 4Base and at 16Base. Where the first select succeeded, the
// second one walked nothing; a failed walk is not kept (the second handle
// walks as far as the first).
TEST_P(Packs, SecondHandleAnswersAsTheFirstWithoutWalking) {
    const PackCase& c = GetParam();
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack(c.options, &layout);
    c.damage(pack, layout);
    const std::string file = saveSettled(std::string("walkcache_") + c.name + ".pcd", pack);
    for (const int32_t level : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        pcd::emptyWalkCache();
        const uint64_t before = pcd::codedWalks();
        const Outcome first = readLevel(file, level, kDefaultThreads);
        const uint64_t walked = pcd::codedWalks() - before;
        // A level the header does not claim is not walked at all.
        EXPECT_EQ(walked == 0, first.selected == pcd::kLevelAbsent);
        const Outcome second = readLevel(file, level, kDefaultThreads);
        expectSame(first, second);
        const uint64_t again = pcd::codedWalks() - before - walked;
        if (first.selected == pcd::kOk) {
            EXPECT_EQ(again, 0u) << "the second handle walked again";
        } else {
            EXPECT_EQ(again, walked) << "a failed walk was kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hires, Packs, ::testing::ValuesIn(damagedPacks()),
                         [](const ::testing::TestParamInfo<PackCase>& p) {
                             return std::string(p.param.name);
                         });

// A handle that selects 16Base after another selected only 4Base takes the
// 4Base rows kept and walks the 16Base ones alone; a third handle then walks
// nothing, and all read as a handle on a cold cache does.
TEST(HiresWalkCache, A4BaseWalkIsExtendedTo16Base) {
    const std::string file = saveSettled("walkcache_extend.pcd", makePack({}));
    pcd::emptyWalkCache();
    const Outcome cold = readLevel(file, 5, kDefaultThreads);
    ASSERT_EQ(cold.selected, pcd::kOk);
    pcd::emptyWalkCache();

    const uint64_t start = pcd::codedWalks();
    const Outcome at4 = readLevel(file, 4, kDefaultThreads);
    EXPECT_EQ(at4.selected, pcd::kOk);
    EXPECT_EQ(pcd::codedWalks() - start, 1u);  // the 4Base rows
    const Outcome at16 = readLevel(file, 5, kDefaultThreads);
    EXPECT_EQ(pcd::codedWalks() - start, 2u);  // and the 16Base rows, once
    expectSame(cold, at16);
    const Outcome again = readLevel(file, 5, kDefaultThreads);
    EXPECT_EQ(pcd::codedWalks() - start, 2u);
    expectSame(cold, again);
}

// A file rewritten in place (same inode, same size, other bytes) and its
// modification time moved forward or back is walked anew and read as the
// new bytes say; so is one whose time is set back to what it was (its
// status-change time moved). The rewrites: the rows in reverse order (every
// row elsewhere: a kept index would find no sync where it says), and a
// repeated row (the same places, other pixels).
TEST(HiresWalkCache, AFileRewrittenInPlaceIsWalkedAnew) {
    const std::vector<uint8_t> plain = makePack({});
    std::vector<uint8_t> reversed =
        makePack(with([](packwriter::Options& o) { o.reverse = true; }));
    packwriter::Layout layout;
    std::vector<uint8_t> repeated = makePack({}, &layout);
    packwriter::putBits(repeated, headerBit(layout, 5, 0, 1001), 1000u << 1, 16);
    ASSERT_EQ(reversed.size(), plain.size());
    ASSERT_EQ(repeated.size(), plain.size());
    ASSERT_FALSE(reversed == plain);

    // What each reads as on a cold cache, from a file of its own.
    std::vector<Outcome> expected;
    for (const std::vector<uint8_t>* bytes :
         std::initializer_list<const std::vector<uint8_t>*>{&reversed, &repeated, &plain}) {
        pcd::emptyWalkCache();
        expected.push_back(
            readLevel(saveSettled("walkcache_fresh.pcd", *bytes), 5, kDefaultThreads));
        ASSERT_EQ(expected.back().read, pcd::kOk);
    }
    // The reversed rows make the same picture; the repeated row does not.
    ASSERT_FALSE(expected[1].ycc == expected[2].ycc);

    struct Rewrite {
        const char* name;
        const std::vector<uint8_t>* bytes;
        const Outcome* expected;
        time_t modified;  // the new modification time
    };
    const Rewrite rewrites[] = {
        {"reversed, time forward", &reversed, &expected[0], kLongAgo + 1},
        {"repeated row, time back", &repeated, &expected[1], kLongAgo - 1},
        {"reversed, time restored", &reversed, &expected[0], kLongAgo},
    };
    for (const Rewrite& r : rewrites) {
        SCOPED_TRACE(r.name);
        pcd::emptyWalkCache();
        const std::string file = saveSettled("walkcache_rewritten.pcd", plain);
        const ino_t inode = inodeOf(file);
        const Outcome before = readLevel(file, 5, kDefaultThreads);
        expectSame(expected[2], before);
        // Kept now: a second handle would not walk.
        const uint64_t kept = pcd::codedWalks();
        expectSame(expected[2], readLevel(file, 5, kDefaultThreads));
        ASSERT_EQ(pcd::codedWalks(), kept);

        // The status-change time must move for the restored case; the
        // clock's tick is far shorter than the reads above.
        ASSERT_TRUE(overwrite(file, *r.bytes));
        ASSERT_TRUE(setModified(file, r.modified));
        ASSERT_EQ(inodeOf(file), inode);
        const uint64_t start = pcd::codedWalks();
        const Outcome after = readLevel(file, 5, kDefaultThreads);
        EXPECT_GE(pcd::codedWalks() - start, 1u) << "the changed file was not walked";
        expectSame(*r.expected, after);
    }
}

// A file last written a moment ago (here: its time set ahead of the clock)
// may still change unseen: every handle walks it.
TEST(HiresWalkCache, AFileNotSettledIsNotKept) {
    const std::string file =
        saveSettled("walkcache_recent.pcd", makePack({}), std::time(nullptr) + 3600);
    pcd::emptyWalkCache();
    const uint64_t start = pcd::codedWalks();
    const Outcome first = readLevel(file, 4, kDefaultThreads);
    ASSERT_EQ(first.selected, pcd::kOk);
    const uint64_t once = pcd::codedWalks() - start;
    EXPECT_GE(once, 1u);
    const Outcome second = readLevel(file, 4, kDefaultThreads);
    EXPECT_EQ(pcd::codedWalks() - start, 2 * once);
    expectSame(first, second);
}

// Many threads at once, each opening, selecting and reading whole packs:
// the same file under several names (more files than the cache holds, so
// entries come and go while others are read), a file every thread reads,
// a damaged one and one without 16Base, at 4Base and 16Base; now and then
// a thread empties the cache. Every reading is the one a thread alone makes
// on a cold cache.
TEST(HiresWalkCache, ManyThreadsOnTheSameAndDifferentFiles) {
    const std::vector<uint8_t> plain = makePack({});
    packwriter::Layout layout;
    std::vector<uint8_t> damaged = makePack({}, &layout);
    packwriter::putBits(damaged, headerBit(layout, 5, 0, 1500), (1u << 14) | (1500u << 1), 16);
    const std::vector<uint8_t> only4 = makePack(with([](packwriter::Options& o) { o.level = 4; }));

    struct Reading {
        std::string file;
        int32_t level;
        Outcome expected;
    };
    std::vector<Reading> readings;
    for (int i = 0; i < 6; ++i) {
        const std::string file = saveSettled("walkcache_many_" + std::to_string(i) + ".pcd", plain);
        readings.push_back({file, i % 2 == 0 ? 5 : 4, {}});
    }
    readings.push_back({saveSettled("walkcache_many_damaged.pcd", damaged), 5, {}});
    readings.push_back({saveSettled("walkcache_many_damaged.pcd", damaged), 4, {}});
    readings.push_back({saveSettled("walkcache_many_only4.pcd", only4), 5, {}});
    readings.push_back({saveSettled("walkcache_many_only4.pcd", only4), 4, {}});
    for (Reading& r : readings) {
        pcd::emptyWalkCache();
        r.expected = readLevel(r.file, r.level, kDefaultThreads);
    }
    ASSERT_EQ(readings[0].expected.read, pcd::kOk);
    ASSERT_NE(readings[6].expected.selected, pcd::kOk);
    ASSERT_EQ(readings[7].expected.selected, pcd::kOk);
    ASSERT_EQ(readings[8].expected.selected, pcd::kLevelAbsent);

    pcd::emptyWalkCache();
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every thread's first reading is of the same file.
                const size_t pick =
                    round == 0 ? 0 : static_cast<size_t>(t * 7 + round * 3) % readings.size();
                const Reading& r = readings[pick];
                const Outcome got = readLevel(r.file, r.level, kDefaultThreads);
                const Outcome& want = r.expected;
                if (got.opened != want.opened || got.selected != want.selected ||
                    got.readBgr != want.readBgr || got.read != want.read || got.bgr != want.bgr ||
                    got.ycc != want.ycc) {
                    mismatches.fetch_add(1);
                }
                if (t == 0 && round == 1) pcd::emptyWalkCache();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

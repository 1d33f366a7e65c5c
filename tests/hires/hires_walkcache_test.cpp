// The walk cache: a second handle on the same unchanged file takes what the
// first one's select found instead of walking the coded levels again, and
// answers exactly as a handle that walks them; a file changed in place is
// walked anew; files being written are never kept; and many threads opening
// the same and different files at once read what one thread alone reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
// has. It no longer settles a file by itself: what settles one is a status
// change (which every write makes, and no program can set back) a while
// before it is opened.
constexpr time_t kLongAgo = 1'000'000'000;

bool setModified(const std::string& file, time_t seconds, long nanoseconds = 0) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// Waits until the file's last status change is long enough ago for the
// file to be settled.
void waitUntilSettled(const std::string& file) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_ctim.tv_sec) +
            std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
    std::this_thread::sleep_until(changed +
                                  std::chrono::seconds(pcd::FileIdentity::kSettledSeconds) +
                                  std::chrono::milliseconds(50));
}

// Saved with its modification time set to `modified`; not settled yet.
std::string saveAged(const std::string& name, const std::vector<uint8_t>& bytes,
                     time_t modified = kLongAgo) {
    const std::string file = save(name, bytes);
    EXPECT_TRUE(setModified(file, modified)) << file;
    return file;
}

std::string saveSettled(const std::string& name, const std::vector<uint8_t>& bytes,
                        time_t modified = kLongAgo) {
    const std::string file = saveAged(name, bytes, modified);
    waitUntilSettled(file);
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
        expected.push_back(readLevel(saveAged("walkcache_fresh.pcd", *bytes), 5, kDefaultThreads));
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
        // Settled again, so that only its identity tells the rewrite.
        waitUntilSettled(file);
        const uint64_t start = pcd::codedWalks();
        const Outcome after = readLevel(file, 5, kDefaultThreads);
        EXPECT_GE(pcd::codedWalks() - start, 1u) << "the changed file was not walked";
        expectSame(*r.expected, after);
    }
}

// A file changed a moment ago may still change unseen, whatever its
// modification time says (set ahead of the clock, or back to long ago as
// `touch -d` does): every handle walks it.
TEST(HiresWalkCache, AFileNotSettledIsNotKept) {
    for (const time_t modified : {std::time(nullptr) + 3600, kLongAgo}) {
        SCOPED_TRACE(modified);
        const std::string file = saveAged("walkcache_recent.pcd", makePack({}), modified);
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
}

// A file system of loop-mounted ext4 with 128-byte inodes, whose times are
// whole seconds, in a mount namespace of a child's own (gone with it, loop
// device and all): reached through the child's root. Not made where the
// process may not mount (it then says why).
class CoarseTimes {
public:
    CoarseTimes() {
        if (::geteuid() != 0) {
            why_ = "mounting a file system needs root";
            return;
        }
        const std::string image = path("coarse.img");
        const std::string mount = path("coarse");
        if (std::system(("truncate -s 32M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                         "' >/dev/null 2>&1 && mkdir -p '" + mount + "'")
                            .c_str()) != 0) {
            why_ = "no ext4 image could be made (mkfs.ext4)";
            return;
        }
        int ready[2];
        if (::pipe(ready) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(ready[1], 1);
            ::close(ready[0]);
            const std::string script = "mount -o loop '" + image + "' '" + mount +
                                       "' 2>/dev/null && echo mounted && exec sleep 600";
            ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
                     script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char said[8] = {};
        const ssize_t got = child_ > 0 ? ::read(ready[0], said, sizeof said) : -1;
        ::close(ready[0]);
        if (got <= 0) {
            why_ = "this machine does not allow a loop mount in a mount namespace";
            stop();
            return;
        }
        root_ = "/proc/" + std::to_string(child_) + "/root" + mount;
    }
    CoarseTimes(const CoarseTimes&) = delete;
    CoarseTimes& operator=(const CoarseTimes&) = delete;
    ~CoarseTimes() { stop(); }

    bool mounted() const { return !root_.empty(); }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return root_ + "/" + name; }

private:
    void stop() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

    pid_t child_ = -1;
    std::string root_;
    std::string why_;
};

time_t changedSecond(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ctim.tv_sec : -1;
}

// On times of whole seconds a rewrite within the second, its modification
// time put back, leaves every time of the file as it was: nothing read
// from such a file is kept, and the rewrite is read as its new bytes say.
TEST(HiresWalkCache, NothingIsKeptOnAFileSystemOfCoarseTimes) {
    const CoarseTimes coarse;
    if (!coarse.mounted()) GTEST_SKIP() << coarse.why();
    const std::vector<uint8_t> plain = makePack({});
    packwriter::Layout layout;
    std::vector<uint8_t> repeated = makePack({}, &layout);
    packwriter::putBits(repeated, headerBit(layout, 5, 0, 1001), 1000u << 1, 16);
    ASSERT_EQ(repeated.size(), plain.size());
    pcd::emptyWalkCache();
    const Outcome expected =
        readLevel(saveAged("walkcache_coarse_fresh.pcd", repeated), 5, kDefaultThreads);
    ASSERT_EQ(expected.read, pcd::kOk);

    const std::string file = coarse.file("pack.pcd");
    ASSERT_TRUE(packbits::writeFile(file, plain)) << file;
    ASSERT_TRUE(setModified(file, kLongAgo));
    waitUntilSettled(file);
    // Twice: once with the rewrite in the second of the first read, where
    // the times cannot tell it; the seconds may part in between (a retry).
    for (int round = 0, alike = 0; round < 6 && alike < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(overwrite(file, plain));
        ASSERT_TRUE(setModified(file, kLongAgo));
        const time_t second = changedSecond(file);
        const uint64_t start = pcd::codedWalks();
        const Outcome before = readLevel(file, 5, kDefaultThreads);
        ASSERT_EQ(before.read, pcd::kOk);
        ASSERT_TRUE(overwrite(file, repeated));
        ASSERT_TRUE(setModified(file, kLongAgo));
        const Outcome after = readLevel(file, 5, kDefaultThreads);
        EXPECT_GE(pcd::codedWalks() - start, 2u) << "a walk of a coarse-timed file was kept";
        expectSame(expected, after);
        if (changedSecond(file) == second) ++alike;
    }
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
        const std::string file = saveAged("walkcache_many_" + std::to_string(i) + ".pcd", plain);
        readings.push_back({file, i % 2 == 0 ? 5 : 4, {}});
    }
    readings.push_back({saveAged("walkcache_many_damaged.pcd", damaged), 5, {}});
    readings.push_back({saveAged("walkcache_many_damaged.pcd", damaged), 4, {}});
    readings.push_back({saveAged("walkcache_many_only4.pcd", only4), 5, {}});
    readings.push_back({saveAged("walkcache_many_only4.pcd", only4), 4, {}});
    // All settled once the last one saved is.
    waitUntilSettled(readings.back().file);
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

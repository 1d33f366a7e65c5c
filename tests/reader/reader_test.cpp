/*
 * Checks the reader library (the ovr calls) against the client library (the ovc calls), which
 * loads the filter on its own. Test packs are the sample file or copies of it that madePack edits
 * in memory and writes to a temporary folder. A pack is opened into a PackPtr, which closes it at
 * the end of its scope; readerPicture and clientPicture then decode the same level into buffers of
 * the same layout, so that two vectors can be compared whole. Further tests pin down error codes
 * and messages, damaged levels, the ways of opening a pack and reading from several threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/ovpcd_client.h"
#include "reader/ovpcd_read.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> sampleBytes() {
    std::ifstream in(OVPCD_TEST_SAMPLE_PACK, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of the sample in the test's own folder, changed by `edit`.
template <typename Edit>
std::string madePack(const std::string& name, Edit edit) {
    // The process id keeps test programs that run side by side apart. Within one process the
    // folder is shared, so a second pack of the same name overwrites the first.
    const fs::path folder =
        fs::temp_directory_path() / ("reader_tests_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<char> bytes = sampleBytes();
    edit(bytes);
    const std::string path = (folder / name).string();
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before its path is handed out to be opened.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Sets the low two bits of the byte at 0xE02 to 1 and keeps the other six. The levels then come
// out with width and height exchanged: level 2 is 256x384 instead of 384x256.
std::string turnedPack() {
    return madePack("TURN1.PCD", [](std::vector<char>& b) {
        b[0xE02] = static_cast<char>((b[0xE02] & ~3) | 1);
    });
}

// Drops the last 200000 bytes. The tests below count on this reaching level 5 only, with levels 0
// to 4 still whole.
std::string cutPack() {
    return madePack("CUT.PCD", [](std::vector<char>& b) { b.resize(b.size() - 200000); });
}

// unique_ptr does not call its deleter for a null pointer, so a pack that failed to open is not
// passed to ovrClose.
struct PackCloser {
    void operator()(OvrPack* pack) const { ovrClose(pack); }
};
using PackPtr = std::unique_ptr<OvrPack, PackCloser>;

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failed open the test therefore carries on with whatever handle was left.
PackPtr opened(const std::string& file) {
    OvrPack* pack = nullptr;
    auto error = std::make_unique<OvrError>();
    EXPECT_EQ(ovrOpen(file.c_str(), &pack, error.get()), OVR_OK) << error->message;
    return PackPtr(pack);
}

// The picture through the client itself, with the filter loaded on its own.
std::vector<uint8_t> clientPicture(const std::string& file, int32_t level, int32_t depth) {
    OvcFilter* filter = nullptr;
    auto error = std::make_unique<OvcError>();
    EXPECT_EQ(ovcOpenFilter(OVPCD_TEST_FILTER, &filter, error.get()), OVC_OK) << error->message;
    OvcLevelInfo info{};
    EXPECT_EQ(ovcDescribeLevel(filter, file.c_str(), level, &info, error.get()), OVC_OK);
    // Three channels of one byte at depth 8, or of two bytes at 16, with no padding. A level 96
    // pixels wide gives rows of 288 or 576 bytes.
    const size_t stride = static_cast<size_t>(info.width) * (depth == 8 ? 3 : 6);
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(info.height));
    const OvcImage image{pixels.data(), stride, info.width, info.height, depth};
    EXPECT_EQ(ovcReadLevel(filter, file.c_str(), level, &image, nullptr, nullptr, error.get()),
              OVC_OK);
    ovcCloseFilter(filter);
    return pixels;
}

// Takes the size from the pack's own level table and packs the rows tightly, as clientPicture
// does. Both must keep the same layout, or equal pictures would compare as different.
std::vector<uint8_t> readerPicture(const OvrPack* pack, int32_t level, int32_t depth) {
    OvrLevels levels{};
    ovrGetLevels(pack, &levels);
    const size_t stride = static_cast<size_t>(levels.width[level]) * (depth == 8 ? 3 : 6);
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(levels.height[level]));
    auto error = std::make_unique<OvrError>();
    EXPECT_EQ(ovrRead(pack, level, depth, pixels.data(), stride, error.get()), OVR_OK)
        << error->message;
    return pixels;
}

TEST(Reader, ReadsEveryLevelAsTheClientDoesUprightAtBothDepths) {
    for (const std::string& file : {std::string(OVPCD_TEST_SAMPLE_PACK), turnedPack()}) {
        const PackPtr pack = opened(file);
        OvrLevels levels{};
        ASSERT_EQ(ovrGetLevels(pack.get(), &levels), OVR_OK);
        EXPECT_EQ(levels.count, 6);
        EXPECT_EQ(levels.largest, 5);
        EXPECT_EQ(levels.smallest, 0);
        const bool turned = file != OVPCD_TEST_SAMPLE_PACK;
        EXPECT_EQ(levels.width[2], turned ? 256 : 384);
        EXPECT_EQ(levels.height[2], turned ? 384 : 256);
        // Stops before level 5, which the WHOLE.PCD case further down compares with the client at
        // depth 8.
        for (int32_t level = 0; level <= 4; ++level)
            for (int32_t depth : {8, 16})
                EXPECT_EQ(readerPicture(pack.get(), level, depth),
                          clientPicture(file, level, depth))
                    << file << " level " << level << " depth " << depth;
    }
}

TEST(Reader, AWideStrideLeavesTheGapAsItWas) {
    const PackPtr pack = opened(turnedPack());
    const std::vector<uint8_t> tight = readerPicture(pack.get(), 1, 8);
    // Level 1 of the turned pack is 128x192, so a row is 384 bytes and the stride 391, leaving 7
    // bytes that belong to no pixel.
    const size_t row = 128 * 3, stride = row + 7;
    std::vector<uint8_t> wide(stride * 192, 0xA5);
    auto error = std::make_unique<OvrError>();
    ASSERT_EQ(ovrRead(pack.get(), 1, 8, wide.data(), stride, error.get()), OVR_OK)
        << error->message;
    // Comparing row by row shows that the pixels do not depend on the stride; the 0xA5 fill shows
    // any write past the end of a row, the last one included.
    for (size_t y = 0; y < 192; ++y) {
        EXPECT_EQ(0, std::memcmp(&wide[y * stride], &tight[y * row], row)) << "row " << y;
        for (size_t x = row; x < stride; ++x) EXPECT_EQ(wide[y * stride + x], 0xA5);
    }
}

TEST(Reader, RefusesWhatMakesNoSense) {
    const PackPtr pack = opened(OVPCD_TEST_SAMPLE_PACK);
    // Room for level 0 (96x64) at 16 bits, the largest picture that level can need.
    std::vector<uint8_t> pixels(96 * 64 * 6);
    auto error = std::make_unique<OvrError>();
    // The stride cases sit just at the limit: at depth 8 level 0 needs 96 * 3 = 288 bytes and gets
    // 287, while at depth 16 it needs 576 and gets 288.
    struct Case {
        const OvrPack* pack;
        int32_t level, depth;
        void* pixels;
        size_t stride;
        int32_t code;
    } cases[] = {
        {nullptr, 0, 8, pixels.data(), 96 * 3, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), 0, 8, nullptr, 96 * 3, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), 6, 8, pixels.data(), 96 * 3, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), -1, 16, pixels.data(), 96 * 6, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), 0, 12, pixels.data(), 96 * 3, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), 0, 8, pixels.data(), 96 * 3 - 1, OVR_ERR_BAD_ARGUMENT},
        {pack.get(), 0, 16, pixels.data(), 96 * 3, OVR_ERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovrRead(c.pack, c.level, c.depth, c.pixels, c.stride, error.get()), c.code)
            << "level " << c.level << " depth " << c.depth << " stride " << c.stride;
        EXPECT_EQ(error->code, c.code);
        EXPECT_STRNE(error->message, "");
    }
    // A value that is not null, so that the checks below prove a failed open clears the caller's
    // pointer rather than leaving it as it was.
    OvrPack* none = reinterpret_cast<OvrPack*>(1);
    EXPECT_EQ(ovrOpen(nullptr, &none, error.get()), OVR_ERR_BAD_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ovrOpen("/nonexistent/IMG.PCD", &none, error.get()), OVR_ERR_NO_SUCH_FILE);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(error->message, "no such file [FLT_ERR_OPEN]");
    // A folder and a device do exist, so they get the code for a file that cannot be opened, not
    // the one for a missing file.
    EXPECT_EQ(ovrOpen("/", &none, error.get()), OVR_ERR_OPEN);
    EXPECT_EQ(ovrOpen("/dev/null", &none, error.get()), OVR_ERR_OPEN);
}

TEST(Reader, ACutPackReadsItsWholeLevelsAndSaysWhyNotTheCutOne) {
    const std::string file = cutPack();
    const PackPtr pack = opened(file);
    OvrLevels levels{};
    ovrGetLevels(pack.get(), &levels);
    EXPECT_EQ(levels.largest, 4);
    EXPECT_EQ(levels.damaged[5], 1);
    EXPECT_EQ(levels.present[5], 0);
    auto error = std::make_unique<OvrError>();
    EXPECT_EQ(ovrCheckLevel(pack.get(), 5, error.get()), OVR_ERR_NO_LEVEL);
    // The damage is reported at the point where the file ends, so the expected text is built from
    // the real length and not from a fixed number.
    const std::string cutAt = std::to_string(std::filesystem::file_size(file));
    EXPECT_EQ(std::string(error->message),
              "level 5 (16Base, 3072x2048) is declared but damaged: cut at byte " + cutAt +
                  "; levels present: 0, 1, 2, 3, 4");
    char reason[64];
    EXPECT_EQ(ovrGetDamage(pack.get(), 5, reason, sizeof reason), OVR_OK);
    EXPECT_EQ(std::string(reason), "cut at byte " + cutAt);
    EXPECT_EQ(ovrGetDamage(pack.get(), 4, reason, sizeof reason), OVR_OK);
    EXPECT_STREQ(reason, "") << "level 4 is whole";
    // Full size for level 5, so that buffer and stride are valid and the refusal can only be about
    // the level.
    std::vector<uint8_t> pixels(3072 * 2048 * 3);
    EXPECT_EQ(ovrRead(pack.get(), 5, 8, pixels.data(), 3072 * 3, error.get()), OVR_ERR_NO_LEVEL);
    EXPECT_EQ(ovrCheckLevel(pack.get(), 4, error.get()), OVR_OK);
    EXPECT_EQ(readerPicture(pack.get(), 4, 8), clientPicture(file, 4, 8));
}

// OVR_OPEN_CLAIMED believes the header without scanning, so the cut level 5 is still listed as the
// largest. The damage shows only when it is read, as OVR_ERR_READ, where a scanned pack answers
// OVR_ERR_NO_LEVEL.
TEST(Reader, OpenedOnTheHeadersClaimsACutLevelFailsItsRead) {
    const std::string file = cutPack();
    OvrPack* raw = nullptr;
    auto error = std::make_unique<OvrError>();
    ASSERT_EQ(ovrOpenWith(file.c_str(), OVR_OPEN_CLAIMED, &raw, error.get()), OVR_OK)
        << error->message;
    const PackPtr pack(raw);
    OvrLevels levels{};
    ovrGetLevels(pack.get(), &levels);
    EXPECT_EQ(levels.scanned, 0);
    EXPECT_EQ(levels.largest, 5);
    EXPECT_EQ(levels.width[5], 3072);
    std::vector<uint8_t> pixels(3072 * 2048 * 3);
    EXPECT_EQ(ovrRead(pack.get(), 5, 8, pixels.data(), 3072 * 3, error.get()), OVR_ERR_READ);
    EXPECT_NE(std::strstr(error->message, "level 5 (3072x2048) cannot be read"), nullptr)
        << error->message;
    // The failed read must leave the pack usable for its whole levels.
    EXPECT_EQ(readerPicture(pack.get(), 4, 8), clientPicture(file, 4, 8));
    // No open mode has the value 7. Passing `raw` again loses nothing, since `pack` already owns
    // the first handle.
    EXPECT_EQ(ovrOpenWith(file.c_str(), 7, &raw, error.get()), OVR_ERR_BAD_ARGUMENT);
    // A file with no header to claim levels is scanned.
    ASSERT_EQ(ovrOpenWith("/nonexistent.PCD", OVR_OPEN_CLAIMED, &raw, error.get()),
              OVR_ERR_NO_SUCH_FILE);
}

// Opened after a look at the layout: on the header's claims when the file
// holds them, else on the scan's levels, which a read then agrees with.
TEST(Reader, OpenedAfterALookAtTheLayoutAPackHasTheScansLevels) {
    using Edit = std::function<void(std::vector<char>&)>;
    // `keep` sets the length counted from the start of the file, `lose` counts from its end; both
    // return the edit for madePack to run.
    const auto keep = [](size_t bytes) {
        return [bytes](std::vector<char>& b) { b.resize(bytes); };
    };
    const auto lose = [](size_t bytes) {
        return [bytes](std::vector<char>& b) { b.resize(b.size() - bytes); };
    };
    // Overwrites one whole 2048-byte sector with 0xFF and leaves the file's length alone. Sector
    // 388, for example, is bytes 794624 to 796671.
    const auto noTable = [](size_t sector) {
        return [sector](std::vector<char>& b) {
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(sector * 2048),
                      b.begin() + static_cast<std::ptrdiff_t>((sector + 1) * 2048), '\xFF');
        };
    };
    struct Case {
        const char* name;
        Edit edit;
        int32_t scanned;  // 0: opened on the header's claims
        int32_t largest;
    };
    // Every edit but the empty one must make the open fall back to a scan. 450 sectors end inside
    // 4Base, which the sample ends at sector 546, so level 3 is left as the largest; 786432 bytes
    // are 384 sectors, which stop short of the 4Base tables at 388.
    const Case cases[] = {
        {"WHOLE.PCD", [](std::vector<char>&) {}, 0, 5},
        {"CUT16.PCD", lose(200000), 1, 4},
        {"CUT4.PCD", keep(450 * 2048), 1, 3},
        {"BASE.PCD", keep(786432), 1, 3},
        // The end marker cut, every row still in.
        {"NOMARKER.PCD", lose(470), 1, 4},
        {"TABLE4.PCD", noTable(388), 1, 3},
        // The sample's 4Base stop sector is 546: its 16Base tables at 558.
        {"TABLE16.PCD", noTable(558), 1, 4},
        // No stop sector: where 16Base lies only a walk of 4Base tells.
        {"NOSTOP.PCD", [](std::vector<char>& b) { b[0xE03] = b[0xE04] = 0; }, 1, 5},
    };
    for (const Case& c : cases) {
        const std::string file = madePack(c.name, c.edit);
        OvrPack* raw = nullptr;
        auto error = std::make_unique<OvrError>();
        ASSERT_EQ(ovrOpenWith(file.c_str(), OVR_OPEN_CHECKED, &raw, error.get()), OVR_OK)
            << c.name << ": " << error->message;
        const PackPtr pack(raw);
        // The same file opened by a plain ovrOpen, which scans, gives the list of levels that the
        // checked open has to match, even where it took the header's word.
        const PackPtr scanned = opened(file);
        OvrLevels levels{}, scan{};
        ovrGetLevels(pack.get(), &levels);
        ovrGetLevels(scanned.get(), &scan);
        EXPECT_EQ(levels.scanned, c.scanned) << c.name;
        EXPECT_EQ(levels.largest, c.largest) << c.name;
        EXPECT_EQ(std::vector<int32_t>(std::begin(levels.present), std::end(levels.present)),
                  std::vector<int32_t>(std::begin(scan.present), std::end(scan.present)))
            << c.name;
        // Reading the largest level proves that it can really be decoded and was not just listed.
        EXPECT_EQ(readerPicture(pack.get(), c.largest, 8), clientPicture(file, c.largest, 8))
            << c.name;
    }
}

TEST(Reader, TheHeaderIsTheClients) {
    const PackPtr pack = opened(OVPCD_TEST_SAMPLE_PACK);
    OvrHeader header{};
    auto error = std::make_unique<OvrError>();
    ASSERT_EQ(ovrGetHeader(pack.get(), &header, error.get()), OVR_OK) << error->message;
    OvcPackHeader expected{};
    ASSERT_EQ(ovcReadPackHeader(OVPCD_TEST_SAMPLE_PACK, &expected, nullptr), OVC_OK);
    EXPECT_STREQ(header.medium, expected.medium);
    EXPECT_EQ(header.versionMajor, expected.versionMajor);
    EXPECT_EQ(header.sceneBalance, expected.sceneBalance);
    EXPECT_EQ(header.scanTime, expected.scanTime);
    // Compared with a constant: the sample is not turned, unlike the copy that turnedPack makes.
    EXPECT_EQ(header.turn, 0);
}

TEST(Reader, EveryCodeHasANameAndAMeaning) {
    const int32_t codes[] = {OVR_OK,
                             OVR_ERR_READ,
                             OVR_ERR_FORMAT,
                             OVR_ERR_OPEN,
                             OVR_ERR_FILTER_REFUSED,
                             OVR_ERR_NOT_SUPPORTED,
                             OVR_ERR_BAD_BIT_DEPTH,
                             OVR_ERR_NO_FILTER,
                             OVR_ERR_NO_MEMORY,
                             OVR_ERR_BAD_ARGUMENT,
                             OVR_ERR_FILTER_FAULT,
                             OVR_ERR_NO_DEEP,
                             OVR_ERR_DEEP_READ,
                             OVR_ERR_NO_HEADER,
                             OVR_ERR_NO_SUCH_FILE,
                             OVR_ERR_NO_LEVEL};
    for (int32_t code : codes) {
        ASSERT_NE(ovrResultName(code), nullptr) << code;
        EXPECT_EQ(std::strncmp(ovrResultName(code), "OVR_", 4), 0);
        EXPECT_NE(ovrResultMeaning(code), nullptr);
    }
    // A number that is no result code gives null instead of a made-up name, so callers must check
    // before printing it.
    EXPECT_EQ(ovrResultName(1), nullptr);
    EXPECT_EQ(ovrResultName(-1), nullptr);
}

TEST(Reader, ManyThreadsOnTheSameAndDifferentPacksReadWhatOneReads) {
    const std::string turned = turnedPack();
    const PackPtr shared = opened(OVPCD_TEST_SAMPLE_PACK);
    // Both reference pictures are made before any thread starts, so they show what a single reader
    // gets.
    const std::vector<uint8_t> sampleL3 = readerPicture(shared.get(), 3, 8);
    const std::vector<uint8_t> turnedL2 = clientPicture(turned, 2, 16);
    // One int for each thread, written by that thread alone, so no lock is needed. The vector must
    // not grow while the threads run.
    std::vector<int> good(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                if (t % 2 == 0) {
                    good[t] += readerPicture(shared.get(), 3, 8) == sampleL3;
                } else {
                    // Odd threads open a handle of their own in each round, so opening and closing
                    // also overlap with the reads that even threads make through the one shared
                    // pack.
                    const PackPtr own = opened(turned);
                    good[t] += readerPicture(own.get(), 2, 16) == turnedL2;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each of the three rounds adds 1 when its picture matches, so anything below 3 means that
    // some read differed.
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 3) << "thread " << t;
}

}  // namespace

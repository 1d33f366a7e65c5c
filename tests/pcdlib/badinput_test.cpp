// Bad input gets its named status and leaves nothing behind; many opens leak
// nothing; handles work on several threads at once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/winmem_diag.h"
#include "platform/pcdlib/container/pack.h"
#include "tests/pcdlib/support.h"

using namespace pcdtest;

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Opens the file expecting the status; a failed open hands back no handle and
// leaves no descriptor or block behind.
void expectOpenFails(const std::string& path, PcdStatus want, const std::string& what) {
    const int fds = openDescriptors();
    const size_t blocks = OvGlobalLiveBlocks();
    PcdHandle sentinel = reinterpret_cast<PcdHandle>(uintptr_t{0x1234});
    PcdHandle h = sentinel;
    EXPECT_EQ(PcdOpen(path.c_str(), &h), want) << what;
    EXPECT_EQ(h, sentinel) << what;
    if (h != sentinel && h != nullptr) PcdClose(h);
    EXPECT_EQ(openDescriptors(), fds) << what;
    EXPECT_EQ(OvGlobalLiveBlocks(), blocks) << what;
}

std::string withBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = scratchDir() + "/" + name;
    writeBytes(path, bytes);
    return path;
}

TEST(BadInput, FilesThatAreNoPacks) {
    expectOpenFails(scratchDir() + "/missing.pcd", pcd::kNoSuchFile, "missing file");
    expectOpenFails(scratchDir(), pcd::kNoSuchFile, "directory");
    expectOpenFails("", pcd::kNoSuchFile, "empty name");
    expectOpenFails(withBytes("empty.pcd", {}), pcd::kNotAPack, "empty file");
    expectOpenFails(withBytes("text.pcd", std::vector<uint8_t>(800000, 'a')), pcd::kNotAPack,
                    "text");
    // The lead-in alone is not a pack.
    expectOpenFails(withBytes("ff.pcd", std::vector<uint8_t>(788480, 0xFF)), pcd::kNotAPack,
                    "all 0xFF");
    const std::string png = scratchDir() + "/rose.png";
    ASSERT_TRUE(runImageMagick("rose: '" + png + "'"));
    expectOpenFails(png, pcd::kNotAPack, "PNG");
    const std::string jpeg = scratchDir() + "/rose.jpg";
    ASSERT_TRUE(runImageMagick("rose: -resize '768x512!' '" + jpeg + "'"));
    expectOpenFails(jpeg, pcd::kNotAPack, "JPEG");
}

// One changed byte of the lead-in or of "PCD_IPI": not a pack. Resolution
// class 3 in the attribute byte does not exist: corrupt. A pack that claims a
// 4Base or 16Base level it does not hold opens with its stored levels; the
// claimed ones are refused as cut.
TEST(BadInput, PatchedHeaders) {
    const std::string pack = packPath("rose");
    for (size_t offset : {0, 3, 7}) {
        expectOpenFails(patched(pack, "lead" + std::to_string(offset), {{offset, 0xFE}}),
                        pcd::kNotAPack, "lead-in byte " + std::to_string(offset));
    }
    for (size_t i = 0; i < 7; ++i) {
        const std::vector<uint8_t> bytes = readBytes(pack);
        expectOpenFails(patched(pack, "sig" + std::to_string(i),
                                {{0x800 + i, static_cast<uint8_t>(bytes[0x800 + i] + 1)}}),
                        pcd::kNotAPack, "signature byte " + std::to_string(i));
    }
    for (int attributes : {0x0C, 0x0D, 0x0F, 0x8C}) {
        expectOpenFails(packWithAttributes("rose", static_cast<uint8_t>(attributes)), pcd::kCorrupt,
                        "attributes " + std::to_string(attributes));
    }
    for (int attributes : {0x04, 0x08}) {
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(packWithAttributes("rose", static_cast<uint8_t>(attributes)).c_str(), &h),
                  0);
        EXPECT_EQ(PcdSelectLevel(h, 4), pcd::kCorrupt) << attributes;
        EXPECT_EQ(PcdSelectLevel(h, 5), attributes == 0x08 ? pcd::kCorrupt : pcd::kLevelAbsent)
            << attributes;
        for (int32_t level = 0; level <= 3; ++level)
            EXPECT_EQ(PcdSelectLevel(h, level), 0) << attributes;
        PcdClose(h);
    }
    // Long enough but holding no 4Base data: it opens, and only that level is
    // refused, by its select (which walks the level's rows).
    {
        std::vector<uint8_t> bytes = readBytes(pack);
        bytes[0xE02] = 0x04;
        bytes.resize(392 * 2048, 0);
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(withBytes("claims4base.pcd", bytes).c_str(), &h), 0);
        EXPECT_EQ(PcdSelectLevel(h, 4), pcd::kCorrupt);
        std::vector<uint8_t> buffer(768 * 3);
        EXPECT_EQ(PcdSelectLevel(h, 5), pcd::kLevelAbsent);
        int32_t level = -1;
        EXPECT_EQ(PcdQueryLevel(h, &level), 0);
        EXPECT_EQ(level, 3);
        EXPECT_EQ(PcdSelectLevel(h, 2), 0);
        const LevelRect all{0, 0, 256, 384};
        buffer.resize(384 * 256 * 3);
        EXPECT_EQ(PcdReadArea(h, &all, buffer.data(), 384 * 3), 0);
        PcdClose(h);
    }
    // The bits that do not bear on reading are accepted.
    for (int attributes : {0x10, 0x60, 0x80, 0xF3}) {
        PcdHandle h = nullptr;
        EXPECT_EQ(PcdOpen(packWithAttributes("rose", static_cast<uint8_t>(attributes)).c_str(), &h),
                  0)
            << attributes;
        if (h != nullptr) PcdClose(h);
    }
}

// Every cut of the file at a level boundary and inside each level: before the
// signature is complete it is no pack, before Base/16 is whole it is a
// truncated one; after that it opens and offers exactly the stored levels
// that are whole, each read in full. Its default level stays Base, which a
// read then refuses as cut. A file ending right after Base is whole.
TEST(BadInput, TruncatedPacks) {
    const std::vector<uint8_t> full = readBytes(packPath("logo"));
    ASSERT_EQ(full.size(), 385u * 2048);
    struct Cut {
        size_t at;
        PcdStatus open;
        int32_t highest;  // the largest level offered once open
    };
    const Cut cuts[] = {
        {1, pcd::kNotAPack, -1},
        {7, pcd::kNotAPack, -1},
        {8, pcd::kNotAPack, -1},
        {2047, pcd::kNotAPack, -1},
        {2048, pcd::kNotAPack, -1},
        {0x806, pcd::kNotAPack, -1},
        {0x807, pcd::kCorrupt, -1},
        {0xE02, pcd::kCorrupt, -1},
        {0xE03, pcd::kCorrupt, -1},
        {0xE06, pcd::kCorrupt, -1},
        {3 * 2048, pcd::kCorrupt, -1},
        {4 * 2048, pcd::kCorrupt, -1},
        {4 * 2048 + 1, pcd::kCorrupt, -1},
        {13 * 2048 + 77, pcd::kCorrupt, -1},
        {22 * 2048 - 1, pcd::kCorrupt, -1},  // Base/16's last byte missing
        {22 * 2048, pcd::kOk, 1},  // Base/16 whole
        {23 * 2048, pcd::kOk, 1},
        {23 * 2048 + 4607, pcd::kOk, 1},
        {60 * 2048, pcd::kOk, 1},
        {95 * 2048 - 1, pcd::kOk, 1},
        {95 * 2048, pcd::kOk, 2},  // Base/4 whole
        {96 * 2048, pcd::kOk, 2},
        {96 * 2048 + 1, pcd::kOk, 2},
        {200 * 2048 + 3, pcd::kOk, 2},
        {384 * 2048 - 2304, pcd::kOk, 2},
        {384 * 2048 - 1, pcd::kOk, 2},
    };
    for (const Cut& cut : cuts) {
        const std::string what = "cut at " + std::to_string(cut.at);
        const std::vector<uint8_t> bytes(full.begin(),
                                         full.begin() + static_cast<ptrdiff_t>(cut.at));
        const std::string file = withBytes("cut" + std::to_string(cut.at) + ".pcd", bytes);
        if (cut.open != 0) {
            expectOpenFails(file, cut.open, what);
            continue;
        }
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &h), 0) << what;
        int32_t level = -1;
        EXPECT_EQ(PcdQueryLevel(h, &level), 0);
        EXPECT_EQ(level, 3) << what;
        if (cut.highest < 3) {
            uint8_t bgr[3];
            const LevelRect corner{0, 0, 1, 1};
            EXPECT_EQ(PcdReadArea(h, &corner, bgr, 3), pcd::kCorrupt) << what;
        }
        for (int32_t l = 0; l < pcd::kLevelCount; ++l) {
            const PcdStatus want = l <= cut.highest ? pcd::kOk
                                   : l <= 3         ? pcd::kCorrupt
                                                    : pcd::kLevelAbsent;
            EXPECT_EQ(PcdSelectLevel(h, l), want) << what << ", level " << l;
            if (want != 0) continue;
            std::vector<uint8_t> buffer(
                static_cast<size_t>(3 * pcd::levelWidth(l) * pcd::levelHeight(l)));
            const LevelRect all{0, 0, static_cast<int16_t>(pcd::levelHeight(l)),
                                static_cast<int16_t>(pcd::levelWidth(l))};
            EXPECT_EQ(PcdReadArea(h, &all, buffer.data(), 3 * pcd::levelWidth(l)), 0)
                << what << ", level " << l;
        }
        EXPECT_EQ(PcdQueryLevel(h, &level), 0);
        EXPECT_EQ(level, cut.highest) << what << ": the last level offered";
        PcdClose(h);
    }
    PcdHandle h = nullptr;
    const std::vector<uint8_t> base(full.begin(), full.begin() + 384 * 2048);
    ASSERT_EQ(PcdOpen(withBytes("baseonly.pcd", base).c_str(), &h), 0);
    for (int32_t level = 0; level <= 3; ++level) {
        ASSERT_EQ(PcdSelectLevel(h, level), 0);
        std::vector<uint8_t> buffer(768 * 512 * 3);
        const LevelRect all{0, 0, static_cast<int16_t>(pcd::levelHeight(level)),
                            static_cast<int16_t>(pcd::levelWidth(level))};
        EXPECT_EQ(PcdReadArea(h, &all, buffer.data(), 3 * pcd::levelWidth(level)), 0);
    }
    PcdClose(h);
}

// A file cut short after it was opened: reads of rows beyond the cut are
// corrupt at every level and orientation, rows before it still read.
TEST(BadInput, FileShrinksUnderAnOpenHandle) {
    const std::vector<uint8_t> full = readBytes(packPath("plasma"));
    const struct {
        size_t cut;
        int32_t level;  // the level whose data the cut falls in
    } cases[] = {
        {4 * 2048 + 9000, 1}, {23 * 2048 + 100000, 2}, {96 * 2048 + 400000, 3}, {4 * 2048, 0}};
    for (const auto& c : cases) {
        const std::string path = withBytes("shrink.pcd", full);
        for (int32_t code : {0, 5}) {
            PcdHandle h = nullptr;
            ASSERT_EQ(PcdOpen(path.c_str(), &h), 0);
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
            ASSERT_EQ(PcdSelectLevel(h, c.level), 0);
            ASSERT_EQ(PcdApplyOrientation(h, code), 0);
            const int32_t w = pcd::levelWidth(c.level);
            const int32_t hh = pcd::levelHeight(c.level);
            std::vector<uint8_t> buffer(static_cast<size_t>(w) * hh * 3, 0x77);
            const LevelRect all{0, 0, static_cast<int16_t>(hh), static_cast<int16_t>(w)};
            EXPECT_EQ(PcdReadArea(h, &all, buffer.data(), 3 * w), pcd::kCorrupt)
                << c.cut << " " << code;
            HGLOBAL memory = nullptr;
            const size_t blocks = OvGlobalLiveBlocks();
            EXPECT_EQ(PcdReadWhole(h, &all, &memory), pcd::kCorrupt);
            EXPECT_EQ(memory, nullptr);
            EXPECT_EQ(OvGlobalLiveBlocks(), blocks);
            if (code == 0 && c.level >= 1) {
                const LevelRect first{0, 0, 2, static_cast<int16_t>(w)};
                EXPECT_EQ(PcdReadArea(h, &first, buffer.data(), 3 * w), 0) << c.cut;
            }
            PcdClose(h);
            writeBytes(path, full);
        }
    }
}

// Opening, reading and closing many times leaves no descriptor and no block
// behind (the sanitize build also checks the heap at exit).
TEST(BadInput, TenThousandCyclesLeakNothing) {
    const std::string path = packPath("rose");
    const std::string bad = packWithAttributes("rose", 0x0C);
    const int fds = openDescriptors();
    const size_t blocks = OvGlobalLiveBlocks();
    std::vector<uint8_t> buffer(192 * 16 * 3);
    for (int i = 0; i < 10000; ++i) {
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(path.c_str(), &h), 0);
        const int32_t level = i % 4;
        ASSERT_EQ(PcdSelectLevel(h, level), 0);
        ASSERT_EQ(PcdApplyOrientation(h, (i / 4) % 2 == 0 ? 0 : 4), 0);
        const LevelRect strip{0, 0, 16, 64};
        ASSERT_EQ(PcdReadArea(h, &strip, buffer.data(), 64 * 3), 0);
        if (i % 16 == 1) {
            HGLOBAL memory = nullptr;
            ASSERT_EQ(PcdReadWhole(h, &strip, &memory), 0);
            PcdFreeWhole(memory);
        }
        PcdClose(h);
        PcdHandle none = nullptr;
        ASSERT_NE(PcdOpen(bad.c_str(), &none), 0);
    }
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(OvGlobalLiveBlocks(), blocks);
}

// Handles on different threads at once, started together so the first use of
// the colour tables races too: each thread's reads equal one thread's.
TEST(Threads, HandlesOnSeveralThreadsReadTheSame) {
    const struct {
        const char* pack;
        int32_t level, code;
    } jobs[] = {{"plasma", 3, 0}, {"wizard", 2, 7},   {"logo", 0, 0},       {"rose", 1, 5},
                {"plasma", 3, 4}, {"netscape", 3, 0}, {"tallplasma", 1, 7}, {"logo", 2, 0}};
    constexpr int kJobs = sizeof jobs / sizeof jobs[0];
    std::vector<std::string> paths;
    for (const auto& j : jobs) paths.push_back(packPath(j.pack));

    std::atomic<int> waiting{kJobs};
    std::vector<std::vector<uint8_t>> results(kJobs * 3);
    std::vector<int> failures(kJobs, 0);
    auto work = [&](int j) {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int round = 0; round < 3; ++round) {
            PcdHandle h = nullptr;
            if (PcdOpen(paths[static_cast<size_t>(j)].c_str(), &h) != 0) {
                ++failures[static_cast<size_t>(j)];
                return;
            }
            PcdSelectLevel(h, jobs[j].level);
            PcdApplyOrientation(h, jobs[j].code);
            const bool exchanged = jobs[j].code == 4 || jobs[j].code == 7;
            const int32_t w =
                exchanged ? pcd::levelHeight(jobs[j].level) : pcd::levelWidth(jobs[j].level);
            const int32_t hh =
                exchanged ? pcd::levelWidth(jobs[j].level) : pcd::levelHeight(jobs[j].level);
            std::vector<uint8_t>& out = results[static_cast<size_t>(j * 3 + round)];
            out.resize(static_cast<size_t>(w) * hh * 3);
            for (int32_t top = 0; top < hh; top += 20) {
                const LevelRect strip{static_cast<int16_t>(top), 0,
                                      static_cast<int16_t>(std::min(top + 20, hh)),
                                      static_cast<int16_t>(w)};
                if (PcdReadArea(h, &strip, out.data() + static_cast<size_t>(top) * w * 3, 3 * w) !=
                    0) {
                    ++failures[static_cast<size_t>(j)];
                }
            }
            PcdClose(h);
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < kJobs; ++j) threads.emplace_back(work, j);
    for (auto& t : threads) t.join();

    for (int j = 0; j < kJobs; ++j) {
        EXPECT_EQ(failures[static_cast<size_t>(j)], 0) << j;
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(paths[static_cast<size_t>(j)].c_str(), &h), 0);
        PcdSelectLevel(h, jobs[j].level);
        PcdApplyOrientation(h, jobs[j].code);
        const bool exchanged = jobs[j].code == 4 || jobs[j].code == 7;
        const int32_t w =
            exchanged ? pcd::levelHeight(jobs[j].level) : pcd::levelWidth(jobs[j].level);
        const int32_t hh =
            exchanged ? pcd::levelWidth(jobs[j].level) : pcd::levelHeight(jobs[j].level);
        std::vector<uint8_t> want(static_cast<size_t>(w) * hh * 3);
        for (int32_t top = 0; top < hh; top += 20) {
            const LevelRect strip{static_cast<int16_t>(top), 0,
                                  static_cast<int16_t>(std::min(top + 20, hh)),
                                  static_cast<int16_t>(w)};
            ASSERT_EQ(PcdReadArea(h, &strip, want.data() + static_cast<size_t>(top) * w * 3, 3 * w),
                      0);
        }
        PcdClose(h);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(results[static_cast<size_t>(j * 3 + round)], want) << j;
    }
}

}  // namespace

// What probe, info and convert say of the levels a pack's header declares:
// each one the file lost is named as damaged with where (its tables, its
// rows, the cut), a header that declares less than the file holds is no
// damage, a 64Base extension is said to lie elsewhere, and info and
// convert agree on a pack whose default level is cut. On copies of the
// sample patched or cut in a scratch folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/support.h"

namespace hosttest {
namespace {

constexpr size_t kSectorBytes = 2048;
constexpr size_t k4BaseTable = 388 * kSectorBytes;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The 16Base tables: 12 sectors after the 4Base stop sector at 0xE03.
size_t tables16(const std::string& pack) {
    const size_t stop =
        static_cast<uint8_t>(pack[0xE03]) * 256u + static_cast<uint8_t>(pack[0xE04]);
    return (stop + 12) * kSectorBytes;
}

struct Patch {
    const char* name;
    void (*apply)(std::string& pack);
    std::string level4;  // probe's line for levels 4 and 5, after "  level N: "
    std::string level5;
    std::string more;  // a further line probe prints; "" none
    int whole;         // the levels probe counts
    int status;
};

// A code table's first entry with a length of 17 bits, which no table has.
void overlongCode(std::string& pack, size_t table) {
    pack[table + 1] = 16;
}

const std::vector<Patch>& patches() {
    static const std::vector<Patch> cases{
        {"4Base tables", [](std::string& p) { overlongCode(p, k4BaseTable); },
         "1536x1024, declared but damaged: its code tables cannot be read",
         "3072x2048, declared but damaged: the 4Base it is built on is damaged: its code tables "
         "cannot be read",
         "", 4, 1},
        {"16Base tables", [](std::string& p) { overlongCode(p, tables16(p)); }, "1536x1024",
         "3072x2048, declared but damaged: its code tables cannot be read", "", 5, 1},
        // Some writers leave the resolution bits 0: what the file holds
        // past Base is then not the pack's, and nothing is lost.
        {"header declaring Base",
         [](std::string& p) { p[0xE02] = static_cast<char>(p[0xE02] & ~0x0C); }, "", "", "", 4, 0},
        {"64Base extension", [](std::string& p) { p[0xE02] = static_cast<char>(p[0xE02] | 0x10); },
         "1536x1024", "3072x2048", "  64Base: 6144x4096 in separate files, not read\n", 6, 0},
    };
    return cases;
}

TEST(LevelStatus, ProbeAndInfoTellWhatBecameOfEachDeclaredLevel) {
    ScratchDir dir;
    const std::string sample = readFile(OVPCD_TEST_SAMPLE_PACK);
    for (const Patch& c : patches()) {
        SCOPED_TRACE(c.name);
        std::string bytes = sample;
        c.apply(bytes);
        const fs::path pack = dir / "PATCHED.PCD";
        writeFile(pack, bytes);
        const RunResult probe = host({"probe", pack.string()}, dir.path());
        EXPECT_EQ(probe.status, c.status) << probe.err;
        std::string listed = pack.string() + ": Photo CD image pack, " + std::to_string(c.whole) +
                             " levels\n  level 0: 96x64\n  level 1: 192x128\n"
                             "  level 2: 384x256\n  level 3: 768x512\n";
        if (!c.level4.empty()) listed += "  level 4: " + c.level4 + "\n";
        if (!c.level5.empty()) listed += "  level 5: " + c.level5 + "\n";
        EXPECT_EQ(probe.out, listed + c.more);
        EXPECT_EQ(contains(probe.err, "is declared but damaged"), c.status != 0) << probe.err;

        // info at a whole level says the same, and fails the same way.
        const RunResult info = host({"info", pack.string(), "--level", "2"}, dir.path());
        EXPECT_EQ(info.status, c.status) << info.err;
        EXPECT_EQ(contains(info.out, "\ndamaged:         level 5 (16Base), declared: "),
                  c.status != 0)
            << info.out;
        EXPECT_EQ(contains(info.out, "\n64Base:          in separate files, not read\n"),
                  !c.more.empty())
            << info.out;
    }
}

// A pack cut inside Base, the filter's default level: info says so as
// convert does, each naming the level and what --level max would write.
TEST(LevelStatus, InfoAndConvertAgreeOnACutDefaultLevel) {
    ScratchDir dir;
    const std::string sample = readFile(OVPCD_TEST_SAMPLE_PACK);
    const fs::path pack = dir / "CUT.PCD";
    writeFile(pack, sample.substr(0, 400000));
    const std::string said = pack.string() +
                             ": level 3 (Base, 768x512) is declared but damaged: cut at byte "
                             "400000; levels present: 0, 1, 2; --level max writes level 2, the "
                             "largest whole level\n";
    const RunResult info = host({"info", pack.string()}, dir.path());
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "");
    EXPECT_EQ(info.err, said);
    // convert's Base, asked for, fails the same way.
    const RunResult base = host(
        {"convert", pack.string(), "--level", "base", "--format", "ppm", "--out-dir", "base"},
        dir.path());
    EXPECT_EQ(base.status, 1);
    EXPECT_TRUE(contains(base.err, said)) << base.err;
    EXPECT_EQ(listDir(dir / "base"), std::vector<std::string>{});

    // Its default, the largest whole level, writes level 2 and says why.
    for (const char* folder : {"default", "max"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> args{"convert", pack.string(), "--format", "ppm", "--out-dir",
                                      folder};
        if (std::string(folder) == "max") args.insert(args.end(), {"--level", "max"});
        const RunResult max = host(args, dir.path());
        EXPECT_EQ(max.status, 1);
        EXPECT_EQ(listDir(dir / folder), std::vector<std::string>{"CUT-L2.ppm"});
        EXPECT_TRUE(contains(max.err, pack.string() +
                                          ": level 5 failed, level 2 written instead: level 5 "
                                          "(16Base, 3072x2048) is declared but damaged: cut at "
                                          "byte 400000"))
            << max.err;
    }
}

// A whole level asked for by number from a pack that lost a larger one is
// the picture asked for: written, and the run succeeds, whether an output
// was there to be looked at first or not.
TEST(LevelStatus, AWholeLevelOfADamagedPackIsWrittenAndSucceeds) {
    ScratchDir dir;
    const std::string sample = readFile(OVPCD_TEST_SAMPLE_PACK);
    const fs::path pack = dir / "CUT.PCD";
    writeFile(pack, sample.substr(0, 2000000));
    for (const char* extra : {"--skip-existing", "--overwrite"}) {
        SCOPED_TRACE(extra);
        const RunResult r = host({"convert", pack.string(), "--level", "2", "--format", "ppm",
                                  "--out-dir", "out", extra},
                                 dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"CUT-L2.ppm"});
    }
}

}  // namespace
}  // namespace hosttest

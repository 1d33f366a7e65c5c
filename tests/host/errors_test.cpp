// pcdhost on bad input: every failure is a sentence on standard error that
// names the file and the filter's code, the exit status is not 0, no
// picture or temporary file is left behind, and the other files of a batch
// are still converted.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Two good packs, one landscape and one portrait.
struct GoodPacks {
    explicit GoodPacks(const ScratchDir& dir) : wide(dir / "GOOD1.PCD"), tall(dir / "GOOD2.PCD") {
        makePack(wide, {"-seed", "21", "-size", "384x256", "plasma:fractal"});
        makePack(tall, {"-seed", "22", "-size", "256x384", "plasma:fractal"});
    }
    fs::path wide;
    fs::path tall;
};

void expectReaderPicture(const fs::path& png, const fs::path& pack) {
    const Image got = readPng(png);
    const Image want = readerPicture(pack, 3);
    ASSERT_EQ(got.width, want.width) << png;
    ASSERT_EQ(got.height, want.height) << png;
    EXPECT_TRUE(got.rgb == want.rgb) << png;
}

struct BadInput {
    const char* name;
    // Makes the bad file at the given path (or nothing, for a missing one).
    std::function<void(const fs::path&, const GoodPacks&)> make;
    const char* sentence;
    const char* code;
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

std::string truncated(const fs::path& pack, size_t length) {
    std::string bytes = readFile(pack);
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

// Eight 0xFF bytes and "PCD_" at 2048: what the signature test wants.
std::string signatureOnly(size_t length) {
    std::string bytes(length, '\0');
    bytes.replace(0, 8, 8, '\xff');
    bytes.replace(2048, 4, "PCD_");
    return bytes;
}

const std::vector<BadInput>& badInputs() {
    static const std::vector<BadInput> cases{
        {"missing", [](const fs::path&, const GoodPacks&) {}, "no such file", "FLT_ERR_OPEN"},
        {"folder", [](const fs::path& p, const GoodPacks&) { fs::create_directory(p); },
         "is a folder, not a file", "FLT_ERR_OPEN"},
        {"text", [](const fs::path& p, const GoodPacks&) { writeFile(p, std::string(5000, 'x')); },
         "not a Photo CD image pack", "FLT_ERR_FORMAT"},
        {"png",
         [](const fs::path& p, const GoodPacks&) {
             imagemagick({"-size", "64x64", "gradient:", "PNG:" + p.string()});
         },
         "not a Photo CD image pack", "FLT_ERR_FORMAT"},
        {"leadin_without_signature",
         [](const fs::path& p, const GoodPacks&) {
             std::string bytes = signatureOnly(4096);
             bytes.replace(2048, 4, "PCD-");
             writeFile(p, bytes);
         },
         "not a Photo CD image pack", "FLT_ERR_FORMAT"},
        // Too short for the lead-in: the filter cannot read it, and it is
        // no image pack either.
        {"empty", [](const fs::path& p, const GoodPacks&) { writeFile(p, ""); },
         "not a Photo CD image pack (too short for the Photo CD signature)", "FLT_ERR_READ"},
        {"six_bytes_of_text", [](const fs::path& p, const GoodPacks&) { writeFile(p, "hello\n"); },
         "not a Photo CD image pack (too short for the Photo CD signature)", "FLT_ERR_READ"},
        {"signature_only",
         [](const fs::path& p, const GoodPacks&) { writeFile(p, signatureOnly(4096)); },
         "could not be read", "FLT_ERR_READ"},
        {"truncated_before_signature",
         [](const fs::path& p, const GoodPacks& g) { writeFile(p, truncated(g.wide, 2000)); },
         "not a Photo CD image pack", "FLT_ERR_FORMAT"},
        {"truncated_after_signature",
         [](const fs::path& p, const GoodPacks& g) { writeFile(p, truncated(g.wide, 2100)); },
         "could not be read", "FLT_ERR_READ"},
        {"truncated_in_header",
         [](const fs::path& p, const GoodPacks& g) { writeFile(p, truncated(g.tall, 3585)); },
         "could not be read", "FLT_ERR_READ"},
        // Cut before the smallest stored level is whole: no level is left.
        // (Cut later, a pack still offers the levels before the cut.)
        {"truncated_in_first_level",
         [](const fs::path& p, const GoodPacks& g) { writeFile(p, truncated(g.tall, 26000)); },
         "could not be read", "FLT_ERR_READ"},
        {"truncated_at_first_level_end",
         [](const fs::path& p, const GoodPacks& g) { writeFile(p, truncated(g.wide, 45055)); },
         "could not be read", "FLT_ERR_READ"},
    };
    return cases;
}

class BadFileInBatch : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadFileInBatch, IsNamedWithItsCodeAndTheOthersAreStillConverted) {
    const BadInput& c = GetParam();
    ScratchDir dir;
    GoodPacks good(dir);
    const fs::path bad = dir / "BAD.PCD";
    c.make(bad, good);
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const fs::path out = dir / (std::string("out") + jobs);
        const RunResult r = host({"convert", "-j", jobs, "--out-dir", out.string(),
                                  good.wide.string(), bad.string(), good.tall.string()},
                                 dir.path());
        EXPECT_EQ(r.status, kFailed);
        EXPECT_TRUE(contains(r.err, bad.string() + ": ")) << r.err;
        // convert searches a folder as a disc, and refuses one that is none
        // itself.
        if (std::string(c.name) == "folder") {
            EXPECT_TRUE(contains(r.err, "is a folder but no Photo CD disc")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, c.sentence)) << r.err;
            EXPECT_TRUE(contains(r.err, std::string("[") + c.code + "]")) << r.err;
        }
        EXPECT_TRUE(contains(r.err, "1 of 3 files failed")) << r.err;
        EXPECT_FALSE(contains(r.out, bad.string())) << r.out;
        // Only the good files' pictures, and nothing half-written.
        EXPECT_EQ(listDir(out), (std::vector<std::string>{"GOOD1-L3.png", "GOOD2-L3.png"}));
        expectReaderPicture(out / "GOOD1-L3.png", good.wide);
        expectReaderPicture(out / "GOOD2-L3.png", good.tall);
    }
    // probe and info say the same of it; they too take a folder as a disc.
    const std::string said = std::string(c.name) == "folder" ? "is a folder but no Photo CD disc"
                                                             : std::string("[") + c.code + "]";
    const RunResult probe = host({"probe", good.wide.string(), bad.string()}, dir.path());
    EXPECT_EQ(probe.status, kFailed);
    EXPECT_TRUE(contains(probe.err, said)) << probe.err;
    EXPECT_TRUE(contains(probe.out, good.wide.string() + ": Photo CD image pack, 4 levels"))
        << probe.out;
    const RunResult info = host({"info", bad.string()}, dir.path());
    EXPECT_EQ(info.status, kFailed);
    EXPECT_EQ(info.out, "");
    EXPECT_TRUE(contains(info.err, said)) << info.err;
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileInBatch, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& param) {
                             return std::string(param.param.name);
                         });

// Levels that are no level at all are usage errors: nothing is converted.
TEST(UnknownLevel, IsAUsageErrorAndNothingIsWritten) {
    ScratchDir dir;
    GoodPacks good(dir);
    struct Case {
        std::vector<std::string> option;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--level", "6"}, "unknown level '6'"},   {{"--level", "7"}, "unknown level '7'"},
        {{"--level", "-1"}, "unknown level '-1'"}, {{"--level", "x"}, "unknown level 'x'"},
        {{"--level", "03"}, "unknown level '03'"}, {{"--level", "3.0"}, "unknown level '3.0'"},
        {{"--level="}, "unknown level ''"},        {{"--level"}, "option --level needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"convert", "--out-dir", "out", good.wide.string(),
                                      good.tall.string()};
        // The option last, so that "--level" alone really lacks its value.
        args.insert(args.end(), c.option.begin(), c.option.end());
        const RunResult r = host(args, dir.path());
        EXPECT_EQ(r.status, kUsage);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "0 (96x64) to 5 (3072x2048)") ||
                    contains(c.message, "needs a value"))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "out"));
        const RunResult info =
            host({"info", good.wide.string(), c.option[0], c.option.size() > 1 ? c.option[1] : "9"},
                 dir.path());
        EXPECT_EQ(info.status, kUsage);
        EXPECT_EQ(info.out, "");
    }
}

// Commands that make no sense are refused before any file is touched.
TEST(Usage, ContradictoryOrUnknownRequestsWriteNothing) {
    ScratchDir dir;
    GoodPacks good(dir);
    fs::create_directories(dir / "other");
    fs::copy_file(good.wide, dir / "other" / "GOOD1.PCD");
    const std::string a = good.wide.string();
    const std::string b = good.tall.string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        // Both would be written as GOOD1-L3.png, one over the other.
        {{"convert", a, "other/GOOD1.PCD"},
         "the input files " + a + " and other/GOOD1.PCD would get the same output name"},
        {{"convert", a, b, "-o", "x.png"}, "-o names one output file"},
        {{"convert", a, "--level", "all", "-o", "x.png"}, "-o names one output file"},
        {{"convert", a, "-o", "x.png", "--out-dir", "d"}, "either -o FILE or --out-dir DIR"},
        {{"convert", a, "--format", "gif"}, "unknown format 'gif'"},
        // The format follows the -o name: one it cannot tell, or one that
        // --format contradicts, writes nothing.
        {{"convert", a, "-o", "x.gif"}, "unknown output extension '.gif'"},
        {{"convert", a, "-o", "x.pnm"}, "unknown output extension '.pnm'"},
        {{"convert", a, "-o", "x"}, "the output name x has no extension"},
        {{"convert", a, "-o", "x.png", "--format", "jpeg"},
         "--format jpeg contradicts the output name x.png"},
        {{"convert", a, "-o", "x.TIF", "--format", "ppm"},
         "--format ppm contradicts the output name x.TIF"},
        {{"convert", a, "-o", "x.jpg", "--depth", "16"}, "--depth 16 is not available for jpeg"},
        {{"convert", a, "--quality", "0", "--format", "jpeg"},
         "--quality wants a number from 1 to 100"},
        {{"convert", a, "--quality", "101", "-o", "x.jpg"},
         "--quality wants a number from 1 to 100"},
        {{"convert", a, "--quality", "90", "-o", "x.png"}, "--quality is an option of JPEG output"},
        {{"convert", a, "--compression", "best", "-o", "x.ppm"},
         "--compression is an option of PNG output"},
        {{"convert", a, "--compression", "smallest"}, "--compression wants fast or best"},
        {{"convert", a, "--quiet=1"}, "option --quiet takes no value"},
        {{"info", a, "--quality", "90"}, "are options of convert"},
        {{"convert", a, "-j", "0"}, "--jobs wants a number from 1 to 1024"},
        {{"convert", a, "-j0"}, "--jobs wants a number from 1 to 1024, not '0'"},
        {{"convert"}, "convert needs a FILE"},
        {{"info"}, "info needs a FILE"},
        {{"convert", a, "--json"}, "--json and --verbose are options of info"},
        {{"probe", a, "-v"}, "--json and --verbose are options of info"},
        {{"info", a, "--json=yes"}, "option --json takes no value"},
        {{"info", a, "--level", "all"}, "--level all is for convert"},
        {{"probe", a, "--level", "2"}, "probe lists every level"},
        {{"probe", a, "--out-dir", "d"}, "are options of convert"},
        {{"convert", a, "--colour"}, "unknown option --colour"},
        {{"transmogrify", a}, "unknown command 'transmogrify'"},
        {{}, "no command given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = host(c.args, dir.path());
        EXPECT_EQ(r.status, kUsage);
        EXPECT_EQ(r.err.rfind("pcdhost: ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "(see pcdhost --help)\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"GOOD1.PCD", "GOOD2.PCD", "other"}));
    EXPECT_EQ(listDir(dir / "other"), std::vector<std::string>{"GOOD1.PCD"});

    // A short option's value may follow it directly.
    const RunResult attached = host({"convert", a, "-j2", "-oattached.png"}, dir.path());
    EXPECT_EQ(attached.status, 0) << attached.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "attached.png"));

    const RunResult help = host({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: pcdhost")) << help.out;
    EXPECT_EQ(help.err, "");
}

// A real level that the packs lack fails each file with what it holds.
TEST(AbsentLevel, EachFileSaysWhichLevelsItHolds) {
    ScratchDir dir;
    GoodPacks good(dir);
    for (const char* level : {"4", "5"}) {
        SCOPED_TRACE(level);
        const RunResult r = host({"convert", "--level", level, "--out-dir", "out",
                                  good.wide.string(), good.tall.string()},
                                 dir.path());
        EXPECT_EQ(r.status, kFailed);
        const std::string lacks = std::string(": the pack has no level ") + level;
        EXPECT_TRUE(contains(r.err, good.wide.string() + lacks)) << r.err;
        EXPECT_TRUE(contains(r.err, good.tall.string() + lacks)) << r.err;
        EXPECT_TRUE(contains(r.err, "levels present: 0, 1, 2, 3")) << r.err;
        // Absent, not damaged: the header declares Base at the top. A smaller
        // level would do, and no success code sits in the failure.
        EXPECT_TRUE(contains(r.err, "levels present: 0, 1, 2, 3; --level max writes level 3, "
                                    "the largest whole level\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "damaged")) << r.err;
        EXPECT_FALSE(contains(r.err, "FLT_SUCCESS")) << r.err;
        EXPECT_TRUE(contains(r.err, "2 of 2 files failed")) << r.err;
        EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{});
    }
}

// Makes a folder that not even root can write into, for as long as it lives.
class LockedFolder {
public:
    explicit LockedFolder(const fs::path& path) : path_(path) {
        fs::create_directories(path_);
        if (geteuid() != 0) {
            fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
            locked_ = true;
            return;
        }
        RunOptions options;
        options.workDir = path_.parent_path();
        const RunResult r = run("/usr/bin/chattr", {"+i", path_.string()}, options);
        locked_ = r.status == 0;
        immutable_ = locked_;
    }
    ~LockedFolder() {
        RunOptions options;
        options.workDir = path_.parent_path();
        if (immutable_) run("/usr/bin/chattr", {"-i", path_.string()}, options);
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
    }
    bool locked() const { return locked_; }

private:
    fs::path path_;
    bool locked_ = false;
    bool immutable_ = false;
};

TEST(OutputFolder, UnwritableFolderFailsEveryFileAndLeavesNothing) {
    ScratchDir dir;
    GoodPacks good(dir);
    const fs::path out = dir / "locked";
    LockedFolder folder(out);
    if (!folder.locked()) GTEST_SKIP() << "no way to make a folder unwritable here";
    const RunResult r = host({"convert", "--level", "all", "--out-dir", out.string(),
                              good.wide.string(), good.tall.string()},
                             dir.path());
    EXPECT_EQ(r.status, kFailed);
    EXPECT_TRUE(contains(r.err, good.wide.string() + ": cannot write into " + out.string() + ": "))
        << r.err;
    EXPECT_TRUE(contains(r.err, "2 of 2 files failed")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listDir(out), std::vector<std::string>{});
}

TEST(OutputFolder, FolderThatCannotBeMadeIsRefusedBeforeAnyWork) {
    ScratchDir dir;
    GoodPacks good(dir);
    writeFile(dir / "plain-file", "x");
    for (const std::string target : {"plain-file", "plain-file/below"}) {
        SCOPED_TRACE(target);
        const RunResult r = host({"convert", "--out-dir", target, good.wide.string()}, dir.path());
        EXPECT_EQ(r.status, kFailed);
        EXPECT_TRUE(contains(r.err, "cannot use the output folder " + target)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"GOOD1.PCD", "GOOD2.PCD", "plain-file"}));
}

// A write that fails halfway (the file size limit stands in for a full
// disk) leaves neither the picture nor its temporary file, and a file
// written before under that name keeps its bytes, even when asked to
// replace it.
TEST(OutputFile, WriteFailingHalfwayLeavesNoPartialPicture) {
    ScratchDir dir;
    GoodPacks good(dir);
    makePack(dir / "FLAT.PCD", {"-size", "384x256", "xc:gray50"});
    fs::create_directories(dir / "out");
    writeFile(dir / "out" / "GOOD1-L3.png", "an older picture");
    RunOptions limit;
    limit.fileSizeLimit = 64 * 1024;  // a flat picture fits, a textured one does not
    const RunResult r =
        host({"convert", "--overwrite", "--out-dir", "out", good.wide.string(),
              (dir / "FLAT.PCD").string()},
             dir.path(), limit);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_TRUE(contains(r.err, good.wide.string() + ": cannot write out/GOOD1-L3.png: ")) << r.err;
    EXPECT_TRUE(contains(r.err, std::strerror(EFBIG))) << r.err;  // the reason, not just "failed"
    EXPECT_TRUE(contains(r.err, "1 of 2 files failed")) << r.err;
    EXPECT_EQ(listDir(dir / "out"), (std::vector<std::string>{"FLAT-L3.png", "GOOD1-L3.png"}));
    EXPECT_EQ(readFile(dir / "out" / "GOOD1-L3.png"), "an older picture");
    expectReaderPicture(dir / "out" / "FLAT-L3.png", dir / "FLAT.PCD");
}

// Whatever runs out of memory (the reader, the host's own buffers, a PNG
// band's worker thread or its zlib state), a convert under a growing limit
// on its address space either succeeds or fails that file with a sentence,
// and never leaves a partial picture or its temporary file: it is never
// ended by an exception that nobody caught. Sanitizer runtimes reserve more
// address space than any such limit allows.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVPCD_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVPCD_TEST_SANITIZED 1
#endif
TEST(OutputFile, RunningOutOfMemoryFailsTheFileAndLeavesNothing) {
#if defined(OVPCD_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime cannot start under an address-space limit";
#else
    ScratchDir dir;
    RunOptions inDir;
    inDir.workDir = dir.path();
    int memoryFailures = 0;
    for (int mebibytes = 40; mebibytes <= 800; mebibytes += 20) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        const fs::path out = dir / "out";
        fs::create_directories(out);
        const RunResult r =
            run("/bin/sh",
                {"-c", "ulimit -v " + std::to_string(mebibytes * 1024) + " && exec \"$0\" \"$@\"",
                 OVPCD_TEST_PCDHOST, "convert", OVPCD_TEST_SAMPLE_PACK, "--level", "5", "-o",
                 (out / "big.png").string()},
                inDir);
        ASSERT_TRUE(r.status == 0 || r.status == kFailed) << r.status << ": " << r.err;
        if (r.status == 0) {
            EXPECT_EQ(listDir(out), std::vector<std::string>{"big.png"});
        } else {
            EXPECT_EQ(listDir(out), std::vector<std::string>{}) << r.err;
            EXPECT_TRUE(contains(r.err, OVPCD_TEST_SAMPLE_PACK)) << r.err;
            if (contains(r.err, "not enough memory")) ++memoryFailures;
        }
        fs::remove_all(out);
    }
    EXPECT_GT(memoryFailures, 0) << "no limit was tight enough to matter";
#endif
}

// A 16Base picture in 64 MiB of address space, in every format, with as
// many decode and writer threads as this machine's processors give (the
// stacks the threads reserve must leave room for the picture).
TEST(OutputFile, A16BasePictureIsWrittenInSixtyFourMebibytesOfAddressSpace) {
#if defined(OVPCD_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime cannot start under an address-space limit";
#else
    ScratchDir dir;
    RunOptions inDir;
    inDir.workDir = dir.path();
    for (const char* name : {"big.png", "big.jpg", "big.tif", "big.ppm"}) {
        SCOPED_TRACE(name);
        const RunResult r =
            run("/bin/sh",
                {"-c", "ulimit -v 65536 && exec \"$0\" \"$@\"", OVPCD_TEST_PCDHOST, "convert",
                 OVPCD_TEST_SAMPLE_PACK, "--level", "5", "-o", (dir / name).string()},
                inDir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(dir / name));
    }
#endif
}

TEST(OutputFile, TargetThatIsAFolderOrInAMissingFolder) {
    ScratchDir dir;
    GoodPacks good(dir);
    fs::create_directories(dir / "taken.png");
    struct Case {
        const char* target;
        const char* message;
    };
    for (const Case c : {Case{"taken.png", "cannot write taken.png: "},
                         Case{"missing/x.png", "cannot write into missing: "}}) {
        SCOPED_TRACE(c.target);
        const RunResult r = host({"convert", good.wide.string(), "-o", c.target}, dir.path());
        EXPECT_EQ(r.status, kFailed);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"GOOD1.PCD", "GOOD2.PCD", "taken.png"}));
    EXPECT_EQ(listDir(dir / "taken.png"), std::vector<std::string>{});
}

// The filter itself: missing, refusing its start, or the wrong library.
TEST(FilterLibrary, AHostThatCannotUseItsFilterSaysWhy) {
    ScratchDir dir;
    GoodPacks good(dir);
    struct Case {
        std::vector<std::string> how;  // an option, or an environment entry
        bool fromEnvironment;
        std::string message;
    };
    const std::string missing = (dir / "no-such-filter.so").string();
    const std::vector<Case> cases{
        {{"--filter", missing}, false, "cannot load the filter " + missing},
        {{"--filter", OVPCD_TEST_REFUSING_FILTER},
         false,
         "refused to start (its process attach failed)"},
        {{std::string("OVPCD_FILTER=") + OVPCD_TEST_REFUSING_FILTER},
         true,
         "refused to start (its process attach failed)"},
        {{"--filter", OVPCD_TEST_EMPTY_FILTER}, false, "lacks some of its operations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (const char* command : {"probe", "info", "convert"}) {
            std::vector<std::string> args;
            RunOptions options;
            if (c.fromEnvironment)
                options.env = c.how;
            else
                args = c.how;
            args.push_back(command);
            args.push_back(good.wide.string());
            const RunResult r = host(args, dir.path(), options);
            EXPECT_EQ(r.status, kFailed) << command;
            EXPECT_TRUE(contains(r.err, "pcdhost: ")) << r.err;
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"GOOD1.PCD", "GOOD2.PCD"}));
}

}  // namespace
}  // namespace hosttest

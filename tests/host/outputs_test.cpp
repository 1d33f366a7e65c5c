// Where convert's pictures land and what becomes of a failed one: into the
// folder that was checked even when its name is swapped for a link, never
// another's file renamed over the one being written, a replaced picture's
// permissions kept, one blocked output failing only itself, long names,
// a file past the size limit, and the system's names of nothing and of
// standard output.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace {

using hosttest::host;
using hosttest::hostWithHooks;
using hosttest::listDir;
using hosttest::readFile;
using hosttest::RunOptions;
using hosttest::ScratchDir;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool finished(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

std::vector<std::string> samples(const ScratchDir& dir, const std::string& folder, int count) {
    std::vector<std::string> names;
    fs::create_directories(dir / folder);
    for (int i = 0; i < count; ++i) {
        const std::string name = folder + "/IMG" + std::to_string(1000 + i) + ".PCD";
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / name);
        names.push_back(name);
    }
    return names;
}

// The mirrored folder swapped for a link to elsewhere once its first
// picture is there: the later pictures still go into the folder that was
// checked (under its new name), none into the link's target.
TEST(Outputs, AMirroredFolderSwappedForALinkIsStillTheOneWrittenInto) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j", "1", "--level", "5", "--out-dir", "OUT"};
    for (const std::string& name : samples(dir, "in/disc", 6)) args.push_back(name);
    args.push_back("in/other.PCD");
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "in/other.PCD");
    fs::create_directories(dir / "victim");
    bool swapped = false;
    size_t atSwap = 0;
    hosttest::ChildHooks hooks;
    hooks.whileRunning = [&](pid_t pid) {
        while (!finished(pid)) {
            if (fs::exists(dir / "OUT/disc/IMG1000-L5.png")) {
                fs::rename(dir / "OUT/disc", dir / "OUT/moved");
                fs::create_directory_symlink(dir / "victim", dir / "OUT/disc");
                atSwap = listDir(dir / "OUT/moved").size();
                swapped = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    const auto r = hostWithHooks(args, dir.path(), hooks);
    ASSERT_TRUE(swapped) << "the batch ended before the folder could be swapped";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(dir / "victim"), std::vector<std::string>{});
    EXPECT_EQ(listDir(dir / "OUT/moved").size(), 6u);
    EXPECT_LT(atSwap, 6u) << "nothing was left to write after the swap";
}

// Another user's file renamed over every temporary name that shows while
// the pictures are written is never put in place as a picture.
TEST(Outputs, AFileRenamedOverTheTemporaryNameIsNeverPutInPlace) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j", "2", "--level", "5", "--out-dir", "OUT"};
    for (const std::string& name : samples(dir, "in", 6)) args.push_back(name);
    fs::create_directories(dir / "OUT");
    const std::string theirs = "someone else's bytes";
    int renamed = 0;
    hosttest::ChildHooks hooks;
    hooks.whileRunning = [&](pid_t pid) {
        for (int n = 0; !finished(pid); ++n) {
            for (const std::string& name : listDir(dir / "OUT")) {
                if (name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
                const fs::path planted = dir / ("planted" + std::to_string(n));
                hosttest::writeFile(planted, theirs);
                std::error_code ec;
                fs::rename(planted, dir / "OUT" / name, ec);
                if (!ec) ++renamed;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    const auto r = hostWithHooks(args, dir.path(), hooks);
    for (const std::string& name : listDir(dir / "OUT")) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
            EXPECT_NE(readFile(dir / "OUT" / name), theirs) << name << " is the planted file";
        }
    }
    // A picture whose temporary name was taken fails; none is said written falsely.
    if (renamed == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(r.status == 0 || contains(r.err, "replaced while it was written")) << r.err;
}

// A picture replaced keeps the permissions of the one it replaces.
TEST(Outputs, ReplacingAPictureKeepsItsMode) {
    ScratchDir dir;
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "P.PCD");
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(host({"convert", "P.PCD", "-o", "p.png", "--level", "3", "--overwrite"},
                       dir.path())
                      .status,
                  0);
        ASSERT_EQ(::chmod((dir / "p.png").c_str(), mode), 0);
        const auto again =
            host({"convert", "P.PCD", "-o", "p.png", "--level", "2", "--overwrite"}, dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "p.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// A blocked name (a named pipe, a folder) fails that picture alone: the
// levels after it are still written, and the run fails.
TEST(Outputs, OneBlockedOutputFailsOnlyItself) {
    for (const char* blocker : {"pipe", "folder"}) {
        SCOPED_TRACE(blocker);
        ScratchDir dir;
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "IMG0001.PCD");
        fs::create_directories(dir / "out");
        const fs::path blocked = dir / "out/IMG0001-L2.png";
        if (std::string(blocker) == "pipe") {
            ASSERT_EQ(::mkfifo(blocked.c_str(), 0600), 0);
        } else {
            fs::create_directories(blocked);
        }
        const auto r =
            host({"convert", "IMG0001.PCD", "--level", "all", "--out-dir", "out"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "IMG0001-L2.png")) << r.err;
        for (const char* level : {"0", "1", "3", "4", "5"}) {
            const fs::path written = dir / ("out/IMG0001-L" + std::string(level) + ".png");
            EXPECT_TRUE(fs::is_regular_file(written)) << written;
        }
    }
}

// An input name as long as an output name may be: written, and replaced,
// without a temporary name past the system's limit.
TEST(Outputs, LongNamesAreWrittenAndReplaced) {
    ScratchDir dir;
    for (const size_t stem : {size_t{230}, size_t{240}, size_t{248}}) {
        SCOPED_TRACE(stem);
        const std::string name = std::string(stem - 1, 'n') + "\xc3\xa9";  // a two-byte end
        const std::string input = name.substr(0, stem - 6) + ".PCD";
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / input, fs::copy_options::overwrite_existing);
        const std::string output = name.substr(0, stem - 6) + "-L3.png";
        for (int round = 0; round < 2; ++round) {
            const auto r =
                host({"convert", input, "-o", output, "--level", "3", "--overwrite"}, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::is_regular_file(dir / output));
        }
    }
    for (const std::string& left : listDir(dir.path()))
        EXPECT_EQ(left.find(".part"), std::string::npos) << left;
}

// A picture past `ulimit -f`: that write fails with the system's reason,
// the program goes on to the other file and leaves no temporary file.
TEST(Outputs, AFilePastTheSizeLimitIsAFailedWrite) {
    ScratchDir dir;
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "BIG.PCD");
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "SMALL.PCD");
    RunOptions options;
    options.fileSizeLimit = 256 * 1024;
    options.fileSizeSignalDefault = true;
    fs::create_directories(dir / "out");
    const auto big =
        host({"convert", "BIG.PCD", "--level", "5", "--out-dir", "out"}, dir.path(), options);
    EXPECT_EQ(big.status, 1) << big.err;
    EXPECT_TRUE(contains(big.err, std::strerror(EFBIG))) << big.err;
    const auto small =
        host({"convert", "SMALL.PCD", "--level", "0", "--out-dir", "out"}, dir.path(), options);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"SMALL-L0.png"});
}

// -o /dev/null takes any format and writes nothing anywhere; -o /dev/stdout
// is standard output, as -o - is.
TEST(Outputs, TheSystemsNamesOfNothingAndOfStandardOutput) {
    ScratchDir dir;
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "P.PCD");
    for (const char* format : {"png", "jpeg", "tiff", "ppm", "pam"}) {
        SCOPED_TRACE(format);
        const auto r =
            host({"convert", "P.PCD", "-o", "/dev/null", "--format", format}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(host({"convert", "P.PCD", "-o", "/dev/null"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    const auto dash = host({"convert", "P.PCD", "-o", "-", "--format", "ppm"}, dir.path());
    const auto named =
        host({"convert", "P.PCD", "-o", "/dev/stdout", "--format", "ppm"}, dir.path());
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_FALSE(dash.out.empty());
    EXPECT_TRUE(named.out == dash.out) << "the picture on standard output differs";
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"P.PCD"});
}

// Under a small limit of file descriptors, as many jobs as asked would
// each fail to open their pack: the run takes as many at once as the limit
// leaves room for, and all are written; where not even one fits, the
// failure names the limit rather than a missing file.
TEST(Outputs, JobsAreSizedToTheDescriptorLimitAndItsExhaustionIsNamed) {
    ScratchDir dir;
    std::vector<std::string> packs = samples(dir, "in", 16);
    fs::create_directories(dir / "out");
    RunOptions inDir;
    inDir.workDir = dir.path();
    const auto limited = [&](int descriptors, const std::vector<std::string>& files) {
        std::vector<std::string> args{
            "-c",
            "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"",
            OVPCD_TEST_PCDHOST,
            "convert",
            "-j",
            "16",
            "--out-dir",
            "out"};
        args.insert(args.end(), files.begin(), files.end());
        return hosttest::run("/bin/sh", args, inDir);
    };
    const auto many = limited(24, packs);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(listDir(dir / "out").size(), packs.size());
    const auto none = limited(5, {packs[0]});
    EXPECT_EQ(none.status, 1) << none.err;
    // Said by the host, or in the system's words where the folder itself
    // could not be opened.
    std::string said = none.err;
    for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(contains(said, "too many open files")) << none.err;
}

}  // namespace

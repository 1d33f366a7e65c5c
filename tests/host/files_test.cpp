// pcdhost and the files around it: a link planted where it writes is never
// followed, a target or an input that is not a regular file is refused at
// once, -o - and --no-clobber do what they say, a closed standard output
// and an interrupted batch leave no temporary file, and file names with
// control characters cannot break the report's lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool anyTemporary(const fs::path& dir) {
    const std::vector<std::string> names = listDir(dir);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    });
}

// Whether the process `pid` is writing a picture into `dir`: a temporary
// name there, or an open file without a name in it (which the system shows
// as "DIR/#N (deleted)").
bool writingInto(pid_t pid, const fs::path& dir) {
    if (anyTemporary(dir)) return true;
    std::error_code ec;
    const std::string folder = fs::canonical(dir, ec).string() + "/#";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
}

std::vector<std::string> plasma(int seed) {
    return {"-seed", std::to_string(seed), "-size", "384x256", "plasma:fractal"};
}

// A link at every name a writer could guess (the output's name with the
// program's process id and a small serial) points at a file of someone
// else's; that file keeps its bytes, and the picture is written as asked,
// with the permissions the umask gives a new file.
TEST(OutputFile, PlantedLinksAtGuessableNamesAreNotFollowed) {
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(3));
    fs::create_directories(dir / "out");
    writeFile(dir / "victim.txt", "someone else's file");
    ChildHooks hooks;
    hooks.umask = 027;
    hooks.beforeStart = [&](pid_t pid) {
        for (int serial = 0; serial < 8; ++serial) {
            char name[64];
            std::snprintf(name, sizeof name, ".P-L3.png.%d-%d.part", static_cast<int>(pid), serial);
            fs::create_symlink(dir / "victim.txt", dir / "out" / name);
        }
    };
    const RunResult r = hostWithHooks({"convert", "P.PCD", "--out-dir", "out"}, dir.path(), hooks);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "victim.txt"), "someone else's file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / "P-L3.png")));
    const Image got = readPng(dir / "out" / "P-L3.png");
    EXPECT_EQ(got.rgb, readerPicture(dir / "P.PCD", 3).rgb);
    struct stat info {};
    ASSERT_EQ(stat((dir / "out" / "P-L3.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The links are all that is there besides the picture.
    const std::vector<std::string> names = listDir(dir / "out");
    EXPECT_EQ(names.size(), 9u);
    for (const std::string& name : names)
        if (name != "P-L3.png") {
            EXPECT_TRUE(fs::is_symlink(dir / "out" / name)) << name;
        }
}

struct Node {
    const char* name;
    // Makes the node at the path; false when this system will not.
    std::function<bool(const fs::path&, const fs::path& scratch)> make;
    const char* kind;  // as the message says it
    fs::file_type type;
};

void PrintTo(const Node& n, std::ostream* os) {
    *os << n.name;
}

const std::vector<Node>& nodes() {
    static const std::vector<Node> cases{
        // The node of /dev/null, private to the test's folder.
        {"device",
         [](const fs::path& p, const fs::path&) {
             return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "a device", fs::file_type::character},
        {"fifo", [](const fs::path& p, const fs::path&) { return mkfifo(p.c_str(), 0666) == 0; },
         "a named pipe", fs::file_type::fifo},
        {"link_to_file",
         [](const fs::path& p, const fs::path& scratch) {
             writeFile(scratch / "elsewhere.png", "another file");
             fs::create_symlink(scratch / "elsewhere.png", p);
             return true;
         },
         "a symbolic link", fs::file_type::symlink},
        {"dangling_link",
         [](const fs::path& p, const fs::path& scratch) {
             fs::create_symlink(scratch / "nowhere.png", p);
             return true;
         },
         "a symbolic link", fs::file_type::symlink},
    };
    return cases;
}

class TargetThatIsNoFile : public ::testing::TestWithParam<Node> {};

// Named with -o, or met under the name a file would get in --out-dir: the
// node stays what it was, and nothing else is written.
TEST_P(TargetThatIsNoFile, IsRefusedAndLeftAsItWas) {
    const Node& n = GetParam();
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(4));
    fs::create_directories(dir / "out");
    const fs::path node = dir / "out" / "P-L3.png";
    if (!n.make(node, dir.path())) GTEST_SKIP() << "cannot make " << n.name << " here";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "P.PCD", "-o", "out/P-L3.png"},
          std::vector<std::string>{"convert", "P.PCD", "--out-dir", "out"},
          std::vector<std::string>{"convert", "P.PCD", "--out-dir", "out", "-n"}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = host(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "P.PCD: cannot write ")) << r.err;
        EXPECT_TRUE(
            contains(r.err, std::string("P-L3.png: it is ") + n.kind + ", not a regular file\n"))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fs::symlink_status(node).type(), n.type);
        EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"P-L3.png"});
    }
    if (fs::exists(dir / "elsewhere.png")) {
        EXPECT_EQ(readFile(dir / "elsewhere.png"), "another file");
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere.png"));
}

INSTANTIATE_TEST_SUITE_P(Nodes, TargetThatIsNoFile, ::testing::ValuesIn(nodes()),
                         [](const ::testing::TestParamInfo<Node>& param) {
                             return std::string(param.param.name);
                         });

const std::vector<Node>& inputNodes() {
    static const std::vector<Node> cases{
        nodes()[0],
        nodes()[1],
        // A link is followed to what it names.
        {"link_to_fifo",
         [](const fs::path& p, const fs::path& scratch) {
             if (mkfifo((scratch / "pipe").c_str(), 0666) != 0) return false;
             fs::create_symlink(scratch / "pipe", p);
             return true;
         },
         "a named pipe", fs::file_type::symlink},
    };
    return cases;
}

class InputThatIsNoFile : public ::testing::TestWithParam<Node> {};

// Opening a named pipe waits for a writer: the host must say what the
// input is without waiting (a hang here ends at the test's time limit),
// and the batch goes on.
TEST_P(InputThatIsNoFile, IsRefusedAtOnce) {
    const Node& n = GetParam();
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(5));
    if (!n.make(dir / "NODE.PCD", dir.path())) GTEST_SKIP() << "cannot make " << n.name << " here";
    const std::string sentence = std::string("NODE.PCD: is ") + n.kind + ", not a file\n";
    const RunResult convert =
        host({"convert", "-q", "NODE.PCD", "P.PCD", "--out-dir", "out"}, dir.path());
    EXPECT_EQ(convert.status, 1);
    // Quiet: the failure and the summary, not the line of the file written.
    EXPECT_EQ(convert.err, sentence + "1 of 2 files failed\n");
    EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"P-L3.png"});
    for (const char* command : {"probe", "info"}) {
        const RunResult r = host({command, "NODE.PCD"}, dir.path());
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, sentence) << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, InputThatIsNoFile, ::testing::ValuesIn(inputNodes()),
                         [](const ::testing::TestParamInfo<Node>& param) {
                             return std::string(param.param.name);
                         });

TEST(OutputFile, DashIsStandardOutput) {
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(6));
    for (const char* format : {"png", "ppm"}) {
        SCOPED_TRACE(format);
        const RunResult file =
            host({"convert", "P.PCD", "--format", format, "-o", "file"}, dir.path());
        ASSERT_EQ(file.status, 0) << file.err;
        const RunResult piped =
            host({"convert", "P.PCD", "--format", format, "-o", "-"}, dir.path());
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == readFile(dir / "file")) << "not the picture the file holds";
        EXPECT_EQ(piped.err, "P.PCD: level 3 (768x512) -> standard output\n");
        fs::remove(dir / "file");
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"P.PCD"});
    }
}

// -n keeps an existing output without failing the run; --overwrite
// replaces it without a word.
TEST(OutputFile, NoClobberKeepsExistingOutputs) {
    ScratchDir dir;
    makePack(dir / "A.PCD", plasma(7));
    makePack(dir / "B.PCD", plasma(8));
    fs::create_directories(dir / "out");
    writeFile(dir / "out" / "A-L3.png", "older");
    const RunResult kept =
        host({"convert", "-n", "A.PCD", "B.PCD", "-j1", "--out-dir", "out"}, dir.path());
    EXPECT_EQ(kept.status, 0) << kept.err;
    std::string summary;
    EXPECT_EQ(withoutSummary(kept.err, &summary),
              "A.PCD: level 3: out/A-L3.png exists, skipped (--skip-existing)\n"
              "B.PCD: level 3 (768x512) -> out/B-L3.png\n");
    EXPECT_EQ(summary, "1 written, 1 skipped (present), 0 failed");
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(readFile(dir / "out" / "A-L3.png"), "older");
    const std::string b = readFile(dir / "out" / "B-L3.png");
    writeFile(dir / "single.png", "older");
    const RunResult single =
        host({"convert", "A.PCD", "--no-clobber", "-o", "single.png"}, dir.path());
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(dir / "single.png"), "older");

    const RunResult replaced =
        host({"convert", "-j1", "--overwrite", "A.PCD", "B.PCD", "--out-dir", "out"}, dir.path());
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(withoutSummary(replaced.err),
              "A.PCD: level 3 (768x512) -> out/A-L3.png\n"
              "B.PCD: level 3 (768x512) -> out/B-L3.png\n");
    EXPECT_EQ(readPng(dir / "out" / "A-L3.png").rgb, readerPicture(dir / "A.PCD", 3).rgb);
    EXPECT_EQ(readFile(dir / "out" / "B-L3.png"), b);
    EXPECT_EQ(listDir(dir / "out"), (std::vector<std::string>{"A-L3.png", "B-L3.png"}));
}

// Nobody reads standard output. convert's report goes to standard error,
// so a batch does not need it; probe's report and a picture sent there
// fail with EPIPE, and the failure is said and counts.
TEST(StandardOutput, ClosedPipeIsAFailureNotTheEnd) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j4", "--level", "all", "--out-dir", "out"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "C" + std::to_string(i) + ".PCD";
        makePack(dir / name, plasma(20 + i));
        args.push_back(name);
    }
    ChildHooks closed;
    closed.stdoutClosedPipe = true;
    const RunResult r = hostWithHooks(args, dir.path(), closed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "standard output")) << r.err;
    EXPECT_EQ(listDir(dir / "out").size(), 16u);
    EXPECT_FALSE(anyTemporary(dir / "out"));
    EXPECT_EQ(readPng(dir / "out" / "C2-L3.png").rgb, readerPicture(dir / "C2.PCD", 3).rgb);
    const RunResult probe = hostWithHooks({"probe", "C0.PCD"}, dir.path(), closed);
    EXPECT_EQ(probe.status, 1) << probe.err;
    EXPECT_TRUE(contains(probe.err, "pcdhost: cannot write to standard output: " +
                                        std::string(std::strerror(EPIPE))))
        << probe.err;
    const RunResult picture = hostWithHooks({"convert", "C0.PCD", "-o", "-"}, dir.path(), closed);
    EXPECT_EQ(picture.status, 1) << picture.err;
    EXPECT_TRUE(contains(picture.err, "C0.PCD: cannot write the picture to standard output: "))
        << picture.err;
}

class InterruptedBatch : public ::testing::TestWithParam<int> {};

// The signal comes while pictures are being written: the program ends by
// that signal and leaves no temporary file. A hang-up and a quit are stops
// like an interrupt.
TEST_P(InterruptedBatch, LeavesNoTemporaryFile) {
    const int signal = GetParam();
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j3", "--level", "5", "--out-dir", "out"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "S" + std::to_string(i) + ".PCD";
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / name);
        args.push_back(name);
    }
    fs::create_directories(dir / "out");
    bool sawTemporary = false;
    ChildHooks hooks;
    hooks.whileRunning = [&](pid_t pid) {
        // Until a temporary file shows up, or the child is gone.
        for (;;) {
            if (writingInto(pid, dir / "out")) {
                sawTemporary = true;
                kill(pid, signal);
                return;
            }
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    const RunResult r = hostWithHooks(args, dir.path(), hooks);
    ASSERT_TRUE(sawTemporary) << "the batch ended before a temporary file was seen";
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_FALSE(anyTemporary(dir / "out"));
    for (const std::string& name : listDir(dir / "out"))
        EXPECT_EQ(readFile(dir / "out" / name).size() > 1000, true) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& param) {
                             switch (param.param) {
                             case SIGINT: return std::string("sigint");
                             case SIGTERM: return std::string("sigterm");
                             case SIGHUP: return std::string("sighup");
                             default: return std::string("sigquit");
                             }
                         });

// A name holding a newline or an escape is printed with them escaped: one
// report line per picture, and nothing for a terminal to act on. The files
// themselves keep their names.
TEST(FileNames, ControlCharactersArePrintedEscaped) {
    ScratchDir dir;
    const std::string broken = "LINE\nBREAK.PCD";
    const std::string escape = "ESC\x1b[2J.PCD";
    makePack(dir / broken, plasma(9));
    makePack(dir / escape, plasma(10));
    const RunResult convert =
        host({"convert", "-j1", broken, escape, "--out-dir", "out\tdir"}, dir.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(withoutSummary(convert.err),
              "LINE\\nBREAK.PCD: level 3 (768x512) -> out\\tdir/LINE\\nBREAK-L3.png\n"
              "ESC\\x1b[2J.PCD: level 3 (768x512) -> out\\tdir/ESC\\x1b[2J-L3.png\n");
    EXPECT_EQ(listDir(dir / "out\tdir"),
              (std::vector<std::string>{"ESC\x1b[2J-L3.png", "LINE\nBREAK-L3.png"}));
    const RunResult probe = host({"probe", broken}, dir.path());
    EXPECT_EQ(probe.out.rfind("LINE\\nBREAK.PCD: Photo CD image pack, 4 levels\n", 0), 0u)
        << probe.out;
    const RunResult missing = host({"probe", "GONE\r\n.PCD"}, dir.path());
    EXPECT_EQ(missing.err, "GONE\\r\\n.PCD: no such file [FLT_ERR_OPEN]\n");
    const RunResult info = host({"info", escape}, dir.path());
    EXPECT_EQ(info.out.rfind("file:            ESC\\x1b[2J.PCD\n", 0), 0u) << info.out;
}

}  // namespace
}  // namespace hosttest

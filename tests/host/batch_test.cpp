// pcdhost on whole discs and folders: the packs of a disc are found, the
// folders of two discs are mirrored below --out-dir so their names never
// collide, files that are no image pack are skipped and counted, a re-run
// with --skip-existing writes nothing, a batch stopped by SIGINT leaves
// only whole pictures, and the progress bar shows at once.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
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

std::vector<std::string> plasma(int seed) {
    return {"-seed", std::to_string(seed), "-size", "384x256", "plasma:fractal"};
}

// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory()) names.push_back(fs::relative(it->path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// An overview pack starts with its own signature, not an image pack's.
void writeOverview(const fs::path& file) {
    std::string bytes(8192, '\0');
    bytes.replace(0, 7, "PCD_OPA");
    writeFile(file, bytes);
}

// Two discs whose packs have the same names and different pictures, each
// with an overview pack, and one file in the first disc's IMAGES folder
// that is named like a pack but is none.
struct TwoDiscs {
    explicit TwoDiscs(const ScratchDir& dir) {
        for (const char* disc : {"d1", "d2"}) {
            const fs::path images = dir / disc / "PHOTO_CD" / "IMAGES";
            fs::create_directories(images);
            writeOverview(dir / disc / "PHOTO_CD" / "OVERVIEW.PCD");
        }
        makePack(dir / "d1/PHOTO_CD/IMAGES/IMG0001.PCD", plasma(31));
        makePack(dir / "d1/PHOTO_CD/IMAGES/IMG0002.PCD", plasma(32));
        makePack(dir / "d2/PHOTO_CD/IMAGES/IMG0001.PCD", plasma(33));
        writeFile(dir / "d1/PHOTO_CD/IMAGES/README.PCD", "not a pack at all\n");
    }
};

void expectReaderPicture(const fs::path& png, const fs::path& pack, int32_t level) {
    const Image got = readPng(png);
    const Image want = readerPicture(pack, level);
    ASSERT_EQ(got.width, want.width) << png;
    ASSERT_EQ(got.height, want.height) << png;
    EXPECT_TRUE(got.rgb == want.rgb) << png << " is not the picture of " << pack;
}

TEST(WholeDiscs, TwoDiscsOfTheSameNamesGoToTwoMirroredTrees) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    const RunResult r = host({"convert", "-j2", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(dir / "OUT"), (std::vector<std::string>{"d1/PHOTO_CD/IMAGES/IMG0001-L3.png",
                                                             "d1/PHOTO_CD/IMAGES/IMG0002-L3.png",
                                                             "d2/PHOTO_CD/IMAGES/IMG0001-L3.png"}));
    expectReaderPicture(dir / "OUT/d1/PHOTO_CD/IMAGES/IMG0001-L3.png",
                        dir / "d1/PHOTO_CD/IMAGES/IMG0001.PCD", 3);
    expectReaderPicture(dir / "OUT/d1/PHOTO_CD/IMAGES/IMG0002-L3.png",
                        dir / "d1/PHOTO_CD/IMAGES/IMG0002.PCD", 3);
    expectReaderPicture(dir / "OUT/d2/PHOTO_CD/IMAGES/IMG0001-L3.png",
                        dir / "d2/PHOTO_CD/IMAGES/IMG0001.PCD", 3);
    // The file without the signature is skipped without a word of its own.
    EXPECT_TRUE(contains(r.err, "3 written, 1 skipped (not an image pack)")) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, "README")) << r.err << r.out;

    // Named one by one, the packs mirror the same way.
    const RunResult files = host({"convert", "d1/PHOTO_CD/IMAGES/IMG0001.PCD",
                                  "d2/PHOTO_CD/IMAGES/IMG0001.PCD", "--out-dir", "FILES"},
                                 dir.path());
    ASSERT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(treeOf(dir / "FILES"),
              (std::vector<std::string>{"d1/PHOTO_CD/IMAGES/IMG0001-L3.png",
                                        "d2/PHOTO_CD/IMAGES/IMG0001-L3.png"}));

    // Into one folder the names would collide: refused before any work.
    const RunResult flat = host({"convert", "d1", "d2"}, dir.path());
    EXPECT_EQ(flat.status, 2) << flat.err;
    EXPECT_TRUE(contains(flat.err, "would get the same output name")) << flat.err;
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"FILES", "OUT", "d1", "d2"}));
}

// A disc is found from its own folder, its PHOTO_CD folder or its IMAGES
// folder, whatever the case of the names; outputs of one disc go straight
// into the output folder (they share the IMAGES folder).
TEST(WholeDiscs, TheDiscItsPhotoCdFolderOrItsImagesFolder) {
    ScratchDir dir;
    const fs::path images = dir / "disc" / "photo_cd" / "Images";
    fs::create_directories(images);
    makePack(images / "img0001.pcd", plasma(41));
    makePack(images / "IMG0002.PCD", plasma(42));
    for (const char* operand : {"disc", "disc/photo_cd", "disc/photo_cd/Images", "disc/"}) {
        SCOPED_TRACE(operand);
        const RunResult r = host({"convert", operand, "--out-dir", "out"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listDir(dir / "out"),
                  (std::vector<std::string>{"IMG0002-L3.png", "img0001-L3.png"}));
        expectReaderPicture(dir / "out/img0001-L3.png", images / "img0001.pcd", 3);
        fs::remove_all(dir / "out");
    }
}

// A folder that is no disc is refused unless -r searches it: then every
// pack below it, whatever the case of its name, mirrored; a linked folder
// is not followed (one here leads back up, one out of the tree).
TEST(WholeDiscs, RecursiveSearchFindsEveryPackAndFollowsNoLinkedFolder) {
    ScratchDir dir;
    fs::create_directories(dir / "tree/a/b");
    fs::create_directories(dir / "tree/c");
    fs::create_directories(dir / "elsewhere");
    makePack(dir / "tree/a/b/x.pcd", plasma(51));
    makePack(dir / "tree/c/Y.PCD", plasma(52));
    makePack(dir / "tree/TOP.Pcd", plasma(53));
    makePack(dir / "elsewhere/OUTSIDE.PCD", plasma(54));
    writeFile(dir / "tree/c/notes.txt", "not a pack");
    fs::create_directory_symlink("..", dir / "tree/a/b/up");
    fs::create_directory_symlink(dir / "elsewhere", dir / "tree/c/away");

    const RunResult plain = host({"convert", "tree", "--out-dir", "out"}, dir.path());
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_TRUE(contains(plain.err, "tree: is a folder but no Photo CD disc")) << plain.err;
    EXPECT_TRUE(contains(plain.err, "-r")) << plain.err;

    const RunResult r = host({"convert", "-r", "tree", "--out-dir", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(dir / "out"),
              (std::vector<std::string>{"TOP-L3.png", "a/b/x-L3.png", "c/Y-L3.png"}));
    expectReaderPicture(dir / "out/a/b/x-L3.png", dir / "tree/a/b/x.pcd", 3);
    expectReaderPicture(dir / "out/c/Y-L3.png", dir / "tree/c/Y.PCD", 3);

    // A folder with nothing to convert is a failure that says so.
    fs::create_directories(dir / "empty");
    const RunResult none = host({"convert", "-r", "empty", "--out-dir", "out2"}, dir.path());
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_TRUE(contains(none.err, "empty: no Photo CD image pack in it")) << none.err;
}

struct Stamp {
    ino_t inode;
    int64_t modified;  // nanoseconds
};

std::map<std::string, Stamp> stampsOf(const fs::path& root) {
    std::map<std::string, Stamp> stamps;
    for (const std::string& name : treeOf(root)) {
        struct stat info {};
        EXPECT_EQ(stat((root / name).c_str(), &info), 0) << name;
        stamps[name] = Stamp{info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                              info.st_mtim.tv_nsec};
    }
    return stamps;
}

// A re-run with --skip-existing writes nothing: every output keeps its
// inode and its time. One that is missing is written again, alone.
TEST(SkipExisting, AReRunWritesNothingAndFillsOnlyWhatIsMissing) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    const RunResult first = host({"convert", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::map<std::string, Stamp> before = stampsOf(dir / "OUT");
    ASSERT_EQ(before.size(), 3u);
    // Times that could not tell a rewrite apart would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const RunResult again =
        host({"convert", "--skip-existing", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    const std::map<std::string, Stamp> after = stampsOf(dir / "OUT");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, stamp] : before) {
        EXPECT_EQ(after.at(name).inode, stamp.inode) << name;
        EXPECT_EQ(after.at(name).modified, stamp.modified) << name;
    }
    EXPECT_TRUE(
        contains(again.err, "0 written, 3 skipped (present), 1 skipped (not an image pack)"))
        << again.err;
    EXPECT_TRUE(contains(again.out + again.err,
                         "OUT/d2/PHOTO_CD/IMAGES/IMG0001-L3.png exists, skipped (--skip-existing)"))
        << again.out << again.err;

    fs::remove(dir / "OUT/d1/PHOTO_CD/IMAGES/IMG0002-L3.png");
    const RunResult fill =
        host({"convert", "--skip-existing", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    ASSERT_EQ(fill.status, 0) << fill.err;
    EXPECT_TRUE(contains(fill.err, "1 written, 2 skipped (present)")) << fill.err;
    expectReaderPicture(dir / "OUT/d1/PHOTO_CD/IMAGES/IMG0002-L3.png",
                        dir / "d1/PHOTO_CD/IMAGES/IMG0002.PCD", 3);
    EXPECT_EQ(stampsOf(dir / "OUT").at("d1/PHOTO_CD/IMAGES/IMG0001-L3.png").inode,
              before.at("d1/PHOTO_CD/IMAGES/IMG0001-L3.png").inode);
}

// A mirrored folder that is a link leading out of the output folder is
// not written through: the folder it leads to stays empty, and the other
// disc is still converted.
TEST(WholeDiscs, ALinkedFolderLeadingOutOfTheOutputFolderIsRefused) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    fs::create_directories(dir / "OUT");
    fs::create_directories(dir / "victim");
    fs::create_directory_symlink(dir / "victim", dir / "OUT/d1");
    const RunResult r = host({"convert", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "will not write through OUT/d1")) << r.err;
    EXPECT_TRUE(listDir(dir / "victim").empty());
    EXPECT_EQ(treeOf(dir / "OUT/d2"), (std::vector<std::string>{"PHOTO_CD/IMAGES/IMG0001-L3.png"}));

    // A link that stays inside the output folder is gone through (d2's
    // picture, written above, stays).
    fs::remove(dir / "OUT/d1");
    fs::create_directories(dir / "OUT/real");
    fs::create_directory_symlink("real", dir / "OUT/d1");
    const RunResult inside = host({"convert", "-n", "d1", "d2", "--out-dir", "OUT"}, dir.path());
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(treeOf(dir / "OUT/real"),
              (std::vector<std::string>{"PHOTO_CD/IMAGES/IMG0001-L3.png",
                                        "PHOTO_CD/IMAGES/IMG0002-L3.png"}));
}

// Forty large pictures on two threads, SIGINT once the first is written:
// the program ends by that signal (a shell sees 130), begins nothing new,
// leaves no temporary file, says how many it wrote, and every picture it
// left is whole.
TEST(StopSignal, AnInterruptedBatchLeavesOnlyWholePictures) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j", "2", "--level", "5", "--out-dir", "out"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "S" + std::to_string(100 + i) + ".PCD";
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / name);
        args.push_back(name);
    }
    fs::create_directories(dir / "out");
    auto finished = [&]() {
        size_t n = 0;
        for (const std::string& name : listDir(dir / "out")) n += name[0] != '.';
        return n;
    };
    bool signalled = false;
    ChildHooks hooks;
    hooks.whileRunning = [&](pid_t pid) {
        for (;;) {
            if (finished() >= 1) {
                signalled = kill(pid, SIGINT) == 0;
                return;
            }
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const RunResult r = hostWithHooks(args, dir.path(), hooks);
    ASSERT_TRUE(signalled) << "the batch ended before a picture was written";
    EXPECT_EQ(r.status, 130) << r.err;
    const std::vector<std::string> names = listDir(dir / "out");
    for (const std::string& name : names) EXPECT_NE(name[0], '.') << "a temporary file: " << name;
    EXPECT_LT(names.size(), 40u) << "the batch went on after the signal";
    std::smatch said;
    ASSERT_TRUE(std::regex_search(r.err, said,
                                  std::regex("stopped by SIGINT: ([0-9]+) written, ([0-9]+) of 40 "
                                             "files not finished")))
        << r.err;
    EXPECT_EQ(std::stoul(said[1]), names.size()) << r.err;
    EXPECT_EQ(std::stoul(said[2]), 40 - names.size()) << r.err;
    const Image want = readerPicture(OVPCD_TEST_SAMPLE_PACK, 5);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Image got = readPng(dir / "out" / name);
        ASSERT_EQ(got.width, 3072);
        ASSERT_EQ(got.height, 2048);
        EXPECT_TRUE(got.rgb == want.rgb);
    }
}

// On a terminal the bar is there before the first file is done; for a
// single file it counts the rows as they come.
TEST(Progress, TheBarShowsAtOnceAndCountsTheRowsOfASingleFile) {
    ScratchDir dir;
    makePack(dir / "A.PCD", plasma(61));
    makePack(dir / "B.PCD", plasma(62));
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult batch = host({"convert", "-j1", "A.PCD", "B.PCD"}, dir.path(), terminal);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err.rfind("\r[..............................] 0/2 files", 0), 0u) << batch.err;

    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "BIG.PCD");
    const RunResult single =
        host({"convert", "--level", "5", "BIG.PCD", "-o", "big.png"}, dir.path(), terminal);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.err.rfind("\r[..............................] 0/1 files", 0), 0u)
        << single.err;
    // The counts shown while the rows come: rising, below the whole, and
    // the whole at last.
    std::vector<int> shown;
    const std::regex rows("\\] ([0-9]+)/2048 rows");
    for (auto it = std::sregex_iterator(single.err.begin(), single.err.end(), rows);
         it != std::sregex_iterator(); ++it)
        shown.push_back(std::stoi((*it)[1]));
    ASSERT_GE(shown.size(), 3u) << single.err;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << single.err;
    EXPECT_LT(shown.front(), 2048) << single.err;
    EXPECT_EQ(shown.back(), 2048) << single.err;
    EXPECT_TRUE(contains(single.err, "] 1/1 files")) << single.err;
}

// A disc folder as a scratched disc's copy leaves it: a pack cut inside
// its header and one cut inside its pictures are named with the reason,
// also under -q, and fail the run; the overview pack and a file without
// the signature are left out without a word and counted apart.
TEST(WholeDiscs, ACutPackOfADiscIsNamedAndFailsTheRun) {
    ScratchDir dir;
    const fs::path images = dir / "disc/PHOTO_CD/IMAGES";
    fs::create_directories(images);
    writeOverview(dir / "disc/PHOTO_CD/OVERVIEW.PCD");
    makePack(images / "IMG0001.PCD", plasma(81));
    const std::string whole = readFile(images / "IMG0001.PCD");
    writeFile(images / "IMG0002.PCD", whole.substr(0, 1500));
    writeFile(images / "IMG0003.PCD", whole.substr(0, 30000));
    writeFile(images / "NOTES.PCD", "not a pack at all\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "disc", "--out-dir", "out"},
          std::vector<std::string>{"convert", "disc", "--out-dir", "quiet", "-q"},
          std::vector<std::string>{"convert", "-r", "disc", "--out-dir", "all"}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = host(args, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "IMAGES/IMG0002.PCD: not a Photo CD image pack")) << r.err;
        EXPECT_TRUE(contains(r.err, "IMAGES/IMG0003.PCD: the image pack could not be read"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "2 of 3 files failed")) << r.err;
        EXPECT_FALSE(contains(r.err, "NOTES") || contains(r.err, "OVERVIEW")) << r.err;
        if (args.back() != "-q") {
            EXPECT_TRUE(contains(r.err, args[1] == "-r" ? "2 skipped (not an image pack)"
                                                        : "1 skipped (not an image pack)"))
                << r.err;
        }
    }
    expectReaderPicture(dir / "out/IMG0001-L3.png", images / "IMG0001.PCD", 3);
}

// probe and info take a disc and -r as convert does.
TEST(WholeDiscs, ProbeAndInfoTakeADiscAndSearchFoldersWithR) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    fs::create_directories(dir / "tree/deep");
    makePack(dir / "tree/deep/Z.PCD", plasma(91));
    const RunResult probe = host({"probe", "d1"}, dir.path());
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out.find("d1/PHOTO_CD/IMAGES/IMG0001.PCD: Photo CD image pack, 4 levels"), 0u)
        << probe.out;
    EXPECT_TRUE(contains(probe.out, "d1/PHOTO_CD/IMAGES/IMG0002.PCD: Photo CD image pack"))
        << probe.out;
    EXPECT_FALSE(contains(probe.out + probe.err, "README")) << probe.out << probe.err;

    const RunResult info = host({"info", "d1", "d2", "--json"}, dir.path());
    EXPECT_EQ(info.status, 0) << info.err;
    for (const char* pack : {"d1/PHOTO_CD/IMAGES/IMG0001.PCD", "d1/PHOTO_CD/IMAGES/IMG0002.PCD",
                             "d2/PHOTO_CD/IMAGES/IMG0001.PCD"})
        EXPECT_TRUE(contains(info.out, std::string("{\"file\": \"") + pack + "\"")) << info.out;

    for (const char* command : {"probe", "info"}) {
        SCOPED_TRACE(command);
        const RunResult plain = host({command, "tree"}, dir.path());
        EXPECT_EQ(plain.status, 1) << plain.err;
        EXPECT_TRUE(contains(plain.err, "tree: is a folder but no Photo CD disc")) << plain.err;
        const RunResult deep = host({command, "-r", "tree"}, dir.path());
        EXPECT_EQ(deep.status, 0) << deep.err;
        EXPECT_TRUE(contains(deep.out, "Z.PCD")) << deep.out;
    }
}

// The bar says how fast the work goes and how long the rest takes, once a
// file (or for a single file, a row) is done; a batch ends with its
// summary and the time it took, unless -q; a single picture's line says
// it all.
TEST(Progress, TheBarShowsTheRateAndTheTimeLeftAndABatchEndsWithItsSummary) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j1", "--out-dir", "out"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "R" + std::to_string(i) + ".PCD";
        makePack(dir / name, plasma(101 + i));
        args.push_back(name);
    }
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult batch = host(args, dir.path(), terminal);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(std::regex_search(
        batch.err, std::regex("\\] 1/3 files, [0-9.]+ files/s, [0-9.]+ s left")))
        << batch.err;
    EXPECT_TRUE(std::regex_search(batch.err, std::regex("\\] 3/3 files, [0-9.]+ files/s\r")))
        << batch.err;

    args.push_back("--overwrite");
    const RunResult plain = host(args, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(std::regex_search(plain.err, std::regex("\n3 written, 0 failed in [0-9.]+ s\n$")))
        << plain.err;
    args.push_back("-q");
    const RunResult quiet = host(args, dir.path());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const RunResult single = host({"convert", "R0.PCD", "-o", "one.png"}, dir.path());
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.err, "R0.PCD: level 3 (768x512) -> one.png\n");

    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "BIG.PCD");
    const RunResult rows =
        host({"convert", "--level", "5", "BIG.PCD", "-o", "big.png"}, dir.path(), terminal);
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_TRUE(std::regex_search(
        rows.err, std::regex("\\] [0-9]+/2048 rows, [0-9.]+ rows/s, [0-9.]+ s left")))
        << rows.err;
}

// Stopped on a terminal: the files in flight are dropped, and the bar
// never counts them as done.
TEST(StopSignal, TheBarCountsOnlyTheFilesFinished) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j", "2", "--level", "5", "--out-dir", "out"};
    for (int i = 0; i < 20; ++i) {
        const std::string name = "S" + std::to_string(100 + i) + ".PCD";
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / name);
        args.push_back(name);
    }
    fs::create_directories(dir / "out");
    auto finished = [&]() {
        size_t n = 0;
        for (const std::string& name : listDir(dir / "out")) n += name[0] != '.';
        return n;
    };
    bool signalled = false;
    RunOptions terminal;
    terminal.stderrTerminal = true;
    terminal.whileRunning = [&](pid_t pid) {
        for (;;) {
            if (finished() >= 1) {
                signalled = kill(pid, SIGINT) == 0;
                return;
            }
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const RunResult r = host(args, dir.path(), terminal);
    ASSERT_TRUE(signalled) << "the batch ended before a picture was written";
    EXPECT_EQ(r.status, 130) << r.err;
    std::vector<unsigned long> counted;
    const std::regex bar("\\] ([0-9]+)/20 files");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), bar);
         it != std::sregex_iterator(); ++it)
        counted.push_back(std::stoul((*it)[1]));
    ASSERT_FALSE(counted.empty()) << r.err;
    EXPECT_EQ(counted.back(), finished()) << r.err;
}

}  // namespace
}  // namespace hosttest

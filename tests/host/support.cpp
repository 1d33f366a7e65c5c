/*
 * Gives the host tests their tools: running a program and capturing what it did, making and
 * altering packs, and reading pictures into one form. A test usually works in a scratch folder,
 * builds a pack there with ImageMagick, starts the host and compares its output with what the
 * reader library gives for the same pack. Pictures from PNG, PPM and the reader all end as RGB,
 * top row first, so they compare byte for byte. Trouble in a helper is reported through
 * GoogleTest, and the helpers that return a value then hand back an empty or default one.
 */
#include "tests/host/support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/pcdlib/reader/reader.h"
#include "services/pcdlib.h"

extern char** environ;

namespace hosttest {

namespace {

// mkstemp replaces the X's in the string itself and creates the file, so the name is taken from
// then on. The descriptor is closed at once because the child's output is opened again by name;
// hostWithHooks opens it without O_CREAT and so needs the file to exist.
fs::path capturePath(const char* what) {
    std::string pattern =
        (fs::temp_directory_path() / ("pcdhost-test-" + std::string(what) + "-XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

}  // namespace

// path_ is set only once the folder exists, so an empty path_ tells the destructor that there is
// nothing to remove.
ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "pcdhost-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    // The error_code form of remove_all reports failure without throwing a filesystem_error, which
    // must not leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Starts the program with posix_spawn, waits for it and collects its status and both outputs. A
// signal death gives 128 plus the signal number, as in a shell: SIGKILL, 9, gives 137.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
    RunResult result;
    const fs::path dir = options.workDir;
    // The child's output goes to files outside the folders it works in, so
    // that a test can list those folders exactly.
    const fs::path outFile = capturePath("out");
    const fs::path errFile = capturePath("err");

    std::vector<std::string> env;
    // A filter set in the tester's own environment must not reach the child. The 13 characters
    // compared include the '=', so a longer variable name with the same beginning is kept. Entries
    // from options.env are added after this, so a test can still set the variable itself.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OVPCD_FILTER=", 13) != 0) env.emplace_back(*e);
    for (const std::string& extra : options.env) env.push_back(extra);
    // These pointers refer into the strings of env, which must not grow or change from here until
    // the child has started. The same holds for argv and argvStore below.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This process keeps the master side of the pseudo-terminal and the child opens the other
    // side, by name, as its stderr. O_NOCTTY keeps either open from making it a controlling
    // terminal.
    int terminal = -1;
    if (options.stderrTerminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            if (terminal >= 0) close(terminal);
            return result;
        }
        posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // File actions run in the order they were added, so the outputs are opened before the child
    // changes folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    // A size limit is inherited through exec; writes past it then fail with
    // EFBIG instead of raising SIGXFSZ, which the child inherits as ignored.
    rlimit saved{};
    // The limit is lowered in this process just for the spawn, since the child inherits it, and is
    // put back straight after. Only the soft limit changes: raising it again up to the untouched
    // hard limit needs no privilege.
    if (options.fileSizeLimit != 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = options.fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Undoes the inherited ignoring of SIGXFSZ in the child, so that a write past the limit raises
    // the signal with its default action.
    if (options.fileSizeSignalDefault) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (options.fileSizeLimit != 0) setrlimit(RLIMIT_FSIZE, &saved);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so the message is made from
    // its result.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        if (terminal >= 0) close(terminal);
        return result;
    }
    // The hook runs before waitpid, so the pid still belongs to this child even if it has already
    // ended.
    if (options.whileRunning) options.whileRunning(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outFile);
    // With a terminal as stderr nothing was written to errFile, so this is empty and the
    // terminal's text is appended below.
    result.err = readFile(errFile);
    if (terminal >= 0) {
        // What the child wrote waits in the terminal (read only now, so a
        // child must write no more than the terminal buffers, a few KiB);
        // with the child gone the reads end in EIO.
        fcntl(terminal, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<size_t>(n));
        close(terminal);
    }
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return result;
}

RunResult host(const std::vector<std::string>& args, const fs::path& workDir,
               const RunOptions& extra) {
    // The workDir argument wins over any workDir in extra.
    RunOptions options = extra;
    options.workDir = workDir;
    return run(OVPCD_TEST_PCDHOST, args, options);
}

// Uses fork instead of posix_spawn so that the child can be held before it becomes the host. It
// waits on the gate pipe until beforeStart has returned, then sets up its descriptors, umask,
// folder and signals and calls execve.
RunResult hostWithHooks(const std::vector<std::string>& args, const fs::path& workDir,
                        const ChildHooks& hooks) {
    RunResult result;
    const fs::path outFile = capturePath("out");
    const fs::path errFile = capturePath("err");
    std::vector<std::string> argvStore{OVPCD_TEST_PCDHOST};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OVPCD_FILTER=", 13) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Everything the child needs is opened here: after fork it only makes
    // calls that are safe there.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Each descriptor is close-on-exec, but the copies dup2 makes in the child are not, so the
    // host starts with just 0, 1 and 2 from this set.
    int out = open(outFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int err = open(errFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int outPipe[2] = {-1, -1};
    // In this case stdout never reaches outFile, and result.out comes back empty.
    if (hooks.stdoutClosedPipe && pipe2(outPipe, O_CLOEXEC) == 0) {
        close(out);
        out = outPipe[1];
        close(outPipe[0]);  // nobody reads: every write fails with EPIPE
    }
    int gate[2] = {-1, -1};
    if (in < 0 || out < 0 || err < 0 || pipe2(gate, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot prepare the child: " << std::strerror(errno);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        char go = 0;
        // The child must drop its own copy of the write end, or the read below could never see end
        // of file. If the parent goes away without sending the byte, the read returns 0 and the
        // child exits with 126.
        close(gate[1]);
        if (read(gate[0], &go, 1) != 1) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A negative umask means that the inherited one stays.
        if (hooks.umask >= 0) umask(static_cast<mode_t>(hooks.umask));
        if (chdir(workDir.c_str()) != 0) _exit(126);
        // The child starts with the default dispositions whatever this
        // process set.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice. 127 marks a failed exec,
        // 126 a failure before it.
        _exit(127);
    }
    close(gate[0]);
    close(in);
    close(out);
    close(err);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(gate[1]);
        return result;
    }
    // The child exists here but is still blocked on the gate, so what this hook does is in place
    // before the host's first instruction.
    if (hooks.beforeStart) hooks.beforeStart(pid);
    const char go = 1;
    if (write(gate[1], &go, 1) != 1) ADD_FAILURE() << "cannot start the child";
    close(gate[1]);
    if (hooks.whileRunning) hooks.whileRunning(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return result;
}

// Cuts the first summary line out of a report, since its part after "in" varies from run to run.
// From "a\n3 written, 1 failed in 0.2 s\nb\n" it returns "a\nb\n" and sets summary to "3 written,
// 1 failed". Without such a line the report comes back unchanged and summary is cleared.
std::string withoutSummary(const std::string& report, std::string* summary) {
    static const std::regex line("(^|\n)([0-9]+ written[^\n]*, [0-9]+ failed) in [^\n]*\n");
    std::smatch found;
    if (!std::regex_search(report, found, line)) {
        if (summary != nullptr) summary->clear();
        return report;
    }
    if (summary != nullptr) *summary = found[2];
    // The match took in the newline before the line, if there was one; found[1] puts it back so
    // that the neighbouring lines do not run together.
    return found.prefix().str() + found[1].str() + found.suffix().str();
}

// ASSERT_ macros need a void function and leave only that function: after a failure here the
// caller goes on.
void imagemagick(const std::vector<std::string>& args) {
    const fs::path dir = fs::temp_directory_path();
    RunOptions options;
    options.workDir = dir;
    const RunResult r = run(OVPCD_TEST_IMAGEMAGICK, args, options);
    ASSERT_EQ(r.status, 0) << "ImageMagick failed: " << r.err;
}

// The source arguments come first and the output last, as ImageMagick expects. The "PCD:" prefix
// fixes the format whatever the file is called. As a failure in imagemagick() does not return from
// here, the existence check is made separately.
void makePack(const fs::path& pack, const std::vector<std::string>& source) {
    std::vector<std::string> args = source;
    args.push_back("-strip");
    args.push_back("PCD:" + pack.string());
    imagemagick(args);
    ASSERT_TRUE(fs::exists(pack)) << pack;
}

void setOrientationBits(const fs::path& pack, int bits) {
    std::string bytes = readFile(pack);
    ASSERT_GT(bytes.size(), 0xE02u);
    // Only the low two bits change: with bits 1, a byte 0x4A becomes 0x48 and then 0x49.
    bytes[0xE02] = static_cast<char>((static_cast<uint8_t>(bytes[0xE02]) & ~3u) | (bits & 3));
    writeFile(pack, bytes);
}

Image readPng(const fs::path& file) {
    Image image;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        ADD_FAILURE() << file << ": " << png.message;
        return image;
    }
    // The host writes plain 8-bit RGB; anything else is a fault of its own.
    EXPECT_EQ(png.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << file;
    // The format was checked above while it still held the file's own; from here it is the format
    // asked of libpng, and PNG_IMAGE_SIZE depends on it, so it must be set before the buffer is
    // sized.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << file << ": " << png.message;
        png_image_free(&png);
        return image;
    }
    image.width = static_cast<int32_t>(png.width);
    image.height = static_cast<int32_t>(png.height);
    image.rgb = std::move(pixels);
    return image;
}

Image readPpm(const fs::path& file) {
    Image image;
    const std::string bytes = readFile(file);
    int width = 0;
    int height = 0;
    int maxval = 0;
    int headerEnd = 0;
    // sscanf does not count %n, hence 3 for the three numbers. headerEnd stays 0 when the scan
    // stops before reaching it.
    if (std::sscanf(bytes.c_str(), "P6\n%d %d\n%d\n%n", &width, &height, &maxval, &headerEnd) !=
            3 ||
        headerEnd == 0 || maxval != 255) {
        ADD_FAILURE() << file << ": not a binary 8-bit PPM";
        return image;
    }
    // The file must end exactly with the last pixel: a 2x2 picture has an 11-byte header and 12
    // bytes of pixels, 23 in all.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (bytes.size() != static_cast<size_t>(headerEnd) + size) {
        ADD_FAILURE() << file << ": " << bytes.size() << " bytes for a " << width << "x" << height
                      << " picture";
        return image;
    }
    image.width = width;
    image.height = height;
    image.rgb.assign(bytes.begin() + headerEnd, bytes.end());
    return image;
}

// The reference picture: the same pack read through the library, without the host program. Level
// and orientation are set before the size is asked, and the handle is closed on each path once it
// has opened.
Image readerPicture(const fs::path& pack, int32_t level) {
    Image image;
    PcdHandle handle = nullptr;
    if (PcdOpen(pack.c_str(), &handle) != 0) {
        ADD_FAILURE() << "the reader cannot open " << pack;
        return image;
    }
    int32_t orientation = 0;
    if (PcdSelectLevel(handle, level) != 0 || PcdQueryOrientation(handle, &orientation) != 0 ||
        PcdApplyOrientation(handle, orientation) != 0) {
        ADD_FAILURE() << "the reader cannot prepare level " << level << " of " << pack;
        PcdClose(handle);
        return image;
    }
    int32_t width = 0;
    int32_t height = 0;
    pcd::pictureSize(*handle, width, height);
    const size_t stride = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> bgr(stride * static_cast<size_t>(height));
    // The order is top, left, bottom, right. The fields are 16-bit, so neither side may exceed
    // 32767.
    const LevelRect rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    const PcdStatus status = PcdReadArea(handle, &rect, bgr.data(), static_cast<int32_t>(stride));
    PcdClose(handle);
    if (status != 0) {
        ADD_FAILURE() << "the reader cannot read level " << level << " of " << pack;
        return image;
    }
    image.width = width;
    image.height = height;
    image.rgb.resize(bgr.size());
    // The reader's buffer holds the bottom row first, each pixel B, G, R.
    for (int32_t y = 0; y < height; ++y) {
        // In a picture of 3 rows, output row 0 comes from buffer row 2 and output row 2 from
        // buffer row 0.
        const uint8_t* in = bgr.data() + static_cast<size_t>(height - 1 - y) * stride;
        uint8_t* out = image.rgb.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image;
}

// Averages each channel over columns x0 to x1-1 and rows y0 to y1-1. The rectangle must lie inside
// the image and hold at least one pixel, as the sum is divided by its area.
std::vector<double> meanColour(const Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<double> sum(3, 0.0);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            for (size_t c = 0; c < 3; ++c)
                sum[c] += image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(x)) *
                                        3 +
                                    c];
    const double n = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
    for (double& s : sum) s /= n;
    return sum;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Names only, without descending into subfolders. They are sorted because directory iteration has
// no fixed order, so a test can compare the whole list. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hosttest

// What the host's end-to-end tests share: a scratch folder, running the
// real pcdhost and ImageMagick as child processes, reading their pictures
// back, and the pixels the image-pack reader itself delivers.
#ifndef OVPCD_TESTS_HOST_SUPPORT_H
#define OVPCD_TESTS_HOST_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hosttest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

struct RunOptions {
    fs::path workDir;  // empty: the scratch folder of the call
    std::vector<std::string> env;  // extra NAME=VALUE entries
    uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE of the child; 0: none
    // SIGXFSZ as the system sets it (the end of the program) rather than ignored.
    bool fileSizeSignalDefault = false;
    bool stderrTerminal = false;  // stderr on a pseudo-terminal instead of a file
    // Called with the child's process id once it runs; the child is waited
    // for after it returns.
    std::function<void(pid_t)> whileRunning;
};

// Runs `program` with `args` (stdin from /dev/null) and collects its output.
// OVPCD_FILTER is taken out of the child's environment unless `env` sets it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// What a test does around a pcdhost run it needs to reach into.
struct ChildHooks {
    // Called with the child's process id before the child runs.
    std::function<void(pid_t)> beforeStart;
    // Called once the child runs; the child is waited for after it returns.
    std::function<void(pid_t)> whileRunning;
    int umask = -1;  // the child's umask; -1: this process's
    bool stdoutClosedPipe = false;  // stdout a pipe whose reading end is closed
};

// pcdhost with `args` in `workDir`, started by fork and exec so that the
// hooks can act on it.
RunResult hostWithHooks(const std::vector<std::string>& args, const fs::path& workDir,
                        const ChildHooks& hooks);

// pcdhost with `args`, in `workDir`.
RunResult host(const std::vector<std::string>& args, const fs::path& workDir,
               const RunOptions& extra = {});

// ImageMagick with `args`; fails the test when it does not succeed.
void imagemagick(const std::vector<std::string>& args);

// Writes an image pack of the picture that ImageMagick's `source` arguments
// make (for instance {"-size", "384x256", "plasma:fractal"}).
void makePack(const fs::path& pack, const std::vector<std::string>& source);

// Sets the orientation bits of a pack's attribute byte (0 upright, 1 turned
// counter-clockwise, 2 half turn, 3 clockwise, as the reader counts them).
void setOrientationBits(const fs::path& pack, int bits);

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // rows top first, R G B
};

// Decoded with libpng; the PNG must be 8-bit RGB.
Image readPng(const fs::path& file);
// A binary P6 file with maxval 255.
Image readPpm(const fs::path& file);
// The picture as the image-pack reader delivers it at `level`, with the
// orientation the pack asks for applied, turned into rows top first, RGB.
Image readerPicture(const fs::path& pack, int32_t level);

// Mean colour of the rectangle [x0, x1) x [y0, y1).
std::vector<double> meanColour(const Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// convert's report without the closing summary of a batch ("3 written,
// 0 failed in 0.2 s"), whose time differs from run to run; `summary` (when
// given) gets that line without its time ("3 written, 0 failed").
std::string withoutSummary(const std::string& report, std::string* summary = nullptr);

std::string readFile(const fs::path& file);
void writeFile(const fs::path& file, const std::string& bytes);
// Names of the entries of a folder (hidden ones included), sorted.
std::vector<std::string> listDir(const fs::path& dir);

}  // namespace hosttest

#endif

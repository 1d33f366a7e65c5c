// pcdhost: loads the Photo CD filter as the toolkit's file-loading layer
// does, and uses it to probe, describe and convert Photo CD image packs.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define PCDHOST_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define PCDHOST_ISATTY(fd) isatty(fd)
#endif

#include "filter/ovpcd.h"
#include "host/deep_output.h"
#include "host/filter_library.h"
#include "host/image_file.h"
#include "host/parallel.h"
#include "host/picture.h"
#include "host/results.h"

namespace fs = std::filesystem;
using namespace pcdhost;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void printHelp() {
    std::printf(
        "Usage: pcdhost [--filter PATH] COMMAND [OPTIONS] FILE...\n"
        "\n"
        "Reads Photo CD image packs (.PCD) through the OVPCD filter, which it loads\n"
        "at run time like the toolkit's file-loading layer does.\n"
        "\n"
        "Commands:\n"
        "  probe FILE...       tell whether each file is a Photo CD image pack and\n"
        "                      list the levels it holds with their sizes\n"
        "  info FILE           describe the picture at one level\n"
        "  convert FILE...     write the picture of each file at one level (or all)\n"
        "                      as PNG or PPM; several files are converted in parallel\n"
        "\n"
        "Options:\n"
        "  --level N|max|all   level 0 (96x64) to 5 (3072x2048); 'max' is the largest\n"
        "                      level the file holds, 'all' every one (convert only).\n"
        "                      Default: the filter's default level\n"
        "  -o, --output FILE   output file (convert, one input file and one level)\n"
        "  --out-dir DIR       folder for the output files (made if missing);\n"
        "                      default: the current folder\n"
        "  --format png|ppm    output format; default %s, or that of the -o name\n"
        "  --depth 8|16        bits per channel (convert); 16 writes PNG of the pack's\n"
        "                      R'G'B', 0..65535 = 0..1.402 x white (Linux only). Default 8\n"
        "  -j, --jobs N        files converted at once; default: one per processor\n"
        "  --filter PATH       the filter library; default: $OVPCD_FILTER, else %s\n"
        "  -h, --help          show this help\n"
        "\n"
        "Output files are named after the input: IMG0001.PCD at level 3 gives\n"
        "IMG0001-L3.png. A file is written under a temporary name and renamed when\n"
        "complete, so a failed conversion leaves no partial picture.\n"
        "%s"
        "\n"
        "Exit status: 0 when everything succeeded, 1 when a file failed (the others\n"
        "are still done), 2 for a usage error.\n",
        pngAvailable() ? "png" : "ppm",
#if defined(_WIN32)
        "OVPCD.DLL",
#else
        "libovpcd.so next to this program",
#endif
        pngAvailable() ? "" : "This build writes PPM only (no PNG support on this platform).\n");
}

struct UsageError {
    std::string message;
};

enum class LevelChoice { Default, Number, Max, All };

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string filter;
    LevelChoice levelChoice = LevelChoice::Default;
    int32_t level = -1;
    std::string output;
    std::string outDir;
    std::optional<ImageFormat> format;
    unsigned jobs = 0;
    int depth = 8;
    bool help = false;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void parseLevel(const std::string& text, Options& options) {
    if (text == "max") {
        options.levelChoice = LevelChoice::Max;
        return;
    }
    if (text == "all") {
        options.levelChoice = LevelChoice::All;
        return;
    }
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        options.levelChoice = LevelChoice::Number;
        options.level = text[0] - '0';
        return;
    }
    throw UsageError{"unknown level '" + text +
                     "': give a level from 0 (96x64) to 5 (3072x2048), 'max' or 'all'"};
}

Options parse(int argc, char** argv) {
    Options options;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.command.empty())
                options.command = arg;
            else
                options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                inlineValue = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j')) {
            // A short option's value may follow it directly: -j4, -opicture.png.
            name = arg.substr(0, 2);
            inlineValue = arg.substr(2);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            return argv[++i];
        };
        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--filter") {
            options.filter = value();
        } else if (name == "--level") {
            parseLevel(value(), options);
        } else if (name == "-o" || name == "--output") {
            options.output = value();
        } else if (name == "--out-dir") {
            options.outDir = value();
        } else if (name == "--format") {
            const std::string format = lower(value());
            if (format == "png")
                options.format = ImageFormat::Png;
            else if (format == "ppm")
                options.format = ImageFormat::Ppm;
            else
                throw UsageError{"unknown format '" + format + "': use png or ppm"};
        } else if (name == "--depth") {
            const std::string depth = value();
            if (depth != "8" && depth != "16") throw UsageError{"--depth wants 8 or 16, not '" + depth + "'"};
            options.depth = depth == "16" ? 16 : 8;
        } else if (name == "-j" || name == "--jobs") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != 0 || n < 1 || n > 1024)
                throw UsageError{"--jobs wants a number from 1 to 1024, not '" + text + "'"};
            options.jobs = static_cast<unsigned>(n);
        } else {
            throw UsageError{"unknown option " + name};
        }
        if (inlineValue && (name == "-h" || name == "--help"))
            throw UsageError{"option " + name + " takes no value"};
    }
    return options;
}

// Serialises what the workers print, and keeps a progress bar on a
// terminal below the lines.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void success(const std::string& text) {
        Hold hold(lock_);
        clearBar();
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
        drawBar();
    }
    void failure(const std::string& text) {
        Hold hold(lock_);
        clearBar();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        drawBar();
    }
    void fileDone() {
        Hold hold(lock_);
        ++done_;
        clearBar();
        drawBar();
    }
    void finish() {
        Hold hold(lock_);
        clearBar();
        bar_ = false;
    }

private:
    void clearBar() {
        if (bar_) std::fputs("\r\033[K", stderr);
    }
    void drawBar() {
        if (!bar_) return;
        const size_t width = 30;
        const size_t filled = total_ == 0 ? width : done_ * width / total_;
        std::string text = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') +
                           "] " + std::to_string(done_) + "/" + std::to_string(total_) + " files";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    Lock lock_;
    size_t total_;
    size_t done_ = 0;
    bool bar_;
};

// The filter's level scan, with its failure said for a person. A missing
// file or a folder is named as such.
bool checkedScan(const FilterOperations& filter, const std::string& file, LevelScan& scan,
                 std::string& error) {
    scan = scanLevels(filter, file);
    if (scan.result == FLT_SUCCESS) return true;
    std::error_code ec;
    if (scan.result == FLT_ERR_OPEN && !fs::exists(file, ec))
        error = file + ": no such file [" + resultName(scan.result) + "]";
    else if (scan.result == FLT_ERR_OPEN && fs::is_directory(file, ec))
        error = file + ": is a folder, not a file [" + resultName(scan.result) + "]";
    else
        error = file + ": " + resultSentence(Operation::Probe, scan.result);
    return false;
}

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string levelName(int32_t level) {
    return level < 0 ? std::string("?") : std::to_string(level);
}

int runProbe(const FilterLibrary& library, const Options& options) {
    if (options.files.empty()) throw UsageError{"probe needs at least one FILE"};
    const FilterOperations& filter = library.operations();
    int status = kExitOk;
    for (const std::string& file : options.files) {
        LevelScan scan;
        std::string error;
        if (!checkedScan(filter, file, scan, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = kExitFailed;
            continue;
        }
        int32_t count = 0;
        DimensionListRequest countRequest{file.c_str(), nullptr, &count};
        int32_t result = filter.enumDimensions(&countRequest);
        std::vector<Dimension> sizes(PCD_LEVEL_COUNT);
        int32_t listed = 0;
        if (result == FLT_SUCCESS && count >= 1 && count <= PCD_LEVEL_COUNT) {
            DimensionListRequest listRequest{file.c_str(), sizes.data(), &listed};
            result = filter.enumDimensions(&listRequest);
        }
        if (result != FLT_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(),
                         resultSentence(Operation::ListLevels, result).c_str());
            status = kExitFailed;
            continue;
        }
        int32_t present = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) present += scan.has(level);
        if (listed != present || count != present) {
            std::fprintf(stderr,
                         "%s: the filter found %d levels but listed %d sizes; the pack may be "
                         "damaged\n",
                         file.c_str(), present, listed);
            status = kExitFailed;
            continue;
        }
        std::printf("%s: Photo CD image pack, %d level%s\n", file.c_str(), present,
                    present == 1 ? "" : "s");
        size_t j = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            if (!scan.has(level)) continue;
            std::printf("  level %d: %s\n", level, sizeText(sizes[j].width, sizes[j].height).c_str());
            ++j;
        }
    }
    return status;
}

// The level to ask the filter for, or a sentence why the file lacks it.
bool chooseLevels(const Options& options, const LevelScan& scan, const std::string& file,
                  std::vector<int32_t>& levels, std::string& error) {
    levels.clear();
    switch (options.levelChoice) {
    case LevelChoice::Default: levels.push_back(-1); break;
    case LevelChoice::Max: levels.push_back(scan.highest()); break;
    case LevelChoice::All:
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
            if (scan.has(level)) levels.push_back(level);
        break;
    case LevelChoice::Number:
        if (!scan.has(options.level)) {
            const Dimension size = ladderSize(options.level);
            error = file + ": the pack has no level " + std::to_string(options.level) + " (" +
                    sizeText(size.width, size.height) + "); levels present: " + scan.list();
            return false;
        }
        levels.push_back(options.level);
        break;
    }
    return true;
}

// fltInfo at `requested`, and the level the description stands at.
bool describeLevel(const FilterOperations& filter, const std::string& file, int32_t requested,
                   ImageDescription& description, int32_t& level, std::string& error) {
    if (!describe(filter, file, requested, description, error)) {
        error = file + ": " + error;
        return false;
    }
    level = ladderLevelOf(description.width, description.height);
    if (requested >= 0 && level != requested) {
        error = file + ": asked for level " + std::to_string(requested) +
                ", the filter described a picture of " +
                sizeText(description.width, description.height) + " (level " + levelName(level) +
                ")";
        return false;
    }
    return true;
}

int runInfo(const FilterLibrary& library, const Options& options) {
    if (options.files.size() != 1) throw UsageError{"info needs exactly one FILE"};
    if (options.levelChoice == LevelChoice::All)
        throw UsageError{"info describes one level; --level all is for convert"};
    const FilterOperations& filter = library.operations();
    const std::string& file = options.files[0];
    LevelScan scan;
    std::string error;
    std::vector<int32_t> levels;
    ImageDescription description{};
    int32_t level = -1;
    if (!checkedScan(filter, file, scan, error) ||
        !chooseLevels(options, scan, file, levels, error) ||
        !describeLevel(filter, file, levels[0], description, level, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailed;
    }
    std::string requested = levels[0] < 0 ? "the filter's default" : std::to_string(levels[0]);
    char compression[OVPCD_COMPRESSION_CAPACITY + 1] = {};
    for (size_t i = 0; i < OVPCD_COMPRESSION_CAPACITY && description.compression[i] != 0; ++i)
        compression[i] = description.compression[i];
    std::printf("file:            %s\n", file.c_str());
    std::printf("level:           %s (requested: %s; levels present: %s)\n",
                levelName(level).c_str(), requested.c_str(), scan.list().c_str());
    std::printf("size:            %s pixels%s\n",
                sizeText(description.width, description.height).c_str(),
                description.height > description.width ? " (turned upright)" : "");
    std::printf("bits per pixel:  %d\n", description.bitsPerPixel);
    std::printf("image size:      %u bytes\n", description.imageSize);
    std::printf("row order:       %s (viewPerspective %d)\n",
                description.viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? "bottom row first"
                : description.viewPerspective == PERSPECTIVE_TOP_FIRST  ? "top row first"
                                                                         : "unknown",
                description.viewPerspective);
    std::printf("compression:     %s\n", compression);
    std::printf("format id:       %d\n", description.formatId);
    return kExitOk;
}

std::string displayPath(const fs::path& path) {
    return path.string();
}

int runConvert(const FilterLibrary& library, const Options& options) {
    if (options.files.empty()) throw UsageError{"convert needs at least one FILE"};
    if (!options.output.empty() && !options.outDir.empty())
        throw UsageError{"give either -o FILE or --out-dir DIR, not both"};
    if (!options.output.empty() &&
        (options.files.size() != 1 || options.levelChoice == LevelChoice::All))
        throw UsageError{"-o names one output file: use it with one input file and one level, "
                         "or use --out-dir"};
    ImageFormat format = pngAvailable() ? ImageFormat::Png : ImageFormat::Ppm;
    if (options.format) {
        format = *options.format;
    } else if (!options.output.empty()) {
        const std::string extension = lower(fs::path(options.output).extension().string());
        if (extension == ".ppm") format = ImageFormat::Ppm;
        if (extension == ".png") format = ImageFormat::Png;
    }
    if (format == ImageFormat::Png && !pngAvailable())
        throw UsageError{"this build cannot write PNG files; use --format ppm"};
    if (options.depth == 16 && !deepOutputAvailable())
        throw UsageError{"--depth 16 is not available in this build (it needs the Linux Photo CD library)"};
    if (options.depth == 16 && format != ImageFormat::Png) throw UsageError{"--depth 16 writes PNG only"};
    if (options.output.empty()) {
        // Output names come from the input names: two inputs of one name
        // would overwrite each other.
        // Names that differ only in case collide on folders that ignore case.
        std::vector<std::pair<std::string, std::string>> stems;  // folded stem, file
        for (const std::string& file : options.files)
            stems.emplace_back(lower(fs::path(file).stem().string()), file);
        std::stable_sort(stems.begin(), stems.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto twin = std::adjacent_find(stems.begin(), stems.end(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        });
        if (twin != stems.end())
            throw UsageError{"the input files " + twin->second + " and " + std::next(twin)->second +
                             " would get the same output name"};
    }
    fs::path outDir = options.outDir.empty() ? fs::path(".") : fs::path(options.outDir);
    if (!options.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(outDir, ec);
        if (ec || !fs::is_directory(outDir)) {
            std::fprintf(stderr, "pcdhost: cannot use the output folder %s: %s\n", options.outDir.c_str(),
                         ec ? ec.message().c_str() : "not a folder");
            return kExitFailed;
        }
    }

    const FilterOperations& filter = library.operations();
    const size_t total = options.files.size();
    Reporter reporter(total, PCDHOST_ISATTY(2) != 0 && total > 1);
    std::atomic<size_t> failed{0};
    const unsigned jobs = options.jobs != 0 ? options.jobs : processorCount();

    // Each file is done wholly on one thread: the filter keeps the level
    // chosen by fltInfo per thread for the fltLoad that follows.
    auto convertFile = [&](const std::string& file) {
        bool fileFailed = false;
        LevelScan scan;
        std::vector<int32_t> levels;
        std::string error;
        if (!checkedScan(filter, file, scan, error) ||
            !chooseLevels(options, scan, file, levels, error)) {
            reporter.failure(error);
            fileFailed = true;
        }
        for (size_t k = 0; !fileFailed && k < levels.size(); ++k) {
            ImageDescription description{};
            int32_t level = -1;
            Picture picture;
            const bool deep = options.depth == 16;
            if (!describeLevel(filter, file, levels[k], description, level, error) ||
                (!deep && !loadPicture(filter, file, description, picture, error))) {
                if (error.rfind(file + ": ", 0) != 0) error = file + ": " + error;
                reporter.failure(error);
                fileFailed = true;
                break;
            }
            fs::path target = !options.output.empty()
                                  ? fs::path(options.output)
                                  : outDir / (fs::path(file).stem().string() + "-L" +
                                              levelName(level) + extensionOf(format));
            if (deep ? !writeDeepPng(library.path(), file, level, target.string(), picture.width,
                                     picture.height, error)
                     : !writeImage(picture, format, target.string(), error)) {
                reporter.failure(file + ": " + error);
                fileFailed = true;
                break;
            }
            reporter.success(file + ": level " + levelName(level) + " (" +
                             sizeText(picture.width, picture.height) + ") -> " +
                             displayPath(target));
        }
        return !fileFailed;
    };
    auto convertOne = [&](size_t index) {
        const std::string& file = options.files[index];
        bool ok = false;
        try {
            ok = convertFile(file);
        } catch (const std::bad_alloc&) {
            reporter.failure(file + ": not enough memory to convert the picture");
        } catch (const std::exception& failure) {
            reporter.failure(file + ": " + failure.what());
        }
        if (!ok) failed.fetch_add(1);
        reporter.fileDone();
    };
    runParallel(total, jobs, convertOne);
    reporter.finish();
    const size_t failures = failed.load();
    if (failures > 0 && total > 1)
        std::fprintf(stderr, "%zu of %zu files failed\n", failures, total);
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "pcdhost: %s (see pcdhost --help)\n", usage.message.c_str());
        return kExitUsage;
    }
    if (options.help) {
        printHelp();
        return kExitOk;
    }
    if (options.command.empty()) {
        std::fprintf(stderr, "pcdhost: no command given (see pcdhost --help)\n");
        return kExitUsage;
    }
    if (options.command != "probe" && options.command != "info" && options.command != "convert") {
        std::fprintf(stderr, "pcdhost: unknown command '%s' (see pcdhost --help)\n",
                     options.command.c_str());
        return kExitUsage;
    }
    try {
        // Options that only some commands take are usage errors elsewhere.
        if (options.command != "convert" &&
            (!options.output.empty() || !options.outDir.empty() || options.format ||
             options.jobs != 0 || options.depth != 8))
            throw UsageError{"-o, --out-dir, --format, --depth and --jobs are options of convert"};
        if (options.command == "probe" && options.levelChoice != LevelChoice::Default)
            throw UsageError{"probe lists every level; it takes no --level"};
        if (options.files.empty())
            throw UsageError{options.command + " needs a FILE"};

        std::string error;
        std::unique_ptr<FilterLibrary> library =
            FilterLibrary::open(filterPath(options.filter), error);
        if (!library) {
            std::fprintf(stderr, "pcdhost: %s\n", error.c_str());
            return kExitFailed;
        }
        if (options.command == "probe") return runProbe(*library, options);
        if (options.command == "info") return runInfo(*library, options);
        return runConvert(*library, options);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "pcdhost: %s (see pcdhost --help)\n", usage.message.c_str());
        return kExitUsage;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pcdhost: %s\n", failure.what());
        return kExitFailed;
    }
}

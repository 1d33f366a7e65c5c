// convert: each file's picture at the levels asked for, written as PNG or
// PPM; several files at once, each wholly on one thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/commands.h"
#include "host/image_file.h"
#include "host/levels.h"
#include "host/parallel.h"
#include "host/picture.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

std::string displayPath(const fs::path& path) {
    return path.string();
}

ImageFormat chooseFormat(const Options& options) {
    ImageFormat format = pngAvailable() ? ImageFormat::Png : ImageFormat::Ppm;
    if (options.format) {
        format = *options.format;
    } else if (!options.output.empty()) {
        const std::string extension = lowerCase(fs::path(options.output).extension().string());
        if (extension == ".ppm") format = ImageFormat::Ppm;
        if (extension == ".png") format = ImageFormat::Png;
    }
    if (format == ImageFormat::Png && !pngAvailable())
        throw UsageError{"this build cannot write PNG files; use --format ppm"};
    return format;
}

// Output names come from the input names: two inputs of one name would
// overwrite each other. Names that differ only in case collide on folders
// that ignore case.
void refuseTwins(const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::string>> stems;  // folded stem, file
    for (const std::string& file : files)
        stems.emplace_back(lowerCase(fs::path(file).stem().string()), file);
    std::stable_sort(stems.begin(), stems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto twin = std::adjacent_find(stems.begin(), stems.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twin != stems.end())
        throw UsageError{"the input files " + twin->second + " and " + std::next(twin)->second +
                         " would get the same output name"};
}

}  // namespace

int runConvert(const FilterLibrary& library, const Options& options) {
    if (options.files.empty()) throw UsageError{"convert needs at least one FILE"};
    if (!options.output.empty() && !options.outDir.empty())
        throw UsageError{"give either -o FILE or --out-dir DIR, not both"};
    if (!options.output.empty() &&
        (options.files.size() != 1 || options.levelChoice == LevelChoice::All))
        throw UsageError{
            "-o names one output file: use it with one input file and one level, "
            "or use --out-dir"};
    const ImageFormat format = chooseFormat(options);
    if (options.output.empty()) refuseTwins(options.files);
    fs::path outDir = options.outDir.empty() ? fs::path(".") : fs::path(options.outDir);
    if (!options.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(outDir, ec);
        if (ec || !fs::is_directory(outDir)) {
            std::fprintf(stderr, "pcdhost: cannot use the output folder %s: %s\n",
                         options.outDir.c_str(), ec ? ec.message().c_str() : "not a folder");
            return kExitFailed;
        }
    }

    const FilterOperations& filter = library.operations();
    const size_t total = options.files.size();
    Reporter reporter(total, errorsOnTerminal() && total > 1);
    std::atomic<size_t> failed{0};
    const unsigned jobs = options.jobs != 0 ? options.jobs : processorCount();

    // The picture of `file` at `requested`, in `picture`; false with a
    // sentence naming the file in `error`.
    auto decode = [&](const std::string& file, int32_t requested, Picture& picture, int32_t& level,
                      std::string& error) {
        ImageDescription description{};
        if (describeLevel(filter, file, requested, description, level, error) &&
            loadPicture(filter, file, description, picture, error))
            return true;
        if (error.rfind(file + ": ", 0) != 0) error = file + ": " + error;
        return false;
    };
    auto write = [&](const std::string& file, int32_t level, const Picture& picture) {
        const fs::path target = !options.output.empty()
                                    ? fs::path(options.output)
                                    : outDir / (fs::path(file).stem().string() + "-L" +
                                                levelName(level) + extensionOf(format));
        std::string error;
        if (!writeImage(picture, format, target.string(), error)) {
            reporter.failure(file + ": " + error);
            return false;
        }
        reporter.success(file + ": level " + levelName(level) + " (" +
                         sizeText(picture.width, picture.height) + ") -> " + displayPath(target));
        return true;
    };

    // Each file is done wholly on one thread: the filter keeps the level
    // chosen by fltInfo per thread for the fltLoad that follows.
    auto convertFile = [&](const std::string& file) {
        LevelScan scan;
        std::vector<int32_t> levels;
        std::string error;
        if (!checkedScan(filter, file, scan, error) ||
            !chooseLevels(options, scan, file, levels, error)) {
            reporter.failure(error);
            return false;
        }
        if (options.levelChoice == LevelChoice::Max) {
            // A pack may list a level it cannot decode (damaged data): the
            // largest level that does decode is written, and the failure
            // still counts.
            std::string firstError;
            for (int32_t candidate = levels[0]; candidate >= 0; --candidate) {
                if (!scan.has(candidate)) continue;
                Picture picture;
                int32_t level = -1;
                if (!decode(file, candidate, picture, level, error)) {
                    if (firstError.empty()) firstError = error;
                    continue;
                }
                if (!write(file, level, picture)) return false;
                if (firstError.empty()) return true;
                reporter.failure(file + ": level " + levelName(levels[0]) + " failed, level " +
                                 levelName(level) +
                                 " written instead: " + firstError.substr(file.size() + 2));
                return false;
            }
            reporter.failure(firstError);
            return false;
        }
        // Every level asked for is tried: one that does not decode keeps
        // none of the others from being written. A write that fails would
        // fail the same way for the rest.
        bool ok = true;
        for (const int32_t requested : levels) {
            Picture picture;
            int32_t level = -1;
            if (!decode(file, requested, picture, level, error)) {
                reporter.failure(error);
                ok = false;
                continue;
            }
            if (!write(file, level, picture)) return false;
        }
        return ok;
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

}  // namespace pcdhost

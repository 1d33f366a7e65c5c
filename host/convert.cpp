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

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "host/commands.h"
#include "host/deep_output.h"
#include "host/image_file.h"
#include "host/levels.h"
#include "host/native_files.h"
#include "host/parallel.h"
#include "host/picture.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

// -o - : the picture goes to standard output.
constexpr char kStandardOutput[] = "-";

ImageFormat chooseFormat(const Options& options) {
    ImageFormat format = pngAvailable() ? ImageFormat::Png : ImageFormat::Ppm;
    if (options.format) {
        format = *options.format;
    } else if (!options.output.empty()) {
        const std::string extension = lowerCase(utf8Name(nativePath(options.output).extension()));
        if (extension == ".ppm") format = ImageFormat::Ppm;
        if (extension == ".png") format = ImageFormat::Png;
    }
    if (format == ImageFormat::Png && !pngAvailable())
        throw UsageError{"this build cannot write PNG files; use --format ppm"};
    return format;
}

std::string stemOf(const std::string& file) {
    return utf8Name(nativePath(file).stem());
}

// Output names come from the input names: two inputs of one name would
// overwrite each other. Names that differ only in case collide on folders
// that ignore case.
void refuseTwins(const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::string>> stems;  // folded stem, file
    for (const std::string& file : files) stems.emplace_back(lowerCase(stemOf(file)), file);
    std::stable_sort(stems.begin(), stems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto twin = std::adjacent_find(stems.begin(), stems.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twin != stems.end())
        throw UsageError{"the input files " + shownName(twin->second) + " and " +
                         shownName(std::next(twin)->second) + " would get the same output name"};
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
    const bool toStandardOutput = options.output == kStandardOutput;
    const ImageFormat format = chooseFormat(options);
    const bool deep = options.depth == 16;
    if (deep && !deepOutputAvailable())
        throw UsageError{
            "--depth 16 is not available in this build (it needs the Linux Photo CD library)"};
    if (deep && format != ImageFormat::Png) throw UsageError{"--depth 16 writes PNG only"};
    if (options.output.empty()) refuseTwins(options.files);
    const std::string outDir = options.outDir.empty() ? std::string(".") : options.outDir;
    if (!options.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(nativePath(outDir), ec);
        if (ec || fileKind(outDir, true) != FileKind::Folder) {
            std::fprintf(stderr, "pcdhost: cannot use the output folder %s: %s\n",
                         shownName(options.outDir).c_str(),
                         ec ? ec.message().c_str() : "not a folder");
            return kExitFailed;
        }
    }
#if defined(_WIN32)
    if (toStandardOutput) _setmode(_fileno(stdout), _O_BINARY);
#endif

    const FilterOperations& filter = library.operations();
    const size_t total = options.files.size();
    Reporter reporter(total, errorsOnTerminal() && total > 1);
    std::atomic<size_t> failed{0};
    const unsigned jobs = options.jobs != 0 ? options.jobs : processorCount();

    auto targetOf = [&](const std::string& file, int32_t level) {
        if (!options.output.empty()) return options.output;
        return utf8Name(nativePath(outDir) /
                        nativePath(stemOf(file) + "-L" + levelName(level) + extensionOf(format)));
    };

    enum class Done { Written, Kept, DecodeFailed, WriteFailed };
    // One level of `file`: described, its target checked, loaded and
    // written. A failure is said by the caller from `error`, which names
    // the file.
    auto convertLevel = [&](const std::string& file, int32_t requested, int32_t& level,
                            std::string& error) {
        const std::string shown = shownName(file);
        ImageDescription description{};
        if (!describeLevel(filter, file, requested, description, level, error))
            return Done::DecodeFailed;
        const std::string target = targetOf(file, level);
        const std::string arrow = shown + ": level " + levelName(level) + " (" +
                                  sizeText(description.width, description.height) + ") -> ";
        if (!toStandardOutput) {
            // Looked at before the work of decoding; looked at again when
            // the file is put in place.
            const FileKind kind = fileKind(target, false);
            if (kind != FileKind::Missing && kind != FileKind::Regular) {
                error = shown + ": cannot write " + shownName(target) + ": it is " +
                        kindName(kind) + ", not a regular file";
                return Done::WriteFailed;
            }
            if (kind == FileKind::Regular && options.noClobber) {
                reporter.success(shown + ": level " + levelName(level) + ": " + shownName(target) +
                                 " exists, kept (--no-clobber)");
                return Done::Kept;
            }
        }
        Picture picture;
        if (deep ? !readDeepPicture(library.path(), file, level, picture, error)
                 : !loadPicture(filter, file, description, picture, error)) {
            error = shown + ": " + error;
            return Done::DecodeFailed;
        }
        if (toStandardOutput) {
            std::string why;
            if (!writeImageTo(picture, format, stdout, why)) {
                error = shown + ": cannot write the picture to standard output: " + why;
                standardOutputFailureSaid();
                return Done::WriteFailed;
            }
            reporter.notice(arrow + "standard output");
            return Done::Written;
        }
        switch (writeImage(picture, format, target, options.noClobber, error)) {
        case WriteOutcome::Written:
            reporter.success(arrow + shownName(target));
            return Done::Written;
        case WriteOutcome::Kept:
            reporter.success(shown + ": level " + levelName(level) + ": " + shownName(target) +
                             " exists, kept (--no-clobber)");
            return Done::Kept;
        case WriteOutcome::Failed: break;
        }
        error = shown + ": " + error;
        return Done::WriteFailed;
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
                int32_t level = -1;
                const Done done = convertLevel(file, candidate, level, error);
                if (done == Done::DecodeFailed) {
                    if (firstError.empty()) firstError = error;
                    continue;
                }
                if (done == Done::WriteFailed) {
                    reporter.failure(error);
                    return false;
                }
                if (firstError.empty()) return true;
                const std::string prefix = shownName(file) + ": ";
                reporter.failure(prefix + "level " + levelName(levels[0]) + " failed, level " +
                                 levelName(level) +
                                 " written instead: " + firstError.substr(prefix.size()));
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
            int32_t level = -1;
            const Done done = convertLevel(file, requested, level, error);
            if (done == Done::DecodeFailed || done == Done::WriteFailed) {
                reporter.failure(error);
                ok = false;
                if (done == Done::WriteFailed) break;
            }
        }
        return ok;
    };
    auto convertOne = [&](size_t index) {
        const std::string& file = options.files[index];
        bool ok = false;
        try {
            ok = convertFile(file);
        } catch (const std::bad_alloc&) {
            reporter.failure(shownName(file) + ": not enough memory to convert the picture");
        } catch (const std::exception& failure) {
            reporter.failure(shownName(file) + ": " + failure.what());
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

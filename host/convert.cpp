// convert: each file's picture at the levels asked for, written in the
// format asked for as the rows come; several files at once, each wholly on
// one thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <optional>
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
#include "host/inputs.h"
#include "host/levels.h"
#include "host/metadata.h"
#include "host/native_files.h"
#include "host/pack_header.h"
#include "host/parallel.h"
#include "host/picture.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

// -o - : the picture goes to standard output.
constexpr char kStandardOutput[] = "-";

// The format from --format and the -o name's extension, which must agree.
ImageFormat chooseFormat(const Options& options, bool toStandardOutput) {
    std::optional<ImageFormat> format = options.format;
    if (!options.output.empty() && !toStandardOutput) {
        const std::string extension = utf8Name(nativePath(options.output).extension());
        const std::optional<ImageFormat> named = formatOfExtension(extension);
        if (!named && (!extension.empty() || !format))
            throw UsageError{
                (extension.empty()
                     ? "the output name " + shownName(options.output) + " has no extension"
                     : "unknown output extension '" + shownName(extension) + "'") +
                ": use .png, .jpg, .jpeg, .tif, .tiff, .ppm or .pam, or give --format"};
        if (named && format && *named != *format)
            throw UsageError{"--format " + std::string(formatName(*format)) +
                             " contradicts the output name " + shownName(options.output)};
        if (named) format = named;
    }
    const ImageFormat chosen = format.value_or(ImageFormat::Png);
    if (const std::string why = formatUnavailable(chosen); !why.empty()) throw UsageError{why};
    return chosen;
}

std::string stemOf(const std::string& file) {
    return utf8Name(nativePath(file).stem());
}

// Output names come from the input names and folders: two inputs of one
// name in one output folder would overwrite each other. Names that differ
// only in case collide on folders that ignore case.
void refuseTwins(const std::vector<std::string>& files, const std::vector<fs::path>& below) {
    std::vector<std::pair<std::string, std::string>> stems;  // folded target, file
    for (size_t i = 0; i < files.size(); ++i)
        stems.emplace_back(lowerCase(utf8Name(below[i] / nativePath(stemOf(files[i])))), files[i]);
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
    const Inputs inputs = gatherInputs(options.files, options.recursive);
    const std::vector<std::string>& files = inputs.files;
    if (!options.output.empty() &&
        (files.size() + inputs.errors.size() != 1 || options.levelChoice == LevelChoice::All))
        throw UsageError{
            "-o names one output file: use it with one input file and one level, "
            "or use --out-dir"};
    const bool toStandardOutput = options.output == kStandardOutput;
    const ImageFormat format = chooseFormat(options, toStandardOutput);
    const bool deep = options.depth == 16;
    if (deep && !deepOutputAvailable())
        throw UsageError{
            "--depth 16 is not available in this build (it needs the Linux Photo CD library)"};
    if (deep && !formatHasDepth16(format))
        throw UsageError{"--depth 16 is not available for " + std::string(formatName(format)) +
                         ": use png, tiff, ppm or pam"};
    if (options.quality && format != ImageFormat::Jpeg)
        throw UsageError{"--quality is an option of JPEG output"};
    if (options.compression && format != ImageFormat::Png)
        throw UsageError{"--compression is an option of PNG output"};
    // Below --out-dir each output goes to its input's folder relative to
    // the folder all inputs share, so that two discs never collide.
    std::vector<fs::path> below(files.size());
    if (!options.outDir.empty() && !files.empty()) {
        const fs::path root = commonFolder(files);
        if (root.empty())
            throw UsageError{
                "the input files share no folder (different drives): "
                "convert them separately"};
        for (size_t i = 0; i < files.size(); ++i) below[i] = folderBelow(root, files[i]);
    }
    if (options.output.empty()) refuseTwins(files, below);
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
    if (toStandardOutput) {
        // The picture is the only thing on standard output: written in large
        // pieces, not in the pipe's 4 KiB.
        static char outputBuffer[size_t{1} << 18];
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    }

    const StoppableBatch stoppable;
    const FilterOperations& filter = library.operations();
    const size_t total = files.size();
    Reporter reporter(total, errorsOnTerminal() && !toStandardOutput, options.quiet);
    if (total > 0) reporter.start();
    for (const std::string& error : inputs.errors) reporter.failure(error);
    std::atomic<size_t> failed{0};
    std::atomic<size_t> written{0};
    std::atomic<size_t> kept{0};
    std::atomic<size_t> unfinished{0};
    const unsigned jobs = options.jobs != 0 ? options.jobs : processorCount();
    const bool keepExisting = options.noClobber || options.skipExisting;
    const std::string keptNote = options.skipExisting ? " exists, skipped (--skip-existing)"
                                                      : " exists, kept (--no-clobber)";
    // The processors the jobs leave free compress a PNG's bands.
    const unsigned busy = static_cast<unsigned>(std::min<size_t>(jobs, total));
    WriteSettings settings;
    settings.jpegQuality = options.quality.value_or(92);
    settings.compression = options.compression.value_or(Compression::Fast);
    settings.threads = std::max(1u, processorCount() / std::max(1u, busy));

    // The mirrored folders, made once each before the work; a file whose
    // folder cannot be made fails with that sentence.
    std::map<std::string, size_t> indexOf;
    std::map<fs::path, std::string> folderErrors;
    for (size_t i = 0; i < files.size(); ++i) {
        indexOf.emplace(files[i], i);
        if (below[i].empty() || folderErrors.count(below[i]) != 0) continue;
        std::string error;
        makeFoldersBelow(outDir, below[i], error);
        folderErrors.emplace(below[i], error);
    }
    auto targetOf = [&](const std::string& file, int32_t level) {
        if (!options.output.empty()) return options.output;
        const fs::path& folder = below[indexOf.at(file)];
        return utf8Name(nativePath(outDir) / folder /
                        nativePath(stemOf(file) + "-L" + levelName(level) + extensionOf(format)));
    };
    auto progressOf = [&](const std::string& file) {
        const size_t index = indexOf.at(file);
        return [&reporter, index](int32_t rows, int32_t height) {
            reporter.rows(index, rows, height);
        };
    };

    enum class Done { Written, Kept, DecodeFailed, WriteFailed };
    // One level of `file`: described, its target checked, loaded and
    // written. A failure is said by the caller from `error`, which names
    // the file.
    auto convertLevel = [&](const std::string& file, const PackMetadata& metadata,
                            int32_t requested, int32_t& level, std::string& error) {
        const std::string shown = shownName(file);
        OvcLevelInfo description{};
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
            if (kind == FileKind::Regular && keepExisting) {
                reporter.success(shown + ": level " + levelName(level) + ": " + shownName(target) +
                                 keptNote);
                return Done::Kept;
            }
        }
        // The rows go to the writer as the filter delivers them; the 16-bit
        // read gives the picture whole.
        ImageRequest request;
        request.format = format;
        request.settings = settings;
        request.metadata = metadata;
        Picture deepPicture;
        std::string decodeError;
        RowProducer rows;
        if (deep) {
            if (!readDeepPicture(filter, file, level, deepPicture, error)) {
                error = shown + ": " + error;
                return Done::DecodeFailed;
            }
            request.shape = shapeOf(deepPicture);
            rows = rowsOf(deepPicture);
        } else {
            request.shape = PictureShape{description.width, description.height, 8};
            rows = [&](RowWriter& writer, std::string& why) {
                const RgbRowSink toWriter = [&writer](const uint8_t* rgb, std::string& e) {
                    if (writer.row(rgb)) return true;
                    e = writer.error();
                    return false;
                };
                if (streamPicture(filter, file, description, toWriter, progressOf(file), why))
                    return true;
                if (writer.error().empty()) decodeError = why;
                return false;
            };
        }
        if (toStandardOutput) {
            std::string why;
            bool begun = false;
            if (!writeImageTo(request, rows, stdout, why, &begun)) {
                // A picture that failed before its first row wrote nothing,
                // and a smaller level may still be tried.
                if (!decodeError.empty() && !begun) {
                    error = shown + ": " + decodeError;
                    return Done::DecodeFailed;
                }
                error = shown + ": " +
                        (decodeError.empty() ? "cannot write the picture to standard output: " + why
                                             : decodeError);
                if (decodeError.empty()) standardOutputFailureSaid();
                return Done::WriteFailed;
            }
            reporter.notice(arrow + "standard output");
            return Done::Written;
        }
        const WriteOutcome outcome = writeImage(request, rows, target, keepExisting, error);
        if (outcome == WriteOutcome::Failed && !decodeError.empty()) {
            error = shown + ": " + decodeError;
            return Done::DecodeFailed;
        }
        switch (outcome) {
        case WriteOutcome::Written:
            reporter.success(arrow + shownName(target));
            return Done::Written;
        case WriteOutcome::Kept:
            reporter.success(shown + ": level " + levelName(level) + ": " + shownName(target) +
                             keptNote);
            return Done::Kept;
        case WriteOutcome::Failed: break;
        }
        error = shown + ": " + error;
        return Done::WriteFailed;
    };

    // Each file is done wholly on one thread: the filter keeps the level
    // chosen by fltInfo per thread for the fltLoad that follows.
    auto count = [&](Done done) {
        if (done == Done::Written) written.fetch_add(1);
        if (done == Done::Kept) kept.fetch_add(1);
    };
    auto convertFile = [&](const std::string& file) {
        // What the pack's header says about the scan goes into every picture
        // of the file; a header that cannot be read just gives no fields.
        PackMetadata metadata;
        std::string headerError;
        if (!readPackMetadata(file, metadata, headerError)) metadata = PackMetadata{};
        LevelScan scan;
        std::vector<int32_t> levels;
        std::string error;
        if (options.output.empty()) {
            const auto folder = folderErrors.find(below[indexOf.at(file)]);
            if (folder != folderErrors.end() && !folder->second.empty()) {
                reporter.failure(shownName(file) + ": " + folder->second);
                return false;
            }
        }
        // One level asked for by number, or the filter's default: the level
        // scan (which walks every coded level of the pack, the largest
        // included) is needed only to say why the picture failed.
        const bool single = options.levelChoice == LevelChoice::Number ||
                            options.levelChoice == LevelChoice::Default;
        if (single && !keepExisting) {
            const int32_t requested =
                options.levelChoice == LevelChoice::Number ? options.level : -1;
            int32_t level = -1;
            const Done done = convertLevel(file, metadata, requested, level, error);
            count(done);
            if (done == Done::Written) return true;
            if (stopRequested()) return false;
            if (done == Done::DecodeFailed) {
                std::string why;
                if (!checkedScan(filter, file, scan, why) ||
                    !chooseLevels(options, scan, file, levels, why))
                    error = why;
            }
            reporter.failure(error);
            return false;
        }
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
                const Done done = convertLevel(file, metadata, candidate, level, error);
                count(done);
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
            if (stopRequested()) return false;
            int32_t level = -1;
            const Done done = convertLevel(file, metadata, requested, level, error);
            count(done);
            if (done == Done::DecodeFailed || done == Done::WriteFailed) {
                // A file the stop cut short is said in the stop's summary.
                if (stopRequested()) return false;
                reporter.failure(error);
                ok = false;
                if (done == Done::WriteFailed) break;
            }
        }
        return ok;
    };
    auto convertOne = [&](size_t index) {
        const std::string& file = files[index];
        // After SIGINT or SIGTERM nothing new is begun.
        if (stopRequested()) {
            unfinished.fetch_add(1);
            return;
        }
        bool ok = false;
        try {
            ok = convertFile(file);
        } catch (const std::bad_alloc&) {
            reporter.failure(shownName(file) + ": not enough memory to convert the picture");
        } catch (const std::exception& failure) {
            reporter.failure(shownName(file) + ": " + failure.what());
        }
        // A file the stop cut short is not finished rather than failed.
        if (!ok) (stopRequested() ? unfinished : failed).fetch_add(1);
        reporter.fileDone();
    };
    runParallel(total, jobs, convertOne);
    reporter.finish();
    const size_t failures = failed.load();
    if (const int signal = stopRequested()) {
        std::fprintf(stderr, "pcdhost: stopped by %s: %zu written, %zu of %zu files not finished\n",
                     signalName(signal), written.load(), unfinished.load(), total);
        return kExitFailed;
    }
    if (inputs.notPacks > 0 || kept.load() > 0) {
        std::string summary = std::to_string(written.load()) + " written";
        if (kept.load() > 0) summary += ", " + std::to_string(kept.load()) + " skipped (present)";
        if (inputs.notPacks > 0)
            summary += ", " + std::to_string(inputs.notPacks) + " skipped (not an image pack)";
        reporter.notice(summary);
    }
    // A folder that gave no pack counts as one input that failed.
    const size_t failedInputs = failures + inputs.errors.size();
    const size_t inputCount = total + inputs.errors.size();
    if (failedInputs > 0 && inputCount > 1)
        std::fprintf(stderr, "%zu of %zu files failed\n", failedInputs, inputCount);
    return failedInputs == 0 ? kExitOk : kExitFailed;
}

}  // namespace pcdhost

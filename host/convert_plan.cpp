#include "host/convert_plan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "host/convert_job.h"
#include "host/image_file.h"
#include "host/inputs.h"
#include "host/levels.h"
#include "host/native_files.h"
#include "host/parallel.h"
#include "host/report.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

// -o - : the picture goes to standard output.
constexpr char kStandardOutput[] = "-";

// The system's own name of standard output, taken as "-".
bool namesStandardOutput(const std::string& output) {
#if defined(_WIN32)
    (void)output;
    return false;
#else
    return output == "/dev/stdout";
#endif
}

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

// The options that fit one format or one depth only.
void checkFormatOptions(const Options& options, ImageFormat format) {
    const bool deep = options.depth == 16;
    if (deep && !sixteenBitReadable())
        throw UsageError{
            "--depth 16 is not available in this build (it needs the Linux Photo CD library)"};
    // The salvage read is the same library's, beside the 16-bit one.
    if (options.salvage && !sixteenBitReadable())
        throw UsageError{
            "--salvage is not available in this build (it needs the Linux Photo CD library)"};
    if (deep && !formatHasDepth16(format))
        throw UsageError{"--depth 16 is not available for " + std::string(formatName(format)) +
                         ": use png, tiff, ppm or pam"};
    if (options.quality && format != ImageFormat::Jpeg)
        throw UsageError{"--quality is an option of JPEG output"};
    if (options.compression && format != ImageFormat::Png)
        throw UsageError{"--compression is an option of PNG output"};
}

// Output names come from the input names and folders: two jobs of one name
// in one output folder would overwrite each other. Names that differ only
// in case collide on folders that ignore case. A level or size not known
// yet counts as the same for every job.
void refuseTwins(const std::vector<ConvertJob>& jobs, int32_t level) {
    std::vector<std::pair<std::string, const ConvertJob*>> names;  // folded target, job
    for (const ConvertJob& job : jobs)
        names.emplace_back(
            lowerCase(utf8Name(job.folder / nativePath(renderName(job.name, level, 0, 0)))), &job);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto twin = std::adjacent_find(names.begin(), names.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twin != names.end())
        throw UsageError{"the input files " + shownName(twin->second->file) + " and " +
                         shownName(std::next(twin)->second->file) +
                         " would get the same output name"};
}

}  // namespace

std::string ConvertPlan::targetOf(const ConvertJob& job, int32_t level, int32_t width,
                                  int32_t height) const {
    if (!options.output.empty()) return options.output;
    return utf8Name(nativePath(outDir) / job.folder /
                    nativePath(renderName(job.name, level, width, height)));
}

Options convertOptions(const Options& asked) {
    Options options = asked;
    // An archive wants the whole picture; the filter's own default stays
    // Base, for its other hosts.
    if (options.levelChoice == LevelChoice::Default) options.levelChoice = LevelChoice::Max;
    if (options.output.empty() && options.files.size() >= 2) {
        const std::string& last = options.files.back();
        const FileKind kind = fileKind(last, true);
        const bool input =
            kind == FileKind::Folder || (kind == FileKind::Regular && hasPackSignature(last));
        if (!input && formatOfExtension(utf8Name(nativePath(last).extension()))) {
            options.output = last;
            options.outputOperand = true;
            options.files.pop_back();
        }
    }
    return options;
}

ConvertPlan planConvert(const Options& options) {
    if (options.files.empty()) throw UsageError{"convert needs at least one FILE"};
    if (!options.output.empty() && !options.outDir.empty())
        throw UsageError{"give either -o FILE or --out-dir DIR, not both"};
    ConvertPlan plan(options);
    Inputs inputs = gatherInputs(options.files, options.recursive);
    const std::vector<std::string>& files = inputs.files;
    if (!options.output.empty() &&
        (files.size() + inputs.errors.size() != 1 || options.levelChoice == LevelChoice::All))
        throw UsageError{(options.outputOperand ? "the last operand " + shownName(options.output) +
                                                      " is taken as the output file"
                                                : std::string("-o names one output file")) +
                         ": use it with one input file and one level, or use --out-dir"};
    // The system's names of standard output and of nothing are written
    // straight, so they need no extension either.
    plan.toStandardOutput =
        options.output == kStandardOutput || namesStandardOutput(options.output);
    plan.format = chooseFormat(options, plan.toStandardOutput || writtenStraight(options.output));
    checkFormatOptions(options, plan.format);
    plan.deep = options.depth == 16;
    plan.colour = planColour(options.colour, options.depth, plan.format);

    if (!options.nameTemplate.empty() && !options.output.empty())
        throw UsageError{"-o names the output itself: give either -o or --name"};
    if (options.overwrite && options.skipExisting)
        throw UsageError{"--overwrite replaces outputs that --skip-existing (-n) keeps: give one"};
    const std::string extension = extensionOf(plan.format);
    if (!options.nameTemplate.empty()) {
        const NameTemplate names(options.nameTemplate);
        for (const std::string& file : files) {
            ConvertJob job{file, {}, {}};
            names.place(file, extension, job.folder, job.name);
            if (options.levelChoice == LevelChoice::All && !namesLevel(job.name))
                throw UsageError{
                    "--level all writes several pictures of each pack: put {level} "
                    "or {size} in the --name template"};
            plan.jobs.push_back(std::move(job));
        }
    } else {
        for (const std::string& file : files)
            plan.jobs.push_back(
                ConvertJob{file, {}, defaultName(utf8Name(nativePath(file).stem()), extension)});
    }
    // Below --out-dir each output goes to its input's folder relative to
    // the folder all inputs share, so that two discs never collide.
    if (!options.outDir.empty() && !files.empty() && options.nameTemplate.empty()) {
        const fs::path root = commonFolder(files);
        if (root.empty())
            throw UsageError{
                "the input files share no folder (different drives): "
                "convert them separately"};
        for (ConvertJob& job : plan.jobs) job.folder = folderBelow(root, job.file);
    }
    if (options.output.empty())
        refuseTwins(plan.jobs, options.levelChoice == LevelChoice::Number ? options.level : -1);

    plan.inputErrors = std::move(inputs.errors);
    plan.notPacks = inputs.notPacks;
    plan.outDir = options.outDir.empty() ? std::string(".") : options.outDir;
    if (options.skipExisting)
        plan.ifPresent = Outcome::Skipped;
    else if (options.overwrite)
        plan.ifPresent = Outcome::Written;
    plan.parallelJobs = options.jobs != 0 ? options.jobs : processorCount();
    // The processors the jobs leave free compress a PNG's bands.
    const unsigned busy =
        static_cast<unsigned>(std::min<size_t>(plan.parallelJobs, plan.jobs.size()));
    plan.settings.jpegQuality = options.quality.value_or(92);
    plan.settings.compression = options.compression.value_or(Compression::Fast);
    plan.settings.threads = std::max(1u, processorCount() / std::max(1u, busy));
    return plan;
}

}  // namespace pcdhost

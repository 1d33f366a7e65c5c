// convert: the plan of the command line, then the work, each file's
// pictures at the levels asked for, written as the rows come (several
// files at once, each wholly on one thread), then the report of it.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "host/commands.h"
#include "host/convert_job.h"
#include "host/convert_plan.h"
#include "host/convert_report.h"
#include "host/native_files.h"
#include "host/output_folder.h"
#include "host/parallel.h"
#include "host/report.h"
#include "host/stop_signals.h"

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

// The output folder, opened once, and the mirrored folders below it, each
// made and opened once before the work: every picture is written into the
// folder that was checked, whatever becomes of the names meanwhile. A file
// whose folder cannot be used fails with the sentence why.
class OutputFolders {
public:
    explicit OutputFolders(const ConvertPlan& plan) {
        if (!plan.options.output.empty()) return;  // -o: its own folder, at the write
        std::string error;
        top_ = OutputFolder::open(plan.outDir, error);
        for (const ConvertJob& job : plan.jobs) {
            if (made_.count(job.folder) != 0) continue;
            Made& made = made_[job.folder];
            if (!top_) {
                made.error = error;
            } else if (job.folder.empty()) {
                made.folder = OutputFolder::open(plan.outDir, made.error);
            } else {
                made.folder = top_->below(job.folder, made.error);
            }
        }
    }

    // Null with the sentence in `error` when the job's folder cannot be
    // used, and for -o (`unusable` then false).
    const OutputFolder* of(const ConvertJob& job, bool& unusable, std::string& error) const {
        const auto found = made_.find(job.folder);
        unusable = found != made_.end() && !found->second.folder;
        if (unusable) error = found->second.error;
        return found == made_.end() ? nullptr : found->second.folder.get();
    }

private:
    struct Made {
        std::unique_ptr<OutputFolder> folder;
        std::string error;
    };
    std::unique_ptr<OutputFolder> top_;
    std::map<fs::path, Made> made_;
};

// The work on one file: its levels, each written or failed, as --level
// asks; failures said as they are known. Answers the outcome that decides
// the file's status.
class FileWork {
public:
    FileWork(const PackJob& pack, const ConvertJob& job, ConvertReport& report, bool salvage)
        : pack_(pack), job_(job), report_(report), salvage_(salvage) {}

    // One level asked for by number, or the filter's default, over any
    // output that is there: the level scan (which walks every coded level
    // of the pack, the largest included) is needed only to say why the
    // picture failed.
    Outcome oneLevel(int32_t requested) {
        LevelResult result = tried(requested);
        if (!failed(result.kind)) return result.kind;
        if (stopRequested()) return Outcome::Stopped;
        if (result.kind == Outcome::Decode) {
            // The default level is the one described, when it was.
            const int32_t level = requested >= 0 ? requested : result.level;
            std::string why;
            LevelScan scan;
            if (pack_.missingLevel(level, why, &scan)) {
                result.sentence = why;
                if (salvaged(level, scan)) return Outcome::Decode;
            }
        }
        report_.failure(result.sentence);
        return result.kind;
    }

    // --salvage of a lost coded level: written as far as it decodes, the
    // filled rows named, and the file failed all the same. False when the
    // level is not to be salvaged, or (said) when nothing of it could be.
    bool salvaged(int32_t level, const LevelScan& scan) {
        if (!salvage_ || level < 4 || !scan.lost(level)) return false;
        std::string filled;
        const LevelResult result = pack_.writeSalvaged(level, filled);
        if (result.kind == Outcome::Decode) {
            report_.failure(result.sentence);  // why not, before what follows
            return false;
        }
        report_.picture(job_, result);
        if (failed(result.kind)) {
            report_.failure(result.sentence);
            return true;
        }
        const std::string why = scan.condition[static_cast<size_t>(level)].reason;
        report_.failure(shownName(job_.file) + ": level " + std::to_string(level) + " salvaged, " +
                        filled + " filled from level " + std::to_string(level - 1) +
                        " (it is declared but damaged: " + why + ")");
        return true;
    }

    // --level max: the largest level that decodes is written, and the
    // failure of the larger ones still counts, as does a larger one the
    // header declares that the file lost.
    Outcome largest(const std::vector<int32_t>& candidates, const LevelScan& scan) {
        // With --salvage the lost levels above the whole ones go first,
        // the largest first.
        for (int32_t lost = PCD_LEVEL_COUNT - 1; salvage_ && lost > scan.highest(); --lost)
            if (salvaged(lost, scan)) return Outcome::Decode;
        std::optional<LevelResult> firstFailure;
        for (const int32_t candidate : candidates) {
            LevelResult result = tried(candidate);
            if (result.kind == Outcome::Decode) {
                if (!firstFailure) firstFailure = std::move(result);
                continue;
            }
            if (failed(result.kind)) {
                report_.failure(result.sentence);
                return result.kind;
            }
            if (firstFailure) {
                report_.fellBack(job_, candidates.front(), result.level, firstFailure->sentence);
                return firstFailure->kind;
            }
            const int32_t lost = scan.lostAbove(result.level);
            if (lost < 0) return result.kind;
            report_.fellBack(job_, lost, result.level,
                             shownName(job_.file) + ": " + scan.missing(lost, false));
            return Outcome::Decode;
        }
        report_.failure(firstFailure ? firstFailure->sentence : std::string());
        return Outcome::Decode;
    }

    // Every level asked for is tried: one that does not decode or cannot
    // be written keeps none of the others from being written (each has a
    // name of its own, and one blocked name blocks only its picture).
    // With `everyLevel` (--level all) the levels the header declares that
    // the file lost are said too and fail the file; a level asked for by
    // number is judged alone, as when no output was there to look at.
    Outcome each(const std::vector<int32_t>& levels, const LevelScan& scan, bool everyLevel) {
        Outcome outcome = Outcome::Written;
        for (int32_t level = 0; everyLevel && level < PCD_LEVEL_COUNT; ++level) {
            if (!scan.lost(level)) continue;
            outcome = Outcome::Decode;
            if (!salvaged(level, scan))
                report_.failure(shownName(job_.file) + ": " + scan.missing(level, false));
        }
        for (const int32_t requested : levels) {
            if (stopRequested()) return Outcome::Stopped;
            const LevelResult result = tried(requested);
            outcome = worse(outcome, result.kind);
            if (!failed(result.kind)) continue;
            // A file the stop cut short is said in the stop's summary.
            if (stopRequested()) return Outcome::Stopped;
            // A lost level asked for by number is salvaged here as it is
            // without the look at what is there (--level all did it above).
            if (!everyLevel && result.kind == Outcome::Decode && salvaged(requested, scan))
                continue;
            report_.failure(result.sentence);
        }
        return outcome;
    }

private:
    LevelResult tried(int32_t requested) {
        LevelResult result = pack_.write(requested);
        report_.picture(job_, result);
        return result;
    }

    const PackJob& pack_;
    const ConvertJob& job_;
    ConvertReport& report_;
    bool salvage_;
};

Outcome convertFile(const FilterLibrary& library, const ConvertPlan& plan, size_t index,
                    const OutputFolders& folders, ConvertReport& report) {
    const ConvertJob& job = plan.jobs[index];
    bool unusable = false;
    std::string why;
    const OutputFolder* folder = folders.of(job, unusable, why);
    if (unusable) {
        report.failure(shownName(job.file) + ": " + why);
        return Outcome::Write;
    }
    const PackJob pack(library, plan, job, folder, [&report, index](int32_t rows, int32_t height) {
        report.rows(index, rows, height);
    });
    FileWork work(pack, job, report, plan.options.salvage);
    const Options& options = plan.options;
    // One level is tried first, whether or not an output is there to keep:
    // the scan walks every coded level of the pack, which a thumbnail would
    // otherwise pay for many times over, and --salvage of a lost level
    // needs the try (the scan alone would refuse the level before it is
    // salvaged).
    if (options.levelChoice == LevelChoice::Number || options.levelChoice == LevelChoice::Default)
        return work.oneLevel(options.levelChoice == LevelChoice::Number ? options.level : -1);
    std::vector<int32_t> levels;
    LevelScan scan;
    if (!pack.levels(levels, why, &scan)) {
        report.failure(why);
        return Outcome::Decode;
    }
    if (options.levelChoice == LevelChoice::Max) return work.largest(levels, scan);
    return work.each(levels, scan, options.levelChoice == LevelChoice::All);
}

// Each file is done wholly on one thread: the filter keeps the level
// chosen by fltInfo per thread for the fltLoad that follows.
void convertAll(const FilterLibrary& library, const ConvertPlan& plan, ConvertReport& report) {
    const OutputFolders folders(plan);
    // No more at once than the descriptors allow: past them every file
    // would fail to open.
    runParallel(plan.jobs.size(), jobsWithinDescriptors(plan.parallelJobs), [&](size_t index) {
        // After SIGINT or SIGTERM nothing new is begun.
        if (stopRequested()) {
            report.notBegun();
            return;
        }
        const std::string& file = plan.jobs[index].file;
        Outcome outcome = Outcome::Fault;
        try {
            outcome = convertFile(library, plan, index, folders, report);
        } catch (const std::bad_alloc&) {
            outcome = Outcome::NoMemory;
            report.failure(shownName(file) + ": " + outcomeInfo(outcome).said);
        } catch (const std::exception& failure) {
            report.failure(shownName(file) + ": " + failure.what());
        }
        // A file the stop cut short is not finished rather than failed.
        if (failed(outcome) && stopRequested()) outcome = Outcome::Stopped;
        report.fileDone(outcome);
    });
}

// --out-dir is made when missing; false with the sentence why it cannot be
// used.
bool makeOutputFolder(const Options& options, std::string& why) {
    if (options.outDir.empty()) return true;
    std::error_code ec;
    fs::create_directories(nativePath(options.outDir), ec);
    if (!ec && fileKind(options.outDir, true) == FileKind::Folder) return true;
    why = ec ? ec.message() : "not a folder";
    return false;
}

// The picture is the only thing on standard output: binary, and written in
// large pieces, not in the pipe's 4 KiB.
void prepareStandardOutput() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    static char outputBuffer[size_t{1} << 18];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
}

}  // namespace

int runConvert(const FilterLibrary& library, const Options& asked) {
    const Options options = convertOptions(asked);
    const ConvertPlan plan = planConvert(options);
    std::string why;
    if (!makeOutputFolder(options, why)) return outputFolderRefused(options.outDir, why);
    if (plan.toStandardOutput) prepareStandardOutput();
    const StoppableBatch stoppable;
    ConvertReport report(plan);
    convertAll(library, plan, report);
    return report.finish();
}

}  // namespace pcdhost

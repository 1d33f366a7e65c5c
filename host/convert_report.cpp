/*
 * Turns the outcomes of a convert run into lines, counts and an exit status. The constructor
 * counts the operands that gave no job, picture() counts each picture tried, fileDone() or
 * notBegun() counts each job's deciding outcome, and finish() reads the three tallies, so it has
 * to come last. The words, failure flags and exit statuses come from kOutcomeTable: how a kind is
 * treated here follows from its row there.
 */
#include "host/convert_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "host/levels.h"
#include "host/native_files.h"
#include "host/stop_signals.h"

namespace pcdhost {

namespace {

// The summary's words of `info`, when no earlier kind has the same: the
// kinds that share words are counted together.
bool firstWithItsWords(const OutcomeInfo& info) {
    if (info.counted == nullptr) return false;
    for (const OutcomeInfo& earlier : kOutcomeTable) {
        // The entry is recognised by its address, so `info` has to be a reference into
        // kOutcomeTable; a copy would meet its own words in the table and drop out of the summary.
        if (&earlier == &info) return true;
        if (earlier.counted != nullptr && std::string_view(earlier.counted) == info.counted)
            return false;
    }
    return true;
}

}  // namespace

// picture() allows for kinds that lack the failure flag yet carry a failing exit status, so zero
// here does not promise that exitStatus() is kExitOk.
size_t Tally::failures() const {
    size_t n = 0;
    for (const OutcomeInfo& info : kOutcomeTable)
        if (info.failure) n += (*this)[info.kind];
    return n;
}

// The numerically largest status among the kinds counted wins, however often each occurred; an
// empty tally gives kExitOk.
int Tally::exitStatus() const {
    int status = kExitOk;
    for (const OutcomeInfo& info : kOutcomeTable)
        if ((*this)[info.kind] > 0) status = std::max(status, info.exitStatus);
    return status;
}

int outputFolderRefused(const std::string& folder, const std::string& why) {
    std::fprintf(stderr, "pcdhost: cannot use the output folder %s: %s\n",
                 shownName(folder).c_str(), why.c_str());
    return outcomeInfo(Outcome::Write).exitStatus;
}

// Keeps a reference to `plan`, which has to outlive the report.
ConvertReport::ConvertReport(const ConvertPlan& plan)
    : plan_(plan),
      reporter_(plan.jobs.size(), errorsOnTerminal() && !plan.toStandardOutput,
                plan.options.quiet) {
    if (!plan.jobs.empty()) reporter_.start();
    for (const std::string& error : plan.inputErrors) reporter_.failure(error);
    inputs_.add(Outcome::Input, plan.inputErrors.size());
    inputs_.add(Outcome::NotPack, plan.notPacks);
}

void ConvertReport::rows(size_t index, int32_t rows, int32_t height) {
    reporter_.rows(index, rows, height);
}

void ConvertReport::picture(const ConvertJob& job, const LevelResult& result) {
    pictures_.add(result.kind);
    const std::string head = shownName(job.file) + ": level " + levelName(result.level);
    if (result.kind == Outcome::Written) {
        reporter_.success(
            head + " (" + sizeText(result.width, result.height) + ") -> " +
            (plan_.toStandardOutput ? std::string("standard output") : shownName(result.target)));
    } else if (const OutcomeInfo& info = outcomeInfo(result.kind);
               !info.failure && info.said != nullptr) {
        // An output kept unasked fails the run: said under -q too.
        const std::string line = head + ": " + shownName(result.target) + " " + info.said;
        if (info.exitStatus != kExitOk)
            reporter_.failure(line);
        else
            reporter_.success(line);
    }
}

void ConvertReport::failure(const std::string& sentence) {
    reporter_.failure(sentence);
}

void ConvertReport::fellBack(const ConvertJob& job, int32_t asked, int32_t written,
                             const std::string& firstFailure) {
    const std::string prefix = shownName(job.file) + ": ";
    // `firstFailure` has to begin with the same file name and colon as `prefix`: they are cut off
    // so the name is said once, and substr throws on a shorter sentence.
    reporter_.failure(prefix + "level " + levelName(asked) + " failed, level " +
                      levelName(written) +
                      " written instead: " + firstFailure.substr(prefix.size()));
}

void ConvertReport::fileDone(Outcome outcome) {
    files_.add(outcome);
    if (outcome == Outcome::Stopped)
        reporter_.fileDropped();
    else
        reporter_.fileDone();
}

void ConvertReport::notBegun() {
    files_.add(Outcome::Stopped);
}

int ConvertReport::finish() {
    reporter_.finish();
    const size_t total = plan_.jobs.size();
    // A stop overrides the rest: the summary is skipped and the stop's status returned, even when
    // files failed earlier. Files dropped midway and files never begun both count as not finished.
    if (const int signal = stopRequested()) {
        std::fprintf(stderr, "pcdhost: %s: %zu written, %zu of %zu files not finished\n",
                     stoppedBy(signal).c_str(), pictures_[Outcome::Written],
                     files_[Outcome::Stopped], total);
        return outcomeInfo(Outcome::Stopped).exitStatus;
    }
    // What was written, left out and failed, and the time it took: for a
    // batch, or when anything was left out (a single picture's line says
    // the rest). The failures have a line of their own too.
    std::string summary =
        std::to_string(pictures_[Outcome::Written]) + " " + outcomeInfo(Outcome::Written).counted;
    bool leftOut = false;
    for (const OutcomeInfo& info : kOutcomeTable) {
        if (info.kind == Outcome::Written || !firstWithItsWords(info)) continue;
        size_t n = 0;
        // files_ stays out of this sum, since a job's pictures are already in pictures_; inputs_
        // holds only what became no job, so nothing is counted twice.
        for (const OutcomeInfo& same : kOutcomeTable)
            if (same.counted != nullptr && std::string_view(same.counted) == info.counted)
                n += pictures_[same.kind] + inputs_[same.kind];
        if (n == 0) continue;
        summary += ", " + std::to_string(n) + " " + info.counted;
        leftOut = true;
    }
    // An operand that gave no pack counts as one input that failed.
    const size_t failedInputs = files_.failures() + inputs_.failures();
    // With 3 jobs, one of them failed, and 1 operand that gave no pack, this makes 2 of 4 files
    // failed.
    const size_t inputCount = total + inputs_.failures();
    if (leftOut || inputCount + inputs_[Outcome::NotPack] > 1)
        reporter_.notice(summary + ", " + std::to_string(failedInputs) + " failed in " +
                         durationText(reporter_.elapsed()));
    if (failedInputs > 0 && inputCount > 1)
        std::fprintf(stderr, "%zu of %zu files failed\n", failedInputs, inputCount);
    // pictures_ has no say: a level that failed before a smaller one was written affects the
    // status only through its file's deciding outcome.
    return std::max(files_.exitStatus(), inputs_.exitStatus());
}

}  // namespace pcdhost

// convert's report: a line for each picture written or left as it was and
// for each failure, a count of every outcome kind, and at the end the
// summary lines and the exit status they come to. Everything goes to
// standard error: standard output may carry the picture.
#ifndef OVPCD_HOST_CONVERT_REPORT_H
#define OVPCD_HOST_CONVERT_REPORT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/convert_job.h"
#include "host/convert_plan.h"
#include "host/outcomes.h"
#include "host/report.h"

namespace pcdhost {

// A count of each outcome kind; counted from any thread.
class Tally {
public:
    void add(Outcome kind, size_t n = 1) { counts_[index(kind)].fetch_add(n); }
    size_t operator[](Outcome kind) const { return counts_[index(kind)].load(); }
    // Of the kinds that fail their file.
    size_t failures() const;
    // The exit status the kinds counted come to.
    int exitStatus() const;

private:
    static size_t index(Outcome kind) { return static_cast<size_t>(kind); }
    std::array<std::atomic<size_t>, kOutcomeCount> counts_{};
};

// The output folder of --out-dir cannot be made, or is no folder: says
// so; the exit status.
int outputFolderRefused(const std::string& folder, const std::string& why);

class ConvertReport {
public:
    // Shows the progress bar at once and says the operands that gave no
    // pack.
    explicit ConvertReport(const ConvertPlan& plan);

    // The rows of the picture of job `index` delivered so far.
    void rows(size_t index, int32_t rows, int32_t height);
    // A picture of `job` as it came out: counted, and said when written or
    // left as it was. A failure is said by failure(), when its file is
    // known to have failed.
    void picture(const ConvertJob& job, const LevelResult& result);
    void failure(const std::string& sentence);
    // --level max wrote `written` in place of `asked`, which failed with
    // `firstFailure` (a sentence naming the file).
    void fellBack(const ConvertJob& job, int32_t asked, int32_t written,
                  const std::string& firstFailure);
    // A file begun is done, with the outcome that decides its status.
    void fileDone(Outcome outcome);
    // A file not begun: the batch was stopped before it.
    void notBegun();

    // The summary lines; the exit status.
    int finish();

private:
    const ConvertPlan& plan_;
    Reporter reporter_;
    Tally pictures_;  // each picture tried
    Tally files_;     // each file begun or not, by its deciding outcome
    Tally inputs_;    // each operand or found file that became no job
};

}  // namespace pcdhost

#endif

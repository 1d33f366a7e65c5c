// One pack as convert works on it: the levels to try and one level
// written. The only part of convert that reaches the filter, the 16-bit
// read and the pack's header; what it answers holds none of their types.
#ifndef OVPCD_HOST_CONVERT_JOB_H
#define OVPCD_HOST_CONVERT_JOB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/convert_plan.h"
#include "host/metadata.h"
#include "host/outcomes.h"
#include "host/picture.h"

namespace pcdhost {

class FilterLibrary;
class OutputFolder;

// Whether this build reads the 16-bit pictures of --depth 16.
bool sixteenBitReadable();

// What became of one level of a pack.
struct LevelResult {
    Outcome kind = Outcome::Written;
    int32_t level = -1;  // as described; -1 when there was no description
    int32_t width = 0;   // of the picture as delivered
    int32_t height = 0;
    std::string target;
    std::string sentence;  // of a failure: what went wrong, naming the file
};

// Told the rows delivered so far of a picture `height` rows high.
using RowsDone = std::function<void(int32_t rows, int32_t height)>;

class PackJob {
public:
    // What the pack's header says about the scan is read here, once for
    // every picture of the file; a header that cannot be read gives no
    // fields.
    // `folder` is the open folder its pictures go to (null: the -o name's,
    // or standard output).
    PackJob(const FilterLibrary& library, const ConvertPlan& plan, const ConvertJob& job,
            const OutputFolder* folder, RowsDone rowsDone);

    // The levels --level asks for, in the order they are tried (-1: the
    // filter's default); --level max tries every level present, the
    // largest first. False with a sentence naming the file when the pack
    // cannot be scanned or lacks the level asked for.
    // `scan`, when given, receives the scan.
    bool levels(std::vector<int32_t>& levels, std::string& sentence,
                LevelScan* scan = nullptr) const;

    // Why `level` failed to decode when the pack lacks it whole: true with
    // a sentence naming the file (absent, damaged and where, and the level
    // --level max would write); false when the scan finds it whole.
    bool missingLevel(int32_t level, std::string& sentence, LevelScan* scan = nullptr) const;

    // The picture at `requested` (-1: the filter's default) described, its
    // target looked at, read and written. Says nothing: the kind tells
    // what happened. A picture that failed to decode before anything was
    // written is a Decode, so a smaller level may still be tried; one whose
    // output is broken is a Write.
    LevelResult write(int32_t requested) const;

    // --salvage: `level` (4 or 5), damaged, read as far as it decodes with
    // the rest filled from the level below, and written; `filled` names the
    // rows filled. A Decode when nothing of it could be had.
    LevelResult writeSalvaged(int32_t level, std::string& filled) const;

private:
    // Where a picture named `target` goes: the folder it is written in
    // (the job's, or one further down that its name asks for, made and
    // opened below the job's) and its name there; `folder` stays null
    // where the job has no folder. False with a sentence when the folder
    // further down cannot be had.
    struct Destination {
        std::unique_ptr<OutputFolder> deeper;
        const OutputFolder* folder = nullptr;
        std::string leaf;
    };
    bool destinationOf(const std::string& target, Destination& where, std::string& why) const;

    const FilterLibrary& library_;
    const ConvertPlan& plan_;
    const ConvertJob& job_;
    const OutputFolder* folder_;
    RowsDone rowsDone_;
    PackMetadata metadata_;
};

}  // namespace pcdhost

#endif

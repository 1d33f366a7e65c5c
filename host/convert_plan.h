// convert's plan: the command line checked, the operands expanded into
// the packs to convert, each a job with where its pictures go, and the
// jobs checked against each other, all before anything is written.
#ifndef OVPCD_HOST_CONVERT_PLAN_H
#define OVPCD_HOST_CONVERT_PLAN_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/colour_output.h"
#include "host/image_writer.h"
#include "host/options.h"
#include "host/outcomes.h"
#include "host/output_names.h"

namespace pcdhost {

// One pack to convert, and where its pictures go: below the output
// folder, in `folder`, named by `name` once the level is known.
struct ConvertJob {
    std::string file;
    std::filesystem::path folder;  // mirrored from the inputs' shared folder, or the
                                   // --name template's; "" for none
    NamePattern name;
};

struct ConvertPlan {
    explicit ConvertPlan(const Options& asked) : options(asked) {}

    const Options& options;  // the level asked for, quiet
    std::vector<ConvertJob> jobs;
    // The operands that gave no pack, one sentence each, and the files
    // found in folders that are no image pack.
    std::vector<std::string> inputErrors;
    size_t notPacks = 0;
    ImageFormat format = ImageFormat::Png;
    bool deep = false;              // --depth 16
    ColourOutput colour;            // the writers' tag, the host's renderer where needed
    bool toStandardOutput = false;  // -o -
    std::string outDir;             // "." without --out-dir
    // What an output that is already there becomes: Kept (it stays, and
    // the run fails for it), Skipped (it stays), or Written (--overwrite:
    // it is replaced).
    Outcome ifPresent = Outcome::Kept;
    WriteSettings settings;
    unsigned parallelJobs = 1;

    bool keepsExisting() const { return ifPresent != Outcome::Written; }
    // The file the picture of `job` at `level`, `width` x `height` as
    // delivered, goes to (the -o name when given); a UTF-8 name.
    std::string targetOf(const ConvertJob& job, int32_t level, int32_t width,
                         int32_t height) const;
};

// convert's own reading of the command line: without --level the
// largest level the pack holds whole, and as the tools before it, the last
// of two or more operands is the output (as -o) when it has an output
// extension and is not a pack or a folder.
Options convertOptions(const Options& asked);

// The plan of the command line `options`; throws UsageError for a request
// that makes no sense, and for two jobs whose pictures would have one name.
// Reads the operands and the folders named, writes nothing.
ConvertPlan planConvert(const Options& options);

}  // namespace pcdhost

#endif

// The command line of pcdhost: what was asked for, and the help text.
#ifndef OVPCD_HOST_OPTIONS_H
#define OVPCD_HOST_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/colour_choice.h"
#include "host/image_writer.h"

namespace pcdhost {

// A request that makes no sense; the program stops with exit status 2.
struct UsageError {
    std::string message;
};

enum class LevelChoice { Default, Number, Min, Max, All };

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string filter;
    LevelChoice levelChoice = LevelChoice::Default;
    int32_t level = -1;
    std::string output;
    bool outputOperand = false;  // convert: `output` was the last operand, not -o
    std::string outDir;
    std::optional<ImageFormat> format;
    unsigned jobs = 0;
    // -n, --skip-existing (--no-clobber): an output that is there stays,
    // and the run does not fail for it.
    bool skipExisting = false;
    bool overwrite = false;      // --overwrite: an output that is there is replaced
    std::string nameTemplate;    // --name: how outputs are named; "" for the default
    bool salvage = false;        // convert: a damaged coded level as far as it decodes
    bool recursive = false;      // -r: folders are searched for packs all the way down
    int columns = 0;             // sheet: cells a row; 0: the default
    int depth = 8;               // bits per channel of convert's output: 8 or 16
    ColourChoice colour;         // --colour-space, --white, --exposure
    bool colourGiven = false;    // any of the three given
    std::optional<int> quality;  // JPEG quality, 1 .. 100
    std::optional<Compression> compression;
    bool quiet = false;  // no progress bar, no per-file lines
    bool help = false;
    bool version = false;
    bool json = false;               // info: one JSON object per file
    bool verbose = false;            // info: the description's technical details too
    std::vector<std::string> given;  // the long names of the options given, in order
};

// The options and operands of argv[1..argc), in any order; "--" ends the
// options. Throws UsageError.
Options parseCommandLine(int argc, char** argv);

// The help of pcdhost, or of `command` when one is given.
void printHelp(const std::string& command);

// The level a --level word names: a digit 0-5, a name (base/16, base/4,
// base, 4base, 16base) or a size in either orientation, case-insensitive;
// -1 for anything else. (min, max and all are choices, not levels.)
int32_t namedLevel(const std::string& text);

// ASCII letters in lower case (for format names and file extensions).
std::string lowerCase(std::string text);

}  // namespace pcdhost

#endif

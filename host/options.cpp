/*
 * Reads the command line into an Options value and prints the help. parseCommandLine walks the
 * arguments once from left to right: the first operand becomes the command and the later ones the
 * files, while each option is looked up in the table, recorded and handled by a chain of branches.
 * A repeated option overwrites its earlier value. The first mistake throws UsageError, so a caller
 * gets complete options or none. Whether the command takes an option is tested here for --json and
 * --verbose alone.
 */
#include "host/options.h"

#include "filter/ovpcd.h"
#include "host/option_docs.h"
#include "host/option_table.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pcdhost {

// For an unknown command helpText returns an empty string and nothing is printed. Otherwise the
// text brings its own final newline, which fputs does not add.
void printHelp(const std::string& command) {
    std::fputs(helpText(command).c_str(), stdout);
}

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Tries a digit, then a name, then a size, and returns -1 when none fits. "4Base" is lowered,
// found at index 3 and so is level 4; "512x768" matches the tall form of level 3; "6" and "03" are
// refused.
int32_t namedLevel(const std::string& given) {
    const std::string text = lowerCase(given);
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return text[0] - '0';
    // Levels 1 to 5 by the names the format gives them.
    static constexpr const char* kNames[] = {"base/16", "base/4", "base", "4base", "16base"};
    for (int32_t i = 0; i < 5; ++i)
        if (text == kNames[i]) return i + 1;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        const Dimension size = ovpcd::PCD_LEVEL_LADDER[static_cast<size_t>(level)];
        const std::string wide = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string tall = std::to_string(size.height) + "x" + std::to_string(size.width);
        if (text == wide || text == tall) return level;
    }
    return -1;
}

namespace {

void parseLevel(const std::string& given, Options& options) {
    const std::string text = lowerCase(given);
    // These depend on what a file holds, so only the choice is stored and options.level keeps what
    // it had: it counts only with LevelChoice::Number.
    if (text == "min" || text == "max" || text == "all") {
        options.levelChoice = text == "min"   ? LevelChoice::Min
                              : text == "max" ? LevelChoice::Max
                                              : LevelChoice::All;
        return;
    }
    const int32_t level = namedLevel(text);
    if (level >= 0) {
        options.levelChoice = LevelChoice::Number;
        options.level = level;
        return;
    }
    throw UsageError{"unknown level '" + given +
                     "': give a level from 0 (96x64) to 5 (3072x2048), a name (base/16, base/4, "
                     "base, 4base, 16base), a size such as 192x128 or 128x192, or min, max, all"};
}

}  // namespace

Options parseCommandLine(int argc, char** argv) {
    Options options;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--" everything is an operand, so a file named "-x.PCD" can be given. A lone "-"
        // is one as well.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.command.empty())
                options.command = arg;
            else
                options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first "=" only: "--name=a=b" has the value "a=b". "--out-dir=" has an
            // empty value, which still counts as given, so the next argument is not taken.
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                inlineValue = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j')) {
            // A short option's value may follow it directly: -j4, -opicture.png.
            name = arg.substr(0, 2);
            inlineValue = arg.substr(2);
        }
        // The table knows every option: the help, the man page and the
        // completion are made from it.
        const OptionRow* row = findOption(name);
        if (row == nullptr) throw UsageError{"unknown option " + name};
        if (inlineValue && row->value == nullptr)
            throw UsageError{"option " + name + " takes no value"};
        // The long name whichever spelling was typed: -n and --no-clobber both record
        // --skip-existing.
        options.given.push_back(row->longName);
        // Moves i past the argument it takes, so a branch must call it exactly once: a second call
        // would swallow another argument, and none would leave the value to be read as an operand.
        // The next argument is taken even when it starts with a dash, which "-o -" and "--exposure
        // -1" need.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            return argv[++i];
        };
        // The branches compare the name as typed, so they have to list every spelling in the
        // table; one left out would end in the last branch.
        if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "-v" || name == "--verbose") {
            options.verbose = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "-n" || name == "--skip-existing" || name == "--no-clobber") {
            options.skipExisting = true;
        } else if (name == "--overwrite") {
            options.overwrite = true;
        } else if (name == "--name") {
            options.nameTemplate = value();
            if (options.nameTemplate.empty()) throw UsageError{"--name wants a template"};
        } else if (name == "--salvage") {
            options.salvage = true;
        } else if (name == "-r" || name == "--recursive") {
            options.recursive = true;
        } else if (name == "--columns") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so *end catches "12x", while
            // empty text needs its own test. A number too big for long comes back as the limit of
            // long and fails the range, which is checked before the cast to int.
            if (text.empty() || *end != 0 || n < 1 || n > 64)
                throw UsageError{"--columns wants a number from 1 to 64, not '" + text + "'"};
            options.columns = static_cast<int>(n);
        } else if (name == "--filter") {
            options.filter = value();
        } else if (name == "--level") {
            parseLevel(value(), options);
        } else if (name == "-o" || name == "--output") {
            options.output = value();
        } else if (name == "--out-dir") {
            options.outDir = value();
        } else if (name == "--format") {
            const std::string format = value();
            options.format = formatNamed(format);
            if (!options.format)
                throw UsageError{"unknown format '" + format +
                                 "': use png, jpeg, tiff, ppm or pam"};
        } else if (name == "--quality") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != 0 || n < 1 || n > 100)
                throw UsageError{"--quality wants a number from 1 to 100, not '" + text + "'"};
            options.quality = static_cast<int>(n);
        } else if (name == "--compression") {
            const std::string text = lowerCase(value());
            if (text == "fast")
                options.compression = Compression::Fast;
            else if (text == "best")
                options.compression = Compression::Best;
            else
                throw UsageError{"--compression wants fast or best, not '" + text + "'"};
        } else if (name == "--depth") {
            const std::string depth = value();
            // Compared as text, so "08" and "+8" are refused, though the numeric options would
            // read them.
            if (depth != "8" && depth != "16")
                throw UsageError{"--depth wants 8 or 16, not '" + depth + "'"};
            options.depth = depth == "16" ? 16 : 8;
        } else if (name == "--colour-space") {
            const std::string text = lowerCase(value());
            const std::optional<ColourSpace> space = colourSpaceNamed(text);
            if (!space)
                throw UsageError{"--colour-space wants srgb, display-p3, rec2020 or prophoto, not '" +
                                 text + "'"};
            options.colour.space = *space;
            // Set even when the value is the default, so "--colour-space srgb" can be told from no
            // colour option at all.
            options.colourGiven = true;
        } else if (name == "--white") {
            const std::string text = lowerCase(value());
            if (text != "d65" && text != "d50")
                throw UsageError{"--white wants d65 or d50, not '" + text + "'"};
            options.colour.white = text == "d50" ? WhiteChoice::D50 : WhiteChoice::D65;
            options.colourGiven = true;
        } else if (name == "--exposure") {
            const std::string text = value();
            char* end = nullptr;
            const double ev = std::strtod(text.c_str(), &end);
            // strtod also reads "nan", which would slip past the limit because comparisons with it
            // are false; isfinite refuses it.
            if (text.empty() || *end != 0 || !std::isfinite(ev) || std::fabs(ev) > kExposureLimit)
                throw UsageError{"--exposure wants a number of stops from -10 to 10, not '" + text +
                                 "'"};
            options.colour.exposure = ev;
            options.colourGiven = true;
        } else if (name == "-j" || name == "--jobs") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != 0 || n < 1 || n > 1024)
                throw UsageError{"--jobs wants a number from 1 to 1024, not '" + text + "'"};
            options.jobs = static_cast<unsigned>(n);
        } else {
            // In the table but not read here: a fault of this program.
            throw UsageError{"option " + name + " is not handled"};
        }
    }
    // Tested after the loop because options may come before the command, as in "--json info".
    // --help lifts the rule, so asking for help does not end in this error.
    if ((options.json || options.verbose) && !options.help && options.command != "info")
        throw UsageError{"--json and --verbose are options of info"};
    return options;
}

}  // namespace pcdhost

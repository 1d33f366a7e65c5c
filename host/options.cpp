#include "host/options.h"

#include "filter/ovpcd.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pcdhost {

void printHelp() {
    std::printf(
        "Usage: pcdhost [--filter PATH] COMMAND [OPTIONS] FILE...\n"
        "\n"
        "Reads Photo CD image packs (.PCD) through the OVPCD filter, which it loads\n"
        "at run time like the toolkit's file-loading layer does.\n"
        "\n"
        "Commands:\n"
        "  probe FILE...       tell whether each file is a Photo CD image pack and\n"
        "                      list the levels it holds with their sizes\n"
        "  info FILE...        describe the picture of each file at one level and\n"
        "                      what its header says about the scan\n"
        "  convert FILE|FOLDER...\n"
        "                      write the picture of each file at one level (or all)\n"
        "                      as PNG, JPEG, TIFF, PPM or PAM; several files are\n"
        "                      converted in parallel\n"
        "  sheet FILE|FOLDER... -o SHEET.png\n"
        "                      an index sheet: every pack's 192x128 picture, upright,\n"
        "                      with its file name under it, in a grid\n"
        "\n"
        "Options:\n"
        "  --level LEVEL       level 0 (96x64) to 5 (3072x2048), by number, by name\n"
        "                      (base/16, base/4, base, 4base, 16base: levels 1-5) or\n"
        "                      by size in either orientation (192x128 or 128x192);\n"
        "                      'min' is the smallest level the file holds, 'max' the\n"
        "                      largest (when it does not decode, the next one down\n"
        "                      that does, and the exit status is 1), 'all' every\n"
        "                      one (convert only). Default: the filter's default level\n"
        "  -o, --output FILE   output file (convert, one input file and one level);\n"
        "                      '-' writes the picture to standard output\n"
        "  --out-dir DIR       folder for the output files (made if missing);\n"
        "                      default: the current folder\n"
        "  --format FORMAT     png, jpeg, tiff%s, ppm or pam; default: that of the\n"
        "                      -o name (.png .jpg .jpeg .tif .tiff .ppm .pam), else png\n"
        "  --quality N         JPEG quality from 1 to 100; default 92 (4:4:4 sampling)\n"
        "  --compression fast|best\n"
        "                      PNG: fast (default) or smallest file, slower\n"
        "  -j, --jobs N        files converted at once; default: one per processor\n"
        "                      this process may run on\n"
        "  -n, --no-clobber    keep output files that exist (default: replace them)\n"
        "  --skip-existing     the same: outputs already present are skipped, so an\n"
        "                      interrupted batch resumes where it stopped\n"
        "  -r, --recursive     search folders for *.PCD all the way down (convert,\n"
        "                      sheet); without it a folder is taken as a disc and\n"
        "                      its PHOTO_CD/IMAGES packs are used\n"
        "  --columns N         cells a row of the index sheet (default 6)\n"
        "  --depth 8|16        bits per channel (convert); 16 writes the pack's R'G'B',\n"
        "                      0..65535 = 0..1.402 x white, as PNG, TIFF, PPM or PAM\n"
        "                      (Linux only). Default 8\n"
        "  --colour-space srgb|display-p3|rec2020|prophoto\n"
        "                      the space convert writes in, tagged with its ICC\n"
        "                      profile; default srgb (other spaces: Linux only)\n"
        "  --white d65|d50     the white of the output's encoding (Bradford\n"
        "                      adaptation); default the space's own (prophoto d50)\n"
        "  --exposure EV       scene light times 2^EV, before the highlight shoulder;\n"
        "                      -10 to 10, default 0 (Linux only)\n"
        "  -q, --quiet         no progress bar and no line per file (errors still shown)\n"
        "  --filter PATH       the filter library; default: $OVPCD_FILTER, else %s\n"
        "  --json              info: one JSON object per file, in an array\n"
        "  -v, --verbose       info: also bits per pixel, row order, compression\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "Output files are named after the input: IMG0001.PCD at level 3 gives\n"
        "IMG0001-L3.png. With --out-dir, the folders of the inputs are mirrored\n"
        "below it from the folder they share: d1/PHOTO_CD/IMAGES/IMG0001.PCD and\n"
        "d2/PHOTO_CD/IMAGES/IMG0001.PCD go to DIR/d1/PHOTO_CD/IMAGES/ and\n"
        "DIR/d2/PHOTO_CD/IMAGES/. Files in a folder that are no image pack (an\n"
        "overview pack) are skipped and counted. A file is written under a\n"
        "temporary name and renamed when complete, so a failed conversion leaves\n"
        "no partial picture. An existing\n"
        "output is replaced unless it is not a regular file (then it is refused).\n"
        "convert says what it did on standard error; standard output carries only\n"
        "the picture of -o - (and what probe and info print).\n"
        "\n"
        "SIGINT (Ctrl-C) or SIGTERM stops a batch: nothing new is begun, the files\n"
        "in flight are dropped with their temporary files, what was written is said,\n"
        "and the program ends by the signal (status 130 or 143 in a shell); a second\n"
        "one ends it at once.\n"
        "\n"
        "Exit status: 0 when everything succeeded, 1 when a file failed (the others\n"
        "are still done), 2 for a usage error.\n",
#if defined(OVPCD_HOST_JPEG_TIFF)
        "",
#else
        " (jpeg and tiff: Linux build only)",
#endif
#if defined(_WIN32)
        "OVPCD.DLL"
#else
        "libovpcd.so next to this program"
#endif
    );
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            return argv[++i];
        };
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
        } else if (name == "-n" || name == "--no-clobber") {
            options.noClobber = true;
        } else if (name == "--skip-existing") {
            options.skipExisting = true;
        } else if (name == "-r" || name == "--recursive") {
            options.recursive = true;
        } else if (name == "--columns") {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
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
            throw UsageError{"unknown option " + name};
        }
        if (inlineValue &&
            (name == "-h" || name == "--help" || name == "-n" || name == "--no-clobber" ||
             name == "--json" || name == "-v" || name == "--verbose" ||
             name == "--skip-existing" || name == "-r" || name == "--recursive" ||
             name == "-q" || name == "--quiet" || name == "--version"))
            throw UsageError{"option " + name + " takes no value"};
    }
    if ((options.json || options.verbose) && !options.help && options.command != "info")
        throw UsageError{"--json and --verbose are options of info"};
    return options;
}

}  // namespace pcdhost

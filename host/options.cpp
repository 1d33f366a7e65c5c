#include "host/options.h"

#include <cctype>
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
        "  info FILE           describe the picture at one level\n"
        "  convert FILE...     write the picture of each file at one level (or all)\n"
        "                      as PNG, JPEG, TIFF, PPM or PAM; several files are\n"
        "                      converted in parallel\n"
        "\n"
        "Options:\n"
        "  --level N|max|all   level 0 (96x64) to 5 (3072x2048); 'max' is the largest\n"
        "                      level the file holds (when it does not decode, the\n"
        "                      next one down that does, and the exit status is 1),\n"
        "                      'all' every one (convert only).\n"
        "                      Default: the filter's default level\n"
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
        "  -n, --no-clobber    keep output files that exist (default: replace them)\n"
        "  --depth 8|16        bits per channel (convert); 16 writes the pack's R'G'B',\n"
        "                      0..65535 = 0..1.402 x white, as PNG, TIFF, PPM or PAM\n"
        "                      (Linux only). Default 8\n"
        "  -q, --quiet         no progress bar and no line per file (errors still shown)\n"
        "  --filter PATH       the filter library; default: $OVPCD_FILTER, else %s\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "Output files are named after the input: IMG0001.PCD at level 3 gives\n"
        "IMG0001-L3.png. A file is written under a temporary name and renamed when\n"
        "complete, so a failed conversion leaves no partial picture. An existing\n"
        "output is replaced unless it is not a regular file (then it is refused).\n"
        "convert says what it did on standard error; standard output carries only\n"
        "the picture of -o - (and what probe and info print).\n"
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

namespace {

void parseLevel(const std::string& text, Options& options) {
    if (text == "max") {
        options.levelChoice = LevelChoice::Max;
        return;
    }
    if (text == "all") {
        options.levelChoice = LevelChoice::All;
        return;
    }
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        options.levelChoice = LevelChoice::Number;
        options.level = text[0] - '0';
        return;
    }
    throw UsageError{"unknown level '" + text +
                     "': give a level from 0 (96x64) to 5 (3072x2048), 'max' or 'all'"};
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
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "-n" || name == "--no-clobber") {
            options.noClobber = true;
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
             name == "-q" || name == "--quiet" || name == "--version"))
            throw UsageError{"option " + name + " takes no value"};
    }
    return options;
}

}  // namespace pcdhost

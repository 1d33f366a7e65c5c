// Every command and option of pcdhost in one table: the parser looks names
// up here, each command's help lists its rows, and the man page's option
// lists and the shell completion are made from it (make_option_docs), so
// the four cannot drift apart. An option that reads differently for two
// commands has a row for each.
#ifndef OVPCD_HOST_OPTION_TABLE_H
#define OVPCD_HOST_OPTION_TABLE_H

#include <cstddef>
#include <string_view>

namespace pcdhost {

// The commands an option row belongs to; kBefore: given before the
// command (or without one).
enum CommandSet : unsigned {
    kProbe = 1,
    kInfo = 2,
    kConvert = 4,
    kSheet = 8,
    kBefore = 16,
    kEveryCommand = kProbe | kInfo | kConvert | kSheet,
};

// What an option's value is, for the completion.
enum class ValueKind { None, Words, File, Folder, Number, Text };

struct OptionRow {
    const char* shortName;  // "-o", or null
    const char* longName;   // "--output"; every option has one
    const char* alias;      // another long name of the same option, or null
    const char* value;      // the value's name in the help ("FILE"), or null
    ValueKind kind;
    const char* words;  // ValueKind::Words: the values, separated by spaces
    unsigned commands;
    const char* help;  // one paragraph, wrapped where it is shown
};

inline constexpr const char kLevelWords[] =
    "0 1 2 3 4 5 base/16 base/4 base 4base 16base min max all";
// info describes one level: not 'all'.
inline constexpr const char kInfoLevelWords[] =
    "0 1 2 3 4 5 base/16 base/4 base 4base 16base min max";

inline constexpr OptionRow kOptionTable[] = {
    {nullptr, "--level", nullptr, "LEVEL", ValueKind::Words, kLevelWords, kConvert,
     "the level: 0 (96x64) to 5 (3072x2048) by number, by name (base/16, base/4, base, 4base, "
     "16base: levels 1-5) or by size in either orientation (192x128 or 128x192); 'min' the "
     "smallest level the file holds, 'max' the largest (when it does not decode, the next one "
     "down that does, and the exit status is 1), 'all' every one. Default: max; 'base' gives "
     "level 3 (768x512)"},
    {nullptr, "--level", nullptr, "LEVEL", ValueKind::Words, kInfoLevelWords, kInfo,
     "the level described: a number, name or size as for convert, 'min' or 'max'. Default: "
     "the filter's default level (Base, 768x512, for most packs)"},
    {"-o", "--output", nullptr, "FILE", ValueKind::File, nullptr, kConvert,
     "the output file, for one input file and one level; '-' writes the picture to standard "
     "output. 'convert IN.PCD OUT.png' is the same: the last of two or more operands is the "
     "output when it has an output extension and is no pack or folder"},
    {"-o", "--output", nullptr, "SHEET", ValueKind::File, nullptr, kSheet,
     "the index sheet to write (.png or .ppm); required"},
    {nullptr, "--out-dir", nullptr, "DIR", ValueKind::Folder, nullptr, kConvert,
     "the folder for the output files, made if missing; default: the current folder. The "
     "inputs' folders are mirrored below it from the folder they share, so two discs given "
     "together never collide"},
    {nullptr, "--name", nullptr, "TEMPLATE", ValueKind::Text, nullptr, kConvert,
     "output names below the output folder: {stem} (the pack's name without extension), "
     "{level}, {size} (as delivered, 768x512), {disc} (the name of the folder that holds the "
     "disc's PHOTO_CD), {n} (the pack's number, 0001), {ext} (without it the extension is "
     "added); '/' makes folders ({level} and {size} only in the file's own name); absolute "
     "names and '..' are refused, and so are two pictures of one name"},
    {nullptr, "--format", nullptr, "FORMAT", ValueKind::Words, "png jpeg tiff ppm pam", kConvert,
     "png, jpeg, tiff, ppm or pam (jpeg and tiff: Linux build only); default: that of the "
     "-o name (.png .jpg .jpeg .tif .tiff .ppm .pam), else png"},
    {nullptr, "--format", nullptr, "FORMAT", ValueKind::Words, "png ppm", kSheet,
     "png or ppm; default: that of the -o name"},
    {nullptr, "--quality", nullptr, "N", ValueKind::Number, nullptr, kConvert,
     "JPEG quality from 1 to 100; default 92 (4:4:4 sampling)"},
    {nullptr, "--compression", nullptr, "fast|best", ValueKind::Words, "fast best", kConvert,
     "PNG: fast (default) or the smallest file, slower"},
    {nullptr, "--depth", nullptr, "8|16", ValueKind::Words, "8 16", kConvert,
     "bits per channel; 16 writes the pack's R'G'B', 0..65535 = 0..1.402 x white, as PNG, "
     "TIFF, PPM or PAM (Linux only). Default 8"},
    {nullptr, "--colour-space", nullptr, "SPACE", ValueKind::Words,
     "srgb display-p3 rec2020 prophoto", kConvert,
     "srgb, display-p3, rec2020 or prophoto: the space the picture is written in, tagged with "
     "its ICC profile; colours outside it lose chroma at their lightness and hue. Default "
     "srgb (the other spaces: Linux only)"},
    {nullptr, "--white", nullptr, "d65|d50", ValueKind::Words, "d65 d50", kConvert,
     "the white of the output's encoding, reached by Bradford adaptation; default the space's "
     "own (d50 for prophoto, d65 for the others)"},
    {nullptr, "--exposure", nullptr, "EV", ValueKind::Number, nullptr, kConvert,
     "scene light times 2^EV, before the highlight shoulder; -10 to 10, default 0 (Linux "
     "only)"},
    {"-j", "--jobs", nullptr, "N", ValueKind::Number, nullptr, kConvert | kSheet,
     "files worked on at once; default: one per processor this process may run on"},
    {"-n", "--skip-existing", "--no-clobber", nullptr, ValueKind::None, nullptr, kConvert,
     "an output already present is skipped without failing the run, so an interrupted batch "
     "resumes where it stopped"},
    {nullptr, "--overwrite", nullptr, nullptr, ValueKind::None, nullptr, kConvert,
     "replace outputs already present. Without it or -n, an output that is there is kept, "
     "named, and the exit status is 1"},
    {nullptr, "--salvage", nullptr, nullptr, ValueKind::None, nullptr, kConvert,
     "convert a damaged 4Base or 16Base as far as it decodes, the rest filled from the level "
     "below; the filled rows are named and the exit status is 1"},
    {"-r", "--recursive", nullptr, nullptr, ValueKind::None, nullptr, kEveryCommand,
     "search folders for *.PCD all the way down (never through a linked folder); without it a "
     "folder is taken as a disc and its PHOTO_CD/IMAGES packs are used"},
    {nullptr, "--columns", nullptr, "N", ValueKind::Number, nullptr, kSheet,
     "cells a row, 1 to 64; default 6"},
    {"-q", "--quiet", nullptr, nullptr, ValueKind::None, nullptr, kConvert,
     "no progress bar, no line per picture and no summary; failures are still said"},
    {nullptr, "--json", nullptr, nullptr, ValueKind::None, nullptr, kInfo,
     "one JSON object per file, in an array"},
    {"-v", "--verbose", nullptr, nullptr, ValueKind::None, nullptr, kInfo,
     "also bits per pixel, row order and compression"},
    {nullptr, "--filter", nullptr, "PATH", ValueKind::File, nullptr, kBefore | kEveryCommand,
     "the filter library; default: $OVPCD_FILTER, else the one beside this program (or in "
     "../lib of an installed tree)"},
    {"-h", "--help", nullptr, nullptr, ValueKind::None, nullptr, kBefore | kEveryCommand,
     "show the help (of the command, when one is given)"},
    {nullptr, "--version", nullptr, nullptr, ValueKind::None, nullptr, kBefore, "show the version"},
};

struct CommandRow {
    const char* name;
    unsigned set;
    const char* operands;  // in the usage line
    const char* summary;   // one paragraph
};

inline constexpr CommandRow kCommandTable[] = {
    {"probe", kProbe, "FILE|FOLDER...",
     "tell whether each file is a Photo CD image pack and list the levels it holds with "
     "their sizes as the pictures come out (upright)"},
    {"info", kInfo, "FILE|FOLDER...",
     "describe the picture of each file at one level (its size as shown and its turn) and "
     "what its header says about the scan"},
    {"convert", kConvert, "FILE|FOLDER...",
     "write the picture of each file at one level (or all) as PNG, JPEG, TIFF, PPM or PAM; "
     "several files are converted in parallel"},
    {"sheet", kSheet, "FILE|FOLDER... -o SHEET.png",
     "an index sheet: every pack's 192x128 picture, upright, with its file name under it, in "
     "a grid; a pack that fails gets a grey cell marked failed"},
};

constexpr bool sameName(const char* a, std::string_view b) {
    return a != nullptr && std::string_view(a) == b;
}

// A row that names `name` (short, long or alias), or null.
constexpr const OptionRow* findOption(std::string_view name) {
    for (const OptionRow& row : kOptionTable)
        if (sameName(row.shortName, name) || sameName(row.longName, name) ||
            sameName(row.alias, name))
            return &row;
    return nullptr;
}

// The commands that take the option `row` names, over all its rows.
constexpr unsigned commandsOf(const OptionRow& row) {
    unsigned set = 0;
    for (const OptionRow& other : kOptionTable)
        if (std::string_view(other.longName) == row.longName) set |= other.commands;
    return set;
}

// The rows of one option agree on their names and on whether they take
// a value, and no two rows of one option share a command.
constexpr bool rowsAgree() {
    for (size_t i = 0; i < std::size(kOptionTable); ++i)
        for (size_t j = i + 1; j < std::size(kOptionTable); ++j) {
            const OptionRow& a = kOptionTable[i];
            const OptionRow& b = kOptionTable[j];
            if (std::string_view(a.longName) != b.longName) {
                if (sameName(a.shortName, b.shortName ? b.shortName : "") ||
                    sameName(a.alias, b.alias ? b.alias : ""))
                    return false;
                continue;
            }
            if ((a.value == nullptr) != (b.value == nullptr) || (a.commands & b.commands) != 0 ||
                (a.shortName == nullptr) != (b.shortName == nullptr))
                return false;
        }
    return true;
}
static_assert(rowsAgree(), "the rows of one option agree, and no name means two options");

}  // namespace pcdhost

#endif

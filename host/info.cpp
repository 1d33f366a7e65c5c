// info: what each file is at one level, in plain words (or JSON for
// scripts): its size as shown, how it is turned to stand upright, and what
// the pack's header says about the scan.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/inputs.h"
#include "host/levels.h"
#include "host/pack_header.h"
#include "host/report.h"

namespace pcdhost {

namespace {

// The format's names of levels 1 to 5; level 0 has none.
const char* formatLevelName(int32_t level) {
    // Six entries, indexed by level; the array must grow with PCD_LEVEL_COUNT, since the test
    // below checks against that constant only.
    static constexpr const char* kNames[] = {"", "Base/16", "Base/4", "Base", "4Base", "16Base"};
    return level >= 0 && level < PCD_LEVEL_COUNT ? kNames[level] : "";
}

// What info found out about one file.
struct FileInfo {
    std::string file;
    std::string error;  // empty when described
    LevelScan scan;
    // -1 stands for no particular level: the filter picks its default.
    int32_t requested = -1;
    int32_t level = -1;
    OvcLevelInfo description{};
    // Filled only by a successful read; otherwise headerError holds the reason.
    std::optional<PackHeader> header;
    std::string headerError;

    bool exchanged() const { return description.exchanged != 0; }
    // The turn, when the header's agrees with the description the filter gave.
    std::optional<Turn> turn() const {
        // A header turn that contradicts the filter's exchange of sides is dropped, so callers see
        // either an agreeing turn or none: a turn that exchanges is ignored when exchanged() is
        // false.
        if (header && turnExchanges(header->turn) == exchanged()) return header->turn;
        return std::nullopt;
    }
    std::string rotation() const {
        if (const std::optional<Turn> known = turn()) return turnSentence(*known);
        // Without an agreeing turn the exchange alone is known, which tells of a quarter turn but
        // not of its direction.
        return exchanged() ? "turned a quarter turn to stand upright" : "none";
    }
    std::string rowOrder() const {
        return description.viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? "bottom row first"
               : description.viewPerspective == PERSPECTIVE_TOP_FIRST  ? "top row first"
                                                                       : "unknown";
    }
    std::string compression() const { return description.compression; }
};

FileInfo describeFile(const FilterOperations& filter, const Options& options,
                      const std::string& file) {
    FileInfo info;
    info.file = file;
    std::vector<int32_t> levels;
    // Each step needs the one before: the scan limits the levels, and the first chosen level is
    // what gets described. The first failure stops the chain with its sentence in info.error.
    if (!checkedScan(filter, file, info.scan, info.error) ||
        !chooseLevels(options, info.scan, file, levels, info.error) ||
        !describeLevel(filter, file, levels[0], info.description, info.level, info.error)) {
        // runInfo tells failure by a filled error, so an empty one must be replaced here.
        if (info.error.empty()) info.error = shownName(file) + ": cannot be described";
        return info;
    }
    // The filter describes its default level whether or not the file holds
    // it whole: such a level is said as convert would meet it.
    if (!info.scan.has(info.level)) {
        info.error = shownName(file) + ": " + info.scan.missing(info.level);
        return info;
    }
    info.requested = levels[0];
    PackHeader header;
    // A header that cannot be read is no error of the file: info.error stays empty and the level
    // is still described.
    if (readPackHeader(file, header, info.headerError)) info.header = header;
    return info;
}

// JSON string literal: quotes, backslashes and control characters escaped;
// a byte that does not belong to valid UTF-8 (a file name in another
// encoding) becomes the lone surrogate \udcXX, XX its value, as Python's
// "surrogateescape" carries such bytes, so that the name can be turned
// back into the very bytes of the file's name.
std::string jsonString(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        // The cast keeps bytes from 0x80 up positive for the comparisons and for indexing hex.
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const unsigned char c = byte(0);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence's length. 0x80 to 0xC1 and 0xF5 upward cannot begin a
        // valid sequence and get 0; 0xC0 and 0xC1 would only start overlong forms.
        size_t length = c >= 0xC2 && c < 0xE0   ? 2
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xF0 && c < 0xF5 ? 4
                                                : 0;
        // The length test comes first, so the loop never reads past the end when the text breaks
        // off inside a sequence.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) valid = (byte(k) & 0xC0) == 0x80;
        if (valid && length == 3) {
            // No overlong forms and no surrogates.
            valid = !(c == 0xE0 && byte(1) < 0xA0) && !(c == 0xED && byte(1) >= 0xA0);
        } else if (valid && length == 4) {
            // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one from 0x90 up
            // would lie beyond U+10FFFF.
            valid = !(c == 0xF0 && byte(1) < 0x90) && !(c == 0xF4 && byte(1) >= 0x90);
        }
        if (!valid) {
            out += "\\udc";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    out.push_back('"');
    return out;
}

std::string jsonObject(const FileInfo& info) {
    std::string out = "{\"file\": " + jsonString(info.file);
    // Writes the separator itself, so it relies on the "file" member already being in out; value
    // must be finished JSON, with strings passed through jsonString first.
    auto add = [&](const char* key, const std::string& value) {
        out += ", \"";
        out += key;
        out += "\": " + value;
    };
    // A failed file gets only its name and the error, since the other fields were not all filled.
    if (!info.error.empty()) {
        add("error", jsonString(info.error));
        return out + "}";
    }
    std::string present;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (!info.scan.has(level)) continue;
        // The comma goes before each number but the first: levels 1 and 3 give "1, 3".
        present += (present.empty() ? "" : ", ") + std::to_string(level);
    }
    const OvcLevelInfo& d = info.description;
    add("level", std::to_string(info.level));
    add("levelName", jsonString(formatLevelName(info.level)));
    add("requestedLevel", info.requested < 0 ? "null" : std::to_string(info.requested));
    add("levelsPresent", "[" + present + "]");
    std::string damaged;
    std::string damage;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        // As the reading library marks them: not the unchecked ones.
        if (info.scan.condition[static_cast<size_t>(level)].state != OVC_LEVEL_DAMAGED) continue;
        damaged += (damaged.empty() ? "" : ", ") + std::to_string(level);
        // Keys of a JSON object must be strings, so the level number is quoted here though it is
        // bare in levelsDamaged.
        damage += std::string(damage.empty() ? "" : ", ") + "\"" + std::to_string(level) +
                  "\": " + jsonString(info.scan.condition[static_cast<size_t>(level)].reason);
    }
    add("levelsDamaged", "[" + damaged + "]");
    if (!damage.empty()) add("damage", "{" + damage + "}");
    add("width", std::to_string(d.width));
    add("height", std::to_string(d.height));
    add("storedWidth", std::to_string(d.storedWidth));
    add("storedHeight", std::to_string(d.storedHeight));
    // A known turn counts even if it exchanges no sides, and an exchange counts even if the
    // header's turn is unknown.
    add("turned",
        info.exchanged() || info.turn().value_or(Turn::None) != Turn::None ? "true" : "false");
    add("rotation", jsonString(info.rotation()));
    const std::optional<Turn> turn = info.turn();
    // null says that no agreeing turn is known, so a script can tell it from an upright picture.
    add("rotationClockwise", turn ? std::to_string(turnDegreesClockwise(*turn)) : "null");
    add("bitsPerPixel", std::to_string(d.bitsPerPixel));
    add("imageSize", std::to_string(d.imageSize));
    add("rowOrder", jsonString(info.rowOrder()));
    add("viewPerspective", std::to_string(d.viewPerspective));
    add("compression", jsonString(info.compression()));
    add("formatId", std::to_string(d.formatId));
    if (!info.header) {
        add("header", "null");
        add("headerError", jsonString(info.headerError));
        return out + "}";
    }
    const PackMetadata& m = info.header->metadata;
    std::string header =
        "{\"version\": " + jsonString(std::to_string(info.header->versionMajor) + "." +
                                      std::to_string(info.header->versionMinor));
    auto field = [&](const char* key, const std::string& value) {
        // Empty members are left out of the header object, not written as null.
        if (value.empty()) return;
        header += ", \"";
        header += key;
        header += "\": " + value;
    };
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) field(key, jsonString(value));
    };
    text("medium", m.medium);
    text("scannerMaker", m.scannerMaker);
    text("scannerModel", m.scannerModel);
    text("scanTime", m.scanTime);
    // The first test asks whether the header gave a value, the second what it is; testing the
    // optional alone would report false as true.
    if (m.sceneBalance) field("sceneBalance", *m.sceneBalance ? "true" : "false");
    field("filmTerm", m.filmTerm);  // digits only: a JSON number
    text("copyright", m.copyright);
    add("header", header + "}");
    return out + "}";
}

void printPlain(const FileInfo& info, bool verbose) {
    auto line = [](const std::string& label, const std::string& value) {
        std::string text = label + ":";
        // Pads to column 17 so values line up, yet keeps one space after a long label: "file:"
        // grows from 5 to 17 characters, a label of 20 with its colon to 21.
        text.resize(std::max<size_t>(text.size() + 1, 17), ' ');
        printOut(text + value);
    };
    const OvcLevelInfo& d = info.description;
    line("file", shownName(info.file));
    std::string level = levelName(info.level);
    if (*formatLevelName(info.level) != 0) level += std::string(", ") + formatLevelName(info.level);
    level += " (requested: " +
             (info.requested < 0 ? std::string("the filter's default")
                                 : std::to_string(info.requested)) +
             "; levels present: " + info.scan.list() + ")";
    line("level", level);
    for (int32_t lost = 0; lost < PCD_LEVEL_COUNT; ++lost) {
        if (!info.scan.lost(lost)) continue;
        const OvcLevelCondition& c = info.scan.condition[static_cast<size_t>(lost)];
        // lost() can also take in levels whose state is other than damaged; they are shown as not
        // checked.
        line(c.state == OVC_LEVEL_DAMAGED ? "damaged" : "not checked",
             "level " + std::to_string(lost) + " (" + formatLevelName(lost) +
                 "), declared: " + c.reason);
    }
    if (info.scan.extension64 != 0) line("64Base", "in separate files, not read");
    std::string size = sizeText(d.width, d.height) + " pixels";
    if (info.exchanged()) size += " (stored as " + sizeText(d.storedWidth, d.storedHeight) + ")";
    line("size", size);
    line("rotation", info.rotation());
    line("image size", std::to_string(d.imageSize) + " bytes");
    if (info.header) {
        for (const auto& [label, value] : info.header->metadata.fields()) {
            std::string lower = label;
            // Works only for a label starting with A to Z: 'S' is 83, and 83 - 65 + 97 = 115 is
            // 's'.
            if (!lower.empty()) lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
            line(lower, value);
        }
    }
    if (!verbose) return;
    line("bits per pixel",
         std::to_string(d.bitsPerPixel) + (d.bitsPerPixel == 8 ? " (palette)" : " (colour)"));
    line("row order",
         info.rowOrder() + " (view perspective " + std::to_string(d.viewPerspective) + ")");
    line("compression", info.compression());
    line("format id", std::to_string(d.formatId));
    if (info.header)
        line("header version", std::to_string(info.header->versionMajor) + "." +
                                   std::to_string(info.header->versionMinor));
    else
        line("header", "not read: " + info.headerError);
}

}  // namespace

int runInfo(const FilterLibrary& library, const Options& options) {
    // Usage errors are thrown before anything is printed, so no opening bracket of a JSON array is
    // left without its end.
    if (options.files.empty()) throw UsageError{"info needs a FILE"};
    if (options.levelChoice == LevelChoice::All)
        throw UsageError{"info describes one level; --level all is for convert"};
    const FilterOperations& filter = library.operations();
    int status = kExitOk;
    bool printed = false;
    const Inputs inputs = gatherInputs(options.files, options.recursive);
    const std::vector<std::string>& files = inputs.files;
    // Inputs that could not be gathered fail the run but do not keep the others from being
    // described.
    for (const std::string& error : inputs.errors) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = kExitFailed;
    }
    if (options.json) printOut("[");
    for (size_t i = 0; i < files.size(); ++i) {
        const FileInfo info = describeFile(filter, options, files[i]);
        if (!info.error.empty()) {
            std::fprintf(stderr, "%s\n", info.error.c_str());
            status = kExitFailed;
        }
        // A level the header declares that the file lost fails the file,
        // though the level asked for is whole.
        for (int32_t level = 0; info.error.empty() && level < PCD_LEVEL_COUNT; ++level) {
            if (!info.scan.lost(level)) continue;
            std::fprintf(stderr, "%s: %s\n", shownName(info.file).c_str(),
                         info.scan.missing(level, false).c_str());
            status = kExitFailed;
        }
        if (options.json) {
            // One object for each file, failed ones included, so the index alone decides on the
            // comma: of 3 files, indices 0 and 1 get one.
            printOut("  " + jsonObject(info) + (i + 1 < files.size() ? "," : ""));
            continue;
        }
        if (!info.error.empty()) continue;
        // The blank line stands between descriptions only; printed, not the index, decides, since
        // failed files print nothing here.
        if (printed) printOut("");
        printPlain(info, options.verbose);
        printed = true;
    }
    if (options.json) printOut("]");
    return status;
}

}  // namespace pcdhost

#include "host/levels.h"

#include "host/native_files.h"
#include "host/pack_header.h"
#include "host/report.h"
#include "host/results.h"

namespace pcdhost {

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string levelName(int32_t level) {
    return level < 0 ? std::string("?") : std::to_string(level);
}

namespace {

// Why the file is no image pack, when the host can read it and finds no
// Photo CD signature in it; else empty.
std::string missingSignature(const std::string& file) {
    std::vector<uint8_t> start;
    std::string why;
    if (!readFileStart(file, 2052, start, why) || hasPackSignature(start)) return {};
    return start.size() < 2052 ? "too short for the Photo CD signature" : "no Photo CD signature";
}

}  // namespace

bool checkedScan(const FilterOperations& filter, const std::string& file, LevelScan& scan,
                 std::string& error) {
    // A named pipe or a device is not handed to the filter: opening one may
    // wait for a writer for ever, or act on the device.
    const FileKind kind = fileKind(file, true);
    if (kind != FileKind::Missing && kind != FileKind::Regular && kind != FileKind::Folder) {
        scan = LevelScan{};
        error = shownName(file) + ": is " + kindName(kind) + ", not a file";
        return false;
    }
    scan = scanLevels(filter, file);
    if (scan.result == FLT_SUCCESS) return true;
    if (scan.result == FLT_ERR_OPEN && fileKind(file, true) == FileKind::Missing)
        error = shownName(file) + ": no such file [" + resultName(scan.result) + "]";
    else if (scan.result == FLT_ERR_OPEN && fileKind(file, true) == FileKind::Folder)
        error = shownName(file) + ": is a folder, not a file [" + resultName(scan.result) + "]";
    else if (const std::string why = scan.result == FLT_ERR_READ ? missingSignature(file) : "";
             !why.empty())
        // The filter reports a file too short for its lead-in as unreadable:
        // the host looks at the bytes itself before it calls one damaged.
        error = shownName(file) + ": not a Photo CD image pack (" + why + ") [" +
                resultName(scan.result) + "]";
    else
        error = shownName(file) + ": " + resultSentence(Operation::Probe, scan.result);
    return false;
}

bool chooseLevels(const Options& options, const LevelScan& scan, const std::string& file,
                  std::vector<int32_t>& levels, std::string& error) {
    levels.clear();
    switch (options.levelChoice) {
    case LevelChoice::Default: levels.push_back(-1); break;
    case LevelChoice::Min:
        for (int32_t level = 0; level < PCD_LEVEL_COUNT && levels.empty(); ++level)
            if (scan.has(level)) levels.push_back(level);
        break;
    case LevelChoice::Max: levels.push_back(scan.highest()); break;
    case LevelChoice::All:
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
            if (scan.has(level)) levels.push_back(level);
        break;
    case LevelChoice::Number:
        if (!scan.has(options.level)) {
            const Dimension size = ladderSize(options.level);
            error = shownName(file) + ": the pack has no level " + std::to_string(options.level) +
                    " (" + sizeText(size.width, size.height) + "); levels present: " + scan.list() +
                    " [" + resultName(scan.result) + " from the level scan, level " +
                    std::to_string(options.level) + " flagged absent]";
            return false;
        }
        levels.push_back(options.level);
        break;
    }
    return true;
}

bool describeLevel(const FilterOperations& filter, const std::string& file, int32_t requested,
                   ImageDescription& description, int32_t& level, std::string& error) {
    if (!describe(filter, file, requested, description, error)) {
        error = shownName(file) + ": " + error;
        return false;
    }
    level = ladderLevelOf(description.width, description.height);
    if (requested >= 0 && level != requested) {
        error = shownName(file) + ": asked for level " + std::to_string(requested) +
                ", the filter described a picture of " +
                sizeText(description.width, description.height) + " (level " + levelName(level) +
                ")";
        return false;
    }
    return true;
}

}  // namespace pcdhost

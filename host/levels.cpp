#include "host/levels.h"

#include "host/native_files.h"
#include "host/report.h"
#include "host/results.h"

namespace pcdhost {

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string levelName(int32_t level) {
    return level < 0 ? std::string("?") : std::to_string(level);
}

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
    else
        error = shownName(file) + ": " + resultSentence(Operation::Probe, scan.result);
    return false;
}

bool chooseLevels(const Options& options, const LevelScan& scan, const std::string& file,
                  std::vector<int32_t>& levels, std::string& error) {
    levels.clear();
    switch (options.levelChoice) {
    case LevelChoice::Default: levels.push_back(-1); break;
    case LevelChoice::Max: levels.push_back(scan.highest()); break;
    case LevelChoice::All:
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
            if (scan.has(level)) levels.push_back(level);
        break;
    case LevelChoice::Number:
        if (!scan.has(options.level)) {
            const Dimension size = ladderSize(options.level);
            error = shownName(file) + ": the pack has no level " + std::to_string(options.level) +
                    " (" + sizeText(size.width, size.height) + "); levels present: " + scan.list();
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

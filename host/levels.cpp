/*
 * Turns the filter's plain results about a pack into the host's own types, and its failures into
 * one sentence that starts with the file's name. The scan comes first: checkedScan fills a
 * LevelScan, and chooseLevels reads it to turn the options into level numbers of the kind
 * describeLevel takes as its request. Nothing is kept between calls; results and error texts go
 * back through reference parameters.
 */
#include "host/levels.h"

#include "host/native_files.h"
#include "host/report.h"

namespace pcdhost {

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string levelName(int32_t level) {
    return level < 0 ? std::string("?") : std::to_string(level);
}

bool refuseSpecialFile(const std::string& file, std::string& error) {
    const FileKind kind = fileKind(file, true);
    // Missing files and folders pass too, so true does not mean that the file can be opened;
    // checkedScan leaves those to the filter's scan.
    if (kind == FileKind::Missing || kind == FileKind::Regular || kind == FileKind::Folder)
        return true;
    error = shownName(file) + ": is " + kindName(kind) + ", not a file";
    return false;
}

bool checkedScan(const FilterOperations& filter, const std::string& file, LevelScan& scan,
                 std::string& error) {
    // Cleared before the first check, so a scan object reused for a second file holds none of the
    // first one's levels after a failure.
    scan = LevelScan{};
    if (!refuseSpecialFile(file, error)) return false;
    OvcLevelScan levels;
    OvcError failure;
    scan.result = ovcScanLevels(&filter, file.c_str(), &levels, &failure);
    if (!succeeded(scan.result, failure, error)) {
        error = shownName(file) + ": " + error;
        return false;
    }
    for (size_t level = 0; level < scan.present.size(); ++level) {
        scan.present[level] = levels.present[level];
        scan.condition[level] = levels.condition[level];
    }
    scan.declared = levels.declared;
    scan.extension64 = levels.extension64;
    return true;
}

bool chooseLevels(const Options& options, const LevelScan& scan, const std::string& file,
                  std::vector<int32_t>& levels, std::string& error) {
    levels.clear();
    switch (options.levelChoice) {
    case LevelChoice::Default: levels.push_back(-1); break;
    case LevelChoice::Min:
        // Stops at the first level present: with 2 and 3 present only 2 is pushed. With none
        // present the list stays empty and the function still returns true.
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
            error = shownName(file) + ": " + scan.missing(options.level);
            return false;
        }
        levels.push_back(options.level);
        break;
    }
    return true;
}

bool describeLevel(const FilterOperations& filter, const std::string& file, int32_t requested,
                   OvcLevelInfo& description, int32_t& level, std::string& error) {
    OvcError failure;
    if (!succeeded(ovcDescribeLevel(&filter, file.c_str(), requested, &description, &failure),
                   failure, error)) {
        error = shownName(file) + ": " + error;
        return false;
    }
    // Set only on success; for a request of -1 this is how the caller learns the actual level.
    level = description.level;
    return true;
}

}  // namespace pcdhost

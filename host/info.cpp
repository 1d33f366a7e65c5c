// info: the description the filter gives of one file at one level.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/levels.h"
#include "host/report.h"

namespace pcdhost {

int runInfo(const FilterLibrary& library, const Options& options) {
    if (options.files.size() != 1) throw UsageError{"info needs exactly one FILE"};
    if (options.levelChoice == LevelChoice::All)
        throw UsageError{"info describes one level; --level all is for convert"};
    const FilterOperations& filter = library.operations();
    const std::string& file = options.files[0];
    LevelScan scan;
    std::string error;
    std::vector<int32_t> levels;
    ImageDescription description{};
    int32_t level = -1;
    if (!checkedScan(filter, file, scan, error) ||
        !chooseLevels(options, scan, file, levels, error) ||
        !describeLevel(filter, file, levels[0], description, level, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailed;
    }
    std::string requested = levels[0] < 0 ? "the filter's default" : std::to_string(levels[0]);
    char compression[OVPCD_COMPRESSION_CAPACITY + 1] = {};
    for (size_t i = 0; i < OVPCD_COMPRESSION_CAPACITY && description.compression[i] != 0; ++i)
        compression[i] = description.compression[i];
    std::printf("file:            %s\n", shownName(file).c_str());
    std::printf("level:           %s (requested: %s; levels present: %s)\n",
                levelName(level).c_str(), requested.c_str(), scan.list().c_str());
    std::printf("size:            %s pixels%s\n",
                sizeText(description.width, description.height).c_str(),
                description.height > description.width ? " (turned upright)" : "");
    std::printf("bits per pixel:  %d\n", description.bitsPerPixel);
    std::printf("image size:      %u bytes\n", description.imageSize);
    std::printf("row order:       %s (viewPerspective %d)\n",
                description.viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? "bottom row first"
                : description.viewPerspective == PERSPECTIVE_TOP_FIRST  ? "top row first"
                                                                        : "unknown",
                description.viewPerspective);
    std::printf("compression:     %s\n", compression);
    std::printf("format id:       %d\n", description.formatId);
    return kExitOk;
}

}  // namespace pcdhost

// probe: the signature verdict and the levels of each file, with their
// sizes as the picture is delivered: upright, so a portrait pack lists its
// levels taller than wide.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/levels.h"
#include "host/pack_header.h"
#include "host/report.h"
#include "host/results.h"

namespace pcdhost {

int runProbe(const FilterLibrary& library, const Options& options) {
    if (options.files.empty()) throw UsageError{"probe needs at least one FILE"};
    const FilterOperations& filter = library.operations();
    int status = kExitOk;
    for (const std::string& file : options.files) {
        LevelScan scan;
        std::string error;
        if (!checkedScan(filter, file, scan, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = kExitFailed;
            continue;
        }
        int32_t count = 0;
        DimensionListRequest countRequest{file.c_str(), nullptr, &count};
        int32_t result = filter.enumDimensions(&countRequest);
        std::vector<Dimension> sizes(PCD_LEVEL_COUNT);
        int32_t listed = 0;
        if (result == FLT_SUCCESS && count >= 1 && count <= PCD_LEVEL_COUNT) {
            DimensionListRequest listRequest{file.c_str(), sizes.data(), &listed};
            result = filter.enumDimensions(&listRequest);
        }
        if (result != FLT_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", shownName(file).c_str(),
                         resultSentence(Operation::ListLevels, result).c_str());
            status = kExitFailed;
            continue;
        }
        int32_t present = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) present += scan.has(level);
        if (listed != present || count != present) {
            std::fprintf(stderr,
                         "%s: the filter found %d levels but listed %d sizes; the pack may be "
                         "damaged\n",
                         shownName(file).c_str(), present, listed);
            status = kExitFailed;
            continue;
        }
        // The filter lists the sizes as stored; its description of the
        // picture says whether delivery exchanges the sides, and the pack's
        // header which way the picture is turned.
        ImageDescription description{};
        std::string why;
        if (!describe(filter, file, -1, description, why)) {
            std::fprintf(stderr, "%s: %s\n", shownName(file).c_str(), why.c_str());
            status = kExitFailed;
            continue;
        }
        const bool exchanged = description.height > description.width;
        PackHeader header;
        std::string headerError;
        const bool headerRead = readPackHeader(file, header, headerError);
        std::string turn;
        if (headerRead && turnExchanges(header.turn) == exchanged && header.turn != Turn::None)
            turn = turnSentence(header.turn);
        else if (exchanged)
            turn = "turned a quarter turn to stand upright";
        std::printf("%s: Photo CD image pack, %d level%s%s\n", shownName(file).c_str(), present,
                    present == 1 ? "" : "s", turn.empty() ? "" : (", " + turn).c_str());
        size_t j = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            if (!scan.has(level)) continue;
            const Dimension& stored = sizes[j];
            std::printf("  level %d: %s%s\n", level,
                        exchanged ? sizeText(stored.height, stored.width).c_str()
                                  : sizeText(stored.width, stored.height).c_str(),
                        turn.empty() ? "" : " (turned)");
            ++j;
        }
    }
    return status;
}

}  // namespace pcdhost

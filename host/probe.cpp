// probe: the signature verdict and the levels of each file, with their
// sizes as the picture is delivered: upright, so a portrait pack lists its
// levels taller than wide.
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/inputs.h"
#include "host/levels.h"
#include "host/pack_header.h"
#include "host/report.h"

namespace pcdhost {

// Gathers the named inputs, then takes each file through a listing of its levels, a heading line
// with the picture's turn, and one line per level. Findings go to stdout and failures to stderr. A
// bad input or file never ends the run: it sets the status to kExitFailed, which nothing sets
// back, and the loop goes on. Only an empty file list throws, before any input is gathered.
int runProbe(const FilterLibrary& library, const Options& options) {
    if (options.files.empty()) throw UsageError{"probe needs at least one FILE"};
    const FilterOperations& filter = library.operations();
    int status = kExitOk;
    std::string lost;
    const Inputs inputs = gatherInputs(options.files, options.recursive);
    for (const std::string& error : inputs.errors) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = kExitFailed;
    }
    for (const std::string& file : inputs.files) {
        std::string error;
        OvcPackLevels levels;
        OvcError failure;
        // Levels are listed only if refuseSpecialFile returns true. Whether the file is skipped is
        // then decided by the error text, not by either result.
        if (refuseSpecialFile(file, error) &&
            !succeeded(ovcListLevels(&filter, file.c_str(), &levels, &failure), failure, error))
            error = shownName(file) + ": " + error;
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = kExitFailed;
            continue;
        }
        // The header says which way the picture is turned, where that
        // agrees with whether delivery exchanges the sides.
        const bool exchanged = levels.exchanged != 0;
        // The mask keeps the cast within 0 to 3 even for a negative turn (-1 gives 3); the test
        // for turn >= 0 below then discards that value.
        const Turn headerTurn = static_cast<Turn>(levels.turn & 3);
        std::string turn;
        // If the header's turn contradicts the exchanged flag, the flag wins: a quarter turn with
        // exchanged at 0 leaves the text empty, so neither the heading nor the levels mention a
        // turn.
        if (levels.turn >= 0 && turnExchanges(headerTurn) == exchanged && headerTurn != Turn::None)
            turn = turnSentence(headerTurn);
        else if (exchanged)
            turn = "turned a quarter turn to stand upright";
        const int32_t present = levels.count;
        std::printf("%s: Photo CD image pack, %d level%s%s\n", shownName(file).c_str(), present,
                    present == 1 ? "" : "s", turn.empty() ? "" : (", " + turn).c_str());
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            const OvcLevelCondition& condition = levels.condition[level];
            if (levels.present[level] != 0) {
                const Dimension& shown = levels.shown[level];
                std::printf("  level %d: %s%s\n", level,
                            sizeText(shown.width, shown.height).c_str(),
                            turn.empty() ? "" : " (turned)");
                continue;
            }
            if (condition.state == OVC_LEVEL_ABSENT) continue;
            // A level the header declares that the file lost fails the file.
            const Dimension size = ladderSize(level);
            const char* said = condition.state == OVC_LEVEL_DAMAGED ? "declared but damaged"
                                                                    : "declared, not checked";
            std::printf("  level %d: %s, %s: %s\n", level,
                        sizeText(size.width, size.height).c_str(), said, condition.reason);
            char sentence[512];
            ovcMissingLevelText(levels.present, levels.condition, level, sentence, sizeof sentence);
            lost += shownName(file) + ": " + sentence + "\n";
        }
        if (levels.extension64 != 0)
            std::printf("  64Base: 6144x4096 in separate files, not read\n");
        // Flushing stdout first puts the file's listing ahead of its complaints when both streams
        // share a terminal. Clearing the text keeps them from being repeated for the next file.
        if (!lost.empty()) {
            std::fflush(stdout);
            std::fputs(lost.c_str(), stderr);
            lost.clear();
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace pcdhost

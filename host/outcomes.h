// What became of a piece of the host's work, in one table: every kind of
// outcome with the words the host says it in, whether it fails its file,
// and the exit status it gives the run. The commands pass these kinds
// around; the words are looked up here.
#ifndef OVPCD_HOST_OUTCOMES_H
#define OVPCD_HOST_OUTCOMES_H

#include <cstddef>

namespace pcdhost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Outcome {
    Written,  // a picture written
    Skipped,  // its output was there already and stays (--skip-existing)
    Kept,     // the same without being asked: the run fails for it
    NotPack,  // a file found in a folder that is no image pack: left out
    Usage,    // a request that makes no sense: nothing is done
    Input,    // an operand that gave no pack to work on (a folder without one)
    Decode,   // the pack, or the level asked of it, could not be read
    Write,    // the output could not be written, or not made whole
    NoMemory,
    Fault,    // a failure of no foreseen kind: its own words are said
    Stopped,  // SIGINT or SIGTERM came before the file was done
};

struct OutcomeInfo {
    Outcome kind;
    // The kind's own words in the line that reports it, or null where the
    // cause has the words (the filter's sentence, the system's).
    const char* said;
    // The words after its count in convert's summary line, or null when
    // the summary does not count it.
    const char* counted;
    bool failure;  // the file or operand counts as failed
    int exitStatus;
};

// In the order of the enumeration.
inline constexpr OutcomeInfo kOutcomeTable[] = {
    {Outcome::Written, nullptr, "written", false, kExitOk},
    {Outcome::Skipped, "exists, skipped (--skip-existing)", "skipped (present)", false, kExitOk},
    // Another disc's picture of the same name is never replaced unasked.
    {Outcome::Kept, "exists, kept (--overwrite replaces it, -n skips it)", "kept (present)", false,
     kExitFailed},
    {Outcome::NotPack, nullptr, "skipped (not an image pack)", false, kExitOk},
    {Outcome::Usage, "see pcdhost --help", nullptr, true, kExitUsage},
    {Outcome::Input, nullptr, nullptr, true, kExitFailed},
    {Outcome::Decode, nullptr, nullptr, true, kExitFailed},
    {Outcome::Write, "cannot write", nullptr, true, kExitFailed},
    {Outcome::NoMemory, "not enough memory to convert the picture", nullptr, true, kExitFailed},
    {Outcome::Fault, nullptr, nullptr, true, kExitFailed},
    // The run then ends as the signal would have ended it.
    {Outcome::Stopped, "stopped by", nullptr, false, kExitFailed},
};

inline constexpr size_t kOutcomeCount = sizeof kOutcomeTable / sizeof kOutcomeTable[0];

constexpr bool tableInOrder() {
    for (size_t i = 0; i < kOutcomeCount; ++i)
        if (static_cast<size_t>(kOutcomeTable[i].kind) != i) return false;
    return kOutcomeCount == static_cast<size_t>(Outcome::Stopped) + 1;
}
static_assert(tableInOrder(), "every outcome has its row, in the order of the enumeration");

constexpr const OutcomeInfo& outcomeInfo(Outcome kind) {
    return kOutcomeTable[static_cast<size_t>(kind)];
}

constexpr bool failed(Outcome kind) {
    return outcomeInfo(kind).failure;
}

// Of two outcomes of one file, the one that decides its exit status; the
// first when they agree.
constexpr Outcome worse(Outcome first, Outcome second) {
    return outcomeInfo(second).exitStatus > outcomeInfo(first).exitStatus ? second : first;
}

}  // namespace pcdhost

#endif

// The image pack's own header as the host reports it: what it says about
// the scan, and how the stored picture is turned to stand upright. The
// client reads it; the filter reports neither.
#ifndef OVPCD_HOST_PACK_HEADER_H
#define OVPCD_HOST_PACK_HEADER_H

#include <string>

#include "host/metadata.h"

namespace pcdhost {

// The turn the pack asks for (attribute bits 0-1), as the stored,
// landscape picture must be turned to stand upright.
enum class Turn { None = 0, CounterClockwise = 1, HalfTurn = 2, Clockwise = 3 };

// "none", "turned 90 degrees clockwise to stand upright", ...
const char* turnSentence(Turn turn);
// The same turn as degrees clockwise: 0, 90, 180 or 270.
int turnDegreesClockwise(Turn turn);
// Whether the turn exchanges width and height.
inline bool turnExchanges(Turn turn) {
    return turn == Turn::CounterClockwise || turn == Turn::Clockwise;
}

struct PackHeader {
    PackMetadata metadata;
    Turn turn = Turn::None;
    int versionMajor = 0;  // of the format the pack follows
    int versionMinor = 0;
};

// Reads the header of `file` (a regular file only). False with a sentence
// in `error` when it holds none that can be read.
bool readPackHeader(const std::string& file, PackHeader& out, std::string& error);
bool readPackMetadata(const std::string& file, PackMetadata& out, std::string& error);

}  // namespace pcdhost

#endif

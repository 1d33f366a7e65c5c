// The image pack's own header, read by the host itself: what it says about
// the scan, and how the stored picture is turned to stand upright. The
// filter reports neither.
#ifndef OVPCD_HOST_PACK_HEADER_H
#define OVPCD_HOST_PACK_HEADER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// How much of the file the header lies in; nothing beyond it is read.
inline constexpr size_t kPackHeaderBytes = 0x1000;

// Decodes the header from the first bytes of a pack. False with a sentence
// in `error` when they hold no image pack header.
bool decodePackHeader(const std::vector<uint8_t>& bytes, PackHeader& out, std::string& error);

// Reads and decodes the header of `file` (a regular file only).
bool readPackHeader(const std::string& file, PackHeader& out, std::string& error);
bool readPackMetadata(const std::string& file, PackMetadata& out, std::string& error);

// Whether `bytes` (the start of a file) carry what the filter's signature
// test looks for: eight 0xFF bytes at 0 and "PCD_" at byte 2048.
bool hasPackSignature(const std::vector<uint8_t>& bytes);

}  // namespace pcdhost

#endif

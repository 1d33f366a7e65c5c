// Writes test packs with 4Base and 16Base data. ImageMagick makes the
// inputs: a 3072x2048 source picture and a pack of the three stored levels
// from it. The writer codes the residuals between that source and the
// interpolation of the pack's lower levels, with code tables built from the
// residual counts, and appends them in the layout a reader expects:
//
//   sector 384        4Base ICA (zero, from ImageMagick)
//   385..387          LPT-MRS and LPT (zero)
//   388               4Base code table; its rows from sector 389
//   S = first sector boundary at or after the 4Base end marker (+ shift)
//   S..S+11           zero, S+12..S+13 the three 16Base tables, rows from S+14
//
// The stop sector S goes to 0xE03 and the highest level to attribute bits
// 2-3. Rows are written plane after plane (all luma first), each plane in
// ascending order, without padding unless asked.
// The file ends on a whole sector.
#ifndef OVPCD_TESTS_PACKWRITER_PACKWRITER_H
#define OVPCD_TESTS_PACKWRITER_PACKWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/packwriter/packbits.h"

namespace packwriter {

inline constexpr int kW4 = 1536, kH4 = 1024;
inline constexpr int kW16 = 3072, kH16 = 2048;

// Runs a program (no shell) with stdout and stderr sent to /dev/null, or
// to logPath when given. Returns its exit status, -1 when it could not run
// or was killed.
int run(const std::vector<std::string>& argv, const std::string& logPath = "");

struct Source {
    std::vector<uint8_t> pack;  // ImageMagick's pack: levels 0-3, sector-aligned
    std::vector<uint8_t> rgb;   // the kW16 x kH16 picture, 8-bit R, G, B
};

// Makes dir/source.rgb (a plasma picture with a fixed seed) and
// dir/base.pcd (ImageMagick's pack of it) unless both are there, then
// loads them. False with a message on failure.
bool makeSource(const std::string& imagemagick, const std::string& dir, Source& source,
                std::string* error);

struct Options {
    int level = 5;                // highest level written: 4 or 5
    bool reverse = false;         // rows in descending order
    bool pad = false;             // padding bits between rows
    bool interleave = false;      // 16Base: luma row 2k, 2k+1 and chroma row k together
    bool writeStopSector = true;  // S at 0xE03
    int stopShift = 0;            // sectors between the first boundary and S (needs writeStopSector)
    int attributeLevel = -1;      // attribute bits 2-3; -1: from level (1 or 2)
    bool clampProbe = true;       // a few residuals that push samples past 0 or 255
};

// The sample planes a correct reader produces from the pack.
struct Expected {
    std::vector<uint8_t> y4, c1_4, c2_4;     // 4Base: 1536x1024 luma, 768x512 chroma
    std::vector<uint8_t> y16, c1_16, c2_16;  // 16Base: 3072x2048 luma, 1536x1024 chroma
};

struct Layout {
    uint64_t table4Offset = 0;    // byte offset of the 4Base table
    uint64_t data4Offset = 0;     // first byte of the 4Base rows
    uint64_t end4Bit = 0;         // absolute bit after the 4Base end marker's header
    uint32_t stopSector = 0;      // S
    uint64_t tables16Offset = 0;  // S+12
    uint64_t data16Offset = 0;    // S+14
    uint64_t end16Bit = 0;
    std::vector<packbits::RowRecord> rows;  // syncBit absolute in the file; the end markers last
    packbits::Table tables[4];    // 4Base Y, 16Base Y, C1, C2
    std::vector<uint8_t> tableBytes[4];
    // Samples whose residual the reader must clamp: 4Base Y, 16Base Y, C1, C2.
    uint64_t clamped[4] = {0, 0, 0, 0};
};

// The whole pack. level 4 writes no 16Base part.
bool writePack(const Source& source, const Options& options, std::vector<uint8_t>& pack, Layout* layout,
               Expected* expected, std::string* error);

// Appends 4Base (and, for options.level 5, 16Base) to a pack that holds the
// three stored levels in its first 385 sectors, and sets the header's
// highest level and stop sectors. yb, c1b, c2b are the stored Base planes
// (768x512, 384x256); the targets are what a reader should rebuild: y4t
// (1536x1024), y16t (3072x2048) and the 16Base chroma c1t, c2t (1536x1024).
void codeHiRes(const std::vector<uint8_t>& yb, const std::vector<uint8_t>& c1b, const std::vector<uint8_t>& c2b,
               const std::vector<uint8_t>& y4t, const std::vector<uint8_t>& y16t, const std::vector<uint8_t>& c1t,
               const std::vector<uint8_t>& c2t, const Options& options, std::vector<uint8_t>& pack, Layout& lay,
               Expected* expected);

// Overwrites the low `bits` bits of value, MSB first, at absolute bit position `bit` of pack.
void putBits(std::vector<uint8_t>& pack, uint64_t bit, uint32_t value, unsigned bits);

}  // namespace packwriter

#endif

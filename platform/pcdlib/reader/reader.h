// The state behind a PcdHandle and the reads on it. The public operations in
// api.cpp are thin wrappers; tests reach these directly.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_READER_H
#define OVPCD_PLATFORM_PCDLIB_READER_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/strippipe.h"

// One open pack. It keeps the file and header facts; pixel data only as caches
// for what cannot be streamed from the file (the 96 x 64 level, the Huffman-coded
// levels, and turned reads). Selecting a level checks that the file holds it
// (for a Huffman-coded level by walking its rows once per handle); the planes
// are made by the first read that needs them.
struct PcdImage {
    PcdImage() = default;
    PcdImage(const PcdImage&) = delete;
    PcdImage& operator=(const PcdImage&) = delete;
    // Gives a coded level's planes to the plane cache for the next file.
    ~PcdImage();

    pcd::PackFile file;
    pcd::PackInfo info;

    // The level, the turn and the planes the reads read, with the rows of a
    // coded level converted ahead from them on the pool, so that the small
    // strip reads that follow are served by a copy. Changed only through
    // the pipe, which ends its conversion first.
    pcd::StripPipe pipe;
    // Where the last read of a coded level ended, to tell reads that follow on.
    int32_t lastReadBottom = -1;

    // How walking or decoding level 4 and level 5 failed (kOk: not failed).
    // Corrupt data stays corrupt, so later selects and reads answer at once
    // instead of reading the file again.
    pcd::Status hiresFailure[2] = {pcd::kOk, pcd::kOk};
    // Levels 4 and 5 found readable by a walk or a decode.
    bool hiresReadable[2] = {false, false};
    // Where the walk found their rows: the decode starts from there.
    pcd::hires::HiResIndex hiresRows;

    // Row-pair records of the strip being read, reused from read to read.
    std::vector<uint8_t> records;
    // Output rows of a turned read, built a block of rows at a time.
    std::vector<uint8_t> turnRows;
};

namespace pcd {

// Opens a pack that holds at least Base/16; its level is then Base (3), the
// default, whether or not the file holds Base whole.
Status openImage(const char* fileName, PcdImage*& image);
// kOk when the file holds the level whole; kLevelAbsent when the header does
// not claim a Huffman-coded level, kCorrupt when the level is cut or damaged.
Status selectLevel(PcdImage& image, int32_t level);
Status applyOrientation(PcdImage& image, int32_t orientation);

// Width and height of the picture the reads deliver (turned).
void pictureSize(const PcdImage& image, int32_t& width, int32_t& height);

// A non-empty rectangle within that picture.
bool rectInPicture(const PcdImage& image, const LevelRect& rect);

// The rectangle's rows as B, G, R bytes. Picture row r goes to
// first + (r - top) * step, so a negative step puts the bottom row first.
Status readBgr(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step);

// Diagnostic interface, read by the tests that compare the reader with other
// decoders: the same rows as Y, C1, C2 bytes per pixel (chroma interpolated),
// before any colour conversion. The library's operations never call it.
Status readYcc(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step);

}  // namespace pcd

#endif

// The state behind a PcdHandle and the reads on it. The public operations in
// api.cpp are thin wrappers; tests reach these directly.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_H
#define OVPCD_PLATFORM_PCDLIB_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/pack.h"

// One open pack. It keeps the file and header facts; pixel data only as caches
// for what cannot be streamed from the file (the 96 x 64 level, the Huffman-coded
// levels, and turned reads). Selecting a level only checks the header; the
// planes are made by the first read that needs them.
struct PcdImage {
    pcd::PackFile file;
    pcd::PackInfo info;
    int32_t level = 3;
    int32_t orientation = pcd::kOrientUpright;

    // Whole planes of planesLevel (-1: none).
    pcd::YccPlanes planes;
    int32_t planesLevel = -1;
    // How decoding level 4 and level 5 failed (kOk: not failed). Corrupt data
    // stays corrupt, so later reads answer at once instead of decoding again.
    pcd::Status hiresFailure[2] = {pcd::kOk, pcd::kOk};

    // Row-pair records of the strip being read, reused from read to read.
    std::vector<uint8_t> records;
    // Output rows of a turned read, built a block of rows at a time.
    std::vector<uint8_t> turnRows;
};

namespace pcd {

Status openImage(const char* fileName, PcdImage*& image);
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

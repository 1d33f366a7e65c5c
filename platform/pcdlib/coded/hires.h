// Level assembly of the Huffman-coded levels (4Base 1536x1024, 16Base
// 3072x2048): where they lie in a pack, the walk that tells whether one can
// be read, and the decode of a whole level, built from the 2x interpolation
// that predicts each level and the decode from a byte source. The pieces underneath have headers of their own: the bit reader
// (bitreader.h), the code tables (huffman.h) and the row stream
// (rowstream.h); this header brings them all, for the tests and the fuzz
// targets that drive each piece.
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_HIRES_H
#define OVPCD_PLATFORM_PCDLIB_CODED_HIRES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pcdlib/coded/bitreader.h"
#include "platform/pcdlib/coded/hiresbands.h"
#include "platform/pcdlib/coded/huffman.h"
#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"

namespace pcd::hires {

// Where the coded levels sit, in sectors (pcd::kSectorBytes, pack.h).
inline constexpr uint32_t k4BaseTableSector = 388;
inline constexpr uint32_t k16BaseTableOffsetSectors = 12;  // from the 4Base stop sector
inline constexpr uint32_t k16BaseDataOffsetSectors = 14;

// The 2x interpolation in place: buffer holds 4*w*h bytes with the w x h
// source packed into its last w*h bytes; the 2w x 2h result fills the whole
// buffer. rows must hold 2*w bytes.
void upsample2xInPlace(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows);

// Output row pairs y0 .. y1-1 of upsample2xInPlace (source rows y0 .. y1-1
// and the one after), in order; the source rows from y0 on must still be
// whole. Pairs taken in order from 0 to h give upsample2xInPlace's bytes.
void upsample2xRowsInPlace(uint8_t* buffer, int32_t w, int32_t h, int32_t y0, int32_t y1,
                           uint8_t* rows);

// upsample2xInPlace with the rows shared among the decode threads: the
// first three quarters of the output lie before the source and are made at
// once; each later wave takes the rows whose output only covers source rows
// already used, and the last few go as upsample2xInPlace takes them. Same
// bytes as upsample2xInPlace. Growths of less than 4 MiB go in order on the
// calling thread.
void upsample2xInPlaceShared(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows);

// walkHiRes with the source abstracted.
Status walkHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                     HiResIndex* index = nullptr);

// decodeHiRes with the source abstracted and the Base planes supplied
// (level 3 planes, 768x512). base is consumed to keep memory low.
Status decodeHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                       YccPlanes& base, YccPlanes& planes, HiResIndex* index = nullptr);

// A 16Base decode begun: everything before its bands (hiresbands.h) done,
// with the Base planes supplied and consumed; the bands, which finish it,
// in `bands`. Fails as decodeHiResFrom would before its bands.
Status begin16BaseFrom(const ByteSource& source, const PackInfo& info, YccPlanes& base,
                       YccPlanes& planes, std::unique_ptr<HiResBands>& bands,
                       HiResIndex* index = nullptr);

}  // namespace pcd::hires

namespace pcd {

// Whether the header and the file length allow a Huffman-coded level (4 or 5)
// at all, from the attribute bits and where its data would have to start; no
// data is read. kLevelAbsent when the attribute bits do not claim it,
// kCorrupt when Base (the prediction) is not whole or the file ends before
// the level's rows could begin. kOk does not promise that the level decodes.
Status checkHiResLayout(const PackInfo& info, uint64_t fileSize, int32_t level);

// Whether a Huffman-coded level can be read: the layout check, then its code
// tables and its rows up to the end marker (which may be cut off once every
// row is in; for 16Base, 4Base's rows too) read as a decode reads them, with
// nothing decoded into planes. kOk exactly when
// decodeHiRes would succeed given the memory; kCorrupt for a cut or damaged
// level.
// When index is given, the rows found are noted there (walked levels are not
// walked again), for decodeHiRes.
Status walkHiRes(const PackFile& file, const PackInfo& info, int32_t level,
                 hires::HiResIndex* index = nullptr);

// Decodes a Huffman-coded level (4 4Base, 5 16Base) whole.
// The rows are found first (or taken from index, filled by a walk of the
// same file), then decoded, and the planes grown, on the decode threads
// (16Base in bands, all of them before it returns).
Status decodeHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes,
                   hires::HiResIndex* index = nullptr);

// decodeHiRes of 16Base begun, its bands left to the caller: the reads run
// them beside the conversion of the rows above (the bands read the file
// until they are done).
Status begin16Base(const PackFile& file, const PackInfo& info, YccPlanes& planes,
                   std::unique_ptr<hires::HiResBands>& bands, hires::HiResIndex* index);

}  // namespace pcd

#endif

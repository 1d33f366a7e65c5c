// Building blocks for writing test packs with Huffman-coded levels: an
// MSB-first bit writer, length-limited canonical code tables, the 2x
// interpolation and the pack layout. Used by the packwriter tool and by the
// tests that hand-make streams. Written independently of the library's
// decoder so that the two can check each other.
#ifndef OVPCD_TESTS_PACKWRITER_PACKBITS_H
#define OVPCD_TESTS_PACKWRITER_PACKBITS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace packbits {

inline constexpr size_t kSector = 2048;
inline constexpr uint32_t kSync = 0xFFFFFE;

class BitWriter {
public:
    void put(uint32_t value, unsigned bits);  // the low `bits` bits, MSB first
    void sync() { put(kSync, 24); }
    void header(unsigned plane, unsigned row) { put((plane << 14) | (row << 1), 16); }
    uint64_t bitCount() const { return bits_; }
    // The bytes so far, the last one padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

struct Code {
    unsigned length = 0;  // 0: the value has no code
    uint16_t bits = 0;    // right-aligned
};

// A code table over the 256 residual bytes.
struct Table {
    std::array<Code, 256> codes{};
    // The table as stored: N-1, then [length-1][code, left-justified BE16][value].
    std::vector<uint8_t> serialize() const;
    unsigned maxLength() const;
};

// Canonical code from frequencies, lengths limited to 16, with no code word
// that is all ones or has more than 10 ones at either end (so coded rows never
// hold 23 ones in a row, as a sync marker does). Values with a zero
// count get no code, except that at least one value always gets one.
Table buildTable(const std::array<uint64_t, 256>& counts);

// dst (2w x 2h) from src (w x h): the standard 2x interpolation.
void interp2x(const uint8_t* src, int w, int h, uint8_t* dst);
std::vector<uint8_t> interp2x(const std::vector<uint8_t>& src, int w, int h);

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int clampResidual(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// One plane of one coded level.
struct PlaneRows {
    unsigned planeCode = 0;  // 0 Y, 2 C1, 3 C2
    int width = 0;
    int rows = 0;
    std::vector<int8_t> residuals;  // width x rows
    const Table* table = nullptr;
};

struct StreamOptions {
    bool reverse = false;   // rows in descending order
    bool pad = false;       // padding bits between rows
    bool interleave = false;  // luma row r, then chroma rows r/2; else plane after plane
};

struct RowRecord {
    int level = 0;
    unsigned plane = 0;
    unsigned row = 0;       // as in the header
    uint64_t syncBit = 0;   // bit offset of the sync within the stream
};

// Writes all rows and the end marker (row = luma rows). Chroma rows carry
// the luma row number (even). Plane after plane, each ascending, unless
// options say otherwise. Records where each row starts.
void writeStream(BitWriter& out, const std::vector<PlaneRows>& planes, const StreamOptions& options,
                 int level, std::vector<RowRecord>* records);

// Photo YCC of one 8-bit RGB pixel (the writer-side transform).
void rgbToYcc(int r, int g, int b, uint8_t& y, uint8_t& c1, uint8_t& c2);

bool readFile(const std::string& path, std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace packbits

#endif

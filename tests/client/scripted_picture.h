// The picture the scripted filter delivers and the tests expect: small
// enough to check every byte, different in every row and column, so that
// a row out of place, a swapped channel or a missed palette lookup shows.
#ifndef OVPCD_TESTS_CLIENT_SCRIPTED_PICTURE_H
#define OVPCD_TESTS_CLIENT_SCRIPTED_PICTURE_H

#include <cstdint>
#include <cstring>
#include <string>

namespace scripted {

// Level 0 as stored; a name with "TALL" describes it turned (64 x 96).
inline constexpr int32_t kWide = 96;
inline constexpr int32_t kNarrow = 64;

// What a file's name asks of the filter: words anywhere in its base name.
struct Script {
    bool tall = false;         // TALL: delivered taller than wide
    bool bottomFirst = false;  // BOTTOM: bottom row first
    int32_t bits = 24;         // PAL8: 8 with a palette, BGR32: 32, else 24
    bool rgbOrder = false;     // RGB24: colour order R, G, B (else B, G, R)
    bool twice = false;        // TWICE: row 1 handed over twice
    bool shortOf = false;      // SHORT: only half the rows, then success
    bool outside = false;      // OUTSIDE: a row index one past the last
    bool noMemory = false;     // NOMEM: the load fails for memory
    bool wide = false;         // HUGE: described 40000 pixels wide
    bool deaf = false;         // DEAF: goes on delivering after a callback said stop
};

inline Script scriptOf(const std::string& file) {
    const std::string base = file.substr(file.find_last_of('/') + 1);
    const auto has = [&](const char* word) { return base.find(word) != std::string::npos; };
    Script s;
    s.tall = has("TALL");
    s.bottomFirst = has("BOTTOM");
    s.bits = has("PAL8") ? 8 : has("BGR32") ? 32 : 24;
    s.rgbOrder = has("RGB24");
    s.twice = has("TWICE");
    s.shortOf = has("SHORT");
    s.outside = has("OUTSIDE");
    s.noMemory = has("NOMEM");
    s.wide = has("HUGE");
    s.deaf = has("DEAF");
    return s;
}

inline int32_t widthOf(const Script& s) {
    return s.tall ? kNarrow : kWide;
}
inline int32_t heightOf(const Script& s) {
    return s.tall ? kWide : kNarrow;
}

// The palette of the 8-bit pictures: entry i.
inline void paletteEntry(int i, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(i);
    out[1] = static_cast<uint8_t>(255 - i);
    out[2] = static_cast<uint8_t>(i ^ 0x5A);
}

inline uint8_t indexAt(int32_t x, int32_t y) {
    return static_cast<uint8_t>(x + 3 * y);
}

// The colour of pixel (x, y), counted from the top left as shown.
inline void colourAt(const Script& s, int32_t x, int32_t y, uint8_t out[3]) {
    if (s.bits == 8) {
        paletteEntry(indexAt(x, y), out);
        return;
    }
    out[0] = static_cast<uint8_t>(2 * x + y);
    out[1] = static_cast<uint8_t>(3 * y);
    out[2] = static_cast<uint8_t>(x ^ y);
}

}  // namespace scripted

#endif

// The pack's Photo YCC rendered by the host into the space a convert asks
// for: the same rendering as the filter's 8-bit sRGB (the definition's
// matrix and transfer, the highlight shoulder that scales the channels
// together, colours outside the gamut brought in by CIELAB chroma at their
// lightness and hue), with the exposure and the conversion between spaces
// that the filter does not offer; or, at 16 bits, the scene-referred
// encoding of the 16-bit read in that space. Everything per pixel is
// tables and a few multiplications, made once for a run.
#ifndef OVPCD_HOST_COLOUR_RENDER_H
#define OVPCD_HOST_COLOUR_RENDER_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/colour_choice.h"
#include "host/render_tables.h"

namespace pcdhost {

// Pixels rendered lately, by their Y, C1, C2: a pixel's rendering is a
// function of those three bytes alone, and a picture repeats them among
// neighbours (the sample's 16Base holds 47 885 distinct of 6.3 million; 97 %
// of its pixels are found in 4096 slots), so a pixel found costs a lookup
// where its rendering costs some 35 ns. Direct-mapped; one for each thread
// that renders, since it changes with every row.
template <typename Sample>
class RenderMemo {
public:
    RenderMemo() : slots_(kSlots) {}

private:
    friend class ColourRenderer;
    static constexpr int kBits = 12;
    static constexpr size_t kSlots = size_t{1} << kBits;
    // A slot's key and values side by side: a look reads one cache line.
    struct Slot {
        uint32_t key = 0;  // the pixel's three bytes + 1 (0: empty)
        Sample values[3];  // its three rendered values (as good as the key)
    };
    std::vector<Slot> slots_;
};

class ColourRenderer {
public:
    // `toTarget`: the pack's linear light (BT.709, D65) to the space's,
    // row-major (colour_profiles.h, linearConversion).
    // `depth`: the rows it renders, row8's (8) or row16's (16).
    ColourRenderer(const ColourChoice& choice, const std::array<double, 9>& toTarget, int depth);

    // n pixels of Y, C1, C2 to n pixels of R, G, B: 8-bit in the space's
    // own encoding, or 16-bit R'G'B' (the BT.709 transfer, 0 .. 65535 =
    // 0 .. 1.402 x white; below 0 clipped to 0, above the top to 65535).
    void row8(const uint8_t* ycc, int32_t n, uint8_t* rgb, RenderMemo<uint8_t>& memo) const;
    void row16(const uint8_t* ycc, int32_t n, uint16_t* rgb, RenderMemo<uint16_t>& memo) const;

private:
    void pixel8(const uint8_t* ycc, uint8_t* rgb) const;
    void pixel16(const uint8_t* ycc, uint16_t* rgb) const;
    template <typename Sample, typename Render>
    static void rowThroughMemo(const uint8_t* ycc, int32_t n, Sample* out, RenderMemo<Sample>& memo,
                               Render render);
    void linearOf(const uint8_t* ycc, float out[3]) const;
    void fit(float rgb[3], float luminance) const;

    float y_[256], c1b_[256], c1g_[256], c2r_[256], c2g_[256];
    const RenderTables* tables_;    // the shoulder's gain, the 16-bit encoding
    std::vector<float> linear_;     // R' to light, on R' = kLow + i / 4096
    std::vector<uint8_t> encode8_;  // light i / 65536 to the space's byte
    float toTarget_[9];
    float targetToXyz_[9];  // XYZ of the pack's frame (D65, white Y 1)
    float xyzToTarget_[9];
    float exposure_;
};

}  // namespace pcdhost

#endif

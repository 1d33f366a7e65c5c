/*
 * Encodes a linear-light RGB picture into a complete pack straight from the Photo YCC formulas,
 * and paints pictures to feed it. writeDefinitionPack() halves the picture step by step, encodes
 * each size with encodeLevel() or encodeLuma(), lays out the stored levels and lets codeHiRes()
 * add the two upper ones. makeSampleSource() and paintChart() supply sources, in which light may
 * exceed white (1.0) until quantise() clips it. Both encoders must scale luma alike, since
 * codeHiRes() predicts one level from another.
 */
#include "tests/packwriter/photoycc.h"

#include "tests/packwriter/header.h"

#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace packwriter {

namespace {

// Finer forms of 1.099 and 0.018, with which the two branches of transfer() meet: 4.5 * kBeta is
// about 0.0812 on either side. paintChart() inverts the curve with the same pair.
constexpr double kAlpha = 1.09929682680944;
constexpr double kBeta = 0.018053968510807;

constexpr int kW = 3072, kH = 2048;
constexpr int kStoredSectors = 385;

bool fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// The BT.709 transfer, mirrored for negative light.
double transfer(double v) {
    const double m = std::fabs(v);
    const double e = m < kBeta ? 4.5 * m : kAlpha * std::pow(m, 0.45) - (kAlpha - 1.0);
    return v < 0 ? -e : e;
}

uint8_t quantise(double v) {
    const double r = std::floor(v + 0.5);
    // Clipped before the cast, since converting a double outside the byte's range is undefined.
    // 181.88 becomes 182, 300 becomes 255.
    return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Chroma sample (i, j) of a W x H plane: [1 2 1] / 4 both ways around (2i, 2j).
float subsample(const std::vector<float>& plane, int w, int h, int i, int j) {
    static constexpr float kWeight[3] = {0.25f, 0.5f, 0.25f};
    float sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        // Edges repeat: for i = 0 the column left of the picture reads column 0 again, which then
        // weighs 0.75. The nine weights still sum to 1, so a flat area keeps its value.
        const int y = std::clamp(2 * j + dy, 0, h - 1);
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = std::clamp(2 * i + dx, 0, w - 1);
            sum += kWeight[dy + 1] * kWeight[dx + 1] *
                   plane[static_cast<size_t>(y) * static_cast<size_t>(w) + x];
        }
    }
    return sum;
}

void fillRect(LinearPicture& p, int x0, int y0, int w, int h, double r, double g, double b) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            float* q = p.at(x, y);
            q[0] = static_cast<float>(r);
            q[1] = static_cast<float>(g);
            q[2] = static_cast<float>(b);
        }
    }
}

}  // namespace

double srgbToLinear(uint8_t v) {
    const double e = v / 255.0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

uint8_t linearToSrgb(double linear) {
    // Light above white is lost here: 1.0 and 2.0 both give 255.
    const double l = std::clamp(linear, 0.0, 1.0);
    const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return quantise(255.0 * e);
}

LinearPicture linearFromSrgb(const std::vector<uint8_t>& rgb, int width, int height) {
    LinearPicture p(width, height);
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<float>(srgbToLinear(static_cast<uint8_t>(i)));
    // Stops at the shorter of the two without an error, so a caller that needs a full picture has
    // to check the length first, as makeSampleSource() does.
    for (size_t i = 0; i < p.rgb.size() && i < rgb.size(); ++i) p.rgb[i] = table[rgb[i]];
    return p;
}

std::vector<uint8_t> srgbFromLinear(const LinearPicture& picture) {
    std::vector<uint8_t> out(picture.rgb.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = linearToSrgb(picture.rgb[i]);
    return out;
}

// Averages light, not coded values: a block half black and half white gives 0.5, which is sRGB 188
// and not 128. An odd last row or column is dropped.
LinearPicture halve(const LinearPicture& in) {
    LinearPicture out(in.width / 2, in.height / 2);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                out.at(x, y)[c] =
                    0.25f * (in.at(2 * x, 2 * y)[c] + in.at(2 * x + 1, 2 * y)[c] +
                             in.at(2 * x, 2 * y + 1)[c] + in.at(2 * x + 1, 2 * y + 1)[c]);
            }
        }
    }
    return out;
}

// The transfer comes first, then the luma weights. As these sum to 1, a grey has both colour
// differences at 0, up to rounding.
void encodePixel(double r, double g, double b, double& y, double& c1, double& c2) {
    const double rp = transfer(r), gp = transfer(g), bp = transfer(b);
    y = 0.299 * rp + 0.587 * gp + 0.114 * bp;
    c1 = bp - y;
    c2 = rp - y;
}

std::vector<uint8_t> encodeLuma(const LinearPicture& p) {
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    for (size_t i = 0; i < out.size(); ++i) {
        double y, c1, c2;
        encodePixel(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], y, c1, c2);
        // Full scale is a luma of 1.402, so white (1.0) is stored as 182 and the codes above it
        // hold highlights.
        out[i] = quantise(255.0 / 1.402 * y);
    }
    return out;
}

YccLevel encodeLevel(const LinearPicture& p) {
    YccLevel level;
    level.width = p.width;
    level.height = p.height;
    const size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    level.y.resize(n);
    // Colour differences stay unrounded until after subsampling, so that they are rounded to bytes
    // only once.
    std::vector<float> c1(n), c2(n);
    for (size_t i = 0; i < n; ++i) {
        double y, u, v;
        encodePixel(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], y, u, v);
        level.y[i] = quantise(255.0 / 1.402 * y);
        c1[i] = static_cast<float>(u);
        c2[i] = static_cast<float>(v);
    }
    const int cw = p.width / 2, ch = p.height / 2;
    level.c1.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    level.c2.resize(level.c1.size());
    for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
            const size_t at = static_cast<size_t>(j) * static_cast<size_t>(cw) + i;
            // Greys sit at 156 and 137. Full blue has c1 = 0.886 and gives 254.7, stored as 255;
            // full red has c2 = 0.701 and gives 232.
            level.c1[at] = quantise(111.40 * subsample(c1, p.width, p.height, i, j) + 156.0);
            level.c2[at] = quantise(135.64 * subsample(c2, p.width, p.height, i, j) + 137.0);
        }
    }
    return level;
}

bool writeDefinitionPack(const LinearPicture& source, DefinitionPack& out, std::string* error) {
    if (source.width != kW || source.height != kH || source.rgb.size() != size_t{3} * kW * kH) {
        return fail(error, "the source picture must be 3072x2048");
    }
    // Sizes go 3072x2048, 1536x1024, 768x512, 384x256, 192x128. The levels are halved from linear
    // pictures, not from encoded ones, so byte rounding does not add up.
    const LinearPicture l4 = halve(source);
    const LinearPicture base = halve(l4);
    const LinearPicture quarter = halve(base);
    out.stored[3] = encodeLevel(base);
    out.stored[2] = encodeLevel(quarter);
    out.stored[1] = encodeLevel(halve(quarter));
    // Luma is enough for 4Base: codeHiRes() codes no chroma there.
    const std::vector<uint8_t> y4 = encodeLuma(l4);
    const YccLevel top = encodeLevel(source);

    std::vector<uint8_t>& pack = out.bytes;
    pack.assign(kStoredSectors * packbits::kSector, 0);
    // Lead-in sector: the pattern of packs in the field (each value four times).
    std::fill(pack.begin(), pack.begin() + 32, 0xFF);
    static constexpr int kLeadIn[][2] = {
        {32, 0x0E}, {44, 0x01}, {48, 0x05}, {60, 0x0A}, {100, 0x01}};
    for (const auto& [at, value] : kLeadIn) {
        std::fill(pack.begin() + at, pack.begin() + at + 4, static_cast<uint8_t>(value));
    }
    // Header: signature, version 6.0, no scan or change time, synthetic medium,
    // upright, picture data only (no interleaved sound).
    std::memcpy(pack.data() + 0x800, "PCD_IPI", 7);
    pack[0x807] = 6;
    HeaderFields fields;
    fields.medium = 8;
    if (!writeHeaderFields(pack, fields, error)) return false;
    pack[0xE09] = 1;
    for (int level = 1; level <= 3; ++level) {
        const YccLevel& l = out.stored[level];
        // At three bytes per two pixels the levels take 18, 72 and 288 sectors, so they fill 4 to
        // 21, 23 to 94 and 96 to 383 without overlap.
        const size_t offset = level == 1   ? 4 * packbits::kSector
                              : level == 2 ? 23 * packbits::kSector
                                           : 96 * packbits::kSector;
        uint8_t* rec = pack.data() + offset;
        const size_t w = static_cast<size_t>(l.width);
        for (int k = 0; k < l.height / 2; ++k) {
            std::memcpy(rec, l.y.data() + 2 * k * w, 2 * w);
            std::memcpy(rec + 2 * w, l.c1.data() + k * w / 2, w / 2);
            std::memcpy(rec + 2 * w + w / 2, l.c2.data() + k * w / 2, w / 2);
            rec += 3 * w;
        }
    }
    Options options;
    options.level = 5;
    // Probes would put deliberate errors into the picture.
    options.clampProbe = false;
    const YccLevel& b = out.stored[3];
    // Passes the rounded Base planes, as a reader finds them in the pack, so that both predict
    // from the same samples.
    codeHiRes(b.y, b.c1, b.c2, y4, top.y, top.c1, top.c2, options, pack, out.layout, &out.hires);
    return true;
}

void paintChart(LinearPicture& p, int x0, int y0, int w, int h) {
    // Flat patches (sRGB bytes) across the upper half.
    static constexpr uint8_t kPatches[][3] = {
        {0, 0, 0},       {20, 20, 20},    {45, 45, 45},    {70, 70, 70},    {100, 100, 100},
        {130, 130, 130}, {160, 160, 160}, {190, 190, 190}, {215, 215, 215}, {230, 230, 230},
        {230, 0, 0},     {0, 200, 0},     {0, 0, 230},     {0, 200, 230},   {220, 0, 220},
        {230, 220, 0},   {224, 172, 140}, {198, 134, 100}, {141, 85, 54},   {230, 190, 160},
        {90, 120, 60},   {70, 100, 160},  {160, 60, 40},   {255, 255, 255},
    };
    constexpr int kCount = sizeof kPatches / sizeof kPatches[0];
    const int patchW = w / kCount;
    const int flatH = h / 2;
    for (int i = 0; i < kCount; ++i) {
        const int px = x0 + i * patchW;
        // The last patch takes the remainder: 3072 / 24 is 128 exactly, but at w = 1000 the first
        // 23 patches are 41 wide and the last 57.
        const int pw = i + 1 == kCount ? w - i * patchW : patchW;
        fillRect(p, px, y0, pw, flatH, srgbToLinear(kPatches[i][0]), srgbToLinear(kPatches[i][1]),
                 srgbToLinear(kPatches[i][2]));
    }
    // A grey ramp even in R' from black to the top of the headroom (1.402,
    // about twice white in linear light).
    const int rampY = y0 + flatH;
    const int rampH = h / 4;
    for (int x = 0; x < w; ++x) {
        const double e = 1.402 * x / (w - 1);
        // Inverse of transfer(), so the branch is chosen at the coded break 4.5 * kBeta, not at
        // kBeta. Once encoded, the ramp runs evenly through luma 0 to 255, about 12 columns a code
        // at w = 3072.
        const double m = e < 4.5 * kBeta ? e / 4.5 : std::pow((e + kAlpha - 1) / kAlpha, 1 / 0.45);
        fillRect(p, x0 + x, rampY, 1, rampH, m, m, m);
    }
    // Specular highlights: round glints peaking between white and twice white
    // on a mid grey, a dark blue, a red and a skin tone.
    const int glintY = rampY + rampH;
    // Takes the rows left over by the two integer divisions, so the chart reaches its last row: h
    // = 512 splits into 256, 128 and 128.
    const int glintH = h - (glintY - y0);
    static constexpr uint8_t kGrounds[][3] = {
        {118, 118, 118}, {30, 40, 110}, {170, 30, 30}, {198, 134, 100}};
    static constexpr double kPeaks[] = {1.0, 1.3, 1.6, 2.0};
    const int tileW = w / 4;
    for (int t = 0; t < 4; ++t) {
        const int tx = x0 + t * tileW;
        const double ground[3] = {srgbToLinear(kGrounds[t][0]), srgbToLinear(kGrounds[t][1]),
                                  srgbToLinear(kGrounds[t][2])};
        fillRect(p, tx, glintY, tileW, glintH, ground[0], ground[1], ground[2]);
        const double radius = glintH / 5.0;
        for (int k = 0; k < 4; ++k) {
            const double cx = tx + tileW * (k + 0.5) / 4;
            const double cy = glintY + glintH / 2.0;
            for (int y = glintY; y < glintY + glintH; ++y) {
                for (int x = tx; x < tx + tileW; ++x) {
                    const double d2 =
                        ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
                    // Beyond three radii the weight is below exp(-18), about 1.5e-8. Glints still
                    // overlap: in a 3072x2048 chart the centres are 192 pixels apart and the
                    // radius is 102.4. Each blends over what the earlier ones left, so their order
                    // matters.
                    if (d2 > 9) continue;
                    // 1 at the centre, which thus gets the exact peak, and 0.135 one radius out.
                    const double g = std::exp(-2 * d2);
                    float* q = p.at(x, y);
                    for (int c = 0; c < 3; ++c)
                        q[c] = static_cast<float>(q[c] + (kPeaks[k] - q[c]) * g);
                }
            }
        }
    }
}

bool makeSampleSource(const std::string& imagemagick, const std::string& dir, LinearPicture& source,
                      std::string* error) {
    ::mkdir(dir.c_str(), 0755);
    const std::string wizard = dir + "/wizard.rgb";
    constexpr int kPictureH = 1536;
    if (run({imagemagick, "wizard:", "-resize", "3072x1536", "-background", "white", "-gravity",
             "center", "-extent", "3072x1536", "-depth", "8", "rgb:" + wizard}) != 0) {
        return fail(error, "ImageMagick could not draw the wizard into " + wizard);
    }
    std::vector<uint8_t> rgb;
    if (!packbits::readFile(wizard, rgb) || rgb.size() != size_t{3} * kW * kPictureH) {
        return fail(error, "unexpected ImageMagick output in " + wizard);
    }
    const LinearPicture top = linearFromSrgb(rgb, kW, kPictureH);
    source = LinearPicture(kW, kH);
    // Both pictures are 3072 wide with rows from the top, so one straight copy fills the upper
    // 1536 rows; the chart takes the remaining 512.
    std::copy(top.rgb.begin(), top.rgb.end(), source.rgb.begin());
    paintChart(source, 0, kPictureH, kW, kH - kPictureH);
    return true;
}

}  // namespace packwriter

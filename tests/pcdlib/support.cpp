/*
 * Produces both sides of each comparison the reader's tests make. Packs come on demand: packPath
 * has ImageMagick write one into the scratch folder, and patched derives altered copies from it.
 * For a pack, imageMagickYcc gives the reference picture and readerYcc and readerBgr the reader's
 * own, in one common layout so that they compare byte for byte. The colour side works in double
 * precision: matrixRgb turns YCC into R', G', B', pixelOf renders them, and renderedRange and
 * pixelFits turn that into a tolerance for a delivered byte. The scratch folder is the shared
 * state, and mutexes guard its creation and the writing of packs.
 */
#include "tests/pcdlib/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/pcdlib/reader/reader.h"

namespace pcdtest {

namespace {

// Creates the folder at the first call of path(), so a run that needs no pack leaves nothing on
// disk. GoogleTest calls TearDown after the last test.
class ScratchFolder : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload does not throw, so a failed removal cannot disturb the test
            // result.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "pcdlibtestXXXXXX").string();
            // mkdtemp replaces the X's in place, so it needs the writable buffer of pattern; path_
            // is set only once the folder exists.
            if (mkdtemp(pattern.data()) == nullptr) std::abort();
            path_ = pattern;
        }
        // The reference outlives the lock. That holds because path_ is not changed again once it
        // is set, not even by TearDown.
        return path_;
    }

private:
    std::mutex mutex_;
    std::string path_;
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registration
// happens during static initialisation, ahead of the test run.
ScratchFolder* const scratch =
    static_cast<ScratchFolder*>(::testing::AddGlobalTestEnvironment(new ScratchFolder));

// What ImageMagick writes each pack from. Portrait sources give rotated packs;
// the plasma seeds are fixed so the pictures are the same on every run.
const std::map<std::string, std::string>& sourceCommands() {
    // A function-local static is built on first use, so packNames() also works while other files'
    // statics are still being initialised, as when a test suite is instantiated.
    static const std::map<std::string, std::string> sources = {
        {"logo", "logo:"},
        {"rose", "rose:"},
        {"wizard", "wizard:"},
        {"plasma", "-seed 7 -size 768x512 plasma:"},
        {"tallplasma", "-seed 11 -size 320x480 plasma:"},
        {"netscape", "netscape: -scale '768x512!'"},
    };
    return sources;
}

// Held from the existence check to the end of the write, so two threads cannot write the same
// pack. The folder's own mutex is taken inside it, never the other way round.
std::mutex packMutex;

}  // namespace

const std::string& scratchDir() {
    return scratch->path();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The arguments reach the shell as they stand, so callers quote paths and characters such as the !
// in a size themselves. Error output is dropped; only the exit status counts.
bool runImageMagick(const std::string& arguments) {
    const std::string command =
        std::string("'") + OVPCD_IMAGEMAGICK + "' " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// The names come in the map's sorted order, from logo to wizard, not in the order of the table.
const std::vector<std::string>& packNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, source] : sourceCommands()) n.push_back(name);
        return n;
    }();
    return names;
}

// The file itself is the cache: a pack that exists is not written again. An unknown name aborts,
// while a failed write records a test failure and still returns the path.
std::string packPath(const std::string& name) {
    std::lock_guard<std::mutex> lock(packMutex);
    const std::string path = scratchDir() + "/" + name + ".pcd";
    if (!std::filesystem::exists(path)) {
        const auto it = sourceCommands().find(name);
        if (it == sourceCommands().end()) std::abort();
        if (!runImageMagick(it->second + " '" + path + "'")) {
            ADD_FAILURE() << "ImageMagick could not write " << path;
        }
    }
    return path;
}

// The tag must tell the variants of one pack apart, since the same path and tag overwrite the
// earlier copy: logo.pcd with tag attr1 becomes logo-attr1.pcd. An offset past the end aborts
// instead of growing the file, which also catches an empty source.
std::string patched(const std::string& path, const std::string& tag,
                    const std::vector<std::pair<size_t, uint8_t>>& changes) {
    std::vector<uint8_t> bytes = readBytes(path);
    for (const auto& [offset, value] : changes) {
        if (offset >= bytes.size()) std::abort();
        bytes[offset] = value;
    }
    const std::string out =
        scratchDir() + "/" + std::filesystem::path(path).stem().string() + "-" + tag + ".pcd";
    writeBytes(out, bytes);
    return out;
}

std::string packWithAttributes(const std::string& name, uint8_t attributes) {
    return patched(packPath(name), "attr" + std::to_string(attributes), {{0xE02, attributes}});
}

// The PPM's three samples per pixel are taken as Y, C1, C2. On failure the result is an empty 0 x
// 0 picture, with the failure already recorded.
Picture imageMagickYcc(const std::string& path, int level) {
    const std::string out = path + "." + std::to_string(level) + ".ppm";
    if (!runImageMagick("'pcds:" + path + "[" + std::to_string(level) + "]' -depth 8 'ppm:" + out +
                        "'")) {
        ADD_FAILURE() << "ImageMagick could not decode " << path;
        return {};
    }
    const std::vector<uint8_t> bytes = readBytes(out);
    // The bytes are in memory by now, so the file goes before any of the returns below.
    std::remove(out.c_str());
    // P6 <width> <height> 255 and one white-space byte.
    int w = 0, h = 0, maxval = 0, consumed = 0;
    // sscanf needs a terminated string, which the raw bytes are not; 64 bytes are enough for the
    // header.
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    // %n is not counted in sscanf's result, so a full match returns 3.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 ||
        maxval != 255) {
        ADD_FAILURE() << "unexpected ImageMagick output for " << path;
        return {};
    }
    Picture p(w, h);
    // For the header P6, 192 128, 255 with single separators, consumed is 14 and the pixels start
    // at byte 15.
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (bytes.size() != start + p.px.size()) {
        ADD_FAILURE() << "short ImageMagick output for " << path;
        return {};
    }
    std::copy(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end(), p.px.begin());
    return p;
}

// The inverse of the mapping in turnPicture; the two must change together. In a 192 x 128 raster,
// stored (3, 0) appears at (0, 188) for rot 1, (188, 127) for 2 and (127, 3) for 3.
void shownAt(int32_t x, int32_t y, int32_t w, int32_t h, int rot, int32_t& ox, int32_t& oy) {
    switch (rot) {
    case 1:
        ox = y;
        oy = w - 1 - x;
        break;
    case 2:
        ox = w - 1 - x;
        oy = h - 1 - y;
        break;
    case 3:
        ox = h - 1 - y;
        oy = x;
        break;
    default:
        ox = x;
        oy = y;
        break;
    }
}

// Walks the output and looks up each pixel's source, so no output pixel is left unset. A row A B
// turned with rot 1 becomes a column with B on top. Other values of rot copy the picture
// unchanged.
Picture turnPicture(const Picture& in, int rot) {
    const int32_t w = in.width;
    const int32_t h = in.height;
    Picture out = (rot == 1 || rot == 3) ? Picture(h, w) : Picture(w, h);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t sx = x, sy = y;
            if (rot == 1) {
                sx = w - 1 - y;
                sy = x;
            }
            if (rot == 3) {
                sx = y;
                sy = h - 1 - x;
            }
            if (rot == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            }
            std::copy_n(in.at(sx, sy), 3, out.at(x, y));
        }
    }
    return out;
}

namespace {

void pictureSizeOf(PcdHandle handle, int32_t& w, int32_t& h) {
    pcd::pictureSize(*handle, w, h);
}

}  // namespace

Picture readerYcc(PcdHandle handle) {
    int32_t w = 0, h = 0;
    pictureSizeOf(handle, w, h);
    Picture p(w, h);
    // The vertical bound comes before the horizontal one, and both must fit in 16 bits.
    const LevelRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    EXPECT_EQ(pcd::readYcc(*handle, rect, p.px.data(), 3 * w), pcd::kOk);
    return p;
}

// PcdReadArea delivers the bottom row first, so the rows are flipped here: in a picture 64 high,
// row 0 comes from buffer row 63.
Picture readerBgr(PcdHandle handle) {
    int32_t w = 0, h = 0;
    pictureSizeOf(handle, w, h);
    std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * 3);
    const LevelRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    EXPECT_EQ(PcdReadArea(handle, &rect, buffer.data(), 3 * w), 0);
    Picture p(w, h);
    for (int32_t y = 0; y < h; ++y) {  // buffer row 0 is the bottom row
        std::copy_n(buffer.data() + static_cast<size_t>(h - 1 - y) * w * 3, 3 * w, p.at(0, y));
    }
    return p;
}

namespace {

// The BT.709 transfer's constants at full precision (1.099 and 0.018 rounded).
constexpr double kAlpha = 1.09929682680944, kBeta = 0.018053968510807;

double Linear709(double v) {
    const double m = std::fabs(v);
    const double l = m < 4.5 * kBeta ? m / 4.5 : std::pow((m + kAlpha - 1) / kAlpha, 1 / 0.45);
    return v < 0 ? -l : l;
}

// The shoulder's constant d: (1 - m) d (1 - e^(-span/d)) = rise - m span.
double ShoulderD(double span, double rise, double m) {
    // Bisection works because the left side grows with d: too large a value lowers hi, otherwise
    // lo rises. For the shoulder below, d comes out near 0.158.
    double lo = 1e-6, hi = 10;
    for (int i = 0; i < 200; ++i) {
        const double d = (lo + hi) / 2;
        ((1 - m) * d * (1 - std::exp(-span / d)) > rise - m * span ? hi : lo) = d;
    }
    return (lo + hi) / 2;
}

}  // namespace

namespace {

// The shoulder on linear light: identity up to 0.8, 1 from the top on.
double Shouldered(double l) {
    // floor is the slope the shoulder flattens towards. At 0.8 the slope is 0.04 + 0.96 = 1, so
    // the curve leaves the identity without a kink.
    const double start = 0.8, floor = 0.04;
    // The linear light of 1.402, the luma matrixRgb gives for y = 255; about 2.0.
    static const double top = Linear709(1.402);
    static const double d = ShoulderD(top - start, 1 - start, floor);
    if (l >= top) return 1;
    if (l <= start) return l;
    const double x = l - start;
    return start + floor * x + (1 - floor) * d * (1 - std::exp(-x / d));
}

// Clips to 0 .. 255 but does not round; callers round.
double SrgbScale(double l) {
    if (l <= 0) return 0;
    if (l >= 1) return 255;
    return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

}  // namespace

// For a grey, r = g = b, this agrees with pixelOf up to rounding error, since scaling by the
// largest channel is then the same as bending each one.
double curveOf(double v) {
    return SrgbScale(Shouldered(Linear709(v)));
}

void pixelOf(double r, double g, double b, double out[3]) {
    double c[3] = {Linear709(r), Linear709(g), Linear709(b)};
    const double value = std::max({c[0], c[1], c[2]});
    // One factor for all three keeps their ratios: linear 1.6, 0.8, 0.4 has k near 0.614 and
    // becomes about 0.983, 0.492, 0.246.
    if (value > 0.8) {
        const double k = Shouldered(value) / value;
        for (double& v : c) v *= k;
    }
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    if (y <= 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // Within 0.003 of the gamut each channel is clipped.
    const double lo = -0.003, hi = 1.003;
    if (c[0] >= lo && c[0] <= hi && c[1] >= lo && c[1] <= hi && c[2] >= lo && c[2] <= hi) {
        for (int i = 0; i < 3; ++i) out[i] = SrgbScale(c[i]);
        return;
    }
    // Beyond: the largest share of its CIELAB chroma, at its L* and hue,
    // that lies within the margin (sRGB's matrices, D65 white of Y 1).
    static const double toXyz[9] = {0.4123908, 0.3575843, 0.1804808, 0.2126390, 0.7151687,
                                    0.0721923, 0.0193308, 0.1191948, 0.9505322};
    static const double fromXyz[9] = {3.2409699,  -1.5373832, -0.4986108, -0.9692436, 1.8759675,
                                      0.0415551,  0.0556301,  -0.2039770, 1.0569715};
    const double wx = 0.3127 / 0.3290, wz = (1 - 0.3127 - 0.3290) / 0.3290;
    // The branches meet at t = 216/24389, where both give 6/29, the threshold fInverse uses.
    auto f = [](double t) {
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    auto fInverse = [](double v) {
        return v > 6.0 / 29 ? v * v * v : 3 * (6.0 / 29) * (6.0 / 29) * (v - 4.0 / 29);
    };
    const double x = toXyz[0] * c[0] + toXyz[1] * c[1] + toXyz[2] * c[2];
    const double z = toXyz[6] * c[0] + toXyz[7] * c[1] + toXyz[8] * c[2];
    // These are a* and b* without their factors 500 and 200, which would cancel because both are
    // scaled by the same k.
    const double fy = f(y), da = f(x / wx) - fy, db = fy - f(z / wz);
    // The grey of the same luminance is the fallback at k = 0. It fits, because y is above 0 here
    // and the shoulder keeps it at or below 1.
    double best[3] = {y, y, y};
    double inside = 0, outside = 1;
    // inside is a share known to fit and outside one that does not; k = 1 is the colour just
    // rejected. best follows inside.
    for (int i = 0; i < 40; ++i) {
        const double k = (inside + outside) / 2;
        const double at[3] = {wx * fInverse(fy + k * da), y, wz * fInverse(fy - k * db)};
        double v[3];
        bool fits = true;
        for (int row = 0; row < 3; ++row) {
            v[row] = fromXyz[3 * row] * at[0] + fromXyz[3 * row + 1] * at[1] +
                     fromXyz[3 * row + 2] * at[2];
            fits = fits && v[row] >= lo && v[row] <= hi;
        }
        if (fits) {
            inside = k;
            std::copy(v, v + 3, best);
        } else {
            outside = k;
        }
    }
    for (int i = 0; i < 3; ++i) out[i] = SrgbScale(best[i]);
}

// The rendering of R', G', B' rounded at the centre and at the corners of
// the cube of the tables' precision around it (the curve is indexed in
// steps of 1/4096, the terms carry 18 fraction bits): the lowest and highest
// byte of each channel.
void renderedRange(double r, double g, double b, int lo[3], int hi[3]) {
    const double slack = 1.0 / 8192 + 3.0 / (1 << 19);
    // Inverted limits, so the first corner sets both.
    for (int c = 0; c < 3; ++c) {
        lo[c] = 255;
        hi[c] = 0;
    }
    // Bits 0, 1 and 2 of corner choose the sign for r, g and b: corner 5 raises r and b and lowers
    // g. Corner 8 is the centre, tested too because each output can depend on all three inputs.
    for (int corner = 0; corner < 9; ++corner) {
        double v[3];
        const double at[3] = {corner == 8 ? r : r + ((corner & 1) ? slack : -slack),
                              corner == 8 ? g : g + ((corner & 2) ? slack : -slack),
                              corner == 8 ? b : b + ((corner & 4) ? slack : -slack)};
        pixelOf(at[0], at[1], at[2], v);
        for (int c = 0; c < 3; ++c) {
            const int rounded = static_cast<int>(std::floor(v[c] + 0.5));
            lo[c] = std::min(lo[c], rounded);
            hi[c] = std::max(hi[c], rounded);
        }
    }
}

// The delivered pixel is B, G, R but the limits are R, G, B, hence the index 2 - c. The bytes
// widen to int, so 255 + 1 is 256 and does not wrap.
bool pixelFits(const uint8_t* bgr, double r, double g, double b) {
    int lo[3], hi[3];
    renderedRange(r, g, b, lo, hi);
    for (int c = 0; c < 3; ++c) {
        // Single precision where the sRGB encoding is steepest: a level more.
        if (bgr[c] + 1 < lo[2 - c] || bgr[c] > hi[2 - c] + 1) return false;
    }
    return true;
}

// Green is solved from luma = 0.299 R + 0.587 G + 0.114 B. With c1 = 156 and c2 = 137 all three
// equal luma, so y = 182 gives about 1.0006 each. Results may fall below 0 or above 1.
void matrixRgb(int y, int c1, int c2, double& r, double& g, double& b) {
    const double luma = 1.402 * y / 255;
    const double blue = (c1 - 156) / 111.40;
    const double red = (c2 - 137) / 135.64;
    r = luma + red;
    b = luma + blue;
    g = (luma - 0.299 * r - 0.114 * b) / 0.587;
}

bool channelFits(uint8_t got, double v) {
    // The tables hold each matrix term with 18 fraction bits and index the
    // curve in steps of 1/4096: the byte may be the curve rounded anywhere
    // within half a step (and the terms' rounding) of v.
    const double slack = 1.0 / 8192 + 3.0 / (1 << 19);
    // The curve never falls as v rises, so its two ends bound every value between them.
    const double lo = std::floor(curveOf(v - slack) + 0.5);
    const double hi = std::floor(curveOf(v + slack) + 0.5);
    return got >= lo && got <= hi;
}

}  // namespace pcdtest

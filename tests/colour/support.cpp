/*
 * Builds the pictures the colour tests compare and measures how far apart they are. A name picks a
 * linear-light source; PackOf encodes it once, caches the pack and writes its file to the scratch
 * folder, and the decoding functions turn such a file back into 8-bit pictures through the reader,
 * ImageMagick or FFmpeg. A failed decode comes back as an empty Rgb, for which Psnr gives NaN. One
 * mutex guards the folder and the pack cache; it is not recursive, so code that holds it must call
 * DirLocked, not Dir.
 */
#include "tests/colour/support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "platform/pcdlib/reader/reader.h"
#include "tests/colour/gamut_support.h"
#include "services/pcdlib.h"

namespace colourtest {

namespace {

std::mutex mutex;

// Deletes the folder when the static object is destroyed at exit. The error_code overload keeps a
// file system error from throwing out of the destructor.
struct Scratch {
    std::string path;
    ~Scratch() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

Scratch scratch;

// The caller must hold mutex. The path is stored only once mkdtemp has succeeded, so the
// destructor never gets a folder that was not made.
const std::string& DirLocked() {
    if (scratch.path.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "colourtestXXXXXX").string();
        // mkdtemp writes the final name over the six X's, so it needs the string's own buffer.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        scratch.path = pattern;
    }
    return scratch.path;
}

// P6 with maxval 255.
Rgb ReadPpm(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!packbits::readFile(path, bytes)) return {};
    int w = 0, h = 0, maxval = 0, consumed = 0;
    const std::string head(
        bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(bytes.size(), 64)));
    // %n stores the characters read so far but does not count as a conversion, hence 3 and not 4.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 ||
        maxval != 255)
        return {};
    // One whitespace byte separates maxval from the pixels. For "P6", "768 512" and "255" on lines
    // of their own, consumed is 14 and the pixels start at 15.
    const size_t start = static_cast<size_t>(consumed) + 1;
    Rgb p{w, h, {}};
    if (bytes.size() != start + size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h))
        return {};
    p.px.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end());
    return p;
}

// Raw video has no header: the caller supplies the size, and the byte count is the only check on
// it.
Rgb ReadRaw(const std::string& path, int w, int h) {
    Rgb p{w, h, {}};
    if (!packbits::readFile(path, p.px) ||
        p.px.size() != size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h)) {
        return {};
    }
    return p;
}

}  // namespace

const std::string& Dir() {
    std::lock_guard<std::mutex> lock(mutex);
    return DirLocked();
}

const packwriter::LinearPicture& Chart() {
    static const packwriter::LinearPicture chart = [] {
        packwriter::LinearPicture p(packwriter::kW16, packwriter::kH16);
        packwriter::paintChart(p, 0, 0, p.width, p.height);
        return p;
    }();
    return chart;
}

// A failure is kept like a success: later calls return the same empty picture without running
// ImageMagick again.
const packwriter::LinearPicture& SampleSource() {
    static const packwriter::LinearPicture sample = [] {
        packwriter::LinearPicture p;
        std::string error;
        if (!packwriter::makeSampleSource(OVPCD_IMAGEMAGICK, Dir() + "/wizard", p, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return packwriter::LinearPicture{};
        }
        return p;
    }();
    return sample;
}

// Any name but "gamut" and "chart" gives the sample.
const packwriter::LinearPicture& SourceOf(const std::string& name) {
    if (name == "gamut") {
        static const packwriter::LinearPicture gamut = GamutChart();
        return gamut;
    }
    return name == "chart" ? Chart() : SampleSource();
}

const packwriter::DefinitionPack& PackOf(const std::string& name) {
    static std::map<std::string, packwriter::DefinitionPack> packs;
    // Must come before the lock: building the sample calls Dir(), which takes the same mutex and
    // would deadlock.
    const packwriter::LinearPicture& source = SourceOf(name);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = packs.find(name);
    if (it == packs.end()) {
        packwriter::DefinitionPack pack;
        std::string error;
        if (!packwriter::writeDefinitionPack(source, pack, &error))
            std::fprintf(stderr, "%s\n", error.c_str());
        packbits::writeFile(DirLocked() + "/" + name + ".pcd", pack.bytes);
        // Inserting into a std::map moves no existing element, so references returned earlier stay
        // valid while other names are added.
        it = packs.emplace(name, std::move(pack)).first;
    }
    return it->second;
}

// PackOf is called for its side effect, so that the file has been written before its path is
// handed out.
std::string PackPath(const std::string& name) {
    PackOf(name);
    return Dir() + "/" + name + ".pcd";
}

Rgb SourceRgb(const std::string& name, int level) {
    packwriter::LinearPicture p = SourceOf(name);
    // Sources are at level 5, so level 3 halves twice: 3072x2048, 1536x1024, 768x512. The width
    // test stops an empty source from being halved.
    for (int l = 5; l > level && p.width > 0; --l) p = packwriter::halve(p);
    return Rgb{p.width, p.height, packwriter::srgbFromLinear(p)};
}

Rgb ReaderRgb(const std::string& path, int level) {
    PcdHandle h = nullptr;
    if (PcdOpen(path.c_str(), &h) != 0) return {};
    Rgb out;
    int32_t w = 0, ht = 0;
    if (PcdSelectLevel(h, level) == 0) {
        pcd::pictureSize(*h, w, ht);
        std::vector<uint8_t> buffer(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(ht));
        // Height goes before width here. Both are narrowed to 16 bits, which the largest level's
        // 3072 fits.
        const LevelRect rect{0, 0, static_cast<int16_t>(ht), static_cast<int16_t>(w)};
        if (PcdReadArea(h, &rect, buffer.data(), 3 * w) == 0) {
            out = Rgb{w, ht, std::vector<uint8_t>(buffer.size())};
            for (int y = 0; y < ht; ++y) {  // buffer row 0 is the bottom row; pixels B, G, R
                // With 512 rows, output row 0 is read from buffer row 511.
                const uint8_t* in = buffer.data() + size_t{3} * static_cast<size_t>(w) *
                                                        static_cast<size_t>(ht - 1 - y);
                uint8_t* o =
                    out.px.data() + size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(y);
                for (int x = 0; x < w; ++x) {
                    o[3 * x] = in[3 * x + 2];
                    o[3 * x + 1] = in[3 * x + 1];
                    o[3 * x + 2] = in[3 * x];
                }
            }
        }
    }
    PcdClose(h);
    return out;
}

Rgb ImageMagickYcc(const std::string& path, int level) {
    const std::string out = path + ".ycc" + std::to_string(level) + ".ppm";
    // The depth of 8 gives the maxval of 255 that ReadPpm insists on.
    if (packwriter::run({OVPCD_IMAGEMAGICK, "pcds:" + path + "[" + std::to_string(level) + "]",
                         "-depth", "8", "ppm:" + out}) != 0) {
        return {};
    }
    Rgb p = ReadPpm(out);
    std::remove(out.c_str());
    return p;
}

Rgb ImageMagickRgb(const std::string& path, int level) {
    const std::string out = path + ".im" + std::to_string(level) + ".ppm";
    if (packwriter::run({OVPCD_IMAGEMAGICK, path + "[" + std::to_string(level) + "]", "-depth", "8",
                         "ppm:" + out}) != 0) {
        return {};
    }
    Rgb p = ReadPpm(out);
    std::remove(out.c_str());
    return p;
}

Rgb FfmpegRgbBase(const std::string& path) {
    const std::string out = path + ".ff.rgb";
    // lowres must stand before -i to apply to the decoder; 2 means a quarter of each side, so
    // 3072x2048 becomes the 768x512 that ReadRaw expects.
    if (packwriter::run({OVPCD_FFMPEG, "-v", "error", "-y", "-lowres", "2", "-i", path, "-f",
                         "rawvideo", "-pix_fmt", "rgb24", out}) != 0) {
        return {};
    }
    Rgb p = ReadRaw(out, 768, 512);
    std::remove(out.c_str());
    return p;
}

// Works in two passes, rows then columns, so a pixel costs about 2(2r+1) reads per channel instead
// of (2r+1)^2. Both limits apply to the whole window: one bright neighbour above the ceiling
// clears the pixel.
std::vector<uint8_t> FlatMask(const Rgb& s, int r, int spread, int ceiling) {
    const int w = s.width, h = s.height;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // Per channel, the minimum and maximum over the window, separably.
    std::vector<uint8_t> lo(s.px.size()), hi(s.px.size());
    auto at = [&](int x, int y, int c) {
        return 3 * (static_cast<size_t>(y) * static_cast<size_t>(w) + x) + c;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                uint8_t a = 255, b = 0;
                // Clamped to the row, because this pass also visits pixels near the edges.
                for (int d = std::max(0, x - r); d <= std::min(w - 1, x + r); ++d) {
                    a = std::min(a, s.px[at(d, y, c)]);
                    b = std::max(b, s.px[at(d, y, c)]);
                }
                lo[at(x, y, c)] = a;
                hi[at(x, y, c)] = b;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels closer than r to an edge are never flat; with w = 10 and r = 2, x runs from 2
            // to 7. This also keeps y - r and y + r inside the picture below, where nothing is
            // clamped.
            bool flat = x >= r && y >= r && x < w - r && y < h - r;
            for (int c = 0; c < 3 && flat; ++c) {
                uint8_t a = 255, b = 0;
                for (int d = y - r; d <= y + r; ++d) {
                    a = std::min(a, lo[at(x, d, c)]);
                    b = std::max(b, hi[at(x, d, c)]);
                }
                // A window spanning 100 to 104 passes with a spread of 4 and fails with 3.
                flat = b - a <= spread && b <= ceiling;
            }
            mask[static_cast<size_t>(y) * static_cast<size_t>(w) + x] = flat ? 1 : 0;
        }
    }
    return mask;
}

double Psnr(const Rgb& a, const Rgb& b) {
    // NaN fails every ordered comparison, so a missing picture cannot pass a PSNR threshold.
    if (a.px.size() != b.px.size() || a.px.empty()) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = static_cast<double>(a.px[i]) - static_cast<double>(b.px[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // If every byte is off by 1, sum equals the byte count and the result is 10 log10(65025),
    // about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.px.size()) / sum);
}

}  // namespace colourtest

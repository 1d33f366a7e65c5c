/*
 * Supplies the colour arithmetic, the chart and the tool calls for checking colours outside sRGB.
 * Matrices built from each gamut's primaries turn Display P3 and Rec. 2020 light into linear sRGB,
 * where a colour sRGB cannot hold has a channel below 0 or above 1. GamutPatches lists the colours
 * and GamutChart paints them; PatchCentre finds the same patch in a picture of another size,
 * ReadSamples loads that picture through ImageMagick, and Samples::mean averages the patch for
 * comparison in Lab or CIEDE2000. The helpers at the end run the host and the ICC tools as child
 * processes.
 */
#include "tests/colour/gamut_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/packwriter/packbits.h"

namespace colourtest {

namespace {

// CIE xy chromaticities, indexed red, green, blue.
struct Primaries {
    double x[3], y[3];
};

Primaries primariesOf(Gamut gamut) {
    switch (gamut) {
    case Gamut::Srgb: return {{0.64, 0.30, 0.15}, {0.33, 0.60, 0.06}};
    case Gamut::DisplayP3: return {{0.680, 0.265, 0.150}, {0.320, 0.690, 0.060}};
    case Gamut::Rec2020: return {{0.708, 0.170, 0.131}, {0.292, 0.797, 0.046}};
    }
    return {};
}

// The CIE Lab curve: a cube root with a straight line near black, where the root would be too
// steep. Both branches give 24/116 at the join, and t = 0 gives 16/116, which makes L exactly 0.
double labF(double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Cofactors over the determinant, for a matrix stored row by row. There is no test for a zero
// determinant, so the caller must pass an invertible matrix.
Mat Inverse(const Mat& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
            (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
            (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
            (m[0] * m[4] - m[1] * m[3]) / det};
}

Vec Apply(const Mat& m, const Vec& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Builds the matrix from linear RGB to XYZ, scaled so that RGB (1, 1, 1) lands on D65. Each column
// is one primary's XYZ.
Mat ToXyz(Gamut gamut) {
    const Primaries p = primariesOf(gamut);
    Mat columns{};
    for (int c = 0; c < 3; ++c) {
        // The primary's XYZ at Y = 1. For sRGB red that is 0.64 / 0.33 = 1.939, 1 and 0.03 / 0.33
        // = 0.091.
        columns[static_cast<size_t>(c)] = p.x[c] / p.y[c];
        columns[static_cast<size_t>(3 + c)] = 1;
        columns[static_cast<size_t>(6 + c)] = (1 - p.x[c] - p.y[c]) / p.y[c];
    }
    // How much of each primary sums to white. As the middle row is all ones, these are also the
    // primaries' shares of luminance, about 0.2126 for sRGB red.
    const Vec s = Apply(Inverse(columns), D65());
    Mat m{};
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) m[3 * r + c] = columns[3 * r + c] * s[c];
    return m;
}

// Takes the colour back to the gamut's linear RGB and wants each channel within 0 .. 1. Light
// brighter than white therefore counts as outside, whatever its hue. The tolerance is in linear
// light.
bool Inside(Gamut gamut, const Vec& xyz, double tolerance) {
    const Vec v = Apply(Inverse(ToXyz(gamut)), xyz);
    // A millionth more: a primary's zeros come back from the matrices as
    // rounding noise either side of 0.
    const double t = tolerance + 1e-6;
    return std::all_of(v.begin(), v.end(), [&](double c) { return c >= -t && c <= 1 + t; });
}

// XYZ of the white point with Y = 1, from its xy: about (0.9505, 1, 1.0891).
Vec D65() {
    return {0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
}

// The white of the ICC profile connection space, about (0.9643, 1, 0.8251).
Vec D50() {
    return {0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585};
}

// Moves a colour seen under D65 to its match under D50: into cone responses, each scaled by the
// ratio of the two whites, and back. D65 itself comes out as D50.
Vec BradfordD65ToD50(const Vec& xyz) {
    static const Mat b = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                          0.0367, 0.0389, -0.0685, 1.0296};
    const Vec from = Apply(b, D65()), to = Apply(b, D50());
    Vec cone = Apply(b, xyz);
    for (size_t i = 0; i < 3; ++i) cone[i] *= to[i] / from[i];
    return Apply(Inverse(b), cone);
}

// The white must be the one the XYZ values are relative to: D50 after BradfordD65ToD50, else D65.
// The white itself gives (100, 0, 0).
Vec Lab(const Vec& xyz, const Vec& white) {
    const double fx = labF(xyz[0] / white[0]), fy = labF(xyz[1] / white[1]),
                 fz = labF(xyz[2] / white[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Degrees from -180 to 180. Near the grey axis a and b are mostly rounding noise, so the angle
// means little there.
double Hue(const Vec& lab) {
    return std::atan2(lab[2], lab[1]) * 180 / kPi;
}

// Signed and taken the short way round: 170 against -170 is 340 apart by subtraction, but gives
// -20.
double HueDifference(double a, double b) {
    return std::remainder(a - b, 360.0);
}

// CIEDE2000, as Sharma, Wu and Dalal give it.
double DeltaE2000(const Vec& p, const Vec& q) {
    const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
    const double cm = (c1 + c2) / 2, cm7 = std::pow(cm, 7);
    // Stretches a* for weak colours, which evens out the differences near grey: a factor of 1.5 at
    // zero chroma, falling towards 1 as chroma grows past 25.
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * p[1], a2 = (1 + g) * q[1];
    const double cp1 = std::hypot(a1, p[2]), cp2 = std::hypot(a2, q[2]);
    // Hue from 0 to 360, unlike Hue's -180 to 180, because the mean hue and the weights below are
    // defined on that range. Grey gets 0.
    auto hueOf = [](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = std::atan2(b, a) * 180 / kPi;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hueOf(p[2], a1), h2 = hueOf(q[2], a2);
    const double dl = q[0] - p[0], dc = cp2 - cp1;
    double dh = 0;
    // A grey has no hue, so its pair keeps a hue difference of 0. Otherwise the short way round is
    // taken: from 350 to 10 is -340, which becomes 20.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    // The hue angle turned into a distance in chroma units, so it can be summed with dl and dc.
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(dh / 2 * kPi / 180);
    const double lm = (p[0] + q[0]) / 2, cpm = (cp1 + cp2) / 2;
    // With a grey in the pair this sum is already the other colour's hue, since the grey's is 0.
    double hm = h1 + h2;
    if (cp1 * cp2 != 0) {
        // The mean must lie on the shorter arc: 350 and 20 sum to 370, giving 5 rather than 185;
        // 10 and 300 sum to 310, giving 335 rather than 155.
        if (std::fabs(h1 - h2) <= 180)
            hm = (h1 + h2) / 2;
        else
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double rad = kPi / 180;
    const double t = 1 - 0.17 * std::cos((hm - 30) * rad) + 0.24 * std::cos(2 * hm * rad) +
                     0.32 * std::cos((3 * hm + 6) * rad) - 0.20 * std::cos((4 * hm - 63) * rad);
    // The rotation for blues, where chroma and hue errors interact: 30 at hue 275, fading within a
    // few multiples of 25 degrees either side.
    const double dtheta = 30 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25));
    const double cpm7 = std::pow(cpm, 7);
    const double rc = 2 * std::sqrt(cpm7 / (cpm7 + std::pow(25.0, 7)));
    // Lightness differences weigh most at L = 50, where sl is 1; at L = 100 it is about 1.75.
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
    const double rt = -std::sin(2 * dtheta * rad) * rc;
    return std::sqrt((dl / sl) * (dl / sl) + (dc / sc) * (dc / sc) + (dH / sh) * (dH / sh) +
                     rt * (dc / sc) * (dH / sh));
}

// Takes a double because 16-bit samples arrive as fractions on the 0 .. 255 scale. The straight
// part reaches up to byte 10; 255 gives 1.
double SrgbLinear(double byte) {
    const double e = byte / 255;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

// Built once, in linear sRGB. A patch's index fixes its cell in the chart, so a change of order or
// number moves the patches in GamutChart and PatchCentre alike.
const std::vector<Patch>& GamutPatches() {
    static const std::vector<Patch> patches = [] {
        std::vector<Patch> out;
        // Linear Display P3 to linear sRGB by way of XYZ, b applied first. Both gamuts share the
        // D65 white, so no adaptation is needed. P3 red at 0.70 becomes about (0.857, -0.029,
        // -0.014); the negative channels are what put it outside sRGB.
        const Mat fromP3 = [] {
            const Mat a = Inverse(ToXyz(Gamut::Srgb)), b = ToXyz(Gamut::DisplayP3);
            Mat m{};
            for (size_t r = 0; r < 3; ++r)
                for (size_t c = 0; c < 3; ++c)
                    m[3 * r + c] =
                        a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
            return m;
        }();
        // The same product for Rec. 2020, whose green at 0.50 becomes about (-0.294, 0.566,
        // -0.050).
        const Mat from2020 = [] {
            const Mat a = Inverse(ToXyz(Gamut::Srgb)), b = ToXyz(Gamut::Rec2020);
            Mat m{};
            for (size_t r = 0; r < 3; ++r)
                for (size_t c = 0; c < 3; ++c)
                    m[3 * r + c] =
                        a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
            return m;
        }();
        // Display P3's own light: saturated reds, greens, yellows, cyans,
        // magentas and oranges that sRGB cannot hold.
        for (const Vec& p3 : std::vector<Vec>{{0.70, 0.0, 0.0},
                                              {0.0, 0.60, 0.0},
                                              {0.60, 0.60, 0.0},
                                              {0.0, 0.55, 0.60},
                                              {0.60, 0.0, 0.60},
                                              {0.75, 0.35, 0.0},
                                              {0.0, 0.50, 0.10},
                                              {0.0, 0.35, 0.0}})
            out.push_back({Apply(fromP3, p3), PatchKind::WideP3});
        // Rec. 2020's light beyond Display P3.
        for (const Vec& r2020 : std::vector<Vec>{{0.60, 0.0, 0.0},
                                                 {0.0, 0.50, 0.0},
                                                 {0.0, 0.45, 0.50},
                                                 {0.0, 0.20, 0.30},
                                                 {0.45, 0.0, 0.0},
                                                 {0.0, 0.30, 0.0},
                                                 {0.0, 0.40, 0.15},
                                                 {0.02, 0.25, 0.35}})
            out.push_back({Apply(from2020, r2020), PatchKind::Wide2020});
        // Light colours inside sRGB lit into the shoulder: the light skin
        // tone (255, 224, 196) as it is and brighter, and others.
        const struct {
            // The gain multiplies linear light, not the byte, so the channel ratios hold: 255 at
            // gain 1.4 is 1.4 times white.
            double r, g, b, gain;
        } light[] = {{255, 224, 196, 1.0}, {255, 224, 196, 1.4}, {230, 190, 160, 1.6},
                     {250, 250, 120, 1.0}, {200, 230, 250, 1.3}, {240, 200, 230, 1.2},
                     {224, 172, 140, 1.8}, {180, 220, 150, 1.5}};
        for (const auto& l : light)
            out.push_back(
                {{l.gain * SrgbLinear(l.r), l.gain * SrgbLinear(l.g), l.gain * SrgbLinear(l.b)},
                 PatchKind::Light});
        // Plain colours inside sRGB and below the shoulder, greys among them.
        for (const Vec& s : std::vector<Vec>{{118, 118, 118},
                                             {200, 200, 200},
                                             {40, 40, 40},
                                             {198, 134, 100},
                                             {90, 120, 60},
                                             {70, 100, 160},
                                             {160, 60, 40},
                                             {220, 200, 60}})
            out.push_back(
                {{SrgbLinear(s[0]), SrgbLinear(s[1]), SrgbLinear(s[2])}, PatchKind::Plain});
        return out;
    }();
    return patches;
}

// Cells are filled left to right, then down. The grid must have at least as many cells as there
// are patches, or the writes run below the picture.
packwriter::LinearPicture GamutChart() {
    packwriter::LinearPicture p(packwriter::kW16, packwriter::kH16);
    const int w = p.width / kPatchColumns, h = p.height / kPatchRows;
    const std::vector<Patch>& patches = GamutPatches();
    for (int i = 0; i < static_cast<int>(patches.size()); ++i) {
        const int x0 = (i % kPatchColumns) * w, y0 = (i / kPatchColumns) * h;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                float* q = p.at(x, y);
                // Stored unclipped: values below 0 and above 1 are the point of the chart.
                for (size_t c = 0; c < 3; ++c)
                    q[c] = static_cast<float>(patches[static_cast<size_t>(i)].light[c]);
            }
        }
    }
    return p;
}

// Gives the top left corner and side of a square in the middle of patch i, ready for
// Samples::mean. The side is half the shorter cell side, so blur from neighbouring patches stays
// out: a 96 x 128 cell gives side 48 at offset (24, 40).
void PatchCentre(int i, int width, int height, int& x, int& y, int& side) {
    const int w = width / kPatchColumns, h = height / kPatchRows;
    side = std::min(w, h) / 2;
    x = (i % kPatchColumns) * w + (w - side) / 2;
    y = (i / kPatchColumns) * h + (h - side) / 2;
}

// The square must lie inside the picture and have a side above 0: neither is checked here.
Vec Samples::mean(int x0, int y0, int side) const {
    Vec sum{0, 0, 0};
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            for (size_t c = 0; c < 3; ++c)
                sum[c] += values[3 * (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                      static_cast<size_t>(x)) +
                                 c];
    for (double& s : sum) s /= static_cast<double>(side) * side;
    return sum;
}

// Reads a picture as RGB on the 0 .. 255 scale at either depth, which must be 8 or 16. After a
// failure the result has no values, so callers should test for that.
Samples ReadSamples(const std::string& path, int width, int height, int depth) {
    Samples s;
    const std::string raw = path + ".raw";
    // Most significant byte first, whatever the file's own order (a TIFF's
    // would otherwise be kept).
    if (packwriter::run({OVPCD_IMAGEMAGICK, path, "-endian", "MSB", "-depth", std::to_string(depth),
                         "rgb:" + raw}) != 0)
        return s;
    std::vector<uint8_t> bytes;
    const size_t count = size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height);
    // The raw file has no header, so its length is the only sign that the picture has the expected
    // number of pixels.
    if (!packbits::readFile(raw, bytes) || bytes.size() != count * static_cast<size_t>(depth / 8))
        return s;
    std::remove(raw.c_str());
    s.width = width;
    s.height = height;
    s.depth = depth;
    s.values.resize(count);
    // Dividing by 257 maps 65535 to 255 exactly, so both depths compare directly and suit
    // SrgbLinear.
    for (size_t i = 0; i < count; ++i)
        s.values[i] = depth == 16 ? (bytes[2 * i] << 8 | bytes[2 * i + 1]) / 257.0 : bytes[i];
    return s;
}

// Makes one literal word for a POSIX shell. A quote inside closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Collects standard output only, and succeeds only if the command exits with 0; output may hold
// partial text after a failure.
bool Shell(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe) == 0;
}

// The shell creates the target even when the picture has no profile, so the size is tested too: an
// ICC header alone takes 128 bytes. A file that cannot be opened gives -1 and fails as well.
bool ExtractProfile(const std::string& picture, const std::string& icc) {
    std::string ignored;
    return Shell(
               Quoted(OVPCD_EXIFTOOL) + " -b -ICC_Profile " + Quoted(picture) + " > " + Quoted(icc),
               ignored) &&
           std::ifstream(icc, std::ios::binary | std::ios::ate).tellg() > 128;
}

bool Transicc(const std::string& from, const std::string& to, const std::vector<Vec>& in,
              std::vector<Vec>& out) {
    // Keeps the list names of repeated calls with the same profile apart within this process.
    static int serial = 0;
    const std::string list = from + ".values" + std::to_string(serial++);
    {
        // The inner block closes the stream, so that the values are on disk before the shell reads
        // them.
        std::ofstream f(list);
        for (const Vec& v : in) f << v[0] << " " << v[1] << " " << v[2] << "\n";
    }
    std::string text;
    // Intent 1 is relative colorimetric, and -n asks for terse output, which leaves bare numbers
    // to parse.
    const bool ran = Shell(Quoted(OVPCD_TRANSICC) + " -t1 -n -i " + Quoted(from) + " -o " +
                               Quoted(to) + " < " + Quoted(list) + " 2>/dev/null",
                           text);
    std::remove(list.c_str());
    out.clear();
    std::istringstream lines(text);
    Vec v;
    while (lines >> v[0] >> v[1] >> v[2]) out.push_back(v);
    // Parsing ends at the first text that is not a number, so the count shows a result that was
    // cut short.
    return ran && out.size() == in.size();
}

// Runs the host's convert with the caller's arguments and returns its exit status, 0 on success.
int Convert(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OVPCD_TEST_PCDHOST, "convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-q");
    return packwriter::run(argv);
}

}  // namespace colourtest

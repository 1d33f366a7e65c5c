// The profiles, by LittleCMS 2: each one made from chromaticities, a white
// and a parametric transfer with cmsCreateRGBProfile (which adapts the
// primaries to the profile connection space's D50 with Bradford and records
// the adaptation in the profile's chad tag), given its description, and
// saved to memory. They are made once a run, before any picture.
#include "host/colour_profiles.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace pcdhost {

namespace {

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

struct MluFree {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

struct TransformDelete {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// The BT.709 transfer's constants at full precision (1.099 and 0.018 are
// their rounding), as the pack's definition takes them.
constexpr double kAlpha = 1.09929682680944;
constexpr double kBeta = 0.018053968510807;
// The top of the 16-bit scale in R' (the whole luma range of a pack).
constexpr double kDeepTop = 1.402;

struct Space {
    const char* name;
    cmsCIExyYTRIPLE primaries;
    bool nativeD50;
};

const Space& spaceOf(ColourSpace space) {
    static const Space kSrgb{"sRGB", {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, false};
    static const Space kP3{
        "Display P3", {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, false};
    static const Space k2020{
        "Rec. 2020", {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, false};
    static const Space kProPhoto{
        "ProPhoto RGB", {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, true};
    switch (space) {
    case ColourSpace::Srgb: return kSrgb;
    case ColourSpace::DisplayP3: return kP3;
    case ColourSpace::Rec2020: return k2020;
    case ColourSpace::ProPhoto: return kProPhoto;
    }
    return kSrgb;
}

cmsCIExyY whiteOf(const ColourChoice& choice) {
    return choice.d50() ? cmsCIExyY{0.3457, 0.3585, 1} : cmsCIExyY{0.3127, 0.3290, 1};
}

// ICC parametric curve type 4: Y = (a X + b)^g for X >= d, Y = c X below.
Curve parametric(double g, double a, double b, double c, double d) {
    const cmsFloat64Number params[5] = {g, a, b, c, d};
    Curve curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    if (!curve) throw std::runtime_error("LittleCMS could not build a transfer curve");
    return curve;
}

// The decoding curve of each space's 8-bit encoding.
Curve renderedTransfer(ColourSpace space) {
    switch (space) {
    case ColourSpace::Srgb:
    case ColourSpace::DisplayP3:
        return parametric(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
    case ColourSpace::Rec2020:
        return parametric(1 / 0.45, 1 / kAlpha, (kAlpha - 1) / kAlpha, 1 / 4.5, 4.5 * kBeta);
    case ColourSpace::ProPhoto:
        // ROMM RGB: gamma 1.8, linear (slope 16) below 1/512 of light.
        return parametric(1.8, 1, 0, 1.0 / 16, 1.0 / 32);
    }
    return parametric(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
}

double linearOfDeepTop() {
    return std::pow((kDeepTop + kAlpha - 1) / kAlpha, 1 / 0.45);
}

Profile rgbProfile(const ColourChoice& choice, cmsToneCurve* transfer) {
    cmsToneCurve* curves[3] = {transfer, transfer, transfer};
    const cmsCIExyY white = whiteOf(choice);
    Profile profile(cmsCreateRGBProfile(&white, &spaceOf(choice.space).primaries, curves));
    if (!profile) throw std::runtime_error("LittleCMS could not build a colour profile");
    return profile;
}

// "Display P3", "sRGB, D50 white": the space, and its white where it is
// not the space's own.
std::string describeRendered(const ColourChoice& choice) {
    const Space& space = spaceOf(choice.space);
    std::string text = space.name;
    if (choice.d50() != space.nativeD50) text += choice.d50() ? ", D50 white" : ", D65 white";
    return text;
}

// What the 16-bit encoding is: primaries, white, transfer and scale.
std::string describeScene(const ColourChoice& choice) {
    const std::string primaries =
        choice.space == ColourSpace::Srgb ? "BT.709" : spaceOf(choice.space).name;
    return primaries + " primaries, " + (choice.d50() ? "D50" : "D65") +
           ", BT.709 transfer, 0-65535 = 0-1.402 x reference white";
}

// LittleCMS stamps a profile with the time it was built (the header's
// dateTimeNumber, bytes 24-35) and offers no call to set it: a fixed time in
// its place lets the same options give the same picture, byte for byte, on
// every run (-o - and -o FILE, a batch against its files one by one). The
// profile has no ID (an MD5 over the header) that would change with it.
void fixCreationTime(std::vector<uint8_t>& bytes) {
    constexpr uint16_t kFixed[6] = {2026, 1, 1, 0, 0, 0};  // year, month, day, h, m, s
    if (bytes.size() < 36) return;
    for (size_t i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = static_cast<uint8_t>(kFixed[i] >> 8);
        bytes[25 + 2 * i] = static_cast<uint8_t>(kFixed[i] & 0xff);
    }
}

IccProfile finish(Profile profile, const std::string& description) {
    std::unique_ptr<cmsMLU, MluFree> mlu(cmsMLUalloc(nullptr, 1));
    if (!mlu || !cmsMLUsetASCII(mlu.get(), "en", "US", description.c_str()) ||
        !cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, mlu.get()))
        throw std::runtime_error("LittleCMS could not describe the colour profile");
    cmsSetHeaderRenderingIntent(profile.get(), INTENT_PERCEPTUAL);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        throw std::runtime_error("LittleCMS could not save the colour profile");
    IccProfile out;
    out.bytes.resize(size);
    if (!cmsSaveProfileToMem(profile.get(), out.bytes.data(), &size))
        throw std::runtime_error("LittleCMS could not save the colour profile");
    out.bytes.resize(size);
    fixCreationTime(out.bytes);
    out.description = description;
    return out;
}

}  // namespace

bool colourProfilesAvailable() {
    return true;
}

IccProfile renderedProfile(const ColourChoice& choice) {
    const Curve transfer = renderedTransfer(choice.space);
    return finish(rgbProfile(choice, transfer.get()), describeRendered(choice));
}

IccProfile sceneProfile(const ColourChoice& choice) {
    // The code value e stands for R' = 1.402 e, whose light is the inverse
    // BT.709 transfer of R' and reaches about twice white at e = 1. An ICC
    // curve ends at 1, so it gives that light over its top, and the
    // colorants carry the top back: (a e + b)^g / top is (a' e + b')^g with
    // a', b' divided by top^0.45.
    const double top = linearOfDeepTop();
    const double shrink = std::pow(top, 0.45);
    const Curve transfer =
        parametric(1 / 0.45, kDeepTop / kAlpha / shrink, (kAlpha - 1) / kAlpha / shrink,
                   kDeepTop / 4.5 / top, 4.5 * kBeta / kDeepTop);
    Profile profile = rgbProfile(choice, transfer.get());
    for (cmsTagSignature tag :
         {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* read = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), tag));
        if (read == nullptr) throw std::runtime_error("LittleCMS made a profile without colorants");
        const cmsCIEXYZ scaled{read->X * top, read->Y * top, read->Z * top};
        if (!cmsWriteTag(profile.get(), tag, &scaled))
            throw std::runtime_error("LittleCMS could not scale the profile's colorants");
    }
    return finish(std::move(profile), describeScene(choice));
}

std::array<double, 9> linearConversion(const ColourChoice& choice) {
    // Gamma 1 as a plain power curve, which LittleCMS evaluates unbounded:
    // light outside a space (negative in it) stays what it is.
    const Curve linear(cmsBuildGamma(nullptr, 1.0));
    if (!linear) throw std::runtime_error("LittleCMS could not build a transfer curve");
    const Profile from = rgbProfile(ColourChoice{}, linear.get());
    const Profile to = rgbProfile(choice, linear.get());
    const std::unique_ptr<void, TransformDelete> transform(
        cmsCreateTransform(from.get(), TYPE_RGB_DBL, to.get(), TYPE_RGB_DBL,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));
    if (!transform) throw std::runtime_error("LittleCMS could not convert between colour spaces");
    // Each primary's light in the other space is a column of the matrix.
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::array<double, 9> matrix{};
    for (int c = 0; c < 3; ++c) {
        double out[3];
        cmsDoTransform(transform.get(), unit[c], out, 1);
        for (int r = 0; r < 3; ++r) matrix[static_cast<size_t>(3 * r + c)] = out[r];
    }
    return matrix;
}

}  // namespace pcdhost

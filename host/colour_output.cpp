#include "host/colour_output.h"

#include "host/options.h"

#if defined(OVPCD_HOST_COLOUR_PROFILES)
#include "host/colour_profiles.h"
#include "host/colour_render.h"
#endif

namespace pcdhost {

#if defined(OVPCD_HOST_COLOUR_PROFILES)

namespace {

// Whether the writer of `format` embeds the profile: JPEG and TIFF always,
// PNG unless its own chunks say it all (8-bit sRGB), PPM and PAM never
// (they have no place for one). The profile, and the module that makes it,
// are left out where it would go nowhere.
bool carriesProfile(ImageFormat format, int depth, bool standard) {
    switch (format) {
    case ImageFormat::Jpeg:
    case ImageFormat::Tiff: return true;
    case ImageFormat::Png: return !standard || depth == 16;
    case ImageFormat::Ppm:
    case ImageFormat::Pam: return false;
    }
    return true;
}

}  // namespace

ColourOutput planColour(const ColourChoice& choice, int depth, ImageFormat format) {
    ColourOutput out;
    out.tag.standard = choice.standard();
    if (carriesProfile(format, depth, out.tag.standard)) {
        const IccProfile profile = depth == 16 ? sceneProfile(choice) : renderedProfile(choice);
        out.tag.icc = profile.bytes;
        out.tag.description = profile.description;
    }
    if (!choice.standard())
        out.renderer =
            std::make_shared<const ColourRenderer>(choice, linearConversion(choice), depth);
    return out;
}

#else

ColourOutput planColour(const ColourChoice& choice, int /*depth*/, ImageFormat /*format*/) {
    if (!choice.standard())
        throw UsageError{
            "--colour-space other than srgb, --white d50 and --exposure are not available in "
            "this build (it writes sRGB only)"};
    return ColourOutput{};
}

#endif

}  // namespace pcdhost

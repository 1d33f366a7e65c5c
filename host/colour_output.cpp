#include "host/colour_output.h"

#include "host/options.h"

#if defined(OVPCD_HOST_COLOUR_PROFILES)
#include "host/colour_profiles.h"
#include "host/colour_render.h"
#endif

namespace pcdhost {

#if defined(OVPCD_HOST_COLOUR_PROFILES)

ColourOutput planColour(const ColourChoice& choice, int depth) {
    ColourOutput out;
    const IccProfile profile = depth == 16 ? sceneProfile(choice) : renderedProfile(choice);
    out.tag.icc = profile.bytes;
    out.tag.description = profile.description;
    out.tag.standard = choice.standard();
    if (!choice.standard())
        out.renderer =
            std::make_shared<const ColourRenderer>(choice, linearConversion(choice), depth);
    return out;
}

#else

ColourOutput planColour(const ColourChoice& choice, int /*depth*/) {
    if (!choice.standard())
        throw UsageError{
            "--colour-space other than srgb, --white d50 and --exposure are not available in "
            "this build (it writes sRGB only)"};
    return ColourOutput{};
}

#endif

}  // namespace pcdhost

// The colour choices of convert: the space the picture is written in, the
// white its encoding takes, and an exposure. Only names and values here;
// the profiles are LittleCMS's work (colour_profiles.h), the pixels the
// renderer's (colour_render.h).
#ifndef OVPCD_HOST_COLOUR_CHOICE_H
#define OVPCD_HOST_COLOUR_CHOICE_H

#include <optional>
#include <string>

namespace pcdhost {

enum class ColourSpace { Srgb, DisplayP3, Rec2020, ProPhoto };

enum class WhiteChoice { Native, D65, D50 };

struct ColourChoice {
    ColourSpace space = ColourSpace::Srgb;
    WhiteChoice white = WhiteChoice::Native;  // Native: the space's own (ProPhoto D50, else D65)
    double exposure = 0.0;                    // EV, scene-linear: light x 2^exposure

    // The white the encoding takes.
    bool d50() const {
        return white == WhiteChoice::D50 ||
               (white == WhiteChoice::Native && space == ColourSpace::ProPhoto);
    }
    // sRGB with D65 white and no exposure: the filter's own 8-bit picture,
    // and the 16-bit read's scale as the library gives it.
    bool standard() const { return space == ColourSpace::Srgb && !d50() && exposure == 0.0; }
};

// "srgb", "display-p3", "rec2020", "prophoto": the --colour-space words.
inline const char* colourSpaceWord(ColourSpace space) {
    switch (space) {
    case ColourSpace::Srgb: return "srgb";
    case ColourSpace::DisplayP3: return "display-p3";
    case ColourSpace::Rec2020: return "rec2020";
    case ColourSpace::ProPhoto: return "prophoto";
    }
    return "srgb";
}

inline std::optional<ColourSpace> colourSpaceNamed(const std::string& word) {
    for (ColourSpace space :
         {ColourSpace::Srgb, ColourSpace::DisplayP3, ColourSpace::Rec2020, ColourSpace::ProPhoto})
        if (word == colourSpaceWord(space)) return space;
    return std::nullopt;
}

// The range --exposure takes: beyond it a picture is all black or all
// white, which no one asks for on purpose.
constexpr double kExposureLimit = 10.0;

}  // namespace pcdhost

#endif

// How convert's pictures get their colour: the tag the writers put on them
// and, where the filter's 8-bit sRGB or the library's 16-bit read will not
// do as they are (another space, white or exposure), the host's renderer.
// Made once for a run, before any picture.
#ifndef OVPCD_HOST_COLOUR_OUTPUT_H
#define OVPCD_HOST_COLOUR_OUTPUT_H

#include <memory>

#include "host/colour_choice.h"
#include "host/image_writer.h"

namespace pcdhost {

class ColourRenderer;

struct ColourOutput {
    ColourTag tag;
    // Null: the filter's 8-bit sRGB, or the 16-bit read, as they come.
    std::shared_ptr<const ColourRenderer> renderer;
};

// The colour of convert's output at `depth` (8 or 16) for `choice`, written
// as `format` (whose writer may carry no profile). Throws UsageError when
// this build cannot give it (the Windows host, which has no
// colour-management library and no read of the pack's YCC, writes sRGB
// alone), and std::runtime_error when a profile cannot be built.
ColourOutput planColour(const ColourChoice& choice, int depth, ImageFormat format);

}  // namespace pcdhost

#endif

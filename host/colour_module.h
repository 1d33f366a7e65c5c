// The colour module (pcdhost-colour.so): the ICC profiles and the
// conversion between spaces (colour_profiles.cpp), made by LittleCMS. The
// host loads it only for a picture that carries a profile or is rendered
// into another space: a PPM, or a default 8-bit sRGB PNG (which says sRGB
// by its own chunk), needs none of it, and LittleCMS would cost every such
// run its loading. Its one C entry point gives its table, which the host
// checks was built against the same interface.
#ifndef OVPCD_HOST_COLOUR_MODULE_H
#define OVPCD_HOST_COLOUR_MODULE_H

#include <array>
#include <cstdint>
#include <string>

#include "host/colour_choice.h"
#include "host/colour_profiles.h"
#include "host/writer_module.h"

namespace pcdhost {

// Raised whenever the table or the types it passes change shape.
constexpr uint32_t kColourModuleInterface = 1;

// Each call never throws: what the module's code throws comes back in
// `fault` and `what` (writer_module.h says why), to be raised again in the
// host.
struct ColourModuleTable {
    uint32_t interface;  // kColourModuleInterface of the module's build
    uint32_t choiceSize;
    uint32_t profileSize;
    bool (*rendered)(const ColourChoice& choice, IccProfile& out, ModuleFault& fault,
                     std::string& what) noexcept;
    bool (*scene)(const ColourChoice& choice, IccProfile& out, ModuleFault& fault,
                  std::string& what) noexcept;
    bool (*conversion)(const ColourChoice& choice, std::array<double, 9>& out,
                       ModuleFault& fault, std::string& what) noexcept;
};

}  // namespace pcdhost

extern "C" {
PCDHOST_MODULE_EXPORT const pcdhost::ColourModuleTable* pcdhostColourModule(void);
}

#endif

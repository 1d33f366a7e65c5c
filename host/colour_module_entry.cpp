// The colour module's entry point: the profiles and the conversion of
// colour_profiles.cpp behind the guard that keeps their exceptions inside.
#include "host/colour_module.h"

namespace {

using pcdhost::ColourChoice;
using pcdhost::IccProfile;
using pcdhost::ModuleFault;

bool rendered(const ColourChoice& choice, IccProfile& out, ModuleFault& fault,
              std::string& what) noexcept {
    return pcdhost::moduleGuarded(fault, what, [&] {
        // In the module this name is the LittleCMS definition; the host's function of the same
        // name arrives here through the table.
        out = pcdhost::renderedProfile(choice);
        // False would make the host raise the fault again instead of using out.
        return true;
    });
}

bool scene(const ColourChoice& choice, IccProfile& out, ModuleFault& fault,
           std::string& what) noexcept {
    return pcdhost::moduleGuarded(fault, what, [&] {
        // Assigned only once the profile is complete, so a throw leaves out untouched.
        out = pcdhost::sceneProfile(choice);
        return true;
    });
}

bool conversion(const ColourChoice& choice, std::array<double, 9>& out, ModuleFault& fault,
                std::string& what) noexcept {
    return pcdhost::moduleGuarded(fault, what, [&] {
        out = pcdhost::linearConversion(choice);
        return true;
    });
}

}  // namespace

const pcdhost::ColourModuleTable* pcdhostColourModule(void) {
    // The order matters: rendered and scene share a signature, so swapping them would still
    // compile and give 8-bit pictures the 16-bit profile.
    static constexpr pcdhost::ColourModuleTable table = {
        pcdhost::kColourModuleInterface, sizeof(pcdhost::ColourChoice),
        sizeof(pcdhost::IccProfile), rendered, scene, conversion};
    return &table;
}

// The profiles and the conversion for the host (colour_profiles.h), made by
// the colour module, loaded once, on the first call: the module carries the
// LittleCMS side of the same declarations (colour_profiles.cpp), this file
// the host's.
#include "host/colour_module.h"

#include <mutex>
#include <stdexcept>

namespace pcdhost {

namespace {

constexpr char kModuleFile[] = "pcdhost-colour.so";

struct LoadedModule {
    const ColourModuleTable* table = nullptr;
    std::string error;
};

void load(LoadedModule& loaded) {
    // Never closed: LittleCMS keeps its plug-in state for the process.
    ModuleHandle module;
    const ColourModuleTable* table = nullptr;
    if (!openModuleTable("colour profiles", kModuleFile, "pcdhostColourModule", module, table,
                         loaded.error))
        return;
    if (table == nullptr || table->interface != kColourModuleInterface ||
        table->choiceSize != sizeof(ColourChoice) || table->profileSize != sizeof(IccProfile) ||
        table->rendered == nullptr || table->scene == nullptr || table->conversion == nullptr) {
        refuseModule(module, "colour profiles", "colour module", loaded.error);
        return;
    }
    loaded.table = table;
}

const ColourModuleTable& module() {
    static std::once_flag once;
    static LoadedModule loaded;
    std::call_once(once, [] { load(loaded); });
    if (loaded.table == nullptr) throw std::runtime_error(loaded.error);
    return *loaded.table;
}

template <typename Call, typename Out>
Out through(Call call, const ColourChoice& choice) {
    Out out{};
    ModuleFault fault = ModuleFault::None;
    std::string what;
    if (!call(choice, out, fault, what)) raiseModuleFault(fault, what, "the colour module");
    return out;
}

}  // namespace

bool colourProfilesAvailable() {
    return true;
}

IccProfile renderedProfile(const ColourChoice& choice) {
    return through<decltype(ColourModuleTable::rendered), IccProfile>(module().rendered, choice);
}

IccProfile sceneProfile(const ColourChoice& choice) {
    return through<decltype(ColourModuleTable::scene), IccProfile>(module().scene, choice);
}

std::array<double, 9> linearConversion(const ColourChoice& choice) {
    return through<decltype(ColourModuleTable::conversion), std::array<double, 9>>(
        module().conversion, choice);
}

}  // namespace pcdhost

// embedMetadata for the host: through the metadata module, loaded once, on
// the first picture that has something to embed.
#include "host/metadata_module.h"

#include <mutex>

namespace pcdhost {

namespace {

constexpr char kModuleFile[] = "pcdhost-metadata.so";

struct LoadedModule {
    const MetadataModuleTable* table = nullptr;
    std::string error;
};

void load(LoadedModule& loaded) {
    // Never closed: exiv2 keeps its state for the life of the process.
    ModuleHandle module;
    const MetadataModuleTable* table = nullptr;
    if (!openModuleTable("metadata writer", kModuleFile, "pcdhostMetadataModule", module, table,
                         loaded.error))
        return;
    if (table == nullptr || table->interface != kMetadataModuleInterface ||
        table->metadataSize != sizeof(PackMetadata) ||
        table->embeddedSize != sizeof(EmbeddedMetadata) ||
        table->factsSize != sizeof(PictureFacts) || table->embed == nullptr) {
        refuseModule(module, "metadata writer", "metadata writer", loaded.error);
        return;
    }
    loaded.table = table;
}

}  // namespace

bool embedMetadata(const PackMetadata& metadata, const PictureFacts& facts, EmbeddedMetadata& out,
                   std::string& error) {
    out = EmbeddedMetadata{};
    // A blank header costs no module.
    if (metadata.empty()) return true;
    static std::once_flag once;
    static LoadedModule loaded;
    std::call_once(once, [] { load(loaded); });
    if (loaded.table == nullptr) {
        error = loaded.error;
        return false;
    }
    ModuleFault fault = ModuleFault::None;
    std::string what;
    if (loaded.table->embed(metadata, facts, out, error, fault, what)) return true;
    if (fault != ModuleFault::None) raiseModuleFault(fault, what, "the metadata module");
    return false;
}

}  // namespace pcdhost

// The metadata module (pcdhost-metadata.so): the EXIF and XMP blocks of a
// pack's header, made with exiv2. The host loads it only when a picture
// has metadata to embed: exiv2 takes about 2 ms to load, more than the
// whole of a small conversion's writing. Its one C entry point gives its
// table, which the host checks was built against the same interface.
#ifndef OVPCD_HOST_METADATA_MODULE_H
#define OVPCD_HOST_METADATA_MODULE_H

#include <cstdint>
#include <string>

#include "host/embedded_metadata.h"
#include "host/metadata.h"
#include "host/writer_module.h"

namespace pcdhost {

// Raised whenever the table or the types it passes change shape.
constexpr uint32_t kMetadataModuleInterface = 3;

struct MetadataModuleTable {
    uint32_t interface;  // kMetadataModuleInterface of the module's build
    uint32_t metadataSize;
    uint32_t embeddedSize;
    uint32_t factsSize;
    // Never throws: what its code throws comes back in `fault` and `what`
    // (writer_module.h says why), to be raised again in the host.
    bool (*embed)(const PackMetadata& metadata, const PictureFacts& facts, EmbeddedMetadata& out,
                  std::string& error, ModuleFault& fault, std::string& what) noexcept;
};

}  // namespace pcdhost

extern "C" {
PCDHOST_MODULE_EXPORT const pcdhost::MetadataModuleTable* pcdhostMetadataModule(void);
}

#endif

// The JPEG and TIFF writers live in modules of their own (pcdhost-jpeg.so,
// pcdhost-tiff.so) that the host loads only when such a file is asked for:
// their libraries, and the libraries those drag in, cost every other run
// their loading time. Each module exports one C entry point that gives its
// table; the host checks that the table was built against the same
// interface before it calls through it.
#ifndef OVPCD_HOST_WRITER_MODULE_H
#define OVPCD_HOST_WRITER_MODULE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/embedded_metadata.h"
#include "host/image_writer.h"
#include "host/metadata.h"

namespace pcdhost {

// Raised whenever the table or the types it passes change shape.
constexpr uint32_t kWriterModuleInterface = 4;

struct WriterModuleTable {
    uint32_t interface;  // kWriterModuleInterface of the module's build
    // The sizes of what crosses, as the module's build saw them.
    uint32_t shapeSize;
    uint32_t metadataSize;
    uint32_t embeddedSize;
    uint32_t settingsSize;
    std::unique_ptr<RowWriter> (*open)(std::FILE* stream, const PictureShape& shape,
                                       const PackMetadata& metadata,
                                       const EmbeddedMetadata& embedded,
                                       const WriteSettings& settings, std::string& error);
};

constexpr WriterModuleTable writerModuleTable(decltype(WriterModuleTable::open) open) {
    return {kWriterModuleInterface,   sizeof(PictureShape),  sizeof(PackMetadata),
            sizeof(EmbeddedMetadata), sizeof(WriteSettings), open};
}

// A writer of `format` (JPEG or TIFF) from its module, loaded on the first
// call and kept for the life of the process (the writers' code lives in
// it). Null with a sentence in `error` when the module is missing, does not
// load or is not one of this build.
std::unique_ptr<RowWriter> openModuleWriter(ImageFormat format, std::FILE* stream,
                                            const PictureShape& shape, const PackMetadata& metadata,
                                            const EmbeddedMetadata& embedded,
                                            const WriteSettings& settings, std::string& error);

// Where the module file `file` of the host (`what` names it in messages:
// "JPEG writer") lies: beside the program, or in the installed tree's
// private folder. Empty with a sentence in `error` when in neither.
std::string locateHostModule(const char* what, const char* file, std::string& error);

}  // namespace pcdhost

#define PCDHOST_MODULE_EXPORT __attribute__((visibility("default")))

// The entry points, one in each module.
extern "C" {
PCDHOST_MODULE_EXPORT const pcdhost::WriterModuleTable* pcdhostJpegWriterModule(void);
PCDHOST_MODULE_EXPORT const pcdhost::WriterModuleTable* pcdhostTiffWriterModule(void);
}

#endif

// Writing a picture in one of the output formats, to a file through a
// temporary file in the target folder that is renamed into place only when
// complete, or to a stream such as standard output. The rows come from a
// producer as they are made, so no whole picture need be held.
#ifndef OVPCD_HOST_IMAGE_FILE_H
#define OVPCD_HOST_IMAGE_FILE_H

#include <cstdio>
#include <functional>
#include <string>

#include "host/image_writer.h"
#include "host/metadata.h"
#include "host/picture.h"

namespace pcdhost {

// True when this build can write PNG files (every build can).
bool pngAvailable();

enum class WriteOutcome { Written, Kept, Failed };

// What to write: the format, the picture's shape, what the pack says about
// it and the encoder settings.
struct ImageRequest {
    ImageFormat format = ImageFormat::Png;
    PictureShape shape;
    PackMetadata metadata;
    WriteSettings settings;
};

// Hands every row of the picture, top first, to `writer` (writer.row());
// false with the reason in `error` when it cannot.
using RowProducer = std::function<bool(RowWriter& writer, std::string& error)>;

// Writes the picture to `path` (a UTF-8 name). An existing `path` that is
// not a regular file is refused; with `keepExisting` an existing file stays
// as it is (Kept). On failure nothing is left at `path` (an earlier file
// there stays as it was), no temporary file remains and `error` says why.
WriteOutcome writeImage(const ImageRequest& request, const RowProducer& rows,
                        const std::string& path, bool keepExisting, std::string& error);

// Writes the picture to `stream` and flushes it; false with the reason in
// `error`. Nothing reaches `stream` before the first row; `begun` (when
// given) tells whether anything was written.
bool writeImageTo(const ImageRequest& request, const RowProducer& rows, std::FILE* stream,
                  std::string& error, bool* begun = nullptr);

// The rows of a picture held whole (rgb, or rgb16 when that is filled).
RowProducer rowsOf(const Picture& picture);
PictureShape shapeOf(const Picture& picture);

// A picture held whole, as PNG or PPM at its own depth.
WriteOutcome writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                        bool keepExisting, std::string& error);
bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error);

}  // namespace pcdhost

#endif

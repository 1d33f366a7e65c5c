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
#include "host/outcomes.h"
#include "host/output_folder.h"
#include "host/picture.h"

namespace pcdhost {

// True when this build can write PNG files (every build can).
bool pngAvailable();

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

// What writing a picture to `path` would come to, looked at before the
// work: Written when nothing is there, `ifPresent` (below) when a regular
// file is, Write with the sentence in `error` when anything else is.
Outcome targetOutcome(const std::string& path, Outcome ifPresent, std::string& error);

// Writes the picture to `path` (a UTF-8 name): Written, or Write with the
// reason in `error`. An existing `path` that is not a regular file is
// refused. `ifPresent` is what an existing file makes of it: Written, it is
// replaced; any other kind (Kept, Skipped), it stays as it is and that kind
// is the answer. On failure nothing is left at `path` (an earlier file
// there stays as it was) and no temporary file remains.
Outcome writeImage(const ImageRequest& request, const RowProducer& rows, const std::string& path,
                   Outcome ifPresent, std::string& error);
// The same for the file `leaf` of the open folder `folder`, looked at and
// written there whatever becomes of the folder's name meanwhile.
Outcome targetOutcome(const OutputFolder& folder, const std::string& leaf, Outcome ifPresent,
                      std::string& error);
Outcome writeImage(const ImageRequest& request, const RowProducer& rows, const OutputFolder& folder,
                   const std::string& leaf, Outcome ifPresent, std::string& error);
// Whether `path` names a device written straight (such as /dev/null): no
// temporary file, nothing renamed, nothing removed.
bool writtenStraight(const std::string& path);

// Writes the picture to `stream` and flushes it; false with the reason in
// `error`. Nothing reaches `stream` before the first row; `begun` (when
// given) tells whether anything was written.
bool writeImageTo(const ImageRequest& request, const RowProducer& rows, std::FILE* stream,
                  std::string& error, bool* begun = nullptr);

// The rows of a picture held whole (rgb, or rgb16 when that is filled).
RowProducer rowsOf(const Picture& picture);
PictureShape shapeOf(const Picture& picture);

// A picture held whole, as PNG or PPM at its own depth.
Outcome writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                   Outcome ifPresent, std::string& error);
bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error);

}  // namespace pcdhost

#endif

// The PNG writer's filter and zlib level, for measuring the choices.
#ifndef OVPCD_HOST_PNG_TUNING_H
#define OVPCD_HOST_PNG_TUNING_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/image_writer.h"

namespace pcdhost {

// The row filter: one of PNG's five for every row, or per row the one whose
// bytes, read as signed, sum smallest in magnitude.
enum class PngFilter : int { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

struct PngTuning {
    int level = 4;  // zlib level 1 .. 9
    PngFilter filter = PngFilter::Up;
    // zlib's strategy for filtered data (Z_FILTERED, libpng's default):
    // fewer short matches, which pay little on filtered rows.
    bool filtered = false;
};

// What --compression fast and best mean.
PngTuning pngTuningOf(Compression compression);

std::unique_ptr<RowWriter> openPngWriterTuned(std::FILE* stream, const PictureShape& shape,
                                              const PackMetadata& metadata, PngTuning tuning,
                                              unsigned threads, std::string& error);
// The same with the EXIF and XMP blocks of `metadata`; the one above embeds none.
std::unique_ptr<RowWriter> openPngWriterTuned(std::FILE* stream, const PictureShape& shape,
                                              const PackMetadata& metadata,
                                              const EmbeddedMetadata& embedded, PngTuning tuning,
                                              unsigned threads, std::string& error);

}  // namespace pcdhost

#endif

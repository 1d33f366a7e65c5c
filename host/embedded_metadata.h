// What a picture embeds of its pack's header for photo managers: an EXIF
// structure and an XMP packet, made once per picture with exiv2 (the
// metadata module, pcdhost-metadata.so, loaded only when a header says
// something and the format has a place for it). A build without exiv2
// (Windows) embeds neither; its pictures carry their text fields alone.
#ifndef OVPCD_HOST_EMBEDDED_METADATA_H
#define OVPCD_HOST_EMBEDDED_METADATA_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/image_writer.h"
#include "host/metadata.h"

namespace pcdhost {

// This project's XMP namespace, for what the header says that no standard
// property holds. The project owns no domain: the name is only a name
// (.invalid can never belong to anyone else).
inline constexpr char kXmpNamespace[] = "http://ns.ovpcd.invalid/photocd/1.0/";
inline constexpr char kXmpPrefix[] = "ovpcd";

// The EXIF directory's fields of the scan, the same for the blocks exiv2
// makes and for the directory the TIFF writer makes with libtiff.
struct ExifScan {
    std::string dateTimeDigitized;  // "2009:02:13 23:31:30"; empty: the header has no scan time
    // The header counts seconds since 1970, which the host reads as UTC
    // (as info shows it); EXIF's dates have no zone, this says it.
    std::string offsetTimeDigitized;
    // EXIF FileSource: 1 a scanner of transparent originals (film), 2 of
    // reflective ones (prints); 0 where the medium says neither.
    uint8_t fileSource = 0;

    bool empty() const { return dateTimeDigitized.empty() && fileSource == 0; }
};

// The EXIF file source of a medium as the host words it.
inline uint8_t fileSourceOf(std::string_view medium) {
    struct Source {
        std::string_view medium;
        uint8_t source;
    };
    static constexpr Source kSources[] = {
        {"colour negative", 1},           {"colour reversal", 1},
        {"colour hard copy", 2},          {"thermal hard copy", 2},
        {"black-and-white negative", 1},  {"black-and-white reversal", 1},
        {"black-and-white hard copy", 2}, {"internegative", 1},
    };
    for (const Source& s : kSources)
        if (s.medium == medium) return s.source;
    return 0;  // a synthetic image was scanned from nothing
}

inline ExifScan exifScanOf(const PackMetadata& metadata) {
    ExifScan scan;
    scan.dateTimeDigitized = tiffDateTime(metadata.scanTime);
    if (!scan.dateTimeDigitized.empty()) scan.offsetTimeDigitized = "+00:00";
    scan.fileSource = fileSourceOf(metadata.medium);
    return scan;
}

// What EXIF says of the picture itself beside the header's fields: EXIF
// requires its size and colour space, and of a JPEG its resolution, chroma
// siting and components.
struct PictureFacts {
    int32_t width = 0;
    int32_t height = 0;
    bool jpeg = false;  // the block goes into a JPEG (Y, Cb, Cr)
    bool srgb = false;  // the samples are 8-bit sRGB; else their profile says what they are
};

// EXIF's ColorSpace: 1 sRGB; 0xFFFF "uncalibrated", which sends a reader
// to the embedded profile.
inline uint16_t exifColourSpace(bool srgb) {
    return srgb ? 1 : 0xFFFF;
}

struct EmbeddedMetadata {
    // A TIFF structure, byte-order mark first: PNG's eXIf holds it as it
    // is, JPEG's APP1 after "Exif\0\0". Empty: nothing to say.
    std::vector<uint8_t> exif;
    std::string xmp;  // an XMP packet, UTF-8; empty: nothing to say

    bool empty() const { return exif.empty() && xmp.empty(); }
};

// The blocks for `metadata` in a picture `facts` describes; empty ones when
// the metadata says nothing. False with a sentence in `error` when they
// cannot be made.
bool embedMetadata(const PackMetadata& metadata, const PictureFacts& facts, EmbeddedMetadata& out,
                   std::string& error);

}  // namespace pcdhost

#endif

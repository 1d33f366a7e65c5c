// The EXIF and XMP blocks of a pack's header, made with exiv2: the scan time
// as the time the picture was digitised (never as when it was taken, which
// the pack does not know), the scanner as the device that made the
// picture, the medium as EXIF's file source, the copyright, and in this
// project's XMP namespace what no standard property holds. EXIF's DateTime
// and XMP's ModifyDate are left out: they are when the file last changed,
// which is not the scan, and the time of writing would make the same pack
// give other bytes on every run.
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <exception>
#include <mutex>

#include "host/embedded_metadata.h"
#include "host/metadata_module.h"

namespace pcdhost {

namespace {

// exiv2's XMP toolkit and its namespace registry are process-wide and not
// safe to use from several threads at once; the blocks are made once per
// picture, so one lock costs nothing.
std::mutex& exiv2Lock() {
    static std::mutex lock;
    return lock;
}

void escapeByte(unsigned char byte, std::string& out) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

// The length of the well-formed UTF-8 character at `text[at]` beyond
// ASCII (no overlong forms, no surrogates, nothing above U+10FFFF); 0 when
// it is none.
size_t utf8Length(const std::string& text, size_t at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const size_t left = text.size() - at;
    const unsigned char lead = b(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || left < length) return 0;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    return length;
}

// Printable ASCII as it is and every other byte as \xNN, as the client
// gives the header's text; for XMP, whole UTF-8 characters are kept too.
// Whatever bytes a caller hands in, EXIF's text fields stay 7-bit ASCII
// and the packet well-formed UTF-8 with no control character (which XML
// 1.0 cannot hold even escaped).
std::string plainText(const std::string& text, bool keepUtf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = keepUtf8 && byte >= 0x80 ? utf8Length(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length - 1;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
        } else {
            escapeByte(byte, out);
        }
    }
    return out;
}

Exiv2::DataValue undefinedBytes(const char* bytes, long size) {
    Exiv2::DataValue value(Exiv2::undefined);
    value.read(reinterpret_cast<const Exiv2::byte*>(bytes), size);
    return value;
}

void addExif(const PackMetadata& m, const ExifScan& scan, const PictureFacts& facts,
             Exiv2::ExifData& exif) {
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) exif[key] = plainText(value, false);
    };
    text("Exif.Image.Make", m.scannerMaker);
    text("Exif.Image.Model", m.scannerModel);
    text("Exif.Image.Copyright", m.copyright);
    if (exif.empty() && scan.empty()) return;
    // What EXIF requires of every block beside the header's fields.
    if (facts.jpeg) {
        // 72 dots an inch is EXIF's word for a resolution not known; a pack
        // knows none. The encoder sites chroma at the centre of its samples.
        exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
        exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
        exif["Exif.Image.ResolutionUnit"] = uint16_t{2};
        exif["Exif.Image.YCbCrPositioning"] = uint16_t{1};
        const char components[4] = {1, 2, 3, 0};  // Y, Cb, Cr
        exif["Exif.Photo.ComponentsConfiguration"] = undefinedBytes(components, 4);
    }
    exif["Exif.Photo.ExifVersion"] = undefinedBytes("0232", 4);
    exif["Exif.Photo.FlashpixVersion"] = undefinedBytes("0100", 4);
    exif["Exif.Photo.ColorSpace"] = exifColourSpace(facts.srgb);
    exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(facts.width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(facts.height);
    text("Exif.Photo.DateTimeDigitized", scan.dateTimeDigitized);
    text("Exif.Photo.OffsetTimeDigitized", scan.offsetTimeDigitized);
    if (scan.fileSource != 0) {
        const char source = static_cast<char>(scan.fileSource);
        exif["Exif.Photo.FileSource"] = undefinedBytes(&source, 1);
    }
}

void addXmp(const PackMetadata& m, const ExifScan& scan, Exiv2::XmpData& xmp) {
    auto text = [&](const std::string& key, const std::string& value) {
        if (!value.empty()) xmp[key] = plainText(value, true);
    };
    // XMP's dates carry their zone: the header's time is UTC.
    text("Xmp.exif.DateTimeDigitized", m.scanTime);
    // Where the Metadata Working Group's mapping keeps EXIF's digitising
    // time; its capture time (photoshop:DateCreated) stays unset.
    text("Xmp.xmp.CreateDate", m.scanTime);
    if (scan.fileSource != 0) text("Xmp.exif.FileSource", std::to_string(scan.fileSource));
    text("Xmp.tiff.Make", m.scannerMaker);
    text("Xmp.tiff.Model", m.scannerModel);
    if (!m.copyright.empty()) {
        Exiv2::LangAltValue rights;
        rights.value_["x-default"] = plainText(m.copyright, true);
        xmp.add(Exiv2::XmpKey("Xmp.dc.rights"), &rights);
        // The header's "restricted": a work under copyright.
        text("Xmp.xmpRights.Marked", "True");
    }
    const std::string own = std::string("Xmp.") + kXmpPrefix + ".";
    text(own + "Medium", m.medium);
    text(own + "FilmTerm", m.filmTerm);
    if (m.sceneBalance) text(own + "SceneBalance", *m.sceneBalance ? "True" : "False");
    text(own + "RightsFile", m.rightsFile);
}

// exiv2's XMP toolkit, started on first use with this project's namespace
// and ended when the process ends (the module is never unloaded), so that
// what both hold is given back.
class XmpSession {
public:
    XmpSession() : ready_(Exiv2::XmpParser::initialize()) {
        if (ready_) Exiv2::XmpProperties::registerNs(kXmpNamespace, kXmpPrefix);
    }
    XmpSession(const XmpSession&) = delete;
    XmpSession& operator=(const XmpSession&) = delete;
    ~XmpSession() {
        if (!ready_) return;
        Exiv2::XmpProperties::unregisterNs(kXmpNamespace);
        Exiv2::XmpParser::terminate();
    }
    bool ready() const { return ready_; }

private:
    bool ready_;
};

bool embedLocked(const PackMetadata& metadata, const PictureFacts& facts, EmbeddedMetadata& out,
                 std::string& error) {
    static const XmpSession session;
    if (!session.ready()) {
        error = "cannot start exiv2's XMP toolkit";
        return false;
    }
    const ExifScan scan = exifScanOf(metadata);
    Exiv2::ExifData exif;
    addExif(metadata, scan, facts, exif);
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        out.exif.assign(blob.begin(), blob.end());
    }
    Exiv2::XmpData xmp;
    addXmp(metadata, scan, xmp);
    if (!xmp.empty() &&
        Exiv2::XmpParser::encode(out.xmp, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        error = "exiv2 could not write the XMP packet";
        return false;
    }
    return true;
}

}  // namespace

bool embedMetadata(const PackMetadata& metadata, const PictureFacts& facts, EmbeddedMetadata& out,
                   std::string& error) {
    out = EmbeddedMetadata{};
    if (metadata.empty()) return true;
    std::string why;
    try {
        const std::lock_guard<std::mutex> hold(exiv2Lock());
        if (embedLocked(metadata, facts, out, why)) return true;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    out = EmbeddedMetadata{};
    error = "cannot make the picture's EXIF and XMP: " + why;
    return false;
}

}  // namespace pcdhost

namespace {

bool embedGuarded(const pcdhost::PackMetadata& metadata, const pcdhost::PictureFacts& facts,
                  pcdhost::EmbeddedMetadata& out, std::string& error, pcdhost::ModuleFault& fault,
                  std::string& what) noexcept {
    // This module shares the process's C++ runtime, loaded with it at run
    // time: the runtime's per-thread exception state is allocated at a
    // thread's first touch, and a failure there ends the process. Touched
    // here, before the work has taken any memory, not at a bad_alloc.
    static_cast<void>(std::uncaught_exceptions());
    return pcdhost::moduleGuarded(
        fault, what, [&] { return pcdhost::embedMetadata(metadata, facts, out, error); });
}

}  // namespace

const pcdhost::MetadataModuleTable* pcdhostMetadataModule(void) {
    static constexpr pcdhost::MetadataModuleTable table = {
        pcdhost::kMetadataModuleInterface, sizeof(pcdhost::PackMetadata),
        sizeof(pcdhost::EmbeddedMetadata), sizeof(pcdhost::PictureFacts), embedGuarded};
    return &table;
}

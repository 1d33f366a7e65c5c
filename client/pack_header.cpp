// The image pack's own header, read by the client itself: what it says
// about the scan, how the stored picture is turned to stand upright and
// which levels it claims. The filter reports none of it.
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/errors.h"
#include "client/pack_file.h"

namespace ovclient {

namespace {

// Where the fields lie, as file offsets (the header starts at 0x800).
constexpr size_t kVersion = 0x807;
constexpr size_t kScanTime = 0x80D;
constexpr size_t kMedium = 0x815;
constexpr size_t kScannerVendor = 0x82A;  // after the 20 bytes of the product type
constexpr size_t kScannerVendorBytes = 20;
constexpr size_t kScannerProduct = 0x83E;
constexpr size_t kScannerProductBytes = 16;
constexpr size_t kSceneBalanceTag = 0x8E1;
constexpr size_t kFilmTerm = 0x945;
constexpr size_t kCopyrightStatus = 0x94B;
constexpr size_t kRightsFile = 0x94C;
constexpr size_t kRightsFileBytes = 12;
constexpr size_t kDescriptionEnd = 0x958;  // the reserved bytes start here
constexpr size_t kAttributes = 0xE02;      // of the first level's attribute block
// How much of the file the header lies in; nothing beyond it is read.
constexpr size_t kHeaderBytes = 0x1000;

constexpr std::array<const char*, 9> kMedia{
    "colour negative",           "colour reversal",
    "colour hard copy",          "thermal hard copy",
    "black-and-white negative",  "black-and-white reversal",
    "black-and-white hard copy", "internegative",
    "synthetic image",
};

uint32_t be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 8 | b[at + 1];
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

template <size_t N>
void copyText(const std::string& text, char (&out)[N]) {
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}

// A blank-padded text field: up to its first NUL, blanks trimmed at both
// ends. A field of nothing but 0xFF is unset, like the header's unset
// times. Bytes outside printable ASCII are written as \xNN: the header's
// character set is not known to be UTF-8, and the text ends up on
// terminals, in JSON and in picture files.
template <size_t N>
void textField(const std::vector<uint8_t>& b, size_t at, size_t length, char (&out)[N]) {
    static_assert(N >= OVC_TEXT_CAPACITY(1), "room for one escaped byte at least");
    size_t end = at;
    while (end < at + length && b[end] != 0) ++end;
    bool allFF = end > at;
    for (size_t i = at; i < end; ++i) allFF = allFF && b[i] == 0xFF;
    if (allFF) return;
    size_t first = at;
    while (first < end && b[first] == ' ') ++first;
    while (end > first && b[end - 1] == ' ') --end;
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = first; i < end; ++i) {
        const uint8_t c = b[i];
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            text += "\\x";
            text.push_back(hex[c >> 4]);
            text.push_back(hex[c & 15]);
        }
    }
    copyText(text, out);
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ", by the civil calendar
// (independent of the system's time functions and time zone).
void isoTime(uint32_t seconds, char (&out)[sizeof OvcPackHeader::scanTimeText]) {
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
}

OvcPackHeader unsetHeader() {
    OvcPackHeader header{};
    header.highestLevel = -1;
    header.scanTime = -1;
    header.sceneBalance = -1;
    header.filmTerm = -1;
    return header;
}

bool decodeHeader(const std::vector<uint8_t>& b, OvcPackHeader& out, Failure& failure) {
    out = unsetHeader();
    if (!hasHeaderSignature(b)) return failure.fail(OVC_ERR_NO_HEADER, "no image pack header");
    if (b.size() <= kAttributes)
        return failure.fail(OVC_ERR_NO_HEADER, "the image pack header is cut short");
    out.versionMajor = b[kVersion];
    out.versionMinor = b[kVersion + 1];
    out.turn = b[kAttributes] & 3;
    // Bits 2-3: Base, 4Base or 16Base at the top; the fourth value names none.
    const int resolution = (b[kAttributes] >> 2) & 3;
    out.highestLevel = resolution == 3 ? -1 : 3 + resolution;
    out.extension64 = (b[kAttributes] >> 4) & 1;

    // A header whose descriptive fields are all zero was left blank by its
    // writer: its zeros would read as "colour negative" and a first scan
    // in 1970, so none of them is reported.
    bool blank = true;
    for (size_t i = kVersion + 2; i < kDescriptionEnd; ++i) blank = blank && b[i] == 0;
    out.blank = blank ? 1 : 0;
    if (blank) return true;

    if (b[kMedium] < kMedia.size()) copyText(kMedia[b[kMedium]], out.medium);
    textField(b, kScannerVendor, kScannerVendorBytes, out.scannerMaker);
    textField(b, kScannerProduct, kScannerProductBytes, out.scannerModel);
    // 0xFFFFFFFF is the header's "unset"; a zero is a field its writer
    // left blank.
    const uint32_t scanTime = be32(b, kScanTime);
    if (scanTime != 0xFFFFFFFFu && scanTime != 0) {
        out.scanTime = scanTime;
        isoTime(scanTime, out.scanTimeText);
    }
    // "SBA" marks the scene-balance data that the scanning recorded. In a
    // header that was filled in, its absence says the picture was not
    // scene-balanced; the film term belongs to that data and means
    // nothing without it.
    const bool balanced = std::memcmp(b.data() + kSceneBalanceTag, "SBA", 3) == 0;
    out.sceneBalance = balanced ? 1 : 0;
    if (balanced) {
        const uint32_t term = be16(b, kFilmTerm);
        if (term != 0 && term != 0xFFFF) out.filmTerm = static_cast<int32_t>(term);
    }
    // Only "restricted" is a stated status: 0xFF is "unspecified", and
    // other values say nothing a program could name.
    if (b[kCopyrightStatus] == 1) {
        out.copyrightRestricted = 1;
        textField(b, kRightsFile, kRightsFileBytes, out.rightsFile);
    }
    return true;
}

}  // namespace

}  // namespace ovclient

using namespace ovclient;

extern "C" int32_t ovcLooksLikePack(const char* file) {
    try {
        std::vector<uint8_t> start;
        std::string why;
        return file != nullptr && readFileStart(file, kHeaderSignatureBytes, start, why) &&
                       hasHeaderSignature(start)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;  // no memory for 2 KiB: nothing to say about the file
    }
}

extern "C" int32_t ovcReadPackHeader(const char* file, OvcPackHeader* header, OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        if (header != nullptr) *header = unsetHeader();
        if (!given({file, header}, "no file name or place for the header", failure)) return;
        std::vector<uint8_t> bytes;
        std::string why;
        if (!readFileStart(file, kHeaderBytes, bytes, why)) {
            failure.fail(OVC_ERR_NO_HEADER, why);
            return;
        }
        OvcPackHeader decoded;
        if (decodeHeader(bytes, decoded, failure)) *header = decoded;
    });
}

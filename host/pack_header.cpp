#include "host/pack_header.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "host/native_files.h"

namespace pcdhost {

namespace {

// Where the fields lie, as file offsets (the header starts at 0x800).
constexpr size_t kHeaderStart = 0x800;
constexpr char kHeaderSignature[] = "PCD_IPI";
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

// A blank-padded text field: up to its first NUL, blanks trimmed at both
// ends. A field of nothing but 0xFF is unset, like the header's unset
// times. Bytes outside printable ASCII are written as \xNN: the header's
// character set is not known to be UTF-8, and the text ends up on
// terminals, in JSON and in picture files.
std::string textField(const std::vector<uint8_t>& b, size_t at, size_t length) {
    size_t end = at;
    while (end < at + length && b[end] != 0) ++end;
    bool allFF = end > at;
    for (size_t i = at; i < end; ++i) allFF = allFF && b[i] == 0xFF;
    if (allFF) return {};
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
    return text;
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ", by the civil calendar
// (independent of the system's time functions and time zone).
std::string isoTime(uint32_t seconds) {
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
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

}  // namespace

const char* turnSentence(Turn turn) {
    switch (turn) {
    case Turn::None: break;
    case Turn::CounterClockwise: return "turned 90 degrees counter-clockwise to stand upright";
    case Turn::HalfTurn: return "turned 180 degrees to stand upright";
    case Turn::Clockwise: return "turned 90 degrees clockwise to stand upright";
    }
    return "none";
}

int turnDegreesClockwise(Turn turn) {
    switch (turn) {
    case Turn::None: break;
    case Turn::CounterClockwise: return 270;
    case Turn::HalfTurn: return 180;
    case Turn::Clockwise: return 90;
    }
    return 0;
}

bool hasPackSignature(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2052) return false;
    for (size_t i = 0; i < 8; ++i)
        if (bytes[i] != 0xFF) return false;
    return std::memcmp(bytes.data() + 2048, "PCD_", 4) == 0;
}

bool decodePackHeader(const std::vector<uint8_t>& b, PackHeader& out, std::string& error) {
    out = PackHeader{};
    if (b.size() < kHeaderStart + sizeof kHeaderSignature - 1 ||
        std::memcmp(b.data() + kHeaderStart, kHeaderSignature, sizeof kHeaderSignature - 1) != 0) {
        error = "no image pack header";
        return false;
    }
    if (b.size() <= kAttributes) {
        error = "the image pack header is cut short";
        return false;
    }
    out.versionMajor = b[kVersion];
    out.versionMinor = b[kVersion + 1];
    out.turn = static_cast<Turn>(b[kAttributes] & 3);

    // A header whose descriptive fields are all zero was left blank by its
    // writer: its zeros would read as "colour negative" and a first scan
    // in 1970, so none of them is reported.
    bool blank = true;
    for (size_t i = kVersion + 2; i < kDescriptionEnd; ++i) blank = blank && b[i] == 0;
    if (blank) return true;

    PackMetadata& m = out.metadata;
    if (b[kMedium] < kMedia.size()) m.medium = kMedia[b[kMedium]];
    m.scannerMaker = textField(b, kScannerVendor, kScannerVendorBytes);
    m.scannerModel = textField(b, kScannerProduct, kScannerProductBytes);
    // 0xFFFFFFFF is the header's "unset"; a zero is a field its writer
    // left blank.
    const uint32_t scanTime = be32(b, kScanTime);
    if (scanTime != 0xFFFFFFFFu && scanTime != 0) m.scanTime = isoTime(scanTime);
    // "SBA" marks the scene-balance data that the scanning recorded. In a
    // header that was filled in, its absence says the picture was not
    // scene-balanced; the film term belongs to that data and means
    // nothing without it.
    const bool balanced = std::memcmp(b.data() + kSceneBalanceTag, "SBA", 3) == 0;
    m.sceneBalance = balanced;
    if (balanced) {
        const uint32_t term = be16(b, kFilmTerm);
        if (term != 0 && term != 0xFFFF) m.filmTerm = std::to_string(term);
    }
    // Only "restricted" is a stated status: 0xFF is "unspecified", and
    // other values say nothing the host could name.
    if (b[kCopyrightStatus] == 1) {
        const std::string rights = textField(b, kRightsFile, kRightsFileBytes);
        m.copyright = rights.empty() ? "restricted" : "restricted (rights file " + rights + ")";
    }
    return true;
}

bool readPackHeader(const std::string& file, PackHeader& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readFileStart(file, kPackHeaderBytes, bytes, error)) {
        out = PackHeader{};
        return false;
    }
    return decodePackHeader(bytes, out, error);
}

bool readPackMetadata(const std::string& file, PackMetadata& out, std::string& error) {
    PackHeader header;
    const bool ok = readPackHeader(file, header, error);
    out = header.metadata;
    return ok;
}

}  // namespace pcdhost

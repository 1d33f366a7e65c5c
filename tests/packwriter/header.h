// The descriptive fields of a pack's header (sector 1): the scan's time,
// the medium, the scanner, the scene-balance data and the copyright
// status, written at their offsets. A field left unset keeps the bytes a
// writer that knows nothing of it leaves there.
#ifndef OVPCD_TESTS_PACKWRITER_HEADER_H
#define OVPCD_TESTS_PACKWRITER_HEADER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packwriter {

struct HeaderFields {
    // Seconds since 1970; unset: 0xFFFFFFFF, the header's "no time".
    std::optional<uint32_t> scanTime;
    std::optional<uint32_t> changeTime;
    std::optional<uint8_t> medium;  // 0 colour negative ... 8 synthetic
    std::string scannerVendor;      // up to 20 bytes, blank-padded
    std::string scannerProduct;     // up to 16 bytes, blank-padded
    // The "SBA" tag with its film term number.
    std::optional<uint16_t> filmTerm;
    std::optional<uint8_t> copyright;  // 1 restricted, 0xFF unspecified
    std::string rightsFile;            // up to 12 bytes, blank-padded
};

// Offsets of the fields in the file.
inline constexpr size_t kScanTimeOffset = 0x80D;
inline constexpr size_t kChangeTimeOffset = 0x811;
inline constexpr size_t kMediumOffset = 0x815;
inline constexpr size_t kScannerVendorOffset = 0x82A;
inline constexpr size_t kScannerProductOffset = 0x83E;
inline constexpr size_t kSceneBalanceOffset = 0x8E1;
inline constexpr size_t kFilmTermOffset = 0x945;
inline constexpr size_t kCopyrightOffset = 0x94B;
inline constexpr size_t kRightsFileOffset = 0x94C;

// Writes the fields into `pack` (which holds at least the header sector).
// Both times are written, unset ones as 0xFFFFFFFF; texts and the tags only
// when given. False when a text is too long for its field or the pack too
// short.
bool writeHeaderFields(std::vector<uint8_t>& pack, const HeaderFields& fields, std::string* error);

}  // namespace packwriter

#endif
